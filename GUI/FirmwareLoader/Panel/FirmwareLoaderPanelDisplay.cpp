// How the panel shows the loader's state: enabled controls, the two buttons with changing roles,
// the interface summary and the interface and bit-rate lists.
#include "FirmwareLoaderPanel.h"

#include "CommunicationSettings.h"
#include "Constants.h"
#include "InterfaceKind.h"
#include "SerialBusSettings.h"
#include "ToggleSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <algorithm>

namespace {

// Whatever is neither CAN nor UDP counts as serial here. fillInterfaceCombo uses this to leave
// such interfaces out of the status port list, and fillBaudRates to hide the rate field for them.
bool isCanOrUdp(int interfaceType)
{
    return InterfaceKind::isCan(interfaceType) || interfaceType == InterfaceKind::udpType;
}

} // namespace

// Works out every control anew from state and the current widget contents and keeps no memory of
// its own, so it can be called again at any time. Handlers call it after they change something it
// reads.
void FirmwareLoaderPanel::updateControls()
{
    const bool idle = !state.busy;
    const int p = protocol();
    const bool noInterface = selectedInterface().isEmpty();
    // Only the Wireline protocol needs a second port; for the others an empty status port must not
    // keep the switch disabled.
    const bool statusReady = p != FwLoader::Wireline || !statusInterface().isEmpty();
    const bool noFile = firmwareFileEdit->text().isEmpty();
    const bool singleStep = singleStepCheck->isChecked();
    const bool bootCancel = state.busy && state.operation == FwLoader::EnterBootloader;
    // bootCancel and stepCancel exclude each other through the operation, so at most one of the
    // two buttons reads Cancel while a job runs.
    const bool stepCancel =
        state.busy && state.cancellable && state.operation != FwLoader::EnterBootloader;
    const bool connected = idle && state.connected;

    // An open interface keeps the switch enabled even with nothing selected, so that it can still
    // be closed.
    openSwitch->setEnabled(idle && (state.interfaceOpen || (!noInterface && statusReady)));
    // During a job the switch stays where the user put it. Once idle it shows the real state, so
    // it falls back to 0 after a failed open. Signals are blocked so that this write does not look
    // like a user toggle.
    if (idle) {
        const bool blocked = openSwitch->blockSignals(true);
        openSwitch->setValue(state.interfaceOpen ? 1 : 0);
        openSwitch->blockSignals(blocked);
        openSwitch->updateOnProperty(openSwitch->value());
    }
    openSwitch->setToolTip(state.interfaceOpen
                               ? tr("Close the interface (Quaysight can use it again)")
                               : tr("Open the interface for the firmware loader. Quaysight "
                                    "cannot use it until it is closed again."));

    enterBootloaderButton->setEnabled((idle && state.interfaceOpen) ||
                                      (bootCancel && state.cancellable));
    if (p == FwLoader::Wireline)
        enterBootloaderButton->setText(state.fwUploadMode ? tr("Exit Upload Mode")
                                                          : tr("Enter Upload Mode"));
    else
        enterBootloaderButton->setText(bootCancel ? tr("Cancel") : tr("Enter Bootloader"));

    // Cancelling needs no firmware file, while starting needs both a connected unit and a file.
    eraseProgramVerifyButton->setEnabled(stepCancel || (connected && !noFile));
    eraseProgramVerifyButton->setText(stepCancel ? tr("Cancel") : tr("Erase / Program / Verify"));
    startApplicationButton->setEnabled(connected && p != FwLoader::Wireline && state.appValid);
    // Scanning needs an open interface on which no unit is connected yet.
    scanButton->setEnabled(idle && state.interfaceOpen && !state.connected &&
                           p != FwLoader::Telemetry1x && p != FwLoader::Wireline);
    const bool node2x = connected && p == FwLoader::Node2x;
    readHwInfoButton->setEnabled(node2x && state.hwInfoKnown);
    readFwInfoButton->setEnabled(node2x && state.fwInfoKnown);
    readNodeAddressButton->setEnabled(node2x && state.nodeAddressKnown);
    readBootInfoButton->setEnabled(node2x);
    eraseButton->setEnabled(connected && singleStep && p != FwLoader::Wireline);
    programButton->setEnabled(connected && singleStep && !noFile);
    verifyButton->setEnabled(connected && singleStep);
    protocolCombo->setEnabled(idle);
    baudCombo->setEnabled(idle);
    interfaceCombo->setEnabled(idle && interfaceCombo->count() > 0);
    statusPortCombo->setEnabled(idle && statusPortCombo->count() > 0);
    browseButton->setEnabled(idle);
    suggestionsCombo->setEnabled(idle && !downloading);
    downloadButton->setEnabled(idle && !downloading && !searching &&
                               suggestionsCombo->currentIndex() >= 0);
    formatCombo->setEnabled(idle);
    canNodeViaWirelineCheck->setEnabled(idle);
    serialNumberEdit->setEnabled(idle && p == FwLoader::Node2x);
}

