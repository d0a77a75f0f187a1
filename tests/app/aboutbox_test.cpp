// The about box: the library list (rows, versions, descriptions by mouse and
// keyboard, showing again), the program's version, the shell requests of the
// web and contact buttons, the launcher button, the keys, and each page as
// it is drawn against the layout's positions.
#include "aboutbox.h"

#include "Unit1.h"
#include "components/exebuttn.h"
#include "components/mbutton.h"
#include "platform/application.h"
#include "platform/shell.h"
#include "platform/version.h"
#include "testenv.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The visible list, sorted.
const QStringList SortedNames = {"qzace.dll",   "qzacevb.dll", "qzdds.dll",  "qzddsvb.dll", "qzgfx.dll",
                                 "qzgfx24.dll", "qzgfxvb.dll", "qzpng.dll",  "qztiff.dll",  "qztwack.dll"};

// LibraryFileNames and LibraryDescriptions are parallel lists, so a name's index in the first
// picks its description in the second.
QString DescriptionOf(const QString &name) { return LibraryDescriptions[LibraryFileNames.indexOf(name)]; }

QString Row(const QString &name, const QString &version)
{
    // The name is padded with spaces to 12 characters, so "qzace.dll" (9 characters) gets three
    // spaces before " -   " and the version.
    return name.leftJustified(12, QLatin1Char(' ')) + " -   " + version;
}

// Our build's version as the box prints it.
QString ProjectVersionText()
{
    // Missing parts count as 0. Each pair is packed as high word and low word the way the version
    // record stores it, then formatted by the box's own VersionText. Example: "1.2.3" gives MS
    // 0x00010002 and LS 0x00030000, which prints as "1.00.196608".
    const QStringList parts = QString(VANTREL_PROJECT_VERSION).split('.');
    auto part = [&](int i) { return i < parts.size() ? parts[i].toUInt() : 0u; };
    VS_FIXEDFILEINFO info{};
    info.dwProductVersionMS = part(0) << 16 | part(1);
    info.dwProductVersionLS = part(2) << 16 | part(3);
    return VersionText(info);
}

class AboutBoxTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        // LD_LIBRARY_PATH is saved and then unset, so that the box finds only the libraries it
        // finds without it. Whether it was set at all is kept apart from its value, so TearDown
        // can tell unset from empty.
        const char *path = getenv("LD_LIBRARY_PATH");
        FHadPath = path != nullptr;
        FOldPath = path ? path : "";
        unsetenv("LD_LIBRARY_PATH");
        FOldTitle = Application()->Title();
        FOldIcon = Application()->Icon();
        // The launcher button test reads this title and icon back as its caption and icon.
        Application()->SetTitle("Vantrel");
        Application()->SetIcon(ProgramIcon());
        // Shell requests are recorded instead of carried out, and cleared so that each test starts
        // with none.
        StartRecordingShellRequests();
        ClearRecordedShellRequests();
        // The form is made only after the environment and application are set up. Description is
        // set before Show because the label takes it when the box is shown.
        Form = std::make_unique<TAboutForm>();
        Form->Description = "A description for the test";
    }
    void TearDown() override
    {
        Form.reset();
        StopRecordingShellRequests();
        ClearRecordedShellRequests();
        Application()->SetTitle(FOldTitle);
        Application()->SetIcon(FOldIcon);
        if (FHadPath)
            setenv("LD_LIBRARY_PATH", FOldPath.c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
    }

    void Show()
    {
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
    QStringList Rows() const
    {
        QStringList rows;
        for (int i = 0; i < Form->ListBox1->count(); ++i)
            rows << Form->ListBox1->item(i)->text();
        return rows;
    }
    void ClickRow(int row)
    {
        QListWidget *list = Form->ListBox1;
        // Scrolling first puts the row's visual rect inside the viewport; a row out of view would
        // have its rect outside it and the click would miss.
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }
    void ClickButton(QWidget *button)
    {
        const QPoint centre = button->rect().center();
        // The pointer is moved onto the button before pressing, so the button sees it over itself
        // before the press and the release arrive.
        QTest::mouseMove(button, centre);
        QTest::mousePress(button, Qt::LeftButton, {}, centre);
        QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
    }

    std::unique_ptr<TAboutForm> Form;

private:
    bool FHadPath = false;
    std::string FOldPath;
    QString FOldTitle;
    QIcon FOldIcon;
};

} // namespace

