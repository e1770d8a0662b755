#pragma once

// Shared machinery of the hub tests: the root object with its hub over fresh settings, the
// sidebar's rows and switches, a thread-safe log capture and a Reglist for a simulated node;
// DialogAnswerer answers the message boxes the main window opens.

#include "Communication.h"
#include "CommunicationSettings.h"
#include "DialogAnswerer.h"
#include "MainWindow.h"
#include "NodeSimulator.h"
#include "OnlineDatabase.h"
#include "Quaysight.h"
#include "RegisterPollList.h"
#include "RegisterRecord.h"
#include "ReglistFixture.h"
#include "SerialBusSettings.h"
#include "TestEnvironment.h"
#include "ToggleSlider.h"
#include "UsbDeviceEnumerator.h"
#include "VLMNodeBase.h"
#include "VLMQuaysight.h" // before VLMNodeBase.h, whose inline manager() needs it
#include "VarTreeModel.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace HubTestKit {

inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

inline quint32 hwWord(quint32 hardwareId, quint32 revision)
{
    return (hardwareId << 16) | (revision << 8);
}

// Log lines of every thread; warnings still reach the test's output (everything with
// HUB_TEST_VERBOSE set).
class Log
{
public:
    Log()
    {
        TestEnvironment::enableDebugLines();
        current() = this;
        previous = qInstallMessageHandler(&Log::handler);
    }
    ~Log()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    int count(const QString &part) const
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    QStringList linesWith(const QString &part) const
    {
        QMutexLocker lock(&mutex);
        return lines.filter(part);
    }
    // Index of the first line containing part, or -1.
    int indexOf(const QString &part) const
    {
        QMutexLocker lock(&mutex);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(part))
                return int(i);
        }
        return -1;
    }

private:
    static Log *&current()
    {
        static Log *instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (Log *self = current()) {
            {
                QMutexLocker lock(&self->mutex);
                self->lines.append(text);
            }
            static const bool verbose = qEnvironmentVariableIsSet("HUB_TEST_VERBOSE");
            if ((verbose || (type != QtDebugMsg && type != QtInfoMsg)) && self->previous)
                self->previous(type, context, text);
        }
    }

    mutable QMutex mutex;
    QStringList lines;
    QtMessageHandler previous = nullptr;
};

// The root object with the hub, over a settings file of the test's own; no USB adapters.
struct HubFixture
{
    HubFixture()
    {
        settingsFile = QDir(TestEnvironment::makeFolder(QStringLiteral("settings")))
                           .filePath(QStringLiteral("quaysight.ini"));
        CommunicationSettings::instance()->resetForTests(settingsFile);
        UsbDeviceEnumerator::injectDevices(QList<UsbDeviceEnumerator::Device>{});
        reglists = TestEnvironment::makeFolder(QStringLiteral("reglists"));
        CommunicationSettings::instance()->regListFolderPath = reglists;
    }
    ~HubFixture()
    {
        root.reset();
        UsbDeviceEnumerator::clearInjectedDevices();
        CommunicationSettings::instance()->enableUdp = false;
        CommunicationSettings::instance()->resetForTests(settingsFile);
    }

    // Settings as the user left them: registered, checked, with discovery by broadcast.
    SerialBusSettings *addSettings(const QString &id, int type, const QString &prettyId)
    {
        auto *settings = new SerialBusSettings(id, prettyId, type);
        settings->setEnableBroadcast(true);
        CommunicationSettings::instance()->addSettings(settings);
        CommunicationSettings::instance()->markUserConfigured(id);
        return settings;
    }

    void start()
    {
        Quaysight::setCommunicationFactory(&Communication::create);
        root = std::make_unique<Quaysight>();
        window = root->mainWindow();
        hub = qobject_cast<Communication *>(root->communication());
        tree = window->findChild<QTreeWidget *>(QStringLiteral("interfaceMenu"));
    }

