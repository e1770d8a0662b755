// Large and hostile files opened the way a user opens them (the windows' buttons, the Tools menu's
// openers, their file dialogs answered): the wall time until the program shows the outcome, the
// longest time the GUI thread did not turn its event loop, and the peak resident memory above
// what the process held before. The files are written by the benchmark:
// - custom messages: 10^4 and 10^5 entries with distinct names;
// - a command script with one 10 MB line among ten ordinary steps;
// - configuration (.ini) files at the entry limit and of 10^6 lines (29 MB);
// - Reglist texts of 10^4 and 10^5 registers in four groups, and one whose addresses run past
//   0xFFFF, so that it is refused near its line 65,300;
// - a trend CSV with a 50 MB numeric field, and one whose header names 10,000 channels.
// One iteration each; --benchmark_repetitions=N for a median. Run one benchmark a process
// (--benchmark_filter) for peaks that no earlier benchmark's heap hides.
#include "AppHooks.h"
#include "BusToolsTestKit.h"
#include "CommandScriptWindow.h"
#include "CommunicationSettings.h"
#include "CustomMessages.h"
#include "DialogDriver.h"
#include "IniManager.h"
#include "MainWindow.h"
#include "Quaysight.h"
#include "TestEnvironment.h"
#include "TrendOpeners.h"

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
#include <unistd.h>

#include <functional>

namespace {

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() < 2 ? 0
                             : fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double peakResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Lets the peak (VmHWM) start again from what is resident now.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

struct Outcome
{
    double ms = 0;
    double stallMs = 0;
    double peakMiB = 0;
    bool finished = false;
};

// Starts the opening from the event loop and turns the loop until done says the outcome is shown.
// A 2 ms timer measures the longest gap between two of its turns.
Outcome measure(const std::function<void()> &start, const std::function<bool()> &done)
{
    QApplication::processEvents();
    // Freed heap the allocator kept would otherwise be reused unseen by the peak.
    malloc_trim(0);
    resetPeak();
    const double before = residentMiB();
    Outcome outcome;
    QElapsedTimer wall;
    QElapsedTimer sinceTick;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        outcome.stallMs = std::max(outcome.stallMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        if (done()) {
            outcome.finished = true;
            loop.quit();
        } else if (wall.elapsed() > 900000) {
            loop.quit();
        }
    });
    QTimer::singleShot(0, &loop, [&] {
        wall.start();
        sinceTick.start();
        tick.start();
        start();
    });
    loop.exec();
    outcome.ms = double(wall.nsecsElapsed()) / 1e6;
    outcome.peakMiB = peakResidentMiB() - before;
    return outcome;
}

