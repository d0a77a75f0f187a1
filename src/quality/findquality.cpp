/*
 * Reads a target from three fields (size budget, SSIM floor, Butteraugli ceiling), runs a
 * background TQualitySearch on the window's working bitmap and moves the slider to the quality it
 * finds. Both entry points pass the ended search to ApplyAnswer, which sorts the outcome into a
 * TAnswer. The target overload waits in a local event loop; the dialog instead connects to the
 * search's Progress, Measured and Finished signals. In the dialog, accept() starts a search,
 * Ended() shows its answer and opens the fields again, and reject() cancels any search under way.
 */
#include "quality/findquality.h"

#include "batch/size.h"
#include "scoring/suggest.h"
#include "picture/picture.h"
#include "picture/source.h"
#include "platform/messages.h"
#include "platform/textfit.h"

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

namespace {

// How a search ended, for the window.
struct TAnswer {
    // None comes only from a cancelled search, via the empty `{}` return; the other four kinds
    // carry a Text that the callers show.
    enum Kind { None, Stale, Failed, NotMet, Moved } What = None;
    QString Text;  // why it failed, why nothing meets the target, or what was found
};

// Builds e.g. "Found: q62 (184,311 bytes, SSIM 0.9871)". SSIM is left out when it is NaN, and the
// distance is added only when the target asked for one and it was measured.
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
    // The order matters. A cancel ends silently before anything else is checked. A stale bitmap
    // wins over an error. Only a result with a nonzero quality moves the slider.
    if (search.Cancelled())
        return {};
    // Another picture or a crop meanwhile: the answer is for a bitmap gone.
    if (!search.StillCurrent(picture->FileName(WorkingBitmap)))
        return {TAnswer::Stale, QStringLiteral("The picture changed during the search; the slider stays.")};
    if (!search.Error().isEmpty())
        return {TAnswer::Failed, search.Error()};
    const scoring::TargetResult result = search.Result();
    // A zero quality means nothing met the target; the search's sentence says why.
    if (!result.quality)
        return {TAnswer::NotMet, search.Sentence()};
    // As a user's move of the slider: the preview and the status line follow.
    picture->MoveSlider(result.quality);
    QString text = FoundText(search.Answer(), search.Target().hasDistance());
    // The opened JPEG (of the same pixels) is the smaller file: say so.
    if (picture->SourceIsJpeg() && !picture->Cropped()) {
        // Only quality and size are filled, which is what compareWithSource needs to set
        // keepOriginal against the opened JPEG's size. A crop changes the pixels, so there is no
        // comparison after one.
        scoring::Suggestion answer;
        answer.quality = result.quality;
        answer.measure.size = search.Answer().size;
        scoring::compareWithSource(answer, picture->SourceSize());
        if (answer.keepOriginal)
            text += QLatin1Char('\n') + QString::fromStdString(scoring::keepOriginalSentence(answer));
    }
    return {TAnswer::Moved, text};
}

// The search adds ".bmp" to this for its link to the bitmap and "-q62.jpg" and the like for each
// quality's file, so they sit beside the working bitmap.
std::string SearchPrefix(const TWorkingPicture *picture) {
    return std::string(picture->FileName(WorkingBitmap)) + "-find";
}

// "150,000" as the dialog writes numbers: the English grouping of the
// digits before the point is dropped; anything else is left to parseSize.
QString WithoutGrouping(const QString &size) {
    // Worked examples: "150,000" becomes "150000" and "1,500.5M" becomes "1500.5M". With "1,5000",
    // the group is followed by a digit, so the lookahead fails and the text goes to parseSize
    // unchanged; the same happens to "1,50".
    static const QRegularExpression grouped(QStringLiteral("^\\d{1,3}(,\\d{3})+(?![\\d,])"));
    const QRegularExpressionMatch match = grouped.match(size);
    if (!match.hasMatch())
        return size;
    return match.captured(0).remove(QLatin1Char(',')) + size.mid(match.capturedLength(0));
}

// Shared by the tooltip, the label under the field and ReadTarget's error, so the three always say
// the same.
const char SizeWords[] = "bytes, or a number with K (1,024 bytes) or M (1,048,576 bytes); KB and KiB are K, MB "
                         "and MiB are M";

} // namespace

