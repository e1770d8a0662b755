// The modem page of a telemetry modem node: the time from a loaded Reglist to a four-row page on
// screen, and the GUI thread's share when every register the page binds changes every 100 ms.
#include "Message.h"
#include "ModemMain.h"
#include "ModemNodeFixture.h"
#include "OnlineDatabase.h"
#include "ReglistBenchRig.h"
#include "UiBox.h"

#include <QApplication>
#include <QSet>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Rig : ReglistBenchRig
{
    Rig() : ReglistBenchRig(QStringLiteral("Reglist_5004-3-0-0-1-2-3.txt"), ModemNodeFixture::registers()) {}
};

void BM_ReglistToFourRowPage(benchmark::State &state)
{
    timePageFromReglist(state, Rig(), [](OnlineDatabase *db) {
        auto page = std::make_unique<ModemMain>(
            4, HwFwTexts{QStringLiteral("5004-3-0"), QStringLiteral("1.2")}, db, nullptr,
            modemNodeLayout());
        page->resize(1400, 1000);
        return page;
    });
}
BENCHMARK(BM_ReglistToFourRowPage)->Unit(benchmark::kMillisecond);

void BM_EveryBoundRegisterEvery100ms(benchmark::State &state)
{
    Rig rig;
    auto db = rig.load();
    ModemMain page(4, {QStringLiteral("5004-3-0"), QStringLiteral("1.2")}, db.get(), nullptr,
                   modemNodeLayout());
    page.resize(1400, 1000);
    page.show();
    QCoreApplication::processEvents();
    QSet<quint16> addresses;
    page.forEachBinder([&](ModelBinder *binder) {
        for (const ModelBinder::Binding &b : binder->allBindings()) {
            if (b.address != 0)
                addresses.insert(b.address);
        }
    });
    streamEveryRound(state, *db, addresses, Message::readRegResp,
                     [](quint16, quint32 round) { return round % 200; });
}
BENCHMARK(BM_EveryBoundRegisterEvery100ms)->Unit(benchmark::kMillisecond);

} // namespace
