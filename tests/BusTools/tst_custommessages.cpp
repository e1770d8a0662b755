// The custom messages window: composing, CAN identifiers both ways, sending, answers, and the
// kept-message list.
#include "BusToolsTestKit.h"
#include "CANMessage.h"
#include "CustomMessagesProbe.h"
#include "DialogDriver.h"
#include "TestEnvironment.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace BusToolsTestKit;

namespace {

// Matches a clock time with milliseconds, such as 12:00:00.123. It is spliced into larger
// patterns, so it has no anchors of its own, and the dot is escaped so that no other character
// passes for it.
const QString timePattern = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");

// Builds an answer as a node would send it to GUI address 1. The value is stored low byte first,
// so 0xDEADBEEF lands in the payload as EF BE AD DE.
Message reply(quint8 src, quint8 cmd, quint8 reg, quint32 value)
{
    Message m;
    m.src = src;
    m.dest = 1;
    m.cmd = cmd;
    m.reg = reg;
    m.len = 11;
    m.setValue32(value);
    return m;
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with the one of the same
// name plus _data, which supplies its rows. Renaming one half of a pair breaks the link.
class TestCustomMessages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void canIdFollowsTheForm_data();
    void canIdFollowsTheForm();
    void typedCanIdSetsTheFields_data();
    void typedCanIdSetsTheFields();
    void payloadFollowsSizeAndCommand();
    void sendingOnCanReportsTheIdentifier();
    void gatewayInterfaceLimitsAddressAndSetsDestBit();
    void answerIsShownOnlyForTheAddressedRegister();
    void keepingMessagesByName();
    void recallAppliesFrameFormatBeforeValues();
    void interfaceWithoutSettingsRecord();
    void extendedSettingTicksTheBoxAtStart();
    void styleSheetFollowsInactiveCells();
    void returnInTheFormOnlyKeeps();
};

// Runs before each test function, and again before each row of a data-driven one, so that
// interfaces added by one run do not carry over to the next.
void TestCustomMessages::init()
{
    CommunicationSettings::instance()->resetForTests(TestEnvironment::makeFolder("ini") +
                                                     "/settings.ini");
}

// An extended ID packs priority, message id, node and own address from the top: 3 << 26, 0x155 <<
// 16, 0x12 << 8 and 0x01 add up to 0x0D551201. A base ID holds priority, node and the low five
// bits of the own address: 1 << 10, 5 << 5 and 0x21 & 0x1F add up to 0x4A1.
void TestCustomMessages::canIdFollowsTheForm_data()
{
    QTest::addColumn<int>("own");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("node");
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("messageId");
    QTest::addColumn<QString>("canId");

    QTest::newRow("extended") << 0x01 << true << 0x12 << 3 << 0x155 << "0D551201";
    QTest::newRow("base") << 0x21 << false << 5 << 1 << 0 << "4A1";
    QTest::newRow("extended all ones") << 0xFE << true << 0xFF << 7 << 0x3FF << "1FFFFFFE";
    // 31 is the largest node that fits a base ID, and 31 << 5 is 0x3E0.
    QTest::newRow("base highest node") << 0 << false << 31 << 0 << 0 << "3E0";
}

void TestCustomMessages::canIdFollowsTheForm()
{
    QFETCH(int, own);
    QFETCH(bool, extended);
    QFETCH(int, node);
    QFETCH(int, priority);
    QFETCH(int, messageId);
    QFETCH(QString, canId);

    addInterface("PCAN-1", 2, quint8(own));
    CustomMessages window("PCAN-1", "PCAN-USB");
    CustomMessagesProbe ui(&window);
    // The frame format comes first because it sets the limits of the boxes below. Under the base
    // limits of 31 and 1, node 0xFF would be cut to 31 and priority 7 to 1.
    ui.extended->setChecked(extended);
    ui.node->setValue(node);
    ui.priority->setValue(priority);
    ui.messageId->setValue(messageId);
    QCOMPARE(ui.canId->text(), canId);
    // 29 bits need eight hex digits, 11 bits need three.
    QCOMPARE(ui.canId->maxLength(), extended ? 8 : 3);

    // The port's own CAN mapping of the message agrees with the field.
    const Message msg = window.buildMessage();
    // The message keeps the full own address: in the "base" row src is 0x21, although the ID
    // carries just its low five bits, 0x01.
    QCOMPARE(msg.src, quint8(own));
    // The argument is true for a base frame, hence the negation.
    const CANMessage frame = msg.convertToCAN(!extended);
    QCOMPARE(frame.id, canId.toUInt(nullptr, 16));
    // Command, register and four data bytes make six, whatever the ID format.
    QCOMPARE(frame.length, 6);
}

// The expected values come from taking the ID apart: 0x4A3 is priority 1, node 5 and source 3.
// Source 3 differs from own address 1, so that row expects the warning, while 0x4A1 has source 1
// and expects none. Base rows expect the message id to stay 0x2B, since a base ID has no bits for
// it.
void TestCustomMessages::typedCanIdSetsTheFields_data()
{
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("node");
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("messageId");
    QTest::addColumn<bool>("warned");

    // Own address 1 throughout; the message id spin box starts at 0x2B.
    QTest::newRow("base, other source") << false << "4A3" << 5 << 1 << 0x2B << true;
    QTest::newRow("base, own source") << false << "4A1" << 5 << 1 << 0x2B << false;
    QTest::newRow("extended, own source") << true << "0D551201" << 0x12 << 3 << 0x155 << false;
    QTest::newRow("extended, other source") << true << "0D5512AB" << 0x12 << 3 << 0x155 << true;
}

void TestCustomMessages::typedCanIdSetsTheFields()
{
    QFETCH(bool, extended);
    QFETCH(QString, typed);
    QFETCH(int, node);
    QFETCH(int, priority);
    QFETCH(int, messageId);
    QFETCH(bool, warned);

    addInterface("PCAN-1", 2, 0x01);
    CustomMessages window("PCAN-1", "PCAN-USB");
    CustomMessagesProbe ui(&window);
    ui.extended->setChecked(extended);
    ui.messageId->setValue(0x2B);
    // Starts from an empty status, because the rows without a warning expect it to be still empty
    // after the paste.
    ui.status->clear();

    CustomMessagesProbe::pasteOver(ui.canId, typed);
    QCOMPARE(ui.node->value(), node);
    QCOMPARE(ui.priority->value(), priority);
    QCOMPARE(ui.messageId->value(), messageId);
    // The typed text stays in the field even when its source is ignored, so field and message can
    // differ: 4A3 remains on display while the built message has src 1.
    QCOMPARE(ui.canId->text(), typed);
    QCOMPARE(ui.status->text(),
             warned ? QStringLiteral("Source address in CAN ID ignored - GUI address 0x01 is used")
                    : QString());
    QCOMPARE(window.buildMessage().src, quint8(1));
}

// Takes one window through size and command changes, so later steps rely on the register and data
// entered earlier. The first two payload cells show command and register, the other four the data,
// low byte first.
void TestCustomMessages::payloadFollowsSizeAndCommand()
{
    addInterface("UDP", 7, 0);
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    QCOMPARE(ui.payload.size(), 6);
    QCOMPARE(ui.reply.size(), 6);
    QCOMPARE(ui.texts(ui.payload), QStringList({"18", "00", "00", "00", "00", "00"}));

    ui.reg->setValue(0x2A);
    // At size index 0 the value is two bytes wide, so the low half 0x5678 is used and appears as
    // 78 56.
    CustomMessagesProbe::retype(ui.data, "12345678");
    QCOMPARE(ui.texts(ui.payload), QStringList({"18", "2A", "78", "56", "00", "00"}));
    Message msg = window.buildMessage();
    // The message payload starts at the data, without the command and register that the first two
    // cells show.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(msg.payload.data()), 6),
             QByteArray::fromHex("785600000000"));
    // The length is 11 for a two-byte value too, since four data bytes are sent and the upper two
    // are zero.
    QCOMPARE(msg.len, quint8(11));
    // Cells 4 and 5 lie beyond a two-byte value. They are disabled and carry the property by which
    // the style sheet recognises them.
    for (int i = 2; i < 6; ++i) {
        QCOMPARE(ui.payload[i]->property("inactive").toBool(), i >= 4);
        QCOMPARE(ui.payload[i]->isEnabled(), i < 4);
    }

