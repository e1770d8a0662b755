#include "OfflineDatabase.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

OfflineDatabase::OfflineDatabase()
    : DatabaseWidget(OfflineKind, QString(), nullptr)
{
    fileWatcher = new QFileSystemWatcher(this);
    connect(fileWatcher, &QFileSystemWatcher::fileChanged, this,
            &OfflineDatabase::onFileDataChanged);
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

void OfflineDatabase::onFileDataChanged(const QString &fileName)
{
    if (fileName != reglistPath)
        return;
    loadFileInBackground(QFileInfo(reglistPath).suffix() == QLatin1String("json"), reglistPath);
}
