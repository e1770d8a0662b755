// Developer-tools lock (salted digest from the installed file, unlock, lock, bound visibility)
// and the help button.
#include "TestEnvironment.h"

#include "AccessManager.h"
#include "HelpButton.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Sixteen characters long. The "short salt" row uses the same text without its last character, so
// length is the only difference.
const QByteArray testSalt = "Ab3dEf7hIj1lMn0p";

// Truncating lets tests and data rows reuse a name without remains of earlier content. The file is
// closed on return, so its bytes are on disk before the path is loaded; an empty path means it
// could not be opened.
QString credentialsFile(const QString &name, const QByteArray &salt, const QByteArray &digest)
{
    const QString path = QDir(TestEnvironment::root()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("[developerTools]\nsalt=" + salt + "\ndigest=" + digest + "\n");
    return path;
}

// The salt comes before the password, and the order matters to the hash. toHex() writes lower-case
// digits, 64 of them for SHA-256, which is the form the loader accepts.
QByteArray digestOf(const QByteArray &salt, const QByteArray &password)
{
    return QCryptographicHash::hash(salt + password, QCryptographicHash::Sha256).toHex();
}

// A message handler is a plain function pointer and cannot capture a list, so handler and test
// share this one.
QStringList &loggedMessages()
{
    static QStringList messages;
    return messages;
}

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    loggedMessages() << text;
}

} // namespace

// All tests work on the one shared manager. Loaded credentials outlive a test function, so each
// test that unlocks loads its own file first, while cleanup() resets the unlocked bits.
class TestAccessManager : public QObject
{
    Q_OBJECT

private:
    // Borrowed from instance() in initTestCase() and not deleted here.
    AccessManager *access = nullptr;

private slots:
    void initTestCase()
    {
        // Nothing is installed beside the test program: every run starts locked, and stays so.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no developer-tools file at"));
        // The expected warning is registered before this first call, because a message logged
        // earlier would not be matched, and one that never comes fails the test.
        access = AccessManager::instance();
        QCOMPARE(access->unlocked(), AccessManager::Features());
        QVERIFY(!access->unlock(QStringLiteral(""), AccessManager::Features::fromInt(7)));
        QCOMPARE(AccessManager::instance(), access);
    }

    // Runs after every test function and data row, also after a failed one, so unlocked bits do
    // not leak into the next.
    void cleanup() { access->lock(); }

    // The file shipped with the program is well formed.
    void installedFileIsValid()
    {
        const QString shipped = QDir(qEnvironmentVariable("QUAYSIGHT_SOURCE_DIR"))
                                    .filePath(QStringLiteral("GUI/Shell/developer-tools.ini"));
        QVERIFY(access->loadCredentials(shipped));
        // Compares the file name alone, as the folder depends on where the program runs.
        QCOMPARE(QFileInfo(AccessManager::credentialsFilePath()).fileName(),
                 QStringLiteral("developer-tools.ini"));
    }

