// The custom message file: written lines as Python's csv module reads them, files written by
// Python, replacing a chosen file, and the file dialogs.
#include "BackgroundLoad.h"
#include "BackgroundThreads.h"
#include "BusToolsTestKit.h"
#include "CustomMessagesProbe.h"
#include "DialogDriver.h"
#include "EventLoopTicks.h"
#include "TestEnvironment.h"

#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

using namespace BusToolsTestKit;

namespace {

// Keeps the form under a name, with the given fields.
void keep(CustomMessagesProbe &ui, const QString &name, int node, int commandIndex, int reg,
          int sizeIndex, const QString &data, bool extended = false, int priority = 0,
          int messageId = 0)
{
    // Sets the whole form, so nothing from an earlier call stays in it: the defaults put back a
    // base frame with priority 0 and message ID 0. commandIndex and sizeIndex are positions in the
    // combo boxes, not the values written to a file. Position 0 of the commands is written as 18,
    // for instance, and position 4 as 10.
    ui.extended->setChecked(extended);
    ui.node->setValue(node);
    ui.command->setCurrentIndex(commandIndex);
    ui.reg->setValue(reg);
    ui.size->setCurrentIndex(sizeIndex);
    ui.data->setText(data);
    ui.priority->setValue(priority);
    ui.messageId->setValue(messageId);
    ui.name->setText(name);
    // A failed QVERIFY returns from this helper alone. The failure is recorded, but the calling
    // test goes on to its next line.
    QVERIFY(ui.window->onSaveMessage());
}

// A message handler is a plain function pointer, so the lambda installed below cannot capture a
// local list. This static list is how it passes the lines out.
QStringList &capturedWarnings()
{
    static QStringList lines;
    return lines;
}

// The warnings logged while f runs.
template<typename F> QStringList warningsDuring(F f)
{
    // Lines left from an earlier call would otherwise count as warnings of this one.
    capturedWarnings().clear();
    // While f runs, this handler takes the place of the previous one and passes nothing on to it.
    // Messages of types other than warning are dropped.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                capturedWarnings() << text;
        });
    // A check that fails inside f returns from the caller's lambda, not from here, so the previous
    // handler is still put back.
    f();
    qInstallMessageHandler(previous);
    return capturedWarnings();
}

int lineCount(const QString &path)
{
    // Counts line feeds, so a last line without one is not counted.
    return int(readAll(path).count('\n'));
}

// The file is read on another thread: until its messages are in the list.
void loadAndWait(CustomMessages &window, const QString &path)
{
    // The call can return with the read still going on. runningLoad() is non-null until the read
    // has ended, whether in success, refusal or failure to open, so callers look at the status or
    // the list afterwards to learn which it was.
    window.loadFromFile(path);
    QTRY_VERIFY_WITH_TIMEOUT(!window.runningLoad(), 120000);
}

// count messages "m<i>", with a line of too few fields and one of an unknown command every
// thousand lines.
QString largeMessageFile(const QString &name, int count)
{
    // The file is reused by name and the count is not compared. A test that wants another count
    // must also use another name, or it may get the earlier file.
    const QString path = TestEnvironment::makeFolder("large") + u'/' + name;
    if (QFile::exists(path))
        return path;
    QByteArray text;
    text.reserve(qsizetype(count) * 40);
    for (int i = 0; i < count; ++i) {
        // The data field is the message's own number in hexadecimal, so a message can be matched
        // to its line: m99998 carries 1869e.
        text += "m" + QByteArray::number(i) + "\t05\t18\t2A\t1\t" + QByteArray::number(i, 16) +
                "\t0\t0\t000\n";
        // The pair follows messages 999, 1999 and so on, so 100000 messages bring 100 pairs and
        // 200 skipped lines. "short" has three fields, while "odd" has the six a line needs but
        // command 11.
        if (i % 1000 == 999)
            text += "short\t05\t18\nodd\t05\t11\t2A\t0\t00\n";
    }
    writeAll(path, text);
    return path;
}

} // namespace

