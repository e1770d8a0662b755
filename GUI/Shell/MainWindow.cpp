/*
 * Assembles the main window: a splitter with the sidebar on the left and a stack on the right that
 * shows either the tabs or the getting started guide. The constructor builds the widgets in
 * dependency order, and createMenus reads the installed AppHooks once, so hooks must be in place
 * before the window is made. Notifications are added later through setNotificationCenter. Node
 * pages are found by properties set on them, both in the tabs and in detached windows. Interface
 * errors open modal boxes whose nested event loops let further errors arrive meanwhile, which is
 * why their bookkeeping is done before exec.
 */
#include "MainWindow.h"

#include "FirstWindowSize.h"
#include "Quaysight.h"

#include "ShellLogging.h"

#include "AccessManager.h"
#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "Constants.h"
#include "DetachedTabWindow.h"
#include "GettingStartedWidget.h"
#include "HelpButton.h"
#include "ManualDialog.h"
#include "NotificationBanner.h"
#include "NotificationBell.h"
#include "NotificationCenter.h"
#include "TabProperties.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The names ending in Ms are milliseconds, the widths pixels. errorBoxQuietMs is 64 bits wide
// because it is compared with a difference of epoch times.
constexpr int welcomeMs = 8000;
constexpr int developerToolsMessageMs = 4000;
constexpr int interfaceErrorMs = 10000;
constexpr int notificationMessageMs = 15000;
constexpr qint64 errorBoxQuietMs = 60000;
constexpr int sidebarHintDelayMs = 2000;
constexpr int fullSidebarWidth = 300;
constexpr int splitterHandleWidth = 14;

const char *const logoFullPath = ":/resources/images/VLM_H_FC_L_RGB.png";
const char *const logoMiniPath = ":/resources/images/VLM_BW.png";

