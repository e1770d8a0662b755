// Replies as a datagram network delivers them: an oscilloscope upload (frames of a few channels,
// repeated, reordered or lost at will) is read into samples that are arrivals in their order,
// each taken once, that follow the layout said when they are said to fit; and a node log readout
// on a line that keeps its order takes any run of replies without reading outside them or
// finishing twice. The first byte picks which.
#include "FuzzSupport.h"

#include "NodeLogReadout.h"
#include "ScopeStreamCheck.h"

#include <cstdint>

namespace {

void scope(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const int endFrames = data[0] % 4;
    QList<ScopeStreamCheck::Arrival> arrivals;
    // Few channels and few values, so that repeats and layouts come up often.
    for (size_t i = 1; i + 1 < size; i += 2)
        arrivals.append({uchar(0x10 + data[i] % 3), qint16(data[i + 1] % 5)});
    const ScopeStreamCheck::Reading r = ScopeStreamCheck::readUpload(arrivals, endFrames);
    FUZZ_CHECK(r.kept.size() + r.copies == arrivals.size(), QString());
    for (qsizetype k = 0; k < r.kept.size(); ++k) {
        FUZZ_CHECK(r.kept.at(k) >= 0 && r.kept.at(k) < arrivals.size(), QString());
        FUZZ_CHECK(k == 0 || r.kept.at(k) > r.kept.at(k - 1), QString());
    }
    FUZZ_CHECK(!(r.fits && r.outOfOrder), QString());
    if (r.copies > 0)
        FUZZ_CHECK(r.fits && endFrames >= 2 && r.copies * 2 == arrivals.size(), QString());
    if (!r.fits || r.kept.isEmpty())
        return;
    QList<uchar> channels;
    for (const qsizetype i : r.kept) {
        if (!channels.contains(arrivals.at(i).code))
            channels.append(arrivals.at(i).code);
    }
    const qsizetype n = channels.size();
    FUZZ_CHECK(r.kept.size() % n == 0, QString());
    for (qsizetype k = 0; k < r.kept.size(); ++k) {
        const uchar code = arrivals.at(r.kept.at(k)).code;
        if (r.layout == ScopeStreamCheck::Layout::interleaved)
            FUZZ_CHECK(code == channels.at(k % n), QString());
        else if (r.layout == ScopeStreamCheck::Layout::channelByChannel)
            FUZZ_CHECK(code == channels.at(k / (r.kept.size() / n)), QString());
    }
}

void readout(const uint8_t *data, size_t size)
{
    NodeLogReadout reader(5, 7);
    int finished = 0;
    QObject::connect(&reader, &NodeLogReadout::finished, &reader, [&finished] { ++finished; });
    reader.start(QString(), NodeLogInfo(), {});
    for (size_t i = 0; i + 3 < size; i += 4) {
        Message m;
        m.src = 5;
        m.dest = 7;
        m.len = 13;
        m.cmd = quint8('d' + data[i] % 3);
        m.reg = data[i + 1] % 4 == 0 ? 0 : data[i + 1] % 8;
        m.payload[0] = data[i + 2] % 3 == 0 ? 0xFF : data[i + 2] % 8;
        m.payload[1] = data[i + 3] % 2 == 0 ? 0xFF : data[i + 3];
        reader.onMessage(m);
    }
    FUZZ_CHECK(finished <= 1, QString());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1)
        scope(data + 1, size - 1);
    else
        readout(data + 1, size - 1);
    return 0;
}
