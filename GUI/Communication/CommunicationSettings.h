#pragma once

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSettings;
class SerialBusSettings;

// The one process-wide store of the communication settings: the "general" group and one
// SerialBusSettings per "interface/<raw id>" group. GUI thread only; no lock guards it.
class CommunicationSettings : public QObject
{
    Q_OBJECT

public:
    // Built on first use (before the application object exists), destroyed at process end.
    static CommunicationSettings *instance();

    static QString interfaceGroup(const QString &id);

    static QString defaultRegListFolderPath();
    static QString defaultConfigFileFolderPath();
    static QString defaultJsonFolderPath();
    static QString defaultCustomMsgFolderPath();
    static QString defaultLogFilesFolderPath();

    SerialBusSettings *settingsFor(const QString &id) const;
    QStringList deviceIds() const;
    QList<SerialBusSettings *> allSettings() const;

    void addSettings(SerialBusSettings *s);
    SerialBusSettings *createFromSettings(const QString &id, QObject *parent = nullptr);
    QList<SerialBusSettings *> loadAllInterfaces(QObject *parent = nullptr);

    void loadGeneral();
    void saveGeneral();
    void saveInterface(SerialBusSettings *s);

    bool isUserConfigured(const QString &id) const;
    void markUserConfigured(const QString &id);

    bool showGettingStarted() const;
    void setShowGettingStarted(bool show);

    QSettings *store() const;
    // Writes the store out; the first time that fails, settingsNotSaved tells where.
    bool syncStore();
    // Why settings cannot be saved, once a write has failed; empty while they can.
    QString saveProblem() const { return saveProblemText; }

    // Tests only: forgets (and deletes) every registered interface and starts again from the
    // given INI file, or from the user's store when empty, as at the first use.
    void resetForTests(const QString &iniFile = QString());

    QString regListFolderPath;
    QString configFileFolderPath;
    QString jsonFolderPath;
    QString customMsgFolderPath;
    QString logFilesFolderPath;
    bool enableUdp = false;

signals:
    void enableUdpChanged(bool enabled);
    void settingsAdded(const QString &id);
    // Emitted once, at the first write of the store that fails.
    void settingsNotSaved(const QString &message);

private:
    CommunicationSettings();
    ~CommunicationSettings() override;

    struct StoredInterface;
    bool readInterface(const QString &id, StoredInterface &out) const;
    void openStore(const QString &iniFile);
    void reportSaveProblem(const QString &fileName, const QString &reason);

    QMap<QString, SerialBusSettings *> settingsById;
    QMap<QString, QMetaObject::Connection> autosaveConnections;
    std::unique_ptr<QSettings> settingsStore;
    QString saveProblemText;
};
