/*
 * Runs the Inspector, a separate top-level window owned by the main picture window, with tabs for
 * the quality curve, a loupe, a difference map, a compare view and an encoder comparison, plus a
 * navigator. InstallInspector hooks F2, the context menu, tile double-clicks and clicks in the
 * main view to ShowInspector or the loupe. It also forwards the picture's PictureOpened,
 * WorkingBitmapChanged and PreviewChanged signals, but only once the window exists. Two TCurveJob
 * objects measure the window's own encoder and the other one; a 50 ms timer and each job's posted
 * callback feed their points through PollCurve into the curve view, the loupe captions and the
 * encoder plot. Views refresh lazily: ScheduleRefresh folds requests into one RefreshNow on the
 * next event-loop turn, which fills only the current tab from the working bitmap, read once per
 * bitmap into FWorking.
 */
#include "inspector/inspector.h"

#include "scoring/suggest.h"

#include "components/anyimage.h"
#include "components/thumb.h"
#include "inspector/compare.h"
#include "inspector/curveview.h"
#include "inspector/diffmap.h"
#include "inspector/encodercurve.h"
#include "inspector/loupe.h"
#include "inspector/navigator.h"
#include "picture/glossary.h"
#include "picture/picture.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/handover.h"
#include "platform/menus.h"
#include "picture/viewmenu.h"
#include "platform/stdctrls.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <functional>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImageReader>
#include <QScrollArea>
#include <QScrollBar>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using inspector::CurveCount;

namespace {

// The window's object name; InspectorOf finds the window among the main window's direct children
// by this name, so the two must stay the same.
const char *const InspectorName = "Inspector";

// The pixels of `rect` of a picture file as 32-bit RGB; a JPEG decodes only
// as far down as the rectangle reaches.
QImage ReadRegion(const QString &file, const QRect &rect) {
    QImageReader reader(file);
    // Pixels are taken in the file's stored orientation, not turned by an EXIF orientation tag, so
    // the rectangle means the same pixels as in the working bitmap.
    reader.setAutoTransform(false);
    // An empty rectangle yields a null image without decoding anything.
    if (rect.isEmpty())
        return {};
    reader.setClipRect(rect);
    QImage image = reader.read();
    // A missing or unreadable file also comes back as a null image, which the loupe and difference
    // map treat as nothing to show.
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_RGB32);
}

// Digits are grouped with English separators whatever the system locale, e.g. 1234567 becomes
// "1,234,567".
QString Bytes(qint64 n) { return QLocale(QLocale::English).toString(n); }

// The loupe's ways in on the main window's own controls: a double-click on a
// tile opens the Inspector, a click in the view moves the loupe.
class TInspectorOpener : public QObject {
public:
    // Parented to the main window, so it is deleted with it; FView is the main view's image, the
    // only watched widget whose presses and moves steer the loupe.
    explicit TInspectorOpener(TWorkingPicture *picture)
        : QObject(picture->Window()), FForm(picture->Window()), FView(picture->View().Image) {}

protected:
    // Installed on every tile and on the main image. A left double-click on any of them shows the
    // Inspector through a zero-delay timer, so the window opens only after the event has been
    // handled.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) &&
            watched == FView) {
            // The loupe follows the last click, and the mouse while a button
            // or Shift is held.
            auto *mouse = static_cast<QMouseEvent *>(event);
            // A press follows only with the left button; a move follows with the left button down
            // or with Shift alone. A plain move with Shift arrives only because showEvent turns on
            // mouse tracking.
            const bool follow = event->type() == QEvent::MouseButtonPress
                                    ? mouse->button() == Qt::LeftButton
                                    : (mouse->buttons() & Qt::LeftButton) || (mouse->modifiers() & Qt::ShiftModifier);
            // Nothing happens if the Inspector has never been opened: a click alone does not
            // create it.
            if (follow)
                if (TInspector *inspector = InspectorOf(FForm))
                    inspector->SetLoupeCenter(mouse->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // The tile's own click has moved the slider already.
            QTimer::singleShot(0, FForm, [form = FForm] { ShowInspector(form); });
        }
        // The event always goes on, so the tiles and the view keep their own handling; the filter
        // only watches.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *FForm;
    QWidget *FView;
};

