#pragma once

#include "NodeType.h"

#include <QHash>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class DetachedTabWindow;
class GettingStartedWidget;
class NodeRowDelegate;
class NotificationBell;
class NotificationCenter;
class OnlineDatabase;
class QAction;
class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class Quaysight;
class ToggleSlider;
struct Notification;

// The program's one top-level window: menu bar, the sidebar of interfaces and nodes beside the
// tab area, and the status bar. The root object hosts the tabs; Communication drives the sidebar
// through the slots below and listens to the signals.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Item data of the sidebar rows, all on column 0.
    enum SidebarRole {
        ItemIdRole = Qt::UserRole,
        ConnectedRole = Qt::UserRole + 1,
        InterfaceIdRole = Qt::UserRole + 2,
        BaseLabelRole = Qt::UserRole + 10,
        SerialNumberRole = Qt::UserRole + 11,
    };
    enum SidebarMode { Full = 0, Compact = 1 };

    MainWindow(QWidget *parent, Quaysight *manager);
    ~MainWindow() override;

    QTabWidget *tabWidget() const;

    QString nodeLabel(const QString &interfaceId, quint8 nodeId) const;
    QString nodeRowLabel(const QTreeWidgetItem *row) const;
    QTreeWidgetItem *findNodeRow(const QString &interfaceId, quint8 nodeId) const;
    int connectTimeoutMs(const QString &id) const;

    bool canCloseCurrentTab() const;
    QMenu *nodeMenuFor(const QString &tabKey) const;
    void retitleNodeTabs(const QString &interfaceId, quint8 nodeId, const QString &label);
    void selectRowForTab(int index);
    // The windows that hold detached tab pages.
    QList<DetachedTabWindow *> detachedWindows() const;

    // F1: the user manual at the help anchor of the focused view; false when not handled.
    bool openHelpForFocus();

    // Application-wide: F1, and the tab bar's presses, drags out of the bar and hover.
    bool eventFilter(QObject *watched, QEvent *event) override;

    SidebarMode currentSidebarMode() const { return sidebarMode; }
    void setSidebarMode(SidebarMode mode);
    void toggleSidebar();
    void updateSidebarHint();

    // Puts the bell and the banner of the centre in place; once, the centre outlives the window.
    void setNotificationCenter(NotificationCenter *center);
    // Reaches a node's online register database through the hub, whose library builds on this
    // one; installed by the program. Without it the support dialog finds no session.
    using SessionLookupHook = std::function<OnlineDatabase *(
        QObject *hub, const QString &interfaceId, uchar nodeId)>;
    static SessionLookupHook &sessionLookupHook();

    // Help > Contact Support: the connected nodes of the sidebar, in sidebar order.
    void showSupportDialog();

    // Called after a page has been put back into the tab widget.
    std::function<void(QWidget *page, int index)> tabReattachedHook;

signals:
    void disconnectInterface(const QString &id);
    void connectInterface(const QString &id);
    void disconnectNode(const QString &id, int nodeID);
    void connectNode(const QString &id, int nodeID);
    void openMessageMonitor(const QString &id);
    void openCustomMessages(const QString &id);
    void openScript(const QString &id);
    void openPlot(const QString &id);

public slots:
    void addMenuItem(const QString &id, const QString &prettyId, const QString &menuItem);
    void addMenuItem(const QString &id, NodeType::VLMNode nodeType, uchar nodeId);
    void removeMenuItem(const QString &id);
    void removeMenuItem(const QString &id, uchar nodeId);
    void onTreeContextMenu(const QPoint &pos);
    void onTabContextMenu(const QPoint &pos);
    void detachTab(int index);
    void reattachTab(QWidget *widget);
    void setNodeConnectedState(const QString &id, int nodeId, bool connected);
    void setNodeConnecting(const QString &id, int nodeId, bool connecting);
    void setInterfaceConnectedState(const QString &id, bool connected);
    void disconnectInterfaceById(const QString &id);
    void setNodeSerialNumber(const QString &id, uchar nodeId, uint serialNumber);
    void onNodeIdConflict(const QString &prettyId, uchar nodeId);
    void onInterfaceError(const QString &prettyId, const QString &message);
    // The adapter of an interface fails, in its own words (empty: it works again); the hint line
    // names it instead of a setting to check.
    void setInterfaceFault(const QString &id, const QString &fault);
    // The interface's port is back after its connection was lost: the box that told the loss
    // closes, and the status bar says what came back.
    void onInterfaceBack(const QString &prettyId, const QString &message);

