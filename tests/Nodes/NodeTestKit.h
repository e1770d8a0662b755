#pragma once

// Shared helpers of the node-session tests: log capture, a Reglist folder, answering the modal
// dialogs the code opens, and reading a change log through Python's csv module.

#include "CommunicationSettings.h"
#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "Message.h"
#include "OnlineDatabase.h"
#include "OnlineSessionManager.h"
#include "Quaysight.h"
#include "ReglistFixture.h"
#include "SerialBusSettings.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"
#include "VLMNodeBase.h"
#include "VLMQuaysight.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

// The program's embedded resources (icons, style sheet), from their static library.
inline void initQuaysightResources()
{
    Q_INIT_RESOURCE(quaysight);
}

namespace NodeTestKit {

using MessageLog = ::LogCapture;

// A fresh Reglist folder, set as the settings' Reglist folder.
inline QString reglistFolder(const QString &name = QStringLiteral("reglists"))
{
    const QString folder = TestEnvironment::makeFolder(name);
    CommunicationSettings::instance()->regListFolderPath = folder;
    return folder;
}

// The rows of a change log as Python's csv module reads them.
inline QJsonArray readChangeLog(const QString &path, QString *error = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {TestEnvironment::sourceFile(QStringLiteral("Nodes/check_change_log.py")), path});
    if (!python.waitForFinished(helperProcessWaitMs) || python.exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// The settings file's value of one key, as Python's configparser reads it.
inline QString iniValue(const QString &file, const QString &section, const QString &key)
{
    QProcess python;
    python.start("python3", {"-c",
                             "import configparser,sys\n"
                             "c=configparser.ConfigParser(interpolation=None,strict=False)\n"
                             "c.optionxform=str\n"
                             "c.read(sys.argv[1],encoding='utf-8')\n"
                             "print(c[sys.argv[2]][sys.argv[3]])\n",
                             file, section, key});
    if (!python.waitForFinished(helperProcessWaitMs) || python.exitCode() != 0)
        return QStringLiteral("<python failed: %1>").arg(QString(python.readAllStandardError()));
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// Hardware ID 5002 (DC/DC), revision 3; firmware 2.5, build 117.
constexpr quint32 dcdcHw = (5002u << 16) | (3u << 8);
constexpr quint32 exampleFw = (2u << 16) | 5u;
constexpr quint32 exampleBuild = 117;

inline QString reglistNameFor(quint32 hw, quint32 fw, quint32 build)
{
    return VLMNodeBase::reglistNameForIdentity(VLMNodeBase::identityString(true, hw, fw, build));
}

inline Message replyOf(quint8 node, quint8 reg, quint32 value, quint8 cmd = Message::readRegResp)
{
    Message m;
    m.src = node;
    m.dest = 0;
    m.len = 11;
    m.cmd = cmd;
    m.reg = reg;
    m.setValue32(value);
    return m;
}

// Until no session of the manager is reading its Reglist any more.
inline bool settleLoads(const VLMQuaysight *manager)
{
    return QTest::qWaitFor(
        [manager] {
            for (const auto &[session, node] : manager->sessionManager()->sessionList()) {
                if (session->runningLoad())
                    return false;
            }
            return true;
        },
        60000);
}

// A node-session manager of one interface under a real root object, with a Reglist folder that
// holds the Reglist of the example identity, and a stand-in node that answers the manager's reads.
struct ResourcesFirst
{
    ResourcesFirst() { initQuaysightResources(); }
};

struct ManagerRig : ResourcesFirst
{
    QString folder;
    Quaysight root;
    std::unique_ptr<VLMQuaysight> manager;
    QHash<quint8, quint32> values;
    bool answering = false;
    QList<QPair<quint8, quint8>> reads;
    QElapsedTimer clock;
    QList<qint64> readTimes;

    explicit ManagerRig(const QString &rawId = QStringLiteral("UDP"), int interfaceType = 7,
                        int baudRate = 0, const QList<quint16> &registers = {0x10, 0x11, 0xE0})
    {
        initQuaysightResources();
        CommunicationSettings::instance()->resetForTests();
        auto *settings = new SerialBusSettings(rawId, rawId, interfaceType);
        if (baudRate > 0)
            settings->setBaudRate(baudRate);
        CommunicationSettings::instance()->addSettings(settings);
        folder = reglistFolder(QStringLiteral("rig_%1").arg(++counter()));
        ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                              ReglistFixture::numbered(registers));
        manager = std::make_unique<VLMQuaysight>(rawId, rawId, &root);
        clock.start();
        QObject::connect(manager.get(), &VLMQuaysight::readRegisterReq, manager.get(),
                         [this](uint8_t node, uint8_t reg) {
                             reads << qMakePair(quint8(node), quint8(reg));
                             readTimes << clock.elapsed();
                             if (!answering)
                                 return;
                             QTimer::singleShot(2, manager.get(), [this, node, reg] {
                                 manager->onReadReply(replyOf(node, reg, values.value(reg)));
                             });
                         });
        // No interface between: every answer is handed over as it is given.
        QObject::connect(manager.get(), &VLMQuaysight::readThroughRequested, manager.get(), [this] {
            QTimer::singleShot(0, manager.get(), [this] {
                manager->onReadThrough(QDeadlineTimer::current(Qt::PreciseTimer).deadline());
            });
        });
    }
    ~ManagerRig()
    {
        manager->shutdown();
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static int &counter()
    {
        static int n = 0;
        return n;
    }

    // Detects the node and completes its identity with auto-connect on; its Reglist is still
    // being read on return.
    VLMNodeBase *start(quint8 node = 5, quint32 hw = dcdcHw)
    {
        manager->autoConnect = true;
        manager->onNodeDetected(NodeType::fromHardwareInfo(hw), node, hw, 0, 0);
        manager->onNodeIdentityComplete(node, exampleFw, exampleBuild);
        return manager->findPage(node);
    }
    // The same, once the Reglist has read.
    VLMNodeBase *open(quint8 node = 5, quint32 hw = dcdcHw)
    {
        VLMNodeBase *page = start(node, hw);
        settleLoads(manager.get());
        return manager->findPage(node) == page ? page : nullptr;
    }

    int state(quint8 node) const
    {
        const DetectedNode *record = manager->findNode(node);
        return record ? record->state : -1;
    }
};

} // namespace NodeTestKit
