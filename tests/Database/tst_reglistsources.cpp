// Reglist readers against sources as a user's files really come: a pipe or a device that never
// ends, a file behind a link, one the user may not read; the writers against their own readers.
#include "TestEnvironment.h"

#include "DatabaseTestHelpers.h"
#include "EndlessFifo.h"
#include "ReglistJson.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <sys/fsuid.h>

using namespace DatabaseTest;

namespace {

using namespace EndlessReglist;

struct Read
{
    bool ok = false;
    bool cancelledByWatchdog = false;
    ReglistRefusal refusal;
    qint64 ms = 0;
};

// The read on a thread of its own, as the views run it; a read that does not end is cancelled
// after watchdogMs, and its pipe closed, so that the test ends either way.
Read readOnThread(ReglistParser parse, const QString &path, std::atomic_bool &cancel,
                  EndlessFifo *fifo = nullptr, int watchdogMs = 120000)
{
    Read read;
    VarTreeModel staging;
    QElapsedTimer clock;
    clock.start();
    QThread *thread = QThread::create(
        [&] { read.ok = parse(&staging, path, &read.refusal, &cancel, nullptr); });
    staging.moveToThread(thread);
    thread->start();
    if (!thread->wait(watchdogMs)) {
        read.cancelledByWatchdog = true;
        cancel = true;
        if (fifo)
            fifo->finish();
        thread->wait();
    }
    read.ms = clock.elapsed();
    delete thread;
    return read;
}

ReglistParser parserFor(const QString &path)
{
    return path.endsWith(QLatin1String(".json")) ? parseReglistJson : parseReglistTxt;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

class TestReglistSources : public QObject
{
    Q_OBJECT

private slots:
    void endlessSourceIsRefusedAtTheLimit_data();
    void endlessSourceIsRefusedAtTheLimit();
    void cancelStopsTheRead_data();
    void cancelStopsTheRead();
    void refusalsNameTheFileAndTheCause_data();
    void refusalsNameTheFileAndTheCause();
    void writtenFilesReadBackAtTheLimit_data();
    void writtenFilesReadBackAtTheLimit();
};

// A source that never ends is read up to the reader's limit, with the memory that limit allows,
// and refused with the message of a file past it.
void TestReglistSources::endlessSourceIsRefusedAtTheLimit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body"); // empty: /dev/zero behind a link
    QTest::addColumn<QString>("cause");
    QTest::addColumn<double>("maxMiB");
    const QString textTooLarge = QStringLiteral("the file is larger than the %1 MiB a Reglist may have.")
                                     .arg(maxReglistTextBytes >> 20);
    const QString jsonTooLarge = QStringLiteral("the file is larger than the %1 MiB a Reglist may have.")
                                     .arg(maxReglistJsonBytes >> 20);
    // @FILE@: the file's path.
    const QString lineTooLong = QStringLiteral("the line is longer than %1 characters.")
                                    .arg(maxReglistTextLineChars);
    QTest::newRow("text pipe, registers") << "endless.txt" << textHead << textLine
                                          << "Unable to Register file.\n@FILE@: " + textTooLarge
                                          << 600.0;
    QTest::newRow("text pipe, one line")
        << "line.txt" << textHead + "REG\t" << QByteArray(4096, 'x')
        << "Unable to Register file.\n@FILE@: Line 6: " + lineTooLong << 400.0;
    QTest::newRow("text /dev/zero") << "zero.txt" << QByteArray() << QByteArray()
                                    << "Unable to Register file.\n@FILE@: Line 1: " + lineTooLong
                                    << 400.0;
    // The JSON reader holds what it read, at most the limit: not a second copy of it.
    QTest::newRow("json pipe") << "endless.json" << jsonHead << jsonEntry
                               << "@FILE@: " + jsonTooLarge << 128.0;
    QTest::newRow("json /dev/zero") << "x.json" << QByteArray() << QByteArray()
                                    << "@FILE@: " + jsonTooLarge << 100.0;
}

void TestReglistSources::endlessSourceIsRefusedAtTheLimit()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(QString, cause);
    QFETCH(double, maxMiB);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("endless")) + u'/' + name;
    std::unique_ptr<EndlessFifo> fifo;
    if (body.isEmpty()) {
        QFile::remove(path);
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        // Four times the limit, then the feeder ends: a reader without a limit meets the end.
        fifo = std::make_unique<EndlessFifo>(path, head, body, 0, 4 * maxReglistJsonBytes);
        QVERIFY(fifo->ok());
    }
    MessageCatcher catcher;
    std::atomic_bool cancel{false};
    Read read;
    double peak = 0;
    {
        PeakMemory memory;
        read = readOnThread(parserFor(path), path, cancel, fifo.get());
        peak = memory.peakMiB();
    }
    QVERIFY2(!read.cancelledByWatchdog, "the read did not end");
    QVERIFY(!read.ok);
    QCOMPARE(read.refusal.text, QString(cause).replace(QStringLiteral("@FILE@"), native(path)));
    QVERIFY2(read.refusal.cause.startsWith(native(path) + u':'), qPrintable(read.refusal.cause));
    if (fifo) {
        // The reader stopped reading: the feeder found its end closed, far short of its cap.
        QTRY_VERIFY_WITH_TIMEOUT(fifo->readerLeft(), 10000);
        QVERIFY(fifo->written() < 2 * maxReglistJsonBytes);
    }
    if (peaksTellOfTheReader)
        QVERIFY2(peak < maxMiB, qPrintable(QStringLiteral("%1 MiB above the start").arg(peak)));
    qInfo("%s: refused after %lld ms, %.0f MiB above the start", QTest::currentDataTag(), read.ms,
          peak);
    // Only the read: the view shows the box.
    QVERIFY(catcher.messages.isEmpty());
}

