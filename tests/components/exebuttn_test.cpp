// TExeButton: what a file name gives (folder, extension, caption, icon), the
// automatic sizes, the frame, the icon and the caption as drawn, the press and
// release rules, and what a launch asks the shell for, shortcuts included.
#include "components/exebuttn.h"
#include "platform/canvas.h"
#include "platform/component.h"
#include "platform/shell.h"

#include "shelllink_writer.h"
#include "testenv.h"

#include <QFontMetrics>
#include <QMetaProperty>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <filesystem>
#include <fstream>

// Shortcuts are described by naming only the fields they have.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

// Gives the path's narrow string as a QString, the form that WriteFileName and the expected values
// in these tests use.
QString Q(const fs::path &p) { return QString::fromStdString(p.string()); }

// Renders the widget to a pixmap without showing it, then converts to RGB32 so its pixels compare
// directly with TextAt images and with QColor::rgb values.
QImage Grab(TExeButton &button) { return button.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// "" when equal, else the first differing pixel.
std::string FirstDifference(const QImage &a, const QImage &b)
{
    // Images of different sizes are reported at once, before any pixel is read.
    if (a.size() != b.size())
        return "sizes differ";
    // Scans row by row, so the point reported is the first in reading order; the empty string
    // returned at the end is what every EXPECT_EQ against "" waits for.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return "";
}

// A button with no frame and no icon showing only text drawn at (x, y).
QImage TextAt(const TExeButton &button, int x, int y, const QString &text)
{
    // Same size as the button and filled with its face colour; the text is drawn through TCanvas
    // with the button's font and a brush of that colour, so the result matches Grab only where the
    // button draws nothing but this text.
    QImage image(button.width(), button.height(), QImage::Format_RGB32);
    image.fill(button.Color());
    QPainter painter(&image);
    TCanvas canvas;
    canvas.Begin(&painter);
    canvas.Font = button.Font();
    canvas.Brush.Color = button.Color();
    canvas.TextOut(x, y, text);
    canvas.End();
    return image;
}

// Every pixel is one colour, so the icon reads back as that colour at any drawn size, 32 or scaled
// to 16.
TIcon SolidIcon(QColor color)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(color);
    TIcon icon;
    icon.SetIcon(QIcon(pixmap));
    return icon;
}

// Each test records shell requests and counts them rather than having them carried out, starting
// from an empty record.
class ExeButtonTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        ClearRecordedShellRequests();
        StartRecordingShellRequests();
    }
    void TearDown() override
    {
        // Recording stops before the record is cleared, so nothing from this test is left for the
        // next one.
        StopRecordingShellRequests();
        ClearRecordedShellRequests();
    }

    // Creates missing parent folders under the isolated root; executable selects mode 0755 over
    // 0644, which the shortcut's target program needs.
    fs::path Make(const fs::path &relative, const std::string &content = "text", bool executable = false)
    {
        const fs::path path = env_.root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
        return path;
    }
    // The shortcut's bytes come from MakeShellLink and carry only the layout fields the caller
    // names.
    fs::path Link(const fs::path &relative, const TLinkLayout &layout)
    {
        const std::vector<uint8_t> bytes = MakeShellLink(layout);
        return Make(relative, std::string(bytes.begin(), bytes.end()));
    }
    // A launch is any recorded shell request since the last clear.
    static int Launches() { return int(RecordedShellRequests().size()); }
};

// A shown button, so that mouse events arrive as a person's would.
class ShownButton : public ExeButtonTest {
protected:
    // The button is 60 by 40 at the origin and must be exposed before any event is sent; otherwise
    // the assertion ends the test.
    void SetUp() override
    {
        ExeButtonTest::SetUp();
        button_.SetBounds(0, 0, 60, 40);
        button_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&button_));
    }
    // Press and release land on the same point with no modifiers, so each case tests one position
    // for both.
    void Click(Qt::MouseButton which, QPoint at)
    {
        QTest::mousePress(&button_, which, {}, at);
        QTest::mouseRelease(&button_, which, {}, at);
    }
    TExeButton button_;
};

} // namespace

