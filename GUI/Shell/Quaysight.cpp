/*
 * Builds the main window with its dialogs, the communication hub and the notification center, and
 * manages the pages shown as tabs. addTab() writes a page's node key, title and icon into dynamic
 * properties; finding, closing and greying by node then match on that key, and the last two also
 * reach pages detached into windows of their own. An offline node's pages get a covering overlay,
 * whose shown state also records that the node is offline. File loads finish later through signals
 * or a callback, so their handlers hold guarded pointers. The communication factory must be set
 * before the object is constructed.
 */
#include "Quaysight.h"

#include "AppHooks.h"

#include "CommunicationSettingsDialog.h"

#include "AboutDialog.h"
#include "AboutQtDialog.h"
#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "Constants.h"
#include "DetachedTabWindow.h"
#include "EditorWheel.h"
#include "IniViewerWidget.h"
#include "MainWindow.h"
#include "MenuButton.h"
#include "MenuGuard.h"
#include "NotificationCenter.h"
#include "OfflineDatabase.h"
#include "TabProperties.h"
#include "VarTreeModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QTabBar>
#include <QTabWidget>

namespace {

// Lies outside the node kinds 0 to 8 that nodeTabTitle() names, and tells it to build the title
// from the label the caller passes.
constexpr int callerLabelKind = 9;
// The first check waits 5 seconds after the start; the period of 900000 ms is 15 minutes.
constexpr int firstNotificationCheckMs = 5000;
constexpr int notificationPeriodMs = 900000;

// The overlay is found again by this name among a page's direct children, so the constructor and
// every lookup must use the same one.
const char *const offlineOverlayName = "offlineOverlay";
const QColor onlineTabText(0xF7, 0xF5, 0xF4);
const QColor offlineTabText(0x71, 0x83, 0x92);

// Read once, in the constructor of Quaysight. While it is null, no hub is created.
Quaysight::CommunicationFactory communicationFactory = nullptr;

QString iconPath(const char *file)
{
    return QStringLiteral(":/resources/icons/") + QLatin1String(file);
}

// Lies over an offline node's page: clicks reach the page, never its controls; the wheel goes
// to whatever is under the pointer. While shown, keys typed into the page's controls (one may
// still hold the focus) are dropped too, so nothing is sent to the silent node; Tab and
// Shift+Tab still move the focus, so that the keyboard is not held in a control of the page.
class OfflineOverlay : public QWidget
{
public:
    explicit OfflineOverlay(QWidget *page)
        : QWidget(page)
    {
        setObjectName(QString::fromLatin1(offlineOverlayName));
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        setAttribute(Qt::WA_StyledBackground, false);
        // The overlay paints only a translucent tint, so no background may be filled in first: the
        // page has to show through.
        setAttribute(Qt::WA_NoSystemBackground, true);
        setAutoFillBackground(false);
    }
    ~OfflineOverlay() override = default;

    // Both show() and hide() arrive here, so the filter on the application is in place just while
    // the overlay is switched on. The application sees events for every widget, which is how keys
    // for a page's control can be caught though the overlay has no focus. A repeated show() does
    // not stack filters: Qt moves one that is already installed.
    void setVisible(bool visible) override
    {
        QWidget::setVisible(visible);
        if (visible)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }

protected:
    // Returning true drops the event. That happens for keys and input method text aimed at a
    // descendant of the page; everything else, such as keys for another tab or window, passes.
    // isWidgetType() must be tested before the cast, since the filter also sees objects that are
    // not widgets.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                return false;
            break;
        }
        case QEvent::InputMethod:
            break;
        default:
            return false;
        }
        QWidget *page = parentWidget();
        return page && watched->isWidgetType() && watched != this &&
               page->isAncestorOf(static_cast<QWidget *>(watched));
    }

    void wheelEvent(QWheelEvent *event) override
    {
        QWidget *page = parentWidget();
        if (!page) {
            event->ignore();
            return;
        }
        const QPoint onPage = mapToParent(event->position().toPoint());
        // childAt() skips widgets that are transparent for the mouse, so for this one lookup the
        // overlay steps aside and the control below it is found. The flag must go back at once, or
        // clicks would reach the page's controls.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        QWidget *target = page->childAt(onPage);
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        if (!target || target == this) {
            event->ignore();
            return;
        }
        // The wheel scrolls, it never turns a value, not even in the editor holding the focus.
        EditorWheel::scrollPast(target, target->mapFrom(page, QPointF(onPage)), *event);
        event->accept();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // An alpha of 120 out of 255 dims the page to about half and keeps its last values
        // readable.
        painter.fillRect(rect(), QColor(10, 14, 18, 120));
    }
};

} // namespace

