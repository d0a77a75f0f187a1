// The image view's context menu, one per main window: made on first use and
// shown on a right click anywhere over the view. Whoever has something to
// offer for the picture on show adds an entry:
//     ViewContextMenu(form)->addAction(QStringLiteral("..."), form, handler);
#pragma once

class TForm1;
class TPopupMenu;

TPopupMenu *ViewContextMenu(TForm1 *form);