    void missingOrMalformedFilesKeepToolsLocked_data()
    {
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("digest");
        // An empty digest column asks the test to compute the right one for the row's salt, so
        // that just the property named by the row is wrong.
        QTest::newRow("short salt") << QByteArray("Ab3dEf7hIj1lMn0") << QByteArray();
        QTest::newRow("upper-case digest") << testSalt << QByteArray();
        QTest::newRow("short digest") << testSalt << QByteArray("abc");
    }
    void missingOrMalformedFilesKeepToolsLocked()
    {
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, digest);
        if (digest.isEmpty())
            digest = digestOf(salt, "secret");
        // Upper case keeps the same hash value and changes only the letters a to f, which shows
        // that the loader checks the spelling and not just the length.
        if (QTest::currentDataTag() == QByteArray("upper-case digest"))
            digest = digest.toUpper();
        const QString path = credentialsFile(QStringLiteral("bad.ini"), salt, digest);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("malformed developer-tools file"));
        QVERIFY(!access->loadCredentials(path));
        // In the rows with a computed digest this is the matching password, so the refusal comes
        // from the rejected file and not from a wrong password.
        QVERIFY(!access->unlock(QStringLiteral("secret"), AccessManager::Features::fromInt(7)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no developer-tools file at"));
        QVERIFY(!access->loadCredentials(path + QStringLiteral(".missing")));
        QCOMPARE(access->unlocked(), AccessManager::Features());
    }

    // The file is read up to its limit only; the padding is a comment line.
    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("loaded");
        // The two rows around the limit pin it to the byte: a file of exactly the maximum size
        // still loads.
        QTest::newRow("at the limit") << AccessManager::maxCredentialsBytes << true;
        QTest::newRow("one byte beyond") << AccessManager::maxCredentialsBytes + 1 << false;
        QTest::newRow("a 100 MB line") << qint64(100) * 1000 * 1000 << false;
    }
    void fileSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, loaded);
        const QString path = credentialsFile(QStringLiteral("padded.ini"), testSalt,
                                             digestOf(testSalt, "pw"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // The 2 stands for the "#" and the line break around the padding. The file starts with 111
        // bytes, so the 100 MB row pads with 99999887 characters and ends at exactly 100000000.
        const qint64 padding = size - file.size() - 2;
        QVERIFY(file.write("#" + QByteArray(padding, 'x') + "\n") == padding + 2);
        // Closing flushes the padding; without it the size check and the loader could see a
        // shorter file.
        file.close();
        QCOMPARE(QFileInfo(path).size(), size);
        if (!loaded)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("is larger than %1 bytes")
                                                        .arg(AccessManager::maxCredentialsBytes)));
        QCOMPARE(access->loadCredentials(path), loaded);
        // The row at the limit has already loaded the same salt and digest. That "pw" is refused
        // in the later rows means a failed load also drops the credentials held before.
        QCOMPARE(access->unlock(QStringLiteral("pw"), AccessManager::HeaderGeneration), loaded);
    }

    void unlockAndLock()
    {
        QVERIFY(access->loadCredentials(credentialsFile(QStringLiteral("good.ini"), testSalt,
                                                        digestOf(testSalt, "s3cret pw"))));
        // Created after loading, so the counts below cover just the unlock and lock calls.
        QSignalSpy changed(access, &AccessManager::accessChanged);
        // The results are kept in variables and checked after the handler is removed, since a
        // failing QVERIFY would return early and leave it installed.
        qInstallMessageHandler(recordMessage);
        // This wrong password is the beginning of the right one, so a single search for "s3cret"
        // in the log covers both attempts.
        const bool wrong =
            access->unlock(QStringLiteral("s3cret"), AccessManager::HeaderGeneration);
        // Blanks, tabs and line breaks around the password are ignored, while the space inside it
        // counts.
        const bool right =
            access->unlock(QStringLiteral(" \ts3cret pw\n"), AccessManager::HeaderGeneration);
        qInstallMessageHandler(nullptr);
        QVERIFY(!wrong);
        QVERIFY(right);
        // The password never reaches the log.
        for (const QString &message : std::as_const(loggedMessages()))
            QVERIFY2(!message.contains(QLatin1String("s3cret")), qPrintable(message));
        // One signal for two attempts: the failed one sends none.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<AccessManager::Features>(),
                 AccessManager::Features(AccessManager::HeaderGeneration));

        // The same bits again: true, no signal. More bits: added.
        QVERIFY(access->unlock(QStringLiteral("s3cret pw"), AccessManager::HeaderGeneration));
        QCOMPARE(changed.size(), 1);
        QVERIFY(access->unlock(QStringLiteral("s3cret pw"), AccessManager::Features::fromInt(5)));
        // Unlocking adds to what is already open. 5 lacks the bit worth 2, so reaching 7 shows
        // that the earlier HeaderGeneration bit was kept.
        QCOMPARE(access->unlocked(), AccessManager::Features::fromInt(7));
        QCOMPARE(changed.size(), 2);

        access->lock();
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.at(2).at(0).value<AccessManager::Features>(), AccessManager::Features());
        // Locking when nothing is unlocked changes nothing and so sends no signal.
        access->lock();
        QCOMPARE(changed.size(), 3);
    }

    void boundVisibility()
    {
        QVERIFY(access->loadCredentials(
            credentialsFile(QStringLiteral("good.ini"), testSalt, digestOf(testSalt, "pw"))));
        QWidget window;
        auto *header = new QWidget(&window);
        auto *both = new QWidget(&window);
        auto *lockedOnly = new QWidget(&window);
        auto *gone = new QWidget(&window);
        AccessManager::bindVisibility(header, AccessManager::HeaderGeneration);
        AccessManager::bindVisibility(both, AccessManager::ReglistConversion |
                                                AccessManager::HeaderGeneration);
        // An empty set reverses the rule: the widget shows while everything is locked and hides as
        // soon as any feature is unlocked.
        AccessManager::bindVisibility(lockedOnly, AccessManager::Features());
        AccessManager::bindVisibility(gone, AccessManager::MarkdownGeneration);
        // A null widget must be accepted without effect.
        AccessManager::bindVisibility(nullptr, AccessManager::MarkdownGeneration);
        // isVisible() is true only when the parents are shown too, so the window has to be on
        // screen before the checks.
        window.show();
        QVERIFY(!header->isVisible());
        QVERIFY(!both->isVisible());
        QVERIFY(lockedOnly->isVisible());

        QVERIFY(access->unlock(QStringLiteral("pw"), AccessManager::ReglistConversion));
        // One of its two features is open, which is not enough: a widget bound to several needs
        // all of them.
        QVERIFY(!both->isVisible());
        QVERIFY(!lockedOnly->isVisible());

        delete gone; // not touched by later changes
        QVERIFY(access->unlock(QStringLiteral("pw"), AccessManager::Features::fromInt(7)));
        QVERIFY(header->isVisible());
        QVERIFY(both->isVisible());
        access->lock();
        QVERIFY(!header->isVisible());
        QVERIFY(!both->isVisible());
        QVERIFY(lockedOnly->isVisible());
    }

    void helpButton()
    {
        QWidget view;
        QPushButton *button = makeHelpButton(&view, QStringLiteral("reglist-file"));
        QCOMPARE(button->parent(), &view);
        QCOMPARE(view.property("helpAnchor").toString(), QStringLiteral("reglist-file"));
        QCOMPARE(button->text(), QStringLiteral("?"));
        QCOMPARE(button->objectName(), QStringLiteral("HelpButton"));
        QCOMPARE(button->minimumSize(), QSize(22, 22));
        QCOMPARE(button->maximumSize(), QSize(22, 22));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(button->toolTip(), QStringLiteral("Help for this view (F1)"));

        // No handler yet: a click does nothing.
        QVERIFY(!helpRequestHandler());
        // With the handler empty, calling it unchecked would throw, so the button has to test it
        // first.
        button->click();

        QPushButton *orphan = makeHelpButton(nullptr, QStringLiteral("config-file"));
        QList<QPair<QWidget *, QString>> requests;
        // The lambda refers to a local list. The handler outlives this function, so it must be
        // cleared before the list goes away.
        helpRequestHandler() = [&requests](QWidget *source, const QString &anchor) {
            requests.append({source, anchor});
        };
        // The button keeps the anchor it was made with: changing the view's property afterwards
        // does not alter what a click requests.
        view.setProperty("helpAnchor", QStringLiteral("changed-later"));
        button->click();
        orphan->click();
        helpRequestHandler() = nullptr;
        QCOMPARE(requests.size(), 2);
        // The source passed on is the button itself and not its view, which also works for a
        // button without a parent.
        QCOMPARE(requests[0].first, button);
        QCOMPARE(requests[0].second, QStringLiteral("reglist-file"));
        QCOMPARE(requests[1].first, orphan);
        QCOMPARE(requests[1].second, QStringLiteral("config-file"));
        // It has no parent to delete it, unlike the first button, which goes with the view.
        delete orphan;
    }
};

QUAYSIGHT_TEST_MAIN(TestAccessManager)
#include "tst_accessmanager.moc"