// Fits the image into a square of box pixels without distortion: 440 x 110 in a box of 220 becomes
// 220 x 55. An image that failed to load is returned null, and the label stays blank.
QPixmap scaledLogo(const char *path, int box)
{
    const QPixmap pixmap(QString::fromLatin1(path));
    if (pixmap.isNull())
        return pixmap;
    return pixmap.scaled(box, box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

MainWindow::MainWindow(QWidget *parent, Quaysight *manager)
    : QMainWindow(parent)
    , manager(manager)
{
    // A sheet that cannot be read comes back as an empty string, so the window still opens, just
    // without the styling.
    setStyleSheet(loadStyleSheet(Constants::styleSheetPath));
    // The application gets it too, for top-level windows and dialogs outside this window.
    qApp->setStyleSheet(loadStyleSheet(Constants::styleSheetPath));
    QFontDatabase::addApplicationFont(Constants::uiFontPath);

    QIcon appIcon;
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256})
        appIcon.addFile(QStringLiteral(":/resources/images/appicon/VLM_app_%1.png").arg(size),
                        QSize(size, size));
    setWindowIcon(appIcon);
    setWindowTitle(Constants::applicationName);
    setIconSize(QSize(20, 20));

    auto *central = new QWidget(this);
    central->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // setNotificationCenter looks this layout up again as a QVBoxLayout and inserts the banner
    // above the splitter row; with another layout type the banner would not be placed.
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    auto *splitterRow = new QHBoxLayout;
    splitterRow->setContentsMargins(0, 0, 0, 0);
    splitterRow->setSpacing(0);
    centralLayout->addLayout(splitterRow, 1);
    setCentralWidget(central);

    // Sidebar: logos, hint line and the tree of interfaces and nodes.
    auto *sidebar = new QFrame(central);
    sidebarFrame = sidebar;
    sidebar->setObjectName(QStringLiteral("Sidebar"));
    sidebar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    sidebar->setFixedWidth(fullSidebarWidth);
    sidebar->setAttribute(Qt::WA_StyledBackground, true);
    auto *sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(sidebar);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(4, 4, 4, 4);
    columnLayout->setSpacing(6);
    sidebarLayout->addWidget(column);

    auto *logoRow = new QHBoxLayout;
    logoRow->setContentsMargins(4, 4, 4, 4);
    logoRow->setSpacing(6);
    logoRow->setAlignment(Qt::AlignLeft);
    logoFull = new QLabel(column);
    logoFull->setObjectName(QStringLiteral("SidebarLogoFull"));
    logoFull->setPixmap(scaledLogo(logoFullPath, 220));
    logoFull->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    logoMini = new QLabel(column);
    logoMini->setObjectName(QStringLiteral("SidebarLogoMini"));
    logoMini->setPixmap(scaledLogo(logoMiniPath, 28));
    logoMini->setAlignment(Qt::AlignCenter);
    // The sidebar starts open, with the full logo showing.
    logoMini->hide();
    logoRow->addWidget(logoFull);
    logoRow->addWidget(logoMini);
    logoRow->addStretch();
    columnLayout->addLayout(logoRow);

    sidebarHint = new QLabel(column);
    tree = new QTreeWidget(column);
    columnLayout->addWidget(sidebarHint);
    columnLayout->addWidget(tree, 1);

    // Tab area.
    stack = new QStackedWidget(central);
    tabs = new QTabWidget(stack);
    // An explicit minimum width of 1 replaces the tab widget's own size hint as the lower limit,
    // so wide pages do not stop the window from shrinking. A height of 0 counts as unset.
    tabs->setMinimumSize(1, 0);
    QFont tabFont;
    tabFont.setPointSize(9);
    tabs->setFont(tabFont);
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    tabs->setElideMode(Qt::ElideRight);
    tabs->setUsesScrollButtons(true);
    tabs->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    // Delivers mouse moves over the tab bar even while no button is pressed.
    tabs->tabBar()->setMouseTracking(true);
    tabs->setProperty("helpAnchor", QStringLiteral("tabs"));
    // The handler lives outside this window and captures it, so the destructor has to clear it.
    helpRequestHandler() = [this](QWidget *, const QString &anchor) {
        ManualDialog::openUserManual(this, anchor);
    };
    // Application-wide, which also brings the tab bar's events.
    qApp->installEventFilter(this);
    connect(tabs->tabBar(), &QWidget::customContextMenuRequested, this,
            &MainWindow::onTabContextMenu);
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::selectRowForTab);

    setUpTree();
    createMenus();

    gettingStarted = createGettingStartedWidget(stack);
    stack->addWidget(gettingStarted);
    stack->addWidget(tabs);
    connect(gettingStarted, &GettingStartedWidget::showWhenEmptyChanged, this,
            &MainWindow::updateCentralPage);
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::updateCentralPage);
    // The guide was added first and is therefore current. Starting from the tabs lets
    // updateCentralPage take its normal path and refresh the check box when it switches to the
    // guide.
    stack->setCurrentWidget(tabs);
    updateCentralPage();

    splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(sidebar);
    splitter->addWidget(stack);
    // Extra window width goes to the tab area, while the sidebar keeps its own.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setHandleWidth(splitterHandleWidth);
    splitterRow->addWidget(splitter);

    // Handle 1 lies between the first and second widget; QSplitter keeps handle 0 hidden. It
    // exists only after both widgets have been added.
    QSplitterHandle *handle = splitter->handle(1);
    handle->setCursor(Qt::SplitHCursor);
    sidebarToggle = new QPushButton(handle);
    sidebarToggle->setObjectName(QStringLiteral("SidebarToggle"));
    // As wide as splitterHandleWidth, so the button fills the handle it sits on.
    sidebarToggle->setFixedSize(14, 56);
    sidebarToggle->setToolTip(tr("Toggle sidebar"));
    sidebarToggle->setCursor(Qt::PointingHandCursor);
    sidebarToggle->setIconSize(QSize(10, 10));
    sidebarToggle->setProperty("open", true);
    auto *handleLayout = new QVBoxLayout(handle);
    handleLayout->setContentsMargins(0, 0, 0, 0);
    handleLayout->addStretch();
    handleLayout->addWidget(sidebarToggle, 0, Qt::AlignHCenter);
    handleLayout->addStretch();
    connect(sidebarToggle, &QPushButton::clicked, this, &MainWindow::toggleSidebar);

    statusBar()->showMessage(tr("Welcome"), welcomeMs);

    advancedModeBadge = new QLabel(tr("Developer tools unlocked"), this);
    advancedModeBadge->setObjectName(QStringLiteral("advancedModeBadge"));
    advancedModeBadge->hide();
    statusBar()->addPermanentWidget(advancedModeBadge);
    connect(AccessManager::instance(), &AccessManager::accessChanged, advancedModeBadge,
            [this](AccessManager::Features unlocked) {
                // Visible as long as at least one feature is unlocked.
                advancedModeBadge->setVisible(unlocked != AccessManager::Features());
            });
    // The key combination has to be pressed twice in a row. The application context set below
    // makes it work from other windows of the program too.
    auto *developerTools = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+D, Ctrl+Alt+D")),
                                         this, this, &MainWindow::toggleDeveloperTools);
    developerTools->setContext(Qt::ApplicationShortcut);

    // With this window as context object, the delayed call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(sidebarHintDelayMs, this, &MainWindow::updateSidebarHint);
}

