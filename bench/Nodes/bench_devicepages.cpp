// The pages of the Tarvel and DC/DC nodes: the time from a loaded Reglist to the page on screen
// (status view, tool bar and body built, shown and painted once).
#include "DCDC.h"
#include "ReglistBenchRig.h"
#include "Tarvel.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

ReglistFixture::Register reg(const QString &name, quint16 address, const QString &property)
{
    ReglistFixture::Register r;
    r.name = name;
    r.address = address;
    r.property = property;
    return r;
}

// The status registers of both kinds, among a Reglist of the usual size.
QList<ReglistFixture::Register> registers()
{
    QList<ReglistFixture::Register> out = {
        reg("Hv input voltage", 0x10, "RO SIZE16"), reg("Input current", 0x11, "SIZE16"),
        reg("Temperature pcb", 0x12, "RO SIZE16"),  reg("Heartbeat timer", 0x13, "RO SIZE16"),
        reg("Input voltage", 0x14, "RO SIZE16"),    reg("Output voltage", 0x15, "RO SIZE16"),
        reg("Output current", 0x16, "RO SIZE16"),   reg("Aux output", 0x17, "RO SIZE16"),
        reg("Aux output current", 0x18, "SIZE16"),  reg("Output balance", 0x19, "SIZE16"),
        reg("Balance offset 1", 0x1A, "SIZE16"),    reg("Balance offset 2", 0x1B, "SIZE16")};
    for (const ReglistFixture::Register &r : ReglistFixture::numbered([] {
             QList<quint16> a;
             for (quint16 i = 0x30; i < 0xD0; ++i)
                 a << i;
             return a;
         }()))
        out << r;
    return out;
}

template<typename Page> void reglistToPage(benchmark::State &state)
{
    const ReglistBenchRig rig(QStringLiteral("Reglist_5002-3-0-0-2-5-117.txt"), registers());
    timePageFromReglist(
        state, rig,
        [](OnlineDatabase *) {
            return std::make_unique<Page>(QStringLiteral("bench"), 5, (5002u << 16) | (3u << 8), 1,
                                          nullptr);
        },
        [](std::unique_ptr<Page> &page, OnlineDatabase *db) {
            page->attachSession(db);
            page->buildPage();
            QWidget *content = page->mainWidget();
            content->resize(1200, 800);
            return content;
        });
}

void BM_ReglistToTarvelPage(benchmark::State &state)
{
    reglistToPage<Tarvel>(state);
}
BENCHMARK(BM_ReglistToTarvelPage)->Unit(benchmark::kMillisecond);

void BM_ReglistToDcdcPage(benchmark::State &state)
{
    reglistToPage<DCDC>(state);
}
BENCHMARK(BM_ReglistToDcdcPage)->Unit(benchmark::kMillisecond);

} // namespace
