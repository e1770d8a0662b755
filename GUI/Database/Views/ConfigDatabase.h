#pragma once

#include "DatabaseWidget.h"
#include "IniManager.h"
#include "VarTreeModel.h"

#include <QList>
#include <QMap>
#include <QModelIndex>

#include <cstdint>

class QTimer;

// A node's configuration file (".ini") shown over the node's Reglist: values from the file,
// edited in the tree without writing to the node, saved again or written to the node.
class ConfigDatabase : public DatabaseWidget
{
    Q_OBJECT

public:
    // The Reglist is read in the background: dbLoaded (then the .ini file is applied) or
    // loadFailed follows, and the toolbar's actions wait for it.
    ConfigDatabase(const QString &reglistFile, const QString &iniFile, QWidget *parent = nullptr);

    // Reads the file and applies it to the model shown; false when nothing was applied.
    bool loadIni(const QString &path);
    // The same, read on a background thread (runningLoad) so that a large file does not hold the
    // window; its values are applied in one step once it has read whole.
    void loadIniInBackground(const QString &path);

public slots:
    void chooseIniFile();
    void save();
    void saveAs();
    // Save to node (ConfigDatabaseSaveToNode.cpp).
    void saveToNode();
    void verifyReadBack(quint16 address, uint value);
    void onWriteFinalized(quint16 address, bool ok);
    // How long a written register waits for its read-back once its write has finalized.
    void setReadBackWaitMs(int ms);

signals:
    void writeData(QString address, uint value);
    void registerSaveStatusChanged(quint16 address, VarTreeModel::SaveStatus status);
    void saveToNodeProgress(int done, int total);
    void saveToNodeFinished(bool allVerified, QList<uint16_t> failedAddresses);

public:
    QString iniPath;
    // Addresses of the .ini entries applied to the model, in file order.
    QList<quint16> iniAddresses;
    bool idle = true;
    bool awaitingReadBack = false;
    QList<quint16> pendingAddresses;
    QMap<quint16, VarTreeModel::SaveStatus> saveStatus;
    // The last value read back per address, kept across saves.
    QMap<quint16, uint> readBack;

private:
    bool applyIni(const QString &path, const QList<IniManager::IniEntry> &entries,
                  const QString &refused);
    bool writeIni(const QString &path);
    void showSaveFailure();
    void keepEditedValue(const QModelIndex &index);
    void writeNextRegister();
    void setSaveStatus(quint16 address, VarTreeModel::SaveStatus status);
    void registerDone();
    void onSaveTimeout();
    void showSaveResult(bool allVerified, const QList<uint16_t> &failed);

    QTimer *saveTimer = nullptr;
    QPointer<BackgroundLoad> iniLoad;
    // Why the last writeIni failed, for the box that reports it.
    QString writeError;
    int readBackWaitMs = 400;
};