// Renders the disabled look once and returns an icon that holds nothing else. Asked for its normal
// look, such an icon falls back to that one pixmap, so an enabled tab still shows it grey.
QIcon greyedIcon(const QIcon &icon)
{
    QIcon greyed;
    greyed.addPixmap(icon.pixmap(QSize(20, 20), QIcon::Disabled, QIcon::Off), QIcon::Disabled,
                     QIcon::Off);
    return greyed;
}

// Uses the same kind numbers as nodeTabTitle(), so a new kind needs a case in both. Kinds 4 and 5
// share one icon.
QIcon nodeKindIcon(int kind)
{
    switch (kind) {
    case 0:
        return QIcon(iconPath("MotorController.png"));
    case 1:
        return QIcon(iconPath("DCDC.png"));
    case 2:
        return QIcon(iconPath("ProcessorBoard.png"));
    case 4:
    case 5:
        return QIcon(iconPath("IOBoards.png"));
    case 6:
        return QIcon(iconPath("Tarvel.png"));
    case 7:
        return QIcon(iconPath("Telemetry.png"));
    default: // 3, 8, unrecognised and unknown kinds
        return QIcon(iconPath("ElectronicsDesign.png"));
    }
}

Quaysight::Quaysight()
    : QObject(nullptr)
{
    // Before any page is built: the wheel turns only an editor the user chose.
    EditorWheel::install();
    // Comes before the hub and the dialogs, which all receive the window.
    window = new MainWindow(nullptr, this);
    aboutQtDialog = new AboutQtDialog(window);
    aboutDialog = new AboutDialog(window);
    connect(window->tabWidget(), &QTabWidget::tabCloseRequested, this,
            &Quaysight::onTabCloseRequested);
    // A tab created anew for a returning page has none of the old tab's button, colour or greyed
    // icon; this hook puts them back.
    window->tabReattachedHook = [this](QWidget *page, int index) {
        restoreTabDecorations(page, index);
    };
    if (communicationFactory)
        hub = communicationFactory(window, this);
    // As a child of this object it is destroyed after the destructor's body has run, so it
    // outlives the window that was given a pointer to it.
    notifications = new NotificationCenter(Constants::applicationVersion, this);
    window->setNotificationCenter(notifications);
    notifications->start(firstNotificationCheckMs, notificationPeriodMs);
}

Quaysight::~Quaysight()
{
    // Before the main window, whose children the hub's node sessions still reach.
    delete hub.data();
    delete window;
}

NotificationCenter *Quaysight::notificationCenter() const
{
    return notifications;
}

// Takes effect only for a Quaysight constructed afterwards; an existing one keeps the hub it has,
// or none.
void Quaysight::setCommunicationFactory(CommunicationFactory factory)
{
    communicationFactory = factory;
}

QObject *Quaysight::communication() const
{
    return hub;
}

MainWindow *Quaysight::mainWindow() const
{
    return window;
}

// Adds the page, brings it to the front and returns its index, or -1 without a page or window.
// What is stored on the page outlives the tab, so it can be looked up and decorated again after
// detaching.
int Quaysight::addTab(QWidget *page, const QIcon &icon, const QString &title,
                      const QString &interfaceId, quint8 nodeId)
{
    if (!page || !window)
        return -1;
    // A page that belongs to no interface and no node gets no key.
    if (!interfaceId.isEmpty() || nodeId != 0)
        page->setProperty(TabProperty::tabKey, nodeTabKey(interfaceId, nodeId));
    page->setProperty(TabProperty::tabTitle, title);
    // Kept in its original colours: setNodeTabsOnline() greys from this copy and returns to it, so
    // going offline twice does not grey a grey icon.
    page->setProperty(TabProperty::tabIcon, icon);
    page->setWindowTitle(title);

    QTabWidget *tabs = window->tabWidget();
    const int index = tabs->addTab(page, icon, title);
    tabs->setCurrentIndex(index);
    repolishRecursively(page);
    return index;
}

