/*
 * Runs the page of one node and links its register session to the interface's manager. setIdentity
 * calls for the Reglist lookup, and attachSession wires up the session. Its dbLoaded signal then
 * replaces the missing-Reglist panel by the register view, while sessionLoadFailed brings that
 * panel up. A value written in the session passes through onSessionWrite and writeRegisterReq to
 * the manager, and the outcome comes back through writeFinalized or writeRefused. The menu entries
 * that need registers depend on the online state and the loaded model, which updateActions
 * applies.
 */
#include "VLMNodeBase.h"

#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "HwFwBar.h"
#include "DatasheetDialog.h"
#include "MainWindow.h"
#include "NodesLogging.h"
#include "OnlineDatabase.h"
#include "PeriodicView.h"
#include "Quaysight.h"
#include "ReglistMissingPanel.h"
#include "SerialBusSettings.h"
#include "VLMQuaysight.h"
#include "VarTreeModel.h"

#include <QAction>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QtDebug>

VLMNodeBase::VLMNodeBase(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
                         VLMQuaysight *manager, QWidget *parent)
    : QWidget(parent)
    , ifaceId(interfaceId)
    , m_nodeId(nodeId)
    , kind(nodeKind)
    , hwInfo(hwInfo)
    , mgr(manager)
{
    settings = CommunicationSettings::instance()->settingsFor(interfaceId);

    // Without a manager nothing is connected: the page can be shown, but its read and write
    // requests go nowhere.
    if (manager) {
        // The manager is the context object, so the connection ends with it. The node id is added
        // here because the page's own signal carries just the register.
        connect(this, &VLMNodeBase::readRegisterRequest, manager, [this](uint8_t reg) {
            if (mgr)
                mgr->requestRegisterRead(m_nodeId, reg);
        });
        connect(this, &VLMNodeBase::writeMessage, manager, &VLMQuaysight::onPageWrite);
        connect(manager, &VLMQuaysight::writeFinalized, this,
                [this](uchar node, uint8_t reg, bool ok) {
                    // The signal carries a node id, and results of other nodes must not reach this
                    // page's session.
                    if (node != m_nodeId)
                        return;
                    // The view that wrote shows the failure; the port has logged why.
                    if (!ok)
                        qCDebug(lcNodes).noquote()
                            << "Write failed for node" << int(node) << "reg"
                            << QStringLiteral("0x") +
                                   QStringLiteral("%1").arg(reg, 2, 16, QLatin1Char('0')).toUpper();
                    // Passed on for success and failure alike, so that the session can settle the
                    // write it is waiting for.
                    if (sessionDb)
                        sessionDb->onWriteFinalized(reg, ok);
                });
        connect(manager, &VLMQuaysight::writeRefused, this, [this](uchar node, uint8_t reg) {
            // A refused write takes its own path, since the user is told something different than
            // for an unanswered one.
            if (node == m_nodeId && sessionDb)
                sessionDb->onWriteRefused(reg);
        });
    }
}

VLMNodeBase::~VLMNodeBase() = default;

uint8_t VLMNodeBase::guiAddress() const
{
    // Every interface with a manager has settings; without them the page answers as address 0.
    return settings ? settings->guiAddress : 0;
}

OnlineDatabase *VLMNodeBase::session() const
{
    return sessionDb;
}

ReglistMissingPanel *VLMNodeBase::missingPanel() const
{
    return panel;
}

QMenu *VLMNodeBase::nodeMenu() const
{
    return menu;
}

PeriodicView *VLMNodeBase::onlineTreeView() const
{
    return treeView;
}

SerialBusSettings *VLMNodeBase::interfaceSettings() const
{
    return settings;
}

Quaysight *VLMNodeBase::root() const
{
    return rootObject;
}

bool VLMNodeBase::setIdentity(uint32_t newFwInfo, uint32_t newFwBuild)
{
    fwInfo = newFwInfo;
    fwBuild = newFwBuild;
    // These flags tell a firmware value of 0 that was really read from one not known yet;
    // firmwareTarget relies on them.
    fwInfoKnown = true;
    fwBuildKnown = true;
    // Called last, so that the lookup already sees the new firmware values.
    lookupReglist();
    return true;
}

