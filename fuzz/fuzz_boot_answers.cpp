// The bootloader commands with whatever a node answers: every command of both protocol
// generations, on a serial line (plain or framed) and on CAN, ends with a text for the log and
// never reads outside what arrived. The answers come from the input, one after the other.
#include "FuzzSupport.h"

#include "BootProtocol.h"

#include <cstdint>

using namespace FwLoader;

namespace {

// Every reply is cut from one input buffer through the shared cursor at, so what a byte means
// depends on the exchanges before it. The buffer is not copied and must outlive the object.
class ScriptedTransport : public BootTransport
{
public:
    ScriptedTransport(const uint8_t *data, size_t size, bool can)
        : data(data)
        , size(size)
        , can(can)
    {}

    QString name() const override { return QStringLiteral("scripted"); }
    bool isCan() const override { return can; }
    void pause(int) override {}
    // The 4000 exchange limit bounds long inputs that spend only a few bytes per exchange.
    bool exhausted() const { return at >= size || exchanges > 4000; }

    int transact(const QByteArray &, quint8, quint8, quint8, bool, int, int,
                 QByteArray &reply) override
    {
        return answer(reply);
    }
    int send(const QByteArray &) override { return result(); }
    int transact1x(const QByteArray &, int, int, QByteArray &reply) override
    {
        return answer(reply);
    }
    int sendAndCollect(const QByteArray &, int, QByteArray &reply) override
    {
        return answer(reply);
    }
    int collectMore(QByteArray &reply, int) override { return answer(reply); }
    int sendCan(const BootCanFrame &) override { return result(); }
    int transactCan(const BootCanFrame &, BootCanFrame &reply, const BootCanFrame &expected, int,
                    int, bool) override
    {
        // The frame below is filled in whatever this result is, so a NoAnswer can come with data
        // in the reply.
        const int r = result();
        // Mostly the awaited identifier and command, as a transport filters them.
        reply = expected;
        if (next() & 1)
            reply.identifier = quint32(next()) << 3 | next();
        reply.length = quint8(next() % 9);
        // An odd byte starts the loop at 1 and keeps the expected frame's first data byte; an even
        // one overwrites that too.
        for (int i = (next() & 1) ? 1 : 0; i < reply.length; ++i)
            reply.data[std::size_t(i)] = next();
        return r;
    }

private:
    // Past the end this gives 0, which result() turns into Answered, so a command has to be
    // stopped by exhausted(), not by a failing line.
    uint8_t next() { return at < size ? data[at++] : 0; }
    int result()
    {
        ++exchanges;
        const uint8_t r = next() % 8;
        return r < 6 ? Answered : r == 6 ? NoAnswer : NotSupported;
    }
    int answer(QByteArray &reply)
    {
        const int r = result();
        reply.clear();
        // A real transport delivers at most one frame buffer.
        const int length = next() % 64 == 0 ? next() + 40 : next() % 40;
        // A length byte of 0, 64, 128 or 192 gives 40 to 295 bytes, others 0 to 39; the reply is
        // cut short where the input ends, not padded with zeros.
        for (int i = 0; i < length && at < size; ++i)
            reply.append(char(next()));
        return r;
    }

    const uint8_t *data;
    size_t size;
    size_t at = 0;
    int exchanges = 0;
    bool can;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte holds the options and the rest the answers: 0x0A means serial, framed and the
    // readFlash flag set.
    ScriptedTransport transport(data + 1, size - 1, data[0] & 1);
    BootProtocol protocol(&transport);
    protocol.framed = data[0] & 2;
    protocol.canNodeViaWireline = data[0] & 4;
    protocol.modemPollIntervalMs = 0;
    // The transport is held by reference, which holds because it is declared before the protocol
    // and so destroyed after it.
    protocol.cancelCheck = [&transport] { return transport.exhausted(); };
    quint32 value = 0;
    QByteArray answer;
    // A braced list is evaluated left to right, so the commands run in this order, each taking up
    // the input where the one before stopped. Reordering them changes what a saved input
    // exercises.
    const QStringList texts = {
        protocol.connectBootloader(QStringLiteral("1234")),
        protocol.readBootInfo(0, value),
        protocol.readSerialNumber(),
        protocol.readFlash(0x08000000, value, data[0] & 8),
        protocol.erasePart(1),
        protocol.erase(),
        protocol.scanNode(5, 0),
        QString::number(protocol.connectTelemetry(answer)),
        protocol.eraseTelemetry(),
        protocol.setFwUploadMode(data[0] & 16),
        protocol.resetDownhole(),
        protocol.checkUploadResult(),
        protocol.checksumCan(),
    };
    protocol.startApplication();
    protocol.startTelemetryApplication();
    Q_UNUSED(texts);
    return 0;
}
