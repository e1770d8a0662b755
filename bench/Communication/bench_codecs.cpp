// Throughput of the byte codecs: framed stream split and decode, and packet encoding.
#include "Message.h"
#include "StreamSplitter.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

// The generator's seed is fixed, so each call with the same count yields the same messages and
// figures from separate runs stay comparable. The upper bound of bounded() is exclusive, which
// keeps src within 1 to 30.
QList<Message> sampleMessages(int count)
{
    QRandomGenerator rng(99);
    QList<Message> out;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.dest = 0;
        m.src = quint8(1 + rng.bounded(30));
        m.len = 11;
        m.cmd = Message::readRegResp;
        m.reg = quint8(rng.bounded(256));
        m.setValue32(rng.generate());
        out << m;
    }
    return out;
}

void splitAndDecode(benchmark::State &state, StreamSplitter::Codec codec)
{
    // One flag drives both the encoding here and parsePacket below, so the stream's form matches
    // the codec it is split with.
    const bool framed = codec == StreamSplitter::Codec::Framed;
    QByteArray stream;
    for (const Message &m : sampleMessages(4096))
        stream += m.toFramedPacket(framed);
    const int chunk = int(state.range(0));
    qint64 decoded = 0;
    for (auto _ : state) {
        // Lives across the chunks, so a packet cut at a chunk's end can be completed by the next
        // append; a new one per iteration keeps leftovers out of the next pass.
        QByteArray buffer;
        for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
            buffer += stream.mid(pos, chunk);
            StreamSplitter::split(buffer, codec, 0, [&](const QByteArray &frame) {
                Message m;
                decoded += m.parsePacket(frame, framed);
            });
        }
    }
    benchmark::DoNotOptimize(decoded);
    state.SetBytesProcessed(state.iterations() * stream.size());
    // decoded sums over all iterations, so kIsRate only has to divide it by the elapsed time.
    state.counters["messages/s"] = benchmark::Counter(double(decoded), benchmark::Counter::kIsRate);
}

void BM_SplitDecodeFramed(benchmark::State &state)
{
    splitAndDecode(state, StreamSplitter::Codec::Framed);
}
void BM_SplitDecodePlain(benchmark::State &state)
{
    splitAndDecode(state, StreamSplitter::Codec::Plain);
}

void BM_EncodeFramed(benchmark::State &state)
{
    const QList<Message> messages = sampleMessages(1024);
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const Message &m : messages)
            bytes += m.toFramedPacket(true).size();
    }
    // Using the sum keeps the optimizer from dropping the encoding as dead work.
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * messages.size());
}

// 64 KiB of an unframed stream in 16-byte reads: good packets (0), packets with bad CRCs (1),
// a repeating 00 xx 09 pattern (2). Junk should cost no more than a few times good packets.
void BM_SplitPlain64KiB(benchmark::State &state)
{
    QByteArray unit;
    const QList<Message> messages = sampleMessages(64);
    for (const Message &m : messages)
        unit += m.toPacket();
    if (state.range(0) == 1) {
        // Steps over the last byte of each 11-byte packet: 10, 21, 32 and so on. XOR with a
        // non-zero constant changes the byte whatever it held.
        for (qsizetype i = 10; i < unit.size(); i += 11)
            unit[i] = char(unit.at(i) ^ 0x5A);
    } else if (state.range(0) == 2) {
        unit = QByteArray::fromHex("001109");
    }
    QByteArray stream;
    while (stream.size() < 65536)
        stream += unit;
    // Cuts the overshoot so that all three cases process the same number of bytes. With 11-byte
    // packets that is 5957 whole ones and 9 bytes of another.
    stream.truncate(65536);
    qint64 frames = 0;
    for (auto _ : state) {
        QByteArray buffer;
        // 16 is no multiple of 11, so packets regularly straddle two reads; one iteration makes
        // 4096 split calls.
        for (qsizetype pos = 0; pos < stream.size(); pos += 16) {
            buffer += stream.mid(pos, 16);
            StreamSplitter::split(buffer, StreamSplitter::Codec::Plain, 0,
                                  [&](const QByteArray &) { ++frames; });
        }
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(state.iterations() * stream.size());
}

} // namespace

BENCHMARK(BM_SplitPlain64KiB)->ArgName("junk")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_SplitDecodeFramed)->Arg(64)->Arg(4096);
// The argument is the chunk size in bytes: 4096 packets of 11 bytes make 704 chunks of 64, or 11
// of 4096.
BENCHMARK(BM_SplitDecodePlain)->Arg(64)->Arg(4096);
BENCHMARK(BM_EncodeFramed);
BENCHMARK_MAIN();
