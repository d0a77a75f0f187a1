/*
 * Puts a TTempFolder under a small widget that draws a folder sign and passes on the folder's
 * Path, so the non-visual component can sit on a form.
 */
#include "designer/tempfolderitem.h"

#include "components/TempFolder.h"

#include <QPainter>

TTempFolderItem::TTempFolderItem(QWidget *parent) : QWidget(parent), FComponent(new TTempFolder(this)) {
    setObjectName(QStringLiteral("TempFolder1"));
    setToolTip(QStringLiteral("Temporary folder"));
    resize(sizeHint());
}

QString TTempFolderItem::Path() const { return FComponent->Path(); }

void TTempFolderItem::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 28 by 28 grid, the size hint, so the scale is 1 at that size and the sign
    // stretches with any other.
    p.scale(width() / 28.0, height() / 28.0);
    p.setPen(QPen(QColor(110, 80, 20), 1));
    p.setBrush(QColor(240, 200, 90));
    p.drawRoundedRect(QRectF(3.5, 6.5, 9, 5), 1, 1);
    p.drawRoundedRect(QRectF(3.5, 9.5, 21, 14), 1.5, 1.5);
}
