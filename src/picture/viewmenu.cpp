#include "picture/viewmenu.h"

#include "components/anyimage.h"
#include "picture/picture.h"
#include "platform/menus.h"
#include "platform/stdctrls.h"

#include <QScrollArea>
#include <QWidget>

TPopupMenu *ViewContextMenu(const TWorkingPicture *picture) {
    static const QString name = QStringLiteral("ViewContextMenu");
    QWidget *form = picture->Window();
    if (auto *menu = form->findChild<TPopupMenu *>(name, Qt::FindDirectChildrenOnly))
        return menu;
    auto *menu = new TPopupMenu(form);
    menu->setObjectName(name);
    // Its entries explain themselves on hover.
    menu->setToolTipsVisible(true);
    // The picture and the grey around it both offer the menu; the grey is
    // the scroll box's content widget, which covers its viewport.
    for (QWidget *widget : {static_cast<QWidget *>(picture->View().Image), picture->View().Scroller->Content()}) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(widget, &QWidget::customContextMenuRequested, menu, [menu, widget](const QPoint &at) {
            const QPoint global = widget->mapToGlobal(at);
            menu->Popup(global.x(), global.y());
        });
    }
    return menu;
}