// Cancel part-way, whether the pipe's writer is silent or trickles: the read ends at once, with
// no refusal, and the source is let go.
void TestReglistSources::cancelStopsTheRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("text, silent writer") << "silent.txt" << textHead + textLine << QByteArray();
    QTest::newRow("text, trickle") << "trickle.txt" << textHead << textLine;
    QTest::newRow("json, silent writer") << "silent.json" << jsonHead + jsonEntry << QByteArray();
    QTest::newRow("json, trickle") << "trickle.json" << jsonHead << jsonEntry;
}

void TestReglistSources::cancelStopsTheRead()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("cancel")) + u'/' + name;
    // A line every 20 ms.
    EndlessFifo fifo(path, head, body, 20);
    QVERIFY(fifo.ok());
    std::atomic_bool cancel{false};
    Read read;
    QElapsedTimer sinceCancel;
    QThread *canceller = QThread::create([&] {
        while (!fifo.headWritten())
            QThread::msleep(5);
        QThread::msleep(300);
        sinceCancel.start();
        cancel = true;
    });
    canceller->start();
    read = readOnThread(parserFor(path), path, cancel, &fifo, 60000);
    canceller->wait();
    delete canceller;
    const qint64 stoppedAfter = sinceCancel.elapsed();
    fifo.finish();
    QVERIFY(!read.cancelledByWatchdog);
    QVERIFY(!read.ok);
    QVERIFY(read.refusal.title.isEmpty());
    QVERIFY(read.refusal.cause.isEmpty());
    // Generous: the read looks at Cancel every tenth of a second at most.
    QVERIFY2(stoppedAfter < 5000, qPrintable(QString::number(stoppedAfter)));
    qInfo("%s: stopped %lld ms after Cancel", QTest::currentDataTag(), stoppedAfter);
}

// Each refusal names the file and why: the reader's box starts with its own text, the cause
// goes to the view's box.
void TestReglistSources::refusalsNameTheFileAndTheCause_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("asOtherUser");
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("refusals"));
    const auto write = [&folder](const QString &name, const QByteArray &bytes) {
        const QString path = folder + u'/' + name;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
        file.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    };
    const QString missing = folder + QStringLiteral("/missing");
    QTest::newRow("text not found") << missing + ".txt" << "Error"
                                    << "Unable to open TXT file."
                                    << "No such file or directory" << false;
    QTest::newRow("json not found")
        << missing + ".json" << "" << "" << "No such file or directory" << false;
    const QString text = write(QStringLiteral("private.txt"), textHead + textLine);
    const QString json = write(QStringLiteral("private.json"), jsonHead + "{}]}");
    QTest::newRow("text permission") << text << "Error"
                                     << "Unable to open TXT file."
                                     << "Permission denied" << true;
    QTest::newRow("json permission") << json << "" << "" << "Permission denied" << true;
    QDir(folder).mkpath(QStringLiteral("folder.txt"));
    QTest::newRow("a folder") << folder + "/folder.txt" << "Error"
                              << "Unable to open TXT file."
                              << "Is a directory" << false;
    QTest::newRow("too deep")
        << write(QStringLiteral("deep.json"), QByteArray(100000, '[')) << "JSON Error"
        << "Parse error at offset 1025:"
        << "too deeply nested document" << false;
    QTest::newRow("bad line") << write(QStringLiteral("bad.txt"), "--- CONFIGURATION TREE ---\n\n")
                              << "Error"
                              << "Unable to Register file."
                              << "Line 2: not a line of the configuration tree." << false;
}

