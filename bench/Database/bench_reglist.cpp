// Loading a large Reglist in both forms beside the bare JSON parse, and updateNodeValue calls.
// Two Reglists of 2,000 registers and 10,000 bit fields: one written by the program's own writer
// (seeded:0) and one made apart by make_reglist.py (seeded:1); x_bare_parse is the load time
// over the bare QJsonDocument parse of the JSON form, both taken in the same iterations.
#include "ReglistJson.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int RegisterCount = 2000;
constexpr int FieldsPerRegister = 5;
constexpr int GroupCount = 40;

struct Files
{
    QTemporaryDir dir;
    QString text;
    QString json;
    QByteArray jsonBytes;
};

// 2,000 registers in 40 groups of two levels, each with five bit fields that have enumerations.
Files &files()
{
    static Files f = [] {
        Files out;
        out.text = out.dir.filePath("big.txt");
        out.json = out.dir.filePath("big.json");
        VarTreeModel model;
        {
            QFile file(out.text);
            file.open(QIODevice::WriteOnly);
            QByteArray t = "--- CONFIGURATION TREE ---\r\n";
            for (int g = 0; g < GroupCount; ++g)
                t += "GROUP" + QByteArray::number(g) + ":0\r\n\tSUB:1\r\n";
            t += "--- END OF CONFIGURATION TREE ---\r\n\r\n"
                 "NAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\tFORMAT\tPLOT\tUNIT\tDEBUG\r\n";
            for (int r = 0; r < RegisterCount; ++r) {
                const int g = r % GroupCount;
                QByteArray opt;
                for (int b = 0; b < FieldsPerRegister; ++b) {
                    if (b)
                        opt += ' ';
                    opt += "F" + QByteArray::number(b) + "-" + QByteArray::number(1u << (b * 3)) +
                           "[0:Off,1:On]";
                }
                t += "Reg" + QByteArray::number(r) + "\t0x" + QByteArray::number(r + 1, 16) +
                     "\tFFFF\t" + opt + "\tSIZE16\t[GROUP " + QByteArray::number(g + 1) + ":GROUP" +
                     QByteArray::number(g) + ":SUB:" + QByteArray::number(r) +
                     "]\tUINT\t1\tV\t\r\n";
            }
            file.write(t);
        }
        readReglistTxt(&model, out.text);
        writeReglistJson(&model, out.json);
        QFile file(out.json);
        file.open(QIODevice::ReadOnly);
        out.jsonBytes = file.readAll();
        return out;
    }();
    return f;
}

// The Reglist made by make_reglist.py with its fixed seed: 2,000 registers, 10,000 bit fields.
Files &seededFiles()
{
    static Files f = [] {
        Files out;
        out.text = QStringLiteral(SEEDED_REGLIST ".txt");
        out.json = QStringLiteral(SEEDED_REGLIST ".json");
        QFile file(out.json);
        if (file.open(QIODevice::ReadOnly))
            out.jsonBytes = file.readAll();
        return out;
    }();
    return f;
}

Files &filesFor(const benchmark::State &state)
{
    return state.range(0) ? seededFiles() : files();
}

