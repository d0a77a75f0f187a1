// Find a quality: the quality that meets a file-size budget, an SSIM floor
// and/or a Butteraugli ceiling for the working bitmap, by the same search as
// `vantrel-ladder --target-size/--min-ssim/--max-distance`, each quality
// measured as the Inspector's curve measures it (the same encoder, the same
// bytes, the same scores) and the distance as the ladder computes it. The
// search runs on threads of its own below the window's priority, with a
// progress bar and Cancel in its dialog. The answer moves the slider as a
// user's move would, and the dialog then says what was found ("Found: q62
// (184,311 bytes, SSIM 0.9871)") until it is closed; when no quality meets
// the target it says so and the target can be changed.
#pragma once

#include "graphics.h"
#include "inspector/curvejob.h"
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
    // options: the JPEG encoder's, as the window writes with.
    TQualitySearch(const std::string &bitmap, const std::string &prefix, const ImageInfo &info,
                   const scoring::Target &target, int probes = 0, int niceness = 10, QObject *parent = nullptr,
                   const QzJpegOptions &options = {});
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
    void Finished();

private:
    void Work(std::stop_token stop);

    std::string FLink;  // the search's own link to the bitmap
    std::string FPrefix;
    ImageInfo FInfo;
    QzJpegOptions FOptions;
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

// The dialog over a main window. True when it found a quality and moved
// the slider there; false when the user cancelled or closed it without.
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
    QLineEdit *SizeEdit;      // "200K", "1.5M", "150,000"
    QLineEdit *SsimEdit;      // "0.95"
    QLineEdit *DistanceEdit;  // "1.0"
    QProgressBar *Progress;
    // What the fields lack, "Searching...", then how the search ended
    // ("Found: q62 (184,311 bytes, SSIM 0.9871)").
    QLabel *Outcome;
    // The target the fields give, or false with the reason.
    bool ReadTarget(scoring::Target &target, QString &why) const;
    // OK starts the search. Found, the slider moves at once and the dialog
    // stays with the answer and Close; not found, it says why and OK
    // searches again.
    void accept() override;
    // Cancel, Esc, Close or the close box: a search under way stops. After
    // an answer was applied the dialog ends as accepted: the slider moved.
    void reject() override;
    // The search under way or ended; null before OK.
    TQualitySearch *Search() const { return FSearch; }
    // A quality was found and the slider moved there.
    bool Found() const { return FFound; }

private:
    void Ended();
    void SetSearching(bool searching);

    TWorkingPicture *FPicture;
    QDialogButtonBox *FButtons;
    TQualitySearch *FSearch = nullptr;
    bool FFound = false;
};