TEST_F(ExeButtonTest, PublishesItsPropertiesInOrderWithTheirDefaults)
{
    TExeButton button;
    QStringList names;
    const QMetaObject *meta = button.metaObject();
    // Starting at propertyOffset lists only the properties TExeButton declares itself, so the
    // expected list is exact, ordered and has no inherited names.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        names << meta->property(i).name();
    EXPECT_EQ(names, QStringList({"Icon", "FileName", "FilePath", "FileExt", "Caption", "Latch", "Down", "Auto",
                                  "AutoRun", "ShowIcon", "ShowLabel", "LargeIcon", "Border"}));
    EXPECT_TRUE(button.Icon().Empty());
    EXPECT_TRUE(button.SmallIcon().Empty());
    EXPECT_FALSE(button.Auto() || button.AutoRun() || button.Down() || button.Latch());
    EXPECT_TRUE(button.LargeIcon() && button.ShowIcon() && button.ShowLabel() && button.Border());
    EXPECT_EQ(button.IconSize(), 32);
    // An empty concatenation shows all four strings are empty in one check.
    EXPECT_EQ(button.FileName() + button.FilePath() + button.FileExt() + button.Caption(), "");

    // After registration the class must appear on the "QZ" component page.
    exebuttn::Register();
    EXPECT_TRUE(RegisteredComponents("QZ").contains("TExeButton"));
}

TEST_F(ExeButtonTest, AFileNameGivesFolderExtensionAndCaption)
{
    struct Case {
        const char *name, *path, *ext, *caption;
    };
    // The folder runs up to and including the last slash, the extension from the last dot after
    // it, upper-cased, and the caption lies between; so "/Tools/archive.tar.gz" gives "/Tools/",
    // ".GZ" and "archive.tar", while the dot in "/v1.2/" is ignored because it comes before the
    // last slash.
    const Case cases[] = {
        {"/Tools/Viewer.exe", "/Tools/", ".EXE", "Viewer"},
        {"/Tools/readme", "/Tools/", "", "readme"},
        {"/Tools/", "/Tools/", "", ""},
        {"/Tools/archive.tar.gz", "/Tools/", ".GZ", "archive.tar"},
        {"/v1.2/notes", "/v1.2/", "", "notes"},
        {"a:b.txt", "", ".TXT", "a:b"}, // a colon is an ordinary character here
        {"/x/My Link.lnk", "/x/", ".LNK", "My Link"},
        {"/x/.profile", "/x/", ".PROFILE", ""},
        // Upper case is longer than the extension: the caption loses only it.
        {"/x/Wei\u00df.stra\u00dfe", "/x/", ".STRASSE", "Wei\u00df"},
    };
    for (const Case &c : cases) {
        // A fresh button per case, so no earlier name leaves state behind.
        TExeButton button;
        button.WriteFileName(QString::fromUtf8(c.name));
        EXPECT_EQ(button.FileName(), QString::fromUtf8(c.name));
        EXPECT_EQ(button.FilePath(), QString::fromUtf8(c.path)) << c.name;
        EXPECT_EQ(button.FileExt(), QString::fromUtf8(c.ext)) << c.name;
        EXPECT_EQ(button.Caption(), QString::fromUtf8(c.caption)) << c.name;
    }
}

TEST_F(ExeButtonTest, TheIconIsLookedUpOncePerNameWithItsSmallCopy)
{
    const fs::path letter = Make("letter.txt");
    TExeButton button;
    // The lookup counter is shared across the run, so only differences from this starting value
    // are checked.
    const int before = AssociatedIconLookups();
    button.WriteFileName(Q(letter));
    button.WriteFileName(Q(letter));
    // Writing the same name a second time costs no second lookup.
    EXPECT_EQ(AssociatedIconLookups() - before, 1);
    EXPECT_FALSE(button.Icon().Empty());
    ASSERT_FALSE(button.SmallIcon().Empty());
    // The small copy comes out 16 by 16.
    EXPECT_EQ(button.SmallIcon().ToImage(16).size(), QSize(16, 16));
    EXPECT_EQ(button.SmallIcon().Width(), 16);

    button.WriteFileName(Q(Make("other.odt")));
    EXPECT_EQ(AssociatedIconLookups() - before, 2);
    // An empty name clears both icons and the caption.
    button.WriteFileName("");
    EXPECT_TRUE(button.Icon().Empty());
    EXPECT_TRUE(button.SmallIcon().Empty());
    EXPECT_EQ(button.Caption(), "");
}

