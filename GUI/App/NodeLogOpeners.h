#pragma once

#include <QString>
#include <QtGlobal>

class NodeLogManagerWindow;
class VLMQuaysight;

// The node-log openers the program installs in its hooks: the PDF report of a node's on-board
// log and the node's Log Manager window. One readout per node runs at a time, since two would
// take each other's replies.
namespace NodeLogOpeners {

void install();
void openNodeLogReport(VLMQuaysight *manager, quint8 nodeId, const QString &reportPath);
void openLogManager(VLMQuaysight *manager, quint8 nodeId);
// "Log Manager - <hardware id>-<revision> - <interface> (node <id>)"
QString logManagerTitle(quint32 hwInfo, const QString &interfaceName, quint8 nodeId);
void readLogManagerData(VLMQuaysight *manager, quint8 nodeId);
// The node's open Log Manager window, or null.
NodeLogManagerWindow *logManagerWindow(VLMQuaysight *manager, quint8 nodeId);
bool readoutRunning(VLMQuaysight *manager, quint8 nodeId);

} // namespace NodeLogOpeners
