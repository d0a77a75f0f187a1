// The about box. Created once and shown modally; each showing reads the
// versions again and takes the description the main window left in
// Description.
#include "aboutbox.h"

#include "Unit1.h"
#include "components/exebuttn.h"
#include "components/mbutton.h"
#include "platform/application.h"
#include "platform/shell.h"
#include "platform/version.h"

#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextEdit>
#include <cstring>

// The one shown instance. The destructor clears it only when the instance being destroyed is the
// one it holds, so a second form never resets another's pointer.
TAboutForm *AboutForm = nullptr;

// FormShow walks this list by index and reads LibraryDescriptions at the same index, so the two
// lists must stay the same length and in the same order.
const QStringList LibraryFileNames = {
    QStringLiteral("qzgfx.dll"),   QStringLiteral("qzgfx24.dll"), QStringLiteral("qzdds.dll"),
    QStringLiteral("qzace.dll"),   QStringLiteral("qzgfxvb.dll"), QStringLiteral("qzacevb.dll"),
    QStringLiteral("qzddsvb.dll"), QStringLiteral("qztwack.dll"), QStringLiteral("qzpng.dll"),
    QStringLiteral("qztiff.dll"),
};

// Each description is put into the hidden ListBox2, in the row matching its file's row in
// ListBox1. ListBox1Click copies the selected one into Label3.
const QStringList LibraryDescriptions = {
    QStringLiteral("qzgfx.dll\n\nMain graphics conversion and processing module. Some functions utilise other dlls."),
    QStringLiteral("qzgfx24.dll\n\nVisual Dialogs and functions module.\nUsed by some qzgfx.dll functions"),
    QStringLiteral("qzdds.dll\n\nDDS and DXT processing module.\nUsed by some qzgfx.dll functions"),
    QStringLiteral("qzace.dll\n\nTrain Simulator ACE image reading module"),
    QStringLiteral("qzgfxvb.dll\n\nVisual Basic interface to qzgfx.dll\nRequired by VB programs using the dll"),
    QStringLiteral("qzacevb.dll\n\nVisual Basic interface to qzace.dll\nRequired by VB programs using the dll"),
    QStringLiteral("qzddsvb.dll\n\nVisual Basic interface to qzdds.dll\nRequired by VB programs using the dll"),
    QStringLiteral("qztwack.dll\n\nTwain interface module.\nUsed by some qzgfx.dll functions"),
    QStringLiteral("qzpng.dll\n\nObsolete. No longer required\nFunctions now incorporated in qzgfx.dll"),
    QStringLiteral("qztiff.dll\n\nObsolete. No longer required\nFunctions now incorporated in qzgfx.dll"),
};

// Opened by Button2Click, which the two butterfly buttons (MButton3, MButton4) call. The box
// closes after the shell is asked.
const QString MakerWebAddress = QStringLiteral("https://qzgraphics.example.com/");
// Opened by MButton2Click for the envelope button. The box closes afterwards, as it does for the
// web address.
const QString MakerMailAddress = QStringLiteral("mailto:info@qzgraphics.example.com");

namespace {

// The version resource is read into a buffer of this size, no size asked
// first: our block is far smaller.
constexpr uint32_t VersionBufferSize = 1020;

// The text of the second page, shown centred in Memo3 and read as UTF-8.
const char *const MakerText =
    "QZ Graphics makes small, quick\n"
    "tools for everyday picture work:\n"
    "converters between the common\n"
    "picture formats, batch resizing,\n"
    "thumbnail sheets, screen capture\n"
    "and colour reduction, all built\n"
    "on the same qzgfx libraries.\n"
    "\n"
    "Press the butterfly below to\n"
    "visit the QZ Graphics website.";

const char *const NoticeText =
    "Vantrel\n"
    "Copyright (c) QZ Graphics.\n"
    "All rights reserved.\n"
    "\n"
    "Vantrel may be used free of charge at home and at work. You may copy it "
    "and pass it on, provided that all of its files go together and unchanged, "
    "and that nothing is charged beyond the cost of the copy.\n"
    "\n"
    "The qzgfx libraries that come with Vantrel may be used only by the "
    "programs they came with.\n"
    "\n"
    "Vantrel is provided as it is, without warranty of any kind. QZ Graphics "
    "is not liable for any loss or damage arising from its use, including the "
    "loss of pictures or other data: keep a copy of every picture you care "
    "about.\n"
    "\n"
    "Other product names are the marks of their owners.";

// The root block of a file's version resource, or false.
bool ReadVersion(const QString &fileName, VS_FIXEDFILEINFO &info)
{
    alignas(4) uint8_t buffer[VersionBufferSize];
    void *fixed = nullptr;
    uint32_t len = 0;
    // The root path "\\" asks for the fixed block. The length check rejects a block shorter than
    // the structure, so the memcpy below never reads past what was returned.
    if (!GetFileVersionInfo(fileName, 0, VersionBufferSize, buffer) || !VerQueryValue(buffer, QStringLiteral("\\"), &fixed, &len) ||
        len < sizeof(VS_FIXEDFILEINFO))
        return false;
    // The fixed block that VerQueryValue points to lies inside this buffer, so it is copied out
    // into the caller's structure before the buffer goes out of scope.
    std::memcpy(&info, fixed, sizeof info);
    return true;
}

// Rows of the fixed height the list's layout was made for.
class TFixedRowDelegate : public QStyledItemDelegate {
public:
    TFixedRowDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), FHeight(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Only the height is replaced. The width stays what the base delegate computes, so every
        // row is 14 pixels high whatever the font gives.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), FHeight);
    }

private:
    int FHeight;
};

