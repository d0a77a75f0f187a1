// The image view's context menu, one per main window: made on first use and
// shown on a right click anywhere over the view. Whoever has something to
// offer for the picture on show adds an entry:
//     ViewContextMenu(picture)->addAction(QStringLiteral("..."), picture->Window(), handler);
#pragma once

class TPopupMenu;
class TWorkingPicture;

TPopupMenu *ViewContextMenu(const TWorkingPicture *picture);
