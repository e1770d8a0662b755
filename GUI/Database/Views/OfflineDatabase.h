#pragma once

#include "DatabaseWidget.h"

class QFileSystemWatcher;

// A Reglist file opened from the Tools menu: shows the defaults and reloads itself when the file
// changes on disk.
class OfflineDatabase : public DatabaseWidget
{
    Q_OBJECT

public:
    OfflineDatabase();

    void loadFile(bool isJson, const QString &path) override;

public slots:
    void onFileDataChanged(const QString &fileName);

public:
    QFileSystemWatcher *fileWatcher = nullptr;

private:
    void watchFile();
};