QLabel *MakeLabel(QWidget *parent, const char *name, const QRect &bounds, const QString &text, Qt::Alignment align)
{
    // Plain text with word wrap, always top-aligned, plus the horizontal alignment the caller
    // passes.
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(bounds);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(align | Qt::AlignTop);
    return label;
}

TMButton *MakePictureButton(QWidget *parent, const char *name, const QRect &bounds, const QString &picture,
                            const QString &hint)
{
    auto *button = new TMButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(bounds);
    // Drawn without border or stretch, from a resource image. The tooltip is set only for a
    // non-empty hint, so MButton1 gets none.
    button->SetBorder(false);
    button->SetStretch(false);
    button->WriteBitmap(TBitmap(QImage(picture)));
    if (!hint.isEmpty())
        button->setToolTip(hint);
    return button;
}

QTextEdit *MakeMemo(QWidget *parent, const char *name, const QRect &bounds, const QString &text, Qt::Alignment align)
{
    auto *memo = new QTextEdit(parent);
    memo->setObjectName(QLatin1String(name));
    memo->setGeometry(bounds);
    // No rich text and no frame. The memo is not made read-only here.
    memo->setAcceptRichText(false);
    memo->setFrameShape(QFrame::NoFrame);
    // The parent's colour: the memo reads as text on the page.
    QPalette palette = memo->palette();
    // Both Base (the text area) and Window are set, since Base alone would leave the frame area in
    // the default colour.
    palette.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    palette.setColor(QPalette::Window, parent->palette().color(QPalette::Window));
    memo->setPalette(palette);
    memo->document()->setDefaultTextOption(QTextOption(align));
    memo->setPlainText(text);
    return memo;
}

} // namespace

QString VersionText(const VS_FIXEDFILEINFO &info)
{
    // The minor number (low word of the most significant half) is dropped. The least significant
    // 32 bits print as one number, so 2.5 in that half (0x00020005) shows as 131077.
    return QString::number(info.dwProductVersionMS >> 16) + QStringLiteral(".00.") +
           QString::number(int32_t(info.dwProductVersionLS));
}