void VLMNodeBase::buildNodeMenu(Quaysight *newRoot, const QString &label)
{
    rootObject = newRoot;
    ifaceLabel = label;
    // The tab is opened before the menu is built, because the menu button is attached to that tab
    // further down.
    QWidget *page = mainWidget();
    page->setProperty("helpAnchor", QStringLiteral("node-menu"));
    if (rootObject)
        rootObject->openNodeTab(page, ifaceId, ifaceLabel, m_nodeId, kind);

    menu = createConfigurationMenu();
    // A page without a configuration menu of its own still gets the common entries below.
    if (!menu)
        menu = new QMenu(this);
    menu->addSeparator();
    // The entry exists only when an opener is installed at this moment; one installed later does
    // not add it to this menu.
    if (AppHooks::installed().firmwareLoader) {
        firmwareAction = menu->addAction(QIcon(QStringLiteral(":/resources/icons/FWupload.png")),
                                         tr("Update Firmware..."));
        connect(firmwareAction, &QAction::triggered, this, [this] {
            // Read when chosen: the installed opener may have been replaced since.
            const AppHooks::FirmwareLoaderOpener &opener = AppHooks::installed().firmwareLoader;
            const FirmwareCatalog::Target target = firmwareTarget();
            if (opener)
                opener(rootObject, ifaceId, &target);
        });
    }
    datasheetAction =
        menu->addAction(QIcon(QStringLiteral(":/resources/icons/file.png")), tr("Datasheet..."));
    connect(datasheetAction, &QAction::triggered, this, &VLMNodeBase::openDatasheetDialog);
    menu->addSeparator();
    closeAction =
        menu->addAction(QIcon(QStringLiteral(":/resources/icons/close.png")), tr("Close node"));
    connect(closeAction, &QAction::triggered, this, &VLMNodeBase::requestClose);

    if (rootObject) {
        // The page's own tab, even when another tab of the node was opened first.
        int index = -1;
        if (MainWindow *window = rootObject->mainWindow())
            index = window->tabWidget()->indexOf(page);
        // Falls back to a search by interface and node when there is no main window or the page is
        // not itself a tab, for example when it sits inside another widget.
        if (index < 0)
            index = rootObject->findNodeTab(ifaceId, m_nodeId);
        if (index >= 0)
            rootObject->setTabMenuButton(index, menu);
    }
    // Sets the first enabled state; until setOnline and a loaded session change it, the register
    // entries may be grey.
    updateActions();
}

void VLMNodeBase::openDatasheetDialog()
{
    const FirmwareCatalog::Target target = firmwareTarget();
    // A child of the page, so it is destroyed with the page at the latest. show() does not block,
    // and the page goes on working behind it.
    auto *dialog = new DatasheetDialog(target.hwType, target.hwRevision, this);
    dialog->show();
}

void VLMNodeBase::requestClose()
{
    // Later, so that the page is never deleted inside its own handler.
    const QPointer<VLMQuaysight> manager = mgr;
    // Copied, since the page may be gone by the time the timer fires. With the manager as context
    // the call is dropped if the manager has gone too.
    const uchar node = m_nodeId;
    if (manager)
        QTimer::singleShot(0, manager, [manager, node] {
            if (manager)
                manager->closeNode(node);
        });
}

void VLMNodeBase::setOnline(bool value)
{
    online = value;
    updateActions();
}

void VLMNodeBase::updateActions()
{
    if (!menu)
        return;
    // Views that read or write registers wait for the node's Reglist to be in place.
    const bool enabled = online && sessionDb && sessionDb->model;
    for (QAction *action : menu->actions()) {
        // These three need no register access and stay usable when the node is offline or its
        // Reglist is missing.
        if (action == closeAction || action == firmwareAction || action == datasheetAction)
            action->setEnabled(true);
        else
            action->setEnabled(enabled);
    }
}

void VLMNodeBase::attachSession(OnlineDatabase *session)
{
    // Null detaches the page from its session pointer; there is then nothing to connect.
    sessionDb = session;
    if (!session)
        return;
    connect(session, &OnlineDatabase::dbLoaded, this, &VLMNodeBase::onDatabaseLoaded);
    connect(session, &OnlineDatabase::writeData, this, &VLMNodeBase::onSessionWrite);
    // The register number is dropped here, as the message shows the register by name.
    connect(session, &OnlineDatabase::writeFailed, this,
            [this](quint8, const QString &name, bool refused) { showWriteFailure(name, refused); });
    connect(session, &OnlineDatabase::readRegisterRequest, this,
            [this](uint8_t reg) { emit readRegisterRequest(reg); });
}

