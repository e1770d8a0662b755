// The entry point of the device-view benchmarks: widgets offscreen, the program's resources, and
// platform notices kept out of the table of figures.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg && !text.contains(QLatin1String("plugin")))
            fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(quaysight);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
