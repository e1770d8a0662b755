// The ZIP writer against Python's zipfile and "unzip -t": methods, names, times, contents, the
// directory, the limits of the format, and that a failed archive never replaces a file.
#include "TestEnvironment.h"
#include "ZipCheck.h"
#include "ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

namespace {

// An unopenable file and an empty one both give an empty array, so a caller that compares two
// reads must also check that the bytes are not empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper alone: a failed write marks the test as failed, but
// the calling test carries on with its next line.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The fixed seed yields the same bytes on each run, so whether a compressor can shrink them does
// not vary. The array may start uninitialized because the loop overwrites every byte.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(rng.bounded(256));
    return out;
}

} // namespace

class TestZipWriter : public QObject
{
    Q_OBJECT

private slots:
    void dosFields_data();
    void dosFields();
    void membersReadByStandardTools();
    void invalidTimeTakesNow();
    void finishTwiceAndAddAfter();
    void unopenablePath();
    void failedArchiveKeepsExistingFile();
    void memberCountLimit();
};

void TestZipWriter::dosFields_data()
{
    QTest::addColumn<QDateTime>("stamp");
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("date");
    // A DOS time is hours * 2048 + minutes * 32 + seconds / 2, so 59 seconds become 29 and the sum
    // is 28093. A DOS date is years since 1980 * 512 + month * 32 + day, here 45 * 512 + 192 + 15
    // = 23247.
    QTest::newRow("example") << QDateTime(QDate(2025, 6, 15), QTime(13, 45, 59))
                             << 13 * 2048 + 45 * 32 + 29 << 45 * 512 + 6 * 32 + 15;
    // The year field cannot go below 0. Month and day survive the clamp, giving 3 * 32 + 2 = 98,
    // and one second halves to 0.
    QTest::newRow("1975 counts as 1980")
        << QDateTime(QDate(1975, 3, 2), QTime(0, 0, 1)) << 0 << 0 * 512 + 3 * 32 + 2;
    QTest::newRow("last second of a day") << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 58))
                                          << 23 * 2048 + 59 * 32 + 29 << 119 * 512 + 12 * 32 + 31;
}

void TestZipWriter::dosFields()
{
    QFETCH(QDateTime, stamp);
    QFETCH(int, time);
    QFETCH(int, date);
    QCOMPARE(int(ZipWriter::dosTime(stamp.time())), time);
    QCOMPARE(int(ZipWriter::dosDate(stamp.date())), date);
}

