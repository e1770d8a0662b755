// Shows the motor-controller page in the program's style for a look by eye: idle, or running
// with three alarms. Not a test; run by hand: mcu_showcase [running] [seconds] [png-path] [WxH];
// with a PNG path the window is saved there and the program ends.
#include "DeviceViewsTestKit.h"
#include "MCUControlBox.h"
#include "MCUMain.h"
#include "MainWindow.h"
#include "MotorNodeFixture.h"
#include "ShowcaseLook.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

using namespace DeviceViewsTestKit;
namespace Motor = MotorNodeFixture;

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    // The default style sheet is a resource path, so the resources have to be registered before
    // the look is loaded.
    Q_INIT_RESOURCE(quaysight);
    useProgramLook(app, qEnvironmentVariable("QUAYSIGHT_STYLE_SHEET",
                                             QStringLiteral(":/resources/style.css")));
    const QStringList args = app.arguments();
    const bool running = args.size() > 1 && args.at(1) == QLatin1String("running");

    auto db = session(Motor::registers());
    // Declared after the session and therefore destroyed before it: the page, a child of this
    // window, holds a pointer to the database.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *page =
        new MCUMain(db.get(), {QStringLiteral("5001-2-17"), QStringLiteral("3.1")}, &window);
    layout->addWidget(page, 0, Qt::AlignTop);
    layout->addStretch(1);
    // Raw register values, sent in this order. When running, drive state 0x0400 sets bit 10 and
    // alarm status 0x0005 sets bits 0 and 2.
    const QList<QPair<quint8, quint32>> values = {{Motor::regHvCurrent, 12400},
                                                  {Motor::regHvVoltage, 48},
                                                  {Motor::regInputCurrentSetpoint, 15000},
                                                  {Motor::regRpm, 1480},
                                                  {Motor::regRpmSetpoint, 1500},
                                                  {Motor::regPhaseCurrent, 30500},
                                                  {Motor::regPhaseCurrentSetpoint, 32000},
                                                  {Motor::regPwm, 63},
                                                  {Motor::regPwmSetpoint, 70},
                                                  {Motor::regId, 1200},
                                                  {Motor::regIq, 29800},
                                                  {Motor::regPosition, 1234567},
                                                  {Motor::regPositionSetpoint, 2000000},
                                                  {Motor::regPolePairs, 4},
                                                  {Motor::regDriveConfig, 2},
                                                  {Motor::regDriveState, running ? 0x0400 : 0},
                                                  {Motor::regStateIndicator, running ? 1 : 0},
                                                  {Motor::regRunControl, running ? 1 : 0},
                                                  {Motor::regAlarmStatus, running ? 0x0005 : 0}};
    for (const auto &[reg, value] : values)
        arrive(*db, reg, value);
    // A second alarm status adds bit 1 to bits 0 and 2, so the third alarm arrives as a change to
    // a status already shown.
    if (running)
        arrive(*db, Motor::regAlarmStatus, 0x0007);
    window.setWindowTitle(QStringLiteral("Motor controller"));
    window.resize(showcaseSize(args, 4, QSize(1150, 260)));
    window.show();
    // Runs once the event loop is going. With the page as context object, the call is dropped if
    // the page is gone by then.
    if (running)
        QTimer::singleShot(100, page, [page] { page->controlBox()->showAlarmOverlay(); });
    // A missing or non-numeric argument gives 0, which without a PNG path leaves the window open
    // until it is closed by hand.
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 0;
    const QString png = args.size() > 3 ? args.at(3) : QString();
    if (!png.isEmpty()) {
        // Waits at least one second even for 0, which leaves time for the first paint and for the
        // overlay due after 100 ms to be in the picture.
        QTimer::singleShot(std::max(seconds, 1) * 1000, &app, [&window, png] {
            window.grab().save(png);
            QCoreApplication::quit();
        });
    } else if (seconds > 0) {
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    }
    return app.exec();
}
