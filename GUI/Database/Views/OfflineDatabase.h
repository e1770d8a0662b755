#pragma once

#include "DatabaseWidget.h"

#include <QDateTime>

class QFileSystemWatcher;
class QTimer;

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
    // What tells one state of the file on disk from the next.
    struct FileState
    {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const FileState &) const = default;
    };
    static FileState stateOf(const QString &path);

    void watchFile();
    // Once the file has been still for a moment: read it again.
    void reloadSettled();

    // A file being written changes many times a second: it is read once it is still.
    QTimer *settleTimer = nullptr;
    FileState lastSeen;
};