// Qt Test runs init() before each test function, and again before each row of those that have a
// matching _data slot. No test therefore builds on the settings another one left behind.
class TestCustomMessageFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writtenLinesReadByPython();
    void savingToAChosenFileReplacesIt();
    void savesOnlyWhatReadsBack_data();
    void savesOnlyWhatReadsBack();
    void readingAddsOnlyNewNames();
    void pythonWrittenFileLoads();
    void tabsAndLineBreaksNeverSplitALine();
    void textsReadBackAsWritten_data();
    void textsReadBackAsWritten();
    void unreadableAndUnwritableFiles();
    void fileLimits_data();
    void fileLimits();
    void skippedLinesLoggedUpToTheLimit_data();
    void skippedLinesLoggedUpToTheLimit();
    void openDialogStartsInTheFolder();
    void backgroundLoadKeepsTheWindowServing();
    void cancelKeepsTheShownList();

private:
    // Set by init(), which does not create this last folder level. Tests that write into it
    // directly call mkpath first, while savingToAChosenFileReplacesIt leaves that to the save.
    QString folder;
};

void TestCustomMessageFile::init()
{
    // The settings object is shared by the whole process, so it is reset first. The folder and the
    // interfaces set below would otherwise add to what the previous test left.
    CommunicationSettings *settings = CommunicationSettings::instance();
    settings->resetForTests(TestEnvironment::makeFolder("ini") + "/settings.ini");
    folder = TestEnvironment::makeFolder("files") + "/customMsg";
    settings->customMsgFolderPath = folder;
    addInterface("PCAN-1", 2, 0x01);
    addInterface("UDP", 7, 0x01);
}

void TestCustomMessageFile::writtenLinesReadByPython()
{
    CustomMessages window("PCAN-1", "PCAN-USB");
    CustomMessagesProbe ui(&window);
    // The three messages cover command positions 0, 5 and 3, which must come out as 18, 28 and 20.
    // They also cover the padding: node 5 becomes 05 and message ID 0 becomes 000.
    keep(ui, "Set node address", 0x12, 0, 0x2A, 1, "CAFE", true, 3, 0x155);
    keep(ui, "poll", 5, 5, 0x0E, 0, "00000000");
    // Quotes mean something to a csv reader, so this name shows that they come through Python
    // unchanged. The empty data must still hold its place between two tabs.
    keep(ui, "read \"quoted\"", 0xC8, 3, 0xFF, 0, "", true, 7, 0x3FF);

    const QString path = TestEnvironment::makeFolder("out") + "/messages.txt";
    window.saveToFile(path);
    QCOMPARE(ui.status->text(), QStringLiteral("Saved 3 message(s) to messages.txt"));
    // Lines end in a bare LF, also on a platform whose text mode would write CR LF.
    QVERIFY(!readAll(path).contains('\r'));
    QCOMPARE(lineCount(path), 3);

    const QList<QStringList> rows = pythonReadTsv(path);
    QCOMPARE(rows.size(), 3);
    // The fields in order are name, node, command, register, size position, data, extended flag,
    // priority and message ID. Node, command, register and message ID are hexadecimal without a
    // prefix.
    QCOMPARE(rows[0],
             QStringList({"Set node address", "12", "18", "2A", "1", "CAFE", "1", "3", "155"}));
    QCOMPARE(rows[1], QStringList({"poll", "05", "28", "0E", "0", "00000000", "0", "0", "000"}));
    QCOMPARE(rows[2], QStringList({"read \"quoted\"", "C8", "20", "FF", "0", "", "1", "7", "3FF"}));
}

void TestCustomMessageFile::savingToAChosenFileReplacesIt()
{
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    keep(ui, "first", 1, 4, 0x10, 0, "1");
    keep(ui, "second", 2, 4, 0x11, 0, "2");
    const QString path = folder + "/set.txt";
    // Answers the dialogs that open during the saves and records them. A path queued in files goes
    // to the next file dialog, and answer names the button to press in a message box.
    DialogDriver driver;

    // The folder is made on the way; the dialog starts in it.
    driver.files << path;
    window.saveFile();
    QCOMPARE(driver.fileDialogs.size(), 1);
    QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Save custom messages"));
    QCOMPARE(driver.fileDialogs[0].directory, QDir(folder).absolutePath());
    QCOMPARE(driver.fileDialogs[0].nameFilters,
             QStringList({"Text files (*.txt)", "All files (*)"}));
    QCOMPARE(ui.status->text(), QStringLiteral("Saved 2 message(s) to set.txt"));
    QCOMPARE(lineCount(path), 2);

    // Declining to replace leaves the file alone (the dialog is then cancelled).
    driver.files << path;
    driver.answer = QStringLiteral("&No");
    window.saveFile();
    // The list also holds two messages, so a save that appended would show here as four lines.
    QCOMPARE(lineCount(path), 2);
    // The boxes add up over the test. One box after two saves means the first save, to a new file,
    // asked nothing.
    QCOMPARE(driver.boxes.size(), 1);

    // Agreeing to replace writes the list once, not after what was there.
    keep(ui, "third", 3, 4, 0x12, 0, "3");
    driver.files << path;
    driver.answer = QStringLiteral("&Yes");
    window.saveFile();
    QCOMPARE(driver.boxes.size(), 2);
    QCOMPARE(ui.status->text(), QStringLiteral("Saved 3 message(s) to set.txt"));
    const QList<QStringList> rows = pythonReadTsv(path);
    // Appending to the two lines already there would give five rows.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].value(0), QStringLiteral("first"));
    QCOMPARE(rows[2].value(0), QStringLiteral("third"));
}

