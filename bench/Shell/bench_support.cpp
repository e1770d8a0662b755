// The support package: the ZIP writer packing 20 change logs of 10 MiB beside Python's zipfile
// at level 9 on the same files, and the dialog's peak memory while it builds that package.
#include "CommunicationSettings.h"
#include "DialogAnswerer.h"
#include "SupportDialog.h"
#include "ZipWriter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

constexpr int logCount = 20;
// The 20 logs together make 200 MiB of input.
constexpr qint64 logSize = 10 * 1024 * 1024;

// Change-log-like CSV: time stamps, register names and values that vary.
QByteArray logContent(quint32 seed)
{
    // A fixed seed gives the same bytes on each run, so archive sizes can be compared between
    // runs.
    QRandomGenerator rng(seed);
    QByteArray out;
    // The loop stops at the first row that reaches logSize. A row here has at most 37 bytes, so
    // the spare 128 hold the overshoot without a reallocation.
    out.reserve(logSize + 128);
    out += "Time,Register,Address,Old value,New value\n";
    qint64 ms = 1700000000000;
    while (out.size() < logSize) {
        ms += rng.bounded(1, 400);
        // The upper bound is exclusive: 0x10 to 0xEF, always two hexadecimal digits.
        const int reg = rng.bounded(0x10, 0xF0);
        out += QByteArray::number(ms) + ",Reg" + QByteArray::number(reg, 16) + ",0x" +
               QByteArray::number(reg, 16) + ',' + QByteArray::number(rng.bounded(100000)) + ',' +
               QByteArray::number(rng.bounded(100000)) + '\n';
    }
    // Cuts the overshoot so that each file has exactly logSize bytes; the last row may end in the
    // middle.
    out.truncate(logSize);
    return out;
}

struct Logs
{
    QTemporaryDir root;
    QString folder;
    QStringList files;

    Logs()
    {
        folder = root.filePath(QStringLiteral("logFiles"));
        QDir().mkpath(folder);
        for (int i = 0; i < logCount; ++i) {
            // The number is padded to two digits: i = 7 gives register_log_UDP_node_5_07.csv. UDP
            // and 5 are also the values the dialog benchmark gives for its node.
            const QString path = QStringLiteral("%1/register_log_UDP_node_5_%2.csv")
                                     .arg(folder)
                                     .arg(i, 2, 10, QLatin1Char('0'));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            // The seeds run from 1 to 20, so the files differ from one another.
            f.write(logContent(quint32(i + 1)));
            files << path;
        }
    }
};

// The files are written on the first call, by whichever benchmark comes first, and shared by the
// others. Each benchmark calls this before its loop, which keeps the writing out of the measured
// time. The temporary folder, with the archives made in it, lives until the program exits.
Logs &logs()
{
    static Logs instance;
    return instance;
}

