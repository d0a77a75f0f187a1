#include "findquality.h"

#include "inspector/curvejob.h"
#include "options.h"
#include "picture/picture.h"
#include "picture/source.h"
#include "platform/handover.h"
#include "platform/messages.h"
#include "platform/parallel.h"
#include "platform/textfit.h"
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
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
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
    // Without an SSIM floor the answer's SSIM is measured at the end.
    const int answer = target.hasSsim() ? 0 : 1;
    return boundaries * BoundarySteps(n, probes) + check + answer;
}

// What the searches measure of a quality besides its size: only what the
// target asks for (the distance is slow).
unsigned ScoresFor(const scoring::Target &target) {
    return (target.hasSsim() ? inspector::MeasureSsim : 0u) | (target.hasDistance() ? inspector::MeasureDistance : 0u);
}

std::string Grouped(int64_t n) { return GroupedNumber(n).toStdString(); }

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
                               const QzJpegOptions &options)
    : QObject(parent), FLink(prefix + ".bmp"), FPrefix(prefix), FInfo(info), FOptions(options), FTarget(target),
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

inspector::CurvePoint TQualitySearch::Answer() const {
    std::lock_guard lock(FMutex);
    return FAnswer;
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
    // The bitmap's luma and colour are read when first asked for, once for
    // every probe: the luma for an SSIM floor (or the answer's SSIM at the
    // end), the colour only for a ceiling on the distance.
    inspector::TBitmapReference reference(FLink);
    const unsigned scores = ScoresFor(FTarget);
    std::vector<inspector::TMeasureBuffers> buffers(static_cast<size_t>(FProbes));
    std::map<int, inspector::CurvePoint> measured;
    auto stepDone = [this] {
        int done;
        {
            std::lock_guard lock(FMutex);
            done = ++FDone;
        }
        PostCall(this, [this, done] { emit Progress(done, FSteps); });
    };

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
                                                                  scores ? &reference : nullptr,
                                                                  buffers[size_t(i)], stop, nullptr, &FOptions,
                                                                  scores);
                },
                unsigned(FProbes), true);
            for (int i = 0; i < int(todo.size()); ++i)
                probes.WaitFor(i);
        }
        for (const inspector::CurvePoint &p : points)
            measured[p.quality] = p;
        std::vector<scoring::Measure> measures;
        for (int q : qualities) {
            const inspector::CurvePoint &p = measured[q];
            measures.push_back({p.size, p.ssim, p.distance});
        }
        stepDone();
        return measures;
    };

    scoring::TargetResult result;
    inspector::CurvePoint answer;
    QString error;
    bool cancelled = false;
    try {
        result = scoring::QualitySearch(measure, FProbes).find(FTarget);
        if (result.quality) {
            answer = measured[result.quality];
            if (std::isnan(answer.ssim)) {
                // Said with the answer whatever the target; one more measure.
                const inspector::CurvePoint scored =
                    inspector::MeasureQuality(FLink, QualityFile(FPrefix, result.quality), FInfo, result.quality,
                                              &reference, buffers[0], stop, nullptr, &FOptions,
                                              inspector::MeasureSsim);
                answer.ssim = scored.ssim;
                answer.psnr = scored.psnr;
                stepDone();
            }
        }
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
        report.butteraugli = FTarget.hasDistance();
        for (const auto &[q, p] : measured) {
            ladder::Rung rung;
            rung.quality = q;
            rung.size = p.size;
            rung.ssim = p.ssim;
            rung.psnr = p.psnr;
            rung.butteraugli.maxNorm = p.distance;
            report.rungs.push_back(rung);
        }
        sentence = QString::fromStdString(ladder::targetSentence(report, Grouped));
    }
    {
        std::lock_guard lock(FMutex);
        FResult = result;
        FAnswer = answer;
        FError = error;
        FCancelled = cancelled;
        FSentence = sentence;
        FRunning = false;
    }
    // The destructor joins this thread first, so the object outlives the call.
    PostCall(this, [this] { emit Finished(); });
}

