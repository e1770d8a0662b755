/*
 * Tests the path from a bus message to a cell of the monitor table. Free functions turn a Message
 * into a row, the model keeps the newest 2000 rows in arrival order and answers queries for text,
 * colour, font and headers, and the filter proxy on top hides rows that fail one of its sets.
 * Several tests count the model's signals as well as its rows, because views and the proxy follow
 * the model through them.
 */
#include "MessageMonitorFilterProxy.h"
#include "MessageMonitorModel.h"
#include "MessageMonitorRow.h"
#include "MonitorTestKit.h"
#include "TestEnvironment.h"

#include <QtTest/QtTest>

using namespace MonitorTestKit;

namespace {

// Builds a row without a Message, so its texts are predictable: the time is constant and dest 29
// shows as 0x1D. Direction 0 is displayed as Rx and 1 as Tx.
MessageMonitorRow row(int direction, quint8 src, quint8 cmd = 2, bool ext = false, quint8 reg = 0)
{
    MessageMonitorRow r;
    r.time = "12:00:00.000";
    r.direction = direction;
    r.src = src;
    r.dest = 29;
    r.cmd = cmd;
    r.reg = reg;
    r.ext = ext;
    return r;
}

// Numbers the rows through reg, so that a test can tell which ones survive. reg is one byte and
// wraps: number 2014 becomes 2014 & 0xFF = 222.
QList<MessageMonitorRow> rows(int count, int firstReg = 0)
{
    QList<MessageMonitorRow> out;
    for (int i = 0; i < count; ++i)
        out << row(0, 1, 2, false, quint8(firstReg + i));
    return out;
}

} // namespace

class TestMessageMonitorModel : public QObject
{
    Q_OBJECT

private slots:
    void hexByte_data();
    void hexByte();
    void payloadHex_data();
    void payloadHex();
    void rowFromMessage();
    void cellTexts();
    void cellRoles();
    void headerTexts();
    void appendKeepsNewest2000();
    void clearResetsOnlyWhenThereAreRows();
    void proxyAcceptsRowsInEveryAllowedSet();
};

void TestMessageMonitorModel::hexByte_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("31") << 31 << "0x1F";
    QTest::newRow("5") << 5 << "0x05";
    QTest::newRow("0") << 0 << "0x00";
    QTest::newRow("255") << 255 << "0xFF";
}

void TestMessageMonitorModel::hexByte()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    // The slot of the same name hides the free function inside the class, so the leading :: is
    // needed to reach it.
    QCOMPARE(::hexByte(quint8(value)), text);
}

// len counts seven bytes besides the payload, so 9 gives two bytes and 11 gives four. Below 7 the
// text is empty, and 200 is held to the six bytes that the payload has.
void TestMessageMonitorModel::payloadHex_data()
{
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("text");
    QTest::newRow("below 7") << 3 << "";
    QTest::newRow("no payload") << 7 << "";
    QTest::newRow("two bytes") << 9 << "EF BE";
    QTest::newRow("four bytes") << 11 << "EF BE AD DE";
    QTest::newRow("six bytes") << 13 << "EF BE AD DE 0A 0B";
    QTest::newRow("beyond 13") << 200 << "EF BE AD DE 0A 0B";
}

void TestMessageMonitorModel::payloadHex()
{
    QFETCH(int, len);
    QFETCH(QString, text);
    Message msg = makeMessage(1, 29, 2, 5, quint8(len), 0xDEADBEEF);
    // The value fills the first four bytes, low byte first, so the last two are set by hand.
    msg.payload[4] = 0x0A;
    msg.payload[5] = 0x0B;
    QCOMPARE(::payloadHex(msg), text);
}

void TestMessageMonitorModel::rowFromMessage()
{
    const QTime before = QTime::currentTime();
    // Length 9 leaves two payload bytes, so 0x1234 appears as 34 12.
    const MessageMonitorRow r = makeMonitorRow(makeMessage(3, 29, 16, 0x40, 9, 0x1234, true), 1);
    QCOMPARE(r.direction, 1);
    QCOMPARE(r.src, quint8(3));
    QCOMPARE(r.dest, quint8(29));
    QCOMPARE(r.cmd, quint8(16));
    QCOMPARE(r.reg, quint8(0x40));
    QCOMPARE(r.payload, QString("34 12"));
    QVERIFY(r.ext);
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$").match(r.time).hasMatch());
    // The row's time must not lie before the one taken ahead of the call. Across midnight it would
    // seem to, hence the exception when the first reading fell in hour 23.
    QVERIFY(QTime::fromString(r.time, "HH:mm:ss.zzz").msecsTo(before) <= 0 ||
            before.hour() == 23); // midnight wrap
}

