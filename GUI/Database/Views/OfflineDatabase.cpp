#include "OfflineDatabase.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

OfflineDatabase::OfflineDatabase()
    : DatabaseWidget(OfflineKind, QString(), nullptr)
{
    fileWatcher = new QFileSystemWatcher(this);
    connect(fileWatcher, &QFileSystemWatcher::fileChanged, this,
            &OfflineDatabase::onFileDataChanged);
}

void OfflineDatabase::loadFile(bool isJson, const QString &path)
{
    DatabaseWidget::loadFile(isJson, path);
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
    loadFile(QFileInfo(reglistPath).suffix() == QLatin1String("json"), reglistPath);
}
