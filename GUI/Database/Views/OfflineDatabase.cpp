#include "OfflineDatabase.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

// Still this long, a file is taken as written; a writer's pauses are far shorter.
constexpr int settleMs = 1000;

} // namespace

OfflineDatabase::OfflineDatabase()
    : DatabaseWidget(OfflineKind, QString(), nullptr)
{
    fileWatcher = new QFileSystemWatcher(this);
    connect(fileWatcher, &QFileSystemWatcher::fileChanged, this,
            &OfflineDatabase::onFileDataChanged);
    settleTimer = new QTimer(this);
    settleTimer->setSingleShot(true);
    settleTimer->setInterval(settleMs);
    connect(settleTimer, &QTimer::timeout, this, &OfflineDatabase::reloadSettled);
    // A load in the background ends later than the call that started it.
    connect(this, &DatabaseWidget::dbLoaded, this, &OfflineDatabase::watchFile);
    connect(this, &DatabaseWidget::loadFailed, this, &OfflineDatabase::watchFile);
}

void OfflineDatabase::loadFile(bool isJson, const QString &path)
{
    DatabaseWidget::loadFile(isJson, path);
    watchFile();
}

void OfflineDatabase::watchFile()
{
    // Added again after every load: a file replaced on disk is a new file to the watcher.
    const QStringList watched = fileWatcher->files();
    if (!watched.isEmpty())
        fileWatcher->removePaths(watched);
    if (!reglistPath.isEmpty() && QFileInfo::exists(reglistPath))
        fileWatcher->addPath(reglistPath);
}

OfflineDatabase::FileState OfflineDatabase::stateOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified()};
}

void OfflineDatabase::onFileDataChanged(const QString &fileName)
{
    if (fileName != reglistPath)
        return;
    // Replaced by a rename, the file drops out of the watch: its next changes must be seen too.
    if (!fileWatcher->files().contains(reglistPath) && QFileInfo::exists(reglistPath))
        fileWatcher->addPath(reglistPath);
    lastSeen = stateOf(reglistPath);
    settleTimer->start();
}

void OfflineDatabase::reloadSettled()
{
    // Changed since the last notice (one the watcher missed), or a refusal's box still open:
    // wait again, so that a file being written gives one read and at most one box.
    const FileState now = stateOf(reglistPath);
    if (!(now == lastSeen) || showingLoadFailure()) {
        lastSeen = now;
        settleTimer->start();
        return;
    }
    startBackgroundLoad(QFileInfo(reglistPath).suffix() == QLatin1String("json"), reglistPath,
                        nullptr, Refusals::ViewOnly);
}