void TestMessageMonitorModel::cellTexts()
{
    MessageMonitorModel model;
    MessageMonitorRow rx = row(0, 31, 2, false, 0xE4);
    rx.payload = "01 02";
    // The three commands cover both cases of the Cmd column: 2 and 16 have names, while 5 has none
    // and shows a question mark.
    model.appendRows({rx, row(1, 5, 5, true), row(1, 5, 16)});
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 8);
    // Cells have no children. A table model has to report 0 for a valid parent, or views and
    // proxies that walk trees would look for rows below a cell.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);

    const QStringList expected = {"12:00:00.000",      "Rx",   "0x1F",  "0x1D",
                                  "0x02  readRegResp", "0xE4", "01 02", ""};
    for (int c = 0; c < 8; ++c)
        QCOMPARE(model.index(0, c).data().toString(), expected[c]);
    QCOMPARE(model.index(1, 1).data().toString(), QString("Tx"));
    QCOMPARE(model.index(1, 4).data().toString(), QString("0x05  ?"));
    QCOMPARE(model.index(1, 7).data().toString(), QString("\u2713"));
    QCOMPARE(model.index(2, 4).data().toString(), QString("0x10  writeReg"));
    // Row 5 does not exist, so index() gives an invalid index and its data is an empty variant.
    QVERIFY(!model.index(5, 0).data().isValid());
    // Cells are read-only.
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
    QVERIFY(!model.setData(model.index(0, 1), "Tx"));
}

void TestMessageMonitorModel::cellRoles()
{
    MessageMonitorModel model;
    model.appendRows({row(0, 1, 2, true), row(1, 1, 2, false)});
    auto data = [&model](int r, int c, int role) { return model.index(r, c).data(role); };

    QCOMPARE(data(0, 7, Qt::ToolTipRole).toString(),
             QString("Extended CAN frame (29-bit ID, or extended flag via CAN/UART gateway)"));
    QCOMPARE(data(1, 7, Qt::ToolTipRole).toString(), QString("Base CAN frame (11-bit ID)"));
    QVERIFY(!data(0, 6, Qt::ToolTipRole).isValid());
    // 700 is the weight of QFont::Bold.
    QCOMPARE(data(0, 1, Qt::FontRole).value<QFont>().weight(), 700);
    QVERIFY(!data(0, 2, Qt::FontRole).isValid());
    // 132 is Qt::AlignCenter: AlignHCenter is 4 and AlignVCenter is 128.
    QCOMPARE(data(0, 7, Qt::TextAlignmentRole).toInt(), 132);
    QVERIFY(!data(0, 6, Qt::TextAlignmentRole).isValid());
    // The background follows the direction and is the same across the whole row, unlike the text
    // colours below, which differ by column.
    for (int c = 0; c < 8; ++c) {
        QCOMPARE(data(0, c, Qt::BackgroundRole).value<QColor>(), QColor(20, 40, 53));
        QCOMPARE(data(1, c, Qt::BackgroundRole).value<QColor>(), QColor(28, 26, 20));
    }
    QCOMPARE(data(0, 1, Qt::ForegroundRole).value<QColor>(), QColor(158, 219, 227));
    QCOMPARE(data(1, 1, Qt::ForegroundRole).value<QColor>(), QColor(255, 201, 155));
    QCOMPARE(data(0, 4, Qt::ForegroundRole).value<QColor>(), QColor(255, 201, 155));
    for (int c : {2, 3, 5, 7})
        QCOMPARE(data(1, c, Qt::ForegroundRole).value<QColor>(), QColor(138, 154, 168));
    for (int c : {0, 6})
        QCOMPARE(data(0, c, Qt::ForegroundRole).value<QColor>(), QColor(247, 245, 244));
    QVERIFY(!data(0, 0, Qt::DecorationRole).isValid());
}