// Common path of the node views: the title is worked out first, then the tab is added. The flag
// set afterwards marks the title as tied to the node, unlike that of a page added through addTab()
// directly.
int Quaysight::addNodeViewTab(QWidget *page, const QIcon &icon, const QString &interfaceId,
                              const QString &label, quint8 nodeId, int kind)
{
    const QString title = nodeTabTitle(interfaceId, label, nodeId, kind);
    const int index = addTab(page, icon, title, interfaceId, nodeId);
    if (page)
        page->setProperty(TabProperty::tabTitleFollowsNode, true);
    return index;
}

void Quaysight::openNodeTab(QWidget *page, const QString &interfaceId, const QString &label,
                            quint8 nodeId, int nodeKind)
{
    addNodeViewTab(page, nodeKindIcon(nodeKind), interfaceId, label, nodeId, nodeKind);
}

void Quaysight::openConfigurationMenuTab(QWidget *page, const QString &interfaceId,
                                         const QString &label, quint8 nodeId)
{
    addNodeViewTab(page, QIcon(iconPath("database.png")), interfaceId, label, nodeId,
                   callerLabelKind);
}

void Quaysight::openConfigurationFileTab(QWidget *page, const QString &interfaceId,
                                         const QString &label, quint8 nodeId)
{
    // Its read cancelled before any list was in place, the tab closes: the user is back where
    // they came from.
    if (auto *database = qobject_cast<DatabaseWidget *>(page); database && window) {
        // Taken before addNodeViewTab(), which makes the new page the current one. Both pointers
        // are guarded, since either page may be closed before the cancel arrives.
        const QPointer<QWidget> cameFrom = window->tabWidget()->currentWidget();
        connect(database, &DatabaseWidget::loadCancelled, this,
                [this, guarded = QPointer<QWidget>(page), cameFrom] {
                    removeCancelledTab(guarded, cameFrom);
                });
    }
    addNodeViewTab(page, QIcon(iconPath("settings.png")), interfaceId, label, nodeId,
                   callerLabelKind);
}

void Quaysight::openOscilloscopeTab(QWidget *page, const QString &interfaceId, const QString &label,
                                    quint8 nodeId)
{
    addNodeViewTab(page, QIcon(iconPath("oscilloscope.png")), interfaceId, label, nodeId,
                   callerLabelKind);
}

void Quaysight::openTrendTab(QWidget *page, const QString &interfaceId, const QString &label,
                             quint8 nodeId)
{
    addNodeViewTab(page, QIcon(iconPath("trend.png")), interfaceId, label, nodeId, callerLabelKind);
}

void Quaysight::openBarPlotTab(QWidget *page, const QString &interfaceId, const QString &label,
                               quint8 nodeId)
{
    addNodeViewTab(page, QIcon(iconPath("barPlot.png")), interfaceId, label, nodeId,
                   callerLabelKind);
}

void Quaysight::openInterfaceTrendTab(QWidget *panel, const QString &interfaceId,
                                      const QString &label)
{
    // Keyed with node 0, as the panel belongs to the interface rather than to one of its nodes,
    // and titled with the label as it stands.
    addTab(panel, QIcon(iconPath("trend.png")), label, interfaceId, 0);
}

void Quaysight::openPlotData()
{
    // The hook may be empty; the command then does nothing.
    if (const AppHooks::RootOpener &opener = AppHooks::installed().plotData)
        opener(this);
}

void Quaysight::openOscilloscopeFile()
{
    if (const AppHooks::RootOpener &opener = AppHooks::installed().oscilloscopeData)
        opener(this);
}

// The sidebar's label wins whenever it has one, for every kind. Otherwise callerLabelKind joins
// the passed label with the node number, and the other kinds ignore the label and use a fixed
// name: kind 1 with node 5 gives "DCDC | 5".
QString Quaysight::nodeTabTitle(const QString &interfaceId, const QString &label, quint8 nodeId,
                                int kind) const
{
    if (window) {
        const QString sidebarLabel = window->nodeLabel(interfaceId, nodeId);
        if (!sidebarLabel.isEmpty())
            return sidebarLabel;
    }
    const QString pattern = QStringLiteral("%1 | %2");
    // The number must be passed as a string: arg(label, nodeId) would pick the overload whose
    // second argument is a field width, padding the label and leaving "%2" unfilled.
    if (kind == callerLabelKind)
        return pattern.arg(label, QString::number(nodeId));

    QString name;
    switch (kind) {
    case 0:
        name = tr("Rotek");
        break;
    case 1:
        name = tr("DCDC");
        break;
    case 2:
        name = tr("Kestra");
        break;
    case 3:
        name = tr("Gateway");
        break;
    case 4:
        name = tr("Senvo");
        break;
    case 5:
        name = tr("Latchet");
        break;
    case 6:
        name = tr("Tarvel");
        break;
    case 7:
        name = tr("Wavecrest");
        break;
    case 8:
        name = tr("Hollin");
        break;
    default:
        name = tr("Unknown Node");
        break;
    }
    return pattern.arg(name, QString::number(nodeId));
}

