// Large and hostile files opened the way a user opens them (the windows' buttons, the Tools menu's
// openers, their file dialogs answered): the wall time until the program shows the outcome, the
// longest time the GUI thread did not turn its event loop, and the peak resident memory above
// what the process held before. The files are written by the benchmark:
// - custom messages: 10^4 and 10^5 entries with distinct names;
// - a command script with one 10 MB line among ten ordinary steps;
// - configuration (.ini) files at the entry limit and of 10^6 lines (29 MB); the one at the limit
//   also until the editor shows all of its entries;
// - Reglist texts of 10^4 and 10^5 registers in four groups, and one whose addresses run past
//   0xFFFF, so that it is refused near its line 65,300;
// - a trend CSV with a 50 MB numeric field, and one whose header names 10,000 channels.
// One iteration each; --benchmark_repetitions=N for a median. Run one benchmark a process
// (--benchmark_filter) for peaks that no earlier benchmark's heap hides.
#include "AppStartup.h"
#include "BusToolsTestKit.h"
#include "CommandScriptWindow.h"
#include "CommunicationSettings.h"
#include "CustomMessages.h"
#include "DialogDriver.h"
#include "IniManager.h"
#include "MainWindow.h"
#include "ProcessMemory.h"
#include "Quaysight.h"
#include "QuietApplication.h"
#include "StallMeasure.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <functional>
#include <memory>

namespace {

using StallMeasure::measure;
using StallMeasure::Outcome;

void report(benchmark::State &state, const Outcome &o, const QString &path, const QString &shown)
{
    state.SetIterationTime(o.ms / 1000.0);
    state.counters["stall_ms"] = o.stallMs;
    state.counters["peak_MiB"] = o.peakMiB;
    state.counters["held_MiB"] = o.heldMiB;
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / 1048576.0;
    if (!o.finished)
        state.SkipWithError("no outcome within 900 s");
    state.SetLabel(shown.left(90).replace(u'\n', u' ').toStdString());
}

QString benchFile(const QString &name)
{
    static const QString folder = TestEnvironment::makeFolder(QStringLiteral("files"));
    return folder + u'/' + name;
}

// Writes the file once per process.
QString makeFile(const QString &name, const std::function<void(QFile &)> &write)
{
    const QString path = benchFile(name);
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            write(file);
    }
    return path;
}

