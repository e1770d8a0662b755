#pragma once

#include <QDialog>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

class CommunicationSettings;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;
class SerialBusSettings;

// The "Settings" window: the general communication settings and one page per interface that was
// present while the window existed. Edits stay pending in the dialog until Save writes the fields
// that changed into the settings objects; Cancel drops them.
class CommunicationSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CommunicationSettingsDialog(QWidget *parent = nullptr);
    ~CommunicationSettingsDialog() override;

    // Makes the page of that interface current; General when it has none.
    void selectInterface(const QString &deviceId);
    // Makes the first interface page current; General when there is none.
    void selectFirstInterface();

    bool validate() const;
    void save();
    void restoreDefaults();

    // The stored values of one interface when its page was made: Save writes only what differs.
    struct PageSnapshot
    {
        int baudRate = 0;
        int framing = 0;
        int canFrameFormat = 0;
        quint8 guiAddress = 0;
        int protocol = 0;
        QHostAddress ipAddress;
        quint16 rxPort = 0;
        quint16 txPort = 0;
        int discoveryMode = 0;
        quint8 sweepScanLower = 1;
        quint8 sweepScanUpper = 255;
    };

private:
    enum class Kind { Can, Udp, Serial };
    static Kind kindOf(int interfaceType);
    // A complete dotted address: QHostAddress alone would take "192.168" as 192.0.0.168.
    static bool ipTextIsValid(const QString &text);

    void buildWindow();
    QWidget *buildGeneralPage();
    void addFolderRow(QFormLayout *form, const QString &label, const QString &storedPath,
                      QString *pending, const QString &defaultPath);
    void browseFolder(QLineEdit *field);
    void addSectionHeader(const QString &text, bool compact);
    QListWidgetItem *addPageItem(const QString &text, const QString &key, QWidget *page);
    void addInterfacePage(const QString &deviceId, SerialBusSettings *s);
    void updateInterfaceItem(const QString &deviceId);
    void watchSettings(SerialBusSettings *s);
    void refreshInterface(const QString &deviceId);
    void updateEmptyListHint();
    QString currentPageKey() const;
    void updateRestoreDefaultsButton();
    void updateSaveButton();

    // Interface pages.
    void initPendingValues(const QString &deviceId, SerialBusSettings *s);
    QWidget *buildSerialPage(const QString &deviceId, SerialBusSettings *s);
    QWidget *buildUdpPage(const QString &deviceId, SerialBusSettings *s);
    QWidget *makePageFrame(const QString &objectName, const QString &deviceId, QFormLayout **form);
    void fillCanFormatCombo(QComboBox *combo);
    void addDiscoveryRows(const QString &deviceId, QFormLayout *form);
    void addFramingRow(const QString &deviceId, QFormLayout *form);
    void addGuiAddressRow(const QString &deviceId, QFormLayout *form);
    void updateModemCombo(const QString &deviceId);
    void markIpValid(const QString &deviceId, bool valid);
    void resetInterfaceDefaults(const QString &deviceId, SerialBusSettings *s);

    // Save.
    void applyPage(SerialBusSettings *s, const PageSnapshot &snapshot);

    CommunicationSettings *settingsStore = nullptr;

    QListWidget *interfaceList = nullptr;
    QStackedWidget *interfaceStack = nullptr;
    QListWidgetItem *generalItem = nullptr;
    QWidget *generalPage = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *restoreDefaultsButton = nullptr;
    QCheckBox *udpCheckBox = nullptr;
    QList<QPair<QLineEdit *, QString>> folderDefaults;

    QMap<QString, QListWidgetItem *> itemMap;
    QMap<QString, QGroupBox *> groupBoxes;
    QMap<QString, QLabel *> warningLabels;
    QSet<SerialBusSettings *> watched;

    QListWidgetItem *footnoteItem = nullptr;
    QLabel *hintLabel = nullptr;
    QVBoxLayout *hintLayout = nullptr;

    // Pending values by device id.
    QMap<QString, int> pendingBaudRate;
    QMap<QString, int> pendingFraming;
    QMap<QString, int> pendingCanFrameFormat;
    QMap<QString, quint8> pendingGuiAddress;
    QMap<QString, int> pendingProtocol;
    QMap<QString, QHostAddress> pendingIpAddress;
    QMap<QString, quint16> pendingRxPort;
    QMap<QString, quint16> pendingTxPort;
    QMap<QString, bool> pendingEnableBroadcast;
    QMap<QString, bool> pendingEnableSweep;
    QMap<QString, quint8> pendingSweepScanLower;
    QMap<QString, quint8> pendingSweepScanUpper;

    // Pending general values; an empty folder string leaves the stored folder as it is.
    QString pendingRegListFolderPath;
    QString pendingConfigFileFolderPath;
    QString pendingJsonFolderPath;
    QString pendingCustomMsgFolderPath;
    QString pendingLogFilesFolderPath;
    bool pendingEnableUdp = false;

    QMap<QString, PageSnapshot> snapshots;

    // Controls of the interface pages by device id.
    QMap<QString, QFormLayout *> formLayouts;
    QMap<QString, QComboBox *> protocolCombos;
    QMap<QString, QComboBox *> baudRateCombos;
    QMap<QString, QComboBox *> framingCombos;
    QMap<QString, QComboBox *> canFormatCombos;
    QMap<QString, QSpinBox *> guiAddressSpins;
    QMap<QString, QLineEdit *> ipAddressEdits;
    QMap<QString, QSpinBox *> rxPortSpins;
    QMap<QString, QSpinBox *> txPortSpins;
    QMap<QString, QComboBox *> discoveryCombos;
    QMap<QString, QSpinBox *> rangeStartSpins;
    QMap<QString, QSpinBox *> rangeEndSpins;
    QMap<QString, QLabel *> discoveryHelpLabels;
};