void TestZipWriter::membersReadByStandardTools()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("zip")) + "/a.zip";
    QByteArray text;
    // Repetitive lines shrink well under deflate, which is why the members made from them expect
    // method 8.
    for (int i = 0; i < 2000; ++i)
        text += "time;register;value\n" + QByteArray::number(i) + ";16;42\n";
    // Random bytes do not get smaller under deflate, so the writer is expected to fall back to
    // storing them, method 0.
    const QByteArray noise = randomBytes(70000, 7);
    const QByteArray utf8Text = QStringLiteral("Größe ü 文\n").toUtf8();
    const QDateTime example(QDate(2025, 6, 15), QTime(13, 45, 59));
    const QDateTime old(QDate(1975, 3, 2), QTime(10, 20, 30));

    // The name handed to the writer and the name a reader must find are kept apart, because
    // backslashes turn into slashes. A method of -1 leaves the choice between storing and
    // deflating unchecked, as for the very short UTF-8 text.
    struct Member
    {
        QString name;
        QString storedName;
        QByteArray data;
        QDateTime stamp;
        int method;
    };
    const QList<Member> members{
        {"empty.txt", "empty.txt", QByteArray(), example, 0},
        {"node_info.txt", "node_info.txt", text, example, 8},
        {"noise.bin", "noise.bin", noise, old, 0},
        {"logs\\a.csv", "logs/a.csv", text.left(500), example, 8},
        {QStringLiteral("Ördner/文.txt"), QStringLiteral("Ördner/文.txt"), utf8Text, example, -1},
    };
    {
        // The inner scope destroys the writer before the outside tools open the archive.
        ZipWriter zip(path);
        QVERIFY(zip.isOpen());
        for (const Member &m : members)
            QVERIFY2(zip.addFile(m.name, m.data, m.stamp), qPrintable(zip.errorString()));
        QVERIFY(zip.finish());
        QVERIFY(zip.errorString().isEmpty());
    }

    QString log;
    QVERIFY2(ZipCheck::unzipTest(path, &log), qPrintable(log));
    QString error;
    const QJsonObject archive = ZipCheck::readWithPython(path, &error);
    QVERIFY2(!archive.isEmpty(), qPrintable(error));
    // An absent key would read as undefined, for which isNull() is false, so this also requires
    // the reader to have reported the field.
    QVERIFY(archive.value("bad").isNull());
    QCOMPARE(archive.value("members").toArray().size(), members.size());
    for (const Member &m : members) {
        const QJsonObject info = ZipCheck::member(archive, m.storedName);
        QVERIFY2(!info.isEmpty(), qPrintable(m.storedName));
        QCOMPARE(ZipCheck::memberData(archive, m.storedName), m.data);
        // Bit 11 of the flags declares the name to be UTF-8. It is expected on every member,
        // including those with plain ASCII names.
        QCOMPARE(info.value("flags").toInt() & 0x0800, 0x0800);
        QCOMPARE(info.value("size").toInt(), m.data.size());
        if (m.method >= 0)
            QCOMPARE(info.value("method").toInt(), m.method);
        const QJsonArray when = info.value("dateTime").toArray();
        // The expectation repeats the clamp of dosDate: 1975-03-02 must come back as 1980-03-02,
        // with its time of day unchanged.
        const QDate date = m.stamp.date().year() < 1980
                               ? QDate(1980, m.stamp.date().month(), m.stamp.date().day())
                               : m.stamp.date();
        QCOMPARE(when.at(0).toInt(), date.year());
        QCOMPARE(when.at(1).toInt(), date.month());
        QCOMPARE(when.at(2).toInt(), date.day());
        QCOMPARE(when.at(3).toInt(), m.stamp.time().hour());
        QCOMPARE(when.at(4).toInt(), m.stamp.time().minute());
        // Two-second steps lose the odd second: 59 / 2 * 2 is 58, while 30 stays 30.
        QCOMPARE(when.at(5).toInt(), m.stamp.time().second() / 2 * 2);
    }
    // The stored forms: the empty member has CRC 0, stored data keeps its size, and deflate data
    // is qCompress's output without its 6-byte head and 4-byte tail.
    QCOMPARE(ZipCheck::member(archive, "empty.txt").value("crc").toInt(), 0);
    QCOMPARE(ZipCheck::member(archive, "empty.txt").value("compressedSize").toInt(), 0);
    QCOMPARE(ZipCheck::member(archive, "noise.bin").value("compressedSize").toInt(), noise.size());
    // The sizes agree only while the writer compresses at level 9 as well; a change of level there
    // has to be made here too.
    QCOMPARE(ZipCheck::member(archive, "node_info.txt").value("compressedSize").toInt(),
             qCompress(text, 9).size() - 10);

    // The end record: the member count twice, the directory right after the last member's data.
    const QByteArray bytes = fileBytes(path);
    // The end record is 22 bytes long when the archive has no comment, so it can be cut straight
    // from the tail. The signature check below confirms the cut.
    const QByteArray end = bytes.right(22);
    QCOMPARE(qFromLittleEndian<quint32>(end.constData()), 0x06054B50u);
    QCOMPARE(int(qFromLittleEndian<quint16>(end.constData() + 8)), members.size());
    QCOMPARE(int(qFromLittleEndian<quint16>(end.constData() + 10)), members.size());
    const QJsonObject last = ZipCheck::member(archive, members.last().storedName);
    // A local header is 30 fixed bytes followed by the name. The sum therefore also demands that
    // no extra field precedes the data and no descriptor follows it.
    const qint64 lastEnd = last.value("offset").toInteger() + 30 +
                           members.last().storedName.toUtf8().size() +
                           last.value("compressedSize").toInteger();
    QCOMPARE(qint64(qFromLittleEndian<quint32>(end.constData() + 16)), lastEnd);
    // Offset 12 holds the directory's size. Start, size and the 22-byte end record must add up to
    // the whole file, leaving no gap and no trailing bytes.
    QCOMPARE(qint64(qFromLittleEndian<quint32>(end.constData() + 12)) + lastEnd + 22,
             qint64(bytes.size()));
}