void report(benchmark::State &state, const Outcome &o, const QString &path, const QString &shown)
{
    state.SetIterationTime(o.ms / 1000.0);
    state.counters["stall_ms"] = o.stallMs;
    state.counters["peak_MiB"] = o.peakMiB;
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

QString lastBox(const DialogDriver &driver)
{
    return driver.boxes.isEmpty() ? QString()
                                  : driver.boxes.last().title + QStringLiteral(": ") + driver.boxes.last().text;
}

void BM_CustomMessagesFile(benchmark::State &state)
{
    const int entries = int(state.range(0));
    const QString path = makeFile(QStringLiteral("messages-%1.txt").arg(entries), [&](QFile &f) {
        QByteArray chunk;
        for (int i = 0; i < entries; ++i) {
            chunk += "Message " + QByteArray::number(i) + "\t" +
                     QByteArray::number(i % 32, 16).toUpper().rightJustified(2, '0') +
                     "\t18\t" + QByteArray::number(i % 256, 16).toUpper().rightJustified(2, '0') +
                     "\t1\t" + QByteArray::number(i * 7919, 16).toUpper() + "\t0\t0\t000\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk);
    });
    for (auto _ : state) {
        BusToolsTestKit::addInterface(QStringLiteral("PCAN-1"), 2, 0x01);
        CustomMessages window(QStringLiteral("PCAN-1"), QStringLiteral("PCAN-USB"));
        window.show();
        auto *status = window.findChild<QLabel *>(QStringLiteral("CustomMessagesStatus"));
        auto *read = BusToolsTestKit::buttonWithText<QPushButton>(&window, "Read from file");
        DialogDriver driver;
        driver.files << path;
        const Outcome o = measure([&] { read->click(); },
                                  [&] {
                                      const QString text = status->text();
                                      return text.startsWith("Loaded") ||
                                             text.startsWith("No new") ||
                                             text.startsWith("Failed") || !driver.boxes.isEmpty();
                                  });
        report(state, o, path, status->text() + lastBox(driver));
    }
}
BENCHMARK(BM_CustomMessagesFile)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CommandScriptLongLine(benchmark::State &state)
{
    const QString path = makeFile(QStringLiteral("script-10MB-line.txt"), [](QFile &f) {
        f.write("# Address\tCMD\tRegister\tValue\tDelay(ms)\tComment\n");
        for (int i = 0; i < 5; ++i)
            f.write("5\t0x10\t0x2A\t0xFF\t100\tstep " + QByteArray::number(i) + "\n");
        f.write("5\t0x10\t0x2B\t0x1\t100\t" + QByteArray(10 * 1000 * 1000, 'x') + "\n");
        for (int i = 5; i < 10; ++i)
            f.write("5\t0x10\t0x2A\t0xFF\t100\tstep " + QByteArray::number(i) + "\n");
    });
    for (auto _ : state) {
        BusToolsTestKit::addInterface(QStringLiteral("UDP"), 7, 0x01);
        CommandScriptWindow window(QStringLiteral("UDP"), QStringLiteral("UDP"));
        window.show();
        QApplication::processEvents();
        QLabel *status = nullptr;
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (label->text() == QLatin1String("Ready."))
                status = label;
        }
        auto *load = BusToolsTestKit::buttonWithText<QPushButton>(&window, "Load script…");
        DialogDriver driver;
        driver.files << path;
        const Outcome o = measure([&] { load->click(); },
                                  [&] {
                                      if (!driver.boxes.isEmpty())
                                          return true;
                                      if (!status->text().startsWith("Loaded"))
                                          return false;
                                      // Shown, too: the table has laid out its rows.
                                      QApplication::processEvents();
                                      return true;
                                  });
        report(state, o, path, status->text() + lastBox(driver));
    }
}
BENCHMARK(BM_CommandScriptLongLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct RootRig
{
    Quaysight root;
    QTabWidget *tabs = root.mainWindow()->tabWidget();

    RootRig()
    {
        root.mainWindow()->resize(1400, 900);
        root.mainWindow()->show();
        QApplication::processEvents();
    }
    void closeTabs()
    {
        while (tabs->count() > 0) {
            QWidget *page = tabs->widget(0);
            tabs->removeTab(0);
            delete page;
        }
        QApplication::processEvents();
    }
};

void BM_ConfigurationFile(benchmark::State &state)
{
    const int lines = int(state.range(0));
    const QString path = makeFile(QStringLiteral("config-%1.ini").arg(lines), [&](QFile &f) {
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
    RootRig rig;
    for (auto _ : state) {
        DialogDriver driver;
        driver.files << path;
        const int tabsBefore = rig.tabs->count();
        const Outcome o = measure([&] { rig.root.openIniFile(QString(), 0); },
                                  [&] {
                                      if (!driver.boxes.isEmpty())
                                          return true;
                                      if (rig.tabs->count() == tabsBefore)
                                          return false;
                                      QApplication::processEvents();
                                      return true;
                                  });
        report(state, o, path,
               rig.tabs->count() > tabsBefore ? rig.tabs->tabText(rig.tabs->count() - 1)
                                              : lastBox(driver));
        rig.closeTabs();
    }
}
BENCHMARK(BM_ConfigurationFile)
    ->Arg(IniManager::maxEntries)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Registers in four groups, every tenth with two bit fields; addresses wrap below 0x10000 unless
// runPast, when they count up from 0x100 and pass 0xFFFF.
QString reglistFile(int registers, bool runPast)
{
    const QString name = QStringLiteral("Reglist-%1%2.txt").arg(registers).arg(runPast ? "-past" : "");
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

void openReglist(benchmark::State &state, const QString &path)
{
    RootRig rig;
    for (auto _ : state) {
        DialogDriver driver;
        const QString fileName = QFileInfo(path).fileName();
        const Outcome o = measure([&] { rig.root.openReglistFile(0, path, QString(), 0); },
                                  [&] {
                                      if (!driver.boxes.isEmpty())
                                          return true;
                                      for (int i = 0; i < rig.tabs->count(); ++i) {
                                          if (rig.tabs->tabText(i) == fileName) {
                                              QApplication::processEvents();
                                              return true;
                                          }
                                      }
                                      return false;
                                  });
        QString shown = lastBox(driver);
        for (const DialogDriver::Box &box : std::as_const(driver.boxes))
            shown = box.text + u' ' + shown;
        report(state, o, path, shown.isEmpty() ? fileName : shown);
        rig.closeTabs();
    }
}

void BM_ReglistText(benchmark::State &state)
{
    openReglist(state, reglistFile(int(state.range(0)), false));
}
BENCHMARK(BM_ReglistText)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReglistTextRefused(benchmark::State &state)
{
    openReglist(state, reglistFile(100000, true));
}
BENCHMARK(BM_ReglistTextRefused)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void openTrend(benchmark::State &state, const QString &path)
{
    RootRig rig;
    for (auto _ : state) {
        DialogDriver driver;
        driver.files << path;
        const int tabsBefore = rig.tabs->count();
        const Outcome o = measure([&] { rig.root.openPlotData(); },
                                  [&] {
                                      if (!driver.boxes.isEmpty())
                                          return true;
                                      if (rig.tabs->count() == tabsBefore)
                                          return false;
                                      QApplication::processEvents();
                                      return true;
                                  });
        report(state, o, path,
               rig.tabs->count() > tabsBefore ? rig.tabs->tabText(rig.tabs->count() - 1)
                                              : lastBox(driver));
        rig.closeTabs();
    }
}

void BM_TrendCsvLongField(benchmark::State &state)
{
    const QString path = makeFile(QStringLiteral("trend-50MB-field.csv"), [](QFile &f) {
        f.write("Timestamp,DateTime,ch0:Node 5 | Speed,ch1:Node 5 | Current\n");
        for (int i = 0; i < 100; ++i) {
            const QByteArray t = QByteArray::number(1700000000000LL + i * 100);
            f.write(t + ",2023-11-14 22:13:20.000," + QByteArray::number(i) + ",1.5\n");
        }
        f.write("1700000010000,2023-11-14 22:13:30.000," + QByteArray(50 * 1000 * 1000, '7') +
                ",1.5\n");
    });
    openTrend(state, path);
}
BENCHMARK(BM_TrendCsvLongField)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TrendCsvWideHeader(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const QString path = makeFile(QStringLiteral("trend-%1-channels.csv").arg(channels), [&](QFile &f) {
        QByteArray header = "Timestamp,DateTime";
        for (int c = 0; c < channels; ++c)
            header += ",ch" + QByteArray::number(c) + ":Node 5 | Register " + QByteArray::number(c);
        f.write(header + "\n");
        for (int i = 0; i < 10; ++i) {
            QByteArray row = QByteArray::number(1700000000000LL + i * 100) +
                             ",2023-11-14 22:13:20.000";
            for (int c = 0; c < channels; ++c)
                row += "," + QByteArray::number(c + i);
            f.write(row + "\n");
        }
    });
    openTrend(state, path);
}
BENCHMARK(BM_TrendCsvWideHeader)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type >= QtCriticalMsg)
            fprintf(stderr, "%s\n", qPrintable(text.left(300)));
    });
    QApplication app(argc, argv);
    CommunicationSettings::instance()->resetForTests(
        TestEnvironment::makeFolder(QStringLiteral("ini")) + QStringLiteral("/settings.ini"));
    TrendOpeners::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