// A message whose line would pass the reader's limit is not saved, and the earlier file stays.
void TestCustomMessageFile::savesOnlyWhatReadsBack_data()
{
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("saved");
    // The limit itself is still allowed, so the two rows differ by one character and must end
    // differently.
    QTest::newRow("line at the limit") << CustomMessages::maxLineLength << true;
    QTest::newRow("line one beyond") << CustomMessages::maxLineLength + 1 << false;
}

void TestCustomMessageFile::savesOnlyWhatReadsBack()
{
    QFETCH(int, lineLength);
    QFETCH(bool, saved);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/limit.txt";
    {
        // This file does two jobs: it is the content that must survive a refused save, and it is
        // the sample from which the length of the fields after the name is measured.
        CustomMessages earlier("UDP", "UDP");
        CustomMessagesProbe ui(&earlier);
        keep(ui, "earlier", 1, 4, 0x10, 0, "1");
        earlier.saveToFile(path);
    }
    // Trimming drops the line feed, and taking off the name leaves the tabs and the other eight
    // fields. Here that is "\t01\t10\t10\t0\t1\t0\t0\t000", 21 characters, so a 10000-character
    // line needs a name of 9979.
    const qsizetype fields = readAll(path).trimmed().size() - QByteArray("earlier").size();
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    // The other values must equal those of the earlier message, or the measured length would no
    // longer fit and the line would miss the limit.
    keep(ui, QString(lineLength - fields, u'n'), 1, 4, 0x10, 0, "1");
    window.saveToFile(path);
    // Another window reads the file, so its list shows what is on disk and not what the saving
    // window holds.
    CustomMessages reader("UDP", "UDP");
    CustomMessagesProbe read(&reader);
    loadAndWait(reader, path);
    if (saved) {
        QCOMPARE(read.listNames(), QStringList{QString(lineLength - fields, u'n')});
        return;
    }
    QVERIFY2(ui.status->text().contains("the file was not written"), qPrintable(ui.status->text()));
    QCOMPARE(read.listNames(), QStringList{"earlier"});
}

void TestCustomMessageFile::readingAddsOnlyNewNames()
{
    const QString path = TestEnvironment::makeFolder("read") + "/pair.txt";
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    keep(ui, "alpha", 1, 0, 0x10, 1, "12345678", true);
    keep(ui, "beta", 2, 1, 0x11, 0, "FF");
    window.saveToFile(path);

    // This window already holds both names, so the read adds nothing. Messages are matched by
    // name, and the list must not grow to four.
    loadAndWait(window, path);
    QCOMPARE(ui.status->text(), QStringLiteral("No new messages found in file."));
    QCOMPARE(window.savedMessages().size(), 2);

    CustomMessages fresh("UDP", "UDP");
    CustomMessagesProbe freshUi(&fresh);
    loadAndWait(fresh, path);
    QCOMPARE(freshUi.status->text(), QStringLiteral("Loaded 2 new message(s) from pair.txt"));
    QCOMPARE(freshUi.listNames(), QStringList({"alpha", "beta"}));
    const CustomMessage &alpha = fresh.savedMessages()[0];
    QCOMPARE(alpha.nodeAddress, 1);
    QCOMPARE(alpha.commandIndex, 0);
    QCOMPARE(alpha.reg, 0x10);
    QCOMPARE(alpha.sizeIndex, 1);
    QCOMPARE(alpha.data, QStringLiteral("12345678"));
    QVERIFY(alpha.extended);
    QCOMPARE(fresh.savedMessages()[1].commandIndex, 1);
    // The list box has one entry ahead of the messages, so position 0 means that loading has
    // selected none of them.
    QCOMPARE(freshUi.messageList->currentIndex(), 0);

    const QString empty = TestEnvironment::makeFolder("empty") + "/none.txt";
    // A file without lines is not an error; it gives the same status as one whose names are all
    // known.
    QVERIFY(writeAll(empty, QByteArray()));
    loadAndWait(fresh, empty);
    QCOMPARE(freshUi.status->text(), QStringLiteral("No new messages found in file."));
}

