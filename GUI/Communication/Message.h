#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QtGlobal>

#include <array>

struct CANMessage;

// One node-protocol message, on every kind of interface. A plain value type that crosses threads
// through queued connections (registered as "Message" and "QList<Message>").
class Message
{
public:
    enum Command : quint8 {
        periodicStatus = 1,
        readRegResp = 2,
        logData = 3,
        periodicStatus_B = 4,
        sampleStream = 6,
        highResBuf = 7,
        internalBcast = 8,
        writeReg = 16,
        setBitMask = 20,
        clearBitMask = 21,
        writeVerify = 24,
        setBitVerify = 28,
        clearBitVerify = 29,
        readReg = 32,
        pollPeriodic = 40,
    };

    // Addresses and registers with a fixed meaning in the node protocol.
    static constexpr quint8 broadcastAddress = 31;
    static constexpr quint8 reservedAddress = 30;
    static constexpr quint8 telemetryNodeAddress = 1;
    static constexpr quint8 regHardwareInfo = 228;
    static constexpr quint8 regFirmwareInfo = 230;
    static constexpr quint8 regFirmwareBuild = 232;
    static constexpr quint8 regSerialNumber = 224;
    static constexpr quint8 regStatusHardwareInfo = 25;
    static constexpr quint8 regStatusFirmwareInfo = 26;
    static constexpr quint8 regLivenessProbe = 18;

    static constexpr int minLength = 7;
    static constexpr int maxLength = 13;
    static constexpr int payloadSize = 6;

    std::array<quint8, payloadSize> payload{};
    quint8 reserved = 0;
    quint8 rxTimeTag = 0;
    quint8 dest = 29;
    quint8 src = 0;
    quint8 len = 9;
    quint8 cmd = 1;
    quint8 reg = 228;
    quint16 crc = 0;
    bool ext = false;
    quint8 prio = 0;
    quint16 msgId = 0;
    bool formatForced = false;

    Message() = default;
    // Short read request to node 1 (registers 0 to 127 only).
    explicit Message(quint8 reg);
    // Short write request to node 1: value in payload bytes 0 to 3, least significant first.
    Message(quint8 reg, quint32 value);

    // Payload bytes that count (len - 7), clamped to 0..6.
    int payloadLength() const;
    // Payload bytes 0 to 3 read least significant first.
    quint32 value32() const;
    void setValue32(quint32 value);

    static QString commandName(quint8 cmd);
    // Whether cmd writes a register (counts as a write in the telemetry frame).
    static bool isWriteCommand(quint8 cmd) { return cmd == writeReg || cmd == writeVerify; }
    // The on-board log's requests ('D', 'E', 'F'): each is answered by replies of its own, and a
    // second copy would make the node send its answer twice.
    static bool isLogRequest(quint8 cmd) { return cmd >= 'D' && cmd <= 'F'; }

    // One debug line: "X " when extended, then dest src len cmd reg payload as hex.
    QString dumpText() const;
    void dump() const;

    // --- Wire codecs (serial and UDP packets, telemetry frame) ---
    static quint16 crc16CcittUpdate(quint8 data, quint16 crc);
    static quint16 crc16Ccitt(const QByteArray &data, quint16 crc = 0xFFFF);
    QByteArray toPacket() const;
    QByteArray toFramedPacket(bool framed) const;
    static QByteArray stuffAndFrame(const QByteArray &bytes);
    bool parsePacket(const QByteArray &bytes, bool unstuff);
    // As parsePacket, but logs nothing: why a packet was refused goes to reason (may be null).
    bool parsePacketQuietly(const QByteArray &bytes, bool unstuff, QString *reason);
    bool checkCrc() const;
    QByteArray toLegacyFrame() const;
    bool fromLegacyFrame(const QByteArray &bytes);
    static int findLegacyFrame(const QByteArray &bytes, bool *incomplete);

    // --- CAN mapping ---
    CANMessage convertToCAN(bool base) const;
    static Message fromCAN(const CANMessage &frame);

    static void registerMetaTypes();

    friend bool operator==(const Message &, const Message &) = default;
};

// One entry of the request engine's queues.
struct RequestEntry
{
    Message msg;
    bool isRead = false;
};

Q_DECLARE_METATYPE(Message)
