#pragma once

// The loader worker on its thread as the panel drives it, against the bootloader simulator: the
// harness that runs its jobs and keeps what it told the panel, the simulator set up as a node or
// behind a topside modem, and readers of the update log it writes.

#include "BootSimRig.h"
#include "FirmwareLoaderWorker.h"
#include "PortFactory.h"
#include "SerialBusSettings.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace LoaderWorkerRig {

using namespace BootSimRig;
using namespace FwLoader;

// The worker on a thread of its own, with what it tells the panel as the panel's log shows it.
class Harness : public QObject
{
public:
    QThread thread;
    FirmwareLoaderWorker *worker = new FirmwareLoaderWorker;
    QStringList log;
    QList<LoaderState> states;
    QList<int> progress;
    QList<QStringList> inUse;
    QList<Protocol> switched;
    int finished = 0;

    Harness()
    {
        worker->moveToThread(&thread);
        connect(worker, &FirmwareLoaderWorker::statusMessage, this,
                [this](const QString &text) { log << text; });
        connect(worker, &FirmwareLoaderWorker::appendToLine, this, [this](const QString &text) {
            if (log.isEmpty())
                log << text;
            else
                log.last() += text;
        });
        connect(worker, &FirmwareLoaderWorker::progress, this,
                [this](int percent) { progress << percent; });
        connect(worker, &FirmwareLoaderWorker::stateChanged, this,
                [this](const LoaderState &state) {
                    states << state;
                    if (!state.busy)
                        ++finished;
                });
        connect(worker, &FirmwareLoaderWorker::interfacesInUse, this,
                [this](const QStringList &ids) { inUse << ids; });
        connect(worker, &FirmwareLoaderWorker::protocolSwitched, this,
                [this](Protocol p) { switched << p; });
        thread.start();
    }
    ~Harness() override
    {
        worker->cancelRequested.exchange(true);
        QMetaObject::invokeMethod(worker, [w = worker] { w->releaseAll(); },
                                  Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        delete worker;
    }
    void post(int operation, const Job &job)
    {
        QMetaObject::invokeMethod(worker, [w = worker, operation, job] { w->run(operation, job); },
                                  Qt::QueuedConnection);
    }
    // Runs one job to its end; false when it did not end within timeoutMs.
    bool run(int operation, const Job &job, int timeoutMs = 90000)
    {
        const int before = finished;
        post(operation, job);
        return QTest::qWaitFor([&] { return finished > before; }, timeoutMs);
    }
    LoaderState last() const { return states.value(states.size() - 1); }
    bool logHas(const QString &text) const
    {
        return std::any_of(log.begin(), log.end(),
                           [&](const QString &line) { return line.contains(text); });
    }
};

inline Job serialJob(const QString &id, const QString &device, int framing,
                     const QString &logPath)
{
    SerialBusSettings *settings = settingsForInterface(id, id + QStringLiteral(" port"), 0);
    settings->deviceID = device;
    settings->baudRate = 115200;
    settings->framing = framing;
    Job job;
    job.interfaceId = id;
    job.baudRate = 115200;
    job.updateLogPath = logPath;
    job.takeInterfaceSettings();
    return job;
}

inline Job canJob(const QString &id, const QString &logPath)
{
    settingsForInterface(id, id, 2)->baudRate = 500000;
    Job job;
    job.interfaceId = id;
    job.updateLogPath = logPath;
    job.takeInterfaceSettings();
    return job;
}

// Python's csv module reads the update log; its rows as JSON.
inline QJsonArray csvRows(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,json,sys\n"
                                 "raw=open(sys.argv[1],'rb').read()\n"
                                 "assert raw.startswith(b'\\xef\\xbb\\xbf'), 'no BOM'\n"
                                 "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',"
                                 "newline=''),delimiter=';'))\n"
                                 "print(json.dumps(rows))\n"),
                  path});
    if (!python.waitForFinished(helperProcessWaitMs) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

inline const QStringList csvHeader = {"Date/time", "Protocol", "HW ID", "Serial number",
                                     "Previous FW", "New FW", "Firmware file", "Result",
                                     "Details"};

inline QStringList rowAt(const QJsonArray &rows, int index)
{
    QStringList out;
    for (const QJsonValue &v : rows.at(index).toArray())
        out << v.toString();
    return out;
}

inline QString sha256sum(const QString &file)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {file});
    tool.waitForFinished(10000);
    return QString::fromLatin1(tool.readAllStandardOutput()).section(u' ', 0, 0);
}

enum class Target { Serial2x, Framed2x, Can2x, Modem1x };