void TestCustomMessageFile::pythonWrittenFileLoads()
{
    const QString path = TestEnvironment::makeFolder("py") + "/from_python.txt";
    // Of the ten rows, the first three are passed over silently and two are skipped with a
    // warning: command 11 is unknown, and five fields are one too few. The other five load,
    // including the one whose numbers cannot be read.
    QVERIFY(pythonWriteTsv(
        path, {
                  {"# saved by a script"},
                  {},
                  {"   "},
                  {"six fields", "1F", "10", "2A", "1", "BEEF"},
                  {"unknown", "05", "11", "2A", "0", "00"},
                  {"too short", "05", "10", "2A", "0"},
                  {"full", "0a", "14", "0b", "0", "00ff", "0", "1", "1ab"},
                  {"trailing empty", "05", "15", "01", "7", "FF", "", "", ""},
                  {"extra", "06", "20", "02", "0", "", "1", "2", "003", "ignored", "too"},
                  {"bad numbers", "zz", "18", "qq", "x", "12", "yes", "p", "m"},
              }));

    // init() does not add this interface. It is there for the lines that leave the extended flag
    // out, which the UDP window at the end reads the other way.
    addInterface("PCAN-X", 2, 0x01, 1);
    CustomMessages window("PCAN-X", "PCAN-USB");
    CustomMessagesProbe ui(&window);
    const QStringList warnings = warningsDuring([&] { loadAndWait(window, path); });
    // Comment and blank lines pass without a word.
    QCOMPARE(warnings, QStringList({"CustomMessages: unknown cmd 11",
                                    "CustomMessages: skipping malformed line: too short\t05\t10"
                                    "\t2A\t0"}));
    QCOMPARE(ui.status->text(), QStringLiteral("Loaded 5 new message(s) from from_python.txt"));
    QCOMPARE(ui.listNames(),
             QStringList({"six fields", "full", "trailing empty", "extra", "bad numbers"}));

    const CustomMessageList &m = window.savedMessages();
    // Six fields: extended follows the interface's frame format setting (extended here).
    QCOMPARE(m[0].nodeAddress, 0x1F);
    // Command 10 is the fifth entry of the command box, hence position 4. The lines below give 14,
    // 15 and 20 the positions 1, 2 and 3.
    QCOMPARE(m[0].commandIndex, 4);
    QCOMPARE(m[0].sizeIndex, 1);
    QCOMPARE(m[0].data, QStringLiteral("BEEF"));
    QVERIFY(m[0].extended);
    QCOMPARE(m[0].priority, 0);
    QCOMPARE(m[0].messageId, 0);
    // Lower-case digits are read as well: 0a gives 0x0A, and 1ab further down gives 0x1AB.
    QCOMPARE(m[1].nodeAddress, 0x0A);
    QCOMPARE(m[1].commandIndex, 1);
    QCOMPARE(m[1].reg, 0x0B);
    // This line has a flag field of 0, which wins over the interface's setting. The setting serves
    // only lines without the field.
    QVERIFY(!m[1].extended);
    QCOMPARE(m[1].priority, 1);
    QCOMPARE(m[1].messageId, 0x1AB);
    // Trailing empty fields vanish with the trimmed line: the frame format setting applies.
    QCOMPARE(m[2].commandIndex, 2);
    // The size field was 7, which is read as position 1, whereas the unreadable x in the last line
    // gives 0.
    QCOMPARE(m[2].sizeIndex, 1);
    QVERIFY(m[2].extended);
    QCOMPARE(m[3].commandIndex, 3);
    QVERIFY(m[3].extended);
    QCOMPARE(m[3].priority, 2);
    QCOMPARE(m[3].messageId, 3);
    // Empty data in the middle of a line keeps its place, because filled fields follow it. The
    // fields beyond the ninth are ignored.
    QCOMPARE(m[3].data, QString());
    // Fields that are not numbers count as 0 instead of making the line malformed. The flag "yes"
    // counts as not extended although the interface is set to extended, since the field is there.
    QCOMPARE(m[4].nodeAddress, 0);
    QCOMPARE(m[4].reg, 0);
    QCOMPARE(m[4].sizeIndex, 0);
    QVERIFY(!m[4].extended);
    QCOMPARE(m[4].priority, 0);
    QCOMPARE(m[4].messageId, 0);

    // On an interface set to base frames the six-field line is a base message.
    CustomMessages udp("UDP", "UDP");
    loadAndWait(udp, path);
    QVERIFY(!udp.savedMessages()[0].extended);
}