void Quaysight::setTabMenuButton(int tabIndex, QMenu *menu)
{
    if (!window)
        return;
    QTabWidget *tabs = window->tabWidget();
    QWidget *page = tabs->widget(tabIndex);
    if (!page)
        return;
    // Stored on the page as well as shown on the tab, so that restoreTabDecorations() can rebuild
    // the button after the tab has been recreated.
    setNodeTabMenu(page, menu);

    QTabBar *bar = tabs->tabBar();
    QPushButton *button = makeTabMenuButton(
        bar, QStringLiteral("TabMenuButton"),
        tr("Node menu: Configuration Menu, Real Time Trend, Oscilloscope... (or right-click the "
           "tab)"));
    button->setProperty(TabProperty::isMenuButton, true);
    // The menu can be destroyed before the button; a click then does nothing.
    const QPointer<QMenu> guardedMenu(menu);
    // Run through MenuGuard, so that closeNodeTabs() can tell that a menu is open and wait for it.
    connect(button, &QPushButton::clicked, button, [button, guardedMenu] {
        if (guardedMenu)
            MenuGuard::exec(guardedMenu, button->mapToGlobal(QPoint(0, button->height())));
    });
    // Fetched before it is replaced. Only a button marked as a menu button is deleted below;
    // another kind, such as a close button, is left to the tab bar.
    QWidget *previous = bar->tabButton(tabIndex, QTabBar::RightSide);
    bar->setTabButton(tabIndex, QTabBar::RightSide, button);
    // The tab bar only hides a replaced button.
    if (previous && previous->property(TabProperty::isMenuButton).toBool())
        previous->deleteLater();
}

// Returns the first tab with the node's key, or -1. Detached windows are not searched, and a node
// with several open views has several matching tabs.
int Quaysight::findNodeTab(const QString &interfaceId, quint8 nodeId) const
{
    if (!window)
        return -1;
    const QString key = nodeTabKey(interfaceId, nodeId);
    const QTabWidget *tabs = window->tabWidget();
    for (int i = 0; i < tabs->count(); ++i) {
        const QWidget *page = tabs->widget(i);
        if (page && page->property(TabProperty::tabKey).toString() == key)
            return i;
    }
    return -1;
}

void Quaysight::closeNodeTabs(const QString &interfaceId, quint8 nodeId)
{
    // While the application object goes down the pages are destroyed by their parents.
    if (!window || QCoreApplication::closingDown())
        return;
    QTabWidget *tabs = window->tabWidget();
    if (!tabs)
        return;
    // A node menu of these pages may still be open: they go once it has returned.
    if (MenuGuard::isMenuRunning()) {
        // Tries the whole call again later. The id is captured by value, because the caller's
        // string may be gone by then, and the tabs are looked up afresh, since they can change in
        // the meantime.
        MenuGuard::runAfterMenus(window, [this, interfaceId, nodeId] {
            closeNodeTabs(interfaceId, nodeId);
        });
        return;
    }
    const QString key = nodeTabKey(interfaceId, nodeId);
    // From the end, so that removing one tab does not skip the next.
    for (int i = tabs->count() - 1; i >= 0; --i) {
        QWidget *page = tabs->widget(i);
        if (!page || page->property(TabProperty::tabKey).toString() != key)
            continue;
        // removeTab() takes the page out but does not delete it, hence the next line.
        // deleteLater() lets a handler of the page that led here finish first.
        tabs->removeTab(i);
        page->deleteLater();
    }
    // Each window follows its page.
    for (DetachedTabWindow *detached : window->detachedWindows()) {
        QWidget *page = detached->content();
        if (page && page->property(TabProperty::tabKey).toString() == key)
            page->deleteLater();
    }
}

