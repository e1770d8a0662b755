/*
 * Drives the communication settings dialog against a real settings file and checks what saving,
 * refusing to save and restoring defaults do to it. A test usually adds interfaces to the store,
 * builds the dialog, edits fields on its pages and then calls save. The outcome is checked in
 * three places: signal counts, the store's objects in memory and the INI file. Edits stay in the
 * dialog until save, so spies and file snapshots are placed to separate the two phases.
 */
#include "SettingsDialogTestKit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

using namespace SettingsDialogTestKit;

namespace {

// Page object names are built from these ids. The CAN adapter uses the "serialPage_" prefix just
// like the serial port, while UDP has "udpPage_".
const QString serialId = QStringLiteral("pts-7");
const QString canId = QStringLiteral("PCAN_USB_A1B2");
const QString udpId = QStringLiteral("UDP");

// A file that cannot be opened reads as empty, so a before and after comparison treats a missing
// file and an empty one alike.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Nests the keys under the interface's own group name, the shape CHECK_INI is given throughout.
// Values are written as text, so numbers and booleans appear as "7" or "true".
QJsonObject group(const QString &id, const QJsonObject &keys)
{
    return QJsonObject{{CommunicationSettings::interfaceGroup(id), keys}};
}

} // namespace

class TestCommSettingsSave : public QObject
{
    Q_OBJECT

    QString iniPath;

private slots:
    // Qt Test runs this before each test function and each data row, so iniPath is renewed every
    // time and must not be cached across tests.
    void init() { iniPath = freshStore(); }

    void saveWithoutEditsOnlyMarksInterfacesConfigured()
    {
        // The last interface has no page in the dialog, yet the loop after save expects it to be
        // marked as configured like the other three.
        QList<SerialBusSettings *> all = {
            addInterface(serialId, "USB UART (pts-7)", 6), addInterface(canId, "PCAN-USB 1", 2),
            addInterface(udpId, "UDP", 7),
            addInterface("pts-9", "USB UART (pts-9)", 6, false), // no page
        };
        CommunicationSettingsDialog dialog;
        // QSignalSpy is a QObject and cannot be copied, so the list holds shared pointers to the
        // spies.
        QList<QSharedPointer<QSignalSpy>> spies;
        for (SerialBusSettings *s : all)
            spies << QSharedPointer<QSignalSpy>::create(s, &SerialBusSettings::commSettingsChanged);
        QSignalSpy udpSpy(store(), &CommunicationSettings::enableUdpChanged);
        // Assigned without saving: a write of the group "general" would put it into the file.
        const QString storedFolder = store()->regListFolderPath;
        store()->regListFolderPath = "/not/saved";

        dialog.save();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        for (const auto &spy : spies)
            QCOMPARE(spy->count(), 0);
        QCOMPARE(udpSpy.count(), 0);
        for (SerialBusSettings *s : all) {
            QVERIFY(store()->isUserConfigured(s->deviceID));
            CHECK_INI(iniPath, group(s->deviceID, {{"userConfigured", "true"}}));
        }
        // The file must still hold the folder read before the assignment. Finding "/not/saved"
        // here would mean that save wrote the general group without an edit.
        CHECK_INI(iniPath,
                  (QJsonObject{{"general", QJsonObject{{"regListFolderPath", storedFolder}}}}));
    }

    // Each row gives the modem's index in the combo box, the expected number of
    // commSettingsChanged signals and the rate expected in the file. In the first row protocol and
    // rate both change, 0 to 1 and 38400 to 115200, but one signal is expected, so the count is
    // not one per key.
    void telemetryProtocolClampsStoredRate_data()
    {
        QTest::addColumn<int>("modem");
        QTest::addColumn<int>("signalCount");
        QTest::addColumn<QString>("storedRate");
        QTest::newRow("topside modem") << 0 << 1 << "115200";
        QTest::newRow("downhole modem") << 1 << 2 << "125000";
    }

