// The trend and oscilloscope CSV readers (the first byte picks one): any file loads or is refused
// with a reason; a refused trend file leaves the pane's channels as they were; an oscilloscope
// file that loads is written and read back with the same channels and samples.
#include "FuzzSupport.h"

#include "PlotDataStore.h"
#include "ScopeCsv.h"
#include "ScopeStore.h"

#include <QColor>

#include <algorithm>
#include <cstdint>

namespace {

// The store starts with one known channel holding one point, so that a refused load can be checked
// against a state that is not empty.
void trend(const QString &path)
{
    PlotDataStore store;
    store.setChannelCount(1);
    store.setChannel(0, QStringLiteral("before"), 5, QColor(Qt::red), QStringLiteral("k"));
    store.push(0, 1000.0, 2.0);
    // Taken after the setup calls, so a different revision later can only come from loadCsv.
    const quint64 revision = store.revision;
    QString error;
    if (!store.loadCsv(path, &error)) {
        FUZZ_CHECK(!error.isEmpty(), QString());
        FUZZ_CHECK(store.revision == revision && store.channelCount() == 1 &&
                       store.channel(0).name == QLatin1String("before") &&
                       store.channel(0).points.size() == 1,
                   error);
        return;
    }
    FUZZ_CHECK(store.fileMode, QString());
}

QString describe(const ScopeStore &store)
{
    QStringList out;
    for (const uchar code : store.order) {
        QStringList samples;
        for (const qint16 s : store.channels.value(code).samples)
            samples << QString::number(s);
        // The name comes from the file and may itself hold "%3". Passing it together with the
        // samples fills both places in one pass, where a separate arg call for each would put the
        // samples into the name. Code 16 named "a" with samples 1 and -2 gives "16 [a] 1 -2".
        out << QStringLiteral("%1 [%2] %3")
                   .arg(code)
                   .arg(store.channels.value(code).name, samples.join(u' '));
    }
    return out.join(u'\n');
}

void scope(const QString &path)
{
    ScopeStore store;
    QList<uchar> codes;
    QString error;
    if (!ScopeCsv::read(path, store, codes, &error)) {
        FUZZ_CHECK(!error.isEmpty(), QString());
        return;
    }
    int total = 0;
    int longest = 0;
    for (const uchar code : store.order) {
        // This has to be checked before the sums: value() returns an empty default channel for an
        // unknown code, which would pass as a channel without samples.
        FUZZ_CHECK(store.channels.contains(code), describe(store));
        total += int(store.channels.value(code).samples.size());
        longest = std::max(longest, int(store.channels.value(code).samples.size()));
    }
    // The store's own counters must match a recount over its order: channels of 3 and 5 samples
    // need a totalSamples of 8 and a longest of 5.
    FUZZ_CHECK(store.totalSamples == total && store.longest == longest, describe(store));
    FUZZ_CHECK(!codes.isEmpty(), describe(store));

    const QString again = FuzzSupport::scratchFolder() + QStringLiteral("/again.csv");
    FUZZ_CHECK(ScopeCsv::write(again, store, &error), error);
    ScopeStore reread;
    FUZZ_CHECK(ScopeCsv::read(again, reread, codes, &error), error);
    // The texts cover the channel order, codes, names and samples, so a change in any of these
    // between the two reads fails here.
    FUZZ_CHECK(describe(reread) == describe(store),
               describe(store) + QStringLiteral("\n===\n") + describe(reread));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is no choice of reader, and size - 1 would wrap round to a huge
    // length. An input of one byte goes on, as an empty file.
    if (size < 1)
        return 0;
    const QString path = FuzzSupport::writeScratch(QStringLiteral("in.csv"), data + 1, size - 1);
    if (data[0] & 1)
        scope(path);
    else
        trend(path);
    return 0;
}