// VersionText prints the major word, then "00", then the whole least significant word as a signed
// number. Example: LS 0x00030004 is 3 * 65536 + 4 = 196612. The minor word of MS is dropped, and
// LS 0xFFFFFFFF prints as -1.
TEST(AboutVersionTextTest, MajorThenDoubleZeroThenTheWholeLeastSignificantWord)
{
    struct Case {
        uint32_t ms, ls;
        const char *text;
    } cases[] = {
        {0x00040000, 0x00000003, "4.00.3"},
        {0x00010002, 0x00030004, "1.00.196612"},
        {0x00010000, 0x00000000, "1.00.0"},
        {0xFFFF0007, 0xFFFFFFFF, "65535.00.-1"}, // the word is printed signed
    };
    for (const Case &c : cases) {
        VS_FIXEDFILEINFO info{};
        info.dwProductVersionMS = c.ms;
        info.dwProductVersionLS = c.ls;
        EXPECT_EQ(VersionText(info), QString(c.text));
    }
}

// This test program carries the version record 4.0.0.3; the built program
// carries the project's version.
TEST_F(AboutBoxTest, VersionLabelReadsTheRunningProgramsRecord)
{
    // Empty before Show: the version is read when the box is shown.
    EXPECT_EQ(Form->Label2->text(), QString());
    Show();
    EXPECT_EQ(Form->Label2->text(), QStringLiteral("Version 4.00.3"));
    EXPECT_EQ(Form->Label2->pos(), QPoint(136, 36));
    // The label must be at least as wide as its text, so the version is not cut off.
    EXPECT_GE(Form->Label2->width(), Form->Label2->fontMetrics().horizontalAdvance(Form->Label2->text()));
    EXPECT_EQ(Form->Label1->text(), QStringLiteral("A description for the test"));

    uint8_t block[1020];
    void *info = nullptr;
    uint32_t len = 0;
    // Reads the built program's version resource into a 1020-byte block. The query "\\" gives its
    // fixed record, which must format to the project's version, unlike this test program's
    // 4.0.0.3.
    ASSERT_TRUE(GetFileVersionInfo(VANTREL_EXE, 0, sizeof block, block));
    ASSERT_TRUE(VerQueryValue(block, "\\", &info, &len));
    EXPECT_EQ(VersionText(*static_cast<VS_FIXEDFILEINFO *>(info)), ProjectVersionText());
}

TEST_F(AboutBoxTest, OnlyTheGraphicsLibraryFoundAndEveryRowDescribed)
{
    Show();
    const QStringList rows = Rows();
    // With LD_LIBRARY_PATH unset, only qzgfx.dll is found among the ten, and it reports the
    // project's version.
    ASSERT_EQ(rows.size(), 10);
    for (int i = 0; i < 10; ++i) {
        const QString &name = SortedNames[i];
        EXPECT_EQ(rows[i], Row(name, name == "qzgfx.dll" ? ProjectVersionText() : "Not found")) << i;
        // ListBox2 holds each row's description at the same index as ListBox1.
        EXPECT_EQ(Form->ListBox2->item(i)->text(), DescriptionOf(name)) << i;
    }
    EXPECT_EQ(Form->Label3->text(), QStringLiteral("Click on entry for description"));
    EXPECT_EQ(Form->ListBox1->visualItemRect(Form->ListBox1->item(0)).height(), 14);

    // The DLLs page must be current for its list to take clicks.
    Form->PageControl1->setCurrentWidget(Form->TabSheet4);
    // The rows are clicked out of order, so each click must change the description; Label3 shows
    // it with one trailing space.
    for (int i : {4, 0, 9, 3}) {
        ClickRow(i);
        EXPECT_EQ(Form->Label3->text(), DescriptionOf(SortedNames[i]) + " ") << i;
    }
}

