#pragma once

#include <QFutureWatcher>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>

// Finds the communication adapters of the PC (USB devices of a supported kind and every serial
// port), compares each scan with the adapters already known and announces those that appeared or
// disappeared. The scan runs on the global thread pool, one at a time; merging and announcing
// happen on the GUI thread.
class InterfaceDetection : public QObject
{
    Q_OBJECT

public:
    struct CommInterface
    {
        QString name;     // display name, unique among present adapters of one base name
        QString id;       // raw id: USB instance id or serial port name
        QString baseName; // display name before numbering
        int type = 0;     // interface type id
        int state = 0;    // 0 present, 1 removed, 2 added

        bool operator==(const CommInterface &) const = default;
    };

    enum State { Present = 0, Removed = 1, Added = 2 };

    explicit InterfaceDetection(QObject *parent = nullptr);
    ~InterfaceDetection() override;

    // Type id of the first interface-type name found in the description (any case); 0 for none.
    static int matchInterfaceType(const QString &description);
    static QString displayNameFor(const QString &rawId, int type);
    static QMap<QString, CommInterface> detectInterfaces();

    QString uniqueName(const QString &baseName) const;

    // Read access for the adapter manager's owner and for diagnostics.
    const QMap<QString, CommInterface> &knownInterfaceMap() const { return knownInterfaces; }
    int mergeCount() const { return merges; }

public slots:
    void autoDetectInterface();

signals:
    void interfaceConnected(InterfaceDetection::CommInterface commInterface);
    void interfaceDisconnected(InterfaceDetection::CommInterface commInterface);

private:
    static void scanUsbDevices(QMap<QString, CommInterface> &found);
    static void scanSerialPorts(QMap<QString, CommInterface> &found);
    void onScanFinished();
    void mergeScan();

    QFutureWatcher<QMap<QString, CommInterface>> watcher;
    QMap<QString, CommInterface> lastScan;
    QMap<QString, CommInterface> knownInterfaces;
    int merges = 0;
};

Q_DECLARE_METATYPE(InterfaceDetection::CommInterface)