TEST_F(ExeButtonTest, StoredValuesApplyInOrderSoTheFileIconAndTheStoredCaptionWin)
{
    const fs::path letter = Make("letter.txt");
    TExeButton button;
    const TIcon red = SolidIcon(Qt::red);
    // Properties are set in their published order, as stored values would be read: the red icon
    // first, then FileName, whose lookup replaces it.
    button.setProperty("Icon", QVariant::fromValue(red));
    EXPECT_EQ(button.Icon().ToImage(32).pixel(16, 16), QColor(Qt::red).rgb());
    EXPECT_EQ(button.SmallIcon().ToImage(16).pixel(8, 8), QColor(Qt::red).rgb());
    button.setProperty("FileName", Q(letter));
    button.setProperty("FilePath", "/elsewhere/"); // ignored: FileName sets it
    // Written after FileName, the extension and caption override the derived ones, and ".txt"
    // stays in lower case as given.
    button.setProperty("FileExt", ".txt");
    button.setProperty("Caption", "A letter");
    EXPECT_NE(button.Icon().ToImage(32).pixel(16, 16), QColor(Qt::red).rgb());
    // FilePath is the letter's folder, the isolated root with a trailing slash.
    EXPECT_EQ(button.FilePath(), Q(env_.root()) + "/");
    EXPECT_EQ(button.FileExt(), ".txt");
    EXPECT_EQ(button.Caption(), "A letter");
}

TEST_F(ExeButtonTest, AutomaticSizesFollowIconAndLabel)
{
    struct Case {
        bool large, icon, label;
        QSize size;
    };
    // Height is always IconSize + 8; width is IconSize + 8 with no label, 72 with a label but no
    // icon, and IconSize + 72 with both, e.g. large with both gives 32 + 72 = 104.
    const Case cases[] = {
        {true, true, true, {104, 40}},  {false, true, true, {88, 24}}, {true, true, false, {40, 40}},
        {false, true, false, {24, 24}}, {true, false, true, {72, 40}}, {false, false, true, {72, 24}},
        {true, false, false, {40, 40}}, {false, false, false, {24, 24}},
    };
    for (const Case &c : cases) {
        TExeButton button;
        // The origin (3, 5) must survive SetAuto; only the size changes.
        button.SetBounds(3, 5, 200, 100);
        button.SetLargeIcon(c.large);
        button.SetShowIcon(c.icon);
        button.SetShowLabel(c.label);
        EXPECT_EQ(button.size(), QSize(200, 100)) << "without Auto the size stays";
        EXPECT_EQ(button.IconSize(), c.large ? 32 : 16);
        button.SetAuto(true);
        EXPECT_EQ(button.geometry(), QRect(QPoint(3, 5), c.size)) << c.large << c.icon << c.label;
    }

    // A caption write lays out again, but only when the caption changes.
    TExeButton button;
    // Auto is on before SetBounds, so the explicit 10 by 10 stands until something lays the button
    // out again.
    button.SetAuto(true);
    button.SetBounds(0, 0, 10, 10);
    button.WriteCaption("");
    EXPECT_EQ(button.size(), QSize(10, 10));
    // A new caption under default flags lays out to 104 by 40.
    button.WriteCaption("Vantrel");
    EXPECT_EQ(button.size(), QSize(104, 40));
}

TEST_F(ExeButtonTest, SetFlagStoresByIndexAndNothingForOthers)
{
    using Getter = bool (TExeButton::*)() const;
    const Getter flags[] = {&TExeButton::Auto,      &TExeButton::AutoRun, &TExeButton::ShowIcon,
                            &TExeButton::ShowLabel, &TExeButton::LargeIcon, &TExeButton::Down,
                            &TExeButton::Border};
    for (int index = 1; index <= 7; ++index) {
        TExeButton button;
        // Each round flips one flag from its default on a fresh button.
        const bool before = (button.*flags[index - 1])();
        button.SetFlag(index, !before);
        for (int other = 1; other <= 7; ++other) {
            // Expected is the default inverted only for the chosen index, so index 1 to 7 maps in
            // array order: Auto, AutoRun, ShowIcon, ShowLabel, LargeIcon, Down, Border.
            const bool expected = (TExeButton().*flags[other - 1])() != (other == index);
            EXPECT_EQ((button.*flags[other - 1])(), expected) << "index " << index << ", flag " << other;
        }
    }
    TExeButton button;
    button.SetLargeIcon(false);
    // Indices 0, 8 and -1 must change nothing; LargeIcon was cleared first, so a stray write would
    // show as IconSize 32.
    for (int index : {0, 8, -1}) {
        button.SetFlag(index, true);
        EXPECT_FALSE(button.Auto() || button.AutoRun() || button.Down() || button.LargeIcon()) << index;
        EXPECT_EQ(button.IconSize(), 16);
    }
}

