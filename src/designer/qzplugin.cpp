#include "designer/qzplugin.h"

#include "components/TempFolder.h"
#include "components/anyimage.h"
#include "components/dragshape.h"
#include "components/exebuttn.h"
#include "components/mbutton.h"
#include "components/thumb.h"
#include "designer/tempfolderitem.h"
#include "platform/component.h"

#include <QPainter>
#include <QPixmap>

namespace {

template <class T> std::function<QWidget *(QWidget *)> Maker() {
    return [](QWidget *parent) -> QWidget * { return new T(parent); };
}

// Every class the pack has, whether or not its unit registered it.
QList<TPaletteEntry> PackEntries() {
    QList<TPaletteEntry> entries = {
        // The folder component is no widget; on a form it stands as the item
        // that owns one, under the item's own name so that a form's code
        // makes the same class Designer made.
        {QStringLiteral("TTempFolderItem"), QStringLiteral("TTempFolder"), QStringLiteral("designer/tempfolderitem.h"),
         QStringLiteral("The user's temporary folder, found once"), {28, 28}, Maker<TTempFolderItem>()},
        {QStringLiteral("TAnyImage"), QStringLiteral("TAnyImage"), QStringLiteral("components/anyimage.h"),
         QStringLiteral("Shows a picture file of any format the graphics library reads"), {105, 105},
         Maker<TAnyImage>()},
        {QStringLiteral("TDragShape"), QStringLiteral("TDragShape"), QStringLiteral("components/dragshape.h"),
         QStringLiteral("A rectangle the user moves and resizes with the mouse"), {65, 65}, Maker<TDragShape>()},
        {QStringLiteral("TThumbnail"), QStringLiteral("TThumbnail"), QStringLiteral("components/thumb.h"),
         QStringLiteral("A framed tile showing one picture file scaled into a square"), {128, 128},
         Maker<TThumbnail>()},
        {QStringLiteral("TMButton"), QStringLiteral("TMButton"), QStringLiteral("components/mbutton.h"),
         QStringLiteral("A button with a picture, latching or rocker"), {41, 41}, Maker<TMButton>()},
        {QStringLiteral("TExeButton"), QStringLiteral("TExeButton"), QStringLiteral("components/exebuttn.h"),
         QStringLiteral("A button that opens a file or starts a program, with its icon"), {75, 65},
         Maker<TExeButton>()},
    };
    return entries;
}

void RegisterPack() {
    TempFolder::Register();
    anyimage::Register();
    dragshape::Register();
    thumb::Register();
    mbutton::Register();
    exebuttn::Register();
}

// Our own palette icon: the class's initials on a tile of its own colour.
QIcon PaletteIcon(const QString &className) {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tile = QColor::fromHsv(int(qHash(className) % 360), 150, 190);
    p.setPen(tile.darker(160));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0.5, 0.5, 21, 21), 4, 4);
    QString initials;
    for (qsizetype i = 1; i < className.size() && initials.size() < 2; ++i)
        if (className[i].isUpper())
            initials += className[i];
    QFont font = p.font();
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 22, 22), Qt::AlignCenter, initials);
    return QIcon(pixmap);
}

} // namespace

TQZWidget::TQZWidget(TPaletteEntry entry, QObject *parent)
    : QObject(parent), FEntry(std::move(entry)), FIcon(PaletteIcon(FEntry.ClassName)) {}

QString TQZWidget::domXml() const {
    // The object name a fresh control gets on a form: the class name without
    // its T, numbered by Designer.
    const QString objectName = FEntry.Registered.mid(1) + QLatin1Char('1');
    return QStringLiteral("<ui language=\"c++\"><widget class=\"%1\" name=\"%2\">"
                          "<property name=\"geometry\"><rect><x>0</x><y>0</y>"
                          "<width>%3</width><height>%4</height></rect></property>"
                          "</widget></ui>")
        .arg(FEntry.ClassName, objectName)
        .arg(FEntry.DefaultSize.width())
        .arg(FEntry.DefaultSize.height());
}

TQZWidgetCollection::TQZWidgetCollection(QObject *parent) : QObject(parent) {
    RegisterPack();
    const QStringList registered = RegisteredComponents(QStringLiteral("QZ"));
    for (const TPaletteEntry &entry : PackEntries())
        if (registered.contains(entry.Registered))
            FWidgets.append(new TQZWidget(entry, this));
}
