/*
 * Checks how node messages map onto CAN identifiers and data bytes, and how the frame format for a
 * node is chosen. The first half converts a message to a frame and mostly back again, so that a
 * mistake in either direction shows. The second half feeds heard messages into a format table and
 * asks it what to use for sending or discovery. That table is local to each test and is the only
 * memory of what was learned, so the order of learning and asking matters there.
 */
#include "CANMessage.h"
#include "Message.h"
#include "NodeFrameFormats.h"
#include "TestEnvironment.h"

#include <QtTest>

using namespace NodeFrameFormats;

namespace {
// The destination comes first: read228(7, 0) is a request to node 7, while read228(0, 7) is a
// message heard from it. A len of 7 stands for a frame of two data bytes, command and register,
// without a value.
Message read228(quint8 dest, quint8 src)
{
    Message m;
    m.dest = dest;
    m.src = src;
    m.len = 7;
    m.cmd = Message::readReg;
    m.reg = 228;
    return m;
}
} // namespace

class TestCanMapping : public QObject
{
    Q_OBJECT

private slots:
    void baseRead()
    {
        // The argument true asks for a base frame, false for an extended one.
        const CANMessage f = read228(3, 0).convertToCAN(true);
        QVERIFY(!f.extended);
        QCOMPARE(f.id, 0x060u);
        QCOMPARE(f.length, 2);
        QCOMPARE(f.data[0], 0x20);
        QCOMPARE(f.data[1], 0xE4);
        QCOMPARE(f.dumpText(), QStringLiteral("B 060 02 20 E4"));
    }

    void extendedReadRoundTrip()
    {
        Message m = read228(3, 0);
        m.prio = 5;
        m.msgId = 0x155;
        const CANMessage f = m.convertToCAN(false);
        QVERIFY(f.extended);
        // Priority 5 << 26 is 0x14000000, msgId 0x155 << 16 is 0x01550000 and destination 3 << 8
        // is 0x300; together they make 0x15550300.
        QCOMPARE(f.id, 0x15550300u);
        QCOMPARE(f.dumpText(), QStringLiteral("X 15550300 02 20 E4"));
        const Message back = Message::fromCAN(f);
        // The request never set ext, so this flag can only come from the received frame's own
        // format.
        QVERIFY(back.ext);
        QCOMPARE(back.prio, 5);
        QCOMPARE(back.msgId, 0x155);
        QCOMPARE(back.dest, 3);
        QCOMPARE(back.src, 0);
        QCOMPARE(back.len, 7);
    }

    // Each field's highest bit set on its own, and all bits set: a narrower mask or a wrong shift
    // moves or drops a bit.
    void identifierLayouts_data()
    {
        QTest::addColumn<bool>("extended");
        QTest::addColumn<int>("prio");
        QTest::addColumn<int>("msgId");
        QTest::addColumn<int>("dest");
        QTest::addColumn<int>("src");
        // The type must match the rows exactly, since QtTest does not convert row values; hence
        // the u suffix on each ID.
        QTest::addColumn<uint>("id");
        QTest::newRow("ext prio") << true << 4 << 0 << 0 << 0 << 0x10000000u;
        QTest::newRow("ext msgId") << true << 0 << 0x200 << 0 << 0 << 0x02000000u;
        QTest::newRow("ext dest") << true << 0 << 0 << 0x80 << 0 << 0x00008000u;
        QTest::newRow("ext src") << true << 0 << 0 << 0 << 0x80 << 0x00000080u;
        // 3 + 10 + 8 + 8 bits fill the 29-bit identifier without a gap or an overlap.
        QTest::newRow("ext all") << true << 7 << 0x3FF << 0xFF << 0xFF << 0x1FFFFFFFu;
        QTest::newRow("base prio") << false << 1 << 0 << 0 << 0 << 0x400u;
        QTest::newRow("base dest") << false << 0 << 0 << 0x10 << 0 << 0x200u;
        QTest::newRow("base src") << false << 0 << 0 << 0 << 0x10 << 0x010u;
        // 1 + 5 + 5 bits fill the 11-bit identifier, which leaves no room for a msgId.
        QTest::newRow("base all") << false << 1 << 0 << 31 << 31 << 0x7FFu;
    }
    void identifierLayouts()
    {
        QFETCH(bool, extended);
        QFETCH(int, prio);
        QFETCH(int, msgId);
        QFETCH(int, dest);
        QFETCH(int, src);
        QFETCH(uint, id);
        Message m = read228(quint8(dest), quint8(src));
        m.prio = quint8(prio);
        m.msgId = quint16(msgId);
        const CANMessage f = m.convertToCAN(!extended);
        QCOMPARE(f.extended, extended);
        QCOMPARE(f.id, id);
        const Message back = Message::fromCAN(f);
        QCOMPARE(int(back.prio), prio);
        // A base ID does not carry msgId, so it reads back as 0.
        QCOMPARE(int(back.msgId), extended ? msgId : 0);
        QCOMPARE(int(back.dest), dest);
        QCOMPARE(int(back.src), src);
    }

