#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <functional>

class OnlineDatabase;
class QWidget;
class Quaysight;
class VLMNodeBase;
class VLMQuaysight;
namespace FirmwareCatalog {
struct Target;
}

// What the program installs so that the libraries below it reach the views of the ones above
// (device views, plots, the node log, the Firmware Loader), next to the hub's factory on
// Quaysight. Installed by main before the root object is made; GUI thread only. An opener that
// is not installed leaves its menu entries out.
class AppHooks
{
public:
    // A page for the nodes of one kind; a kind without one gets the base node page.
    using NodePageFactory =
        std::function<VLMNodeBase *(const QString &interfaceId, quint8 nodeId, quint32 hwInfo,
                                    int nodeKind, VLMQuaysight *manager, QWidget *parent)>;
    // A view of one node's session (parented to the node's page), or of every node of the
    // manager's interface when session is null; the opener wires it to the manager and adds its
    // tab through the root object.
    using NodeViewOpener = std::function<void(VLMQuaysight *manager, OnlineDatabase *session,
                                              quint8 nodeId, QWidget *parent)>;
    // The node's on-board log read into the PDF report at reportPath.
    using NodeLogOpener =
        std::function<void(VLMQuaysight *manager, quint8 nodeId, const QString &reportPath)>;
    // The node's Log Manager window, reading the log as it opens.
    using NodeLogWindowOpener = std::function<void(VLMQuaysight *manager, quint8 nodeId)>;
    // The Firmware Loader; with a target, set up for that node of that interface.
    using FirmwareLoaderOpener = std::function<void(Quaysight *root, const QString &interfaceId,
                                                    const FirmwareCatalog::Target *target)>;
    using RootOpener = std::function<void(Quaysight *root)>;

    // The one set of hooks of the process.
    static AppHooks &installed();

    NodePageFactory nodePageFactory(int nodeKind) const;

    QHash<int, NodePageFactory> nodePages;
    NodeViewOpener trend;
    NodeViewOpener oscilloscope;
    NodeLogOpener nodeLog;
    NodeLogWindowOpener logManager;
    FirmwareLoaderOpener firmwareLoader;
    // Tools > "Open &Plot file (.csv)": a saved trend file as a tab.
    RootOpener plotData;
    // Tools > "Open &Oscilloscope file (.csv)": a saved oscilloscope recording as a tab.
    RootOpener oscilloscopeData;
};