void Quaysight::onTabCloseRequested(int index)
{
    if (!window)
        return;
    QTabWidget *tabs = window->tabWidget();
    QWidget *page = tabs->widget(index);
    if (!page)
        return;
    const bool persistent = page->property(TabProperty::persistent).toBool();
    // The page survives this call, still with a parent inside the tab widget, so both branches
    // below have to settle what becomes of it.
    tabs->removeTab(index);
    if (persistent) {
        // Its creator keeps it and may show it again.
        page->setParent(nullptr);
        page->hide();
    } else {
        page->deleteLater();
    }
}

// Reapplies what belongs to a tab and not to its page: the menu button and, if the node is
// offline, the text colour and greyed icon. The state is read from the page, so the caller needs
// only the new index.
void Quaysight::restoreTabDecorations(QWidget *page, int index)
{
    if (!page)
        return;
    if (QMenu *menu = nodeTabMenuOf(page))
        setTabMenuButton(index, menu);
    const auto *cover = page->findChild<QWidget *>(QString::fromLatin1(offlineOverlayName),
                                                   Qt::FindDirectChildrenOnly);
    // isHidden() tells whether the overlay itself was switched off. isVisible() would also be
    // false on a page in a background tab, and an offline node would come back looking online.
    if (cover && !cover->isHidden() && window) {
        QTabWidget *tabs = window->tabWidget();
        tabs->tabBar()->setTabTextColor(index, offlineTabText);
        tabs->setTabIcon(index, greyedIcon(page->property(TabProperty::tabIcon).value<QIcon>()));
    }
}

// Updates each page with the node's key, first in detached windows, then in the tabs. The two need
// different handling: a window has only its icon to change, a tab its text colour too.
void Quaysight::setNodeTabsOnline(const QString &interfaceId, quint8 nodeId, bool online)
{
    if (!window || !window->tabWidget())
        return;
    const QString key = nodeTabKey(interfaceId, nodeId);
    for (DetachedTabWindow *detached : window->detachedWindows()) {
        QWidget *page = detached->content();
        if (!page || page->property(TabProperty::tabKey).toString() != key)
            continue;
        const QIcon icon = page->property(TabProperty::tabIcon).value<QIcon>();
        detached->setWindowIcon(online ? icon : greyedIcon(icon));
        setOfflineOverlay(page, !online);
    }
    QTabWidget *tabs = window->tabWidget();
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget *page = tabs->widget(i);
        if (!page || page->property(TabProperty::tabKey).toString() != key)
            continue;
        const QIcon icon = page->property(TabProperty::tabIcon).value<QIcon>();
        tabs->tabBar()->setTabTextColor(i, online ? onlineTabText : offlineTabText);
        tabs->setTabIcon(i, online ? icon : greyedIcon(icon));
        setOfflineOverlay(page, !online);
    }
}

// The overlay is created the first time a page goes offline and afterwards only hidden and shown
// again. Hiding it also removes its key filter from the application.
void Quaysight::setOfflineOverlay(QWidget *page, bool on)
{
    if (!page)
        return;
    auto *cover = page->findChild<QWidget *>(QString::fromLatin1(offlineOverlayName),
                                             Qt::FindDirectChildrenOnly);
    if (!on) {
        if (cover)
            cover->hide();
        return;
    }
    if (!cover) {
        cover = new OfflineOverlay(page);
        // Installed together with the overlay, so once per page; it brings the page's resizes to
        // eventFilter().
        page->installEventFilter(this);
    }
    // Done on every showing: raise() puts the overlay above controls added to the page since the
    // last time.
    cover->setGeometry(page->rect());
    cover->raise();
    cover->show();
}

// No layout manages the overlay, so it has to be resized by hand, or a page that grew would have
// an uncovered strip with live controls. The event is passed on, as the page needs it too.
bool Quaysight::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched->isWidgetType()) {
        auto *page = static_cast<QWidget *>(watched);
        if (auto *cover = page->findChild<QWidget *>(QString::fromLatin1(offlineOverlayName),
                                                     Qt::FindDirectChildrenOnly))
            cover->setGeometry(page->rect());
    }
    return QObject::eventFilter(watched, event);
}

void Quaysight::showAbout()
{
    if (aboutDialog)
        aboutDialog->exec();
}

