#include "findquality.h"

#include "inspector/curvejob.h"
#include "options.h"
#include "picture/picture.h"
#include "platform/handover.h"
#include "platform/messages.h"
#include "platform/parallel.h"
#include "pool.h"
#include "report.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most steps QualitySearch's boundary takes over `n` qualities with
// `probes` at a time: the probes split the range, and the search goes on in
// one of the pieces.
int BoundarySteps(int n, int probes) {
    if (n <= 0)
        return 0;
    const int p = std::min(n, probes);
    int worst = 0, lo = 0;
    for (int i = 0; i < p; ++i) {
        const int q = (i + 1) * n / (p + 1);
        worst = std::max(worst, BoundarySteps(q - lo, probes));
        lo = q + 1;
    }
    return 1 + std::max(worst, BoundarySteps(n - lo, probes));
}

int SearchSteps(const scoring::Target &target, int probes) {
    const int n = scoring::kMaxQuality - scoring::kMinQuality + 1;
    const int boundaries = int(target.hasSsim()) + int(target.hasDistance()) + int(target.hasSize());
    // With a floor and a budget, the floor's answer is measured against the
    // budget once more.
    const int check = target.hasSize() && (target.hasSsim() || target.hasDistance()) ? 1 : 0;
    return boundaries * BoundarySteps(n, probes) + check;
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string QualityFile(const std::string &prefix, int quality) {
    char name[24];
    std::snprintf(name, sizeof name, "-q%02d.jpg", quality);
    return prefix + name;
}

} // namespace

TQualitySearch::TQualitySearch(const std::string &bitmap, const std::string &prefix, const ImageInfo &info,
                               const scoring::Target &target, int probes, int niceness, QObject *parent,
                               const QzJpegOptions &options, int64_t addedBytes)
    : QObject(parent), FLink(prefix + ".bmp"), FPrefix(prefix), FInfo(info), FOptions(options),
      FAddedBytes(addedBytes), FTarget(target),
      // As many as the ladder's pool runs at once: the same probes, so the
      // same answer even where size or SSIM do not grow steadily.
      FProbes(probes > 0 ? probes : int(ladder::ThreadPool::defaultWorkers()) + 1), FNiceness(niceness),
      FSteps(SearchSteps(target, FProbes)),
      FWorker([this, bitmap](std::stop_token stop) {
          ::unlink(FLink.c_str());
          if (!inspector::LinkOrCopy(bitmap, FLink)) {
              std::lock_guard lock(FMutex);
              FError = QStringLiteral("cannot read the working bitmap %1").arg(QString::fromStdString(bitmap));
              FRunning = false;
              PostCall(this, [this] { emit Finished(); });
              return;
          }
          Work(stop);
      }),
      FOnEnding(EndingToken(), [this] { FWorker.request_stop(); }) {}

TQualitySearch::~TQualitySearch() {
    FWorker.request_stop();
    if (FWorker.joinable())
        FWorker.join();
    ::unlink(FLink.c_str());
}

void TQualitySearch::Cancel() { FWorker.request_stop(); }

bool TQualitySearch::Running() const {
    std::lock_guard lock(FMutex);
    return FRunning;
}

int TQualitySearch::StepsDone() const {
    std::lock_guard lock(FMutex);
    return FDone;
}

bool TQualitySearch::Cancelled() const {
    std::lock_guard lock(FMutex);
    return FCancelled;
}

QString TQualitySearch::Error() const {
    std::lock_guard lock(FMutex);
    return FError;
}

scoring::TargetResult TQualitySearch::Result() const {
    std::lock_guard lock(FMutex);
    return FResult;
}

QString TQualitySearch::Sentence() const {
    std::lock_guard lock(FMutex);
    return FSentence;
}

bool TQualitySearch::StillCurrent(const std::string &bitmap) const { return SameFile(FLink, bitmap); }