    void telemetryProtocolClampsStoredRate()
    {
        QFETCH(int, modem);
        QFETCH(int, signalCount);
        QFETCH(QString, storedRate);
        SerialBusSettings *s = addInterface(serialId, "USB UART (pts-7)", 6);
        // Pins the starting rate. It differs from both expected rates, and the test never touches
        // the rate field, so the stored rate must follow from protocol and modem.
        QCOMPARE(s->baudRate, 38400);
        CommunicationSettingsDialog dialog;
        QWidget *page = pageOf(dialog, "serialPage_" + serialId);
        auto *protocol = field<QComboBox>(page, "Protocol:");
        // The protocol is chosen by its stored value, not by its position, so reordering the list
        // does not break this step. The modem below is chosen by position and does depend on the
        // order.
        protocol->setCurrentIndex(protocol->findData(1));
        field<QComboBox>(page, "Modem:")->setCurrentIndex(modem);

        QSignalSpy spy(s, &SerialBusSettings::commSettingsChanged);
        dialog.save();
        QCOMPARE(spy.count(), signalCount);
        CHECK_INI(iniPath, group(serialId, {{"protocol", "1"}, {"baudRate", storedRate}}));
    }

    void saveWritesOnlyEditedFields()
    {
        SerialBusSettings *s = addInterface(udpId, "UDP", 7);
        CommunicationSettingsDialog dialog;
        // The window has to be on screen for the Return key further down: QDialog clicks its
        // default button only while that button is visible.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.selectInterface(udpId);
        QWidget *page = pageOf(dialog, "udpPage_" + udpId);

        // Another part of the program changes a field the page shows with its old value.
        s->setTxPort(50000);
        // Starts after the port change above, so that change is not counted and the total at the
        // end belongs to the dialog alone.
        QSignalSpy spy(s, &SerialBusSettings::commSettingsChanged);
        field<QSpinBox>(page, "Receiver Port:")->setValue(40000);
        field<QSpinBox>(page, "GUI Address:")->setValue(7);
        // Editing a field must not reach the settings object before save.
        QCOMPARE(spy.count(), 0);

        // Enter finishes the address and presses Save, the default button.
        auto *ip = field<QLineEdit>(page, "IP Address:");
        ip->setFocus();
        // Selects the old address so that the typed text replaces it instead of being added to it.
        ip->selectAll();
        QTest::keyClicks(ip, "10.0.0.5");
        QTest::keyClick(ip, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // One signal for each edited field: receiver port, GUI address and IP address.
        QCOMPARE(spy.count(), 3);
        // The sender port must stay 50000. Writing every field of the page back would have put the
        // old value it still shows over the newer one.
        CHECK_INI(iniPath, group(udpId, {{"ipAddress", "10.0.0.5"},
                                         {"rxPort", "40000"},
                                         {"txPort", "50000"},
                                         {"guiAddress", "7"},
                                         {"framing", "1"},
                                         {"userConfigured", "true"}}));
    }

    void invalidIpBlocksSave()
    {
        SerialBusSettings *s = addInterface(udpId, "UDP", 7);
        CommunicationSettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        s->setPresent(false); // the page of an unplugged interface counts as well
        auto *ip = field<QLineEdit>(pageOf(dialog, "udpPage_" + udpId), "IP Address:");
        ip->selectAll();
        // The last number of the address is left out, which makes the field invalid.
        QTest::keyClicks(ip, "10.0.0.");
        QVERIFY(!dialogButton(dialog, QDialogButtonBox::Save)->isEnabled());
        // Taken after the interface was added and unplugged, so a difference found later can come
        // only from the save attempt.
        const QByteArray before = fileBytes(iniPath);

        // Must exist before save is called, because the message box is modal and would otherwise
        // wait for a user. It also records each box's title and text. Calling save directly goes
        // around the disabled button and so tests the check inside save itself.
        ModalAnswerer answerer;
        dialog.save();
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes.first().title, QString("Invalid Data"));
        QCOMPARE(answerer.boxes.first().text,
                 QString("Please correct invalid fields before saving."));
        // A refused save leaves the dialog open with the typed text, writes nothing and does not
        // mark the interface as configured.
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.result() != QDialog::Accepted);
        QCOMPARE(fileBytes(iniPath), before);
        QVERIFY(!store()->isUserConfigured(udpId));
    }

    void sweepRangeMustNotRunBackwards()
    {
        SerialBusSettings *s = addInterface(serialId, "USB UART (pts-7)", 6);
        CommunicationSettingsDialog dialog;
        QWidget *page = pageOf(dialog, "serialPage_" + serialId);
        QPushButton *save = dialogButton(dialog, QDialogButtonBox::Save);
        auto *mode = field<QComboBox>(page, "Discovery:");
        auto *start = field<QSpinBox>(page, "Node Range Start:");
        auto *end = field<QSpinBox>(page, "Node Range End:");

        mode->setCurrentIndex(2);
        end->setValue(100);
        // With the end at 100, a start of 200 runs backwards and disables Save, while 50 gives the
        // valid range 50 to 100 and enables it again.
        start->setValue(200);
        QVERIFY(!save->isEnabled());
        start->setValue(50);
        QVERIFY(save->isEnabled());
        start->setValue(200);
        QVERIFY(!save->isEnabled());
        mode->setCurrentIndex(1); // the range counts in Sweep mode only
        QVERIFY(save->isEnabled());
        mode->setCurrentIndex(2);
        start->setValue(50);

        // Switched on meanwhile: the edits still reach it.
        s->setConnected(true);
        // Created after the interface was connected, so that step cannot add to the count.
        QSignalSpy spy(s, &SerialBusSettings::commSettingsChanged);
        dialog.save();
        QCOMPARE(spy.count(), 3); // the mode once, then each range end
        // The single Discovery choice is stored as two keys: Sweep gives enableSweep true and
        // enableBroadcast false.
        CHECK_INI(iniPath, group(serialId, {{"enableSweep", "true"},
                                            {"enableBroadcast", "false"},
                                            {"sweepScanLower", "50"},
                                            {"sweepScanUpper", "100"}}));
    }

    // A stored rate missing from the list, here 33333, cannot be shown, so the page falls back to
    // 50000. Save then writes that value although nobody edited the field, an exception to the
    // rule that untouched fields are left alone.
    void unlistedStoredRateSavesTheFirstEntry()
    {
        addInterface(canId, "PCAN-USB 1", 2, true,
                     [](SerialBusSettings *s) { s->setBaudRate(33333); });
        CommunicationSettingsDialog dialog;
        auto *baud = field<QComboBox>(pageOf(dialog, "serialPage_" + canId), "Baud Rate [Bit/s]:");
        QCOMPARE(baud->currentText(), QString("50000"));
        dialog.save();
        CHECK_INI(iniPath, group(canId, {{"baudRate", "50000"}}));
    }

    void restoreDefaultsAsksAndStoresNothing()
    {
        // Each of these eight values differs from the default checked below, for example rate
        // 115200 against 38400 and range 3 to 9 against 1 to 255. A value equal to its default
        // would prove nothing and would lower the signal count at the end.
        SerialBusSettings *s =
            addInterface(serialId, "USB UART (pts-7)", 6, true, [](SerialBusSettings *s) {
                s->setProtocol(1);
                s->setBaudRate(115200);
                s->setFraming(0);
                s->setCanFrameFormat(2);
                s->setGuiAddress(5);
                s->setEnableSweep(true);
                s->setSweepScanLower(3);
                s->setSweepScanUpper(9);
            });
        const QByteArray before = fileBytes(iniPath);
        // Lives for the whole test, so it covers both discarded dialogs as well as the final save.
        QSignalSpy spy(s, &SerialBusSettings::commSettingsChanged);
        {
            CommunicationSettingsDialog dialog;
            dialog.selectInterface(serialId);
            QWidget *page = pageOf(dialog, "serialPage_" + serialId);
            auto *protocol = field<QComboBox>(page, "Protocol:");

            // Scoped to this block, so it is gone before the next block installs an answerer that
            // says Yes.
            ModalAnswerer no(QMessageBox::No);
            dialog.restoreDefaults();
            // Answering No ends it after the question: no second box appears and the page keeps
            // protocol 1.
            QCOMPARE(no.boxes.size(), 1);
            QCOMPARE(no.boxes.first().title, QString("Restore Defaults"));
            QCOMPARE(no.boxes.first().text,
                     QString("Reset the settings of USB UART (pts-7) to their default values?"));
            QCOMPARE(protocol->currentData().toInt(), 1);
        }
        {
            CommunicationSettingsDialog dialog;
            dialog.selectInterface(serialId);
            QWidget *page = pageOf(dialog, "serialPage_" + serialId);
            ModalAnswerer yes(QMessageBox::Yes);
            dialog.restoreDefaults();
            // Yes produces two boxes, first the question and then the notice that the defaults
            // still have to be saved.
            QCOMPARE(yes.boxes.size(), 2);
            QCOMPARE(yes.boxes.at(1).title, QString("Defaults Restored"));
            QCOMPARE(yes.boxes.at(1).text,
                     QString("Default values applied. Press Save to persist."));

            QCOMPARE(field<QComboBox>(page, "Protocol:")->currentData().toInt(), 0);
            QCOMPARE(field<QComboBox>(page, "Baud Rate [Bit/s]:")->currentData().toInt(), 38400);
            QCOMPARE(field<QComboBox>(page, "Framing:")->currentText(), QString("Enabled"));
            QCOMPARE(
                field<QComboBox>(page, "CAN / UART Gateway: CAN Format:")->currentData().toInt(),
                0);
            QCOMPARE(field<QSpinBox>(page, "GUI Address:")->value(), 0);
            QCOMPARE(field<QComboBox>(page, "Discovery:")->currentText(), QString("Passive"));
            QCOMPARE(field<QSpinBox>(page, "Node Range Start:")->value(), 1);
            QCOMPARE(field<QSpinBox>(page, "Node Range End:")->value(), 255);
            // The range fields show their defaults but stay disabled, because Passive discovery
            // does not use them.
            QVERIFY(!field<QSpinBox>(page, "Node Range Start:")->isEnabled());
            QCOMPARE(shownRows(page).size(), 9);
            dialog.reject();
        }
        // The defaults were put on the page only, so after reject the signals, the file and the
        // settings object are all as before.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(fileBytes(iniPath), before);
        QCOMPARE(s->protocol, 1);

        // Followed by Save, the defaults that differ are written.
        CommunicationSettingsDialog dialog;
        dialog.selectInterface(serialId);
        ModalAnswerer yes(QMessageBox::Yes);
        dialog.restoreDefaults();
        dialog.save();
        // Eight signals for nine keys: enableSweep and enableBroadcast belong to the one Discovery
        // field, and the other seven keys have a field each.
        QCOMPARE(spy.count(), 8);
        CHECK_INI(iniPath, group(serialId, {{"protocol", "0"},
                                            {"baudRate", "38400"},
                                            {"framing", "1"},
                                            {"canFrameFormat", "0"},
                                            {"guiAddress", "0"},
                                            {"enableSweep", "false"},
                                            {"enableBroadcast", "false"},
                                            {"sweepScanLower", "1"},
                                            {"sweepScanUpper", "255"}}));
    }

    void restoreDefaultsOnUdpPageClearsInvalidMark()
    {
        // Only the address and receiver port are moved off their defaults, so these are the two
        // keys checked in the file after saving.
        addInterface(udpId, "UDP", 7, true, [](SerialBusSettings *s) {
            s->setIpAddress(QHostAddress("192.168.0.7"));
            s->setRxPort(1000);
        });
        CommunicationSettingsDialog dialog;
        dialog.selectInterface(udpId);
        QWidget *page = pageOf(dialog, "udpPage_" + udpId);
        auto *ip = field<QLineEdit>(page, "IP Address:");
        ip->selectAll();
        QTest::keyClicks(ip, "1.2.");
        QCOMPARE(ip->property("invalid").toBool(), true);

        ModalAnswerer yes(QMessageBox::Yes);
        dialog.restoreDefaults();
        // The default replaces the half typed "1.2." and must also clear the invalid mark, or Save
        // would stay disabled.
        QCOMPARE(ip->text(), QString("127.0.0.1"));
        QCOMPARE(ip->property("invalid").toBool(), false);
        QCOMPARE(field<QSpinBox>(page, "Receiver Port:")->value(), 65533);
        QCOMPARE(field<QSpinBox>(page, "Sender Port:")->value(), 49152);
        QVERIFY(dialogButton(dialog, QDialogButtonBox::Save)->isEnabled());
        dialog.save();
        CHECK_INI(iniPath, group(udpId, {{"ipAddress", "127.0.0.1"}, {"rxPort", "65533"}}));
    }

    void restoreDefaultsOnGeneralPage()
    {
        // Plain assignment changes memory only; saveGeneral puts the values into the file before
        // the dialog is built.
        store()->enableUdp = true;
        store()->jsonFolderPath = "/srv/json";
        store()->saveGeneral();
        CommunicationSettingsDialog dialog;
        // Without a name, findChild returns the first check box it meets, so adding another one to
        // the dialog could change which one is tested.
        auto *udp = dialog.findChild<QCheckBox *>();
        QWidget *general = pageOf(dialog, "generalPage");
        // The row's widget is a container here, and the line edit holding the path is looked up
        // inside it.
        auto *json = field(general, "JSON Files:")->findChild<QLineEdit *>();
        QVERIFY(udp->isChecked());
        QCOMPARE(json->text(), QString("/srv/json"));

        ModalAnswerer yes(QMessageBox::Yes);
        dialog.restoreDefaults();
        // No interface was selected first, so this text also shows that a new dialog starts on the
        // General page.
        QCOMPARE(yes.boxes.first().text,
                 QString("Reset the General settings (UDP, folders) to their default values?"));
        QVERIFY(!udp->isChecked());
        QCOMPARE(json->text(), CommunicationSettings::defaultJsonFolderPath());
        // Page and store must disagree at this point: the page shows the defaults while the store
        // keeps the old values until save.
        QCOMPARE(store()->jsonFolderPath, QString("/srv/json"));
        QVERIFY(store()->enableUdp);

        QSignalSpy udpSpy(store(), &CommunicationSettings::enableUdpChanged);
        dialog.save();
        QCOMPARE(udpSpy.count(), 1);
        QCOMPARE(udpSpy.first().first().toBool(), false);
        CHECK_INI(iniPath,
                  (QJsonObject{{"general", QJsonObject{
                                               {"enableUdp", "false"},
                                               {"jsonFolderPath",
                                                CommunicationSettings::defaultJsonFolderPath()},
                                           }}}));
    }

    void generalPageSave()
    {
        const QString regList = store()->regListFolderPath;
        CommunicationSettingsDialog dialog;
        QWidget *general = pageOf(dialog, "generalPage");
        field(general, "Register Files:")->findChild<QLineEdit *>()->clear();
        field(general, "Config Files:")->findChild<QLineEdit *>()->setText("/srv/ini");
        dialog.findChild<QCheckBox *>()->setChecked(true);

        // Starts as true so that the check after save also fails if the signal never arrives.
        bool storedWhenSignalled = true;
        // Declared after the flag and therefore destroyed before it, which drops the connection
        // before the captured variable goes away.
        QObject context;
        connect(store(), &CommunicationSettings::enableUdpChanged, &context, [&](bool enabled) {
            // A failure here leaves just the lambda. The flag then stays true, and the check after
            // save fails as well.
            QVERIFY(enabled);
            // Reads the settings while the signal is being handled. A key that is absent gives
            // false, the same as one not yet updated.
            storedWhenSignalled = store()->store()->value("General/enableUdp").toBool();
        });
        dialog.save();
        QVERIFY(!storedWhenSignalled); // signalled before the group was written
        // The UDP interface added here needs no "were its settings checked?" when switched on.
        QVERIFY(store()->isUserConfigured("UDP"));
        QCOMPARE(store()->regListFolderPath, regList); // a cleared field changes nothing
        QCOMPARE(store()->configFileFolderPath, QString("/srv/ini"));
        CHECK_INI(iniPath, (QJsonObject{{"general", QJsonObject{
                                                        {"enableUdp", "true"},
                                                        {"configFileFolderPath", "/srv/ini"},
                                                        {"regListFolderPath", regList},
                                                    }}}));
    }
};

// The test class is declared in a source file and not in a header, so its generated moc code has
// to be included below.
QUAYSIGHT_TEST_MAIN(TestCommSettingsSave)
#include "tst_commsettingssave.moc"