TAboutForm::TAboutForm(QWidget *AOwner) : TForm(AOwner) {
    // Must run before the resource images below are loaded from ":/vantrel/...", or they would
    // come up empty.
    InitResources();
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About "));
    setWindowIcon(QIcon(QStringLiteral(":/vantrel/about/about-icon.png")));
    setWindowFlag(Qt::Dialog);
    setWindowModality(Qt::ApplicationModal);
    // A fixed dialog of the layout's client size, its texts in the
    // application's font at the 11-pixel height the layout was made for, and
    // condensed: the layout's texts were measured in a narrow face.
    setFixedSize(471, 315);
    QFont small = font();
    small.setPixelSize(11);
    small.setStretch(QFont::Condensed);
    setFont(small);

    // Made before the tab widget that covers the whole client area. The raise() calls further down
    // put it and MButton1 back on top.
    Button1 = new QPushButton(QStringLiteral("Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(296, 240, 105, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });

    MButton1 = MakePictureButton(this, "MButton1", QRect(272, 72, 145, 145),
                                 QStringLiteral(":/vantrel/about/photo.png"), QString());

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 0, 471, 315);
    // Pages in the button face colour, as the picture buttons on them are.
    auto makePage = [](const char *name) {
        auto *page = new QWidget;
        page->setObjectName(QLatin1String(name));
        page->setAutoFillBackground(true);
        QPalette palette = page->palette();
        palette.setColor(QPalette::Window, clBtnFace());
        page->setPalette(palette);
        return page;
    };
    TabSheet1 = makePage("TabSheet1");
    TabSheet2 = makePage("TabSheet2");
    TabSheet3 = makePage("TabSheet3");
    TabSheet4 = makePage("TabSheet4");
    PageControl1->addTab(TabSheet1, QStringLiteral("Program"));
    PageControl1->addTab(TabSheet2, QStringLiteral("QZ Graphics"));
    PageControl1->addTab(TabSheet4, QStringLiteral("DLLs"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Copyrights"));
    PageControl1->setCurrentIndex(0);

    // Copyrights.
    Memo2 = MakeMemo(TabSheet3, "Memo2", QRect(8, 8, 257, 265), QString::fromUtf8(NoticeText), Qt::AlignLeft);

    // QZ Graphics.
    MButton2 = MakePictureButton(TabSheet2, "MButton2", QRect(112, 184, 49, 41),
                                 QStringLiteral(":/vantrel/about/envelope.png"), QStringLiteral("Contact"));
    MButton2->OnClick = [this](QObject *Sender) { MButton2Click(Sender); };
    MButton3 = MakePictureButton(TabSheet2, "MButton3", QRect(56, 184, 49, 41),
                                 QStringLiteral(":/vantrel/about/butterfly.png"),
                                 QStringLiteral("Visit the QZ Graphics Website"));
    MButton3->OnClick = [this](QObject *Sender) { Button2Click(Sender); };
    Memo3 = MakeMemo(TabSheet2, "Memo3", QRect(8, 16, 217, 145), QString::fromUtf8(MakerText), Qt::AlignHCenter);

    // Program.
    ExeButton1 = new TExeButton(TabSheet1);
    ExeButton1->setObjectName(QStringLiteral("ExeButton1"));
    ExeButton1->setGeometry(24, 24, 104, 40);
    ExeButton1->SetDown(true);
    ExeButton1->SetAuto(true);
    // Left empty. FormShow fills it from Description each time the box is shown.
    Label1 = MakeLabel(TabSheet1, "Label1", QRect(24, 80, 225, 185), QString(), Qt::AlignLeft);
    // Sized to its text, as the version is written into it.
    Label2 = new QLabel(TabSheet1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->move(136, 36);
    // Sized while still empty. FormShow sizes it again after writing the version.
    Label2->adjustSize();

    // DLLs.
    MButton4 = MakePictureButton(TabSheet4, "MButton4", QRect(16, 240, 49, 41),
                                 QStringLiteral(":/vantrel/about/butterfly.png"),
                                 QStringLiteral("Visit the QZ Graphics Website"));
    MButton4->OnClick = [this](QObject *Sender) { Button2Click(Sender); };
    Label11 = MakeLabel(TabSheet4, "Label11", QRect(8, 8, 217, 41),
                        QStringLiteral("Many QZ Graphics programs require the qzgfx system Dlls in order to "
                                       "function. Your system has the following Versions installed"),
                        Qt::AlignHCenter);
    Label12 = MakeLabel(TabSheet4, "Label12", QRect(80, 248, 193, 33),
                        QStringLiteral("Visit the QZ Graphics Website to obtain the latest versions of the system Dlls"),
                        Qt::AlignLeft);
    ListBox1 = new QListWidget(TabSheet4);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(8, 56, 217, 113);
    // Both lists sort, so ListBox1Click relies on a row and its description sorting to the same
    // index. Each description begins with the file name that also starts its row.
    ListBox1->setSortingEnabled(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setUniformItemSizes(true);
    // Uniform 14-pixel rows for the 11-pixel fixed-pitch font, so the padded columns line up.
    ListBox1->setItemDelegate(new TFixedRowDelegate(14, ListBox1));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(11);
    fixed.setFixedPitch(true);
    ListBox1->setFont(fixed);
    {
        QPalette palette = ListBox1->palette();
        // Button colour behind black text, matching the pages.
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        palette.setColor(QPalette::Text, Qt::black);
        ListBox1->setPalette(palette);
    }
    // Every change of the selection, by mouse or keyboard, as the list's
    // click notification comes.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] { ListBox1Click(ListBox1); });
    Label3 = MakeLabel(TabSheet4, "Label3", QRect(8, 176, 217, 65), QStringLiteral("Click on entry for description"),
                       Qt::AlignHCenter);
    // Never shown. It holds only the descriptions, at the rows matching ListBox1.
    ListBox2 = new QListWidget(TabSheet4);
    ListBox2->setObjectName(QStringLiteral("ListBox2"));
    ListBox2->setGeometry(400, 8, 49, 41);
    ListBox2->setSortingEnabled(true);
    ListBox2->hide();

    // On top of the pages, so both show on every page.
    MButton1->raise();
    Button1->raise();

    // Starts empty. The main window writes it before each showing.
    Description.clear();
    TIcon icon;
    // Falls back to QApplication's icon and display name when no Application object exists.
    icon.SetIcon(Application() ? Application()->Icon() : QApplication::windowIcon());
    ExeButton1->WriteIcon(icon);
    ExeButton1->WriteCaption(Application() ? Application()->Title() : QApplication::applicationDisplayName());

    // Runs on every showing, so versions and the description are read afresh each time.
    OnShow = [this](QObject *Sender) { FormShow(Sender); };
}

TAboutForm::~TAboutForm() {
    Description.clear();
    if (AboutForm == this)
        AboutForm = nullptr;
}

void TAboutForm::Button1Click(QObject *) { Close(); }

void TAboutForm::Button2Click(QObject *) {
    // Closes right after asking the shell, whether or not the address opened.
    ShellOpenAddress(MakerWebAddress);
    Close();
}

void TAboutForm::MButton2Click(QObject *) {
    ShellOpenAddress(MakerMailAddress);
    Close();
}

void TAboutForm::FormShow(QObject *) {
    // move() and pos() both refer to the frame's top-left corner, so shifting by the difference of
    // centres centres the frame. With the frame centre at (300,200), the screen centre at
    // (640,400) and pos (60,40), the box moves to (400,240).
    if (QScreen *display = screen())
        move(display->availableGeometry().center() - frameGeometry().center() + pos());

    VS_FIXEDFILEINFO info;
    // If the version cannot be read, Label2 keeps its earlier text, which is empty on the first
    // showing.
    if (ReadVersion(TApplication::ExeName(), info)) {
        Label2->setText(QStringLiteral("Version ") + VersionText(info));
        Label2->adjustSize();
    }
    Label1->setText(Description);
    // Cleared first, so repeated showings never pile up rows, and ListBox2 stays row-for-row with
    // ListBox1.
    ListBox1->clear();
    ListBox2->clear();
    for (int i = 0; i < LibraryFileNames.size(); ++i)
        AddLibraryVersion(LibraryFileNames[i], LibraryDescriptions[i]);
}

void TAboutForm::ListBox1Click(QObject *) {
    for (int i = 0; i < ListBox1->count(); ++i) {
        if (!ListBox1->item(i)->isSelected())
            continue;
        // Guarded in case ListBox2 has fewer rows. A trailing space is appended to the description
        // shown.
        if (i < ListBox2->count())
            Label3->setText(ListBox2->item(i)->text() + QLatin1Char(' '));
        return;
    }
}

void TAboutForm::AddLibraryVersion(const QString &FileName, const QString &Description) {
    // The name in a 12-character column, so the fixed-pitch list lines the
    // hyphens up.
    QString row = FileName + QString(qMax(0, 12 - int(FileName.size())), QLatin1Char(' ')) + QStringLiteral(" -   ");
    VS_FIXEDFILEINFO info;
    // The bare file name is passed to the version reader. Any failure to read shows "Not found".
    row += ReadVersion(FileName, info) ? VersionText(info) : QStringLiteral("Not found");
    ListBox1->addItem(row);
    ListBox2->addItem(Description);
}

void TAboutForm::keyPressEvent(QKeyEvent *event) {
    // As a dialog's users expect: Esc closes, Enter presses Close. Keys a
    // control uses itself (Enter in a memo) never arrive here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Close();
        return;
    }
    // The keypad flag is masked out, so the keypad's Enter counts as well as Return. Any other
    // modifier lets the key through.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // click() takes the same path as a mouse press on Close, through Button1Click.
        Button1->click();
        return;
    }
    TForm::keyPressEvent(event);
}
