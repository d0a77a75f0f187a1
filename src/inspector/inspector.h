// The Inspector: a window beside the main one that shows what each quality
// costs and loses. The curve of size and SSIM over every quality, a loupe on
// one region of every variant, the difference the preview makes, and a
// navigator over the whole picture.
#pragma once

#include "inspector/curvejob.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class TCompareView;
class TCurveView;
class TDiffMap;
class TEncoderCurveView;
class TLoupe;
class TNavigator;
class TWorkingPicture;

class TInspector : public QWidget {
    Q_OBJECT
public:
    // A window of its own, owned by the picture's main window.
    explicit TInspector(TWorkingPicture *picture);
    // Its size where the screen has room; screenshots are taken at it.
    static QSize DefaultSize() { return {1040, 600}; }
    ~TInspector() override;

    TCurveView *Curve;
    QProgressBar *Progress;
    QPushButton *CancelButton;
    QPushButton *ComputeButton;
    QLabel *CurveStatus;
    QLabel *SourceLine;
    // What the scores suggest, and the button that moves the slider there.
    QLabel *SuggestionLine;
    QPushButton *GoToSuggested;
    // The look the suggestion aims for (kept in the settings), and how many
    // of the files' Butteraugli distances are known ("Butteraugli 5 of 9").
    QComboBox *TargetLook;
    QLabel *DistanceProgress;
    QTabWidget *Tabs;
    TLoupe *Loupe;
    QComboBox *LoupeZoom;
    TDiffMap *DiffMap;
    QComboBox *DiffAmplification;
    TNavigator *Navigator;
    QWidget *CurvePage;
    QWidget *LoupePage;
    QWidget *DiffPage;
    TCompareView *Compare;
    QComboBox *CompareZoom;
    QCheckBox *SideBySide;
    QCheckBox *FollowView;  // the compare view shows where the main view looks
    QWidget *ComparePage;
    // Both encoders' sizes against SSIM, and the window's choice of encoder.
    TEncoderCurveView *Encoders;
    QCheckBox *SmallerFiles;
    QLabel *EncodersStatus;
    QWidget *EncodersPage;

    // The working bitmap was replaced (a new picture, a crop): the curve
    // is dropped and, while the window is open, computed afresh.
    void WorkingBitmapChanged();
    // The curve under way stops: its bitmap is about to be replaced.
    void DropCurve();
    // The slider moved and the preview was written again.
    void PreviewChanged();

    void StartCurve();
    void CancelCurve();
    bool CurveRunning() const;
    bool CurveComplete() const { return FCurveComplete; }
    // The curve of the encoder the window does not write with, measured
    // while the encoders' tab shows.
    bool OtherCurveRunning() const { return FOtherJob != nullptr; }
    bool OtherCurveComplete() const;
    // Puts the loupe's region round a point of the picture.
    void SetLoupeCenter(QPoint center);
    // The main view's visible area in picture coordinates.
    QRect ViewArea() const;
    // Brings the compare view up at a zoom (TCompareView::Fit, 1, 2 or 4).
    void ShowCompare(int zoom);
    // Brings the loupe, the difference map and the navigator up to date now
    // (otherwise they follow once the event loop runs).
    void RefreshNow();
    // How far below the window's priority the curve's workers run (10 by
    // default; 0 for benchmarks that compare the work itself).
    void SetCurveNiceness(int niceness) { FCurveNiceness = niceness; }
    // How many curves were started, for tests.
    int CurvesStarted() const { return FCurvesStarted; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void PollCurve();
    void ScheduleRefresh();
    void RefreshLoupe();
    void RefreshLoupeCaptions();
    void RefreshDiff();
    void RefreshNavigator();
    void RefreshCompare();
    void CompareFiles();
    // The working bitmap's pixels, read when first needed after a change.
    const QImage &Working();
    QImage FWorking;
    bool FWorkingRead = false;
    bool FRefreshPending = false;
    QRect FLoupeRegion;       // what the variant cells show
    bool FLoupeVariantsRead = false;
    void CurveFinished();
    void StartOtherCurve();
    void PollOtherCurve();
    void RefreshEncoders();
    void UpdateSourceLine();
    void UpdateSuggestion();
    // Its place and size, kept in the settings' own section.
    void KeepPlace();
    QRect StoredPlace() const;
    bool FPlaced = false;
    // Over the main view, owned by it.
    QPointer<QWidget> FLoupeMark;
    QString CurvePrefix() const;

    TWorkingPicture *FPicture;
    std::unique_ptr<inspector::TCurveJob> FJob;
    std::unique_ptr<inspector::TCurveJob> FOtherJob;
    std::vector<inspector::CurvePoint> FOtherPoints;  // of the encoder not in use
    bool FOtherStale = true;
    // Between the window's change of encoder and its new files: the curves
    // as they were, to trade places.
    bool FSwapCurves = false;
    std::vector<inspector::CurvePoint> FSwapMain, FSwapOther;
    QTimer *FPoll;
    bool FCurveComplete = false;
    bool FCurveStale = true;  // the curve does not belong to the bitmap on disk
    int FCurvesStarted = 0;
    int FCurveNiceness = 10;
};

// Gives the picture's main window the Inspector's ways in: F2, a
// double-click on a tile, and the view's context menu. The window owns what
// this makes.
void InstallInspector(TWorkingPicture *picture);
// Opens a main window's Inspector (made on first use) and brings it to the
// front.
TInspector *ShowInspector(QWidget *window);
// Where the Inspector opens the first time: beside the main window's frame
// on the side with more room, narrowed down to `minimum` if need be, else
// whole on the screen; never larger than the screen. frameMargin: room for
// the window's frame.
QRect InspectorPlace(const QRect &mainFrame, QSize size, QSize minimum, const QRect &screen, int frameMargin);
// A main window's Inspector, or null when it was never opened.
TInspector *InspectorOf(const QWidget *window);