void Quaysight::showAboutQt()
{
    if (aboutQtDialog)
        aboutQtDialog->exec();
}

// Creates the dialog on first use, and in any case shows it and brings it to the front. It does
// not block, unlike the one in editInterfaceSettings().
CommunicationSettingsDialog *Quaysight::communicationSettingsDialog()
{
    if (!commSettingsDialog) {
        commSettingsDialog = new CommunicationSettingsDialog(window);
        // Closing destroys the dialog, so the test above depends on the member reading as null
        // from then on; the next call then builds a new one.
        commSettingsDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    commSettingsDialog->show();
    commSettingsDialog->raise();
    commSettingsDialog->activateWindow();
    return commSettingsDialog;
}

void Quaysight::showCommunicationSettings(const QString &interfaceId)
{
    CommunicationSettingsDialog *dialog = communicationSettingsDialog();
    if (!interfaceId.isEmpty())
        dialog->selectInterface(interfaceId);
    // Called by name, because the panel is known here only as a QWidget. The compiler does not
    // check the name: renaming the method there would make this call fail at run time.
    if (firmwareLoader)
        QMetaObject::invokeMethod(firmwareLoader, "refreshInterfaces");
}

void Quaysight::openFirmwareLoader()
{
    // No interface and a null target stand for an opening without a preselection, so an installed
    // opener has to accept both.
    if (const AppHooks::FirmwareLoaderOpener &opener = AppHooks::installed().firmwareLoader)
        opener(this, QString(), nullptr);
}

void Quaysight::openFirmwareLoaderFor(const QString &interfaceId,
                                      const FirmwareCatalog::Target &target)
{
    // The address is that of the caller's object. An opener that needs the target beyond this call
    // has to copy it.
    if (const AppHooks::FirmwareLoaderOpener &opener = AppHooks::installed().firmwareLoader)
        opener(this, interfaceId, &target);
}

QWidget *Quaysight::firmwareLoaderPanel() const
{
    return firmwareLoader;
}

void Quaysight::setFirmwareLoaderPanel(QWidget *panel)
{
    firmwareLoader = panel;
}

// A page that is not among the tabs is taken to sit in a window of its own, which is then shown
// and raised instead.
void Quaysight::showTabPage(QWidget *page)
{
    if (!page || !window)
        return;
    QTabWidget *tabs = window->tabWidget();
    const int index = tabs->indexOf(page);
    if (index >= 0) {
        tabs->setCurrentIndex(index);
        return;
    }
    QWidget *detached = page->window();
    detached->show();
    detached->raise();
    detached->activateWindow();
}

void Quaysight::showInterfaceSettings()
{
    communicationSettingsDialog()->selectFirstInterface();
}

// If the modeless dialog is already open it is reused, so that two dialogs do not edit the same
// settings side by side. Otherwise a modal one lives on the stack, and the call returns only once
// it is closed.
void Quaysight::editInterfaceSettings(const QString &interfaceId)
{
    if (commSettingsDialog) {
        showCommunicationSettings(interfaceId);
        return;
    }
    CommunicationSettingsDialog dialog(window);
    dialog.selectInterface(interfaceId);
    dialog.exec();
}

void Quaysight::openReglistFile(quint8 kind, const QString &path, const QString &interfaceId,
                                quint8 nodeId)
{
    auto *page = new OfflineDatabase;
    // Read before addTab() brings the new page to the front, or it would name that page itself.
    const QPointer<QWidget> cameFrom = window ? window->tabWidget()->currentWidget() : nullptr;
    addTab(page, QIcon(iconPath("database.png")), tr("Reglist"), interfaceId, nodeId);
    const QPointer<OfflineDatabase> guarded(page);
    // Shared by cancel and failure. The tab is removed first, while the page can still be found in
    // it, and the deletion is deferred because this runs inside a signal of that very page.
    const auto closeEmptyTab = [this, guarded, cameFrom] {
        if (!guarded)
            return;
        removeCancelledTab(guarded, cameFrom);
        guarded->deleteLater();
    };
    connect(page, &DatabaseWidget::loadCancelled, this, closeEmptyTab);
    // Refused after its message, a file leaves nothing to show: no empty tab stays behind it.
    // A list shown before (a reload the page made itself) keeps its tab.
    connect(page, &DatabaseWidget::loadFailed, this, [guarded, closeEmptyTab] {
        if (guarded && !guarded->model)
            closeEmptyTab();
    });
    // All three outcomes are connected before the load starts, so none can be missed.
    connect(page, &DatabaseWidget::dbLoaded, this, &Quaysight::onReglistFileLoaded);
    // Only kind 1 sets the first argument; every other value counts as the other case.
    page->loadFileInBackground(kind == 1, path);
}

void Quaysight::removeCancelledTab(QWidget *page, QWidget *cameFrom)
{
    if (!window || !page)
        return;
    QTabWidget *tabs = window->tabWidget();
    // Not found means that the tab was closed or the page detached meanwhile; nothing is moved
    // then.
    const int index = tabs->indexOf(page);
    if (index < 0)
        return;
    // Nothing the user cancelled moves them: the tab bar would bring the removed tab's neighbour
    // to the front, another page than theirs, where their next click would land.
    const bool inFront = tabs->currentIndex() == index;
    tabs->removeTab(index);
    // With tabs A, B and C, where C was opened from A, removing C would bring B to the front; this
    // returns to A. If the user had already moved to another tab, inFront is false and they stay
    // there. cameFrom may be null or no longer a tab, hence both tests.
    if (inFront && cameFrom && tabs->indexOf(cameFrom) >= 0)
        tabs->setCurrentWidget(cameFrom);
}

// Finds its page through sender(), so it works only as a slot called by the page's signal; a
// direct call would find none and return. Until it runs the tab carries the general title
// "Reglist".
void Quaysight::onReglistFileLoaded()
{
    auto *page = qobject_cast<OfflineDatabase *>(sender());
    if (!page || !window)
        return;
    QTabWidget *tabs = window->tabWidget();
    const int index = tabs->indexOf(page);
    if (index < 0)
        return;
    const QString fileName = QFileInfo(page->reglistPath).fileName();
    // The property is updated along with the tab text, so that a title taken from the page later
    // is the file name too.
    page->setProperty(TabProperty::tabTitle, fileName);
    page->setProperty(TabProperty::tabFilePath, page->reglistPath);
    tabs->setTabText(index, fileName);
}

// Asks for a file and starts reading it; the callback adds the tab when the read is done.
// Cancelling the file dialog gives an empty path and ends here.
void Quaysight::openIniFile(const QString &interfaceId, quint8 nodeId)
{
    const QString path = QFileDialog::getOpenFileName(
        window, tr("Open configuration"), CommunicationSettings::instance()->configFileFolderPath,
        tr("INI Files (*.ini);;All Files (*)"));
    if (path.isEmpty())
        return;
    // Read in the background: a large file must not hold the window. The tab opens only once
    // the file has read whole.
    auto *page = new IniViewerWidget;
    // The read can outlast this object, so the callback tests the guarded pointer before using it.
    const QPointer<Quaysight> self(this);
    page->loadFileInBackground(
        path, window,
        [self, page, path, interfaceId, nodeId](IniViewerWidget::LoadOutcome outcome,
                                                const QString &refused) {
            // The page has no parent until it becomes a tab, so every path that does not add it
            // must delete it here. Only a failure is reported; any other outcome that is not a
            // load closes without a message.
            if (outcome != IniViewerWidget::LoadOutcome::Loaded || !self) {
                page->deleteLater();
                if (outcome == IniViewerWidget::LoadOutcome::Failed && self)
                    self->showIniLoadFailure(path, refused);
                return;
            }
            self->addTab(page, QIcon(iconPath("settings.png")),
                         tr("Config | %1").arg(QFileInfo(path).fileName()), interfaceId, nodeId);
            page->setProperty(TabProperty::tabFilePath, path);
        });
}

void Quaysight::showIniLoadFailure(const QString &path, const QString &refused)
{
    // The read names every cause it met; without one the file was read and held no entry. It is
    // never opened again to find words: a pipe would hold the window in that open.
    const QString reason =
        !refused.isEmpty() ? refused : tr("No valid configuration entries were found.");
    QMessageBox box(QMessageBox::Warning, tr("Open configuration"),
                    tr("Could not load %1:\n%2").arg(QDir::toNativeSeparators(path), reason),
                    QMessageBox::Ok, window);
    // The path and the reason come from outside the program, so they are shown as plain text;
    // automatic detection could take characters in a file name for markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
