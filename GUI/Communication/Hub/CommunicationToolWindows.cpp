// The three tool windows of each interface: message monitor, custom messages, command script.

#include "Communication.h"

#include "CommandScriptPlayer.h"
#include "CommandScriptWindow.h"
#include "CustomMessages.h"
#include "MainWindow.h"
#include "MessageMonitorWindow.h"
#include "VLMQuaysight.h"

namespace {

void showOnTop(QWidget *window)
{
    // The show methods below pass their lookup result straight in, so an unknown id ends here
    // without effect.
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

MessageMonitorWindow *Communication::messageMonitor(const QString &rawId) const
{
    // The result is null both for an unknown id and for a window that has been destroyed, as the
    // map holds QPointers. Callers must test it on every use.
    return monitorWindows.value(rawId);
}

CustomMessages *Communication::customMessages(const QString &rawId) const
{
    return customMessageWindows.value(rawId);
}

CommandScriptWindow *Communication::scriptWindow(const QString &rawId) const
{
    return scriptWindows.value(rawId);
}

void Communication::createToolWindows(const QString &rawId, const QString &prettyId)
{
    // Call this only while the interface has no windows. A second insert would replace the map
    // entries, and the earlier windows could no longer be reached to be hidden or deleted.
    monitorWindows.insert(rawId, new MessageMonitorWindow(rawId, prettyId, mainWindow));
    auto *custom = new CustomMessages(rawId, prettyId, mainWindow);
    customMessageWindows.insert(rawId, custom);
    auto *script = new CommandScriptWindow(rawId, prettyId, mainWindow);
    scriptWindows.insert(rawId, script);
    // Each step waits for the previous one to leave the interface (see passWriteFinalized).
    script->scriptPlayer()->setPacedByInterface(true);

    // The worker is looked up when a message is sent: none after an unplug, none sent.
    connect(custom, &CustomMessages::sendFrame, this, [this, rawId](const Message &msg) {
        // A queued call copies its argument, so msg need not outlive the lambda. That requires
        // Message to be a type known to Qt's meta-type system.
        invokeOnWorker(rawId, "sendWriteMessage", Q_ARG(Message, msg));
    });
    connect(script, &CommandScriptWindow::sendFrame, this, [this, rawId](const Message &msg) {
        invokeOnWorker(rawId, "sendWriteMessage", Q_ARG(Message, msg));
    });
}

void Communication::hideToolWindows(const QString &rawId, bool keepMonitor)
{
    // Hidden windows stay in the maps and keep serving the same raw id, so they can be shown again
    // later. With keepMonitor true, the traffic recorded so far stays on screen.
    if (!keepMonitor) {
        if (MessageMonitorWindow *monitor = messageMonitor(rawId))
            monitor->hide();
    }
    if (CustomMessages *custom = customMessages(rawId))
        custom->hide();
    // Hiding the script window also ends a running script.
    if (CommandScriptWindow *script = scriptWindow(rawId))
        script->stopAndHide();
}

void Communication::deleteToolWindows(const QString &rawId)
{
    // Later, and hidden at once: a window may be running a dialog of its own.
    const QList<QPointer<QWidget>> windows{monitorWindows.take(rawId).data(),
                                           customMessageWindows.take(rawId).data(),
                                           scriptWindows.take(rawId).data()};
    // Index 2 is the script window only because of the order in the list above; keep the two in
    // step. The cast gives null when there is no such window.
    if (CommandScriptWindow *script = qobject_cast<CommandScriptWindow *>(windows[2].data()))
        script->stopAndHide();
    for (const QPointer<QWidget> &window : windows) {
        // The pointer is tested again because stopping the script or hiding a window can run other
        // code that destroys one of them.
        if (window) {
            window->hide();
            window->deleteLater();
        }
    }
}

void Communication::passReplyToCustomMessages(const QString &rawId, const Message &msg)
{
    // Read replies come here only through onReadRegisterResponse; other messages come straight
    // from onRegisterUpdate.
    if (CustomMessages *custom = customMessages(rawId))
        custom->onReply(msg);
}

void Communication::passWriteFinalizedToBusTools(const QString &rawId, uchar nodeId, uchar reg,
                                                 bool ok)
{
    // This call is what paces a running script. Every finished write is passed on, whoever
    // requested it, with the node and register to identify it.
    if (CommandScriptWindow *script = scriptWindow(rawId))
        script->scriptPlayer()->onWriteFinalized(nodeId, reg, ok);
    if (CustomMessages *custom = customMessages(rawId))
        custom->onWriteFinalized(nodeId, reg, ok);
}

void Communication::showMessageMonitor(const QString &id)
{
    showOnTop(messageMonitor(id));
}

void Communication::showCustomMessages(const QString &id)
{
    showOnTop(customMessages(id));
}

void Communication::showScript(const QString &id)
{
    showOnTop(scriptWindow(id));
}

void Communication::showInterfacePlot(const QString &id)
{
    // The plot belongs to the node keeper and not to the tool windows, so it is reached without
    // the window maps.
    if (VLMQuaysight *keeper = nodeKeepers.value(id))
        keeper->openInterfacePlot();
}

OnlineDatabase *Communication::onlineDatabase(const QString &rawId, uchar nodeId) const
{
    VLMQuaysight *keeper = nodeKeepers.value(rawId);
    // Callers must expect null, which is the answer whenever the interface has no keeper.
    return keeper ? keeper->findSession(nodeId) : nullptr;
}
