#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class AboutDialog;
class AboutQtDialog;
class CommunicationSettingsDialog;
class MainWindow;
class NotificationCenter;
class QMenu;
class QWidget;
namespace FirmwareCatalog {
struct Target;
}

// The application's root object and the one tab host: every view shown as a tab of the main
// window is added, marked and closed through it. Exactly one exists, built by main.
class Quaysight : public QObject
{
    Q_OBJECT

public:
    Quaysight();
    ~Quaysight() override;

    MainWindow *mainWindow() const;

    // The interface hub, made right after the main window as its child. Its library builds on
    // this one, so the program installs the factory that makes it; without one there is no hub.
    // The shell knows it only as an object that it owns.
    using CommunicationFactory = QObject *(*)(MainWindow *window, Quaysight *root);
    static void setCommunicationFactory(CommunicationFactory factory);
    QObject *communication() const;
    // The notification service, a child of this object; it outlives the main window.
    NotificationCenter *notificationCenter() const;

    int addTab(QWidget *page, const QIcon &icon, const QString &title, const QString &interfaceId,
               quint8 nodeId);
    int addNodeViewTab(QWidget *page, const QIcon &icon, const QString &interfaceId,
                       const QString &label, quint8 nodeId, int kind);
    void openNodeTab(QWidget *page, const QString &interfaceId, const QString &label, quint8 nodeId,
                     int nodeKind);

    // Node views: the label is the interface's display name, used when the node has no row.
    void openConfigurationMenuTab(QWidget *page, const QString &interfaceId, const QString &label,
                                  quint8 nodeId);
    void openConfigurationFileTab(QWidget *page, const QString &interfaceId, const QString &label,
                                  quint8 nodeId);
    void openOscilloscopeTab(QWidget *page, const QString &interfaceId, const QString &label,
                             quint8 nodeId);
    void openTrendTab(QWidget *page, const QString &interfaceId, const QString &label,
                      quint8 nodeId);
    void openBarPlotTab(QWidget *page, const QString &interfaceId, const QString &label,
                        quint8 nodeId);
    // A trend over every node of an interface, titled with the interface's label.
    void openInterfaceTrendTab(QWidget *panel, const QString &interfaceId, const QString &label);
    // Tools menu: a saved trend file as a tab, through the installed opener.
    void openPlotData();
    // Tools menu: a saved oscilloscope recording as a tab, through the installed opener.
    void openOscilloscopeFile();

    QString nodeTabTitle(const QString &interfaceId, const QString &label, quint8 nodeId,
                         int kind) const;
    void setTabMenuButton(int tabIndex, QMenu *menu);
    int findNodeTab(const QString &interfaceId, quint8 nodeId) const;
    void closeNodeTabs(const QString &interfaceId, quint8 nodeId);
    void onTabCloseRequested(int index);
    void restoreTabDecorations(QWidget *page, int index);

    // Offline look: greyed tab text and icon, and a cover that blocks clicks on the node's pages
    // while letting the wheel scroll what lies under it.
    void setNodeTabsOnline(const QString &interfaceId, quint8 nodeId, bool online);
    void setOfflineOverlay(QWidget *page, bool on);
    // Keeps covers sized with their pages; never stops an event.
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Tools menu: kind 0 a text Reglist, 1 a JSON one; an empty path asks for the file.
    void openReglistFile(quint8 kind, const QString &path, const QString &interfaceId,
                         quint8 nodeId);
    // The file is read in the background; its tab opens once it has read whole.
    void openIniFile(const QString &interfaceId, quint8 nodeId);

    // The one non-modal communication settings dialog, created on first use.
    CommunicationSettingsDialog *communicationSettingsDialog();
    void showCommunicationSettings(const QString &interfaceId);
    void showInterfaceSettings();
    void editInterfaceSettings(const QString &interfaceId);

    // The Firmware Loader, through the opener main installs; with a target, set up for that node.
    void openFirmwareLoader();
    void openFirmwareLoaderFor(const QString &interfaceId, const FirmwareCatalog::Target &target);
    // The one Firmware Loader panel while it exists; the opener makes it and hands it over here.
    QWidget *firmwareLoaderPanel() const;
    void setFirmwareLoaderPanel(QWidget *panel);
    // Brings a page forward: its tab becomes current, or its detached window is activated.
    void showTabPage(QWidget *page);
    // Help > About and About Qt: the dialogs made at start-up, run modally.
    void showAbout();
    void showAboutQt();

private slots:
    void onReglistFileLoaded();

private:
    void showIniLoadFailure(const QString &path, const QString &refused);
    // A tab whose open the user cancelled goes; if it was in front, the tab they came from is
    // again.
    void removeCancelledTab(QWidget *page, QWidget *cameFrom);
    MainWindow *window = nullptr;
    AboutQtDialog *aboutQtDialog = nullptr;
    AboutDialog *aboutDialog = nullptr;
    QPointer<QObject> hub;
    NotificationCenter *notifications = nullptr;
    QPointer<CommunicationSettingsDialog> commSettingsDialog;
    QPointer<QWidget> firmwareLoader;
};

// The tab icon of a node kind.
QIcon nodeKindIcon(int kind);

// A single greyed pixmap, so that the icon looks switched off in every mode.
QIcon greyedIcon(const QIcon &icon);