// The loupe's region, drawn lightly over the main view while the loupe
// shows: a dotted frame the mouse passes through.
class TLoupeMark : public QWidget {
public:
    // A child of the main view's image; it lets mouse events through to the picture beneath and
    // paints no background, so only its frame lines cover the picture.
    explicit TLoupeMark(QWidget *view) : QWidget(view) {
        setObjectName(QStringLiteral("LoupeMark"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }
    // An empty region hides the mark, as it is when the loupe tab is not showing.
    void Mark(const QRect &region) {
        if (region.isEmpty()) {
            hide();
            return;
        }
        // Grown by one pixel on each side, so the frame, drawn on the widget's edge, lies just
        // outside the loupe's pixels.
        setGeometry(region.adjusted(-1, -1, 1, 1));
        // Raised so other children of the view do not cover it.
        raise();
        show();
        update();
    }

protected:
    // A translucent white line goes under an orange dotted one, so the frame stands out on dark
    // and light pictures alike; the -1 keeps the right and bottom lines inside the widget.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(QPen(QColor(255, 255, 255, 140), 1));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.setPen(QPen(QColor(230, 120, 0, 200), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

// Builds every tab and wires it to the picture and the main window's scroll bars, then fills the
// source line, the suggestion, the compare files and the preview from the picture's present state.
// No curve starts here: the stale flag makes the first showEvent start it.
TInspector::TInspector(TWorkingPicture *picture) : QWidget(picture->Window(), Qt::Window), FPicture(picture) {
    setObjectName(QString::fromLatin1(InspectorName));
    setWindowTitle(QStringLiteral("Vantrel Inspector"));
    resize(DefaultSize());

    SourceLine = new QLabel(this);
    SourceLine->setObjectName(QStringLiteral("SourceLine"));
    SourceLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SourceLine->setToolTip(QString::fromLatin1(SourceExplained));
    // Long lines wrap rather than set how narrow the window can be.
    SourceLine->setWordWrap(true);
    SuggestionLine = new QLabel(this);
    SuggestionLine->setObjectName(QStringLiteral("SuggestionLine"));
    SuggestionLine->setWordWrap(true);
    SuggestionLine->setToolTip(QString::fromLatin1(ButteraugliExplained) + QLatin1Char('\n') +
                               QString::fromLatin1(KneeExplained));
    GoToSuggested = new QPushButton(this);
    GoToSuggested->setObjectName(QStringLiteral("GoToSuggested"));
    // As the user's own move of the slider would.
    connect(GoToSuggested, &QPushButton::clicked, this, [this] {
        // Zero means no suggestion yet; a click then does nothing.
        if (FPicture->SuggestedQuality() > 0)
            FPicture->MoveSlider(FPicture->SuggestedQuality());
    });
    // SuggestionChanged redraws the line and the Go to button.
    connect(picture, &TWorkingPicture::SuggestionChanged, this, [this] { UpdateSuggestion(); });
    TargetLook = new QComboBox(this);
    TargetLook->setObjectName(QStringLiteral("TargetLook"));
    // The three looks are indexes 0 to 2, each shown with its verdict words and its Butteraugli
    // ceiling to one decimal.
    for (int look = 0; look < 3; ++look)
        TargetLook->addItem(QStringLiteral("aim: %1 (Butteraugli below %2)")
                                .arg(QString::fromLatin1(scoring::verdictWords(look)))
                                .arg(scoring::lookCeiling(scoring::Look(look)), 0, 'f', 1));
    // The combo index is the look number itself, so the picture's look selects its item directly.
    TargetLook->setCurrentIndex(picture->TargetLook());
    TargetLook->setToolTip(QStringLiteral("The look the suggestion aims for: the lowest quality whose file, as the "
                                          "window writes it, measures this or better"));
    // activated fires only on a user's choice, not on setCurrentIndex, so the echo from
    // TargetLookChanged below does not call SetTargetLook again.
    connect(TargetLook, &QComboBox::activated, picture, [picture](int look) { picture->SetTargetLook(look); });
    connect(picture, &TWorkingPicture::TargetLookChanged, TargetLook,
            [this] { TargetLook->setCurrentIndex(FPicture->TargetLook()); });
    DistanceProgress = new QLabel(this);
    DistanceProgress->setObjectName(QStringLiteral("DistanceProgress"));
    // Butteraugli progress reuses UpdateSuggestion, which writes the done-of-wanted count.
    connect(picture, &TWorkingPicture::DistanceProgressChanged, this, [this] { UpdateSuggestion(); });
    // New distances reach the loupe captions only while the window shows; showEvent refreshes them
    // when it opens.
    connect(picture, &TWorkingPicture::DistanceChanged, this, [this] {
        if (isVisible())
            RefreshLoupeCaptions();
    });

    Tabs = new QTabWidget(this);
    auto *curvePage = CurvePage = new QWidget;
    Curve = new TCurveView(curvePage);
    Curve->setObjectName(QStringLiteral("Curve"));
    Curve->setToolTip(Curve->toolTip() + QLatin1Char('\n') + QString::fromLatin1(SsimExplained) + QLatin1Char('\n') +
                      QString::fromLatin1(KneeExplained));
    // The qualities of the VariantCount variants, in their slot order, so the curve view can mark
    // them.
    std::vector<int> ladder;
    for (int i = 0; i < VariantCount; ++i)
        ladder.push_back(picture->Quality(i));
    Curve->SetLadder(ladder);
    // As the user's own move of the slider would.
    Curve->OnQualityClick = [this](int quality) { FPicture->MoveSlider(quality); };
    Progress = new QProgressBar(curvePage);
    // The bar counts measured qualities out of CurveCount, shown as its value "of" its maximum.
    Progress->setRange(0, CurveCount);
    Progress->setFormat(QStringLiteral("%v of %m qualities"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), curvePage);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    ComputeButton = new QPushButton(QStringLiteral("Compute"), curvePage);
    ComputeButton->setObjectName(QStringLiteral("ComputeButton"));
    CurveStatus = new QLabel(curvePage);
    CurveStatus->setToolTip(QString::fromLatin1(KneeExplained));
    CurveStatus->setWordWrap(true);
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelCurve(); });
    connect(ComputeButton, &QPushButton::clicked, this, [this] { StartCurve(); });

    auto *bar = new QHBoxLayout;
    bar->addWidget(Progress, 1);
    bar->addWidget(CancelButton);
    bar->addWidget(ComputeButton);
    auto *curveLayout = new QVBoxLayout(curvePage);
    curveLayout->addWidget(Curve, 1);
    curveLayout->addLayout(bar);
    curveLayout->addWidget(CurveStatus);
    Tabs->addTab(curvePage, QStringLiteral("Curve"));

    LoupePage = new QWidget;
    Loupe = new TLoupe(LoupePage);
    Loupe->setObjectName(QStringLiteral("Loupe"));
    Loupe->setToolTip(QString::fromLatin1(SsimExplained));
    LoupeZoom = new QComboBox(LoupePage);
    LoupeZoom->addItems({QStringLiteral("1:1"), QStringLiteral("2x"), QStringLiteral("4x")});
    // Zoom indexes 0, 1 and 2 become 1, 2 and 4 through the shift.
    connect(LoupeZoom, &QComboBox::currentIndexChanged, this, [this](int index) { Loupe->SetZoom(1 << index); });
    // Moving or resizing the loupe region goes through ScheduleRefresh, which reads its cells
    // again.
    Loupe->OnRegionChange = [this] { ScheduleRefresh(); };
    auto *loupeBar = new QHBoxLayout;
    loupeBar->addWidget(new QLabel(QStringLiteral("Zoom:"), LoupePage));
    loupeBar->addWidget(LoupeZoom);
    loupeBar->addStretch(1);
    auto *loupeLayout = new QVBoxLayout(LoupePage);
    loupeLayout->addLayout(loupeBar);
    // Its cells keep their size; a narrow window scrolls them.
    Loupe->setMinimumSize(Loupe->sizeHint());
    auto *loupeScroll = new QScrollArea(LoupePage);
    loupeScroll->setWidget(Loupe);
    loupeScroll->setWidgetResizable(true);
    loupeScroll->setFrameShape(QFrame::NoFrame);
    loupeLayout->addWidget(loupeScroll, 1);
    Tabs->addTab(LoupePage, QStringLiteral("Loupe"));

    DiffPage = new QWidget;
    // Created without a parent; setWidget hands it to the scroll area, which then owns it.
    DiffMap = new TDiffMap;
    DiffMap->setObjectName(QStringLiteral("DiffMap"));
    auto *diffScroll = new QScrollArea(DiffPage);
    diffScroll->setWidget(DiffMap);
    diffScroll->setWidgetResizable(true);
    DiffAmplification = new QComboBox(DiffPage);
    DiffAmplification->addItems({QStringLiteral("x4"), QStringLiteral("x8"), QStringLiteral("x16")});
    // Amplification is 4 << index: x4, x8 or x16 for indexes 0 to 2.
    DiffAmplification->setCurrentIndex(1);
    connect(DiffAmplification, &QComboBox::currentIndexChanged, this,
            [this](int index) { DiffMap->SetAmplification(4 << index); });
    auto *diffBar = new QHBoxLayout;
    diffBar->addWidget(new QLabel(QStringLiteral("Amplification:"), DiffPage));
    diffBar->addWidget(DiffAmplification);
    auto *diffText = new QLabel(QStringLiteral("the preview against the working bitmap, where the main window "
                                               "shows it"),
                                DiffPage);
    diffText->setWordWrap(true);
    diffBar->addWidget(diffText, 1);
    auto *diffLayout = new QVBoxLayout(DiffPage);
    diffLayout->addLayout(diffBar);
    diffLayout->addWidget(diffScroll, 1);
    Tabs->addTab(DiffPage, QStringLiteral("Difference"));
    ComparePage = new QWidget;
    Compare = new TCompareView(ComparePage);
    Compare->setObjectName(QStringLiteral("Compare"));
    CompareZoom = new QComboBox(ComparePage);
    CompareZoom->addItems({QStringLiteral("Fit"), QStringLiteral("1:1"), QStringLiteral("2x"), QStringLiteral("4x")});
    CompareZoom->setToolTip(QStringLiteral("Keys F, 1, 2 and 4 in the picture; Ctrl+wheel zooms at the pointer"));
    SideBySide = new QCheckBox(QStringLiteral("Side by side"), ComparePage);
    FollowView = new QCheckBox(QStringLiteral("Follow the main view"), ComparePage);
    FollowView->setToolTip(QStringLiteral("Above fit, show the part the main window shows"));
    connect(CompareZoom, &QComboBox::activated, this, [this](int index) {
        // Index 0 is Fit; indexes 1 to 3 become zooms 1, 2 and 4.
        Compare->SetZoom(index == 0 ? TCompareView::Fit : 1 << (index - 1));
        Compare->setFocus();
    });
    connect(SideBySide, &QCheckBox::toggled, this, [this](bool on) { Compare->SetSideBySide(on); });
    connect(FollowView, &QCheckBox::toggled, this, [this] { ScheduleRefresh(); });
    // The compare view also changes zoom and layout by its own keys and Ctrl+wheel; this mirrors
    // them back into the controls.
    Compare->OnViewChange = [this] {
        const int zoom = Compare->Zoom();
        // Any zoom other than Fit, 1 and 2 shows as the last entry.
        CompareZoom->setCurrentIndex(zoom == TCompareView::Fit ? 0 : zoom == 1 ? 1 : zoom == 2 ? 2 : 3);
        SideBySide->setChecked(Compare->SideBySide());
        ScheduleRefresh();
    };
    auto *compareBar = new QHBoxLayout;
    compareBar->addWidget(new QLabel(QStringLiteral("Zoom:"), ComparePage));
    compareBar->addWidget(CompareZoom);
    compareBar->addWidget(SideBySide);
    compareBar->addWidget(FollowView);
    compareBar->addStretch(1);
    auto *compareLayout = new QVBoxLayout(ComparePage);
    compareLayout->addLayout(compareBar);
    compareLayout->addWidget(Compare, 1);
    Tabs->addTab(ComparePage, QStringLiteral("Compare"));

    EncodersPage = new QWidget;
    Encoders = new TEncoderCurveView(EncodersPage);
    Encoders->setObjectName(QStringLiteral("Encoders"));
    SmallerFiles = new QCheckBox(QString::fromLatin1(SmallerFilesCaption), EncodersPage);
    SmallerFiles->setObjectName(QStringLiteral("SmallerFiles"));
    SmallerFiles->setToolTip(QString::fromLatin1(SmallerFilesTip));
    SmallerFiles->setChecked(picture->SmallerFiles());
    // A click, as the menu entry's: the window writes its files again.
    connect(SmallerFiles, &QCheckBox::clicked, this, [this](bool on) { FPicture->SetSmallerFiles(on); });
    connect(picture, &TWorkingPicture::EncoderChanged, this, [this] {
        SmallerFiles->setChecked(FPicture->SmallerFiles());
        // The same bitmap is written again with the other encoder: the two
        // curves trade places, and each goes on from what it has.
        if (FPicture->Width() > 0) {
            // WorkingBitmapChanged, which follows the rewrite, consumes this flag and the two
            // saved curves. Nothing is saved while no picture is open.
            FSwapCurves = true;
            // A running job's points are newer than what the curve view last showed, so they are
            // taken first.
            FSwapMain = FJob ? FJob->Points() : Curve->Points();
            FSwapOther = FOtherJob ? FOtherJob->Points() : FOtherPoints;
        }
        RefreshEncoders();
    });
    EncodersStatus = new QLabel(EncodersPage);
    EncodersStatus->setWordWrap(true);
    auto *encodersLayout = new QVBoxLayout(EncodersPage);
    encodersLayout->addWidget(SmallerFiles);
    encodersLayout->addWidget(Encoders, 1);
    encodersLayout->addWidget(EncodersStatus);
    Tabs->addTab(EncodersPage, QStringLiteral("Encoders"));
    // Only the Encoders tab needs the other encoder's curve, so it is started lazily here when
    // stale and not already running.
    connect(Tabs, &QTabWidget::currentChanged, this, [this] {
        if (Tabs->currentWidget() == LoupePage)
            Loupe->setFocus();
        if (Tabs->currentWidget() == ComparePage)
            Compare->setFocus();
        if (Tabs->currentWidget() == EncodersPage && FOtherStale && !FOtherJob)
            StartOtherCurve();
        ScheduleRefresh();
    });

    Navigator = new TNavigator(this);
    Navigator->setObjectName(QStringLiteral("Navigator"));
    // Centres the viewport on the point; e.g. a centre x of 2000 in an 800-wide viewport sets the
    // horizontal bar to 1600, and the scroll bar keeps the value within its range.
    Navigator->OnScroll = [this](QPoint center) {
        // The view stays at 1:1; only its scroll position moves.
        TScrollBox *box = FPicture->View().Scroller;
        box->horizontalScrollBar()->setValue(center.x() - box->viewport()->width() / 2);
        box->verticalScrollBar()->setValue(center.y() - box->viewport()->height() / 2);
    };
    TScrollBox *scroller = picture->View().Scroller;
    // Any scroll or range change of the main view moves the navigator's frame, the difference area
    // and a following compare view.
    for (QScrollBar *bar : {scroller->horizontalScrollBar(), scroller->verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, [this] { ScheduleRefresh(); });
        connect(bar, &QScrollBar::rangeChanged, this, [this] { ScheduleRefresh(); });
    }

    auto *side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Navigator"), this));
    side->addWidget(Navigator);
    side->addStretch(1);
    auto *body = new QHBoxLayout;
    body->addWidget(Tabs, 1);
    body->addLayout(side);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(SourceLine);
    auto *suggestionBar = new QHBoxLayout;
    suggestionBar->addWidget(SuggestionLine, 1);
    suggestionBar->addWidget(DistanceProgress);
    suggestionBar->addWidget(TargetLook);
    suggestionBar->addWidget(GoToSuggested);
    layout->addLayout(suggestionBar);
    layout->addLayout(body, 1);

    // The timer refreshes progress while either job runs; PollCurve and PollOtherCurve stop it
    // once neither does.
    FPoll = new QTimer(this);
    FPoll->setInterval(50);
    connect(FPoll, &QTimer::timeout, this, [this] { PollCurve(); });

    // F2 returns to the main window, where F2 opens the Inspector, so the key goes back and forth.
    auto *back = new QShortcut(QKeySequence(Qt::Key_F2), this);
    connect(back, &QShortcut::activated, this, [this] { FPicture->Window()->activateWindow(); });
    // The main window's keys work here too, doing what they do there.
    QWidget *form = picture->Window();
    auto shortcut = [this](const QKeySequence &keys, const std::function<void()> &action) {
        auto *key = new QShortcut(keys, this);
        // With window context the keys work wherever the focus is inside this window.
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::Key_Escape), [this] { close(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { FPicture->View().OpenButton->click(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { FPicture->View().SaveButton->click(); });
    // Ctrl+Q closes the main window, not only this one.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), [form] { form->close(); });
    // The action is found by object name; if the main window has none, the key does nothing.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [form] {
        if (auto *find = form->findChild<QAction *>(QStringLiteral("FindQualityAction")))
            find->trigger();
    });
    // The place is written while the window still shows, as the main window closes.
    connect(picture, &TWorkingPicture::WindowClosing, this, [this] {
        if (isVisible())
            KeepPlace();
    });

    UpdateSourceLine();
    UpdateSuggestion();
    CompareFiles();
    PreviewChanged();
    // No job is running yet, so there is nothing to cancel.
    CancelButton->setEnabled(false);
}

// Called on every suggestion, distance or preview change. A quality of 0 or less means no
// suggestion yet, and the button is disabled when the slider already sits on the suggested
// quality.
void TInspector::UpdateSuggestion() {
    const int quality = FPicture->SuggestedQuality();
    SuggestionLine->setText(quality > 0 ? FPicture->SuggestionText()
                                        : QStringLiteral("Suggested: none yet (the scores are being computed)"));
    GoToSuggested->setText(quality > 0 ? QStringLiteral("Go to q%1").arg(quality) : QStringLiteral("Go to"));
    GoToSuggested->setEnabled(quality > 0 && quality != FPicture->SliderQuality());
    const int done = FPicture->DistancesDone(), wanted = FPicture->DistancesWanted();
    // The count shows only while distances remain, e.g. "Butteraugli 3 of 5", and is cleared once
    // done reaches wanted.
    DistanceProgress->setText(done < wanted ? QStringLiteral("Butteraugli %1 of %2").arg(done).arg(wanted) : QString());
}

TInspector::~TInspector() = default;

QString TInspector::CurvePrefix() const {
    // Curve files go next to the working bitmap; the other encoder's job adds "-other" so the two
    // jobs' files differ.
    return QFileInfo(FPicture->File(WorkingBitmap)).absolutePath() + QStringLiteral("/curve");
}

namespace {
const QString PlaceSection = QStringLiteral("Inspector");
}  // namespace

void TInspector::KeepPlace() {
    // geometry() is the window without its frame, which setGeometry in showEvent takes back in the
    // same terms.
    const QRect frame = geometry();
    FPicture->WriteSetting(PlaceSection, QStringLiteral("Left"), QString::number(frame.x()));
    FPicture->WriteSetting(PlaceSection, QStringLiteral("Top"), QString::number(frame.y()));
    FPicture->WriteSetting(PlaceSection, QStringLiteral("Width"), QString::number(frame.width()));
    FPicture->WriteSetting(PlaceSection, QStringLiteral("Height"), QString::number(frame.height()));
}

QRect TInspector::StoredPlace() const {
    bool ok[4] = {};
    const int values[4] = {
        FPicture->ReadSetting(PlaceSection, QStringLiteral("Left"), {}).toInt(&ok[0]),
        FPicture->ReadSetting(PlaceSection, QStringLiteral("Top"), {}).toInt(&ok[1]),
        FPicture->ReadSetting(PlaceSection, QStringLiteral("Width"), {}).toInt(&ok[2]),
        FPicture->ReadSetting(PlaceSection, QStringLiteral("Height"), {}).toInt(&ok[3]),
    };
    // A missing or non-numeric value, or a width or height of zero or less, means no stored place:
    // the empty rectangle makes showEvent compute one.
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || values[2] <= 0 || values[3] <= 0)
        return {};
    return QRect(values[0], values[1], values[2], values[3]);
}

// Places the window beside the main window on the side with more room, or over its far side when
// neither side has room. E.g. screen (0,0,1920x1080), margin 30, main frame (100,100,800x600),
// size 900x700, minimum 400x300: top 130, right room 952 against left room 62, so the result is
// (938,130,900,700).
QRect InspectorPlace(const QRect &mainFrame, QSize size, QSize minimum, const QRect &screen, int frameMargin) {
    // Never larger than the screen leaves room for, frame included.
    size = size.boundedTo(QSize(std::max(minimum.width(), screen.width() - 2 * frameMargin),
                                std::max(minimum.height(), screen.height() - 2 * frameMargin)));
    const int gap = 8;
    // The main window's top, pushed down by the margin and clamped so the window fits the screen's
    // height; when it is too tall, the max makes the screen's top win.
    const int top = std::clamp(mainFrame.top() + frameMargin, screen.top() + frameMargin,
                               std::max(screen.top() + frameMargin, screen.bottom() + 1 - size.height() - frameMargin));
    // Beside the window, narrowed down to its least width if need be: the
    // side with more room.
    const int right = screen.right() + 1 - (mainFrame.right() + 1 + gap + frameMargin) - frameMargin;
    const int left = mainFrame.left() - gap - frameMargin - screen.left();
    // If even the larger side is narrower than the minimum width, the window goes over the main
    // window instead.
    const int room = std::max(right, left);
    if (room >= minimum.width()) {
        const int width = std::min(size.width(), room);
        // To the right it starts after the gap and margin; to the left it ends the gap's width
        // before the main window.
        const int x = right >= left ? mainFrame.right() + 1 + gap + frameMargin : mainFrame.left() - gap - width;
        return QRect(x, top, width, size.height());
    }
    // No room beside it: whole on the screen, over the window's far side.
    return QRect(std::max(screen.left() + frameMargin, screen.right() + 1 - size.width() - frameMargin), top,
                 size.width(), size.height());
}

void TInspector::showEvent(QShowEvent *event) {
    // Placement happens only on the first show; later shows keep wherever the window was.
    if (!FPlaced) {
        FPlaced = true;
        QWidget *form = FPicture->Window();
        QScreen *screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
        // A fixed screen area stands in when no screen can be found.
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
        const QRect stored = StoredPlace();
        // A place kept from before, if it is still on a screen.
        if (!stored.isEmpty() && QGuiApplication::screenAt(stored.center()))
            setGeometry(stored);
        else
            setGeometry(InspectorPlace(form->frameGeometry(), size(), minimumSizeHint(), available, 30));
    }
    QWidget::showEvent(event);
    // The mouse moved with Shift held reaches the loupe only if tracked.
    FPicture->View().Image->setMouseTracking(true);
    // While hidden, refreshes and curve starts are skipped and flagged stale; they are caught up
    // here.
    ScheduleRefresh();
    if (FCurveStale && !FJob)
        StartCurve();
    if (Tabs->currentWidget() == EncodersPage && FOtherStale && !FOtherJob)
        StartOtherCurve();
}

void TInspector::hideEvent(QHideEvent *event) {
    // The loupe mark lives on the main view and would otherwise stay drawn there.
    if (FLoupeMark)
        FLoupeMark->hide();
    // Closed by its own button or Esc: its place is kept for the next time.
    if (FPlaced)
        KeepPlace();
    QWidget::hideEvent(event);
}

void TInspector::StartCurve() {
    // Resetting first drops any running job, so only one main job exists at a time.
    FJob.reset();
    FCurveComplete = false;
    // What a cancelled curve of this bitmap measured is kept: Compute goes
    // on from there. A new bitmap or encoder has cleared it.
    const std::vector<inspector::CurvePoint> known = Curve->Points();
    Progress->setValue(0);
    // Without an open picture and its working bitmap on disk, nothing is measured and both buttons
    // are disabled; FCurveStale stays set, so the next show tries again.
    if (FPicture->Width() <= 0 || !QFileInfo::exists(FPicture->File(WorkingBitmap))) {
        Curve->SetPoints({});
        CurveStatus->setText(QStringLiteral("Open a picture to see its curve."));
        CancelButton->setEnabled(false);
        ComputeButton->setEnabled(false);
        return;
    }
    FCurveStale = false;
    // FCurvesStarted counts each real start; a start refused above does not count.
    ++FCurvesStarted;
    // The timer shows progress; the end is told at once, so the curve is
    // complete as soon as its last quality is.
    FJob = std::make_unique<inspector::TCurveJob>(
        FPicture->FileName(WorkingBitmap), CurvePrefix().toStdString(), FPicture->Info(), 0, FCurveNiceness,
        [this] { PostCall(this, [this] { PollCurve(); }); }, FPicture->JpegOptions(), known);
    Progress->setValue(FJob->Done());  // what was measured before counts at once
    CurveStatus->setText(QStringLiteral("Writing the picture at every quality from 5 to 95..."));
    CancelButton->setEnabled(true);
    ComputeButton->setEnabled(false);
    FPoll->start();
}

// Polls at once rather than at the next tick, so progress and the status reflect the cancel
// without a delay.
void TInspector::CancelCurve() {
    if (!FJob)
        return;
    FJob->Cancel();
    PollCurve();
}

// Until the window has collected its results, the job counts as running.
bool TInspector::CurveRunning() const { return FJob != nullptr; }

// Serves both jobs: the other curve is polled first, and the timer stops only when neither job
// exists.
void TInspector::PollCurve() {
    PollOtherCurve();
    if (!FJob) {
        if (!FOtherJob)
            FPoll->stop();
        return;
    }
    // Asked first: a rung that ends between the reads below would otherwise
    // leave the last progress and point out of a finished curve.
    const bool finished = !FJob->Running();
    Progress->setValue(FJob->Done());
    Curve->SetPoints(FJob->Points());
    RefreshLoupeCaptions();
    RefreshEncoders();
    if (finished)
        CurveFinished();
}

// Error and Complete are read before the job is reset below. The knee is published to the picture
// only for a complete curve, and 0 stands for no knee.
void TInspector::CurveFinished() {
    if (!FOtherJob)
        FPoll->stop();
    CancelButton->setEnabled(false);
    const std::string error = FJob->Error();
    FCurveComplete = FJob->Complete();
    if (FCurveComplete) {
        const int knee = Curve->Knee();
        FPicture->PublishCurveKnee(knee);
        CurveStatus->setText(knee > 0 ? QStringLiteral("Done. The knee is at q%1: above it, more bytes buy "
                                                       "little more likeness.")
                                            .arg(knee)
                                      : QStringLiteral("Done."));
        // A complete curve has nothing left to compute; after an error or a cancel, Compute
        // resumes from the points kept.
        ComputeButton->setEnabled(false);
    } else if (!error.empty()) {
        CurveStatus->setText(QStringLiteral("The curve stopped: %1").arg(QString::fromStdString(error)));
        ComputeButton->setEnabled(true);
    } else {
        CurveStatus->setText(QStringLiteral("Cancelled after %1 of %2 qualities.").arg(FJob->Done()).arg(CurveCount));
        ComputeButton->setEnabled(true);
    }
    // The points stay; the job's threads and files go.
    FJob.reset();
    // The plot gets the final points after the job is gone.
    RefreshEncoders();
}

bool TInspector::OtherCurveComplete() const {
    // An empty curve counts as not complete; otherwise every quality must be measured.
    return !FOtherPoints.empty() &&
           std::all_of(FOtherPoints.begin(), FOtherPoints.end(), [](const auto &p) { return p.known(); });
}

void TInspector::StartOtherCurve() {
    FOtherJob.reset();
    // What it measured of this bitmap before (the window's curve, until the
    // encoders traded places) is kept.
    const std::vector<inspector::CurvePoint> known = std::exchange(FOtherPoints, {});
    if (FPicture->Width() <= 0 || !QFileInfo::exists(FPicture->File(WorkingBitmap))) {
        EncodersStatus->setText(QStringLiteral("Open a picture to compare the encoders."));
        RefreshEncoders();
        return;
    }
    FOtherStale = false;
    QzJpegOptions other = FPicture->JpegOptions();
    // The other encoder is the opposite of the one the window writes with.
    other.Encoder = FPicture->SmallerFiles() ? QZ_ENCODER_STANDARD : QZ_ENCODER_SMALLER;
    FOtherJob = std::make_unique<inspector::TCurveJob>(
        FPicture->FileName(WorkingBitmap), (CurvePrefix() + QStringLiteral("-other")).toStdString(),
        FPicture->Info(), 0, FCurveNiceness, [this] { PostCall(this, [this] { PollCurve(); }); }, other, known);
    FPoll->start();
    // Polled at once so the status shows its first count without waiting for the timer.
    PollOtherCurve();
}

void TInspector::PollOtherCurve() {
    if (!FOtherJob)
        return;
    const bool finished = !FOtherJob->Running();
    FOtherPoints = FOtherJob->Points();
    const QString other = FPicture->SmallerFiles() ? QStringLiteral("the standard encoder")
                                                   : QStringLiteral("the smaller-files encoder");
    // While running, the status counts measured qualities, e.g. "3 of" CurveCount.
    if (!finished) {
        EncodersStatus->setText(QStringLiteral("Writing the picture with %1 at every quality: %2 of %3...")
                                    .arg(other)
                                    .arg(FOtherJob->Done())
                                    .arg(inspector::CurveCount));
    } else {
        const std::string error = FOtherJob->Error();
        if (!error.empty())
            EncodersStatus->setText(QStringLiteral("The curve of %1 stopped: %2").arg(other, QString::fromStdString(error)));
        else if (FOtherJob->Complete())
            EncodersStatus->setText(QStringLiteral("Both encoders measured at every quality from %1 to %2.")
                                        .arg(inspector::CurveMinQuality)
                                        .arg(inspector::CurveMaxQuality));
        else
            EncodersStatus->clear();
        FOtherJob.reset();
        // The timer keeps running while the main curve is still measured.
        if (!FJob)
            FPoll->stop();
    }
    RefreshEncoders();
}

// The encoder view takes the standard curve first and the smaller-files one second. The window's
// own curve is whichever encoder it writes with, and the other curve fills the other place; e.g.
// with smaller files on, FOtherPoints is the standard curve.
void TInspector::RefreshEncoders() {
    const bool smaller = FPicture->SmallerFiles();
    std::vector<inspector::CurvePoint> own = Curve->Points();
    if (smaller)
        Encoders->SetCurves(FOtherPoints, std::move(own));
    else
        Encoders->SetCurves(std::move(own), FOtherPoints);
    Encoders->SetPreview(FPicture->SliderQuality(), smaller);
}

// Called when a new picture is opened. It unpublishes the knee, stops both jobs and the timer, and
// marks both curves stale, so the next show or Encoders tab restarts them.
void TInspector::DropCurve() {
    FPicture->PublishCurveKnee(0);
    FJob.reset();
    Curve->SetPoints({});  // of the bitmap being replaced
    FOtherJob.reset();
    FOtherStale = true;
    FPoll->stop();
    FCurveStale = true;
    CancelButton->setEnabled(false);
}

// Called after the working bitmap is rewritten. It clears both curves, the cached bitmap and the
// loupe cells, then restarts whatever shows.
void TInspector::WorkingBitmapChanged() {
    FPicture->PublishCurveKnee(0);
    FJob.reset();
    FOtherJob.reset();
    FOtherPoints.clear();
    FOtherStale = true;
    FPoll->stop();
    FCurveComplete = false;
    FCurveStale = true;
    Curve->SetPoints({});
    // After an encoder switch the curves trade places. E.g. standard measured at 10 qualities and
    // smaller-files at 4: with smaller files now on, the main curve starts from the 4 points and
    // the other curve from the 10.
    if (std::exchange(FSwapCurves, false)) {
        Curve->SetPoints(std::exchange(FSwapOther, {}));
        FOtherPoints = std::exchange(FSwapMain, {});
    }
    Progress->setValue(0);
    FWorking = QImage();
    FWorkingRead = false;
    FLoupeVariantsRead = false;
    // Width 0 when no picture is open gives the loupe an empty size.
    Loupe->SetPictureSize(QSize(FPicture->Width() > 0 ? FPicture->Info().Width : 0, FPicture->Info().Height));
    UpdateSourceLine();
    CompareFiles();
    ScheduleRefresh();
    // While hidden the curves stay stale, and showEvent or the tab change starts them.
    if (isVisible())
        StartCurve();
    if (isVisible() && Tabs->currentWidget() == EncodersPage)
        StartOtherCurve();
    RefreshEncoders();
}

void TInspector::PreviewChanged() {
    // Every preview step marks the curve, steers the compare view, moves the encoder plot's point
    // and the suggestion's button, and schedules the loupe and difference refresh.
    Curve->SetSliderQuality(FPicture->SliderQuality());
    Compare->PreviewChanged(FPicture->SliderQuality());
    Encoders->SetPreview(FPicture->SliderQuality(), FPicture->SmallerFiles());
    UpdateSuggestion();
    ScheduleRefresh();
}

const QImage &TInspector::Working() {
    // Read once per bitmap: the flag is set before reading, so a failed read is not retried until
    // WorkingBitmapChanged clears it.
    if (!FWorkingRead) {
        FWorkingRead = true;
        // Through the bitmap loader, not Qt's BMP reader: at 24 MP that
        // took the Inspector's first look about a second and a half.
        FWorking = QImage();
        if (FPicture->Width() > 0) {
            try {
                TBitmap bitmap;
                bitmap.LoadFromFile(FPicture->File(WorkingBitmap));
                FWorking = bitmap.Image().convertToFormat(QImage::Format_RGB32);
            } catch (const EPlatformError &) {
                // Shown as nothing, as a picture that cannot be read.
            }
        }
        // The loupe and the navigator take their picture from each new read; a failed read gives
        // them an empty size and no thumbnail.
        Loupe->SetPictureSize(FWorking.size());
        RefreshNavigator();
    }
    return FWorking;
}

// The main view's visible part in picture pixels: the scroll position less the image widget's
// offset, clipped to the picture. E.g. scroll (500,300), offset 0, viewport 800x600, picture
// 1000x800 gives (500,300,500,500). It reads FWorking, so Working() must have run first.
QRect TInspector::ViewArea() const {
    TScrollBox *box = FPicture->View().Scroller;
    const QWidget *view = FPicture->View().Image;
    const QRect visible(box->horizontalScrollBar()->value() - view->x(),
                        box->verticalScrollBar()->value() - view->y(), box->viewport()->width(),
                        box->viewport()->height());
    return visible & QRect(0, 0, FWorking.width(), FWorking.height());
}

void TInspector::SetLoupeCenter(QPoint center) {
    // The bitmap is read first so the loupe knows the picture size before it takes a centre in the
    // main image's coordinates.
    Working();
    Loupe->SetCenter(center);
}

void TInspector::ScheduleRefresh() {
    // Requests made before the queued call runs fold into one; a hidden window schedules nothing,
    // and showEvent asks again.
    if (FRefreshPending || !isVisible())
        return;
    FRefreshPending = true;
    QTimer::singleShot(0, this, [this] { RefreshNow(); });
}

void TInspector::RefreshNow() {
    FRefreshPending = false;
    // Working() comes first because ViewArea and every tab read FWorking.
    Working();
    Navigator->SetVisibleArea(ViewArea());
    // The loupe region counts only while its tab shows; otherwise it is empty, which hides the
    // mark and the navigator's loupe frame.
    const QRect loupe = isVisible() && Tabs->currentWidget() == LoupePage ? Loupe->Region() : QRect();
    Navigator->SetLoupeArea(loupe);
    if (!FLoupeMark)
        FLoupeMark = new TLoupeMark(FPicture->View().Image);
    static_cast<TLoupeMark *>(FLoupeMark.data())->Mark(loupe);
    // Only the current tab is filled; the others are filled when a tab change schedules a refresh.
    if (Tabs->currentWidget() == LoupePage)
        RefreshLoupe();
    if (Tabs->currentWidget() == DiffPage)
        RefreshDiff();
    if (Tabs->currentWidget() == ComparePage)
        RefreshCompare();
}

void TInspector::ShowCompare(int zoom) {
    Tabs->setCurrentWidget(ComparePage);
    // The zoom is in TCompareView's terms: Fit or a factor.
    Compare->SetZoom(zoom);
}

void TInspector::CompareFiles() {
    // The files stay; what they hold changes with the picture.
    if (FPicture->Width() > 0)
        Compare->SetFiles(FPicture->File(WorkingBitmap), FPicture->File(PreviewFile));
    else
        Compare->SetFiles({}, {});
}

// Follows only above Fit and only when part of the picture shows; otherwise the compare view keeps
// its own origin.
void TInspector::RefreshCompare() {
    if (FollowView->isChecked() && Compare->Zoom() != TCompareView::Fit) {
        const QRect area = ViewArea();
        if (!area.isEmpty())
            Compare->SetOrigin(area.topLeft());
    }
}

void TInspector::RefreshNavigator() {
    if (FWorking.isNull()) {
        Navigator->SetPicture({}, {});
        return;
    }
    // A thumbnail that fits a Side-by-Side square with its aspect kept, plus the full size so the
    // navigator can map between the two.
    Navigator->SetPicture(FWorking.scaled(TNavigator::Side, TNavigator::Side, Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation),
                          FWorking.size());
}

void TInspector::RefreshLoupe() {
    const QRect region = Loupe->Region();
    // With no bitmap or no region, every cell is emptied.
    if (FWorking.isNull() || region.isEmpty()) {
        for (int i = 0; i < TLoupe::CellCount; ++i)
            Loupe->SetCell(i, {}, {});
        return;
    }
    // The variants change only with the bitmap; the preview with every step.
    if (!FLoupeVariantsRead || region != FLoupeRegion) {
        // Cell 0 is the working bitmap, cells 1 to VariantCount the variants in slot order, and
        // the last cell the preview.
        Loupe->SetCell(0, FWorking.copy(region), {});
        for (int i = 0; i < VariantCount; ++i)
            Loupe->SetCell(i + 1, ReadRegion(FPicture->File(i), region), {});
        FLoupeRegion = region;
        FLoupeVariantsRead = true;
    }
    // The preview file changes with each slider step, so it is read on every refresh.
    Loupe->SetCell(TLoupe::CellCount - 1, ReadRegion(FPicture->File(PreviewFile), region), {});
    RefreshLoupeCaptions();
}

void TInspector::RefreshLoupeCaptions() {
    // Captions are rewritten as curve points and distances arrive, so half-measured values show as
    // soon as they exist.
    const std::vector<inspector::CurvePoint> &points = Curve->Points();
    // SSIM from the curve, the distance from the scores: both as they come.
    auto scoresOf = [&](int quality, int slot) {
        // Stays "SSIM ..." until the curve has measured that quality.
        QString text = QStringLiteral("SSIM ...");
        for (const inspector::CurvePoint &p : points)
            if (p.quality == quality && p.known())
                text = QStringLiteral("SSIM %1").arg(QString::number(p.ssim, 'f', 4));
        // Slot VariantCount is the preview's distance; NaN means not yet measured and adds no
        // line.
        const double distance = FPicture->Distance(slot);
        if (!std::isnan(distance))
            text += QStringLiteral("\nButteraugli %1").arg(QString::number(distance, 'f', 2));
        return text;
    };
    const QRect region = Loupe->Region();
    Loupe->SetCaption(0, QStringLiteral("working bitmap\n%1 x %2 at %3,%4")
                             .arg(region.width())
                             .arg(region.height())
                             .arg(region.x())
                             .arg(region.y()));
    // E.g. "q75  123,456 bytes", then the SSIM and Butteraugli lines.
    for (int i = 0; i < VariantCount; ++i)
        Loupe->SetCaption(i + 1, QStringLiteral("q%1  %2 bytes\n%3")
                                     .arg(FPicture->Quality(i))
                                     .arg(Bytes(FPicture->VariantSize(i)), scoresOf(FPicture->Quality(i), i)));
    const int q = FPicture->SliderQuality();
    Loupe->SetCaption(TLoupe::CellCount - 1, QStringLiteral("preview q%1  %2 bytes\n%3")
                                                 .arg(q)
                                                 .arg(Bytes(FPicture->PreviewSize()), scoresOf(q, VariantCount)));
}

void TInspector::RefreshDiff() {
    const QRect area = ViewArea();
    if (FWorking.isNull() || area.isEmpty()) {
        DiffMap->Clear();
        return;
    }
    // The same area of the working bitmap and the preview, with its top-left so the map knows
    // where it lies in the picture.
    DiffMap->SetImages(FWorking.copy(area), ReadRegion(FPicture->File(PreviewFile), area),
                       area.topLeft());
}

void TInspector::UpdateSourceLine() {
    // A picture counts as opened only with a nonempty source line.
    const bool opened = FPicture->Width() > 0 && !FPicture->SourceLine().isEmpty();
    const bool cropped = opened && FPicture->Cropped();
    SourceLine->setText(!opened   ? QStringLiteral("source: none opened yet")
                        : cropped ? FPicture->SourceLine() +
                                        QStringLiteral(" (the uncropped original: the curve's sizes are of the crop)")
                                  : FPicture->SourceLine());
    // Zero source size when nothing is opened.
    Curve->SetSourceSize(opened ? FPicture->SourceSize() : 0);
    Curve->SetSourceUncropped(cropped);
}

// Called once per main window. One shared filter watches every tile and the main image. The
// Inspector is created only on the first ShowInspector; until then the forwarded signals find none
// and do nothing.
void InstallInspector(TWorkingPicture *picture) {
    QWidget *form = picture->Window();
    auto *f2 = new QShortcut(QKeySequence(Qt::Key_F2), form);
    QObject::connect(f2, &QShortcut::activated, form, [form] { ShowInspector(form); });
    auto *opener = new TInspectorOpener(picture);
    for (int i = 0; i < VariantCount; ++i)
        picture->View().Tiles[i]->installEventFilter(opener);
    picture->View().Image->installEventFilter(opener);
    QAction *open = ViewContextMenu(picture)->addAction(QStringLiteral("Inspector"), form, [form] { ShowInspector(form); });
    open->setShortcut(QKeySequence(Qt::Key_F2));
    open->setObjectName(QStringLiteral("InspectorAction"));
    // A new picture is read: the curve of the one before is of no use any
    // more, and its workers would only slow the variants' writes down.
    QObject::connect(picture, &TWorkingPicture::PictureOpened, form, [form] {
        if (TInspector *inspector = InspectorOf(form))
            inspector->DropCurve();
    });
    QObject::connect(picture, &TWorkingPicture::WorkingBitmapChanged, form, [form] {
        if (TInspector *inspector = InspectorOf(form))
            inspector->WorkingBitmapChanged();
    });
    QObject::connect(picture, &TWorkingPicture::PreviewChanged, form, [form] {
        if (TInspector *inspector = InspectorOf(form))
            inspector->PreviewChanged();
    });
}

TInspector *InspectorOf(const QWidget *window) {
    // Only direct children are searched, by the name the constructor sets.
    return window->findChild<TInspector *>(QString::fromLatin1(InspectorName), Qt::FindDirectChildrenOnly);
}

// Creates the window on first use and reuses it after; a hidden window is shown, raised and
// focused.
TInspector *ShowInspector(QWidget *window) {
    TInspector *inspector = InspectorOf(window);
    if (!inspector)
        inspector = new TInspector(TWorkingPicture::Of(window));
    inspector->show();
    inspector->raise();
    inspector->activateWindow();
    return inspector;
}