void VLMNodeBase::sessionLoadFailed(const QString &fileName, const QString &folder)
{
    // Cuts all connections from the failed session to this page, so that a late signal from it
    // cannot build the view or send a write. The session object itself is not deleted here.
    if (sessionDb)
        disconnect(sessionDb, nullptr, this, nullptr);
    sessionDb = nullptr;
    showReglistMissingPanel(fileName, folder);
    // The server's own file did not load: fetching it again would only fail again.
    if (!gatewayFile.isEmpty() && fileName == gatewayFile)
        panel->setGatewayState(ReglistMissingPanel::NotAvailable);
    else
        startGatewayLookup();
    updateActions();
}

void VLMNodeBase::onDatabaseLoaded()
{
    if (panel) {
        panel->hide();
        // Deleted from the event loop, because a signal of the panel may still be on the stack.
        // The pointer is cleared at once, so that the page does not use a panel about to go.
        panel->deleteLater();
        panel = nullptr;
    }
    // The view is built before the actions are updated, so a menu entry does not become usable
    // ahead of the page it belongs to.
    buildPage();
    updateActions();
}

void VLMNodeBase::onSessionWrite(const QString &address, uint value)
{
    // The address is read as hexadecimal with or without a prefix: " 0x1F " and "1F" both give
    // register 31, and "10" gives 16, not ten.
    QString text = address.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const uint reg = text.toUInt(&ok, 16);
    // An unreadable address must not become register 0, the node address.
    if (!ok) {
        qCWarning(lcNodes).noquote() << "VLMNodeBase: register address" << address
                                     << "is not a hexadecimal number -- not written";
        return;
    }
    // Register numbers are 8 bits on the wire: a larger one would write another register.
    if (reg > 0xFF) {
        // For example "0x1FF" is 511, which the cast to 8 bits below would turn into register
        // 0xFF.
        qCWarning(lcNodes).noquote()
            << "VLMNodeBase: register address"
            << QStringLiteral("0x") + QString::number(reg, 16).toUpper()
            << "does not fit the 8-bit register numbers of the node protocol -- "
               "not written";
        return;
    }
    const Message msg = writeRegisterReq(uint8_t(reg), value);
    // A length of 0 is writeRegisterReq's sign that no message could be built.
    if (msg.len != 0)
        emit writeMessage(msg);
}

void VLMNodeBase::showWriteFailure(const QString &registerName, bool refused)
{
    // Unanswered, the node may have taken it: its value is read again.
    const QString text =
        (refused ? tr("Write to %1 failed: node %2 did not take the value")
                 : tr("Write to %1 failed: node %2 did not answer; its value is read again"))
            .arg(registerName, QString::number(m_nodeId));
    // The status bar is optional; the signal below goes out even when the page has no main window.
    if (rootObject) {
        if (MainWindow *window = rootObject->mainWindow())
            window->statusBar()->showMessage(text, writeFailureShownMs);
    }
    emit writeFailureShown(text);
}

QString VLMNodeBase::reglistFolder() const
{
    return CommunicationSettings::instance()->regListFolderPath;
}

Message VLMNodeBase::writeRegisterReq(uint8_t reg, uint value)
{
    Message msg;
    // All fields are set here, so that neither of the two forms below sends leftover bytes.
    msg.payload.fill(0);
    msg.reserved = 0;
    msg.rxTimeTag = 0;
    msg.crc = 0;
    msg.ext = false;
    msg.prio = 0;
    msg.msgId = 0;
    msg.formatForced = false;
    msg.dest = m_nodeId;
    msg.src = guiAddress();

    // Every register except 0 is written with its 32-bit value and the verifying command. Register
    // 0 is the node address and needs the longer form below.
    if (reg != 0) {
        msg.setValue32(value);
        msg.len = 11;
        msg.cmd = Message::writeVerify;
        msg.reg = reg;
        return msg;
    }

    // The node takes a new address only together with its own serial number.
    VarTreeModel *model = sessionDb ? sessionDb->model : nullptr;
    // The register is looked up first and fetched only if the model knows it; a missing session,
    // model or register all end as null.
    const RegisterRecord *serial = model && model->findByAddress(defaultSerialNumberRegister)
                                       ? model->registerAt(defaultSerialNumberRegister)
                                       : nullptr;
    // A listed serial number that has not been read yet is no use either: the node would be
    // addressed with a wrong one. The caller gets an empty message instead.
    if (!serial || !serial->hasValue) {
        qCWarning(lcNodes)
            << "writeRegisterReq: serial number node not found, cannot write address";
        Message none;
        none.len = 0;
        return none;
    }
    const quint32 number = serial->value;
    // The low 16 bits of the address come first, then the serial number, both with the lowest byte
    // first. Address 5 with serial number 0x00012345 gives the bytes 05 00 45 23 01 00.
    msg.payload[0] = quint8(value & 0xFF);
    msg.payload[1] = quint8((value >> 8) & 0xFF);
    for (int i = 0; i < 4; ++i)
        msg.payload[2 + i] = quint8((number >> (8 * i)) & 0xFF);
    // Six payload bytes against the four of a plain 32-bit write, hence 13 instead of 11.
    msg.len = 13;
    msg.cmd = Message::writeReg;
    msg.reg = 0;
    return msg;
}

