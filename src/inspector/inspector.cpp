#include "inspector/inspector.h"

#include "components/anyimage.h"
#include "components/thumb.h"
#include "inspector/compare.h"
#include "inspector/curveview.h"
#include "inspector/diffmap.h"
#include "inspector/loupe.h"
#include "inspector/navigator.h"
#include "picture/picture.h"
#include "platform/handover.h"
#include "platform/menus.h"
#include "picture/viewmenu.h"
#include "platform/stdctrls.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImageReader>
#include <QScrollArea>
#include <QScrollBar>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using inspector::CurveCount;

namespace {

const char *const InspectorName = "Inspector";

// The pixels of `rect` of a picture file as 32-bit RGB; a JPEG decodes only
// as far down as the rectangle reaches.
QImage ReadRegion(const QString &file, const QRect &rect) {
    QImageReader reader(file);
    reader.setAutoTransform(false);
    if (rect.isEmpty())
        return {};
    reader.setClipRect(rect);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_RGB32);
}

QString Bytes(qint64 n) { return QLocale(QLocale::English).toString(n); }

// The loupe's ways in on the main window's own controls: a double-click on a
// tile opens the Inspector, a click in the view moves the loupe.
class TInspectorOpener : public QObject {
public:
    explicit TInspectorOpener(TWorkingPicture *picture)
        : QObject(picture->Window()), FForm(picture->Window()), FView(picture->View().Image) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) &&
            watched == FView) {
            // The loupe follows the last click, and the mouse while a button
            // or Shift is held.
            auto *mouse = static_cast<QMouseEvent *>(event);
            const bool follow = event->type() == QEvent::MouseButtonPress
                                    ? mouse->button() == Qt::LeftButton
                                    : (mouse->buttons() & Qt::LeftButton) || (mouse->modifiers() & Qt::ShiftModifier);
            if (follow)
                if (TInspector *inspector = InspectorOf(FForm))
                    inspector->SetLoupeCenter(mouse->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // The tile's own click has moved the slider already.
            QTimer::singleShot(0, FForm, [form = FForm] { ShowInspector(form); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *FForm;
    QWidget *FView;
};

} // namespace

TInspector::TInspector(TWorkingPicture *picture) : QWidget(picture->Window(), Qt::Window), FPicture(picture) {
    setObjectName(QString::fromLatin1(InspectorName));
    setWindowTitle(QStringLiteral("Vantrel Inspector"));
    resize(1040, 600);

    SourceLine = new QLabel(this);
    SourceLine->setObjectName(QStringLiteral("SourceLine"));
    SourceLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Tabs = new QTabWidget(this);
    auto *curvePage = CurvePage = new QWidget;
    Curve = new TCurveView(curvePage);
    Curve->setObjectName(QStringLiteral("Curve"));
    std::vector<int> ladder;
    for (int i = 0; i < VariantCount; ++i)
        ladder.push_back(picture->Quality(i));
    Curve->SetLadder(ladder);
    // As the user's own move of the slider would.
    Curve->OnQualityClick = [this](int quality) { FPicture->MoveSlider(quality); };
    Progress = new QProgressBar(curvePage);
    Progress->setRange(0, CurveCount);
    Progress->setFormat(QStringLiteral("%v of %m qualities"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), curvePage);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    ComputeButton = new QPushButton(QStringLiteral("Compute"), curvePage);
    ComputeButton->setObjectName(QStringLiteral("ComputeButton"));
    CurveStatus = new QLabel(curvePage);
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
    LoupeZoom = new QComboBox(LoupePage);
    LoupeZoom->addItems({QStringLiteral("1:1"), QStringLiteral("2x"), QStringLiteral("4x")});
    connect(LoupeZoom, &QComboBox::currentIndexChanged, this, [this](int index) { Loupe->SetZoom(1 << index); });
    Loupe->OnRegionChange = [this] { ScheduleRefresh(); };
    auto *loupeBar = new QHBoxLayout;
    loupeBar->addWidget(new QLabel(QStringLiteral("Zoom:"), LoupePage));
    loupeBar->addWidget(LoupeZoom);
    loupeBar->addStretch(1);
    auto *loupeLayout = new QVBoxLayout(LoupePage);
    loupeLayout->addLayout(loupeBar);
    loupeLayout->addWidget(Loupe, 1);
    Tabs->addTab(LoupePage, QStringLiteral("Loupe"));

    DiffPage = new QWidget;
    DiffMap = new TDiffMap;
    DiffMap->setObjectName(QStringLiteral("DiffMap"));
    auto *diffScroll = new QScrollArea(DiffPage);
    diffScroll->setWidget(DiffMap);
    diffScroll->setWidgetResizable(true);
    DiffAmplification = new QComboBox(DiffPage);
    DiffAmplification->addItems({QStringLiteral("x4"), QStringLiteral("x8"), QStringLiteral("x16")});
    DiffAmplification->setCurrentIndex(1);
    connect(DiffAmplification, &QComboBox::currentIndexChanged, this,
            [this](int index) { DiffMap->SetAmplification(4 << index); });
    auto *diffBar = new QHBoxLayout;
    diffBar->addWidget(new QLabel(QStringLiteral("Amplification:"), DiffPage));
    diffBar->addWidget(DiffAmplification);
    diffBar->addWidget(new QLabel(QStringLiteral("the preview against the working bitmap, where the main window "
                                                 "shows it"),
                                  DiffPage),
                       1);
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
        Compare->SetZoom(index == 0 ? TCompareView::Fit : 1 << (index - 1));
        Compare->setFocus();
    });
    connect(SideBySide, &QCheckBox::toggled, this, [this](bool on) { Compare->SetSideBySide(on); });
    connect(FollowView, &QCheckBox::toggled, this, [this] { ScheduleRefresh(); });
    Compare->OnViewChange = [this] {
        const int zoom = Compare->Zoom();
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
    connect(Tabs, &QTabWidget::currentChanged, this, [this] {
        if (Tabs->currentWidget() == LoupePage)
            Loupe->setFocus();
        if (Tabs->currentWidget() == ComparePage)
            Compare->setFocus();
        ScheduleRefresh();
    });

    Navigator = new TNavigator(this);
    Navigator->setObjectName(QStringLiteral("Navigator"));
    Navigator->OnScroll = [this](QPoint center) {
        // The view stays at 1:1; only its scroll position moves.
        TScrollBox *box = FPicture->View().Scroller;
        box->horizontalScrollBar()->setValue(center.x() - box->viewport()->width() / 2);
        box->verticalScrollBar()->setValue(center.y() - box->viewport()->height() / 2);
    };
    TScrollBox *scroller = picture->View().Scroller;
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
    layout->addLayout(body, 1);

    FPoll = new QTimer(this);
    FPoll->setInterval(50);
    connect(FPoll, &QTimer::timeout, this, [this] { PollCurve(); });

    auto *close = new QShortcut(QKeySequence(Qt::Key_F2), this);
    connect(close, &QShortcut::activated, this, [this] { FPicture->Window()->activateWindow(); });

    UpdateSourceLine();
    CompareFiles();
    PreviewChanged();
    CancelButton->setEnabled(false);
}

TInspector::~TInspector() = default;

QString TInspector::CurvePrefix() const {
    return QFileInfo(FPicture->File(WorkingBitmap)).absolutePath() + QStringLiteral("/curve");
}

void TInspector::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The mouse moved with Shift held reaches the loupe only if tracked.
    FPicture->View().Image->setMouseTracking(true);
    ScheduleRefresh();
    if (FCurveStale && !FJob)
        StartCurve();
}

