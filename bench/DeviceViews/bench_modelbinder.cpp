// The GUI thread's cost of one register change reaching a card whose binder holds 200 bindings
// (every binding is looked at; the one affected pushes its text into a spin box), without and
// with the card on screen, and the share of the GUI thread that 500 changes a second take.
#include "ConfigItemRow.h"
#include "OnlineDatabase.h"
#include "ReglistFixture.h"
#include "UiBox.h"
#include "VarTreeModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int Bindings = 200;
constexpr double ChangesPerSecond = 500.0;

class BenchCard : public UiBox
{
public:
    explicit BenchCard(OnlineDatabase *db)
        : UiBox(QStringLiteral("Bench"), db)
    {
        configContainer = new QWidget(content);
        new QVBoxLayout(configContainer);
        contentLayout->addWidget(configContainer);
        QList<ConfigDef> defs;
        for (int i = 0; i < Bindings; ++i) {
            ConfigDef d;
            d.kind = 2;
            d.label = d.registerName = QStringLiteral("R%1").arg(i + 1, 3, 16, QLatin1Char('0'));
            defs << d;
        }
        bindConfigGeneric(model, -1, defs, {}, true);
        setOn(true);
    }
};

struct Rig
{
    QTemporaryDir dir;
    std::unique_ptr<OnlineDatabase> db;
    std::unique_ptr<BenchCard> card;

    Rig()
    {
        QList<quint16> addresses;
        for (int i = 1; i <= Bindings; ++i)
            addresses << quint16(i);
        const QString path = dir.filePath(QStringLiteral("Reglist_1-2-3-4-5-6-7.txt"));
        QList<ReglistFixture::Register> regs = ReglistFixture::numbered(addresses);
        for (auto &reg : regs)
            reg.property = QStringLiteral("SIZE16");
        ReglistFixture::write(path, regs);
        db = std::make_unique<OnlineDatabase>(path, 5);
        db->loadFile(false, path);
        card = std::make_unique<BenchCard>(db.get());
    }
};

void run(benchmark::State &state, bool onScreen)
{
    Rig rig;
    if (onScreen) {
        rig.card->resize(400, 800);
        rig.card->show();
        QCoreApplication::processEvents();
    }
    quint32 value = 0;
    qint64 busyNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        ++value;
        // Changes spread over the card: the binder walks every binding whatever the row.
        const quint16 address = quint16(1 + value % Bindings);
        clock.start();
        emit rig.db->onUpdateNode(address, value);
        if (onScreen)
            QCoreApplication::processEvents();
        busyNs += clock.nsecsElapsed();
    }
    const double perChangeNs = double(busyNs) / double(state.iterations());
    state.counters["gui_share_at_500_per_s_pct"] = perChangeNs * ChangesPerSecond / 1e9 * 100.0;
    state.SetItemsProcessed(state.iterations());
}

void BM_ChangeAgainst200Bindings(benchmark::State &state)
{
    run(state, false);
}
BENCHMARK(BM_ChangeAgainst200Bindings)->Unit(benchmark::kMicrosecond);

void BM_ChangeAgainst200BindingsOnScreen(benchmark::State &state)
{
    run(state, true);
}
BENCHMARK(BM_ChangeAgainst200BindingsOnScreen)->Unit(benchmark::kMicrosecond);

} // namespace