// The search uses probes 0 (the pool's default count) and niceness 10, and has no parent. It lives
// on the stack, so its destructor joins the worker before this returns.
void FindQuality(QWidget *window, const scoring::Target &target) {
    TWorkingPicture *picture = TWorkingPicture::Of(window);
    // With the window's encoder, as the dialog: the answer is for the files the window writes.
    TQualitySearch search(picture->FileName(WorkingBitmap), SearchPrefix(picture), picture->Info(), target, 0, 10,
                          nullptr, picture->JpegOptions(), int64_t(picture->CameraSegments().size()));
    QEventLoop wait;
    QObject::connect(&search, &TQualitySearch::Finished, &wait, &QEventLoop::quit);
    // If the search has already ended, the wait is skipped; otherwise the window's events run
    // until Finished quits the loop.
    if (search.Running())
        wait.exec();
    // Moved and Stale show no box here: the slider has moved, or stays as it was.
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
    // A width of zero means no picture is open, so there is nothing to search.
    if (picture->Width() == 0) {
        MessageBox(window, QStringLiteral("Open a picture first."), picture->ProgramName(), MB_ICONINFORMATION);
        return false;
    }
    // The QPointer notices if the dialog is deleted while exec() runs; Found is read before the
    // delete.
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
                                            "1.0 looks the same, 1.0 to 2.0 nearly the same. Slow: "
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
    // The target is reset first, so a failed read leaves nothing from an earlier call. An empty
    // field adds no bound.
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
        // The negated form also rejects NaN, for which both comparisons are false. For example "0"
        // is refused and "1" is taken.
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
    // Reached with all three fields empty; any one bound is enough.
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
    // Cancel stays enabled, so a search under way can always be stopped.
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(!searching);
}

void TFindQualityDialog::accept() {
    // After an answer OK searches again: the fields stay open for another target.
    if (FSearch && FSearch->Running())
        return;  // under way: it says how it ended
    scoring::Target target;
    QString why;
    if (!ReadTarget(target, why)) {
        Outcome->setText(why);
        return;
    }
    if (!FPicture) {
        // Without a picture, valid fields simply close the dialog as accepted.
        QDialog::accept();
        return;
    }
    // The previous search has ended, since OK is disabled while one runs; deleting it joins its
    // thread. On the first OK this is null.
    delete FSearch;  // one that ended without an answer
    Outcome->setText(QStringLiteral("Searching..."));
    SetSearching(true);
    FSearch = new TQualitySearch(FPicture->FileName(WorkingBitmap), SearchPrefix(FPicture), FPicture->Info(), target,
                                 0, 10, this, FPicture->JpegOptions(), int64_t(FPicture->CameraSegments().size()));
    Progress->setRange(0, FSearch->Steps());
    Progress->setValue(0);
    Progress->show();
    connect(FSearch, &TQualitySearch::Progress, Progress, [this](int done, int steps) {
        // The step count is the search's worst case, so the value is clamped to it.
        Progress->setValue(std::min(done, steps));
    });
    // What it tries, with every quality measured.
    connect(FSearch, &TQualitySearch::Measured, Outcome,
            [this, target](int quality, int64_t size, double ssim, double distance) {
                QStringList parts;
                if (target.hasDistance())
                    parts << QStringLiteral("distance %1, aiming below %2")
                                 .arg(distance, 0, 'f', 1)
                                 .arg(target.maxDistance, 0, 'f', 1);
                if (target.hasSsim())
                    parts << QStringLiteral("SSIM %1, aiming at %2 or more").arg(ssim, 0, 'f', 4).arg(target.minSsim);
                if (target.hasSize() && size >= 0)
                    parts << QStringLiteral("%1 bytes, aiming at %2 or less")
                                 .arg(GroupedNumber(size), GroupedNumber(target.maxSize));
                Outcome->setText(QStringLiteral("q%1: %2").arg(quality).arg(parts.join(QStringLiteral("; "))));
            });
    connect(FSearch, &TQualitySearch::Finished, this, &TFindQualityDialog::Ended);
}

void TFindQualityDialog::Ended() {
    // After a cancel there is nothing to show, since reject() has already closed the dialog.
    if (FSearch->Cancelled())
        return;  // reject() has closed the dialog already
    // The search may end in fewer steps than the worst case, so the bar is filled here.
    Progress->setValue(Progress->maximum());
    const TAnswer answer = ApplyAnswer(FPicture, *FSearch);
    switch (answer.What) {
    case TAnswer::Moved:
        FFound = true;
        Outcome->setText(answer.Text);
        // The slider is there already; OK tries another target, Close ends.
        FButtons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Close);
        FButtons->button(QDialogButtonBox::Close)->setDefault(true);
        FButtons->button(QDialogButtonBox::Close)->setFocus();
        break;
    case TAnswer::Failed:
        Outcome->setText(QStringLiteral("Cannot search for a quality: %1").arg(answer.Text));
        break;
    case TAnswer::NotMet:
        Outcome->setText(QStringLiteral("No quality meets this.\n%1").arg(answer.Text));
        break;
    // Only Stale arrives here, because a cancelled search returned above. Its text says the slider
    // stays.
    default:
        Outcome->setText(answer.Text);
        break;
    }
    // Another target may do.
    SetSearching(false);
}

void TFindQualityDialog::reject() {
    // Cancel only asks the worker to stop; deleting the search, a child of the dialog, waits for
    // it.
    if (FSearch)
        FSearch->Cancel();
    // A quality found earlier in this dialog keeps the result accepted, even if a later search is
    // cancelled.
    if (FFound)
        QDialog::accept();
    else
        QDialog::reject();
}
