#pragma once

#include "SimWire.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>

#include <memory>
#include <vector>

class QTimer;
class SimTransport;

// Plays one or more nodes on one interface, for tests and for trying the program without
// hardware. Each node has a register bank with its identity registers, answers reads with
// command 2, confirms writes, can stream periodic status messages, fall silent and come back.
// Everything it receives is recorded with a time stamp so tests can check the program's pacing.
// Transports are pluggable (UDP, a serial line, the virtual CAN bus of the adapter doubles).
class NodeSimulator : public QObject
{
    Q_OBJECT

public:
    static constexpr quint8 regSerialNumber = 224;
    static constexpr quint8 regHardwareInfo = 228;
    static constexpr quint8 regFirmwareInfo = 230;
    static constexpr quint8 regFirmwareBuild = 232;
    static constexpr quint8 broadcastAddress = 31;

    // A node's on-board log, read with the commands 'D', 'E' and 'F' (replies in lower case).
    struct OnboardLog
    {
        bool enabled = false;
        QList<quint8> tripCounterIds;
        QHash<quint8, quint32> tripCounters;
        QList<quint8> trendGraphIds;
        QHash<quint8, QList<qint16>> trendGraphs; // 1024 raw samples each, -32768 = no sample
        QHash<quint8, qint16> trendChecksumError; // added to the checksum sent
        QList<quint8> histogramIds;
        QHash<quint8, QList<quint32>> histograms; // 131 words each (see histogramWords)
        bool endlessLists = false;   // lists of 1000 entries without an end marker
        bool answerOtherId = false;  // value replies name the next id instead of the one asked
        int replySource = -1;        // replies sent from this address instead of the node's
        bool listEntriesNameTheirId = false; // a list entry's register is the id it lists
    };

    // The 1025 words of a trend graph: its samples and their checksum.
    static qint16 trendChecksum(const QList<qint16> &samples);
    // Header words, 127 bins and the final check word of a histogram, all checks matching.
    static QList<quint32> histogramWords(qint16 start, quint16 binWidth, quint16 secondsPerCount,
                                         const QList<quint32> &bins);

    struct Node
    {
        quint8 address = 0;
        QHash<quint8, quint32> registers;
        bool silent = false;       // answers nothing and sends nothing
        bool confirmWrites = true; // a write is answered with the register's new value
        quint8 confirmCommand = 2;
        bool extended = false;        // sends extended-format packets even when asked in base
        QSet<quint8> unansweredReads; // reads of these registers get no reply
        // Writes of these registers change nothing: answered with the value kept, or not at all.
        QSet<quint8> refusedWrites;
        QSet<quint8> ignoredWrites;
        int replyDelayMs = 0;
        // Periodic registers whose value counts up by one with every status message sent.
        QSet<quint8> rampingRegisters;
        // Bits that the node clears by itself selfClearMs after a write set them (a soft reset).
        QHash<quint8, quint32> selfClearingBits;
        int selfClearMs = 300;
        // The on-board oscilloscope: a set-bit of triggerMask in triggerRegister starts an upload
        // of the codes whose select bits are set, samplesPerChannel rounds of one command-7
        // sample per code (or, channelByChannel, all samples of one code before the next),
        // ended by the 0xFF frame; stopAfter >= 0 falls silent after that many samples instead.
        struct Scope
        {
            bool enabled = false;
            quint8 selectRegister = 0;
            quint8 triggerRegister = 0;
            quint32 triggerMask = 0;
            QHash<quint32, QList<quint8>> groups; // select bit mask -> channel codes
            int samplesPerChannel = 100;
            int samplesPerTick = 50; // sent together every tickMs
            int tickMs = 1;
            int stopAfter = -1;
            bool channelByChannel = false;
        } scope;
        OnboardLog log;
        quint32 hwInfo() const { return registers.value(regHardwareInfo); }
    };

    struct Received
    {
        qint64 atNs = 0;  // on the simulator's clock (nowNs)
        QByteArray bytes; // one packet, framed packet or telemetry frame as it came off the wire
        bool decoded = false;
        SimPacket packet;
    };