QString customMessagesFile(int entries)
{
    return makeFile(QStringLiteral("messages-%1.txt").arg(entries), [&](QFile &f) {
        QByteArray chunk;
        for (int i = 0; i < entries; ++i) {
            chunk += "Message " + QByteArray::number(i) + "\t" +
                     QByteArray::number(i % 32, 16).toUpper().rightJustified(2, '0') + "\t18\t" +
                     QByteArray::number(i % 256, 16).toUpper().rightJustified(2, '0') + "\t1\t" +
                     QByteArray::number(i * 7919, 16).toUpper() + "\t0\t0\t000\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk);
    });
}

QString commandScriptFile()
{
    return makeFile(QStringLiteral("script-10MB-line.txt"), [](QFile &f) {
        f.write("# Address\tCMD\tRegister\tValue\tDelay(ms)\tComment\n");
        for (int i = 0; i < 5; ++i)
            f.write("5\t0x10\t0x2A\t0xFF\t100\tstep " + QByteArray::number(i) + "\n");
        f.write("5\t0x10\t0x2B\t0x1\t100\t" + QByteArray(10 * 1000 * 1000, 'x') + "\n");
        for (int i = 5; i < 10; ++i)
            f.write("5\t0x10\t0x2A\t0xFF\t100\tstep " + QByteArray::number(i) + "\n");
    });
}

QString configurationFile(int lines)
{
    return makeFile(QStringLiteral("config-%1.ini").arg(lines), [&](QFile &f) {
        QByteArray chunk = "[Parameters]\n";
        for (int i = 1; i < lines - 2; ++i) {
            chunk += "R" + QByteArray::number(i) + " = \"0x" +
                     QByteArray::number(i & 0xFFFF, 16).toUpper() + ";" +
                     QByteArray::number(i * 13, 16).toUpper() + ";16;U\"\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        chunk += "\n[Information]\n";
        f.write(chunk);
    });
}

// Registers in four groups, every tenth with two bit fields; addresses wrap below 0x10000 unless
// runPast, when they count up from 0x100 and pass 0xFFFF.
QString reglistFile(int registers, bool runPast)
{
    const QString name =
        QStringLiteral("Reglist-%1%2.txt").arg(registers).arg(runPast ? "-past" : "");
    return makeFile(name, [&](QFile &f) {
        QByteArray chunk = "--- CONFIGURATION TREE ---\r\nPOWER:0\r\n\tSTAGE A:1\r\nLIMITS:0\r\n"
                           "MONITOR:0\r\nCONTROL:0\r\n--- END OF CONFIGURATION TREE ---\r\n\r\n"
                           "NAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\tFORMAT\tPLOT\tUNIT\t"
                           "DEBUG\r\n";
        static const char *const groups[] = {"1:POWER:STAGE A", "2:LIMITS", "3:MONITOR",
                                             "4:CONTROL"};
        for (int i = 0; i < registers; ++i) {
            const int address = runPast ? 0x100 + i : i % 0xFFFF;
            const bool bits = i % 10 == 0;
            chunk += "REG_" + QByteArray::number(i) + "\t0x" +
                     QByteArray::number(address, 16).toUpper() + "\t" +
                     (bits ? "0007\tEnable-1[0:Off,1:On] Mode-6[]" : "FFFF\t") +
                     "\tSIZE16 RW\t[GROUP " + groups[i % 4] + ":" + QByteArray::number(i) +
                     "]\tUINT\t\tV\t\r\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk);
    });
}

QString trendLongFieldFile()
{
    return makeFile(QStringLiteral("trend-50MB-field.csv"), [](QFile &f) {
        f.write("Timestamp,DateTime,ch0:Node 5 | Speed,ch1:Node 5 | Current\n");
        for (int i = 0; i < 100; ++i) {
            const QByteArray t = QByteArray::number(1700000000000LL + i * 100);
            f.write(t + ",2023-11-14 22:13:20.000," + QByteArray::number(i) + ",1.5\n");
        }
        f.write("1700000010000,2023-11-14 22:13:30.000," + QByteArray(50 * 1000 * 1000, '7') +
                ",1.5\n");
    });
}

QString trendWideHeaderFile(int channels)
{
    return makeFile(QStringLiteral("trend-%1-channels.csv").arg(channels), [&](QFile &f) {
        QByteArray header = "Timestamp,DateTime";
        for (int c = 0; c < channels; ++c)
            header += ",ch" + QByteArray::number(c) + ":Node 5 | Register " + QByteArray::number(c);
        f.write(header + "\n");
        for (int i = 0; i < 10; ++i) {
            QByteArray row =
                QByteArray::number(1700000000000LL + i * 100) + ",2023-11-14 22:13:20.000";
            for (int c = 0; c < channels; ++c)
                row += "," + QByteArray::number(c + i);
            f.write(row + "\n");
        }
    });
}

// Where the user opens a file: the window (made anew for each opening), the user's action in it
// (a file dialog it opens is answered with the file) and the outcome it shows of the file, empty
// until it shows one. A message box is always an outcome.
struct Scene
{
    std::shared_ptr<QObject> window;
    std::function<void(const QString &path)> open;
    std::function<QString(const QString &path)> outcome;
};

Scene customMessagesWindow()
{
    BusToolsTestKit::addInterface(QStringLiteral("PCAN-1"), 2, 0x01);
    auto window =
        std::make_shared<CustomMessages>(QStringLiteral("PCAN-1"), QStringLiteral("PCAN-USB"));
    window->show();
    auto *status = window->findChild<QLabel *>(QStringLiteral("CustomMessagesStatus"));
    auto *read = BusToolsTestKit::buttonWithText<QPushButton>(window.get(), "Read from file");
    return {window, [read](const QString &) { read->click(); },
            [status](const QString &) {
                const QString text = status->text();
                return text.startsWith("Loaded") || text.startsWith("No new") ||
                               text.startsWith("Failed")
                           ? text
                           : QString();
            }};
}

Scene commandScriptWindow()
{
    BusToolsTestKit::addInterface(QStringLiteral("UDP"), 7, 0x01);
    auto window =
        std::make_shared<CommandScriptWindow>(QStringLiteral("UDP"), QStringLiteral("UDP"));
    window->show();
    QApplication::processEvents();
    QLabel *status = nullptr;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text() == QLatin1String("Ready."))
            status = label;
    }
    auto *load = BusToolsTestKit::buttonWithText<QPushButton>(window.get(), "Load script…");
    return {window, [load](const QString &) { load->click(); },
            [status](const QString &) {
                return status->text().startsWith("Loaded") ? status->text() : QString();
            }};
}

// The program's main window: the root's openers, as its menus reach them, show a loaded file as a
// tab named after it.
Scene mainWindow(void (*open)(Quaysight &root, const QString &path))
{
    auto root = std::make_shared<Quaysight>();
    root->mainWindow()->resize(1400, 900);
    root->mainWindow()->show();
    QApplication::processEvents();
    QTabWidget *tabs = root->mainWindow()->tabWidget();
    return {root, [root = root.get(), open](const QString &path) { open(*root, path); },
            [tabs](const QString &path) {
                const QString name = QFileInfo(path).baseName();
                for (int i = 0; i < tabs->count(); ++i) {
                    if (tabs->tabText(i).contains(name))
                        return tabs->tabText(i);
                }
                return QString();
            }};
}

Scene configurationOpener()
{
    return mainWindow([](Quaysight &root, const QString &) { root.openIniFile(QString(), 0); });
}

// The same opening, done once the configuration editor shows the whole file: its status line names
// the entries, and no longer says it is still loading them.
Scene configurationWholeOpener()
{
    Scene scene = configurationOpener();
    auto *root = static_cast<Quaysight *>(scene.window.get());
    scene.outcome = [tabs = root->mainWindow()->tabWidget()](const QString &path) {
        const QString name = QFileInfo(path).baseName();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->tabText(i).contains(name))
                continue;
            const auto *status =
                tabs->widget(i)->findChild<QLabel *>(QStringLiteral("IniStatusLabel"));
            if (status && status->text().endsWith(QStringLiteral(" entries")) &&
                !status->text().contains(QStringLiteral("loading")))
                return tabs->tabText(i) + QStringLiteral(": ") + status->text();
        }
        return QString();
    };
    return scene;
}

