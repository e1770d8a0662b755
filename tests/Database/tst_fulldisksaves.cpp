// Saving on a full disk: every file the register database writes keeps its earlier content, no
// empty or temporary file is left beside it, and the save reports failure with the system's
// reason so the view that started it says why.
#include "TestEnvironment.h"

#include "CHeaderExport.h"
#include "DatabaseTestHelpers.h"
#include "FullDisk.h"
#include "IniManager.h"
#include "RegisterHtmlExport.h"
#include "RegisterMarkdownExport.h"
#include "ReglistJson.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QFile>
#include <QtTest>

#include <functional>

namespace {

using Writer = std::function<bool(const VarTreeModel *model, const QString &path, QString *error)>;

// One register before, three after: the failed save holds more than the file it would replace,
// and little enough to sit in the write buffer until the end.
bool fillModels(VarTreeModel &earlier, VarTreeModel &later)
{
    // The earlier model gets a single register, so the first save leaves a short file that differs
    // from what the later model would write.
    if (!DatabaseTest::addRegister(earlier, "Speed", "0x01", "UINT"))
        return false;
    // The address is i + 2 as two hex digits: i = 0 gives Reg0 at 0x02 and i = 2 gives Reg2 at
    // 0x04. Neither names nor addresses overlap with Speed at 0x01, so a file that was replaced
    // after all can't compare equal.
    for (int i = 0; i < 3; ++i) {
        if (!DatabaseTest::addRegister(later, QStringLiteral("Reg%1").arg(i),
                                       QStringLiteral("0x%1").arg(i + 2, 2, 16, QLatin1Char('0')),
                                       "UINT"))
            return false;
    }
    return true;
}

QByteArray contentOf(const QString &path)
{
    // A file that can't be opened yields a marker rather than an empty array, so a comparison with
    // the earlier content fails visibly when the file has vanished.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// QtTest stores column values as QVariant, which needs this declaration for the function type. It
// has to stand at global scope and before addColumn<Writer>.
Q_DECLARE_METATYPE(Writer)

class TestFullDiskSaves : public QObject
{
    Q_OBJECT

private slots:
    // Each row wraps one writer in the common signature, so a single test body covers them all.
    // The row's name is the file name and also picks the folder and the warning to expect.
    void earlierFileKept_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Writer>("writer");
        QTest::newRow("Reglist JSON")
            << QStringLiteral("Reglist.json")
            << Writer([](const VarTreeModel *m, const QString &p, QString *e) {
                   return writeReglistJson(m, p, e);
               });
        QTest::newRow("Reglist text")
            << QStringLiteral("Reglist.txt")
            << Writer([](const VarTreeModel *m, const QString &p, QString *e) {
                   return writeReglistTxt(m, p, e);
               });
        QTest::newRow("HTML export")
            << QStringLiteral("Reglist.xls.html")
            << Writer([](const VarTreeModel *m, const QString &p, QString *e) {
                   return writeRegisterHtmlTable(m, p, e);
               });
        QTest::newRow("Markdown export")
            << QStringLiteral("Reglist.md")
            << Writer([](const VarTreeModel *m, const QString &p, QString *e) {
                   return writeRegisterMarkdown(m, p, e);
               });
        QTest::newRow("configuration header")
            << QStringLiteral("RegisterConfig.h")
            << Writer([](const VarTreeModel *model, const QString &path, QString *error) {
                   // This writer takes the path first and reports through a list, so the adapter
                   // joins the warnings into the one error text that the test searches.
                   QStringList warnings;
                   const bool saved = generateConfigHeader(path, model, &warnings);
                   *error = warnings.join(u'\n');
                   return saved;
               });
        QTest::newRow("configuration file")
            << QStringLiteral("node.ini")
            << Writer([](const VarTreeModel *model, const QString &path, QString *error) {
                   // The common signature passes a const model, and the cast drops that for the
                   // manager's constructor. The models hold no values here; collectEntries lists
                   // such registers as 0, so the file still has entries.
                   IniManager manager(const_cast<VarTreeModel *>(model));
                   return IniManager::writeFile(path, manager.collectEntries(), error);
               });
    }
    void earlierFileKept()
    {
        QFETCH(QString, name);
        QFETCH(Writer, writer);
        VarTreeModel earlier, later;
        QVERIFY(fillModels(earlier, later));

        const QString folder = TestEnvironment::makeFolder(QStringLiteral("disk-") + name);
        FullDisk disk(folder);
        qInfo() << disk.kind();
        const QString path = folder + u'/' + name;
        QString error;
        // The first save runs while there is still room. It proves that the writer works in this
        // folder and provides the content that must survive.
        QVERIFY(writer(&earlier, path, &error));
        const QByteArray before = contentOf(path);
        QVERIFY(!before.isEmpty());

        disk.fill();
        // An ignored message is also a required one: QtTest fails the test if it never comes. It
        // is registered after the first save, so it belongs to the failing one.
        if (name.endsWith(QLatin1String(".ini")))
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable("[IniManager] Cannot open for writing: " + path));
        const bool saved = writer(&later, path, &error);
        // The folder is listed while the disk is still full, as the failed save left it. Room is
        // freed before the checks, because a failed QVERIFY returns from the function at once.
        const QStringList left = disk.entries();
        disk.free();
        QVERIFY(!saved);
        QCOMPARE(contentOf(path), before);
        QCOMPARE(left, QStringList{name});
        // The system's text depends on how the disk was made full: ENOSPC on a tmpfs, EFBIG
        // otherwise.
        QVERIFY2(error.contains(disk.isTmpfs() ? QStringLiteral("No space left on device")
                                               : QStringLiteral("File too large")),
                 qPrintable(error));
    }

    // The header and its companion: neither is replaced, and the reasons come back for the
    // message the user sees.
    void headerPairKept()
    {
        VarTreeModel earlier, later;
        QVERIFY(fillModels(earlier, later));
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("disk-header"));
        FullDisk disk(folder);
        const QString path = folder + QStringLiteral("/Module.h");
        QStringList warnings;
        QVERIFY(generateHeader(path, &earlier, &warnings));
        // Both files are read before the disk fills. configHeaderPath turns Module.h into
        // ModuleConfig.h, the second name in the folder list below.
        const QByteArray header = contentOf(path);
        const QByteArray config = contentOf(configHeaderPath(path));

        disk.fill();
        // Messages from the first, successful run are dropped, so the search at the end sees those
        // of the failed save alone.
        warnings.clear();
        const bool saved = generateHeader(path, &later, &warnings);
        const QStringList left = disk.entries();
        disk.free();
        QVERIFY(!saved);
        QCOMPARE(contentOf(path), header);
        QCOMPARE(contentOf(configHeaderPath(path)), config);
        // The extra parentheses keep the macro from taking the comma inside the braces as an
        // argument separator.
        QCOMPARE(left, (QStringList{QStringLiteral("Module.h"), QStringLiteral("ModuleConfig.h")}));
        QVERIFY2(!warnings.filter(QStringLiteral("Could not write ")).isEmpty(),
                 qPrintable(warnings.join(u'\n')));
    }
};

QUAYSIGHT_TEST_MAIN(TestFullDiskSaves)
#include "tst_fulldisksaves.moc"
