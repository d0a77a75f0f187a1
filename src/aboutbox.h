// The about box: the program's icon, title, version and the description the
// main window hands it; the maker's page with its web and mail buttons; the
// versions of the maker's libraries installed here; the notice of rights.
#pragma once

#include "platform/elfversion.h"
#include "platform/stdctrls.h"

#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTextEdit;
class TExeButton;
class TMButton;

class TAboutForm : public TForm {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *AOwner = nullptr);
    ~TAboutForm() override;

    QPushButton *Button1;
    TMButton *MButton1;
    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet2;
    QWidget *TabSheet3;
    QTextEdit *Memo2;
    TMButton *MButton2;
    TMButton *MButton3;
    QTextEdit *Memo3;
    TExeButton *ExeButton1;
    QLabel *Label1;
    QLabel *Label2;
    QWidget *TabSheet4;
    TMButton *MButton4;
    QLabel *Label11;
    QLabel *Label12;
    QListWidget *ListBox1;
    QLabel *Label3;
    QListWidget *ListBox2;

    // Written by the main window before the form is shown.
    QString Description;

    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void MButton2Click(QObject *Sender);
    void FormShow(QObject *Sender);
    void ListBox1Click(QObject *Sender);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void AddLibraryVersion(const QString &FileName, const QString &Description);
};

extern TAboutForm *AboutForm;

// The maker's libraries: file names and, at the same index, descriptions
// that begin with the file name.
extern const QStringList LibraryFileNames;
extern const QStringList LibraryDescriptions;
// What the web and contact buttons ask the shell to open.
extern const QString MakerWebAddress;
extern const QString MakerMailAddress;

// A product version as the box shows it: the major number, ".00." and the
// whole least significant word ("4.00.3" for 4.0.0.3).
QString VersionText(const VS_FIXEDFILEINFO &info);
