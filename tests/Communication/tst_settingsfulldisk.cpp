// Settings on a full disk: every settings store keeps its earlier file whole when a write runs out
// of space (at start and while the program runs), leaves nothing beside it, and the user is told
// once, with the system's reason; once there is space again, the changes reach the file.
#include "AccessManager.h"
#include "CheckedIniFormat.h"
#include "CommunicationSettings.h"
#include "FullDisk.h"
#include "GatewaySettings.h"
#include "SerialBusSettings.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

CommunicationSettings *store()
{
    return CommunicationSettings::instance();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Room for the lock file and a page of the settings file: the earlier file (about 10 KiB, all of
// it held in the save file's buffer until the commit) does not fit.
constexpr qint64 roomLeft = 8192;

struct Change
{
    // What the store does while the disk is full; it is done twice, so a second failure shows.
    std::function<void(int round)> apply;
    // The key (of the settings file) that holds the change once there is space again, and its
    // value; an empty key for a store that writes nothing.
    QString key;
    QString value;
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TestSettingsFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
        QCoreApplication::setApplicationName(QStringLiteral("VLM Quaysight"));
        // As the program starts.
        CheckedIniFormat::install();
    }

    void earlierFileKeptAndToldOnce_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<Change>("change");
        QTest::newRow("program settings, full at start")
            << true
            << Change{[](int round) {
                          if (round == 0)
                              store()->resetForTests();
                          else
                              store()->setShowGettingStarted(false);
                      },
                      QStringLiteral("General/showGettingStarted"), QStringLiteral("false")};
        QTest::newRow("program settings, filling while running")
            << false
            << Change{[](int round) {
                          store()->settingsFor("if-3")->setRxPort(quint16(4000 + round));
                      },
                      QStringLiteral("interface/if-3/rxPort"), QStringLiteral("4001")};
        QTest::newRow("Firmware Loader settings")
            << false
            << Change{[](int round) {
                          // As the loader panel keeps its settings: a fresh object each time.
                          QSettings().setValue(QStringLiteral("FirmwareLoader/lastInterface"),
                                               QStringLiteral("if-%1").arg(round));
                      },
                      QStringLiteral("FirmwareLoader/lastInterface"), QStringLiteral("if-1")};
        QTest::newRow("gateway settings")
            << false
            << Change{[](int round) {
                          GatewaySettings::setCaBundlePath(
                              QStringLiteral("/etc/bundle-%1.pem").arg(round));
                      },
                      QStringLiteral("General/gatewayCaBundle"),
                      QStringLiteral("/etc/bundle-1.pem")};
        // The lock only reads its file; using it on a full disk changes nothing there.
        QTest::newRow("developer-tools lock")
            << false
            << Change{[](int round) {
                          const QString path = QSettings().fileName();
                          QVERIFY(AccessManager::instance()->loadCredentials(
                              QFileInfo(path).dir().filePath("developer-tools.ini")));
                          QVERIFY(AccessManager::instance()->unlock(QStringLiteral("test-password"),
                                                                    AccessManager::Features(7)));
                          if (round == 1)
                              AccessManager::instance()->lock();
                      },
                      QString(), QString()};
    }
    void earlierFileKeptAndToldOnce()
    {
        QFETCH(bool, atStart);
        QFETCH(Change, change);

        const QString folder = TestEnvironment::makeFolder(
            QStringLiteral("full-%1").arg(QString::fromLatin1(QTest::currentDataTag()).left(20)));
        FullDisk disk(folder);
        qInfo() << disk.kind();
        QSettings::setPath(CheckedIniFormat::format(), QSettings::UserScope, folder);
        const QString settingsFolder = folder + QStringLiteral("/Velmora");
        QVERIFY(QDir().mkpath(settingsFolder));
        const QString path = settingsFolder + QStringLiteral("/VLM Quaysight.ini");
        const QString toolsPath = settingsFolder + QStringLiteral("/developer-tools.ini");
        {
            const QByteArray salt = "0123456789abcdef";
            QFile tools(toolsPath);
            QVERIFY(tools.open(QIODevice::WriteOnly));
            tools.write("[developerTools]\nsalt=" + salt + "\ndigest=" +
                        QCryptographicHash::hash(salt + "test-password", QCryptographicHash::Sha256)
                            .toHex() +
                        "\n");
        }

        // The earlier file: 28 interfaces and a key of each store.
        store()->resetForTests();
        QCOMPARE(store()->store()->fileName(), path);
        for (int i = 0; i < 28; ++i) {
            auto *s = new SerialBusSettings(QStringLiteral("if-%1").arg(i),
                                            QStringLiteral("Interface %1").arg(i), 7);
            store()->addSettings(s);
        }
        QSettings().setValue(QStringLiteral("FirmwareLoader/lastInterface"),
                             QStringLiteral("if-0"));
        GatewaySettings::setCaBundlePath(QStringLiteral("/etc/bundle.pem"));
        QVERIFY(store()->syncStore());
        const QByteArray before = contentOf(path);
        const QByteArray toolsBefore = contentOf(toolsPath);
        QVERIFY2(before.size() > roomLeft + 2048 && before.size() < 16000,
                 QByteArray::number(before.size()));

        QSignalSpy notSaved(store(), &CommunicationSettings::settingsNotSaved);
        disk.fillLeaving(roomLeft);
        if (!atStart)
            QVERIFY(store()->saveProblem().isEmpty());
        change.apply(0);
        change.apply(1);
        QVERIFY(!store()->syncStore() || change.key.isEmpty());
        QCoreApplication::processEvents(); // the stores' own syncs
        const QByteArray during = contentOf(path);
        const QStringList left =
            QDir(settingsFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        const QByteArray toolsDuring = contentOf(toolsPath);
        disk.free();

        QCOMPARE(during, before);
        QCOMPARE(toolsDuring, toolsBefore);
        QCOMPARE(left, (QStringList{QStringLiteral("VLM Quaysight.ini"),
                                    QStringLiteral("developer-tools.ini")}));
        if (change.key.isEmpty()) {
            QCOMPARE(notSaved.size(), 0);
            return;
        }
        QCOMPARE(notSaved.size(), 1);
        const QString message = notSaved.first().at(0).toString();
        QVERIFY2(message.startsWith(QStringLiteral("Settings cannot be saved: ") +
                                    QDir::toNativeSeparators(path) + " cannot be written ("),
                 qPrintable(message));
        QVERIFY2(message.contains(disk.isTmpfs() ? QStringLiteral("No space left on device")
                                                 : QStringLiteral("File too large")),
                 qPrintable(message));

        // With space again the changes kept in memory are written at the next save, and nothing
        // more is told.
        store()->syncStore();
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(change.key).toString(), change.value);
        QCOMPARE(notSaved.size(), 1);
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestSettingsFullDisk)
#include "tst_settingsfulldisk.moc"
