/*
 * Pins the message record to literal values: its defaults, the short forms for reads and writes,
 * the text dump and the command names, plus the shared constant tables. The cases share no state
 * and can run in any order. Numbers are mostly written out rather than taken from the code under
 * test, so a changed default or id fails here.
 */
#include "Constants.h"
#include "Message.h"
#include "TestEnvironment.h"

#include <QtTest>

class TestMessage : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const Message m;
        QCOMPARE(m.dest, 29);
        QCOMPARE(m.src, 0);
        QCOMPARE(m.len, 9);
        QCOMPARE(m.cmd, 1);
        QCOMPARE(m.reg, 228);
        QCOMPARE(m.crc, 0);
        QVERIFY(!m.ext && !m.formatForced);
        // The dump is hexadecimal in the order dest, src, len, cmd, reg, payload: 29 is 1D and 228
        // is E4. A len of 9 shows 9 - 7 = 2 payload bytes.
        QCOMPARE(m.dumpText(), QStringLiteral("1D 00 09 01 E4 00 00"));
    }

    // The short forms keep the low seven bits of the register: 200 - 128 = 72, 127 is the highest
    // left unchanged, and 128 falls to 0.
    void shortRequests_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("expectedReg");
        QTest::newRow("200 wraps to 72") << 200 << 72;
        QTest::newRow("127 stays") << 127 << 127;
        QTest::newRow("128 becomes 0") << 128 << 0;
    }
    void shortRequests()
    {
        QFETCH(int, reg);
        QFETCH(int, expectedReg);
        const Message read{quint8(reg)};
        QCOMPARE(read.reg, expectedReg);
        QCOMPARE(read.cmd, Message::readReg);
        // Seven bytes of overhead plus a four-byte value; a read has this length too, with the
        // value left at 0.
        QCOMPARE(read.len, 11);
        QCOMPARE(read.dest, 1);
        QCOMPARE(read.src, 1);
        QCOMPARE(read.value32(), 0u);
        // A second argument makes it a write, even when the value is 0.
        const Message write(quint8(reg), 0u);
        QCOMPARE(write.reg, expectedReg);
        QCOMPARE(write.cmd, Message::writeReg);
    }

    void shortWriteCarriesValueLittleEndian()
    {
        const Message m(5, 0x11223344u);
        // The lowest byte goes first. The last two of the six bytes stay 0 and are not counted in
        // len.
        const std::array<quint8, 6> expected{0x44, 0x33, 0x22, 0x11, 0, 0};
        QCOMPARE(m.payload, expected);
        QCOMPARE(m.len, 11);
        QCOMPARE(m.cmd, 16);
        QCOMPARE(m.dest, 1);
        QCOMPARE(m.src, 1);
    }

    // The number of payload bytes shown is len - 7, held between 0 and 6, while the len byte
    // itself is printed as it is. So len 11 shows four, len 3 shows none, and len 20 would give 13
    // but stops at six.
    void dump_data()
    {
        QTest::addColumn<int>("len");
        QTest::addColumn<bool>("ext");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reply") << 11 << false << "00 05 0B 02 E4 02 01 8C 13";
        QTest::newRow("no payload") << 7 << false << "00 05 07 02 E4";
        QTest::newRow("below 7") << 3 << false << "00 05 03 02 E4";
        QTest::newRow("len 20 shows six") << 20 << false << "00 05 14 02 E4 02 01 8C 13 AA BB";
        QTest::newRow("extended") << 7 << true << "X 00 05 07 02 E4";
    }
    void dump()
    {
        QFETCH(int, len);
        QFETCH(bool, ext);
        QFETCH(QString, expected);
        Message m;
        m.dest = 0;
        m.src = 5;
        m.len = quint8(len);
        m.cmd = 2;
        m.reg = 228;
        m.ext = ext;
        // Six different bytes, so one dropped, repeated or swapped shows in the text.
        m.payload = {0x02, 0x01, 0x8C, 0x13, 0xAA, 0xBB};
        QCOMPARE(m.dumpText(), expected);
    }

    void commandNames()
    {
        QCOMPARE(Message::commandName(2), QStringLiteral("readRegResp"));
        QCOMPARE(Message::commandName(40), QStringLiteral("pollPeriodic"));
        QCOMPARE(Message::commandName(5), QStringLiteral("?"));
        QVERIFY(Message::isWriteCommand(16) && Message::isWriteCommand(24));
        QVERIFY(!Message::isWriteCommand(20));
    }

    // A queued connection copies its arguments through the meta-type system, and fromName finds a
    // type only if it is registered under exactly that name.
    void travelsThroughQueuedConnections()
    {
        QVERIFY(QMetaType::fromName("Message").isValid());
        QVERIFY(QMetaType::fromName("QList<Message>").isValid());
    }

    void constantTables()
    {
        // Ids 1 and 8 lie just outside the table's 2 to 7, so the caller's fallback text has to
        // come back.
        QCOMPARE(Constants::interfaceTypeNames.value(1, "Unknown Interface"),
                 QStringLiteral("Unknown Interface"));
        QCOMPARE(Constants::interfaceTypeNames.value(8, "Unknown Interface"),
                 QStringLiteral("Unknown Interface"));
        QCOMPARE(Constants::interfaceTypeNames.keys(), (QList<int>{2, 3, 4, 5, 6, 7}));
        QCOMPARE(Constants::interfaceTypeNames.values().first(), QStringLiteral("PCAN"));
        QCOMPARE(Constants::protocolNames.value(1), QStringLiteral("Telemetry Protocol"));
        QCOMPARE(Constants::modemNames.values(),
                 (QStringList{"TS modem (topside)", "DH modem (downhole)"}));
        QCOMPARE(Constants::enableNames.value(0), QStringLiteral("Disabled"));
        QCOMPARE(Constants::applicationName, QStringLiteral("VLM Quaysight"));
        // Only the end of the path is fixed; what comes before it is left open.
        QVERIFY(Constants::defaultToolsRoot().endsWith("VLM Tools/VLM Quaysight"));
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestMessage)
#include "tst_message.moc"
