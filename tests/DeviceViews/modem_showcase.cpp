// Shows the modem pages in the program's style for a look by eye (and for screenshots under
// Xvfb): "node" the modem node page with four rows in four link states, "downhole" the downhole
// status page. Not a test; run by hand: modem_showcase node|downhole [seconds] [png-path] [WxH];
// with a PNG path the window is saved there and the program ends.
#include "DeviceViewsTestKit.h"
#include "MainWindow.h"
#include "ModemMain.h"
#include "ModemNodeFixture.h"
#include "SerialBusSettings.h"
#include "ShowcaseLook.h"

#include <QApplication>
#include <QScrollArea>
#include <QTimer>

using namespace DeviceViewsTestKit;

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(quaysight);
    useProgramLook(app);
    const bool downhole = argc > 1 && QString::fromLatin1(argv[1]) == QLatin1String("downhole");

    std::unique_ptr<OnlineDatabase> db;
    SerialBusSettings settings(QStringLiteral("UDP"), QStringLiteral("UDP"), 7);
    settings.dhModemNames.insert(0, QStringLiteral("Tool string A"));
    QScrollArea window;
    window.setWidgetResizable(true);
    if (downhole) {
        const QString path = QStringLiteral(":/resources/reglists/Reglist_ModemStatus_DH.json");
        db = std::make_unique<OnlineDatabase>(path, 1);
        db->loadFile(true, path);
        window.setWidget(new ModemMain(1, {QStringLiteral("5004-3-17"), QStringLiteral("7.5")},
                                       db.get(), &settings, downholeModemLayout()));
        for (const auto &[reg, value] : QList<QPair<quint8, quint32>>{{0x12, 0x01},
                                                                      {0x14, 61},
                                                                      {0x62, 900},
                                                                      {0x16, 180},
                                                                      {0x17, 9000},
                                                                      {0x1D, 4},
                                                                      {0x08, 150},
                                                                      {0x3A, 3},
                                                                      {0x1B, 0x00020005},
                                                                      {0x04, 9},
                                                                      {0x41, 7}}) {
            Message m(reg, value);
            m.cmd = Message::readRegResp;
            db->handleRegisterMessage(m);
        }
    } else {
        db = session(ModemNodeFixture::registers());
        window.setWidget(new ModemMain(4, {QStringLiteral("5004-3-0"), QStringLiteral("1.2")},
                                       db.get(), &settings, modemNodeLayout()));
        // Modem 0 linked, 1 tuning, 2 linked and tuning (bit 15 is shared), 3 switched off.
        arrive(*db, ModemNodeFixture::regEnable, 0x7);
        arrive(*db, ModemNodeFixture::regLinkStatus, 0x0001);
        for (int m = 0; m < 4; ++m) {
            arrive(*db, ModemNodeFixture::bankRegister(m, "signal quality ts"), 300 + 900 * m);
            arrive(*db, ModemNodeFixture::bankRegister(m, "rx gain ts"), 400 + 100 * m);
            arrive(*db, ModemNodeFixture::bankRegister(m, "traffic upstream"), 12000 - 2000 * m);
            arrive(*db, ModemNodeFixture::bankRegister(m, "signal quality dh"), 200 + 700 * m);
            arrive(*db, ModemNodeFixture::bankRegister(m, "rx gain dh"), 60 + 50 * m);
            arrive(*db, ModemNodeFixture::bankRegister(m, "traffic downstream"), 900 - 150 * m);
            arrive(*db, ModemNodeFixture::bankRegister(m, "crc ts"), quint32(m));
        }
        arrive(*db, ModemNodeFixture::regData1, 0x050109);
        arrive(*db, ModemNodeFixture::regData2, 0x060008);
        // The second row tunes: a later status with bit 15 and the first bit.
        arrive(*db, ModemNodeFixture::regLinkStatus, 0x8005);
    }
    window.setWindowTitle(downhole ? QStringLiteral("DH modem status")
                                   : QStringLiteral("Modem node"));
    const QStringList args = app.arguments();
    window.resize(showcaseSize(args, 4, QSize(1500, downhole ? 720 : 1100)));
    window.show();
    const int seconds = args.value(2).toInt();
    const QString png = args.value(3);
    if (!png.isEmpty()) {
        QTimer::singleShot(std::max(seconds, 1) * 1000, &app, [&window, png] {
            window.grab().save(png);
            QCoreApplication::quit();
        });
    } else if (seconds > 0) {
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    }
    return app.exec();
}
