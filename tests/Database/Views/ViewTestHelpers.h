#pragma once

#include "AccessManager.h"
#include "DatabaseWidget.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QWidget>

// Shared helpers of the register view tests.
namespace ViewTest {

inline QString fixture(const QString &name)
{
    return TestEnvironment::sourceFile(QStringLiteral("Database/fixtures/") + name);
}

// A copy of a fixture under another name in a fresh folder, so tests may change it.
inline QString copyFixture(const QString &name, const QString &as, const QString &folder)
{
    const QString target = QDir(TestEnvironment::makeFolder(folder)).filePath(as);
    QFile::remove(target);
    return QFile::copy(fixture(name), target) ? target : QString();
}

inline QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

inline QPushButton *button(const QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A view reads its Reglist on another thread: until it has been read or refused, and the
// toolbar it replaced is gone.
inline bool waitForReglist(const DatabaseWidget *view)
{
    const bool read = QTest::qWaitFor([view] { return !view->runningLoad(); }, 120000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return read;
}

// Points the developer-tools lock at a file of the test's own: password "test-password".
inline void useTestCredentials()
{
    const QByteArray salt = "0123456789abcdef";
    const QByteArray digest =
        QCryptographicHash::hash(salt + "test-password", QCryptographicHash::Sha256).toHex();
    const QString path = QDir(TestEnvironment::root()).filePath(QStringLiteral("tools.ini"));
    writeFile(path, "[developerTools]\nsalt=" + salt + "\ndigest=" + digest + "\n");
    AccessManager::instance()->loadCredentials(path);
}

} // namespace ViewTest