    // The data field kept its full text, so the larger size brings back the upper half 0x1234 as
    // 34 12.
    ui.size->setCurrentIndex(1);
    QCOMPARE(ui.texts(ui.payload), QStringList({"18", "2A", "78", "56", "34", "12"}));
    QCOMPARE(window.buildMessage().value32(), 0x12345678u);
    for (int i = 2; i < 6; ++i) {
        QVERIFY(!ui.payload[i]->property("inactive").toBool());
        QVERIFY(ui.payload[i]->isEnabled());
    }

    // "Read register" still carries the data value, but nothing of it can be edited.
    ui.command->setCurrentIndex(3);
    QCOMPARE(ui.payload[0]->text(), QStringLiteral("20"));
    QVERIFY(!ui.data->isEnabled());
    QVERIFY(!ui.size->isEnabled());
    QVERIFY(ui.payload[0]->isEnabled() && ui.payload[1]->isEnabled());
    for (int i = 2; i < 6; ++i)
        QVERIFY(!ui.payload[i]->isEnabled());
    msg = window.buildMessage();
    QCOMPARE(msg.cmd, quint8(0x20));
    QCOMPARE(msg.value32(), 0x12345678u);

    // Empty data reads as 0.
    ui.command->setCurrentIndex(4);
    // The command had to change first, since the data field is disabled under the previous one.
    CustomMessagesProbe::retype(ui.data, "");
    QCOMPARE(window.buildMessage().value32(), 0u);
    QCOMPARE(ui.texts(ui.payload), QStringList({"10", "2A", "00", "00", "00", "00"}));
}

