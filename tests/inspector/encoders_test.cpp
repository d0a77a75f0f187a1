// The Inspector's "Encoders" tab: both encoders' curves measured as the
// window writes, the saving read off at the preview's SSIM, and its toggle
// the same as the view menu's.
#include "appfixture.h"

#include "inspector/curveview.h"
#include "inspector/encodercurve.h"
#include "inspector/inspector.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using inspector::CurvePoint;

TEST(SizeAtSsim, InterpolatesBetweenTheQualitiesThatEncloseIt) {
    auto point = [](int quality, int64_t size, double ssim) {
        CurvePoint p;
        p.quality = quality;
        p.size = size;
        p.ssim = ssim;
        return p;
    };
    const std::vector<CurvePoint> curve = {point(10, 1000, 0.90), point(11, 2000, 0.95), point(12, 3000, 0.94),
                                           point(13, 4000, 0.98), CurvePoint{}};
    const struct {
        double ssim, size;
    } cases[] = {
        {0.90, 1000},   // a point's own
        {0.925, 1500},  // halfway between the first two
        {0.95, 2000},
        {0.96, 3500},   // the lowest crossing: 0.94 -> 0.98, past the dip
        {0.98, 4000},
        {0.99, -1},     // never reached
        {0.85, -1},     // below the first point: its bytes are not known
    };
    for (const auto &c : cases)
        EXPECT_NEAR(inspector::SizeAtSsim(curve, c.ssim), c.size, 1e-6) << c.ssim;
    EXPECT_EQ(inspector::SizeAtSsim({}, 0.9), -1);
}

class EncodersTabTest : public AppTest {};

TEST_F(EncodersTabTest, BothCurvesAreTheEncodersFilesAndTheToggleIsTheMenusOwn) {
    Form().show();
    Form().OpenPicture(MakePicture(QStringLiteral("photo.jpg"), 240, 160));
    TInspector *inspector = ShowInspector(&Form());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector));
    inspector->Tabs->setCurrentWidget(inspector->EncodersPage);
    QTRY_VERIFY_WITH_TIMEOUT(!inspector->CurveRunning() && !inspector->OtherCurveRunning(), 120000);
    ASSERT_TRUE(inspector->CurveComplete());
    ASSERT_TRUE(inspector->OtherCurveComplete()) << inspector->EncodersStatus->text().toStdString();

    // The main curve is the window's encoder's: its ladder's files.
    const std::vector<CurvePoint> standard = inspector->Curve->Points();
    for (int i = 0; i < VariantCount; ++i)
        EXPECT_EQ(standard[size_t(Qualities[i] - inspector::CurveMinQuality)].size, VariantSizes[i]);
    const QString readout = inspector->Encoders->Readout();
    EXPECT_TRUE(readout.startsWith(QStringLiteral("q50, standard: ")) && readout.contains(QStringLiteral("Smaller files: ")))
        << readout.toStdString();

    // The tab's toggle is the menu's: the window writes again, and the two
    // curves swap roles, the smaller encoder's now the window's.
    QAction *menu = Form().findChild<QAction *>(QStringLiteral("SmallerFilesAction"));
    ASSERT_NE(menu, nullptr);
    inspector->SmallerFiles->click();
    EXPECT_TRUE(menu->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!inspector->CurveRunning() && !inspector->OtherCurveRunning(), 120000);
    ASSERT_TRUE(inspector->CurveComplete() && inspector->OtherCurveComplete());
    const std::vector<CurvePoint> smaller = inspector->Curve->Points();
    for (int i = 0; i < VariantCount; ++i)
        EXPECT_EQ(smaller[size_t(Qualities[i] - inspector::CurveMinQuality)].size, VariantSizes[i]);
    // The readout: the standard encoder's bytes at the q50 preview's SSIM.
    const CurvePoint &q50 = smaller[size_t(50 - inspector::CurveMinQuality)];
    const double needed = inspector::SizeAtSsim(standard, q50.ssim);
    ASSERT_GT(needed, 0);
    const int saving = int(std::lround(100.0 * (1.0 - double(q50.size) / needed)));
    EXPECT_TRUE(inspector->Encoders->Readout().startsWith(QStringLiteral("q50, smaller files: %1 bytes")
                                                              .arg(QLocale(QLocale::English).toString(q50.size))))
        << inspector->Encoders->Readout().toStdString();
    EXPECT_TRUE(inspector->Encoders->Readout().endsWith(QStringLiteral("(smaller files %1 %2 %).")
                                                            .arg(saving >= 0 ? "save" : "cost")
                                                            .arg(std::abs(saving))))
        << inspector->Encoders->Readout().toStdString();

    // ... and the saving at the same number, where the look is the same.
    const CurvePoint &standard50 = standard[size_t(50 - inspector::CurveMinQuality)];
    const int atNumber = int(std::lround(100.0 * (1.0 - double(q50.size) / double(standard50.size))));
    EXPECT_TRUE(inspector->Encoders->Readout().contains(
        QStringLiteral("Standard at q50: %1 bytes (smaller files %2 %3 % at the same number).")
            .arg(QLocale(QLocale::English).toString(standard50.size))
            .arg(atNumber >= 0 ? "save" : "cost")
            .arg(std::abs(atNumber))))
        << inspector->Encoders->Readout().toStdString();

    menu->trigger();
    EXPECT_FALSE(inspector->SmallerFiles->isChecked());
}