void TestCustomMessageFile::tabsAndLineBreaksNeverSplitALine()
{
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    // Each name holds a character that could end a field or a line: a tab, LF, CR and the Unicode
    // paragraph separator.
    const QStringList names = {"tab\there", "two\nlines", "carriage\rreturn",
                               QString("para") + QChar(0x2029) + "sep"};
    for (const QString &name : names)
        keep(ui, name, 1, 4, 0x10, 0, "1");
    QCOMPARE(window.savedMessages().size(), 4);

    const QString path = TestEnvironment::makeFolder("tabs") + "/names.txt";
    window.saveToFile(path);
    const QList<QStringList> rows = pythonReadTsv(path);
    QCOMPARE(rows.size(), 4);
    // A tab written as it is would give ten fields, and a line break would give more than four
    // rows.
    for (const QStringList &row : rows)
        QCOMPARE(row.size(), 9);
    QCOMPARE(rows[0][0], QStringLiteral("tab here"));
    QCOMPARE(rows[1][0], QStringLiteral("two lines"));
    QCOMPARE(rows[2][0], QStringLiteral("carriage return"));
    QCOMPARE(rows[3][0], QStringLiteral("para sep"));

    CustomMessages fresh("UDP", "UDP");
    loadAndWait(fresh, path);
    QCOMPARE(fresh.savedMessages().size(), 4);
    for (const CustomMessage &m : fresh.savedMessages()) {
        QCOMPARE(m.nodeAddress, 1);
        QCOMPARE(m.reg, 0x10);
        QCOMPARE(m.data, QStringLiteral("1"));
    }
    // The name comes back with the space that was written; the line break is not restored.
    QCOMPARE(fresh.savedMessages()[1].name, QStringLiteral("two lines"));
}

void TestCustomMessageFile::textsReadBackAsWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("data");
    // Data is text, not a number. Going through an integer would turn 0000000A into A, lose the
    // letter case of the next rows and fail on "0x1F?".
    QTest::newRow("leading zeros") << "zeros" << "0000000A";
    QTest::newRow("lower case") << "lower" << "00ff";
    QTest::newRow("mixed case") << "mixed" << "DeAdBeEf";
    QTest::newRow("not hexadecimal") << "odd data" << "0x1F?";
    QTest::newRow("no data") << "empty" << "";
    // The rows from here on go from one-byte characters to wider ones and then to a surrogate
    // pair, so that a store which picks its width by content is tried with each.
    QTest::newRow("latin-1 name") << QString::fromUtf8("Größe µ ÿ") << "12";
    QTest::newRow("name beyond latin-1") << QString::fromUtf8("Ω名前 Größe") << "1";
    QTest::newRow("astral plane") << QString::fromUtf8("\U0001F680 launch") << "FF";
    QTest::newRow("data beyond latin-1") << "wide data" << QString::fromUtf8("ΩF");
}

// Whatever texts a file holds, the window shows them as they are, keeps them when chosen, writes
// them back byte for byte, and knows their names on the next read.
void TestCustomMessageFile::textsReadBackAsWritten()
{
    QFETCH(QString, name);
    QFETCH(QString, data);
    const QString folderPath = TestEnvironment::makeFolder("texts");
    const QString path = folderPath + "/in.txt";
    // Other messages on both sides, so that the texts stored next to them are cut right.
    const QByteArray bytes = "before\t01\t18\t02\t0\tABC\t0\t0\t000\n" + name.toUtf8() +
                             "\t05\t18\t2A\t1\t" + data.toUtf8() + "\t1\t3\t155\n" +
                             "after\t02\t28\t03\t0\t0\t0\t0\t000\n";
    QVERIFY(writeAll(path, bytes));

    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    loadAndWait(window, path);
    QCOMPARE(ui.listNames(), QStringList({"before", name, "after"}));
    QCOMPARE(window.savedMessages()[1].name, name);
    QCOMPARE(window.savedMessages()[1].data, data);

    // List position 2 is message 1, as the box has one entry ahead of the messages. Choosing it
    // must fill the form with the same texts.
    ui.messageList->setCurrentIndex(2);
    QCOMPARE(ui.name->text(), name);
    QCOMPARE(ui.data->text(), data);

    const QString out = folderPath + "/out.txt";
    window.saveToFile(out);
    QCOMPARE(readAll(out), bytes);

    // The window compares the names in its own output with those it holds, so a name that had
    // changed on the way would be loaded as a fourth message.
    loadAndWait(window, out);
    QCOMPARE(ui.status->text(), QStringLiteral("No new messages found in file."));
    QCOMPARE(window.savedMessages().size(), 3);
}

