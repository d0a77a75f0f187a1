// What makes a crop something a person can finish, see and take back:
// Enter and Esc do what "Crop" and "Cancel" do while the rectangle shows,
// the picture outside the rectangle is dimmed, a tooltip gives the
// rectangle in picture pixels while it is dragged, and Ctrl+Z / Ctrl+Shift+Z
// undo and redo crops. Nothing here changes a caption, the layout or a file
// the window writes.
#pragma once

#include "graphics.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

class QShortcut;
class QWidget;
class TWorkingPicture;

class TCropHelper : public QObject {
    Q_OBJECT
public:
    explicit TCropHelper(TWorkingPicture *picture);
    ~TCropHelper() override;

    // "1820 x 1200 at 30, 20": what "Crop" would keep now.
    QString RectangleText() const;
    bool CanUndo() const { return FCurrent > 0; }
    bool CanRedo() const { return FCurrent + 1 < int(FStates.size()); }
    // False, with a message shown, when the bitmap could not be put back.
    bool Undo();
    bool Redo();
    // The working bitmaps kept for undo, oldest first (for tests).
    QStringList KeptFiles() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One working bitmap the user had: a second name for its file, kept in
    // the private working folder, and the record the library filled for it.
    struct TState {
        QString file;
        ImageInfo info;
    };
    TWorkingPicture *FPicture;
    // A folder of its own in the private working folder, beside the
    // working files.
    QString FFolder;
    // What the event filter looks at, guarded: the filter also sees events
    // while the window is being destroyed, its widgets going one by one.
    QPointer<QWidget> FWindow;
    QPointer<QWidget> FShape;
    QPointer<QWidget> FView;
    bool FHasPicture = false;
    QPointer<QWidget> FDim;
    QShortcut *FEnter = nullptr;
    QShortcut *FReturn = nullptr;
    QShortcut *FEscape = nullptr;
    // States in the order they were had; FCurrent is the one the working
    // bitmap is now, -1 when that one is not kept (nothing cropped yet).
    std::vector<TState> FStates;
    int FCurrent = -1;
    int FSerial = 0;
    bool FRestoring = false;
    bool FCropping = false;

    void Forget(size_t from);
    bool Record();
    bool GoTo(int index);
    void RectangleChanged();
    void ShowRectangleTip();
};