TEST_F(ExeButtonTest, TheFrameIsRaisedUpSunkenDownAndAbsentWithoutBorder)
{
    TExeButton button;
    button.SetBounds(0, 0, 30, 20);
    const QRgb light = cl3DLight().rgb(), dark = cl3DDkShadow().rgb(), face = button.Color().rgb();
    // With equal colours the raised and sunken cases could not be told apart.
    ASSERT_NE(light, dark);
    struct Case {
        bool border, down;
        QRgb first, second; // left and top; right and bottom
    };
    const Case cases[] = {
        {true, false, light, dark}, {true, true, dark, light}, {false, true, dark, light}, {false, false, face, face}};
    for (const Case &c : cases) {
        button.SetBorder(c.border);
        button.SetDown(c.down);
        const QImage image = Grab(button);
        const std::string what = std::string(c.border ? "border" : "no border") + (c.down ? ", down" : ", up");
        // Left column and top row, including the bottom-left corner (0, 19), take the first
        // colour; the right column and bottom row, including the top-right corner (29, 0), take
        // the second.
        for (QPoint p : {QPoint(0, 19), QPoint(0, 0), QPoint(28, 0), QPoint(0, 10)})
            EXPECT_EQ(image.pixel(p), c.first) << what << " at " << p.x() << "," << p.y();
        for (QPoint p : {QPoint(29, 0), QPoint(29, 19), QPoint(1, 19), QPoint(29, 10)})
            EXPECT_EQ(image.pixel(p), c.second) << what << " at " << p.x() << "," << p.y();
        // The centre shows the face colour in every case, including down without a border, which
        // still draws the sunken frame.
        EXPECT_EQ(image.pixel(15, 10), face) << what;
    }
}

TEST_F(ExeButtonTest, TheIconIsDrawnLargeOrSmallAtFourFour)
{
    TExeButton button;
    button.SetBounds(0, 0, 50, 50);
    button.WriteIcon(SolidIcon(Qt::red));
    const QRgb red = QColor(Qt::red).rgb();
    struct Case {
        bool large, shown;
        QRect red;
    };
    for (const Case &c : {Case{true, true, {4, 4, 32, 32}}, Case{false, true, {4, 4, 16, 16}},
                          Case{true, false, {}}}) {
        button.SetLargeIcon(c.large);
        button.SetShowIcon(c.shown);
        const QImage image = Grab(button);
        QRect box;
        // Accumulates the bounding box of all red pixels; an empty QRect united with a pixel
        // becomes that pixel, so no red leaves the box empty.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == red)
                    box |= QRect(x, y, 1, 1);
        EXPECT_EQ(box, c.red) << c.large << c.shown;
    }
}