void TestZipWriter::invalidTimeTakesNow()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("now")) + "/n.zip";
    // The margin covers the lost odd second and the dropped milliseconds: a member added at
    // 12:00:01.9 is stamped 12:00:00, which is still after 11:59:59.9.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    {
        ZipWriter zip(path);
        QVERIFY(zip.addFile("a.txt", "abc", QDateTime()));
        QVERIFY(zip.finish());
    }
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);
    const QJsonArray when =
        ZipCheck::member(ZipCheck::readWithPython(path), "a.txt").value("dateTime").toArray();
    // Checked before the elements are used, since a failed read would give an empty array.
    QCOMPARE(when.size(), 6);
    const QDateTime stamp(QDate(when[0].toInt(), when[1].toInt(), when[2].toInt()),
                          QTime(when[3].toInt(), when[4].toInt(), when[5].toInt()));
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(stamp.toString(Qt::ISODate)));
}

void TestZipWriter::finishTwiceAndAddAfter()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("twice")) + "/t.zip";
    ZipWriter zip(path);
    QVERIFY(zip.addFile("a.txt", "hello", QDateTime::currentDateTime()));
    QVERIFY(zip.finish());
    // Read while the writer is still alive, so it is finish() and not the destructor that must
    // have put the file in place.
    const QByteArray written = fileBytes(path);
    QVERIFY(!written.isEmpty());
    // An add after a successful finish() is refused, but it does not spoil the result: the second
    // finish() still reports success and leaves the bytes alone.
    QVERIFY(!zip.addFile("b.txt", "more", QDateTime::currentDateTime()));
    QVERIFY(zip.finish());
    QCOMPARE(fileBytes(path), written);
    QVERIFY(ZipCheck::unzipTest(path));
}

void TestZipWriter::unopenablePath()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("missing")) + "/no/such/x.zip";
    // QSaveFile does not create parent folders, so opening fails. Its own message serves as the
    // expected text, which keeps the test independent of the platform's wording.
    QSaveFile reference(path);
    QVERIFY(!reference.open(QIODevice::WriteOnly));

    ZipWriter zip(path);
    QVERIFY(!zip.isOpen());
    QCOMPARE(zip.errorString(), reference.errorString());
    QVERIFY(!zip.errorString().isEmpty());
    QVERIFY(!zip.addFile("a.txt", "abc", QDateTime()));
    QVERIFY(!zip.finish());
    QVERIFY(!zip.finish());
    QVERIFY(!QFile::exists(path));
}

void TestZipWriter::failedArchiveKeepsExistingFile()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("keep"));
    const QString path = folder + "/k.zip";
    writeFile(path, "an earlier package");
    {
        ZipWriter zip(path);
        QVERIFY(zip.addFile("a.txt", QByteArray(100000, 'a'), QDateTime()));
        // Discarding after a successful add makes the later finish() fail even though no write
        // went wrong.
        zip.discard();
        QVERIFY(!zip.finish());
    }
    QCOMPARE(fileBytes(path), QByteArray("an earlier package"));
    // Listing hidden files as well would reveal a temporary file left beside the target.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"k.zip"});
}

void TestZipWriter::memberCountLimit()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("limit"));
    const QString path = folder + "/l.zip";
    writeFile(path, "kept");
    ZipWriter zip(path);
    // The end record counts members in 16 bits, so 65535 is the largest count it can hold. The
    // names "0" to "65534" are all distinct.
    for (int i = 0; i < 65535; ++i) {
        if (!zip.addFile(QString::number(i), QByteArray(), QDateTime(QDate(2025, 1, 1), QTime())))
            QFAIL(qPrintable(zip.errorString()));
    }
    QVERIFY(!zip.addFile("one too many", QByteArray(), QDateTime()));
    QVERIFY(zip.errorString().contains("65535"));
    // Going over the limit is final: the 65535 members already accepted are not published either.
    // The writer is still alive here, so its temporary file must be gone by the time finish()
    // returns.
    QVERIFY(!zip.finish());
    QCOMPARE(fileBytes(path), QByteArray("kept"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"l.zip"});
}

QUAYSIGHT_TEST_CORE_MAIN(TestZipWriter)
#include "tst_zipwriter.moc"
