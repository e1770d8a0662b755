// The motor-controller page: the time from a loaded Reglist to the page on screen, and the GUI
// thread's share when every register the page binds changes every 100 ms.
#include "MCUControlBox.h"
#include "MCUMain.h"
#include "MCUPositionBox.h"
#include "MCUSettingsBox.h"
#include "MainWindow.h"
#include "Message.h"
#include "MotorNodeFixture.h"
#include "OnlineDatabase.h"
#include "ReglistBenchRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr double RoundsPerSecond = 10.0; // every register every 100 ms

struct Rig : ReglistBenchRig
{
    Rig() : ReglistBenchRig(QStringLiteral("Reglist_5001-2-0-0-1-2-3.txt"), MotorNodeFixture::registers()) {}
};

const HwFwTexts texts{QStringLiteral("5001-2-0"), QStringLiteral("1.2")};

// The program's style sheet: every highlight and alarm change re-polishes under it.
void useProgramStyle()
{
    if (!qApp->styleSheet().isEmpty())
        return;
    QApplication::setStyle(QStringLiteral("Fusion"));
    qApp->setStyleSheet(loadStyleSheet(QStringLiteral(":/resources/style.css")));
}

void BM_ReglistToMotorPage(benchmark::State &state)
{
    useProgramStyle();
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = rig.load();
        state.ResumeTiming();
        auto page = std::make_unique<MCUMain>(db.get(), texts);
        page->show();
        QCoreApplication::processEvents();
        state.PauseTiming();
        page.reset();
        db.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReglistToMotorPage)->Unit(benchmark::kMillisecond);

void BM_EveryBoundRegisterEvery100ms(benchmark::State &state)
{
    useProgramStyle();
    Rig rig;
    auto db = rig.load();
    MCUMain page(db.get(), texts);
    page.show();
    QCoreApplication::processEvents();
    QSet<quint16> addresses{MotorNodeFixture::regAlarmStatus};
    for (UiBox *card : {static_cast<UiBox *>(page.settingsBox().data()),
                        static_cast<UiBox *>(page.controlBox().data()),
                        static_cast<UiBox *>(page.positionBox().data())}) {
        for (const ModelBinder::Binding &b : card->binder()->allBindings()) {
            if (b.address != 0)
                addresses.insert(b.address);
        }
    }
    quint32 value = 0;
    qint64 busyNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        ++value;
        clock.start();
        for (const quint16 address : std::as_const(addresses)) {
            Message m;
            m.src = 5;
            m.len = 11;
            m.cmd = Message::periodicStatus;
            m.reg = quint8(address);
            // Alarms and run bits come and go; the others move through their range.
            m.setValue32(address == MotorNodeFixture::regAlarmStatus  ? (value % 8)
                         : address == MotorNodeFixture::regRunControl ? (value % 2)
                                                                      : (value * 37) % 5000);
            db->handleRegisterMessage(m);
        }
        QCoreApplication::processEvents();
        busyNs += clock.nsecsElapsed();
    }
    const double perRoundNs = double(busyNs) / double(state.iterations());
    state.counters["registers"] = double(addresses.size());
    state.counters["gui_share_pct"] = perRoundNs * RoundsPerSecond / 1e9 * 100.0;
}
BENCHMARK(BM_EveryBoundRegisterEvery100ms)->Unit(benchmark::kMillisecond);

} // namespace