TEST_F(ExeButtonTest, ACaptionTooWideIsShortenedStepByStepThenCentredWhenItFits)
{
    TExeButton button;
    button.SetBorder(false);
    button.WriteCaption("Calculator");
    const QFontMetrics fm(button.Font());
    // The caption is expected to shorten through exactly these forms as the band narrows.
    const QStringList steps = {"Calcula..", "Calcul..", "Calcu..", "Calc..", "Cal..", "Cal.", "Cal", "Ca", "C"};
    int wider = fm.horizontalAdvance("Calculator");
    for (const QString &step : steps) {
        // Each step must be strictly narrower, so a band sized to one step can fit only that step.
        ASSERT_LT(fm.horizontalAdvance(step), wider) << "the font must narrow at every step: " << step.toStdString();
        wider = fm.horizontalAdvance(step);
    }
    const int height = 30;
    // The text is centred vertically: 30 minus the font height, halved and rounded down.
    const int y = (height - fm.height()) / 2;
    for (bool icon : {false, true}) {
        button.SetShowIcon(icon); // no icon is set, so only the band moves
        const int iconSize = icon ? 32 : 0;
        for (const QString &step : steps) {
            // The band exactly as wide as this step: the one before does not fit.
            button.SetBounds(0, 0, 8 + iconSize + fm.horizontalAdvance(step), height);
            // The label band starts 4 pixels in, plus 32 when the icon is shown, and is the width
            // less 8 and the icon size.
            EXPECT_EQ(FirstDifference(Grab(button), TextAt(button, 4 + iconSize, y, step)), "")
                << step.toStdString() << (icon ? " beside the icon" : "");
        }
        // Room to spare: the whole caption, centred in the band.
        button.SetBounds(0, 0, 8 + iconSize + fm.horizontalAdvance("Calculator") + 21, height);
        // 21 spare pixels centre the caption at 21 / 2 = 10 pixels into the band.
        EXPECT_EQ(FirstDifference(Grab(button), TextAt(button, 4 + iconSize + 10, y, "Calculator")), "");
    }
}

TEST_F(ExeButtonTest, ABandNarrowerThanNothingDrawsNoLabelAndEnds)
{
    TExeButton button;
    button.SetBorder(false);
    button.WriteCaption("Calculator");
    struct Case {
        int width;
        bool icon;
    };
    // Band widths are width − 8 − icon size: 7 gives −1, 2 gives −6, 30 with icon gives −10 and 1
    // gives −39, all below zero.
    for (const Case &c : {Case{7, false}, Case{2, false}, Case{30, true}, Case{1, true}}) {
        button.SetShowIcon(c.icon);
        button.SetBounds(0, 0, c.width, 30);
        const QImage image = Grab(button);
        QImage blank(image.size(), QImage::Format_RGB32);
        blank.fill(button.Color());
        // With no border, no icon set and no label, the image must be plain face colour.
        EXPECT_EQ(FirstDifference(image, blank), "") << c.width << (c.icon ? " with the icon" : "");
    }
}

TEST_F(ShownButton, OnlyAReleaseStrictlyInsideLaunchesAfterTheClick)
{
    const fs::path letter = Make("letter.txt");
    button_.WriteFileName(Q(letter));
    button_.SetAutoRun(true);
    int launchesSeenByClick = -1;
    bool downSeenByClick = false;
    // The handler records state at the moment OnClick runs, to show it runs before the launch and
    // while Down is still set.
    button_.OnClick = [&](QObject *) {
        launchesSeenByClick = Launches();
        downSeenByClick = button_.Down();
    };
    struct Case {
        Qt::MouseButton which;
        QPoint at;
        bool launches;
    };
    // A release on column 0 or row 0 does not launch, while (1, 1) and the last pixel (59, 39) do;
    // the middle button launches like the left, the right never does.
    const Case cases[] = {
        {Qt::LeftButton, {0, 20}, false},  {Qt::LeftButton, {30, 0}, false},
        {Qt::LeftButton, {59, 39}, true},  {Qt::LeftButton, {1, 1}, true},
        {Qt::MiddleButton, {30, 20}, true}, {Qt::RightButton, {30, 20}, false},
    };
    for (const Case &c : cases) {
        ClearRecordedShellRequests();
        Click(c.which, c.at);
        EXPECT_EQ(Launches(), c.launches ? 1 : 0) << c.which << " at " << c.at.x() << "," << c.at.y();
        // After every click the button is up again, whether or not it launched.
        EXPECT_FALSE(button_.Down());
    }
    ASSERT_EQ(RecordedShellRequests().size(), 0);
    Click(Qt::LeftButton, {30, 20});
    EXPECT_EQ(launchesSeenByClick, 0);
    EXPECT_TRUE(downSeenByClick);
    ASSERT_EQ(Launches(), 1);
    // A plain file is opened as a document, by its own path.
    EXPECT_EQ(RecordedShellRequests()[0].Action, TShellAction::OpenDocument);
    EXPECT_EQ(RecordedShellRequests()[0].Target, Q(letter));

    // Pressed inside, released outside: no launch.
    ClearRecordedShellRequests();
    QTest::mousePress(&button_, Qt::LeftButton, {}, {30, 20});
    // (70, 20) lies beyond the 60-pixel width.
    QTest::mouseRelease(&button_, Qt::LeftButton, {}, {70, 20});
    EXPECT_EQ(Launches(), 0);

    button_.SetAutoRun(false);
    Click(Qt::LeftButton, {30, 20});
    EXPECT_EQ(Launches(), 0);
}

