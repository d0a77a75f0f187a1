// The window's suggestion (scoring/suggest.h) worked out on a thread of its
// own, below the window's priority, from the distances the window already
// measured and those it measures itself, each kept for the next time.
#pragma once

#include "graphics.h"
#include "scoring/suggest.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>

// What each quality measured, as the window writes it: per working bitmap
// (its identity on disk), quality, encoder and camera-data setting. Only one
// bitmap's are kept, so the cache stays a few hundred entries at most.
class TDistanceCache {
public:
    struct Key {
        std::string Bitmap;  // BitmapIdentity()
        int Quality = 0;
        int Encoder = 0;
        bool CameraData = false;
        auto Tie() const { return std::tie(Bitmap, Quality, Encoder, CameraData); }
        bool operator<(const Key &o) const { return Tie() < o.Tie(); }
    };
    // "" when the file cannot be read: nothing is kept for it then.
    static std::string BitmapIdentity(const std::string &bitmap);
    // Only measures whose distance is known are kept.
    void Put(const Key &key, const scoring::Measure &measure);
    std::optional<scoring::Measure> Get(const Key &key) const;

private:
    mutable std::mutex FMutex;
    std::map<Key, scoring::Measure> FMeasures;
};

// One suggestion for one bitmap, encoder, camera-data setting and look.
// Starts at once; stops within a tile's time when destroyed or when the
// program ends.
class TSuggestRun : public QObject {
    Q_OBJECT
public:
    // prefix: where its own files go. addedBytes: the camera data the
    // window puts into each file (counted in each size). sourceSize: the
    // opened JPEG's bytes when it compares with the bitmap, else 0.
    TSuggestRun(const std::string &bitmap, const std::string &prefix, const ImageInfo &info,
                const QzJpegOptions &options, bool cameraData, int64_t addedBytes, scoring::Look look,
                int64_t sourceSize, TDistanceCache *cache, int niceness, QObject *parent = nullptr);
    ~TSuggestRun() override;

    bool Running() const;
    // Once finished: the answer, or why there is none.
    scoring::Suggestion Result() const;
    QString Error() const;

signals:
    void Finished();

private:
    void Work(std::stop_token stop);

    std::string FLink;
    std::string FPrefix;
    std::string FIdentity;
    ImageInfo FInfo;
    QzJpegOptions FOptions;
    bool FCameraData;
    int64_t FAddedBytes;
    scoring::Look FLook;
    int64_t FSourceSize;
    TDistanceCache *FCache;
    int FNiceness;
    mutable std::mutex FMutex;
    bool FRunning = true;
    scoring::Suggestion FResult;
    QString FError;
    std::jthread FWorker;  // started after everything it reads
    std::stop_callback<std::function<void()>> FOnEnding;  // after FWorker
};

// The sentence the window shows for a finished suggestion:
// "Suggested: q47 (nearly the same: Butteraugli 1.83, below 2.0; 612,345 bytes (598.0 KiB))",
// then the keep-the-original sentence on a line of its own where it applies.
QString SuggestionSentence(const scoring::Suggestion &suggestion);
