#pragma once

#include "FirmwareCatalog.h"
#include "LoaderTypes.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

class BaudRateValidator;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class SerialBusSettings;
class ToggleSlider;

namespace FwLoader {
class FirmwareLoaderWorker;
}

// Worker messages end with "\r"; the log shows each as lines of its own without a trailing break.
QString normalizeLogText(const QString &text);

// The tab through which an engineer updates one node's firmware. Does no bus work itself: hands
// jobs to its worker on a thread of its own and shows the worker's messages, progress and state.
class FirmwareLoaderPanel : public QWidget
{
    Q_OBJECT

public:
    // The lowest rate the baud rate field takes.
    static constexpr int lowestBaudRate = 300;

    explicit FirmwareLoaderPanel(QWidget *parent = nullptr);
    ~FirmwareLoaderPanel() override;

    void appendLog(const QString &text);
    void appendToNewestLine(const QString &text);
    void selectInterface(const QString &interfaceId);
    void suggestFirmwareFor(const FirmwareCatalog::Target &target);

    bool eventFilter(QObject *watched, QEvent *event) override;
    // True once the panel is being closed: the shell then makes a new one when asked.
    bool isClosing() const;

signals:
    void openCommSettingsRequested(const QString &interfaceId);
    void disconnectInterfaceRequested(const QString &interfaceId);
    void interfaceSelected(const QString &interfaceId);

public slots:
    void refreshInterfaces();
    void onBrowseFirmwareFile();
    void onProtocolChanged(int index);
    void onInterfaceIndexChanged(int index);
    void onStatusInterfaceIndexChanged(int index);
    void onToggleCommandLine(bool visible);
    void onExecuteCommandLine();
    void onShowCommandHelp();
    void onSingleStepToggled(bool enabled);
    void onEraseProgramVerifyClicked();
    void onWorkerState(const FwLoader::LoaderState &state);
    void onProtocolSwitched(FwLoader::Protocol protocol);
    void onInterfacesInUse(const QStringList &interfaceIds);

protected:
    bool event(QEvent *event) override;

private:
    // How the panel lets its worker go: waiting for its thread up to a deadline, with the
    // window's events flowing or not, or not at all (at quit, shutdown waits for it).
    enum class WorkerStop { Wait, WaitWithEvents, HandOver };
    void stopWorker(WorkerStop how);
    QPushButton *makeOperationButton(QWidget *parent, const QString &text,
                                     FwLoader::Operation operation);
    void buildUi();
    QGroupBox *buildTargetGroup();
    QGroupBox *buildFirmwareGroup();
    QGroupBox *buildExtendedControlGroup();

    void startOperation(FwLoader::Operation op);
    FwLoader::Job buildJob() const;
    bool showReportNotice(const FwLoader::Job &job);
    bool confirmTakeOver(const QStringList &ids, const QStringList &names);
    void scheduleAutoOpen();
    void watchInterfaceSettings(const QString &interfaceId, QMetaObject::Connection &settingsConn,
                                QMetaObject::Connection &stateConn);
    void setFirmwareFile(const QString &path);
    void onOpenSwitchToggled(bool on);
    void onEnterBootloaderClicked();
    void onBaudRateEntered();
    void onDownloadFromGateway();
    void showServerMessage(const QString &text);

    void updateControls();
    void updateInterfaceInfo();
    void fillInterfaceCombo(QComboBox *combo, const QString &preferredId, bool serialOnly);
    void fillBaudRates();
    void setBaudRate(int rate);
    int baudRate() const;
    int protocol() const;
    int fileFormat() const;
    bool isSerialInterface() const;
    QString selectedInterface() const;
    QString statusInterface() const;
    void requestCancel(QPushButton *button);

    QLineEdit *firmwareFileEdit = nullptr;
    QPushButton *browseButton = nullptr;
    QComboBox *formatCombo = nullptr;
    QComboBox *protocolCombo = nullptr;
    QCheckBox *canNodeViaWirelineCheck = nullptr;
    QComboBox *interfaceCombo = nullptr;
    bool protocolSetByInterface = false;
    QComboBox *baudCombo = nullptr;
    BaudRateValidator *baudValidator = nullptr;
    QLabel *baudLabel = nullptr;
    QComboBox *statusPortCombo = nullptr;
    QLabel *statusPortLabel = nullptr;
    QLabel *interfaceInfoLabel = nullptr;
    QLabel *warningLabel = nullptr;
    QMetaObject::Connection interfaceSettingsConnection;
    QMetaObject::Connection interfaceStateConnection;
    QMetaObject::Connection statusSettingsConnection;
    QMetaObject::Connection statusStateConnection;
    QString lastSelectedInterface;
    bool firstSelection = true;
    QLineEdit *serialNumberEdit = nullptr;
    ToggleSlider *openSwitch = nullptr;
    QPushButton *enterBootloaderButton = nullptr;
    QPushButton *eraseProgramVerifyButton = nullptr;
    QPushButton *startApplicationButton = nullptr;
    QPushButton *scanButton = nullptr;
    QPushButton *readHwInfoButton = nullptr;
    QPushButton *readFwInfoButton = nullptr;
    QPushButton *readNodeAddressButton = nullptr;
    QPushButton *readBootInfoButton = nullptr;
    QCheckBox *singleStepCheck = nullptr;
    QPushButton *eraseButton = nullptr;
    QPushButton *programButton = nullptr;
    QPushButton *verifyButton = nullptr;
    QTextEdit *logView = nullptr;
    QProgressBar *progressBar = nullptr;
    QLineEdit *commandLineEdit = nullptr;
    QPushButton *commandLineButton = nullptr;
    QStringList commandHistory;
    int historyIndex = 0;
    QLabel *serverLabel = nullptr;
    QComboBox *suggestionsCombo = nullptr;
    QPushButton *downloadButton = nullptr;
    FirmwareCatalog::Target lastTarget;
    QList<FirmwareCatalog::FirmwareFile> suggestions;
    int searchGeneration = 0;
    bool searching = false;
    bool downloading = false;
    // Null once the worker is stopped or left to end on its own.
    QThread *workerThread = nullptr;
    FwLoader::FirmwareLoaderWorker *worker = nullptr;
    FwLoader::LoaderState state;
    QStringList interfacesInUse;
    bool wantOpen = true;
    bool autoOpenPending = false;
    // The destructor waits for the worker with events flowing: nothing new may start then.
    bool tearingDown = false;
};