MainWindow::~MainWindow()
{
    // Ends the delivery of application events before the members and child widgets are torn down.
    qApp->removeEventFilter(this);
    helpRequestHandler() = nullptr;
}

QTabWidget *MainWindow::tabWidget() const
{
    return tabs;
}

void MainWindow::createMenus()
{
    QMenu *fileMenu = menuBar()->addMenu(tr("&File"));
    const QIcon settingsIcon(QStringLiteral(":/resources/icons/settings.png"));
    QAction *settingsAction = fileMenu->addAction(settingsIcon, tr("&Settings…"));
    settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settingsAction->setStatusTip(tr("General and interface settings"));
    // The manager is tested when the entry is used, so these entries exist without one and then do
    // nothing.
    connect(settingsAction, &QAction::triggered, this, [this] {
        if (manager)
            manager->showCommunicationSettings(QString());
    });
    fileMenu->addSeparator();
    QAction *closeTab = fileMenu->addAction(tr("Close &Tab"));
    closeTab->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)});
    closeTab->setStatusTip(
        tr("Close the current tab (node tabs close when the node is disconnected)"));
    connect(closeTab, &QAction::triggered, this, &MainWindow::closeCurrentTab);
    // Disabled only while the menu is open, so that the shortcuts always reach the action.
    connect(fileMenu, &QMenu::aboutToShow, closeTab,
            [this, closeTab] { closeTab->setEnabled(canCloseCurrentTab()); });
    connect(fileMenu, &QMenu::aboutToHide, closeTab, [closeTab] { closeTab->setEnabled(true); });
    fileMenu->addSeparator();
    QAction *quit = fileMenu->addAction(tr("&Quit"));
    quit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    quit->setStatusTip(tr("Quit Application"));
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu *communicationMenu = menuBar()->addMenu(tr("&Communication"));
    QAction *interfaceSettings =
        communicationMenu->addAction(settingsIcon, tr("&Interface Settings…"));
    interfaceSettings->setStatusTip(
        tr("Baud rate, protocol, discovery ... of the connected interfaces"));
    connect(interfaceSettings, &QAction::triggered, this, [this] {
        if (manager)
            manager->showInterfaceSettings();
    });
    QMenu *toolsMenu = menuBar()->addMenu(tr("&Tools"));
    if (manager) {
        QAction *openText = toolsMenu->addAction(
            QIcon(QStringLiteral(":/resources/icons/file.png")), tr("Open Reglist (.&txt)"));
        // The first argument selects the format: 0 for the .txt entry, 1 for the .json entry
        // below. With manager as context object the connection ends when the manager is destroyed.
        connect(openText, &QAction::triggered, manager,
                [this] { manager->openReglistFile(0, QString(), QString(), 0); });
        QAction *openJson = toolsMenu->addAction(
            QIcon(QStringLiteral(":/resources/icons/json.png")), tr("Open Reglist (.&json)"));
        connect(openJson, &QAction::triggered, manager,
                [this] { manager->openReglistFile(1, QString(), QString(), 0); });
        QAction *openIni =
            toolsMenu->addAction(QIcon(QStringLiteral(":/resources/icons/settings.png")),
                                 tr("Open &Configuration (.ini)"));
        connect(openIni, &QAction::triggered, manager,
                [this] { manager->openIniFile(QString(), 0); });
        // The separator is added only when at least one of the two file entries follows it.
        if (AppHooks::installed().oscilloscopeData || AppHooks::installed().plotData)
            toolsMenu->addSeparator();
        if (AppHooks::installed().oscilloscopeData) {
            QAction *scopeFile =
                toolsMenu->addAction(QIcon(QStringLiteral(":/resources/icons/oscilloscope.png")),
                                     tr("Open &Oscilloscope file (.csv)"));
            connect(scopeFile, &QAction::triggered, manager,
                    [this] { manager->openOscilloscopeFile(); });
        }
        if (AppHooks::installed().plotData) {
            QAction *plotFile = toolsMenu->addAction(
                QIcon(QStringLiteral(":/resources/icons/trend.png")), tr("Open &Plot file (.csv)"));
            connect(plotFile, &QAction::triggered, manager, [this] { manager->openPlotData(); });
        }
        if (AppHooks::installed().firmwareLoader) {
            toolsMenu->addSeparator();
            QAction *loader = toolsMenu->addAction(
                QIcon(QStringLiteral(":/resources/icons/FWupload.png")), tr("&Firmware Loader"));
            connect(loader, &QAction::triggered, manager, &Quaysight::openFirmwareLoader);
        }
    }
    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    // The text after the tab character is merely displayed in the shortcut column; it registers no
    // shortcut on this action.
    QAction *manual = helpMenu->addAction(tr("User &Manual\tF1"));
    connect(manual, &QAction::triggered, this,
            [this] { ManualDialog::openUserManual(this, QString()); });
    QAction *guide = helpMenu->addAction(tr("&Getting Started"));
    guide->setStatusTip(tr("How to set up communication and connect to a node"));
    connect(guide, &QAction::triggered, this, &MainWindow::showGettingStartedDialog);
    helpMenu->addSeparator();
    QAction *support = helpMenu->addAction(tr("Contact &Support..."));
    support->setStatusTip(tr("E-mail VLM support, with your app version and interfaces filled in"));
    connect(support, &QAction::triggered, this, &MainWindow::showSupportDialog);
    // Shown once the bell exists (setNotificationCenter).
    notificationsAction = helpMenu->addAction(tr("&Notifications..."));
    notificationsAction->setStatusTip(tr("News from VLM: new versions, firmware, datasheets"));
    notificationsAction->setVisible(false);
    connect(notificationsAction, &QAction::triggered, this, [this] {
        if (bell)
            bell->openPopup();
    });
    if (manager) {
        helpMenu->addSeparator();
        QAction *aboutQt = helpMenu->addAction(tr("About &Qt"));
        aboutQt->setStatusTip(tr("About Qt"));
        connect(aboutQt, &QAction::triggered, manager, [this] { manager->showAboutQt(); });
        QAction *about = helpMenu->addAction(tr("&About VLM Quaysight"));
        about->setStatusTip(tr("About VLM Quaysight"));
        connect(about, &QAction::triggered, manager, [this] { manager->showAbout(); });
    }

    // A menu whose entries are not part of this build stays out of the menu bar.
    for (QMenu *menu : {fileMenu, communicationMenu, toolsMenu, helpMenu})
        menu->menuAction()->setVisible(!menu->isEmpty());
}

