// TExeButton: a button that stands for one file. It shows the file's icon and
// its name without extension, and a release inside it (with AutoRun) opens the
// file through the shell, following a shortcut (.LNK) to its target first.
// Without a file it is a plain icon-and-caption button.
//
// Choices made here:
// - A direct write of FilePath is ignored: FilePath is always the folder of
//   FileName, where a started program runs. A stored layout that repeats it
//   changes nothing; one that names another folder cannot send the program
//   elsewhere or break the launch.
// - Names of MaxPathLength + 1 characters or more are held in FileName and
//   shown, but not used: no icon is looked up for them (the icon is emptied)
//   and Launch does nothing. A shortcut whose target or working folder is
//   that long is refused the same way. A path is never cut: a cut path names
//   another file.
// - Programs are started, everything else opened by the desktop: see
//   IsProgramFile. A shortcut's target is found as ResolveShellLink says; its
//   arguments and show state are not used.
// - The extension is removed from the caption by the length it has in the
//   name, not in upper case: upper-casing may lengthen it ("ß" gives "SS").
// - The caption's shortening stops at the empty text, so a band narrower than
//   nothing draws no label.
#pragma once

#include "platform/controls.h"
#include "platform/picture.h"

#include <QString>
#include <memory>

class TExeButton : public TCustomControl {
    Q_OBJECT
    // Published, in the order a form description stores and reads them.
    Q_PROPERTY(TIcon Icon READ Icon WRITE WriteIcon)
    Q_PROPERTY(QString FileName READ FileName WRITE WriteFileName)
    Q_PROPERTY(QString FilePath READ FilePath WRITE SetFilePath)
    Q_PROPERTY(QString FileExt READ FileExt WRITE SetFileExt)
    Q_PROPERTY(QString Caption READ Caption WRITE WriteCaption)
    Q_PROPERTY(bool Latch READ Latch WRITE SetLatch)
    Q_PROPERTY(bool Down READ Down WRITE SetDown)
    Q_PROPERTY(bool Auto READ Auto WRITE SetAuto)
    Q_PROPERTY(bool AutoRun READ AutoRun WRITE SetAutoRun)
    Q_PROPERTY(bool ShowIcon READ ShowIcon WRITE SetShowIcon)
    Q_PROPERTY(bool ShowLabel READ ShowLabel WRITE SetShowLabel)
    Q_PROPERTY(bool LargeIcon READ LargeIcon WRITE SetLargeIcon)
    Q_PROPERTY(bool Border READ Border WRITE SetBorder)
public:
    explicit TExeButton(QWidget *AOwner = nullptr);
    ~TExeButton() override;

    // The longest file name, shortcut target or working folder used.
    static constexpr int MaxPathLength = 255;

    const TIcon &Icon() const { return *FIcon; }
    const TIcon &SmallIcon() const { return *FSmallIcon; }
    QString FileName() const { return FFileName; }
    QString FilePath() const { return FFilePath; }
    QString FileExt() const { return FFileExt; }
    QString Caption() const { return FCaption; }
    bool Latch() const { return FLatch; }
    bool Down() const { return FDown; }
    bool Auto() const { return FAuto; }
    bool AutoRun() const { return FAutoRun; }
    bool ShowIcon() const { return FShowIcon; }
    bool ShowLabel() const { return FShowLabel; }
    bool LargeIcon() const { return FLargeIcon; }
    bool Border() const { return FBorder; }
    int IconSize() const { return FIconSize; }
    // Written by a shortcut's launch: the target and folder it was resolved to.
    QString TargetPath() const { return FTargetPath; }
    QString WorkingDir() const { return FWorkingDir; }

    void SetFilePath(const QString &Value) { (void)Value; }
    void SetFileExt(const QString &Value) { FFileExt = Value; }
    void SetLatch(bool Value) { FLatch = Value; }
    // The flags, each through SetFlag with its index.
    void SetAuto(bool Value) { SetFlag(1, Value); }
    void SetAutoRun(bool Value) { SetFlag(2, Value); }
    void SetShowIcon(bool Value) { SetFlag(3, Value); }
    void SetShowLabel(bool Value) { SetFlag(4, Value); }
    void SetLargeIcon(bool Value) { SetFlag(5, Value); }
    void SetDown(bool Value) { SetFlag(6, Value); }
    void SetBorder(bool Value) { SetFlag(7, Value); }

    virtual void WriteCaption(const QString &Value);
    virtual void WriteFileName(const QString &Value);
    // 1 Auto, 2 AutoRun, 3 ShowIcon, 4 ShowLabel, 5 LargeIcon, 6 Down,
    // 7 Border; another index stores nothing. Always lays out and repaints.
    virtual void SetFlag(int Index, bool Value);
    // IconSize from LargeIcon; with Auto the size from the icon and label;
    // then a repaint at once.
    virtual void UpdateLayout();
    // Copies the icon and makes its 16 x 16 copy; no repaint.
    virtual void WriteIcon(const TIcon &Value);

    // Opens FileName through the shell, a shortcut's target when FileExt is
    // exactly ".LNK". Failures end it silently.
    void Launch();

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void Paint() override;

private:
    void MakeSmallIcon();
    void DrawLabel();

    std::unique_ptr<TIcon> FIcon;
    std::unique_ptr<TIcon> FSmallIcon;
    bool FAuto = false;
    bool FAutoRun = false;
    bool FLargeIcon = true;
    int FIconSize = 32;
    int FIconLeft = 4;
    int FIconTop = 4;
    int FLabelWidth = 64;
    bool FShowIcon = true;
    bool FShowLabel = true;
    bool FDown = false;
    bool FLatch = false;
    bool FBorder = true;
    QString FTargetPath;
    QString FWorkingDir;
    QString FFileName;
    QString FFilePath;
    QString FFileExt;
    QString FCaption;
};

// Puts the class on the component palette page "QZ".
namespace exebuttn {
void Register();
}
