// Shows the device-view building blocks in the program's style for a look by eye (and for
// screenshots under Xvfb): a faded and a live card with configuration rows, the link indicator in
// each state, and a 16-bar plot. Not a test; run by hand: views_showcase [seconds].
#include "BarPlot.h"
#include "BarWidget.h"
#include "ConfigItemRow.h"
#include "DeviceViewsTestKit.h"
#include "HwFwBar.h"
#include "HwFwTexts.h"
#include "MainWindow.h"
#include "ShowcaseLook.h"
#include "TestCard.h"

#include <QApplication>
#include <QGridLayout>
#include <QTimer>
#include <QtMath>

using namespace DeviceViewsTestKit;

// Builds an in-memory register session, feeds it fixed values, and hands the same session to every
// card, so the cards differ only by how they are constructed and configured. Two top-level windows
// result: the card grid and the plot. The exit code is the event loop's.
int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    // Resources linked in from a static library need this explicit registration, or the linker may
    // drop them.
    Q_INIT_RESOURCE(quaysight);
    useProgramLook(app);

    auto db = session({reg("Output voltage", 0x10, "UINT", "SIZE16", QString(), "mV"),
                       reg("Limit mask", 0x11, "HEX", "SIZE32"),
                       reg("Gain", 0x12, "Q8.8", "SIZE16"),
                       reg("Mode", 0x13, "UINT", "SIZE16", enumOpt("Mode", "0:Off,1:On,2:Auto")),
                       reg("Enable", 0x14, "UINT", "SIZE16", enumOpt("Enable", "0:Disabled,1:Enabled")),
                       reg("State", 0x15, "UINT", "SIZE16 RO", enumOpt("State", "0:Idle,1:Running"))});
    // Raw register values: 0x0180 in Q8.8 is 384 / 256 = 1.5, and Mode 2 picks the option "Auto".
    arrive(*db, 0x10, 12000);
    arrive(*db, 0x11, 0xFFFFFFF0u);
    arrive(*db, 0x12, 0x0180);
    arrive(*db, 0x13, 2);
    arrive(*db, 0x14, 1);
    arrive(*db, 0x15, 1);

    // Declared after db, so it is destroyed first and takes its child cards with it while the
    // session they were given still exists.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Device views"));
    auto *grid = new QGridLayout(&window);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setSpacing(18);
    const QList<ConfigDef> rows{def("Output voltage", "Output voltage"),
                                def("Limit mask", "Limit mask"), def("Gain", "Gain"),
                                def("Mode", "Mode"), def("Enable", "Enable"), def("State", "State")};
    auto *faded = new TestCard(db.get(), QStringLiteral("Faded card"), &window, false);
    faded->bindRows(rows);
    faded->binder()->refreshAll();
    auto *live = new TestCard(db.get(), QStringLiteral("Live card"), &window);
    live->bindRows(rows);
    live->binder()->refreshAll();
    live->setRowWarning(QStringLiteral("Enable"), QStringLiteral("Turns the output on"));
    live->contentLayout->addWidget(createHwFwBar({"5002 rev 3", "2.5 build 117"}, live->content));
    grid->addWidget(faded, 0, 0);
    grid->addWidget(live, 0, 1);

    auto *links = new QWidget(&window);
    auto *linkColumn = new QVBoxLayout(links);
    for (int status : {4, 0, 1, 2, 3}) {
        auto *card = new TestCard(db.get(), QStringLiteral("Modem %1").arg(status), links);
        card->showLinkIndicator(true);
        card->setLinkStatus(status);
        linkColumn->addWidget(card);
    }
    grid->addWidget(links, 0, 2);

    QList<BarSpec> bars;
    for (int i = 0; i < 16; ++i)
        bars << BarSpec{QStringLiteral("Test result %1").arg(i), QString::number(i)};
    // Has no parent, so it opens as a window of its own and must be deleted by hand.
    auto *plot = new BarWidget(bars);
    plot->setWindowTitle(QStringLiteral("Test plot"));
    QList<double> values;
    // A sine on a rising line gives bars of both signs: about 52 at i = 4, about -5 at i = 11.
    for (int i = 0; i < 16; ++i)
        values << 40.0 * qSin(i / 2.5) + i * 3.0;
    plot->updateAllValues(values);

    window.resize(1250, 560);
    window.move(0, 0);
    window.show();
    plot->resize(1300, 900);
    plot->move(0, 600);
    plot->show();
    // A missing, non-numeric or zero argument gives 0 and a negative one fails the check below; no
    // timer is then set and the windows stay until closed.
    const int seconds = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 0;
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    const int code = app.exec();
    // Must happen before main returns, since a widget may not outlive the QApplication.
    delete plot;
    return code;
}