TEST_F(AboutBoxTest, KeyboardSelectionShowsTheDescriptionToo)
{
    Show();
    Form->PageControl1->setCurrentWidget(Form->TabSheet4);
    Form->ListBox1->setFocus();
    QTest::keyClick(Form->ListBox1, Qt::Key_Down);
    // The row reached by the first Down is read rather than assumed, and each later key is checked
    // against it. End reaches qztwack.dll, the last name in the sorted list.
    const int first = Form->ListBox1->currentRow();
    ASSERT_GE(first, 0);
    EXPECT_EQ(Form->Label3->text(), DescriptionOf(SortedNames[first]) + " ");
    QTest::keyClick(Form->ListBox1, Qt::Key_Down);
    EXPECT_EQ(Form->Label3->text(), DescriptionOf(SortedNames[first + 1]) + " ");
    QTest::keyClick(Form->ListBox1, Qt::Key_End);
    EXPECT_EQ(Form->Label3->text(), DescriptionOf("qztwack.dll") + " ");
}

TEST_F(AboutBoxTest, VersionsOfFoundLibrariesAndTheOrderKeptInStep)
{
    // Two folders are joined with ':' and set before Show, so the versioned copies are found when
    // the box reads the versions. qzace.dll and qzdds.dll carry the records of the first two
    // VersionText cases. Three of the ten are found (these two and qzgfx.dll), leaving seven rows
    // "Not found".
    const std::string path = std::string(VERSIONED_DIR "/runpath:") + VERSIONED_DIR "/ldpath";
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    Show();
    const QStringList rows = Rows();
    ASSERT_EQ(rows.size(), 10);
    EXPECT_EQ(rows[SortedNames.indexOf("qzace.dll")], Row("qzace.dll", "4.00.3"));
    EXPECT_EQ(rows[SortedNames.indexOf("qzdds.dll")], Row("qzdds.dll", "1.00.196612"));
    EXPECT_EQ(rows.filter("Not found").size(), 7);
    // Each description starts with its own file name and a newline, which shows that ListBox2
    // stays in the same order as ListBox1 after sorting.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(Form->ListBox2->item(i)->text().startsWith(SortedNames[i] + "\n")) << i;
}

TEST_F(AboutBoxTest, ShowingAgainKeepsTheRowsOnceAndTheChosenDescription)
{
    Show();
    Form->PageControl1->setCurrentWidget(Form->TabSheet4);
    ClickRow(2);
    const QString chosen = Form->Label3->text();
    ASSERT_EQ(chosen, DescriptionOf(SortedNames[2]) + " ");
    // Close hides the box. Showing it again must neither add the rows a second time nor keep the
    // selection, but Label3 keeps the last description and Label1 takes the new one.
    Form->Button1->click();
    EXPECT_FALSE(Form->isVisible());
    Form->Description = "Another description";
    Show();
    EXPECT_EQ(Rows().size(), 10);
    EXPECT_EQ(Form->ListBox2->count(), 10);
    EXPECT_TRUE(Form->ListBox1->selectedItems().isEmpty());
    EXPECT_EQ(Form->Label3->text(), chosen);
    EXPECT_EQ(Form->Label1->text(), QStringLiteral("Another description"));
    // The page stays where the last showing left it.
    EXPECT_EQ(Form->PageControl1->currentWidget(), Form->TabSheet4);
}

