// The search behind "Find a quality": the quality that meets a file-size
// budget, an SSIM floor and/or a Butteraugli ceiling for the working
// bitmap, by the same search as `vantrel-ladder
// --target-size/--min-ssim/--max-distance`, each quality measured as the
// Inspector's curve measures it (the same encoder, the same bytes, the same
// scores) and the distance as the ladder computes it, on threads of its own
// below the window's priority.
#pragma once

#include "graphics.h"
#include "inspector/curvejob.h"
#include "scoring/search.h"

#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

// One search of one working bitmap. Starts at once; stops within a few
// milliseconds when cancelled, destroyed or when the program ends.
class TQualitySearch : public QObject {
    Q_OBJECT
public:
    // bitmap: the working bitmap; the search keeps a link to the file as it
    // is now. prefix: where its own files go ("/tmp/x/find"). probes: how
    // many qualities each step measures at once (0: as the ladder does, one
    // per core). niceness: how far below the caller's priority it runs.
    // options: the JPEG encoder's, as the window writes with. addedBytes:
    // what the window puts into each file it writes (the camera data),
    // counted in every size measured.
    TQualitySearch(const std::string &bitmap, const std::string &prefix, const ImageInfo &info,
                   const scoring::Target &target, int probes = 0, int niceness = 10, QObject *parent = nullptr,
                   const QzJpegOptions &options = {}, int64_t addedBytes = 0);
    ~TQualitySearch() override;  // cancels, waits, removes its files

    // Asks the search to stop; Finished follows once its threads noticed.
    void Cancel();
    bool Running() const;
    // Steps the search takes at most, and those taken so far.
    int Steps() const { return FSteps; }
    int StepsDone() const;
    const scoring::Target &Target() const { return FTarget; }

    // Once finished: how it ended.
    bool Cancelled() const;       // the search saw the stop and gave up
    QString Error() const;        // why it failed; empty otherwise
    scoring::TargetResult Result() const;
    // The answer's measures: its size and SSIM, and its distance when the
    // target has a ceiling; quality 0 when there is no answer.
    inspector::CurvePoint Answer() const;
    QString Sentence() const;     // as vantrel-ladder says it, the bytes grouped
    // The bitmap searched is still the window's working bitmap.
    bool StillCurrent(const std::string &bitmap) const;

signals:
    void Progress(int done, int steps);  // on the thread of this object
    // One quality measured (NaN for a score not asked for), as it comes.
    void Measured(int quality, int64_t size, double ssim, double distance);
    void Finished();

private:
    void Work(std::stop_token stop);

    std::string FLink;  // the search's own link to the bitmap
    std::string FPrefix;
    ImageInfo FInfo;
    QzJpegOptions FOptions;
    int64_t FAddedBytes;
    scoring::Target FTarget;
    int FProbes;
    int FNiceness;
    int FSteps = 0;
    mutable std::mutex FMutex;
    int FDone = 0;                 // guarded by FMutex, as are the four below
    bool FRunning = true;
    bool FCancelled = false;
    QString FError;
    scoring::TargetResult FResult;
    inspector::CurvePoint FAnswer;
    QString FSentence;
    std::jthread FWorker;  // started after everything it reads
    std::stop_callback<std::function<void()>> FOnEnding;  // after FWorker
};
