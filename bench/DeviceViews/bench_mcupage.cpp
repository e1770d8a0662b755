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
#include <QSet>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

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
    timePageFromReglist(state, Rig(),
                        [](OnlineDatabase *db) { return std::make_unique<MCUMain>(db, texts); });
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
    // Alarms and run bits come and go; the others move through their range.
    streamEveryRound(state, *db, addresses, Message::periodicStatus,
                     [](quint16 address, quint32 round) {
                         return address == MotorNodeFixture::regAlarmStatus  ? (round % 8)
                                : address == MotorNodeFixture::regRunControl ? (round % 2)
                                                                             : (round * 37) % 5000;
                     });
}
BENCHMARK(BM_EveryBoundRegisterEvery100ms)->Unit(benchmark::kMillisecond);

} // namespace
