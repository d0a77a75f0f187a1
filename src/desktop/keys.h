// One page that lists every key of the main window and where each tool
// lives (F1, or "Keys and Tools" in the view's context menu).
#pragma once

#include <QString>

class QWidget;

// The page's text (rich text).
QString KeysPageText();
// Shows the window's page, made on first use; it stays beside the window.
QWidget *ShowKeysPage(QWidget *window);