void TestCustomMessageFile::unreadableAndUnwritableFiles()
{
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    DialogDriver driver;

    const QString missing = folder + "/missing.txt";
    loadAndWait(window, missing);
    QCOMPARE(ui.status->text(), "Failed to open " + missing + ": No such file or directory");

    // Nothing kept and no name: the name warning, then nothing to save and no dialog.
    window.saveFile();
    // The first box comes from the attempt to keep the form, which has no name. The list is still
    // empty after it, so the save stops before a file dialog opens.
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("Missing Message Name"));
    QCOMPARE(ui.status->text(), QStringLiteral("No messages to save."));
    QVERIFY(driver.fileDialogs.isEmpty());

    keep(ui, "one", 1, 4, 0x10, 0, "1");
    // A plain file stands where the target's folder would have to be, so the folder cannot be made
    // whatever rights the user has.
    const QString notAFolder = TestEnvironment::makeFolder("blocked") + "/plain";
    QVERIFY(writeAll(notAFolder, "keep me"));
    const QString target = notAFolder + "/messages.txt";
    window.saveToFile(target);
    QCOMPARE(ui.status->text(), "Failed to write " + target);
    QCOMPARE(readAll(notAFolder), QByteArray("keep me"));
    QCOMPARE(window.savedMessages().size(), 1);
}

void TestCustomMessageFile::fileLimits_data()
{
    // lines: messages "m<i>", each ended by LF; tail: one more line after them; refusal: the
    // status's reason, empty when the file is read.
    QTest::addColumn<qsizetype>("lines");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("refusal");
    // These are 12 characters. With "long" in front that makes 16, so 9984 zeros give a line of
    // exactly 10000 and one more zero gives 10001. The LF is not counted.
    const QByteArray fields = "\t05\t18\t2A\t1\t";
    const qsizetype most = CustomMessages::maxFileLines;
    const int longest = CustomMessages::maxLineLength;
    // The types streamed into a row must match the columns exactly, hence qsizetype for the counts
    // and spelled-out QByteArray and QString values.
    QTest::newRow("lines at the limit") << most << QByteArray() << QString();
    QTest::newRow("one line beyond")
        << most << QByteArray("m\t05\t18\t2A\t1\t00\n")
        << QStringLiteral("line 1000001: more than 1000000 lines");
    QTest::newRow("a line at the length limit")
        << qsizetype(2) << "long" + fields + QByteArray(longest - 4 - fields.size(), '0') + "\n"
        << QString();
    QTest::newRow("a line one character longer")
        << qsizetype(2) << "long" + fields + QByteArray(longest - 3 - fields.size(), '0') + "\n"
        << QStringLiteral("line 3 is longer than 10000 characters");
    QTest::newRow("a 100 MB line") << qsizetype(2) << QByteArray(100 * 1000 * 1000, 'x')
                                   << QStringLiteral("line 3 is longer than 10000 characters");
}

void TestCustomMessageFile::fileLimits()
{
    QFETCH(qsizetype, lines);
    QFETCH(QByteArray, tail);
    QFETCH(QString, refusal);
    const QString path = TestEnvironment::makeFolder("limits") + "/messages.txt";
    {
        // The block closes the file, which writes out what is still buffered, before the window
        // opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray text;
        for (qsizetype i = 0; i < lines; ++i) {
            text += "m" + QByteArray::number(i) + "\t05\t18\t2A\t1\t1\n";
            // Written in pieces of about 1 MiB, so a million lines are not held in memory at once.
            if (text.size() > (1 << 20)) {
                file.write(text);
                text.clear();
            }
        }
        file.write(text + tail);
    }
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    keep(ui, "kept", 1, 4, 0x10, 0, "1");
    loadAndWait(window, path);
    if (refusal.isEmpty()) {
        // The message kept before, the numbered lines and the tail line if there is one: with two
        // lines and a tail that makes 1 + 2 + 1 = 4.
        QCOMPARE(window.savedMessages().size(), 1 + lines + (tail.isEmpty() ? 0 : 1));
        return;
    }
    QCOMPARE(ui.status->text(), QStringLiteral("Failed to read %1: %2").arg(path, refusal));
    // A refused file adds nothing, not even the valid lines ahead of the one that broke the limit.
    QCOMPARE(window.savedMessages().size(), 1);
}