    void baseAddressTooWideWarnsAndTruncates()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             "convertToCAN: address does not fit a base ID (5 bit), dest 40 src 0");
        const CANMessage f = read228(40, 0).convertToCAN(true);
        // 40 is binary 101000; its low five bits are 8, so the frame goes out with ID 0x100, the
        // one for node 8.
        QCOMPARE(f.id, quint32(40 & 0x1F) << 5);
    }

    // The frame length is len - 5, held within 2 to 8: 13 gives 8, 5 would give 0 and becomes 2,
    // and 20 would give 15 and becomes 8.
    void lengths_data()
    {
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("canLength");
        QTest::newRow("13") << 13 << 8;
        QTest::newRow("7") << 7 << 2;
        QTest::newRow("5 out of range") << 5 << 2;
        QTest::newRow("20 out of range") << 20 << 8;
    }
    void lengths()
    {
        QFETCH(int, len);
        QFETCH(int, canLength);
        Message m = read228(3, 0);
        m.len = quint8(len);
        // None of the bytes is zero, so payload copied past the frame's length would show in the
        // loop below.
        m.payload = {1, 2, 3, 4, 5, 6};
        const CANMessage f = m.convertToCAN(true);
        QCOMPARE(f.length, canLength);
        for (int i = canLength; i < 8; ++i)
            QCOMPARE(f.data[i], 0);
    }

    // The reverse of lengths: len is the frame length plus 5, and never less than 7, so an empty
    // frame also reads as 7.
    void receivedLengths_data()
    {
        QTest::addColumn<int>("canLength");
        QTest::addColumn<int>("len");
        QTest::newRow("0") << 0 << 7;
        QTest::newRow("2") << 2 << 7;
        QTest::newRow("8") << 8 << 13;
    }
    void receivedLengths()
    {
        QFETCH(int, canLength);
        QFETCH(int, len);
        CANMessage f;
        f.id = 0x0A5;
        f.length = canLength;
        f.data = {};
        for (int i = 0; i < canLength; ++i)
            f.data[i] = quint8(i + 1);
        f.rxTimeTag = 0x42;
        const Message m = Message::fromCAN(f);
        QCOMPARE(m.len, len);
        QCOMPARE(m.dest, 5);
        QCOMPARE(m.src, 5);
        QCOMPARE(m.rxTimeTag, 0x42);
        QCOMPARE(m.crc, 0);
    }

    void autoLearnsAndNeverSwitchesBack()
    {
        Table t;
        // A node that has not been heard yet is addressed in base frames under Auto.
        QCOMPARE(useExtended(t, Auto, 7), false);
        Message m = read228(0, 7);
        QTest::ignoreMessage(QtInfoMsg, "PCAN_1 node 7 uses base CAN frames");
        learnFrameFormat(t, Auto, "PCAN_1", m, FormatLines::All);
        QCOMPARE(useExtended(t, Auto, 7), false);
        m.ext = true;
        QTest::ignoreMessage(QtInfoMsg, "PCAN_1 node 7 switched to extended CAN frames");
        learnFrameFormat(t, Auto, "PCAN_1", m, FormatLines::All);
        QCOMPARE(useExtended(t, Auto, 7), true);
        m.ext = false;
        // A base frame after an extended one does not undo what was learned.
        learnFrameFormat(t, Auto, "PCAN_1", m, FormatLines::All);
        QCOMPARE(useExtended(t, Auto, 7), true);
        // The request itself is a base one; the table entry for its destination, node 7, turns it
        // into an extended one.
        QVERIFY(prepareForSend(t, Auto, false, read228(7, 0)).ext);
    }

    void mismatchWarnsOnceWhenFirstHeard()
    {
        Table t;
        const Message m = read228(0, 9);
        // Each ignoreMessage swallows one matching line and fails the test if it never comes, so
        // both lines must be printed.
        QTest::ignoreMessage(QtInfoMsg, "X node 9 uses base CAN frames");
        QTest::ignoreMessage(
            QtWarningMsg,
            "X node 9 sends base but the interface is set to Extended - consider CAN format Auto");
        learnFrameFormat(t, Extended, "X", m, FormatLines::All);
        learnFrameFormat(t, Extended, "X", m, FormatLines::All); // nothing more
    }

    // The table stays empty, so the setting and the message's own flags decide. The message passed
    // in is left unchanged: after the first call returned an extended one, the second still sees
    // base.
    void prepareForSendRules()
    {
        Table t;
        Message m = read228(7, 0);
        QVERIFY(prepareForSend(t, Extended, false, m).ext);
        QVERIFY(!prepareForSend(t, Extended, true, m).ext); // telemetry untouched
        // A forced format wins over the interface setting, so the message stays base even under
        // Extended.
        m.formatForced = true;
        QVERIFY(!prepareForSend(t, Extended, false, m).ext);
        m.formatForced = false;
        m.ext = true;
        QVERIFY(prepareForSend(t, Base, false, m).ext); // asks for extended, keeps it
    }

    // On CAN a base probe needs a target that fits 5 bits, so 31 passes and 32 gets no probe at
    // all. Over UDP base probes have no such limit, but extended ones stop at 127. Auto without a
    // learned format tries both on CAN where the address allows it, and only extended over UDP.
    void discoveryFormats_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<bool>("isCan");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("base");
        QTest::addColumn<bool>("extended");
        QTest::newRow("CAN base 31") << int(Base) << true << 31 << true << false;
        QTest::newRow("CAN base 32") << int(Base) << true << 32 << false << false;
        QTest::newRow("CAN ext 200") << int(Extended) << true << 200 << false << true;
        QTest::newRow("CAN auto 20 open") << int(Auto) << true << 20 << true << true;
        QTest::newRow("CAN auto 40 open") << int(Auto) << true << 40 << false << true;
        QTest::newRow("UDP base 200") << int(Base) << false << 200 << true << false;
        QTest::newRow("UDP ext 127") << int(Extended) << false << 127 << false << true;
        QTest::newRow("UDP ext 128") << int(Extended) << false << 128 << false << false;
        QTest::newRow("UDP auto 40") << int(Auto) << false << 40 << false << true;
    }
    void discoveryFormats()
    {
        QFETCH(int, setting);
        QFETCH(bool, isCan);
        QFETCH(int, target);
        QFETCH(bool, base);
        QFETCH(bool, extended);
        // Qualified because this slot has the same name and would hide the function. The empty
        // table means nothing has been learned.
        const auto f = NodeFrameFormats::discoveryFormats({}, setting, isCan, quint8(target));
        QCOMPARE(f.base, base);
        QCOMPARE(f.extended, extended);
    }

    void discoveryFollowsLearnedFormat()
    {
        // Node 20 is already known as extended. Without this entry the same query gives both
        // formats, as in the row "CAN auto 20 open".
        Table t{{20, true}};
        const auto f = NodeFrameFormats::discoveryFormats(t, Auto, true, 20);
        QVERIFY(!f.base);
        QVERIFY(f.extended);
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestCanMapping)
#include "tst_canmapping.moc"