void TQualitySearch::Work(std::stop_token stop) {
    const TBackgroundThread background;
    // Below the window, so that it answers as quickly as without the
    // search; the probes' threads inherit it.
    inspector::LowerThreadPriority(FNiceness);
    // The bitmap's luma only when a floor asks for scores, as the ladder.
    std::unique_ptr<inspector::TBitmapReference> reference;
    if (FTarget.hasSsim())
        reference = std::make_unique<inspector::TBitmapReference>(FLink);
    std::vector<inspector::TMeasureBuffers> buffers(static_cast<size_t>(FProbes));
    std::map<int, inspector::CurvePoint> measured;

    auto measure = [&](const std::vector<int> &qualities) {
        std::vector<int> todo;
        for (int q : qualities)
            if (!measured.count(q) && std::find(todo.begin(), todo.end(), q) == todo.end())
                todo.push_back(q);
        std::vector<inspector::CurvePoint> points(todo.size());
        {
            TParallelJobs probes(
                int(todo.size()),
                [&](int i) {
                    const int q = todo[size_t(i)];
                    points[size_t(i)] = inspector::MeasureQuality(FLink, QualityFile(FPrefix, q), FInfo, q,
                                                                  reference.get(), buffers[size_t(i)], stop,
                                                                  nullptr, &FOptions);
                },
                unsigned(FProbes), true);
            for (int i = 0; i < int(todo.size()); ++i)
                probes.WaitFor(i);
        }
        for (inspector::CurvePoint p : points) {
            if (p.known())
                p.size += FAddedBytes;
            measured[p.quality] = p;
        }
        std::vector<scoring::Measure> measures;
        for (int q : qualities) {
            const inspector::CurvePoint &p = measured[q];
            measures.push_back({p.size, p.ssim, std::numeric_limits<double>::quiet_NaN()});
        }
        int done;
        {
            std::lock_guard lock(FMutex);
            done = ++FDone;
        }
        PostCall(this, [this, done] { emit Progress(done, FSteps); });
        return measures;
    };

    scoring::TargetResult result;
    QString error;
    bool cancelled = false;
    try {
        result = scoring::QualitySearch(measure, FProbes).find(FTarget);
    } catch (const scoring::Cancelled &) {
        cancelled = true;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    QString sentence;
    if (!cancelled && error.isEmpty()) {
        ladder::PictureReport report;
        report.searched = true;
        report.target = FTarget;
        report.result = result;
        for (const auto &[q, p] : measured) {
            ladder::Rung rung;
            rung.quality = q;
            rung.size = p.size;
            rung.ssim = p.ssim;
            rung.psnr = p.psnr;
            report.rungs.push_back(rung);
        }
        sentence = QString::fromStdString(ladder::targetSentence(report));
    }
    {
        std::lock_guard lock(FMutex);
        FResult = result;
        FError = error;
        FCancelled = cancelled;
        FSentence = sentence;
        FRunning = false;
    }
    // The destructor joins this thread first, so the object outlives the call.
    PostCall(this, [this] { emit Finished(); });
}

namespace {

// The answer, as before the search ran on a thread: the slider moves as a
// user's move would, or a message says why not.
void ApplyAnswer(TWorkingPicture *picture, const TQualitySearch &search) {
    if (search.Cancelled())
        return;
    // Another picture or a crop meanwhile: the answer is for a bitmap gone.
    if (!search.StillCurrent(picture->FileName(WorkingBitmap)))
        return;
    if (!search.Error().isEmpty()) {
        MessageBox(picture->Window(), QStringLiteral("Cannot search for a quality.\n%1").arg(search.Error()),
                   picture->ProgramName(), MB_ICONERROR);
        return;
    }
    const scoring::TargetResult result = search.Result();
    if (!result.quality) {
        MessageBox(picture->Window(), QStringLiteral("No quality meets this.\n%1").arg(search.Sentence()),
                   picture->ProgramName(), MB_ICONINFORMATION);
        return;
    }
    // As a user's move of the slider: the preview and the status line follow.
    picture->MoveSlider(result.quality);
}

std::string SearchPrefix(const TWorkingPicture *picture) {
    return std::string(picture->FileName(WorkingBitmap)) + "-find";
}

} // namespace

void FindQuality(QWidget *window, const scoring::Target &target) {
    TWorkingPicture *picture = TWorkingPicture::Of(window);
    // Measured as the window writes its files, as the dialog's search is.
    TQualitySearch search(picture->FileName(WorkingBitmap), SearchPrefix(picture), picture->Info(), target, 0, 10,
                          nullptr, picture->JpegOptions(), int64_t(picture->CameraSegments().size()));
    QEventLoop wait;
    QObject::connect(&search, &TQualitySearch::Finished, &wait, &QEventLoop::quit);
    if (search.Running())
        wait.exec();
    ApplyAnswer(picture, search);
}

bool FindQuality(QWidget *window) {
    TWorkingPicture *picture = TWorkingPicture::Of(window);
    if (picture->Width() == 0) {
        MessageBox(window, QStringLiteral("Open a picture first."), picture->ProgramName(), MB_ICONINFORMATION);
        return false;
    }
    QPointer<TFindQualityDialog> dialog = new TFindQualityDialog(window);
    const bool ok = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return false;
    if (ok && dialog->Search())
        ApplyAnswer(picture, *dialog->Search());
    delete dialog;
    return ok;
}

TFindQualityDialog::TFindQualityDialog(QWidget *window)
    : QDialog(window), FPicture(TWorkingPicture::Of(window)) {
    setObjectName(QStringLiteral("FindQualityDialog"));
    setWindowTitle(QStringLiteral("Find a quality"));
    SizeEdit = new QLineEdit(this);
    SizeEdit->setObjectName(QStringLiteral("SizeEdit"));
    SizeEdit->setPlaceholderText(QStringLiteral("e.g. 200K, 1.5M or 150000"));
    SsimEdit = new QLineEdit(this);
    SsimEdit->setObjectName(QStringLiteral("SsimEdit"));
    SsimEdit->setPlaceholderText(QStringLiteral("e.g. 0.95"));
    FError = new QLabel(this);
    FError->setWordWrap(true);
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("FindProgress"));
    Progress->setTextVisible(false);
    Progress->hide();
    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("Largest file size:"), SizeEdit);
    fields->addRow(QStringLiteral("Lowest SSIM:"), SsimEdit);
    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("The highest quality within the size, the lowest that reaches the "
                                                "SSIM, or with both the lowest that reaches the SSIM within the size."),
                                 this));
    layout->itemAt(0)->widget()->setProperty("wordWrap", true);
    layout->addLayout(fields);
    layout->addWidget(FError);
    layout->addWidget(Progress);
    layout->addWidget(FButtons);
}