TEST_F(AboutBoxTest, WebAndContactButtonsAskTheShellAndClose)
{
    struct Case {
        QWidget *page;
        TMButton *button;
        QString address;
    } cases[] = {
        {Form->TabSheet2, Form->MButton3, MakerWebAddress},
        {Form->TabSheet4, Form->MButton4, MakerWebAddress},
        {Form->TabSheet2, Form->MButton2, MakerMailAddress},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so exactly one request comes from this click. Show is called
        // again because each button closes the box.
        ClearRecordedShellRequests();
        Show();
        Form->PageControl1->setCurrentWidget(c.page);
        ClickButton(c.button);
        ASSERT_EQ(RecordedShellRequests().size(), 1) << c.button->objectName().toStdString();
        EXPECT_EQ(RecordedShellRequests()[0].Action, TShellAction::OpenAddress);
        EXPECT_EQ(RecordedShellRequests()[0].Target, c.address);
        EXPECT_FALSE(Form->isVisible()) << c.button->objectName().toStdString();
    }
    // The addresses are checked only by their shape.
    EXPECT_TRUE(MakerWebAddress.contains(".example.com"));
    EXPECT_TRUE(MakerMailAddress.startsWith("mailto:") && MakerMailAddress.contains(".example.com"));
    EXPECT_EQ(Form->MButton3->toolTip(), QStringLiteral("Visit the QZ Graphics Website"));
    EXPECT_EQ(Form->MButton4->toolTip(), QStringLiteral("Visit the QZ Graphics Website"));
    EXPECT_EQ(Form->MButton2->toolTip(), QStringLiteral("Contact"));
}

TEST_F(AboutBoxTest, LauncherButtonShowsTheProgramAndRisesAtTheFirstClick)
{
    Show();
    TExeButton *button = Form->ExeButton1;
    EXPECT_EQ(button->Caption(), QStringLiteral("Vantrel"));
    EXPECT_FALSE(button->Icon().Empty());
    EXPECT_EQ(button->geometry(), QRect(24, 24, 104, 40));
    // The button starts pressed down. The first click raises it, a second click leaves it up, and
    // neither sends a shell request nor closes the box.
    EXPECT_TRUE(button->Down());
    ClickButton(button);
    EXPECT_FALSE(button->Down());
    ClickButton(button);
    EXPECT_FALSE(button->Down());
    EXPECT_TRUE(RecordedShellRequests().isEmpty());
    EXPECT_TRUE(Form->isVisible());
}

TEST_F(AboutBoxTest, EscapeClosesAndEnterPressesClose)
{
    Show();
    QTest::keyClick(Form.get(), Qt::Key_Escape);
    EXPECT_FALSE(Form->isVisible());

    Show();
    int closes = 0;
    // The counter checks that Return on the focused Close button clicks it exactly once.
    QObject::connect(Form->Button1, &QPushButton::clicked, [&] { ++closes; });
    Form->Button1->setFocus();
    QTest::keyClick(Form->Button1, Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(Form->isVisible());

    // In a memo Enter is a new line, as there.
    Show();
    Form->PageControl1->setCurrentWidget(Form->TabSheet2);
    Form->Memo3->setFocus();
    const QString before = Form->Memo3->toPlainText();
    // In a memo, Return adds one character and leaves the box open.
    QTest::keyClick(Form->Memo3, Qt::Key_Return);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->Memo3->toPlainText().size(), before.size() + 1);
}