// Sends the same form first as an extended and then as a base frame. The spy collects one entry
// per click, so the second message is at index 1.
void TestCustomMessages::sendingOnCanReportsTheIdentifier()
{
    addInterface("PCAN-1", 2, 0x01);
    CustomMessages window("PCAN-1", "PCAN-USB");
    CustomMessagesProbe ui(&window);
    QSignalSpy sent(&window, &CustomMessages::sendFrame);
    QVERIFY(!ui.canId->isHidden());
    QVERIFY(!ui.priority->isHidden());
    QCOMPARE(ui.extended->text(), QStringLiteral("Extended frame (29-bit ID)"));

    ui.extended->setChecked(true);
    ui.node->setValue(0x12);
    ui.priority->setValue(3);
    ui.messageId->setValue(0x155);
    ui.send->click();
    QCOMPARE(sent.size(), 1);
    Message msg = sent.at(0).at(0).value<Message>();
    QVERIFY(msg.ext);
    QCOMPARE(msg.prio, quint8(3));
    QCOMPARE(msg.msgId, quint16(0x155));
    QCOMPARE(msg.crc, quint16(0));
    QVERIFY(!msg.formatForced);
    QVERIFY(QRegularExpression("^Sent at " + timePattern + " \u2014 ext ID 0x0D551201 DLC 6$")
                .match(ui.status->text())
                .hasMatch());

    // Base frames carry no message id, whatever the disabled spin box still holds.
    ui.extended->setChecked(false);
    QVERIFY(!ui.messageId->isEnabled());
    // The lower limits also cut the values: node 0x12 is 18 and stays, priority 3 becomes 1. The
    // base ID is then 0x400 + 0x240 + 1 = 0x641, which the status reports below.
    QCOMPARE(ui.node->maximum(), 31);
    QCOMPARE(ui.priority->maximum(), 1);
    ui.send->click();
    msg = sent.at(1).at(0).value<Message>();
    QVERIFY(!msg.ext);
    QCOMPARE(msg.msgId, quint16(0));
    QCOMPARE(msg.dest, quint8(0x12));
    QVERIFY(QRegularExpression("^Sent at " + timePattern + " \u2014 base ID 0x641 DLC 6$")
                .match(ui.status->text())
                .hasMatch());
}