private slots:
    // Ctrl+Alt+D twice: locks the developer tools, or asks for their password.
    void toggleDeveloperTools();

private:
    // Frame and menus
    void createMenus();
    GettingStartedWidget *createGettingStartedWidget(QWidget *parent);
    void updateCentralPage();
    void showGettingStartedDialog();
    void closeCurrentTab();
    void onNotificationsArrived(const QList<Notification> &items);

    // Sidebar
    void setUpTree();
    void onSidebarHintLink(const QString &link);
    void trackInterfaceConnect(const QString &id, bool connected);
    void setRowConnected(QTreeWidgetItem *row, bool on);
    bool confirmConnect(const QString &id);
    void refreshRow(QTreeWidgetItem *row, bool on);
    void setNodeToggleEnabled(QTreeWidgetItem *row, bool enabled);
    void createInterfaceRowWidget(QTreeWidgetItem *row, const QIcon &icon, const QString &prettyId);
    void createRowToggle(QTreeWidgetItem *row);
    void addDiscoveryControls(QMenu *menu, const QString &id, bool editable);
    void onTreeItemClicked(QTreeWidgetItem *row, int column);
    void applySidebarMode();
    void applyRowLook(QTreeWidgetItem *row);
    void applyColumnWidths();
    ToggleSlider *rowToggle(const QTreeWidgetItem *row) const;
    QTreeWidgetItem *rowForCell(const QWidget *cell) const;
    bool isLiveRow(const QTreeWidgetItem *row) const;
    QTreeWidgetItem *firstInterfaceRow(const QString &id) const;

    Quaysight *manager = nullptr;

    QWidget *sidebarFrame = nullptr;
    QLabel *logoFull = nullptr;
    QLabel *logoMini = nullptr;
    QLabel *sidebarHint = nullptr;
    QTreeWidget *tree = nullptr;
    NodeRowDelegate *rowDelegate = nullptr;
    QSplitter *splitter = nullptr;
    QPushButton *sidebarToggle = nullptr;
    QStackedWidget *stack = nullptr;
    QTabWidget *tabs = nullptr;
    GettingStartedWidget *gettingStarted = nullptr;
    QPointer<QDialog> gettingStartedDialog;
    QLabel *advancedModeBadge = nullptr;
    QAction *notificationsAction = nullptr;
    NotificationCenter *notificationCenter = nullptr;
    NotificationBell *bell = nullptr;

    SidebarMode sidebarMode = Full;
    QHash<QString, qint64> connectStartTimes;
    QHash<QString, QString> interfaceFaults;
    QHash<QString, qint64> lastErrorTimes;
    // The error box each interface shows, by display name, while it is open.
    QHash<QString, QPointer<QMessageBox>> errorBoxes;
    QSet<QString> shownIdConflicts;
    // Serial numbers read from nodes, by interface id, node id and row label: a node that comes
    // back after a loss gets a new row, which shows its number at once.
    QHash<QString, uint> knownSerialNumbers;

    // The tab under the last left press on the tab bar, and where it was pressed (global).
    int dragTabIndex = -1;
    QPointer<QWidget> dragTabPage;
    QPoint dragStartPos;
    int hoverTabIndex = -1;
};

// Style unpolish and polish of a widget and all its descendants, so that style-sheet rules keyed
// on dynamic properties or on the new parent apply at once.
void repolishRecursively(QWidget *widget);

// The first non-empty "helpAnchor" of the widget or one of its ancestors.
QString helpAnchorFor(QWidget *widget);
// The object's own "helpAnchor", else that of its first descendant widget that has one.
QString helpAnchorWithin(QObject *object);

// The text of a style-sheet file, or an empty string (with a warning) when it cannot be read.
QString loadStyleSheet(const QString &path);