// Fills the summary line and the warning. It also has a side effect: when no needed interface is
// connected in the main program, it asks for an automatic open. It runs on settings and connection
// signals too, so an interface released there can be opened here without a click.
void FirmwareLoaderPanel::updateInterfaceInfo()
{
    CommunicationSettings *store = CommunicationSettings::instance();
    const QString id = selectedInterface();
    const SerialBusSettings *s = id.isEmpty() ? nullptr : store->settingsFor(id);
    if (!s) {
        interfaceInfoLabel->setText(tr("Plug in an interface - it appears here automatically"));
        warningLabel->hide();
        return;
    }
    const int type = s->interfaceType;
    const QString name = Constants::interfaceTypeNames.value(type, QStringLiteral("Interface"));
    const int p = protocol();
    QString text;
    if (InterfaceKind::isCan(type)) {
        const QString frames = s->canFrameFormat == 2   ? QStringLiteral("auto")
                               : s->canFrameFormat == 1 ? QStringLiteral("29-bit")
                                                        : QStringLiteral("11-bit");
        // Six significant digits keep odd rates readable: 500000 gives 500 and 83333 gives 83.333.
        text = tr("%1  |  %2 kbit/s  |  %3 ID")
                   .arg(name, QString::number(s->baudRate / 1000.0, 'g', 6), frames);
    } else if (type == InterfaceKind::udpType) {
        text = tr("%1  |  %2  rx %3 / tx %4")
                   .arg(name, s->ipAddress.toString(), QString::number(s->rxPort),
                        QString::number(s->txPort));
    } else if (p == FwLoader::Telemetry1x) {
        text = tr("%1  |  Telemetry 1.x").arg(name);
    } else {
        // Framing counts as off for type 6 with protocol 1, whatever its framing field holds. The
        // same pair makes onInterfaceIndexChanged choose Telemetry 1.x.
        const bool framingOn = !(type == 6 && s->protocol == 1) && s->framing == 1;
        text = tr("%1  |  framing %2")
                   .arg(name, framingOn ? QStringLiteral("on") : QStringLiteral("off"));
    }
    interfaceInfoLabel->setText(text);

    // Collects the names of needed interfaces that the main program has connected. The status port
    // matters only for Wireline, where two busy ports are joined into one message.
    QStringList held;
    if (s->connected)
        held << interfaceCombo->currentText();
    if (p == FwLoader::Wireline) {
        const QString statusId = statusInterface();
        const SerialBusSettings *status = statusId.isEmpty() ? nullptr : store->settingsFor(statusId);
        if (status && status->connected)
            held << statusPortCombo->currentText();
    }
    if (held.isEmpty()) {
        warningLabel->hide();
        scheduleAutoOpen();
    } else {
        warningLabel->setText(tr("%1 is connected in Quaysight. Disconnect it before programming.")
                                  .arg(held.join(tr(" and "))));
        warningLabel->show();
    }
}

// Rebuilds the list with signals blocked, so no index handler runs for the passing states. The
// caller has to run the handlers afterwards, as refreshInterfaces does. The selection goes to the
// preferred id, then to the fallback, then to the first entry, and is -1 for an empty list.
void FirmwareLoaderPanel::fillInterfaceCombo(QComboBox *combo, const QString &preferredId,
                                             bool serialOnly)
{
    const bool wasBlocked = combo->blockSignals(true);
    combo->clear();
    CommunicationSettings *store = CommunicationSettings::instance();
    int fallback = -1;
    // Keys come in ascending order of raw id.
    const QStringList ids = store->deviceIds();
    for (const QString &id : ids) {
        const SerialBusSettings *s = store->settingsFor(id);
        if (!s || !s->present || (serialOnly && isCanOrUdp(s->interfaceType)))
            continue;
        // The raw id travels as item data, which selectedInterface and statusInterface read back;
        // the text is only for display.
        combo->addItem(s->prettyId.isEmpty() ? id : s->prettyId, id);
        // Remembers the first type 6 interface with protocol 1 as default for the status port. The
        // index is that of the item just added: if it is the second one listed, count is 2 and
        // fallback becomes 1.
        if (serialOnly && fallback < 0 && s->interfaceType == 6 && s->protocol == 1)
            fallback = combo->count() - 1;
    }
    int index = combo->findData(preferredId, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        index = fallback >= 0 ? fallback : (combo->count() > 0 ? 0 : -1);
    combo->setCurrentIndex(index);
    combo->setEnabled(combo->count() > 0 && !state.busy);
    combo->blockSignals(wasBlocked);
}

// Besides filling the list, this decides whether the rate field is hidden, and buildJob passes
// rate 0 for a hidden field.
void FirmwareLoaderPanel::fillBaudRates()
{
    const QString id = selectedInterface();
    const SerialBusSettings *s = id.isEmpty() ? nullptr : CommunicationSettings::instance()->settingsFor(id);
    const bool serial = s && !isCanOrUdp(s->interfaceType);
    baudCombo->setVisible(serial);
    baudLabel->setVisible(serial);
    if (!serial)
        return;
    // Works on a copy, so adding 38400 does not alter the interface's own list. That rate has to
    // be on offer because choosing Telemetry 1.x sets it.
    QList<int> rates = s->baudRates;
    if (!rates.contains(38400))
        rates << 38400;
    std::sort(rates.begin(), rates.end());
    const bool wasBlocked = baudCombo->blockSignals(true);
    baudCombo->clear();
    for (int rate : std::as_const(rates))
        baudCombo->addItem(QString::number(rate), rate);
    // A rate stored for this interface id wins over the rate in its settings.
    setBaudRate(QSettings().value(QStringLiteral("FirmwareLoader/baud/") + id, s->baudRate).toInt());
    baudCombo->blockSignals(wasBlocked);
}

// Tells the validator first, because baudRate falls back to that rate when the text is not
// acceptable. A rate missing from the list is written as free text. Signals are not blocked here;
// callers that want silence block them.
void FirmwareLoaderPanel::setBaudRate(int rate)
{
    baudValidator->setLastRate(rate);
    const int index = baudCombo->findData(rate);
    if (index >= 0)
        baudCombo->setCurrentIndex(index);
    else
        baudCombo->setEditText(QString::number(rate));
}

int FirmwareLoaderPanel::baudRate() const
{
    // Text the field would not take counts as the rate it held before.
    return baudValidator->rateOf(baudCombo->currentText());
}