// One Intel HEX record line.
inline QByteArray hexRecord(int type, int address, const QByteArray &data)
{
    QByteArray bytes;
    bytes.append(char(data.size())).append(char(address >> 8)).append(char(address));
    bytes.append(char(type)).append(data);
    quint8 sum = 0;
    for (char c : std::as_const(bytes))
        sum = quint8(sum + quint8(c));
    bytes.append(char(quint8(-sum)));
    return ':' + bytes.toHex().toUpper();
}

inline QString writeText(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return file.fileName();
}

// The simulator as target, the job on it and the worker with the interface open and the
// bootloader entered.
struct Connected
{
    Rig rig;
    Job job;
    Harness h;

    bool start(Target target, const QStringList &extra)
    {
        const QString logPath = rig.path(QStringLiteral("FirmwareUpdates.csv"));
        QStringList args = QStringList{QStringLiteral("--dump"), rig.dumpPath()} + extra;
        if (target == Target::Can2x) {
            if (!rig.startCanSim(args))
                return false;
            job = canJob(QStringLiteral("PCAN-target"), logPath);
        } else {
            const QStringList telemetry = {QStringLiteral("--telemetry"),
                                           QStringLiteral("--version"), QStringLiteral("1.4.0"),
                                           QStringLiteral("--baud"), QStringLiteral("38400")};
            const bool framed = target == Target::Framed2x;
            if (!rig.startSerialSim(target == Target::Modem1x ? args + telemetry
                                    : framed                  ? args << QStringLiteral("--framed")
                                                              : args))
                return false;
            job = serialJob(QStringLiteral("pts-target"), rig.pty.first(), framed ? 1 : 0,
                            logPath);
            if (target == Target::Modem1x) {
                job.protocol = Telemetry1x;
                job.baudRate = 38400;
            }
        }
        return h.run(Open, job) && h.run(EnterBootloader, job) && h.last().connected;
    }
    QString simStatus() { return QString::fromLatin1(rig.sim.command("status")); }
};

// The simulator behind a topside modem: the image goes over the telemetry port, the modem's
// registers are on its STATUS port; the job sends a truncated container.
struct WirelineRig
{
    Rig rig;
    SocatPtyPair statusPty;
    QByteArray payload = QByteArray(480, Qt::Uninitialized);
    Job job;

    bool start(const QStringList &extra)
    {
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7 + 3);
        if (!rig.pty.start() || !statusPty.start())
            return false;
        if (!rig.sim.start(QStringList{QStringLiteral("--serial"), rig.pty.second(),
                                       QStringLiteral("--dump"), rig.dumpPath(),
                                       QStringLiteral("--modem"), statusPty.second()} +
                           extra))
            return false;
        job = serialJob(QStringLiteral("pts-tele"), rig.pty.first(), 0,
                        rig.path(QStringLiteral("FirmwareUpdates.csv")));
        SerialBusSettings *status =
            settingsForInterface(QStringLiteral("pts-status"), QStringLiteral("STATUS port"), 0);
        status->deviceID = statusPty.first();
        status->baudRate = 115200;
        job.protocol = Wireline;
        job.statusInterfaceId = QStringLiteral("pts-status");
        job.firmwareFile = containerFile(rig.dir, payload, true);
        job.fileFormat = 2;
        job.takeInterfaceSettings();
        return !job.firmwareFile.isEmpty();
    }
};

// An update through the modem with its faults: the interface opened, the modem in upload mode
// and an Erase-Program-Verify run; the index of the verify's first line in the log, or -1 when a
// step before it failed.
inline qsizetype wirelineUpdate(WirelineRig &w, Harness &h, const QStringList &modem)
{
    if (!w.start(QStringList{QStringLiteral("--modem-switch-ms"), QStringLiteral("100"),
                             QStringLiteral("--log"), w.rig.logPath()} +
                 modem) ||
        !h.run(Open, w.job) || !h.run(EnterBootloader, w.job) || !h.last().fwUploadMode ||
        !h.run(EraseProgramVerify, w.job, 120000))
        return -1;
    return h.log.indexOf(QStringLiteral("Verifying Wireline Update..."));
}


// Register 9 of the simulated modem, as its status line tells.
inline quint32 modemControl(BootSim &sim)
{
    const QByteArray status = sim.command("status");
    const qsizetype at = status.indexOf("reg9=");
    return at < 0 ? 0xFFFFFFFF : status.mid(at + 5).trimmed().toUInt(nullptr, 16);
}


} // namespace LoaderWorkerRig

Q_DECLARE_METATYPE(LoaderWorkerRig::Target)
