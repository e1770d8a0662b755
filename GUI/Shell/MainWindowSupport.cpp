// The support-dialog hook-up of the main window.

#include "MainWindow.h"

#include "Quaysight.h"
#include "SupportDialog.h"

#include <QPointer>
#include <QTreeWidget>

// Returns a reference to one function-local static, so assigning through it installs the hook for
// the whole program. It starts empty, and the lookup in showSupportDialog tests it before calling.
MainWindow::SessionLookupHook &MainWindow::sessionLookupHook()
{
    static SessionLookupHook hook;
    return hook;
}

void MainWindow::showSupportDialog()
{
    QList<SupportDialog::NodeEntry> entries;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *interfaceRow = tree->topLevelItem(i);
        for (int j = 0; j < interfaceRow->childCount(); ++j) {
            const QTreeWidgetItem *row = interfaceRow->child(j);
            // Rows that are not connected are left out; with none connected, the dialog still
            // opens, with an empty list.
            if (!row->data(0, ConnectedRole).toBool())
                continue;
            SupportDialog::NodeEntry entry;
            entry.label = nodeRowLabel(row);
            entry.interfaceId = row->data(0, InterfaceIdRole).toString();
            entry.interfaceName = interfaceRow->data(0, BaseLabelRole).toString();
            entry.nodeId = quint8(row->data(0, ItemIdRole).toInt());
            entries << entry;
        }
    }
    // The lookup can be called long after this method returns. It holds the pointer by value, and
    // a deleted manager turns it null, giving a null result.
    const QPointer<Quaysight> root(manager);
    auto lookup = [root](const QString &interfaceId, uchar nodeId) -> OnlineDatabase * {
        const SessionLookupHook &hook = sessionLookupHook();
        if (!root || !root->communication() || !hook)
            return nullptr;
        return hook(root->communication(), interfaceId, nodeId);
    };
    auto *dialog = new SupportDialog(entries, lookup, this);
    dialog->show();
}