void TestReglistSources::refusalsNameTheFileAndTheCause()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(QString, start);
    QFETCH(QString, why);
    QFETCH(bool, asOtherUser);
    // Root reads every file: the read then runs under another user's file rights.
    const bool switchUser = asOtherUser && ::geteuid() == 0;
    if (switchUser)
        ::setfsuid(65534);
    VarTreeModel model;
    ReglistRefusal refusal;
    const bool ok = parserFor(path)(&model, path, &refusal, nullptr, nullptr);
    if (switchUser)
        ::setfsuid(0);
    QVERIFY(!ok);
    const QString cause = native(path) + QStringLiteral(": ") + why;
    QCOMPARE(refusal.title, title);
    QCOMPARE(refusal.text, title.isEmpty() ? QString() : start + u'\n' + cause);
    // The view's box: the file, and the cause with where it was found.
    QVERIFY2(refusal.cause.startsWith(native(path) + QStringLiteral(": ")) &&
                 refusal.cause.endsWith(why),
             qPrintable(refusal.cause));
}

// What a writer writes its reader reads: a file at the reader's limits is written and reads back;
// one past them is not written, the earlier file stays and the writer says why.
void TestReglistSources::writtenFilesReadBackAtTheLimit_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<qsizetype>("fill");
    QTest::addColumn<bool>("written");
    // The fill of one register's description (JSON) or unit (text) that brings the file to the
    // limit, measured from a first write.
    QTest::newRow("json at the limit") << true << qsizetype(0) << true;
    QTest::newRow("json past the limit") << true << qsizetype(1) << false;
    QTest::newRow("text line at the limit") << false << qsizetype(0) << true;
    QTest::newRow("text line past the limit") << false << qsizetype(1) << false;
}

void TestReglistSources::writtenFilesReadBackAtTheLimit()
{
    QFETCH(bool, json);
    QFETCH(qsizetype, fill);
    QFETCH(bool, written);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("limits"));
    const QString source = folder + QStringLiteral("/source.txt");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(textHead + textLine);
    }
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, source));
    RegisterRecord *record = model.registerAt(0x10);
    QVERIFY(record);
    const auto writer = json ? writeReglistJson : writeReglistTxt;
    const QString target = folder + (json ? QStringLiteral("/out.json") : QStringLiteral("/out.txt"));

    // Without the fill the file's size (JSON) or its register line (text) without the unit.
    QVERIFY(writer(&model, target, nullptr));
    const qint64 base = QFileInfo(target).size();
    const qsizetype unitChars = record->UNIT().size();
    qsizetype room = 0;
    if (json) {
        room = qsizetype(maxReglistJsonBytes - base) + unitChars;
    } else {
        const qsizetype lineChars = textLine.size() - 2;
        room = maxReglistTextLineChars - 2 - lineChars + unitChars;
    }
    record->setText(RegisterTexts::Unit, QString(room + fill, u'u'));

    const QByteArray earlier = "earlier";
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(earlier);
    }
    QString error;
    QCOMPARE(writer(&model, target, &error), written);
    if (!written) {
        QVERIFY2(error.contains(json ? QStringLiteral("larger than the 64 MiB")
                                     : QStringLiteral("longer than the %1 characters")
                                           .arg(maxReglistTextLineChars)),
                 qPrintable(error));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
        return;
    }
    if (json)
        QCOMPARE(QFileInfo(target).size(), maxReglistJsonBytes);
    MessageCatcher catcher;
    VarTreeModel back;
    QVERIFY2(json ? readReglistJson(&back, target) : readReglistTxt(&back, target),
             catcher.messages.isEmpty() ? "" : qPrintable(catcher.messages.first().second));
    QVERIFY(back.registerAt(0x10));
    QCOMPARE(back.registerAt(0x10)->UNIT().size(), room + fill);
}

QUAYSIGHT_TEST_MAIN(TestReglistSources)
#include "tst_reglistsources.moc"
