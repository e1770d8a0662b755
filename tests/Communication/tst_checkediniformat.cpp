// The checked INI format of the settings files writes what Qt's own IniFormat writes, byte for
// byte, and each reads what the other wrote to the same values: the files users have stay as
// they are.
#include "CheckedIniFormat.h"
#include "TestEnvironment.h"

#include <QRect>
#include <QtTest>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestCheckedIniFormat : public QObject
{
    Q_OBJECT

    int fileCounter = 0;

private slots:
    void sameFileAsQt_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("general group")
            << "General/regListFolderPath" << QVariant("/home/u/VLM Tools/Register files");
        QTest::newRow("top-level key") << "plain" << QVariant(42);
        QTest::newRow("nested group") << "interface/pts-3/baudRate" << QVariant(115200);
        QTest::newRow("escaped group") << "interface/a%2Fb/rxPort" << QVariant(1234);
        QTest::newRow("key with spaces and unicode")
            << QString::fromUtf8("FirmwareLoader/baud/USB é €") << QVariant(true);
        QTest::newRow("quotes, separators, escapes")
            << "General/text" << QVariant(QString::fromUtf8(" a;b,c=d \"q\" \\ \t\n\r\x01 é€ "));
        QTest::newRow("nul then hex digit") << "g/nul" << QVariant(QString(QChar(0)) + "f1");
        QTest::newRow("at sign") << "g/at" << QVariant("@Invalid()");
        QTest::newRow("string list")
            << "General/gatewayEndpoints" << QVariant(QStringList{"a.example", "b.example:1", ""});
        QTest::newRow("empty list") << "g/empty" << QVariant(QStringList());
        QTest::newRow("one-element variant list") << "g/one" << QVariant(QVariantList{7});
        QTest::newRow("modem names")
            << "interface/UDP/ModemNames" << QVariant(QVariantMap{{"1", "Top"}, {"44", QString()}});
        QTest::newRow("byte array") << "g/bytes" << QVariant(QByteArray("\x01\xff\x7f ab", 6));
        QTest::newRow("rectangle") << "g/rect" << QVariant(QRect(1, -2, 3, 4));
        QTest::newRow("double") << "g/double" << QVariant(0.1);
        QTest::newRow("bool") << "General/enableUdp" << QVariant(false);
        QTest::newRow("lone surrogate") << "g/lone" << QVariant(QString(QChar(0xD800)) + "y");
        QTest::newRow("lone surrogate after a nul")
            << "g/lone" << QVariant(QString(QChar(0)) + QChar(0xD800) + "y");
    }
    void sameFileAsQt()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        const QString folder =
            TestEnvironment::makeFolder(QStringLiteral("ini-%1").arg(++fileCounter));
        const QString byQt = folder + "/qt.ini";
        const QString checked = folder + "/checked.ini";
        // Beside a key of the same group and one of another, so that the order shows too.
        for (const auto &[path, format] : {std::pair{byQt, QSettings::IniFormat},
                                           std::pair{checked, CheckedIniFormat::format()}}) {
            QSettings settings(path, format);
            settings.setValue(QStringLiteral("zeta/last"), 1);
            settings.setValue(key, value);
            settings.setValue(QStringLiteral("General/aFirst"), QStringLiteral("x"));
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QCOMPARE(contentOf(checked), contentOf(byQt));

        // Read back by the other, from copies that no QSettings object of this process knows.
        QVERIFY(QFile::copy(byQt, folder + "/qt-copy.ini"));
        QVERIFY(QFile::copy(checked, folder + "/checked-copy.ini"));
        QSettings qtReadsChecked(folder + "/checked-copy.ini", QSettings::IniFormat);
        QSettings checkedReadsQt(folder + "/qt-copy.ini", CheckedIniFormat::format());
        QCOMPARE(checkedReadsQt.allKeys(), qtReadsChecked.allKeys());
        for (const QString &k : qtReadsChecked.allKeys())
            QCOMPARE(checkedReadsQt.value(k), qtReadsChecked.value(k));
        QCOMPARE(checkedReadsQt.status(), QSettings::NoError);
    }

    // Files edited by hand read as Qt reads them: comments, continued lines, "[General]" and
    // "[%General]", a missing "]" (a format error, the keys read all the same).
    void handEditedFilesReadAsQtReadsThem_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("comments and blanks")
            << QByteArray("; note\n\n[%General]\r\n  a = 1 ; trailing\nb=\"x;y\"\n");
        QTest::newRow("continued line") << QByteArray("[s]\nk=one\\\ntwo\nl=a, b ,\"c \"\n");
        QTest::newRow("plain General") << QByteArray("[General]\ntop=1\n[general]\nalso=2\n");
        QTest::newRow("escapes") << QByteArray("[g%U20ACh]\nk%41\\sub=\\x41\\101\\t\\q\n");
        QTest::newRow("no closing bracket") << QByteArray("[broken\nk=v\n[ok]\nj=w\n");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[a]\nb=c\n");
        QTest::newRow("line without '='") << QByteArray("[a]\njunk\nb=c\n");
        QTest::newRow("U+FEFF in a value and a key")
            << QByteArray("[a]\nk=x\\t\xef\xbb\xbfY\n\xef\xbb\xbfkey=\xef\xbb\xbfv\n");
    }
    void handEditedFilesReadAsQtReadsThem()
    {
        QFETCH(QByteArray, text);
        const QString path =
            TestEnvironment::makeFolder(QStringLiteral("ini-%1").arg(++fileCounter)) + "/a.ini";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QSettings::SettingsMap parsed;
        const bool ok = CheckedIniFormat::parse(text, parsed);
        QSettings byQt(path, QSettings::IniFormat);
        QCOMPARE(parsed.keys(), byQt.allKeys());
        for (const QString &k : byQt.allKeys())
            QCOMPARE(parsed.value(k), byQt.value(k));
        // Qt 6.4 reads the keys after a byte order mark, but calls the mark a format error.
        if (!text.startsWith("\xef\xbb\xbf"))
            QCOMPARE(ok, byQt.status() == QSettings::NoError);
    }

    // Streamed values whose decoding would ask for gigabytes (a list claiming four billion
    // elements) or nest deeper than the stack holds read as no value, and the keys after them
    // read; a plain nested one reads.
    void streamedValuesThatCannotBeHeld_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("list of billions")
            << QByteArray("@Variant(\\0\\0\\0\\t\\xff\\xff\\xff\\xff)") << QVariant();
        QTest::newRow("string list of billions")
            << QByteArray("@Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)") << QVariant();
        // A Bézier curve's points are a count and the points.
        QByteArray easing = "@Variant(\\0\\0\\0\\x1d\\x2d";
        for (int i = 0; i < 8; ++i)
            easing += "\\0";
        easing += "\\x1";
        for (int i = 0; i < 24; ++i)
            easing += "\\0";
        QTest::newRow("easing curve of billions of points")
            << easing + "\\xff\\xff\\xff\\xff)" << QVariant();
        QByteArray deep = "@Variant(";
        for (int i = 0; i < 100000; ++i)
            deep += "\\0\\0\\0\\t\\0\\0\\0\\x1";
        QTest::newRow("lists 100000 deep") << deep + "\\0\\0\\0\\x2\\0\\0\\0\\x5)" << QVariant();
        QTest::newRow("list of a number and a text")
            << QByteArray("@Variant(\\0\\0\\0\\t\\0\\0\\0\\x2\\0\\0\\0\\x2\\0\\0\\0\\x5\\0\\0\\0\\n"
                          "\\0\\0\\0\\x2\\0\\x61)")
            << QVariant(QVariantList{5, QStringLiteral("a")});
    }
    void streamedValuesThatCannotBeHeld()
    {
        QFETCH(QByteArray, value);
        QFETCH(QVariant, expected);
        QSettings::SettingsMap parsed;
        QVERIFY(CheckedIniFormat::parse("[g]\nv=" + value + "\nw=after\n", parsed));
        QCOMPARE(parsed.value(QStringLiteral("g/v")), expected);
        QCOMPARE(parsed.value(QStringLiteral("g/w")), QVariant(QStringLiteral("after")));
    }

    // A hand-edited line that is no key, value or section costs only itself: the keys around it
    // are read and written back with those set since.
    void malformedLineKeepsTheOtherKeys()
    {
        const QString path = TestEnvironment::makeFolder(QStringLiteral("junk%1").arg(++fileCounter)) +
                             QStringLiteral("/settings.ini");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nkept=1\njunk\n[g]\nalso=2\n");
        }
        {
            QSettings settings(path, CheckedIniFormat::format());
            QCOMPARE(settings.value(QStringLiteral("kept")).toInt(), 1);
            settings.setValue(QStringLiteral("added"), 3);
        }
        QSettings again(path, CheckedIniFormat::format());
        QCOMPARE(again.value(QStringLiteral("kept")).toInt(), 1);
        QCOMPARE(again.value(QStringLiteral("g/also")).toInt(), 2);
        QCOMPARE(again.value(QStringLiteral("added")).toInt(), 3);
    }

    // A settings file past the limit is neither read nor replaced by the keys set since; both
    // are announced. Each file is padded by one value to its size.
    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("at the limit") << CheckedIniFormat::maxFileBytes << true;
        QTest::newRow("one byte beyond") << CheckedIniFormat::maxFileBytes + 1 << false;
        QTest::newRow("a 100 MB value") << qint64(100) * 1000 * 1000 << false;
    }
    void fileSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        const QString path = TestEnvironment::makeFolder(QStringLiteral("limit%1").arg(++fileCounter)) +
                             QStringLiteral("/settings.ini");
        const QByteArray head = "[General]\nkept=1\npad=";
        QByteArray text = head + QByteArray(size - head.size() - 1, 'p') + '\n';
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(text), size);
        }
        QStringList failures;
        const QMetaObject::Connection told = collectFailures(failures);
        {
            QSettings settings(path, CheckedIniFormat::format());
            QCOMPARE(settings.value(QStringLiteral("kept")).toString(),
                     read ? QStringLiteral("1") : QString());
            // Of the same length: the file written stays at the limit.
            settings.setValue(QStringLiteral("kept"), 2);
            settings.sync();
            QCOMPARE(settings.status() == QSettings::NoError, read);
        }
        disconnect(told);
        if (read) {
            QVERIFY(failures.isEmpty());
            QCOMPARE(QFileInfo(path).size(), size);
            const QString copy = readAfresh(path);
            QSettings again(copy, CheckedIniFormat::format());
            QCOMPARE(again.value(QStringLiteral("pad")).toString().size(),
                     size - head.size() - 1);
            QCOMPARE(again.value(QStringLiteral("kept")).toInt(), 2);
            return;
        }
        QVERIFY(!failures.isEmpty());
        const QString expected =
            path + QStringLiteral("|the file is larger than %1 bytes, so it was not read and is "
                                  "kept as it is")
                       .arg(CheckedIniFormat::maxFileBytes);
        QVERIFY2(failures.first() == expected, qPrintable(failures.first()));
        QCOMPARE(QFileInfo(path).size(), size);
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.read(head.size()), head);
    }

    // Settings that would be written past the limit are not written: the earlier file stays, is
    // read back whole at the next start, and the refusal is announced. A file read at the limit
    // can come out larger, its keys escaped: one of exactly 256 KiB used to be written back at
    // 262,938 bytes and was refused from the next start on.
    void settingsPastTheLimitAreNotWritten_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("addKey");
        QTest::newRow("a key added to a file at the limit") << QByteArray("k%1=v\n") << true;
        QTest::newRow("keys written back escaped") << QByteArray("k %1=v\n") << false;
    }
    void settingsPastTheLimitAreNotWritten()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, addKey);
        const QString path =
            TestEnvironment::makeFolder(QStringLiteral("past%1").arg(++fileCounter)) +
            QStringLiteral("/settings.ini");
        QByteArray text = "[General]\n";
        int keys = 0;
        for (;; ++keys) {
            const QByteArray next = QByteArray(line).replace("%1", QByteArray::number(keys));
            if (text.size() + next.size() + 5 > CheckedIniFormat::maxFileBytes)
                break;
            text += next;
        }
        // One value makes up the rest, so that the file is exactly at the limit.
        text += "zz=" + QByteArray(CheckedIniFormat::maxFileBytes - text.size() - 4, 'v') + '\n';
        ++keys;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(text), CheckedIniFormat::maxFileBytes);
        }
        QStringList failures;
        const QMetaObject::Connection told = collectFailures(failures);
        {
            QSettings settings(path, CheckedIniFormat::format());
            QCOMPARE(settings.allKeys().size(), keys);
            settings.setValue(addKey ? QStringLiteral("added") : QStringLiteral("k 0"), 1);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::AccessError);
        }
        disconnect(told);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().startsWith(path + QStringLiteral("|the settings would take ")),
                 qPrintable(failures.first()));
        QVERIFY2(failures.first().endsWith(
                     QStringLiteral("more than the %1 that are read back, so the file is kept "
                                    "as it is")
                         .arg(CheckedIniFormat::maxFileBytes)),
                 qPrintable(failures.first()));
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll() == text);
        QSettings again(readAfresh(path), CheckedIniFormat::format());
        QCOMPARE(again.allKeys().size(), keys);
    }

private:
    // Each announced failure as "file|reason".
    QMetaObject::Connection collectFailures(QStringList &failures)
    {
        return connect(CheckedIniFormat::instance(), &CheckedIniFormat::writeFailed, this,
                       [&failures](const QString &fileName, const QString &reason) {
                           failures << fileName + u'|' + reason;
                       });
    }

    // A copy under a new name, so that QSettings reads it from the file rather than from what
    // this process already holds of the original.
    QString readAfresh(const QString &path)
    {
        const QString copy =
            TestEnvironment::makeFolder(QStringLiteral("afresh%1").arg(++fileCounter)) +
            QStringLiteral("/settings.ini");
        if (!QFile::copy(path, copy))
            return QString();
        return copy;
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestCheckedIniFormat)
#include "tst_checkediniformat.moc"