void TestMessageMonitorModel::headerTexts()
{
    MessageMonitorModel model;
    QStringList names;
    for (int s = 0; s < 8; ++s)
        names << model.headerData(s, Qt::Horizontal).toString();
    QCOMPARE(names,
             (QStringList{"Timestamp", "Dir", "Src", "Dest", "Cmd", "Reg", "Payload", "Ext"}));
    QVERIFY(!model.headerData(8, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestMessageMonitorModel::appendKeepsNewest2000()
{
    MessageMonitorModel model;
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Ten batches of 199 make 1990 rows, still below the limit, so nothing may be removed yet. The
    // batches continue each other's numbering, so row n has reg n & 0xFF.
    for (int i = 0; i < 10; ++i)
        model.appendRows(rows(199, i * 199));
    QCOMPARE(model.rowCount(), 1990);
    QCOMPARE(removed.size(), 0);
    // An empty batch must not announce an insertion, so the count stays at the ten batches from
    // above.
    model.appendRows({});
    QCOMPARE(inserted.size(), 10);

    // 1990 + 25: the 15 oldest go, in one removal, then one insertion at the end.
    model.appendRows(rows(25, 1990));
    QCOMPARE(model.rowCount(), 2000);
    QCOMPARE(removed.size(), 1);
    // The signal arguments are parent, first and last. Rows 0 to 14 go, 1975 remain, and the 25
    // new ones take the places 1975 to 1999.
    QCOMPARE(removed[0].at(1).toInt(), 0);
    QCOMPARE(removed[0].at(2).toInt(), 14);
    QCOMPARE(inserted.last().at(1).toInt(), 1975);
    QCOMPARE(inserted.last().at(2).toInt(), 1999);
    QCOMPARE(model.rows().first().reg, quint8(15));
    QCOMPARE(model.rows().last().reg, quint8((1990 + 24) & 0xFF));

    // Full: exactly as many removed as added.
    model.appendRows(rows(200, 0));
    QCOMPARE(model.rowCount(), 2000);
    QCOMPARE(removed.last().at(2).toInt(), 199);
}

// A reset makes views drop their selection and other state, so clearing an empty model must not
// cause one.
void TestMessageMonitorModel::clearResetsOnlyWhenThereAreRows()
{
    MessageMonitorModel model;
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.clear();
    QCOMPARE(reset.size(), 0);
    model.appendRows(rows(3));
    model.clear();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 0);
}

// A row has to pass each of the sets. Within a set one matching value is enough, and an empty set
// lets any row through.
void TestMessageMonitorModel::proxyAcceptsRowsInEveryAllowedSet()
{
    MessageMonitorModel model;
    MessageMonitorFilterProxy proxy;
    proxy.setSourceModel(&model);
    model.appendRows({row(0, 1, 2, false, 10), row(1, 2, 16, true, 10), row(0, 3, 2, true, 11)});
    QCOMPARE(proxy.rowCount(), 3);

    proxy.setDirFilter({1});
    QCOMPARE(proxy.rowCount(), 1);
    proxy.setDirFilter({0, 1});
    QCOMPARE(proxy.rowCount(), 3);
    proxy.setDirFilter({});
    proxy.setExtFilter({true});
    // Extended rows are the second and the third, and of these the second has reg 10, so the row
    // with source 0x02 is left.
    proxy.setRegFilter({10});
    QCOMPARE(proxy.rowCount(), 1);
    QCOMPARE(proxy.index(0, 2).data().toString(), QString("0x02"));
    // Source 2 is not in this set, while the rows with sources 1 and 3 fail on ext or reg, so
    // nothing is left.
    proxy.setSrcFilter({1, 3});
    QCOMPARE(proxy.rowCount(), 0);
    proxy.setRegFilter({});
    proxy.setCmdFilter({2});
    // Without the register filter the third row, source 3, passes ext, src, cmd and dest.
    proxy.setDestFilter({29});
    QCOMPARE(proxy.rowCount(), 1);
    QCOMPARE(proxy.index(0, 2).data().toString(), QString("0x03"));

    // Rows arriving later are filtered as they come.
    model.appendRows({row(0, 3, 2, true), row(0, 3, 2, false)});
    // The first new row passes like the one already shown, and the second fails on ext, so the
    // count grows by one.
    QCOMPARE(proxy.rowCount(), 2);
}

// As the class is declared in this .cpp file, its meta-object code comes from the .moc file
// included below.
QUAYSIGHT_TEST_MAIN(TestMessageMonitorModel)
#include "tst_messagemonitormodel.moc"
