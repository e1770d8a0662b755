#pragma once

#include <QDialog>
#include <QFileInfoList>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class OnlineDatabase;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTemporaryDir;
class QTimer;

// "Contact Support": the support address and system information, an e-mail to support through
// the desktop's mail handler, and a ZIP support package for one connected node with its
// description, its configuration read from the node now and its register change logs.
class SupportDialog : public QDialog
{
    Q_OBJECT

public:
    struct NodeEntry
    {
        QString label;
        QString interfaceId;   // raw id
        QString interfaceName; // display name
        quint8 nodeId = 0;
    };
    using SessionLookup = std::function<OnlineDatabase *(const QString &interfaceId, uchar nodeId)>;

    static constexpr int exportTimeoutMs = 120000;
    static constexpr int copiedFlashMs = 1200;

    SupportDialog(const QList<NodeEntry> &entries, SessionLookup lookup, QWidget *parent = nullptr);
    ~SupportDialog() override;

    static QString systemInformationText();
    static QString subject();
    static QString cleanFileName(const QString &text);
    static QString sizeText(qint64 bytes);
    static QFileInfoList changeLogFiles(const NodeEntry &entry);

    QString systemInformation() const { return sysInfo; }
    QString zipPath;
    bool zipCreated = false;

private:
    void composeEmail(const QString &extra);
    void writeEmail();
    void copyAddress();
    void copyAll();
    void flashCopied(QPushButton *button);
    void showInFolder();
    void updatePackageControls();
    void setBusy(bool busy, const QString &status = QString());
    void createPackage();
    void exportFinished(const QString &path, bool ok, const QString &reason);
    void exportTimeout();
    void buildPackage(const QString &configPath, bool configOk,
                      const QString &configFailure = QString());
    int selectedIndex() const;

    QList<NodeEntry> nodes;
    SessionLookup sessionLookup;
    QString sysInfo;
    QComboBox *nodeCombo = nullptr;
    QCheckBox *configCheck = nullptr;
    QCheckBox *logCheck = nullptr;
    QPushButton *createButton = nullptr;
    QPushButton *showButton = nullptr;
    QLabel *statusLabel = nullptr;
    QPointer<OnlineDatabase> pendingExport;
    std::unique_ptr<QTemporaryDir> tempDir;
    QTimer *exportTimer = nullptr;
    bool cursorOverridden = false;
};