void TestCustomMessageFile::skippedLinesLoggedUpToTheLimit_data()
{
    QTest::addColumn<int>("skipped");
    QTest::newRow("at the limit") << CustomMessages::maxLoggedSkips;
    QTest::newRow("one beyond") << CustomMessages::maxLoggedSkips + 1;
}

void TestCustomMessageFile::skippedLinesLoggedUpToTheLimit()
{
    QFETCH(int, skipped);
    const QString path = TestEnvironment::makeFolder("skips") + "/messages.txt";
    // One valid line shows that skipping the others does not stop the read, however many of them
    // are logged.
    QByteArray text = "good\t05\t18\t2A\t1\t1\n";
    for (int i = 0; i < skipped; ++i)
        text += "short " + QByteArray::number(i) + "\t05\n";
    QVERIFY(writeAll(path, text));
    CustomMessages window("UDP", "UDP");
    const QStringList warnings =
        warningsDuring([&] { loadAndWait(window, path); }).filter(QRegularExpression("^CustomMessages"));
    const int logged = std::min(skipped, CustomMessages::maxLoggedSkips);
    // One line beyond the limit still gives one warning more, but that one is the summary and not
    // the skipped line itself.
    QCOMPARE(warnings.size(), logged + (skipped > logged ? 1 : 0));
    // Lines are numbered from 0, so the last one logged on its own is logged - 1. The first lines
    // are reported, not the latest.
    QCOMPARE(warnings[logged - 1], QStringLiteral("CustomMessages: skipping malformed line: short %1\t05")
                                       .arg(logged - 1));
    if (skipped > logged)
        QCOMPARE(warnings.last(),
                 QStringLiteral("CustomMessages: %1 more lines skipped in %2").arg(skipped - logged).arg(path));
    QCOMPARE(window.savedMessages().size(), 1);
}

void TestCustomMessageFile::openDialogStartsInTheFolder()
{
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/in.txt";
    QVERIFY(writeAll(path, "one\t01\t10\t02\t0\tFF\n"));
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    DialogDriver driver;

    window.loadFile(); // cancelled
    QCOMPARE(driver.fileDialogs.size(), 1);
    QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Open custom messages"));
    QCOMPARE(driver.fileDialogs[0].directory, QDir(folder).absolutePath());
    QCOMPARE(driver.fileDialogs[0].nameFilters,
             QStringList({"Text files (*.txt)", "All files (*)"}));
    QVERIFY(window.savedMessages().isEmpty());

    // With a path queued the dialog is accepted this time. The button takes the same way as
    // loadFile() above, and the messages arrive later, hence the waiting comparison.
    driver.files << path;
    buttonWithText(&window, "Read from file")->click();
    QTRY_COMPARE(window.savedMessages().size(), 1);
    QCOMPARE(ui.status->text(), QStringLiteral("Loaded 1 new message(s) from in.txt"));
}

