// What a Linux desktop user expects of the main window beyond its buttons:
// a picture dropped onto it opens, and Ctrl+O, Ctrl+S and Ctrl+Q open, save
// and quit. Nothing here changes a caption or the layout.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QWidget;
class TCropHelper;
class TWorkingPicture;

// Gives the picture's main window its drop target, shortcuts and crop
// helper; the window owns them.
void InstallDesktopHabits(TWorkingPicture *picture);
// The view's zoom and the page of keys, with their entries at the end of the
// view's context menu: installed after the other additions.
void InstallViewMenuHabits(TWorkingPicture *picture);
// A main window's crop helper (undo, Enter and Esc, the dimming).
TCropHelper *CropHelper(QWidget *window);
// The tile framed as the one at the slider's quality; -1 for none.
int MarkedTile(QWidget *window);

// The picture a drop of these addresses opens: the first one. Empty, with
// Error saying why, when it is not a file that can be opened (a folder, a
// remote address, nothing at all).
struct TDroppedPicture {
    QString FileName;
    QString Error;
};
TDroppedPicture PictureFromDrop(const QList<QUrl> &urls);
