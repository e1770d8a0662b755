/*
 * Hands a path to the installed handler if there is one, else to the platform's file manager.
 * Outside Windows this is a D-Bus call, with opening the containing folder as the fallback both
 * when there is no session bus and when the call fails.
 */
#include "RevealInFileManager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

std::function<void(const QString &path)> &revealInFileManagerHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

#ifndef Q_OS_WIN
namespace {

void openContainingFolder(const QString &path)
{
    // For "/a/b.txt" this opens "/a"; the file itself is not selected.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace
#endif

void revealInFileManager(const QString &path)
{
    if (const auto &handler = revealInFileManagerHandler()) {
        handler(path);
        return;
    }
#ifdef Q_OS_WIN
    QProcess::startDetached(QStringLiteral("explorer.exe"),
                            {QStringLiteral("/select,"), QDir::toNativeSeparators(path)});
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus no call can be sent, so the fallback runs at once.
    if (!bus.isConnected()) {
        openContainingFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URLs, not plain paths, hence the absolute path and the
    // conversion.
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()}
         << QString();
    // Asynchronous, so that a slow or missing file manager never blocks the window.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The reply arrives after this function has returned, so the path is captured by value and the
    // watcher deletes itself. An error includes no answer within 5000 ms.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path](QDBusPendingCallWatcher *self) {
                         if (self->isError())
                             openContainingFolder(path);
                         self->deleteLater();
                     });
#endif
}