// Reads one figure of this process from Linux's status file. The key includes the colon: from
// "VmRSS:   123456 kB" the rest is trimmed to "123456 kB" and its first word gives 123456. The
// result is -1 when the file cannot be opened or no line starts with the key.
qint64 statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void BM_ZipWriter20Logs(benchmark::State &state)
{
    Logs &in = logs();
    const QString target = in.root.filePath(QStringLiteral("ours.zip"));
    for (auto _ : state) {
        ZipWriter zip(target);
        for (const QString &path : std::as_const(in.files)) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            // Reading the logs is part of the measured time, as it is in the Python script. Each
            // file is read whole, 10 MiB at a time.
            zip.addFile(QStringLiteral("logs/") + QFileInfo(path).fileName(), f.readAll(),
                        QFileInfo(path).lastModified());
        }
        if (!zip.finish())
            state.SkipWithError(qPrintable(zip.errorString()));
    }
    // The size of the archive belongs beside the time: a faster writer may simply have compressed
    // less. The Python benchmark reports the same counter.
    state.counters["archive_MiB"] = double(QFileInfo(target).size()) / 1048576.0;
    // Counts the input, not the archive, so the rate is that of uncompressed data: 600 MiB over
    // the three iterations.
    state.SetBytesProcessed(state.iterations() * logCount * logSize);
}
BENCHMARK(BM_ZipWriter20Logs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PythonZipfile20Logs(benchmark::State &state)
{
    Logs &in = logs();
    const QString target = in.root.filePath(QStringLiteral("python.zip"));
    // The clock starts after the imports and is read after the with block, so closing the archive,
    // which writes its directory, is included. argv[1] is the archive and the remaining arguments
    // are the logs.
    const QString script = QStringLiteral(
        "import sys,time,zipfile,os\n"
        "t=time.perf_counter()\n"
        "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED,compresslevel=9) as z:\n"
        "    for p in sys.argv[2:]:\n"
        "        z.write(p,'logs/'+os.path.basename(p))\n"
        "print(time.perf_counter()-t)\n");
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     QStringList{QStringLiteral("-c"), script, target} + in.files);
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            state.SkipWithError("python zipfile failed");
            break;
        }
        state.SetIterationTime(python.readAllStandardOutput().trimmed().toDouble());
    }
    state.counters["archive_MiB"] = double(QFileInfo(target).size()) / 1048576.0;
    state.SetBytesProcessed(state.iterations() * logCount * logSize);
}
BENCHMARK(BM_PythonZipfile20Logs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The dialog builds the package of a node with these logs (configuration left out); the peak
// resident size is measured from a reset high-water mark.
void BM_SupportDialogPackagePeakMemory(benchmark::State &state)
{
    Logs &in = logs();
    // This is the folder above logFiles, not the one that holds the logs themselves.
    CommunicationSettings::instance()->logFilesFolderPath = in.root.path();
    const QString target = in.root.filePath(QStringLiteral("dialog.zip"));
    qint64 peakGrowthKiB = 0;
    qint64 peakKiB = 0;
    for (auto _ : state) {
        // The waiting loop below ends as soon as the target has a size, so an archive from the
        // previous pass would end it at once.
        QFile::remove(target);
        SupportDialog dialog(
            {{QStringLiteral("DC/DC 5"), QStringLiteral("UDP"), QStringLiteral("UDP"), 5}}, {});
        const auto boxes = dialog.findChildren<QCheckBox *>();
        // Chosen by position, so this depends on the configuration's check box being the first in
        // the dialog.
        boxes.at(0)->setChecked(false);
        QPushButton *create = nullptr;
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            // The button is found by its exact caption, so a change of the dialog's text has to be
            // made here as well.
            if (b->text() == QStringLiteral("Create Zip File..."))
                create = b;
        }
        DialogAnswerer answerer;
        answerer.filePath = target;
        {
            // Writing 5 to clear_refs makes Linux set the peak, VmHWM, back to the present
            // resident size. QFile buffers the write; the end of this block closes the file and so
            // passes it on before the baseline is read.
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            if (clear.open(QIODevice::WriteOnly))
                clear.write("5");
        }
        const qint64 baseline = statusKiB("VmRSS:");
        create->click();
        // The package may still be in the making when click returns, so events are handled until
        // the dialog reports it or the target has content. Each call handles events for at most 50
        // ms before the conditions are looked at again.
        while (!dialog.zipCreated && QFileInfo(target).size() == 0)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        const qint64 peak = statusKiB("VmHWM:");
        peakKiB = qMax(peakKiB, peak);
        // The largest growth of all passes is kept: a baseline of 80 MiB and a peak of 110 MiB
        // count as 30 MiB.
        peakGrowthKiB = qMax(peakGrowthKiB, peak - baseline);
    }
    state.counters["peak_growth_MiB"] = double(peakGrowthKiB) / 1024.0;
    state.counters["peak_rss_MiB"] = double(peakKiB) / 1024.0;
    state.counters["input_MiB"] = double(logCount * logSize) / 1048576.0;
}
BENCHMARK(BM_SupportDialogPackagePeakMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Set in any case, overriding the environment, and before QApplication, whose constructor
    // picks the platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