TEST_F(ShownButton, DownFromTheLayoutIsDrawnDownUntilTheFirstClick)
{
    TExeButton button;
    // Down is set before the button is shown, as a stored value would be.
    button.SetDown(true);
    button.SetBounds(0, 0, 40, 40);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Down draws the sunken frame: dark at the top-left corner.
    EXPECT_EQ(Grab(button).pixel(0, 0), cl3DDkShadow().rgb());
    QTest::mousePress(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_TRUE(button.Down());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_FALSE(button.Down());
    EXPECT_EQ(Grab(button).pixel(0, 0), cl3DLight().rgb());
    // Without Latch a further click leaves Down cleared; it does not toggle.
    QTest::mouseClick(&button, Qt::LeftButton, {}, {20, 20});
    EXPECT_FALSE(button.Down());
}

TEST_F(ShownButton, LatchTogglesAndTheRightButtonOnlyRaisesItsEvents)
{
    QStringList events;
    button_.OnMouseDown = [&](QObject *, TMouseButton b, TShiftState, int, int) { events << QString("down %1").arg(b); };
    button_.OnMouseUp = [&](QObject *, TMouseButton b, TShiftState, int, int) { events << QString("up %1").arg(b); };
    button_.SetLatch(true);
    // With Latch, a left click sets Down, a right click leaves it, and a middle click clears it
    // again.
    Click(Qt::LeftButton, {30, 20});
    EXPECT_TRUE(button_.Down());
    Click(Qt::RightButton, {30, 20});
    EXPECT_TRUE(button_.Down());
    Click(Qt::MiddleButton, {30, 20});
    EXPECT_FALSE(button_.Down());
    button_.SetLatch(false);
    button_.SetDown(true);
    // With Latch off and Down set, a right click still leaves Down set.
    Click(Qt::RightButton, {30, 20});
    EXPECT_TRUE(button_.Down());
    // Every click raises both events, with left, right and middle recorded as 0, 1 and 2.
    EXPECT_EQ(events, QStringList({"down 0", "up 0", "down 1", "up 1", "down 2", "up 2", "down 1", "up 1"}));
}

TEST_F(ExeButtonTest, AShortcutIsFollowedToItsTargetAndStartedInItsFolder)
{
    const fs::path tool = Make("Programs/tool", "#!/bin/sh\nexit 0\n", true);
    const fs::path work = env_.root() / "Work";
    fs::create_directories(work);
    // The shortcut names an executable target and a separate working folder.
    const fs::path link = Link("Desktop/Tool.lnk", {.LocalBasePath = tool.string(), .WorkingDir = work.string()});

    TExeButton button;
    button.WriteFileName(Q(link));
    ASSERT_EQ(button.FileExt(), ".LNK");
    EXPECT_EQ(button.Caption(), "Tool");
    // With the upper-case ".LNK" extension the launch follows the shortcut: the target is started
    // as a program in the shortcut's folder, and TargetPath and WorkingDir expose what was read.
    button.Launch();
    ASSERT_EQ(Launches(), 1);
    EXPECT_EQ(RecordedShellRequests()[0].Action, TShellAction::StartProgram);
    EXPECT_EQ(RecordedShellRequests()[0].Target, Q(tool));
    EXPECT_EQ(RecordedShellRequests()[0].Folder, Q(work));
    EXPECT_EQ(button.TargetPath(), Q(tool));
    EXPECT_EQ(button.WorkingDir(), Q(work));

    // Written in lower case, the extension is no shortcut's: the shortcut
    // file itself goes to the desktop.
    ClearRecordedShellRequests();
    button.SetFileExt(".lnk");
    button.Launch();
    ASSERT_EQ(Launches(), 1);
    EXPECT_EQ(RecordedShellRequests()[0].Action, TShellAction::OpenDocument);
    EXPECT_EQ(RecordedShellRequests()[0].Target, Q(link));
}

TEST_F(ExeButtonTest, BrokenShortcutsEndTheLaunchSilently)
{
    const fs::path letter = Make("letter.txt");
    const std::vector<uint8_t> good = MakeShellLink({.LocalBasePath = letter.string()});
    struct Case {
        const char *what;
        std::string bytes;
    };
    // A non-shortcut, an empty file, a valid shortcut cut to 90 bytes, and a valid shortcut whose
    // target does not exist.
    const Case cases[] = {
        {"not a shortcut", "hello"},
        {"empty", ""},
        {"cut short", std::string(good.begin(), good.begin() + 90)},
        {"target gone", [] {
             // Built by a lambda called in place so the bytes can initialise a const case.
             const std::vector<uint8_t> b = MakeShellLink({.LocalBasePath = "/nowhere/letter.txt"});
             return std::string(b.begin(), b.end());
         }()},
    };
    for (const Case &c : cases) {
        const fs::path link = Make(std::string("Links/") + c.what + ".lnk", c.bytes);
        TExeButton button;
        button.WriteFileName(Q(link));
        button.Launch();
        EXPECT_EQ(Launches(), 0) << c.what;
        // Each failure produces no shell request and leaves TargetPath at the shortcut's own path.
        EXPECT_EQ(button.TargetPath(), Q(link)) << c.what; // still the name's copy
    }
}

TEST_F(ExeButtonTest, PathsOfMoreThan255CharactersAreRefusedNotCut)
{
    // Folders to make paths of exactly 255 and 256 characters.
    const std::string root = env_.root().string();
    // The 100-character folder plus a file name must fit within 255 characters, which a root over
    // 120 characters would prevent.
    if (root.size() > 120)
        GTEST_SKIP() << "the test folder's own path is too long for the 255-character case";
    auto longPath = [&](size_t length, const std::string &ext) {
        std::string folder = root + "/" + std::string(100, 'f');
        // The file name takes what remains after the folder, one slash and the extension; for a
        // 40-character root the folder is 141 characters and a 255-character path with ".txt"
        // leaves 255 − 141 − 1 − 4 = 109 for the name.
        const size_t rest = length - folder.size() - 1 - ext.size();
        return fs::path(folder) / (std::string(rest, 'n') + ext);
    };
    for (size_t length : {size_t(255), size_t(256)}) {
        const fs::path file = longPath(length, ".txt");
        ASSERT_EQ(file.string().size(), length);
        Make(fs::relative(file, env_.root()));
        ClearRecordedShellRequests();
        const int before = AssociatedIconLookups();
        TExeButton button;
        button.WriteFileName(Q(file));
        EXPECT_EQ(button.FileExt(), ".TXT");
        // The caption keeps its full length even at 256, so the name is refused later, not cut.
        EXPECT_EQ(button.Caption().size(), int(file.filename().string().size()) - 4);
        button.Launch();
        // At 255 the icon is looked up and the file launched; at 256 there is no lookup, no icon
        // and no launch.
        const bool usable = length <= 255;
        EXPECT_EQ(AssociatedIconLookups() - before, usable ? 1 : 0) << length;
        EXPECT_EQ(button.Icon().Empty(), !usable) << length;
        EXPECT_EQ(Launches(), usable ? 1 : 0) << length;

        // The same length as a shortcut's target or working folder.
        ClearRecordedShellRequests();
        const fs::path folder = longPath(length, "");
        fs::create_directories(folder);
        // One shortcut targets the long file; the other targets a short file but uses the long
        // folder as its working folder.
        for (const TLinkLayout &layout : {TLinkLayout{.LocalBasePath = file.string()},
                                      TLinkLayout{.LocalBasePath = Make("short.txt").string(),
                                                .WorkingDir = folder.string()}}) {
            TExeButton shortcut;
            shortcut.WriteFileName(Q(Link("link.lnk", layout)));
            shortcut.Launch();
        }
        // Both shortcuts launch at 255 characters, neither at 256.
        EXPECT_EQ(Launches(), usable ? 2 : 0) << length;
        // Removes the 100-character folder and all it holds, so the next length starts empty.
        fs::remove_all(folder.parent_path());
    }
}