uint8_t VLMNodeBase::serialNumberRegister() const
{
    return defaultSerialNumberRegister;
}

void VLMNodeBase::buildPage()
{
    // Must come before createOnlineView, which shows the texts this fills in.
    splitIdentity();
    QWidget *view = createOnlineView();
    auto *area = new QScrollArea(this);
    // The view grows with the page, and scroll bars appear once the page is smaller than the
    // view's minimum size.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (view)
        area->setWidget(view);
    // A widget takes one layout, so an existing box layout is reused and the scroll area is added
    // at its end.
    auto *box = qobject_cast<QBoxLayout *>(layout());
    if (!box)
        box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(area);
}

bool VLMNodeBase::autoOpenDatabase() const
{
    return false;
}

FirmwareCatalog::Target VLMNodeBase::firmwareTarget() const
{
    // Unknown firmware is passed as 0 and an unknown build as -1. The build is widened to 64 bits
    // so that -1 stays distinct from every 32-bit build number, 0 included.
    return FirmwareCatalog::Target::fromInfo(hwInfo, fwInfoKnown ? fwInfo : 0,
                                             fwBuildKnown ? qint64(fwBuild) : -1);
}

QWidget *VLMNodeBase::createOnlineView()
{
    auto *view = new QWidget(this);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(8);
    layout->addWidget(createHwFwBar(texts, view), 0, Qt::AlignLeft | Qt::AlignTop);
    // Without a loaded model the view holds just the hardware and firmware bar, and treeView keeps
    // its former value.
    if (sessionDb && sessionDb->model) {
        auto *periodic = new PeriodicView(sessionDb, view);
        periodic->setObjectName(QStringLiteral("onlineTreeView"));
        layout->addWidget(periodic);
        treeView = periodic;
    }
    return view;
}

QMenu *VLMNodeBase::createConfigurationMenu()
{
    auto *configMenu = new QMenu(this);
    const QIcon database(QStringLiteral(":/resources/icons/database.png"));
    const uchar node = m_nodeId;
    connect(configMenu->addAction(database, tr("Configuration Menu")), &QAction::triggered, this,
            [this, node] {
                // The manager is checked when the entry is chosen, not when the menu is built, as
                // the menu may outlive it.
                if (mgr)
                    mgr->openDatabaseTab(node);
            });
    // The plot views come with the program's openers; without one an entry would do nothing.
    const auto addViewEntry = [this, configMenu,
                               node](const char *icon, const QString &text,
                                     void (VLMQuaysight::*open)(uchar, QWidget *)) {
        // The entries differ just in icon, text and the manager method to call, so the method is
        // passed as a member pointer. The page goes along as the widget argument.
        connect(configMenu->addAction(QIcon(QLatin1String(icon)), text), &QAction::triggered, this,
                [this, node, open] {
                    if (mgr)
                        (mgr->*open)(node, this);
                });
    };
    // Checked once, while the menu is being built.
    if (AppHooks::installed().trend)
        addViewEntry(":/resources/icons/trend.png", tr("Real Time Trend"),
                     &VLMQuaysight::openRealTimeTrend);
    if (AppHooks::installed().oscilloscope)
        addViewEntry(":/resources/icons/oscilloscope.png", tr("Oscilloscope"),
                     &VLMQuaysight::openOscilloscope);
    connect(configMenu->addAction(database, tr("Configuration File (.ini)")), &QAction::triggered,
            this, [this, node] {
                if (mgr)
                    mgr->openConfigurationFile(node);
            });
    return configMenu;
}

void VLMNodeBase::splitIdentity()
{
    // Splits the identity as it stands now; a later change shows up after another call, followed
    // by a new view.
    texts = splitIdentityText(identity);
}

QWidget *VLMNodeBase::mainWidget()
{
    return this;
}