// A long file is read on another thread: the event loop turns meanwhile, the progress dialog is
// there to cancel it, and the end reads as a read on the GUI thread would: its warnings in file
// order, its messages after those kept before, a name kept while it was read not taken twice.
void TestCustomMessageFile::backgroundLoadKeepsTheWindowServing()
{
    const QString path = largeMessageFile("large.txt", 100000);
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    // Kept before the read starts, so the file's m7 must be left out just like the name kept
    // during the read.
    keep(ui, "m7", 1, 4, 0x10, 0, "1");
    EventLoopTicks ticks;
    // Stays -1 if a check inside the lambda fails and returns early, so the comparison after it
    // fails as well.
    int ticksWhenLoaded = -1;
    QStringList warnings = warningsDuring([&] {
        window.loadFromFile(path);
        QVERIFY(window.runningLoad());
        QVERIFY(window.runningLoad()->progressDialog());
        QCOMPARE(window.savedMessages().size(), 1);
        // Kept while the file is read: the file's line of that name is not taken.
        keep(ui, "m99999", 2, 4, 0x11, 0, "2");
        QTRY_VERIFY_WITH_TIMEOUT(!window.runningLoad(), 120000);
        ticksWhenLoaded = ticks.turns();
    });
    QVERIFY2(ticksWhenLoaded > 0, "the event loop did not turn while the file was read");
    // Only the reader's: the platform may warn about the progress dialog.
    warnings = warnings.filter(QRegularExpression("^CustomMessages"));
    QCOMPARE(warnings.size(), 200);
    QCOMPARE(warnings[0], QStringLiteral("CustomMessages: skipping malformed line: short\t05\t18"));
    QCOMPARE(warnings[1], QStringLiteral("CustomMessages: unknown cmd 11"));
    QCOMPARE(warnings[199], QStringLiteral("CustomMessages: unknown cmd 11"));
    const CustomMessageList &m = window.savedMessages();
    // The file's 100000 messages less the two names already kept, plus those two kept messages.
    QCOMPARE(m.size(), 100000);
    QCOMPARE(m[0].name, QStringLiteral("m7"));
    QCOMPARE(m[0].data, QStringLiteral("1"));
    QCOMPARE(m[1].name, QStringLiteral("m99999"));
    QCOMPARE(m[1].data, QStringLiteral("2"));
    QCOMPARE(m[2].name, QStringLiteral("m0"));
    // m0 to m6 take positions 2 to 8. As m7 is left out, m8 follows at 9, and from there the
    // position is one above the number.
    QCOMPARE(m[9].name, QStringLiteral("m8"));
    QCOMPARE(m[99999].name, QStringLiteral("m99998"));
    QCOMPARE(m[99999].data, QStringLiteral("1869e"));
    QCOMPARE(ui.status->text(), QStringLiteral("Loaded 99998 new message(s) from large.txt"));
    // The 100000 messages and the entry ahead of them.
    QCOMPARE(ui.messageList->count(), 100001);
    QCOMPARE(ui.messageList->currentIndex(), 0);
}

// Cancel ends the read: the list, the message box and the status stay as they were, and the
// lines read so far say nothing on the log.
void TestCustomMessageFile::cancelKeepsTheShownList()
{
    const QString path = largeMessageFile("large.txt", 100000);
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    keep(ui, "kept", 1, 4, 0x10, 0, "1");
    // Holds what keeping the message left in the status line, which the cancelled read must not
    // replace.
    const QString status = ui.status->text();
    const QStringList warnings = warningsDuring([&] {
        window.loadFromFile(path);
        // A QPointer turns null when the load is deleted, which the wait below relies on. A plain
        // pointer would be left dangling.
        const QPointer<BackgroundLoad> load = window.runningLoad();
        QVERIFY(load && load->progressDialog());
        // A progress dialog's own push button is its cancel button, so it can be found by type,
        // whatever its text.
        auto *cancel = load->progressDialog()->findChild<QPushButton *>();
        QVERIFY(cancel);
        cancel->click();
        QTRY_VERIFY(!load);
        QVERIFY(!window.runningLoad());
        // Until the reading thread has ended and anything it could have sent has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 120000);
        QCoreApplication::processEvents();
    });
    QVERIFY2(warnings.filter(QRegularExpression("^CustomMessages")).isEmpty(),
             qPrintable(warnings.value(0)));
    QCOMPARE(window.savedMessages().size(), 1);
    QCOMPARE(ui.listNames(), QStringList{"kept"});
    QCOMPARE(ui.status->text(), status);

    // A second read after the cancelled one is whole.
    const QString small = TestEnvironment::makeFolder("after") + "/after.txt";
    // "kept" is known and "new" is not, so one message is added. A read that still carried
    // something over from the cancelled file would show more names.
    QVERIFY(writeAll(small, "kept\t01\t10\t02\t0\tFF\nnew\t01\t10\t02\t0\tFF\n"));
    loadAndWait(window, small);
    QCOMPARE(ui.listNames(), QStringList({"kept", "new"}));
    QCOMPARE(ui.status->text(), QStringLiteral("Loaded 1 new message(s) from after.txt"));
}

// The class with Q_OBJECT is declared in a source file, so the code moc generates for it has to be
// included below, where the class is known.
QUAYSIGHT_TEST_MAIN(TestCustomMessageFile)
#include "tst_custommessagefile.moc"