// Each page drawn at the dialog's size: every control of the page and the
// two on top of all pages sit where the layout puts them, and what the
// dialog shows there is what the control draws (nothing covers it).
TEST_F(AboutBoxTest, EachPageDrawnAtItsPlaces)
{
    Show();
    struct Place {
        QWidget *control;
        QRect bounds;
    };
    // MButton1 and Button1 sit above every page, so they are checked on each of the four.
    const Place common[] = {{Form->MButton1, {272, 72, 145, 145}}, {Form->Button1, {296, 240, 105, 25}}};
    const std::pair<QWidget *, std::vector<Place>> pages[] = {
        {Form->TabSheet1,
         {{Form->ExeButton1, {24, 24, 104, 40}}, {Form->Label1, {24, 80, 225, 185}}}},
        {Form->TabSheet2,
         {{Form->Memo3, {8, 16, 217, 145}}, {Form->MButton3, {56, 184, 49, 41}}, {Form->MButton2, {112, 184, 49, 41}}}},
        {Form->TabSheet4,
         {{Form->Label11, {8, 8, 217, 41}}, {Form->ListBox1, {8, 56, 217, 113}}, {Form->Label3, {8, 176, 217, 65}},
          {Form->MButton4, {16, 240, 49, 41}}, {Form->Label12, {80, 248, 193, 33}}}},
        {Form->TabSheet3, {{Form->Memo2, {8, 8, 257, 265}}}},
    };
    const QStringList titles = {"Program", "QZ Graphics", "DLLs", "Copyrights"};
    ASSERT_EQ(Form->PageControl1->count(), 4);
    EXPECT_EQ(Form->PageControl1->geometry(), QRect(0, 0, 471, 315));
    EXPECT_EQ(Form->ListBox2->geometry(), QRect(400, 8, 49, 41));
    // ListBox2 holds the descriptions out of sight.
    EXPECT_FALSE(Form->ListBox2->isVisibleTo(Form.get()));
    // When VANTREL_ABOUT_SHOTS names a folder, each page's picture is saved there as
    // about-page1.png to about-page4.png.
    const QString shots = qEnvironmentVariable("VANTREL_ABOUT_SHOTS");
    for (int index = 0; index < 4; ++index) {
        const auto &[page, places] = pages[index];
        EXPECT_EQ(Form->PageControl1->widget(index), page);
        EXPECT_EQ(Form->PageControl1->tabText(index), titles[index]);
        Form->PageControl1->setCurrentIndex(index);
        // Processing events lets the page change be painted before the grab.
        QCoreApplication::processEvents();
        const QImage shot = Form->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shot.size(), QSize(471, 315));
        if (!shots.isEmpty())
            shot.save(QStringLiteral("%1/about-page%2.png").arg(shots).arg(index + 1));
        // Every control lies wholly on its page.
        for (const Place &place : places)
            EXPECT_TRUE(page->rect().contains(place.bounds)) << place.control->objectName().toStdString();
        std::vector<Place> all(places);
        all.insert(all.end(), std::begin(common), std::end(common));
        for (const Place &place : all) {
            const std::string name = place.control->objectName().toStdString();
            EXPECT_EQ(place.control->geometry(), place.bounds) << name;
            ASSERT_TRUE(place.control->isVisible()) << name;
            // What the dialog shows at the control's place is what lies
            // under it with the control drawn over that: it is there, and
            // nothing covers it.
            const QPoint at = place.control->mapTo(Form.get(), QPoint(0, 0));
            const QRect area(at, place.control->size());
            const QImage there = shot.copy(area);
            // The control is hidden while the same area is grabbed, which yields what lies under
            // it, and then shown again.
            place.control->hide();
            QImage redrawn = Form->grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
            place.control->show();
            {
                QPainter painter(&redrawn);
                // DrawChildren alone leaves out the window background, so only what the control
                // paints lands on the pixels underneath, the way the dialog composes it.
                place.control->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
            }
            int compared = 0;
            for (int y = 0; y < there.height(); ++y)
                for (int x = 0; x < there.width(); ++x) {
                    ++compared;
                    // The first pixel that differs stops the check and reports its position within
                    // the control.
                    ASSERT_EQ(there.pixel(x, y), redrawn.pixel(x, y))
                        << name << " on page " << index + 1 << ": first wrong pixel at (" << x << ", " << y
                        << ") of the control";
                }
            // A control with an empty area would compare no pixels and must not pass.
            EXPECT_GT(compared, 0) << name;
        }
    }
}
