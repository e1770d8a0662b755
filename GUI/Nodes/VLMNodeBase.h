#pragma once

#include "FirmwareCatalog.h"
#include "HwFwTexts.h"
#include "Message.h"
#include "ReglistGatewaySearch.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

class OnlineDatabase;
class PeriodicView;
class QAction;
class QMenu;
class Quaysight;
class ReglistMissingPanel;
class SerialBusSettings;
class VLMQuaysight;

// The page that stands for one connected node in its tab: finds the node's Reglist, has the
// node-session manager turn it into the node's online session, shows its content once the Reglist
// has loaded, carries the node menu and turns values typed into the register tree into
// node-protocol writes. Node kinds change the page through the virtual operations.
class VLMNodeBase : public QWidget
{
    Q_OBJECT

public:
    static constexpr quint8 defaultSerialNumberRegister = 224;
    static constexpr int writeFailureShownMs = 10000;

    VLMNodeBase(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
                VLMQuaysight *manager, QWidget *parent = nullptr);
    ~VLMNodeBase() override;

    // Stores the firmware words and looks up the Reglist; true once the page has started.
    bool setIdentity(uint32_t fwInfo, uint32_t fwBuild);
    // Opens the page's tab and puts the node menu on it.
    void buildNodeMenu(Quaysight *root, const QString &interfaceLabel);
    void setOnline(bool online);
    void attachSession(OnlineDatabase *session);
    // The session could not load its Reglist: the page goes back to its missing state.
    void sessionLoadFailed(const QString &fileName, const QString &folder);
    void updateActions();

    // Reglist naming and lookup.
    static QString identityString(bool padded, uint32_t hw, uint32_t fw, uint32_t build);
    static QString reglistNameForIdentity(const QString &identity);
    static HwFwTexts splitIdentityText(const QString &identity);
    static QString findSimilarReglist(const QString &folder, const QString &reference);
    static bool reglistNamesMatch(const QString &a, const QString &b);
    static QString gatewayWildcard(const QString &name);
    bool lookupReglist();
    bool reglistExists(const QString &folder) const;
    void showReglistMissingPanel(const QString &fileName, const QString &folder);
    void browseReglist();
    void startGatewayLookup();
    bool gatewaySearchRunning() const { return gatewaySearchActive; }

    uint8_t nodeId() const { return m_nodeId; }
    int nodeKind() const { return kind; }
    QString interfaceId() const { return ifaceId; }
    uint32_t hardwareInfo() const { return hwInfo; }
    QString reglistFile() const { return reglistFileValue; }
    QString identityText() const { return identity; }
    const HwFwTexts &identityTexts() const { return texts; }
    OnlineDatabase *session() const;
    ReglistMissingPanel *missingPanel() const;
    QMenu *nodeMenu() const;
    PeriodicView *onlineTreeView() const;
    bool isOnline() const { return online; }
    // The interface's own address as it is now, so writes follow a change in Settings.
    uint8_t guiAddress() const;

    virtual QString reglistFileName(bool padded);
    virtual QString reglistFolder() const;
    virtual Message writeRegisterReq(uint8_t reg, uint value);
    virtual uint8_t serialNumberRegister() const;
    virtual void buildPage();
    virtual bool autoOpenDatabase() const;
    virtual FirmwareCatalog::Target firmwareTarget() const;
    virtual QWidget *createOnlineView();
    virtual QMenu *createConfigurationMenu();
    virtual void splitIdentity();
    virtual QWidget *mainWidget();

signals:
    void writeMessage(Message msg);
    void readRegisterRequest(uint8_t reg);
    void writeRegisterRequest(uint8_t reg, bool is32bit);
    void openDbTabRequest(uchar nodeId);
    // A write the node did not take or did not answer, as told in the status bar.
    void writeFailureShown(QString text);

protected:
    VLMQuaysight *manager() const { return mgr; }
    uint32_t firmwareInfo() const { return fwInfo; }
    SerialBusSettings *interfaceSettings() const;
    void setIdentityTexts(const HwFwTexts &value) { texts = value; }
    Quaysight *root() const;
    QString interfaceLabel() const { return ifaceLabel; }

private:
    void onDatabaseLoaded();
    void onSessionWrite(const QString &address, uint value);
    void requestClose();
    void showWriteFailure(const QString &registerName, bool refused);
    void onGatewaySearchDone(const GatewaySearchResult &result, const QString &folder,
                             const std::string &accessToken);
    void onGatewayDownloadDone(const GatewayDownloadResult &result, const QString &name,
                               const QString &path, const QString &target);
    void openDatasheetDialog();

    QString ifaceId;
    uint8_t m_nodeId = 0;
    int kind = 0;
    uint32_t hwInfo = 0;
    uint32_t fwInfo = 0;
    uint32_t fwBuild = 0;
    QString identity;
    bool fwInfoKnown = false;
    bool fwBuildKnown = false;
    QPointer<VLMQuaysight> mgr;
    QString reglistFileValue;
    QPointer<SerialBusSettings> settings;
    QPointer<OnlineDatabase> sessionDb;
    QString ifaceLabel;
    QPointer<Quaysight> rootObject;
    QPointer<PeriodicView> treeView;
    QPointer<QMenu> menu;
    QPointer<QAction> closeAction;
    QPointer<QAction> firmwareAction;
    QPointer<QAction> datasheetAction;
    QPointer<ReglistMissingPanel> panel;
    bool gatewaySearchActive = false;
    QString gatewayFile; // the Reglist last downloaded from the server
    bool online = true;
    HwFwTexts texts;
};