// glibc merges the chunks freed by a large tree only when a large block is asked for next: a
// request of that size here keeps that merge out of the following measure, so each measure counts
// its own work and not the clean-up of the one before.
void settleHeap()
{
    void *block = std::malloc(4096);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

double bareParseSeconds(const QByteArray &bytes)
{
    settleHeap();
    QElapsedTimer clock;
    clock.start();
    {
        // Freed inside the measure, as the loaders free theirs.
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc.isObject());
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The load beside the bare parse of the same Reglist's JSON form, both in this run: the parses
// go back to back after the loads, as BM_JsonParseOnly runs them, and the ratio is of the
// medians, which a busy neighbour moves least.
void loadAgainstBareParse(benchmark::State &state, bool (*read)(VarTreeModel *, const QString &),
                          const QString &path)
{
    const QByteArray &jsonBytes = filesFor(state).jsonBytes;
    if (jsonBytes.isEmpty()) {
        state.SkipWithError("no Reglist file");
        return;
    }
    std::vector<double> loads;
    qsizetype registers = 0;
    for (auto _ : state) {
        auto model = std::make_unique<VarTreeModel>();
        QElapsedTimer clock;
        clock.start();
        if (!read(model.get(), path))
            state.SkipWithError("load failed");
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        registers = qsizetype(model->records().size());
        // Freeing the tree is not part of loading it.
        model.reset();
        settleHeap();
        state.SetIterationTime(seconds);
        loads.push_back(seconds);
    }
    std::vector<double> parses;
    for (size_t i = 0; i < std::max<size_t>(loads.size(), 5); ++i)
        parses.push_back(bareParseSeconds(jsonBytes));
    const double parse = median(parses);
    state.counters["registers"] = double(registers);
    state.counters["bare_parse_ms"] = parse * 1e3;
    state.counters["x_bare_parse"] = parse > 0 ? median(loads) / parse : 0;
}

// Text load beside the bare parse of the same Reglist's JSON form.
void BM_LoadText(benchmark::State &state)
{
    loadAgainstBareParse(state, readReglistTxt, filesFor(state).text);
}
BENCHMARK(BM_LoadText)->ArgName("seeded")->Arg(0)->Arg(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_LoadJson(benchmark::State &state)
{
    loadAgainstBareParse(state, readReglistJson, filesFor(state).json);
}
BENCHMARK(BM_LoadJson)->ArgName("seeded")->Arg(0)->Arg(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_JsonParseOnly(benchmark::State &state)
{
    const QByteArray bytes = filesFor(state).jsonBytes;
    state.counters["bytes"] = double(bytes.size());
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc.isObject());
    }
}
BENCHMARK(BM_JsonParseOnly)->ArgName("seeded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every call carries a new value, so each runs the whole update with its bit fields.
void BM_UpdateNodeValueChanged(benchmark::State &state)
{
    VarTreeModel model;
    model.setKind(VarTreeModel::OnlineKind);
    readReglistTxt(&model, files().text);
    quint32 value = 0;
    quint16 address = 1;
    for (auto _ : state) {
        model.updateNodeValue(address, ++value);
        address = address >= RegisterCount ? 1 : address + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateNodeValueChanged);

// Periodic frames mostly repeat the value they carried before.
void BM_UpdateNodeValueUnchanged(benchmark::State &state)
{
    VarTreeModel model;
    model.setKind(VarTreeModel::OnlineKind);
    readReglistTxt(&model, files().text);
    for (quint16 a = 1; a <= RegisterCount; ++a)
        model.updateNodeValue(a, 7);
    quint16 address = 1;
    for (auto _ : state) {
        model.updateNodeValue(address, 7);
        address = address >= RegisterCount ? 1 : address + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateNodeValueUnchanged);

// One register line of 50 MB: ten fields, then millions of empty ones. Its cost should follow
// its length, not its field count.
void BM_LoadHostileLine(benchmark::State &state)
{
    static const QString path = [] {
        const QString p = files().dir.filePath("hostile.txt");
        QFile file(p);
        file.open(QIODevice::WriteOnly);
        file.write("--- CONFIGURATION TREE ---\r\n--- END OF CONFIGURATION TREE ---\r\n\r\n"
                   "R\t0x1\tFFFF\t\tSIZE16\t[GROUP 1:A:0]\tUINT\t\t\t");
        file.write(QByteArray(50 * 1000 * 1000, '\t'));
        file.write("end\r\n");
        return p;
    }();
    for (auto _ : state) {
        VarTreeModel model;
        if (!readReglistTxt(&model, path))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(model.records().size());
    }
    state.SetBytesProcessed(state.iterations() * 50 * 1000 * 1000);
}
BENCHMARK(BM_LoadHostileLine)->Unit(benchmark::kMillisecond)->Iterations(2);

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quiet);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
