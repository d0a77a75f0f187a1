// Find a quality: the quality that meets a file-size budget and/or an SSIM
// floor for the working bitmap, by the same search as
// `vantrel-ladder --target-size/--min-ssim`, each quality measured as the
// Inspector's curve measures it (the same encoder, the same bytes, the same
// scores). The search runs on threads of its own below the window's
// priority, with a progress bar and Cancel in its dialog. The answer moves
// the slider as a user's move would; when no quality meets the target the
// window says so.
#pragma once

#include "graphics.h"
#include "search.h"

#include <QDialog>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;
class TWorkingPicture;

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

    // Once finished: how it ended.
    bool Cancelled() const;       // the search saw the stop and gave up
    QString Error() const;        // why it failed; empty otherwise
    scoring::TargetResult Result() const;
    QString Sentence() const;     // as vantrel-ladder says it
    // The bitmap searched is still the window's working bitmap.
    bool StillCurrent(const std::string &bitmap) const;

signals:
    void Progress(int done, int steps);  // on the thread of this object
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
    QString FSentence;
    std::jthread FWorker;  // started after everything it reads
    std::stop_callback<std::function<void()>> FOnEnding;  // after FWorker
};

// The dialog over a main window, its answer applied: the slider moves, or a
// message says that no quality meets the target. False when the user
// cancelled.
bool FindQuality(QWidget *window);

// Applies a target to a main window's picture as the dialog's OK does,
// waiting for the search with the window's events running.
void FindQuality(QWidget *window, const scoring::Target &target);

class TFindQualityDialog : public QDialog {
    Q_OBJECT
public:
    // Over a main window; without one, OK only checks the fields.
    explicit TFindQualityDialog(QWidget *window);
    ~TFindQualityDialog() override;
    QLineEdit *SizeEdit;  // "200K", "1.5M", "150000"
    QLineEdit *SsimEdit;  // "0.95"
    QProgressBar *Progress;
    // The target the fields give, or false with the reason.
    bool ReadTarget(scoring::Target &target, QString &why) const;
    // OK starts the search; the dialog is accepted once it has ended.
    void accept() override;
    // Cancel, Esc or the close box: a search under way stops.
    void reject() override;
    // The search under way or ended; null before OK.
    TQualitySearch *Search() const { return FSearch; }

private:
    TWorkingPicture *FPicture;
    QLabel *FError;
    QDialogButtonBox *FButtons;
    TQualitySearch *FSearch = nullptr;
};