void TInspector::StartCurve() {
    FJob.reset();
    FCurveComplete = false;
    Curve->SetPoints({});
    Progress->setValue(0);
    if (FPicture->Width() <= 0 || !QFileInfo::exists(FPicture->File(WorkingBitmap))) {
        CurveStatus->setText(QStringLiteral("Open a picture to see its curve."));
        CancelButton->setEnabled(false);
        ComputeButton->setEnabled(false);
        return;
    }
    FCurveStale = false;
    ++FCurvesStarted;
    // The timer shows progress; the end is told at once, so the curve is
    // complete as soon as its last quality is.
    FJob = std::make_unique<inspector::TCurveJob>(
        FPicture->FileName(WorkingBitmap), CurvePrefix().toStdString(), FPicture->Info(), 0, FCurveNiceness,
        [this] { PostCall(this, [this] { PollCurve(); }); });
    CurveStatus->setText(QStringLiteral("Writing the picture at every quality from 5 to 95..."));
    CancelButton->setEnabled(true);
    ComputeButton->setEnabled(false);
    FPoll->start();
}

void TInspector::CancelCurve() {
    if (!FJob)
        return;
    FJob->Cancel();
    PollCurve();
}

// Until the window has collected its results, the job counts as running.
bool TInspector::CurveRunning() const { return FJob != nullptr; }