// Here the frame format travels in bit 7 of the destination byte, which leaves seven bits for the
// address of an extended node.
void TestCustomMessages::gatewayInterfaceLimitsAddressAndSetsDestBit()
{
    addInterface("ttyUSB0", 6, 0x02);
    CustomMessages window("ttyUSB0", "USB UART");
    CustomMessagesProbe ui(&window);
    QSignalSpy sent(&window, &CustomMessages::sendFrame);
    QVERIFY(ui.canId->isHidden());
    QVERIFY(ui.priority->isHidden());
    QVERIFY(ui.messageId->isHidden());
    QVERIFY(!ui.send->isHidden());
    QCOMPARE(ui.extended->text(), QStringLiteral("Force extended CAN (via CAN/UART gateway)"));
    QCOMPARE(ui.node->maximum(), 255);

    ui.node->setValue(200);
    ui.extended->setChecked(true);
    // Lowering the maximum to 127 also pulls the current value 200 down to 127.
    QCOMPARE(ui.node->maximum(), 127);
    QCOMPARE(ui.node->value(), 127);

    ui.node->setValue(5);
    ui.send->click();
    QCOMPARE(sent.size(), 1);
    const Message msg = sent.at(0).at(0).value<Message>();
    QVERIFY(msg.ext);
    // The message keeps the plain address, with ext as a separate flag. The bit shows up in the
    // reported byte: 5 | 0x80 is 0x85.
    QCOMPARE(msg.dest, quint8(5));
    QCOMPARE(msg.src, quint8(2));
    QCOMPARE(msg.prio, quint8(0));
    QCOMPARE(msg.msgId, quint16(0));
    QCOMPARE(msg.cmd, quint8(0x18));
    QVERIFY(QRegularExpression("^Sent at " + timePattern + " \u2014 dest byte 0x85$")
                .match(ui.status->text())
                .hasMatch());

    ui.extended->setChecked(false);
    // Without the extended flag the full byte is address again, so 0xAB, which has bit 7 set by
    // itself, passes unchanged.
    ui.node->setValue(0xAB);
    ui.send->click();
    QVERIFY(ui.status->text().endsWith("dest byte 0xab"));
}

// An answer has to match both source node and register, here 5 and 0x2A. One mismatch is enough to
// drop it.
void TestCustomMessages::answerIsShownOnlyForTheAddressedRegister()
{
    addInterface("UDP", 7, 1);
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    ui.node->setValue(5);
    ui.reg->setValue(0x2A);
    ui.send->click();
    // Kept to show that the ignored answers leave the status as the send left it.
    const QString sentStatus = ui.status->text();

    window.onReply(reply(6, 2, 0x2A, 1)); // another node
    window.onReply(reply(5, 2, 0x2B, 1)); // another register
    QCOMPARE(ui.texts(ui.reply), QStringList({"00", "00", "00", "00", "00", "00"}));
    QCOMPARE(ui.status->text(), sentStatus);

    // Any command counts, also a status message the node sends on its own.
    window.onReply(reply(5, 1, 0x2A, 0xDEADBEEF));
    // The reply cells have the same layout as the payload cells: command, register, then the value
    // low byte first.
    QCOMPARE(ui.texts(ui.reply), QStringList({"01", "2A", "EF", "BE", "AD", "DE"}));
    // This status is in capitals throughout, so the register reads 0X2A where the sent status
    // would write 0x.
    QVERIFY(QRegularExpression("^REPLY AT " + timePattern + " \u2014 REG 0X2A$")
                .match(ui.status->text())
                .hasMatch());
    QVERIFY(std::all_of(ui.reply.cbegin(), ui.reply.cend(),
                        [](QLineEdit *cell) { return cell->isReadOnly(); }));
}