TFindQualityDialog::~TFindQualityDialog() = default;  // the search, a child, stops and is waited for

bool TFindQualityDialog::ReadTarget(scoring::Target &target, QString &why) const {
    target = scoring::Target();
    const QString size = SizeEdit->text().trimmed();
    const QString ssim = SsimEdit->text().trimmed();
    if (!size.isEmpty()) {
        const auto bytes = ladder::parseSize(size.toStdString());
        if (!bytes) {
            why = QStringLiteral("\"%1\" is no file size: give bytes, or a number with K or M.").arg(size);
            return false;
        }
        target.maxSize = *bytes;
    }
    if (!ssim.isEmpty()) {
        bool ok = false;
        const double value = ssim.toDouble(&ok);
        if (!ok || !(value > 0 && value <= 1)) {
            why = QStringLiteral("\"%1\" is no SSIM: give a number above 0 and at most 1.").arg(ssim);
            return false;
        }
        target.minSsim = value;
    }
    if (!target.any()) {
        why = QStringLiteral("Give a file size, a lowest SSIM, or both.");
        return false;
    }
    return true;
}

void TFindQualityDialog::accept() {
    if (FSearch)
        return;  // under way: it accepts the dialog when it ends
    scoring::Target target;
    QString why;
    if (!ReadTarget(target, why)) {
        FError->setText(why);
        return;
    }
    if (!FPicture) {
        QDialog::accept();
        return;
    }
    FError->setText(QStringLiteral("Searching..."));
    SizeEdit->setEnabled(false);
    SsimEdit->setEnabled(false);
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(false);
    FSearch = new TQualitySearch(FPicture->FileName(WorkingBitmap), SearchPrefix(FPicture), FPicture->Info(), target,
                                 0, 10, this, FPicture->JpegOptions(), int64_t(FPicture->CameraSegments().size()));
    Progress->setRange(0, FSearch->Steps());
    Progress->setValue(0);
    Progress->show();
    connect(FSearch, &TQualitySearch::Progress, Progress, [this](int done, int steps) {
        Progress->setValue(std::min(done, steps));
    });
    connect(FSearch, &TQualitySearch::Finished, this, [this] {
        if (FSearch->Cancelled())
            return;  // reject() has closed the dialog already
        Progress->setValue(Progress->maximum());
        QDialog::accept();
    });
}

void TFindQualityDialog::reject() {
    if (FSearch)
        FSearch->Cancel();
    QDialog::reject();
}