namespace {

// How a search ended, for the window.
struct TAnswer {
    enum Kind { None, Stale, Failed, NotMet, Moved } What = None;
    QString Text;  // why it failed, why nothing meets the target, or what was found
};

QString FoundText(const inspector::CurvePoint &answer, bool distance) {
    QString text = QStringLiteral("Found: q%1 (%2 bytes").arg(answer.quality).arg(GroupedNumber(answer.size));
    if (!std::isnan(answer.ssim))
        text += QStringLiteral(", SSIM %1").arg(answer.ssim, 0, 'f', 4);
    if (distance && !std::isnan(answer.distance))
        text += QStringLiteral(", Butteraugli %1").arg(answer.distance, 0, 'f', 2);
    return text + QLatin1Char(')');
}

// The answer applied: the slider moves as a user's move would.
TAnswer ApplyAnswer(TWorkingPicture *picture, const TQualitySearch &search) {
    if (search.Cancelled())
        return {};
    // Another picture or a crop meanwhile: the answer is for a bitmap gone.
    if (!search.StillCurrent(picture->FileName(WorkingBitmap)))
        return {TAnswer::Stale, QStringLiteral("The picture changed during the search; the slider stays.")};
    if (!search.Error().isEmpty())
        return {TAnswer::Failed, search.Error()};
    const scoring::TargetResult result = search.Result();
    if (!result.quality)
        return {TAnswer::NotMet, search.Sentence()};
    // As a user's move of the slider: the preview and the status line follow.
    picture->MoveSlider(result.quality);
    return {TAnswer::Moved, FoundText(search.Answer(), search.Target().hasDistance())};
}

std::string SearchPrefix(const TWorkingPicture *picture) {
    return std::string(picture->FileName(WorkingBitmap)) + "-find";
}

// "150,000" as the dialog writes numbers: the English grouping of the
// digits before the point is dropped; anything else is left to parseSize.
QString WithoutGrouping(const QString &size) {
    static const QRegularExpression grouped(QStringLiteral("^\\d{1,3}(,\\d{3})+(?![\\d,])"));
    const QRegularExpressionMatch match = grouped.match(size);
    if (!match.hasMatch())
        return size;
    return match.captured(0).remove(QLatin1Char(',')) + size.mid(match.capturedLength(0));
}

const char SizeWords[] = "bytes, or a number with K (1,024 bytes) or M (1,048,576 bytes); KB and KiB are K, MB "
                         "and MiB are M";

} // namespace

void FindQuality(QWidget *window, const scoring::Target &target) {
    TWorkingPicture *picture = TWorkingPicture::Of(window);
    TQualitySearch search(picture->FileName(WorkingBitmap), SearchPrefix(picture), picture->Info(), target);
    QEventLoop wait;
    QObject::connect(&search, &TQualitySearch::Finished, &wait, &QEventLoop::quit);
    if (search.Running())
        wait.exec();
    const TAnswer answer = ApplyAnswer(picture, search);
    if (answer.What == TAnswer::Failed)
        MessageBox(picture->Window(), QStringLiteral("Cannot search for a quality.\n%1").arg(answer.Text),
                   picture->ProgramName(), MB_ICONERROR);
    else if (answer.What == TAnswer::NotMet)
        MessageBox(picture->Window(), QStringLiteral("No quality meets this.\n%1").arg(answer.Text),
                   picture->ProgramName(), MB_ICONINFORMATION);
}

bool FindQuality(QWidget *window) {
    TWorkingPicture *picture = TWorkingPicture::Of(window);
    if (picture->Width() == 0) {
        MessageBox(window, QStringLiteral("Open a picture first."), picture->ProgramName(), MB_ICONINFORMATION);
        return false;
    }
    QPointer<TFindQualityDialog> dialog = new TFindQualityDialog(window);
    dialog->exec();
    if (!dialog)
        return false;
    const bool found = dialog->Found();
    delete dialog;
    return found;
}