// Used for the page in the central stack and for the one in the dialog, so both copies have the
// same button actions.
GettingStartedWidget *MainWindow::createGettingStartedWidget(QWidget *parent)
{
    GettingStartedWidget::Actions actions;
    actions.openInterfaceSettings = [this] {
        if (manager)
            manager->showInterfaceSettings();
    };
    actions.openManual = [this] { ManualDialog::openUserManual(this, QString()); };
    return new GettingStartedWidget(actions, parent);
}

// Chooses between guide and tabs: the guide needs both an empty tab widget and the setting
// switched on. Runs on tab changes and whenever the setting is toggled in either copy of the
// guide.
void MainWindow::updateCentralPage()
{
    if (!stack || !gettingStarted)
        return;
    const bool wanted =
        tabs->count() == 0 && CommunicationSettings::instance()->showGettingStarted();
    // The cast gives both branches of the conditional the common type QWidget.
    QWidget *target = wanted ? static_cast<QWidget *>(gettingStarted) : tabs;
    if (stack->currentWidget() == target)
        return;
    // The setting may have been changed in the dialog's copy while this page was hidden.
    if (wanted)
        gettingStarted->syncShowWhenEmpty();
    stack->setCurrentWidget(target);
}

void MainWindow::showGettingStartedDialog()
{
    // The guide already fills the central area, so a second copy would add nothing.
    if (stack && stack->currentWidget() == gettingStarted)
        return;
    // A dialog that is still open is brought to the front instead of opening another.
    if (gettingStartedDialog) {
        gettingStartedDialog->raise();
        gettingStartedDialog->activateWindow();
        return;
    }
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Getting Started"));
    setFirstWindowSize(dialog, QSize(720, 640));
    auto *layout = new QVBoxLayout(dialog);
    GettingStartedWidget *page = createGettingStartedWidget(dialog);
    layout->addWidget(page, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    layout->addWidget(buttons);
    // The Close button has the reject role, so it arrives as rejected and not as accepted.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    // updateCentralPage refreshes the embedded check box only when it switches to the guide, so
    // the box is synchronised here for the other cases.
    connect(page, &GettingStartedWidget::showWhenEmptyChanged, this, [this] {
        if (gettingStarted)
            gettingStarted->syncShowWhenEmpty();
        updateCentralPage();
    });
    gettingStartedDialog = dialog;
    dialog->show();
}

// Takes effect once: a null centre is ignored, and so is any later call, which would otherwise add
// a second bell and banner.
void MainWindow::setNotificationCenter(NotificationCenter *center)
{
    if (notificationCenter || !center)
        return;
    notificationCenter = center;
    bell = new NotificationBell(center, menuBar());
    menuBar()->setCornerWidget(bell, Qt::TopRightCorner);
    auto *banner = new NotificationBanner(
        center,
        [this] {
            if (bell)
                bell->openPopup();
        },
        centralWidget());
    // Index 0 puts the banner above the splitter row, and stretch 0 limits it to the height it
    // needs.
    if (auto *centralLayout = qobject_cast<QVBoxLayout *>(centralWidget()->layout()))
        centralLayout->insertWidget(0, banner, 0);
    connect(center, &NotificationCenter::arrived, this, &MainWindow::onNotificationsArrived);
    notificationsAction->setVisible(true);
    // The action's parent is the Help menu, as addAction created it there. createMenus hides menus
    // without visible entries, so the menu is shown again now that this one is visible.
    if (auto *helpMenu = qobject_cast<QMenu *>(notificationsAction->parent()))
        helpMenu->menuAction()->setVisible(true);
}

void MainWindow::onNotificationsArrived(const QList<Notification> &items)
{
    // The message counts what the bell shows: of a large feed the centre keeps only the newest,
    // and an item may be pruned for its age in the merge that announced it.
    QHash<qint64, QString> shownTitles;
    if (notificationCenter) {
        for (const Notification &item : notificationCenter->visibleItems()) {
            // Critical items are left out here and in the loop below, so they neither count nor
            // appear in the status bar message.
            if (!item.critical)
                shownTitles.insert(item.id, item.title);
        }
    }
    QString title;
    // If the bell shows A and B and items holds A, B, A, the scan from the end counts A, then B,
    // and stops with the map empty: two notifications. A count of 0 shows no message.
    qsizetype count = 0;
    // From the end: a feed lists its newest items last, and the scan of a large one stops once
    // it has met all that the bell shows.
    for (auto it = items.crbegin(); it != items.crend() && !shownTitles.isEmpty(); ++it) {
        const Notification &item = *it;
        if (item.critical)
            continue;
        const auto shown = shownTitles.constFind(item.id);
        if (shown == shownTitles.constEnd())
            continue;
        // The title comes from the centre's current list, not from the item announced.
        title = *shown;
        shownTitles.erase(shown); // an item updated twice in one check is one notification
        ++count;
    }
    if (count == 1)
        statusBar()->showMessage(tr("New notification: %1").arg(title), notificationMessageMs);
    else if (count > 1)
        statusBar()->showMessage(
            tr("%1 new notifications - see the bell at the top right").arg(count),
            notificationMessageMs);
}

// Works as a switch: if anything is unlocked it locks without asking, otherwise it asks for the
// password.
void MainWindow::toggleDeveloperTools()
{
    AccessManager *access = AccessManager::instance();
    if (access->unlocked() != AccessManager::Features()) {
        access->lock();
        statusBar()->showMessage(tr("Developer tools locked"), developerToolsMessageMs);
        return;
    }
    bool accepted = false;
    // The password stays in this call: it is neither logged nor kept.
    const QString password = QInputDialog::getText(this, tr("Developer tools"), tr("Password:"),
                                                   QLineEdit::Password, QString(), &accepted);
    // Cancel and a blank entry end quietly, without the warning box. Trimming serves this test
    // alone; unlock gets the text as typed.
    if (!accepted || password.trimmed().isEmpty())
        return;
    // The three features are requested together in one call.
    if (access->unlock(password, AccessManager::ReglistConversion |
                                     AccessManager::HeaderGeneration |
                                     AccessManager::MarkdownGeneration)) {
        statusBar()->showMessage(tr("Developer tools unlocked"), developerToolsMessageMs);
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Developer tools"), tr("Wrong password."),
                    QMessageBox::Ok, this);
    box.exec();
}

// Raises the tab widget's own close signal, so the menu entry and shortcuts take the same path as
// a tab's close button. The check is needed here because the action stays enabled while its menu
// is closed.
void MainWindow::closeCurrentTab()
{
    if (canCloseCurrentTab())
        emit tabs->tabCloseRequested(tabs->currentIndex());
}

bool MainWindow::canCloseCurrentTab() const
{
    // The index is -1 when there are no tabs.
    const int index = tabs->currentIndex();
    if (index < 0)
        return false;
    // Node tabs carry the node menu button and close only with their node.
    const QWidget *button = tabs->tabBar()->tabButton(index, QTabBar::RightSide);
    // A tab without a button, or with one that lacks the property, counts as closable.
    return !(button && button->property(TabProperty::isMenuButton).toBool());
}

// Searches the tabs first, then the detached windows. Several pages can carry the same key, so a
// match without a menu is passed over and the search goes on; null means that no page had one.
QMenu *MainWindow::nodeMenuFor(const QString &tabKey) const
{
    for (int i = 0; i < tabs->count(); ++i) {
        const QWidget *page = tabs->widget(i);
        if (!page || page->property(TabProperty::tabKey).toString() != tabKey)
            continue;
        if (QMenu *menu = nodeTabMenuOf(page))
            return menu;
    }
    for (const DetachedTabWindow *window : detachedWindows()) {
        const QWidget *page = window->content();
        if (!page || page->property(TabProperty::tabKey).toString() != tabKey)
            continue;
        if (QMenu *menu = nodeTabMenuOf(page))
            return menu;
    }
    return nullptr;
}

// Renames the pages of one node wherever they are. Pages with the node's key but without
// tabTitleFollowsNode keep their title.
void MainWindow::retitleNodeTabs(const QString &interfaceId, quint8 nodeId, const QString &label)
{
    const QString key = nodeTabKey(interfaceId, nodeId);
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget *page = tabs->widget(i);
        if (!page || page->property(TabProperty::tabKey).toString() != key ||
            !page->property(TabProperty::tabTitleFollowsNode).toBool())
            continue;
        // Property and visible caption are changed together so that they do not drift apart.
        page->setProperty(TabProperty::tabTitle, label);
        tabs->setTabText(i, label);
    }
    for (DetachedTabWindow *window : detachedWindows()) {
        QWidget *page = window->content();
        if (!page || page->property(TabProperty::tabKey).toString() != key ||
            !page->property(TabProperty::tabTitleFollowsNode).toBool())
            continue;
        page->setProperty(TabProperty::tabTitle, label);
        window->setWindowTitle(label);
    }
}