// The list has a placeholder at index 0, so its count is 1 with nothing kept, and the first kept
// message sits at list index 1.
void TestCustomMessages::keepingMessagesByName()
{
    addInterface("UDP", 7, 0);
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    DialogDriver driver;

    QVERIFY(!window.onSaveMessage());
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("Missing Message Name"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("Enter a message name first."));
    QCOMPARE(ui.status->text(), QStringLiteral("Enter a message name first."));
    QVERIFY(window.savedMessages().isEmpty());
    QCOMPARE(ui.messageList->count(), 1);

    // Blanks around the name are trimmed before it is stored. Case counts, so the lower-case name
    // further down becomes a second entry.
    ui.name->setText("  Set node address ");
    ui.node->setValue(7);
    QVERIFY(window.onSaveMessage());
    QCOMPARE(ui.status->text(), QStringLiteral("\"Set node address\" saved."));
    ui.name->setText("set node address");
    QTest::keyClick(ui.name, Qt::Key_Return);
    QCOMPARE(ui.listNames(), QStringList({"Set node address", "set node address"}));

    // Same name: overwritten in place.
    ui.name->setText("Set node address");
    ui.node->setValue(9);
    // Overwriting adds no entry and asks nothing: two messages remain, and the box count is still
    // the 1 from the missing name.
    QVERIFY(window.onSaveMessage());
    QCOMPARE(window.savedMessages().size(), 2);
    QCOMPARE(window.savedMessages()[0].nodeAddress, 9);
    QCOMPARE(ui.messageList->currentIndex(), 0);
    QCOMPARE(driver.boxes.size(), 1);
}

// Node 200 and priority 6 fit the extended limits but not the base ones. Recall has to tick the
// extended box before it sets them, or they would be cut to 31 and 1.
void TestCustomMessages::recallAppliesFrameFormatBeforeValues()
{
    addInterface("PCAN-1", 2, 0x01);
    CustomMessages window("PCAN-1", "PCAN-USB");
    CustomMessagesProbe ui(&window);
    ui.extended->setChecked(true);
    ui.node->setValue(200);
    ui.priority->setValue(6);
    ui.messageId->setValue(0x2AB);
    ui.reg->setValue(0x30);
    ui.size->setCurrentIndex(1);
    ui.command->setCurrentIndex(2);
    CustomMessagesProbe::retype(ui.data, "CAFE");
    ui.name->setText("far node");
    QVERIFY(window.onSaveMessage());

    // Back to a plain base-frame form, then recall.
    ui.extended->setChecked(false);
    ui.size->setCurrentIndex(0);
    ui.command->setCurrentIndex(0);
    ui.name->clear();
    // The base format has cut 200 to 31, so the 200 seen after the recall must come from the kept
    // message.
    QCOMPARE(ui.node->value(), 31);

    ui.messageList->setCurrentIndex(1);
    QVERIFY(ui.extended->isChecked());
    QCOMPARE(ui.node->value(), 200);
    QCOMPARE(ui.priority->value(), 6);
    QCOMPARE(ui.messageId->value(), 0x2AB);
    QCOMPARE(ui.reg->value(), 0x30);
    QCOMPARE(ui.size->currentIndex(), 1);
    QCOMPARE(ui.command->currentIndex(), 2);
    QCOMPARE(ui.data->text(), QStringLiteral("CAFE"));
    QCOMPARE(ui.name->text(), QStringLiteral("far node"));
    // 6 << 26, 0x2AB << 16, 200 << 8 and own address 1 add up to 0x1AABC801.
    QCOMPARE(ui.canId->text(), QStringLiteral("1AABC801"));
    QCOMPARE(ui.texts(ui.payload), QStringList({"15", "30", "FE", "CA", "00", "00"}));
    QCOMPARE(ui.status->text(), QStringLiteral("Loaded \"far node\"."));

    // The placeholder recalls nothing.
    ui.name->setText("typed");
    // Index 0 is the placeholder and 5 is past the single kept message. Both must leave the form
    // alone, which the name typed above shows.
    window.onLoadMessage(0);
    window.onLoadMessage(5);
    QCOMPARE(ui.name->text(), QStringLiteral("typed"));
}