    QTreeWidgetItem *interfaceRow(const QString &id) const
    {
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) {
            if (tree->topLevelItem(i)->data(0, MainWindow::ItemIdRole).toString() == id)
                return tree->topLevelItem(i);
        }
        return nullptr;
    }
    bool isSwitchedOn(const QString &id) const
    {
        QTreeWidgetItem *row = interfaceRow(id);
        return row && row->data(0, MainWindow::ConnectedRole).toBool();
    }
    // Flips the interface row's switch as the user does.
    bool flipSwitch(const QString &id) const
    {
        QTreeWidgetItem *row = interfaceRow(id);
        QWidget *cell = row ? tree->itemWidget(row, 1) : nullptr;
        auto *toggle =
            cell ? cell->findChild<ToggleSlider *>(QStringLiteral("connectToggle")) : nullptr;
        if (!toggle)
            return false;
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
        return true;
    }

    QString settingsFile;
    QString reglists;
    std::unique_ptr<Quaysight> root;
    MainWindow *window = nullptr;
    QTreeWidget *tree = nullptr;
    Communication *hub = nullptr;
};

// The hub's UDP interface pointed at the simulator, which listens on a free local port.
inline SerialBusSettings *udpTowards(HubFixture &fx, NodeSimulator &sim)
{
    const quint16 programPort = freeUdpPort();
    if (!sim.listenUdp(0, programPort))
        return nullptr;
    SerialBusSettings *udp = fx.addSettings(QStringLiteral("UDP"), 7, QStringLiteral("UDP"));
    udp->setRxPort(programPort);
    udp->setTxPort(sim.udpListenPort());
    sim.setHostAddress(udp->guiAddress);
    CommunicationSettings::instance()->enableUdp = true;
    return udp;
}

// A Reglist for a node of this identity, registers R<address> in group G.
inline bool writeReglist(const QString &folder, quint32 hw, quint32 fw, quint32 build,
                         const QList<quint16> &addresses)
{
    const QString name =
        VLMNodeBase::reglistNameForIdentity(VLMNodeBase::identityString(true, hw, fw, build));
    return ReglistFixture::write(QDir(folder).filePath(name), ReglistFixture::numbered(addresses));
}

// Whether the node's session holds a value of the register.
inline bool hasValueOf(VLMQuaysight *keeper, quint8 node, quint16 address)
{
    OnlineDatabase *session = keeper ? keeper->findSession(node) : nullptr;
    const RegisterRecord *record =
        session && session->model ? session->model->registerAt(address) : nullptr;
    return record && record->hasValue;
}

// Starts the program, switches the interface on and waits until the node's initial scan has
// given readAlready a value while it goes on; the node's session then, else null.
inline OnlineDatabase *scanUnderWay(HubFixture &fx, const QString &rawId, quint8 node,
                                    quint16 readAlready)
{
    fx.start();
    if (!QTest::qWaitFor([&] { return fx.interfaceRow(rawId) != nullptr; }, 10000) ||
        !fx.flipSwitch(rawId))
        return nullptr;
    VLMQuaysight *keeper = fx.hub->nodeKeeper(rawId);
    if (!QTest::qWaitFor([&] { return hasValueOf(keeper, node, readAlready); }, 20000))
        return nullptr;
    OnlineDatabase *session = keeper->findSession(node);
    return session->pollList->isScanning() ? session : nullptr;
}

// The initial scans' lines about registers left without a value.
inline QStringList scanVerdicts(const Log &log)
{
    QStringList out;
    for (const QString &line : log.linesWith(QStringLiteral("InitialScan:"))) {
        if (line.contains(QStringLiteral("did not answer")) ||
            line.contains(QStringLiteral("did not send")))
            out << line;
    }
    return out;
}

// A node's scan has ended naming only the register the node never answers, and every other
// register of its list has a value.
inline void expectOnlyUnansweredNamed(const Log &log, VLMQuaysight *keeper, quint8 node,
                                      const QList<quint16> &registers, quint8 unanswered)
{
    const QString reg = QStringLiteral("0x%1").arg(QString::number(unanswered, 16).toUpper());
    QCOMPARE(scanVerdicts(log),
             QStringList{QStringLiteral("InitialScan: node %1 did not answer 1 of its Reglist's "
                                        "registers, which show no value until it does: %2")
                             .arg(node)
                             .arg(reg)});
    for (const quint16 address : registers) {
        if (address != unanswered)
            QVERIFY2(hasValueOf(keeper, node, address),
                     qPrintable(QStringLiteral("node %1 reg %2").arg(node).arg(address, 0, 16)));
    }
}

} // namespace HubTestKit