void TInspector::PollCurve() {
    if (!FJob) {
        FPoll->stop();
        return;
    }
    // Asked first: a rung that ends between the reads below would otherwise
    // leave the last progress and point out of a finished curve.
    const bool finished = !FJob->Running();
    Progress->setValue(FJob->Done());
    Curve->SetPoints(FJob->Points());
    RefreshLoupeCaptions();
    if (finished)
        CurveFinished();
}

void TInspector::CurveFinished() {
    FPoll->stop();
    CancelButton->setEnabled(false);
    const std::string error = FJob->Error();
    FCurveComplete = FJob->Complete();
    if (FCurveComplete) {
        const int knee = Curve->Knee();
        CurveStatus->setText(knee > 0 ? QStringLiteral("Done. The knee is at q%1: above it, more bytes buy "
                                                       "little more likeness.")
                                            .arg(knee)
                                      : QStringLiteral("Done."));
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
}

void TInspector::DropCurve() {
    FJob.reset();
    FPoll->stop();
    FCurveStale = true;
    CancelButton->setEnabled(false);
}

void TInspector::WorkingBitmapChanged() {
    FJob.reset();
    FPoll->stop();
    FCurveComplete = false;
    FCurveStale = true;
    Curve->SetPoints({});
    Progress->setValue(0);
    FWorking = QImage();
    FWorkingRead = false;
    FLoupeVariantsRead = false;
    Loupe->SetPictureSize(QSize(FPicture->Width() > 0 ? FPicture->Info().Width : 0, FPicture->Info().Height));
    UpdateSourceLine();
    CompareFiles();
    ScheduleRefresh();
    if (isVisible())
        StartCurve();
}

void TInspector::PreviewChanged() {
    Curve->SetSliderQuality(FPicture->SliderQuality());
    Compare->PreviewChanged(FPicture->SliderQuality());
    ScheduleRefresh();
}

const QImage &TInspector::Working() {
    if (!FWorkingRead) {
        FWorkingRead = true;
        const ImageInfo &info = FPicture->Info();
        FWorking = FPicture->Width() > 0
                       ? ReadRegion(FPicture->File(WorkingBitmap), QRect(0, 0, info.Width, info.Height))
                       : QImage();
        Loupe->SetPictureSize(FWorking.size());
        RefreshNavigator();
    }
    return FWorking;
}

QRect TInspector::ViewArea() const {
    TScrollBox *box = FPicture->View().Scroller;
    const QWidget *view = FPicture->View().Image;
    const QRect visible(box->horizontalScrollBar()->value() - view->x(),
                        box->verticalScrollBar()->value() - view->y(), box->viewport()->width(),
                        box->viewport()->height());
    return visible & QRect(0, 0, FWorking.width(), FWorking.height());
}

void TInspector::SetLoupeCenter(QPoint center) {
    Working();
    Loupe->SetCenter(center);
}

void TInspector::ScheduleRefresh() {
    if (FRefreshPending || !isVisible())
        return;
    FRefreshPending = true;
    QTimer::singleShot(0, this, [this] { RefreshNow(); });
}

void TInspector::RefreshNow() {
    FRefreshPending = false;
    Working();
    Navigator->SetVisibleArea(ViewArea());
    if (Tabs->currentWidget() == LoupePage)
        RefreshLoupe();
    if (Tabs->currentWidget() == DiffPage)
        RefreshDiff();
    if (Tabs->currentWidget() == ComparePage)
        RefreshCompare();
}

void TInspector::ShowCompare(int zoom) {
    Tabs->setCurrentWidget(ComparePage);
    Compare->SetZoom(zoom);
}

void TInspector::CompareFiles() {
    // The files stay; what they hold changes with the picture.
    if (FPicture->Width() > 0)
        Compare->SetFiles(FPicture->File(WorkingBitmap), FPicture->File(PreviewFile));
    else
        Compare->SetFiles({}, {});
}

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
    Navigator->SetPicture(FWorking.scaled(TNavigator::Side, TNavigator::Side, Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation),
                          FWorking.size());
}