Scene reglistOpener()
{
    return mainWindow(
        [](Quaysight &root, const QString &path) { root.openReglistFile(0, path, QString(), 0); });
}

Scene plotDataOpener()
{
    return mainWindow([](Quaysight &root, const QString &) { root.openPlotData(); });
}

// The loaders a user reaches, one row each: the file, written once a process for the benchmark's
// argument, and where the user opens it.
struct Loader
{
    const char *name;
    QList<int> args;
    QString (*file)(int arg);
    Scene (*scene)();
};

const Loader loaders[] = {
    {"BM_CustomMessagesFile", {10000, 100000}, customMessagesFile, customMessagesWindow},
    {"BM_CommandScriptLongLine", {}, [](int) { return commandScriptFile(); }, commandScriptWindow},
    {"BM_ConfigurationFile",
     {IniManager::maxEntries, 1000000},
     configurationFile,
     configurationOpener},
    {"BM_ConfigurationFileWhole",
     {IniManager::maxEntries},
     configurationFile,
     configurationWholeOpener},
    {"BM_ReglistText", {10000, 100000}, [](int n) { return reglistFile(n, false); }, reglistOpener},
    {"BM_ReglistTextRefused", {}, [](int) { return reglistFile(100000, true); }, reglistOpener},
    {"BM_TrendCsvLongField", {}, [](int) { return trendLongFieldFile(); }, plotDataOpener},
    {"BM_TrendCsvWideHeader", {10000}, trendWideHeaderFile, plotDataOpener},
};

void openFile(benchmark::State &state, const Loader &loader)
{
    const QString path = loader.file(loader.args.isEmpty() ? 0 : int(state.range(0)));
    for (auto _ : state) {
        const Scene scene = loader.scene();
        DialogDriver driver;
        driver.files << path;
        const Outcome o = measure([&] { scene.open(path); },
                                  [&] {
                                      if (!driver.boxes.isEmpty())
                                          return true;
                                      if (scene.outcome(path).isEmpty())
                                          return false;
                                      // Shown, too: the views have laid out what they show.
                                      QApplication::processEvents();
                                      return true;
                                  });
        QString shown = scene.outcome(path);
        for (const DialogDriver::Box &box : std::as_const(driver.boxes))
            shown += u' ' + box.title + QStringLiteral(": ") + box.text;
        report(state, o, path, shown.trimmed());
    }
}

} // namespace

int main(int argc, char **argv)
{
    const auto app = startQuietApplication(argc, argv);
    for (const Loader &loader : loaders) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
            loader.name, [&loader](benchmark::State &state) { openFile(state, loader); });
        for (const int arg : loader.args)
            b->Arg(arg);
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
