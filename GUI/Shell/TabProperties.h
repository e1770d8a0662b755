#pragma once

#include <QString>
#include <QtGlobal>

class QMenu;
class QWidget;

// Dynamic properties of a page in the main window's tab widget; they travel with the page into a
// detached window and back, so they, not the tab index, identify a page.
namespace TabProperty {
inline constexpr char tabKey[] = "tabKey";
inline constexpr char tabTitle[] = "tabTitle";
inline constexpr char tabIcon[] = "tabIcon";
inline constexpr char tabFilePath[] = "tabFilePath";
inline constexpr char tabTitleFollowsNode[] = "tabTitleFollowsNode";
inline constexpr char nodeTabMenu[] = "nodeTabMenu";
inline constexpr char persistent[] = "persistent";
inline constexpr char isMenuButton[] = "isMenuButton";
} // namespace TabProperty

// "<interface raw id>-<node id in decimal>": raw ids may contain "-", the node id never does.
QString nodeTabKey(const QString &interfaceId, int nodeId);

// The node menu on a page, held as an object pointer that is cleared when the menu goes away.
void setNodeTabMenu(QWidget *page, QMenu *menu);
QMenu *nodeTabMenuOf(const QWidget *page);