void TInspector::RefreshLoupe() {
    const QRect region = Loupe->Region();
    if (FWorking.isNull() || region.isEmpty()) {
        for (int i = 0; i < TLoupe::CellCount; ++i)
            Loupe->SetCell(i, {}, {});
        return;
    }
    // The variants change only with the bitmap; the preview with every step.
    if (!FLoupeVariantsRead || region != FLoupeRegion) {
        Loupe->SetCell(0, FWorking.copy(region), {});
        for (int i = 0; i < VariantCount; ++i)
            Loupe->SetCell(i + 1, ReadRegion(FPicture->File(i), region), {});
        FLoupeRegion = region;
        FLoupeVariantsRead = true;
    }
    Loupe->SetCell(TLoupe::CellCount - 1, ReadRegion(FPicture->File(PreviewFile), region), {});
    RefreshLoupeCaptions();
}

void TInspector::RefreshLoupeCaptions() {
    const std::vector<inspector::CurvePoint> &points = Curve->Points();
    auto ssimOf = [&](int quality) {
        for (const inspector::CurvePoint &p : points)
            if (p.quality == quality && p.known())
                return QStringLiteral("SSIM %1").arg(QString::number(p.ssim, 'f', 4));
        return QStringLiteral("SSIM ...");
    };
    const QRect region = Loupe->Region();
    Loupe->SetCaption(0, QStringLiteral("working bitmap\n%1 x %2 at %3,%4")
                             .arg(region.width())
                             .arg(region.height())
                             .arg(region.x())
                             .arg(region.y()));
    for (int i = 0; i < VariantCount; ++i)
        Loupe->SetCaption(i + 1, QStringLiteral("q%1  %2 bytes\n%3")
                                     .arg(FPicture->Quality(i))
                                     .arg(Bytes(FPicture->VariantSize(i)), ssimOf(FPicture->Quality(i))));
    const int q = FPicture->SliderQuality();
    Loupe->SetCaption(TLoupe::CellCount - 1, QStringLiteral("preview q%1  %2 bytes\n%3")
                                                 .arg(q)
                                                 .arg(Bytes(FPicture->PreviewSize()), ssimOf(q)));
}

void TInspector::RefreshDiff() {
    const QRect area = ViewArea();
    if (FWorking.isNull() || area.isEmpty()) {
        DiffMap->Clear();
        return;
    }
    DiffMap->SetImages(FWorking.copy(area), ReadRegion(FPicture->File(PreviewFile), area),
                       area.topLeft());
}

void TInspector::UpdateSourceLine() {
    const bool opened = FPicture->Width() > 0 && !FPicture->SourceLine().isEmpty();
    SourceLine->setText(opened ? FPicture->SourceLine() : QStringLiteral("source: none opened yet"));
    Curve->SetSourceSize(opened ? FPicture->SourceSize() : 0);
}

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
    return window->findChild<TInspector *>(QString::fromLatin1(InspectorName), Qt::FindDirectChildrenOnly);
}

TInspector *ShowInspector(QWidget *window) {
    TInspector *inspector = InspectorOf(window);
    if (!inspector)
        inspector = new TInspector(TWorkingPicture::Of(window));
    inspector->show();
    inspector->raise();
    inspector->activateWindow();
    return inspector;
}