    explicit NodeSimulator(QObject *parent = nullptr);
    ~NodeSimulator() override;

    // Wire format of the interface (framed packets by default).
    void setFormat(SimWire::Format format) { wireFormat = format; }
    SimWire::Format format() const { return wireFormat; }
    // The program's own address: destination of periodic status messages.
    void setHostAddress(quint8 address) { hostAddress = address; }

    // Adds a node with its identity registers. Several nodes may share one address.
    Node &addNode(quint8 address, quint32 hwInfo, quint32 fwInfo = 0x00010203,
                  quint32 fwBuild = 100, quint32 serialNumber = 12345);
    // The telemetry modem of the Telemetry Protocol: node 1 with the status registers 25, 26, 18
    // and its serial number in register 16.
    Node &addTelemetryNode(quint32 hwInfo, quint32 fwInfo, quint32 serialNumber = 12345);
    // The node nodesim plays by default, as the example Reglist in tests/support/reglists
    // describes it: volts in Q8.8 (24 V is 6144), the output 0 to 0.75 V above the setpoint.
    static void setExampleValues(Node &node);
    // One period of its live values: register 10 counts, register 11 wanders.
    static void stepExampleValues(Node &node);
    // The index-th node at an address, or null.
    Node *node(quint8 address, int index = 0);
    void removeNodes();

    void setSilent(quint8 address, bool silent);
    // Streams command-1 status messages of the given registers every periodMs (0 stops).
    void setPeriodic(quint8 address, int periodMs, const QList<quint8> &registers);
    // Starts an oscilloscope upload of the selected codes, as after a trigger or unasked.
    void startScopeStream(quint8 address);
    bool scopeStreaming(quint8 address) const { return scopeTimers.contains(address); }
    // The value a node's oscilloscope sends for a code at a sample index.
    static qint16 scopeSample(quint8 code, int index);
    // The codes an upload of that node carries, in the order each round sends them.
    QList<quint8> scopeCodes(quint8 address);

    // Transports; the simulator owns them. Returns false when the socket or device cannot open.
    bool listenUdp(quint16 listenPort, quint16 programPort,
                   const QHostAddress &host = QHostAddress(QHostAddress::LocalHost));
    quint16 udpListenPort() const;
    void setUdpProgramPort(quint16 port);
    bool openSerial(const QString &device, int baudRate = 38400);
    // Joins the virtual CAN bus in busFolder and switches the wire format to CAN frames.
    bool openCan(const QString &busFolder, const QString &name = QStringLiteral("nodesim"));
    void attach(SimTransport *transport);
    void closeTransports();

    // Sends a message from a node (as if it sent it unasked) or raw bytes.
    bool sendPacket(const SimPacket &packet);
    bool sendRaw(const QByteArray &bytes);

    const QList<Received> &received() const { return log; }
    QList<SimPacket> receivedPackets() const;
    void clearReceived() { log.clear(); }
    qint64 nowNs() const { return clock.nsecsElapsed(); }

signals:
    void packetReceived(const SimPacket &packet);

private:
    void onBytes(SimTransport *from, const QByteArray &bytes);
    void handle(const SimPacket &request);
    void answer(Node &node, const SimPacket &reply);
    void sendPeriodic(quint8 address);
    void sendScopeTick(quint8 address);
    void answerLog(Node &node, const SimPacket &request);
    // Many replies in small bursts, so that a datagram socket's buffer keeps up.
    void sendInBursts(QList<SimPacket> packets);

    SimWire::Format wireFormat = SimWire::Format::Framed;
    quint8 hostAddress = 0;
    std::vector<std::unique_ptr<Node>> nodes;
    QHash<quint8, QTimer *> periodicTimers;
    QHash<quint8, QList<quint8>> periodicRegisters;
    struct ScopeUpload
    {
        QList<quint8> codes;
        int sent = 0;
    };
    QHash<quint8, QTimer *> scopeTimers;
    QHash<quint8, ScopeUpload> scopeUploads;
    QList<SimTransport *> transports;
    QHash<SimTransport *, QByteArray> streamBuffers;
    QList<Received> log;
    QElapsedTimer clock;
};