// A name that is not in the settings must not stop the window: it falls back to own address 0 and
// the form without CAN fields, and sending still emits a message.
void TestCustomMessages::interfaceWithoutSettingsRecord()
{
    CustomMessages window("no-such-interface", "Gone");
    CustomMessagesProbe ui(&window);
    QSignalSpy sent(&window, &CustomMessages::sendFrame);
    QCOMPARE(window.ownAddress(), quint8(0));
    QVERIFY(!window.isCanInterface());
    QVERIFY(!ui.extended->isChecked());
    QCOMPARE(ui.extended->text(), QStringLiteral("Force extended CAN (via CAN/UART gateway)"));
    ui.node->setValue(3);
    ui.send->click();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).value<Message>().src, quint8(0));
    QCOMPARE(sent.at(0).at(0).value<Message>().dest, quint8(3));
}

void TestCustomMessages::extendedSettingTicksTheBoxAtStart()
{
    // The fourth argument makes the window start in extended format. The interface has to be added
    // before the window is built, since the box is already ticked after construction.
    addInterface("PCAN-2", 2, 0x01, 1);
    CustomMessages window("PCAN-2", "PCAN-USB 2");
    CustomMessagesProbe ui(&window);
    QVERIFY(ui.extended->isChecked());
    QCOMPARE(ui.node->maximum(), 255);
    QCOMPARE(ui.priority->maximum(), 7);
    // Node, priority and message id are 0 at the start, so the own address is all that shows in
    // the ID.
    QCOMPARE(ui.canId->text(), QStringLiteral("00000001"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Custom messages \u2014 PCAN-USB 2"));
}

// Compares the cell colours with each other and not with fixed values, so the style sheet may
// change its colours as long as inactive cells stay distinct.
void TestCustomMessages::styleSheetFollowsInactiveCells()
{
    QFile css(TestEnvironment::sourceFile("../GUI/resources/style.css"));
    QVERIFY(css.open(QIODevice::ReadOnly));
    addInterface("UDP", 7, 0);
    CustomMessages window("UDP", "UDP");
    window.setStyleSheet(QString::fromUtf8(css.readAll()));
    CustomMessagesProbe ui(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto textColor = [](QLineEdit *cell) { return cell->palette().color(QPalette::Text); };
    const QColor active = textColor(ui.payload[2]);
    const QColor inactive = textColor(ui.payload[5]);
    QVERIFY(active != inactive);
    // Qt does not re-evaluate a property selector by itself when the property changes, so this
    // holds only while the window has the cell's style applied again.
    ui.size->setCurrentIndex(1); // the property changes and the cell follows at once
    QCOMPARE(textColor(ui.payload[5]), active);
    ui.size->setCurrentIndex(0);
    QCOMPARE(textColor(ui.payload[5]), inactive);
}

void TestCustomMessages::returnInTheFormOnlyKeeps()
{
    addInterface("UDP", 7, 0);
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    QSignalSpy sent(&window, &CustomMessages::sendFrame);
    DialogDriver driver;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Return keeps the message and does nothing else: no dialog button answers it.
    for (QLineEdit *edit : {ui.name, ui.data, ui.canId}) {
        // The name is set again for each field, since a save without one is refused. Saving three
        // times under one name leaves a single entry.
        ui.name->setText("kept");
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Lets queued events run, so that a late reaction to Return would still be caught below.
    QTest::qWait(50);
    QCOMPARE(sent.size(), 0);
    QVERIFY(driver.fileDialogs.isEmpty());
    QVERIFY(window.isVisible());
    QCOMPARE(ui.listNames(), QStringList({"kept"}));
}

// The class has Q_OBJECT in a .cpp file, so the .moc file included below is needed for its
// meta-object.
QUAYSIGHT_TEST_MAIN(TestCustomMessages)
#include "tst_custommessages.moc"
