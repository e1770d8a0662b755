/*
 * Builds the key that identifies a node's tab and keeps a node's menu in a dynamic property of its
 * page, dropping the stored pointer when the menu is destroyed.
 */
#include "TabProperties.h"

#include <QMenu>
#include <QVariant>
#include <QWidget>

QString nodeTabKey(const QString &interfaceId, int nodeId)
{
    return interfaceId + QLatin1Char('-') + QString::number(nodeId);
}

void setNodeTabMenu(QWidget *page, QMenu *menu)
{
    if (!page)
        return;
    QObject *const stored = menu;
    page->setProperty(TabProperty::nodeTabMenu, QVariant::fromValue(stored));
    if (!menu)
        return;
    // A deleted menu must not stay behind as a dangling pointer on the page.
    QObject::connect(menu, &QObject::destroyed, page, [page, stored] {
        // Another menu may have replaced this one on the page, so only an entry that still holds
        // the destroyed menu is cleared.
        if (page->property(TabProperty::nodeTabMenu).value<QObject *>() == stored)
            page->setProperty(TabProperty::nodeTabMenu, QVariant());
    });
}

QMenu *nodeTabMenuOf(const QWidget *page)
{
    if (!page)
        return nullptr;
    return qobject_cast<QMenu *>(page->property(TabProperty::nodeTabMenu).value<QObject *>());
}