// The log and status bar get each report, while the modal box is held back for repeats of the same
// text from the same interface.
void MainWindow::onInterfaceError(const QString &prettyId, const QString &message)
{
    qCWarning(lcShell) << "Interface" << prettyId << "error:" << message;
    statusBar()->showMessage(tr("%1: %2").arg(prettyId, message), interfaceErrorMs);

    const QString key = prettyId + QLatin1Char('\n') + message;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto last = lastErrorTimes.constFind(key);
    // Evaluated before the insert below, which may invalidate the iterator.
    const bool suppressed = last != lastErrorTimes.cend() && now - *last < errorBoxQuietMs;
    // Suppressed repeats renew the time too, so the quiet period counts from the latest report.
    // After a box at 0 s, repeats at 50 s and 100 s stay silent, as each comes 50 s after the
    // last; one at 170 s, 70 s later, opens a box again. Stored before exec, whose event loop can
    // deliver the same error again.
    lastErrorTimes.insert(key, now);
    if (suppressed)
        return;

    // The texts come from adapters and drivers: never let them turn into rich text.
    QMessageBox box(QMessageBox::Warning, tr("Interface Error"),
                    tr("%1 reported an error:\n\n%2").arg(prettyId, message), QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    // Registered while exec runs, so that onInterfaceBack can close the box when the interface
    // recovers.
    errorBoxes.insert(prettyId, &box);
    box.exec();
    // A different error of the same interface may have put its own box here during exec; that
    // entry must stay. After onInterfaceBack there is no entry left to remove.
    if (errorBoxes.value(prettyId) == &box)
        errorBoxes.remove(prettyId);
}

void MainWindow::onInterfaceBack(const QString &prettyId, const QString &message)
{
    statusBar()->showMessage(tr("%1: %2").arg(prettyId, message), interfaceErrorMs);
    // What the box told is over.
    if (const QPointer<QMessageBox> box = errorBoxes.take(prettyId))
        box->done(QMessageBox::Ok);
}

// Warns once for each remembered pair of interface and node ID, so node 5 on two interfaces gives
// two boxes.
void MainWindow::onNodeIdConflict(const QString &prettyId, uchar nodeId)
{
    const QString key = QStringLiteral("%1:%2").arg(prettyId, QString::number(nodeId));
    if (shownIdConflicts.contains(key))
        return;
    // Remembered before the box opens, because conflicts reported during exec would otherwise
    // stack up further boxes.
    shownIdConflicts.insert(key);
    QMessageBox box(QMessageBox::Warning, tr("Duplicate Node ID"),
                    tr("A duplicate Node ID was detected on interface '%1'.\n\nNode ID: %2\n\n"
                       "Communication with devices using this ID may be unreliable until the "
                       "conflict is resolved.")
                        .arg(prettyId, QString::number(nodeId)),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Makes a stylesheet's property selectors apply again after a dynamic property has changed, which
// Qt does not do by itself. The children are included because their rules may depend on an
// ancestor's property.
void repolishRecursively(QWidget *widget)
{
    if (!widget)
        return;
    QStyle *style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    for (QObject *child : widget->children()) {
        if (auto *childWidget = qobject_cast<QWidget *>(child))
            repolishRecursively(childWidget);
    }
    widget->update();
}

// Returns the sheet as UTF-8 text, or an empty string with a logged warning if the file cannot be
// opened. Setting an empty result clears whatever sheet was there before.
QString loadStyleSheet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcShell) << "Could not open stylesheet file:" << path;
        qCDebug(lcShell) << file.errorString();
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}
