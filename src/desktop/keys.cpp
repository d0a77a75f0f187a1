/*
 * Builds the rich-text page of keys and tool locations and shows it in a dialog kept as a direct
 * child of the given window. ShowKeysPage finds that dialog by its object name, so repeated calls
 * bring back one page per window instead of stacking new ones. KeysPageText is the page's only
 * content and is read once, when the page is first made.
 */
#include "desktop/keys.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

// The rows are fixed text, not taken from the window's actions, so a key bound differently
// elsewhere must be changed here too.
QString KeysPageText() {
    // Every row names a key the window binds.
    return QStringLiteral(
        "<h3>Keys</h3><table cellspacing=4>"
        "<tr><td><b>Ctrl+O</b></td><td>Open Image</td></tr>"
        "<tr><td><b>Ctrl+S</b></td><td>Save Image (the file the status line measures)</td></tr>"
        "<tr><td><b>Ctrl+Q</b></td><td>Quit</td></tr>"
        "<tr><td><b>Ctrl+F</b></td><td>Find a quality for a file size or a Butteraugli distance</td></tr>"
        "<tr><td><b>F2</b></td><td>Inspector (curve, compare view, loupe)</td></tr>"
        "<tr><td><b>Space</b> (held), middle button</td><td>Show the original while held</td></tr>"
        "<tr><td><b>Left, Right, Page Up, Page Down</b></td><td>Move the quality slider once it has the focus</td></tr>"
        "<tr><td><b>Ctrl+0</b></td><td>Zoom: fit the picture in the view (never past 1:1)</td></tr>"
        "<tr><td><b>Ctrl+1</b></td><td>Zoom 1:1: one picture pixel on one screen pixel</td></tr>"
        "<tr><td><b>Ctrl++</b>, <b>Ctrl+-</b>, Ctrl+wheel</td><td>Zoom in and out a step (the wheel at the pointer)</td></tr>"
        "<tr><td><b>Enter</b>, <b>Esc</b></td><td>While the crop rectangle shows: Crop, Cancel (a focused button takes Enter as its own click)</td></tr>"
        "<tr><td><b>Ctrl+Z</b>, <b>Ctrl+Shift+Z</b></td><td>Undo and redo a crop</td></tr>"
        "<tr><td><b>F1</b></td><td>This page</td></tr>"
        "</table>"
        "<h3>Where the tools are</h3><ul>"
        "<li><b>Buttons</b>: Open Image, Save Image, About, Crop Image, Crop, Cancel; the slider sets the preview's quality.</li>"
        "<li><b>Tiles</b>: a click moves the slider to the tile's quality; a double click opens the Inspector. "
        "The tile at the slider's quality is framed.</li>"
        "<li><b>Right click on the view</b>: Zoom, Find a quality, Go to the suggested quality, "
        "Smaller files (same look), Keep camera data (without GPS), Inspector, this page.</li>"
        "<li><b>Tooltips</b>: the status line tells the zoom, the scores of the preview and what the source was; "
        "a tile tells its scores; the rectangle its size in picture pixels while dragged.</li>"
        "<li>A picture dropped on the window opens.</li></ul>");
}

QWidget *ShowKeysPage(QWidget *window) {
    // The object name is how a later call finds the page made before; FindDirectChildrenOnly keeps
    // a same-named dialog deeper in the window's tree from being taken for it.
    static const QString name = QStringLiteral("KeysPage");
    auto *page = window->findChild<QDialog *>(name, Qt::FindDirectChildrenOnly);
    if (!page) {
        // Parented to the window, the page is deleted with it and stays over it as a child dialog.
        page = new QDialog(window);
        page->setObjectName(name);
        page->setWindowTitle(QStringLiteral("Keys and Tools"));
        auto *layout = new QVBoxLayout(page);
        auto *text = new QTextBrowser(page);
        text->setHtml(KeysPageText());
        layout->addWidget(text);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, page);
        // The Close button emits rejected; close() only hides a QDialog, so the lookup above finds
        // the same page on the next call.
        QObject::connect(buttons, &QDialogButtonBox::rejected, page, &QDialog::close);
        layout->addWidget(buttons);
        // A starting size in logical pixels, applied only when the page is made, so a size the
        // user gives it later is kept across shows.
        page->resize(560, 520);
    }
    // Together these bring a page that is already open but covered to the front and ask for it to
    // get the keyboard focus.
    page->show();
    page->raise();
    page->activateWindow();
    return page;
}