TFindQualityDialog::TFindQualityDialog(QWidget *window)
    : QDialog(window), FPicture(TWorkingPicture::Of(window)) {
    setObjectName(QStringLiteral("FindQualityDialog"));
    setWindowTitle(QStringLiteral("Find a quality"));
    SizeEdit = new QLineEdit(this);
    SizeEdit->setObjectName(QStringLiteral("SizeEdit"));
    // Placeholders short enough to show whole in a field at any font; the
    // examples are in the words below.
    SizeEdit->setPlaceholderText(QStringLiteral("200K"));
    SizeEdit->setToolTip(QStringLiteral("In %1.").arg(QLatin1String(SizeWords)));
    SsimEdit = new QLineEdit(this);
    SsimEdit->setObjectName(QStringLiteral("SsimEdit"));
    SsimEdit->setPlaceholderText(QStringLiteral("0.95"));
    DistanceEdit = new QLineEdit(this);
    DistanceEdit->setObjectName(QStringLiteral("DistanceEdit"));
    DistanceEdit->setPlaceholderText(QStringLiteral("1.0"));
    DistanceEdit->setToolTip(QStringLiteral("The Butteraugli distance (max-norm) the quality may reach at most: below "
                                            "1.0 looks the same, 1.0 to 2.0 differs only on close inspection. Slow: "
                                            "each quality tried is compared as the eye would."));
    auto *sizeWords = new QLabel(
        QStringLiteral("In %1. For example 150,000, 200K or 1.5M.").arg(QLatin1String(SizeWords)), this);
    sizeWords->setObjectName(QStringLiteral("SizeUnits"));
    sizeWords->setWordWrap(true);
    Outcome = new QLabel(this);
    Outcome->setObjectName(QStringLiteral("FindOutcome"));
    Outcome->setWordWrap(true);
    Outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("FindProgress"));
    Progress->setTextVisible(false);
    Progress->hide();
    auto *fields = new QFormLayout;
    // Narrow (a large font), a field goes below its label rather than out
    // of the window.
    fields->setRowWrapPolicy(QFormLayout::WrapLongRows);
    fields->addRow(QStringLiteral("Largest file size:"), SizeEdit);
    fields->addRow(sizeWords);
    fields->addRow(QStringLiteral("Lowest SSIM:"), SsimEdit);
    fields->addRow(QStringLiteral("Highest Butteraugli distance:"), DistanceEdit);
    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("The highest quality within the size; the lowest that reaches the SSIM "
                                            "and stays within the distance; with a size too, that one if it fits."),
                             this);
    intro->setObjectName(QStringLiteral("FindIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addLayout(fields);
    layout->addWidget(Outcome);
    layout->addWidget(Progress);
    layout->addWidget(FButtons);
    KeepTextsWhole(this);
}

TFindQualityDialog::~TFindQualityDialog() = default;  // the search, a child, stops and is waited for

bool TFindQualityDialog::ReadTarget(scoring::Target &target, QString &why) const {
    target = scoring::Target();
    const QString size = SizeEdit->text().trimmed();
    const QString ssim = SsimEdit->text().trimmed();
    const QString distance = DistanceEdit->text().trimmed();
    if (!size.isEmpty()) {
        const auto bytes = ladder::parseSize(WithoutGrouping(size).toStdString());
        if (!bytes) {
            why = QStringLiteral("\"%1\" is no file size: give %2.").arg(size, QLatin1String(SizeWords));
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
    if (!distance.isEmpty()) {
        bool ok = false;
        const double value = distance.toDouble(&ok);
        // The command line's bounds.
        if (!ok || !(value > 0 && value < 1000)) {
            why = QStringLiteral("\"%1\" is no Butteraugli distance: give a number above 0, such as 1.0.").arg(distance);
            return false;
        }
        target.maxDistance = value;
    }
    if (!target.any()) {
        why = QStringLiteral("Give a file size, a lowest SSIM, a highest Butteraugli distance, or several.");
        return false;
    }
    return true;
}

void TFindQualityDialog::SetSearching(bool searching) {
    SizeEdit->setEnabled(!searching);
    SsimEdit->setEnabled(!searching);
    DistanceEdit->setEnabled(!searching);
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(!searching);
}

void TFindQualityDialog::accept() {
    if (FFound) {
        QDialog::accept();  // the answer is applied: OK only closes
        return;
    }
    if (FSearch && FSearch->Running())
        return;  // under way: it says how it ended
    scoring::Target target;
    QString why;
    if (!ReadTarget(target, why)) {
        Outcome->setText(why);
        return;
    }
    if (!FPicture) {
        QDialog::accept();
        return;
    }
    delete FSearch;  // one that ended without an answer
    Outcome->setText(QStringLiteral("Searching..."));
    SetSearching(true);
    FSearch = new TQualitySearch(FPicture->FileName(WorkingBitmap), SearchPrefix(FPicture), FPicture->Info(), target,
                                 0, 10, this, FPicture->JpegOptions());
    Progress->setRange(0, FSearch->Steps());
    Progress->setValue(0);
    Progress->show();
    connect(FSearch, &TQualitySearch::Progress, Progress, [this](int done, int steps) {
        Progress->setValue(std::min(done, steps));
    });
    connect(FSearch, &TQualitySearch::Finished, this, &TFindQualityDialog::Ended);
}

void TFindQualityDialog::Ended() {
    if (FSearch->Cancelled())
        return;  // reject() has closed the dialog already
    Progress->setValue(Progress->maximum());
    const TAnswer answer = ApplyAnswer(FPicture, *FSearch);
    switch (answer.What) {
    case TAnswer::Moved:
        FFound = true;
        Outcome->setText(answer.Text);
        // The slider is there already: nothing is left to choose.
        FButtons->setStandardButtons(QDialogButtonBox::Close);
        FButtons->button(QDialogButtonBox::Close)->setDefault(true);
        FButtons->button(QDialogButtonBox::Close)->setFocus();
        return;
    case TAnswer::Failed:
        Outcome->setText(QStringLiteral("Cannot search for a quality: %1").arg(answer.Text));
        break;
    case TAnswer::NotMet:
        Outcome->setText(QStringLiteral("No quality meets this.\n%1").arg(answer.Text));
        break;
    default:
        Outcome->setText(answer.Text);
        break;
    }
    // Another target may do.
    SetSearching(false);
}

void TFindQualityDialog::reject() {
    if (FSearch)
        FSearch->Cancel();
    if (FFound)
        QDialog::accept();
    else
        QDialog::reject();
}
