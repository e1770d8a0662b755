#include "Quaysight.h"

#include "AppHooks.h"

#include "CommunicationSettingsDialog.h"

#include "CommunicationSettings.h"
#include "IniViewerWidget.h"
#include "MainWindow.h"
#include "MenuButton.h"
#include "OfflineDatabase.h"
#include "TabProperties.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace {

constexpr int callerLabelKind = 9;

Quaysight::CommunicationFactory communicationFactory = nullptr;

QString iconPath(const char *file)
{
    return QStringLiteral(":/resources/icons/") + QLatin1String(file);
}

} // namespace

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
    window = new MainWindow(nullptr, this);
    connect(window->tabWidget(), &QTabWidget::tabCloseRequested, this,
            &Quaysight::onTabCloseRequested);
    window->tabReattachedHook = [this](QWidget *page, int index) {
        restoreTabDecorations(page, index);
    };
    if (communicationFactory)
        hub = communicationFactory(window, this);
}

Quaysight::~Quaysight()
{
    // Before the main window, whose children the hub's node sessions still reach.
    delete hub.data();
    delete window;
}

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

int Quaysight::addTab(QWidget *page, const QIcon &icon, const QString &title,
                      const QString &interfaceId, quint8 nodeId)
{
    if (!page || !window)
        return -1;
    if (!interfaceId.isEmpty() || nodeId != 0)
        page->setProperty(TabProperty::tabKey, nodeTabKey(interfaceId, nodeId));
    page->setProperty(TabProperty::tabTitle, title);
    page->setProperty(TabProperty::tabIcon, icon);
    page->setWindowTitle(title);

    QTabWidget *tabs = window->tabWidget();
    const int index = tabs->addTab(page, icon, title);
    tabs->setCurrentIndex(index);
    repolishRecursively(page);
    return index;
}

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
    addTab(panel, QIcon(iconPath("trend.png")), label, interfaceId, 0);
}

void Quaysight::openPlotData()
{
    if (const AppHooks::RootOpener &opener = AppHooks::installed().plotData)
        opener(this);
}

void Quaysight::openOscilloscopeFile()
{
    if (const AppHooks::RootOpener &opener = AppHooks::installed().oscilloscopeData)
        opener(this);
}

QString Quaysight::nodeTabTitle(const QString &interfaceId, const QString &label, quint8 nodeId,
                                int kind) const
{
    if (window) {
        const QString sidebarLabel = window->nodeLabel(interfaceId, nodeId);
        if (!sidebarLabel.isEmpty())
            return sidebarLabel;
    }
    const QString pattern = QStringLiteral("%1 | %2");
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
    setNodeTabMenu(page, menu);

    QTabBar *bar = tabs->tabBar();
    QPushButton *button = makeTabMenuButton(
        bar, QStringLiteral("TabMenuButton"),
        tr("Node menu: Configuration Menu, Real Time Trend, Oscilloscope... (or right-click the "
           "tab)"));
    button->setProperty(TabProperty::isMenuButton, true);
    const QPointer<QMenu> guardedMenu(menu);
    connect(button, &QPushButton::clicked, button, [button, guardedMenu] {
        if (guardedMenu)
            guardedMenu->exec(button->mapToGlobal(QPoint(0, button->height())));
    });
    QWidget *previous = bar->tabButton(tabIndex, QTabBar::RightSide);
    bar->setTabButton(tabIndex, QTabBar::RightSide, button);
    // The tab bar only hides a replaced button.
    if (previous && previous->property(TabProperty::isMenuButton).toBool())
        previous->deleteLater();
}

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
    const QString key = nodeTabKey(interfaceId, nodeId);
    // From the end, so that removing one tab does not skip the next.
    for (int i = tabs->count() - 1; i >= 0; --i) {
        QWidget *page = tabs->widget(i);
        if (!page || page->property(TabProperty::tabKey).toString() != key)
            continue;
        tabs->removeTab(i);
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
    tabs->removeTab(index);
    if (persistent) {
        // Its creator keeps it and may show it again.
        page->setParent(nullptr);
        page->hide();
    } else {
        page->deleteLater();
    }
}

void Quaysight::restoreTabDecorations(QWidget *page, int index)
{
    if (!page)
        return;
    if (QMenu *menu = nodeTabMenuOf(page))
        setTabMenuButton(index, menu);
}

CommunicationSettingsDialog *Quaysight::communicationSettingsDialog()
{
    if (!commSettingsDialog) {
        commSettingsDialog = new CommunicationSettingsDialog(window);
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
}

void Quaysight::showInterfaceSettings()
{
    communicationSettingsDialog()->selectFirstInterface();
}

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
    addTab(page, QIcon(iconPath("database.png")), tr("Reglist"), interfaceId, nodeId);
    const QPointer<OfflineDatabase> guarded(page);
    connect(page, &DatabaseWidget::loadCancelled, this, [this, guarded] {
        if (!guarded)
            return;
        if (window) {
            QTabWidget *tabs = window->tabWidget();
            const int index = tabs->indexOf(guarded);
            if (index >= 0)
                tabs->removeTab(index);
        }
        guarded->deleteLater();
    });
    connect(page, &DatabaseWidget::dbLoaded, this, &Quaysight::onReglistFileLoaded);
    page->loadFile(kind == 1, path);
}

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
    page->setProperty(TabProperty::tabTitle, fileName);
    page->setProperty(TabProperty::tabFilePath, page->reglistPath);
    tabs->setTabText(index, fileName);
}

void Quaysight::openIniFile(const QString &interfaceId, quint8 nodeId)
{
    const QString path = QFileDialog::getOpenFileName(
        window, tr("Open configuration"), CommunicationSettings::instance()->configFileFolderPath,
        tr("INI Files (*.ini);;All Files (*)"));
    if (path.isEmpty())
        return;
    auto *page = new IniViewerWidget;
    if (!page->loadFile(path)) {
        delete page;
        return;
    }
    addTab(page, QIcon(iconPath("settings.png")), tr("Config | %1").arg(QFileInfo(path).fileName()),
           interfaceId, nodeId);
    page->setProperty(TabProperty::tabFilePath, path);
}
