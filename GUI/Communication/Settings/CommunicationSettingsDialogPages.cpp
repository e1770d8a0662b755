// The interface pages of CommunicationSettingsDialog: pending values, the page builders, the
// protocol-dependent rows, the IP mark and the defaults of one page.

#include "CommunicationSettingsDialog.h"

#include "CommunicationSettings.h"
#include "Constants.h"
#include "HelpButton.h"
#include "InterfaceKind.h"
#include "SerialBusSettings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// One width shared by fixedCombo and fixedSpin and by the IP field, so the controls line up in one
// column on each page.
constexpr int controlWidth = 220;
// The rates stored as item data behind the modem names in updateModemCombo. Choosing a modem
// therefore still ends up as a plain number in pendingBaudRate.
constexpr int topsideModemBaudRate = 115200;
constexpr int downholeModemBaudRate = 125000;

// Indexed by discovery mode: 0, 1 and 2 are also the item positions in the discovery combo, so the
// order here has to match the order there. The macro only marks the texts for extraction;
// discoveryDescription translates them when they are needed.
const char *const discoveryDescriptions[] = {
    QT_TRANSLATE_NOOP("CommunicationSettingsDialog",
                      "Sends nothing to find nodes. A node is detected only when it streams "
                      "messages."),
    QT_TRANSLATE_NOOP("CommunicationSettingsDialog",
                      "Periodically sends one broadcast frame; every node that answers is "
                      "detected."),
    QT_TRANSLATE_NOOP("CommunicationSettingsDialog",
                      "Never broadcasts. Asks each node ID in the range below individually -- use "
                      "this for nodes or links that don't answer broadcasts."),
};

// The clamp keeps the array access in range for an odd index: -1, which a combo box reports when
// nothing is selected, gives the text of mode 0, and 7 would give that of mode 2.
QString discoveryDescription(int mode)
{
    return QCoreApplication::translate("CommunicationSettingsDialog",
                                       discoveryDescriptions[qBound(0, mode, 2)]);
}

QComboBox *fixedCombo(QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setFixedWidth(controlWidth);
    return combo;
}

QSpinBox *fixedSpin(QWidget *parent, int minimum, int maximum, int value)
{
    auto *spin = new QSpinBox(parent);
    spin->setFixedWidth(controlWidth);
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    return spin;
}

// Items appear in ascending key order because QMap iterates sorted. The key travels as item data,
// so readers must use currentData and not the position. The name itself is the source text for the
// translation lookup.
void fillNames(QComboBox *combo, const QMap<int, QString> &names)
{
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        combo->addItem(QCoreApplication::translate("CommunicationSettingsDialog",
                                                   it.value().toUtf8().constData()),
                       it.key());
}

// Leaves the current selection alone when no item carries the value. With a freshly filled combo
// box that means the first item stays selected.
void selectData(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// A QFormLayout row has its label as a separate widget, so hiding the field alone would leave the
// label standing. Null fields are accepted because updateModemCombo passes controls that a page
// may not have.
void setRowVisible(QFormLayout *form, QWidget *field, bool visible)
{
    if (!field)
        return;
    field->setVisible(visible);
    if (QWidget *label = form->labelForField(field))
        label->setVisible(visible);
}

} // namespace

// Fills the pending maps and the snapshot from the settings object. The page builders read their
// starting values from these maps, so this has to run before them. Only values that fit the kind
// of interface get an entry; a missing protocol entry, for example, is read as 0 in
// updateModemCombo.
void CommunicationSettingsDialog::initPendingValues(const QString &deviceId, SerialBusSettings *s)
{
    const Kind kind = kindOf(s->interfaceType);
    // Both the pending value and the snapshot take this converted protocol. They start out equal
    // even if the conversion differs from s->protocol, so opening the page does not count as an
    // edit.
    const int storedProtocol = InterfaceKind::effectiveProtocol(s->interfaceType, s->protocol);
    if (kind == Kind::Can || kind == Kind::Serial) {
        pendingBaudRate.insert(deviceId, s->baudRate);
        pendingCanFrameFormat.insert(deviceId, s->canFrameFormat);
    }
    if (kind == Kind::Udp || kind == Kind::Serial)
        pendingFraming.insert(deviceId, s->framing);
    if (kind == Kind::Udp) {
        pendingIpAddress.insert(deviceId, s->ipAddress);
        pendingRxPort.insert(deviceId, s->rxPort);
        pendingTxPort.insert(deviceId, s->txPort);
    }
    if (kind == Kind::Serial)
        pendingProtocol.insert(deviceId, storedProtocol);
    pendingGuiAddress.insert(deviceId, s->guiAddress);
    pendingEnableBroadcast.insert(deviceId, s->enableBroadcast);
    pendingEnableSweep.insert(deviceId, s->enableSweep);
    pendingSweepScanLower.insert(deviceId, s->sweepScanLower);
    pendingSweepScanUpper.insert(deviceId, s->sweepScanUpper);

    // Unlike the pending maps, the snapshot copies every field whatever the kind of interface.
    PageSnapshot snapshot;
    snapshot.baudRate = s->baudRate;
    snapshot.framing = s->framing;
    snapshot.canFrameFormat = s->canFrameFormat;
    snapshot.guiAddress = s->guiAddress;
    snapshot.protocol = storedProtocol;
    snapshot.ipAddress = s->ipAddress;
    snapshot.rxPort = s->rxPort;
    snapshot.txPort = s->txPort;
    // Folds the two stored flags into one mode, with sweep taking precedence: both set gives 2,
    // broadcast alone 1, neither 0. addDiscoveryRows uses the same rule, so the combo box and the
    // snapshot agree at the start.
    snapshot.discoveryMode = s->enableSweep ? 2 : (s->enableBroadcast ? 1 : 0);
    snapshot.sweepScanLower = s->sweepScanLower;
    snapshot.sweepScanUpper = s->sweepScanUpper;
    snapshots.insert(deviceId, snapshot);
}

// Creates the part common to all pages and hands the empty form back through the out parameter,
// which must not be null. The form is installed on the group box, so callers get the group as
// form->parentWidget() and use it as parent for their controls.
QWidget *CommunicationSettingsDialog::makePageFrame(const QString &objectName,
                                                    const QString &deviceId, QFormLayout **form)
{
    auto *page = new QWidget(this);
    page->setObjectName(objectName);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);

    // Starts hidden and is registered by device id, so that it can be shown later without
    // searching the page.
    auto *warning =
        new QLabel(tr("Disconnect the interface to modify communication settings."), page);
    warning->setObjectName(QStringLiteral("WarningLabel"));
    warning->setWordWrap(true);
    warning->hide();
    warningLabels.insert(deviceId, warning);
    layout->addWidget(warning);

    auto *group = new QGroupBox(tr("Communication"), page);
    groupBoxes.insert(deviceId, group);
    *form = new QFormLayout(group);
    (*form)->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    (*form)->setHorizontalSpacing(12);
    (*form)->setVerticalSpacing(10);
    layout->addWidget(group);
    // The stretch takes up the spare height and keeps the group box at the top of the page.
    layout->addStretch();
    return page;
}

// The item data differs from the position: the first item carries 2, the second 0, the third 1.
// Selecting or reading by index would therefore swap the formats; use selectData and currentData.
void CommunicationSettingsDialog::fillCanFormatCombo(QComboBox *combo)
{
    combo->addItem(tr("Auto-detect per node"), 2);
    combo->addItem(tr("Base (11-bit)"), 0);
    combo->addItem(tr("Extended (29-bit)"), 1);
}

void CommunicationSettingsDialog::addFramingRow(const QString &deviceId, QFormLayout *form)
{
    auto *framing = fixedCombo(form->parentWidget());
    fillNames(framing, Constants::enableNames);
    // Selected before the signal is connected, so showing the stored value does not run the
    // handler.
    selectData(framing, pendingFraming.value(deviceId));
    framingCombos.insert(deviceId, framing);
    form->addRow(tr("Framing:"), framing);
    connect(framing, &QComboBox::currentIndexChanged, this, [this, deviceId, framing] {
        pendingFraming.insert(deviceId, framing->currentData().toInt());
        updateSaveButton();
    });
}

void CommunicationSettingsDialog::addGuiAddressRow(const QString &deviceId, QFormLayout *form)
{
    // The range 0 to 255 is exactly that of quint8, so the cast in the handler loses nothing.
    auto *guiAddress = fixedSpin(form->parentWidget(), 0, 255, pendingGuiAddress.value(deviceId));
    guiAddressSpins.insert(deviceId, guiAddress);
    form->addRow(tr("GUI Address:"), guiAddress);
    connect(guiAddress, &QSpinBox::valueChanged, this, [this, deviceId](int value) {
        pendingGuiAddress.insert(deviceId, quint8(value));
        updateSaveButton();
    });
}

// Serves both CAN and serial interfaces. A CAN page has no protocol and no framing row, and it
// labels the frame format differently. Each control is entered in its map by device id, which is
// how updateModemCombo and resetInterfaceDefaults find it later.
QWidget *CommunicationSettingsDialog::buildSerialPage(const QString &deviceId, SerialBusSettings *s)
{
    const bool isCan = kindOf(s->interfaceType) == Kind::Can;
    QFormLayout *form = nullptr;
    QWidget *page = makePageFrame(QStringLiteral("serialPage_") + deviceId, deviceId, &form);
    QWidget *group = form->parentWidget();
    // updateModemCombo does nothing for a device without an entry here. UDP pages make none, as
    // they have no protocol choice.
    formLayouts.insert(deviceId, form);

    if (!isCan) {
        auto *protocol = fixedCombo(group);
        fillNames(protocol, Constants::protocolNames);
        selectData(protocol, pendingProtocol.value(deviceId));
        protocolCombos.insert(deviceId, protocol);
        form->addRow(tr("Protocol:"), protocol);
        connect(protocol, &QComboBox::currentIndexChanged, this, [this, deviceId, protocol] {
            pendingProtocol.insert(deviceId, protocol->currentData().toInt());
            // Must come after the new protocol is stored, because it reads pendingProtocol, and
            // before the Save button is updated, because it can change pendingBaudRate while
            // signals are blocked.
            updateModemCombo(deviceId);
            updateSaveButton();
        });
    }

    auto *baudRate = fixedCombo(group);
    for (int rate : std::as_const(s->baudRates))
        baudRate->addItem(QString::number(rate), rate);
    selectData(baudRate, pendingBaudRate.value(deviceId));
    baudRateCombos.insert(deviceId, baudRate);
    form->addRow(tr("Baud Rate [Bit/s]:"), baudRate);
    connect(baudRate, &QComboBox::currentIndexChanged, this, [this, deviceId, baudRate] {
        // An emptied combo box reports index -1 and has no data; without this check a rate of 0
        // would be stored.
        if (baudRate->currentIndex() < 0)
            return;
        pendingBaudRate.insert(deviceId, baudRate->currentData().toInt());
        updateSaveButton();
    });

    auto *canFormat = fixedCombo(group);
    fillCanFormatCombo(canFormat);
    selectData(canFormat, pendingCanFrameFormat.value(deviceId));
    canFormatCombos.insert(deviceId, canFormat);
    if (isCan) {
        canFormat->setToolTip(
            tr("Base / Extended: every message uses that frame format.\nAuto: detects each node "
               "from the frames it sends; discovery asks in both formats."));
        form->addRow(tr("CAN Format:"), canFormat);
    } else {
        addFramingRow(deviceId, form);

        canFormat->setToolTip(
            tr("Format of the CAN nodes behind a CAN/UART gateway (e.g. a downhole modem).\nAuto: "
               "detects each node from its replies; discovery asks in both formats.\nBase: plain "
               "RS485/UART or base-ID CAN nodes.\nExtended : sets the extended flag on every "
               "message.\nOnly node addresses 0-127 pass a gateway as extended."));
        form->addRow(tr("CAN / UART Gateway: CAN Format:"), canFormat);
    }
    connect(canFormat, &QComboBox::currentIndexChanged, this, [this, deviceId, canFormat] {
        pendingCanFrameFormat.insert(deviceId, canFormat->currentData().toInt());
        updateSaveButton();
    });

    addGuiAddressRow(deviceId, form);

    addDiscoveryRows(deviceId, form);
    // Runs last because it looks up the rows in the control maps: a row added after this call
    // would stay visible when the stored protocol is 1. It also brings pendingBaudRate in line
    // with the item actually selected.
    updateModemCombo(deviceId);
    return page;
}

QWidget *CommunicationSettingsDialog::buildUdpPage(const QString &deviceId, SerialBusSettings *)
{
    QFormLayout *form = nullptr;
    QWidget *page = makePageFrame(QStringLiteral("udpPage_") + deviceId, deviceId, &form);
    QWidget *group = form->parentWidget();

    auto *ipAddress = new QLineEdit(pendingIpAddress.value(deviceId).toString(), group);
    ipAddress->setFixedWidth(controlWidth);
    ipAddress->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^((25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)\\.){3}"
                                          "(25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)$")),
        ipAddress));
    ipAddressEdits.insert(deviceId, ipAddress);
    form->addRow(tr("IP Address:"), ipAddress);
    // textEdited fires for typing but not for setText, so each keystroke updates the mark, while
    // code that sets the text has to call markIpValid itself.
    connect(ipAddress, &QLineEdit::textEdited, this,
            [this, deviceId](const QString &text) { markIpValid(deviceId, ipTextIsValid(text)); });
    connect(ipAddress, &QLineEdit::editingFinished, this, [this, deviceId, ipAddress] {
        const bool valid = ipTextIsValid(ipAddress->text());
        // Typing alone changes only the mark; the pending address is taken over here, once editing
        // is finished. An invalid text leaves the last valid address in place.
        if (valid)
            pendingIpAddress.insert(deviceId, QHostAddress(ipAddress->text()));
        markIpValid(deviceId, valid);
    });

    // Port 0 cannot be chosen, and the upper limit is the largest quint16, so the cast in the
    // handler keeps the value.
    auto *rxPort = fixedSpin(group, 1, 65535, pendingRxPort.value(deviceId));
    rxPortSpins.insert(deviceId, rxPort);
    form->addRow(tr("Receiver Port:"), rxPort);
    connect(rxPort, &QSpinBox::valueChanged, this, [this, deviceId](int value) {
        pendingRxPort.insert(deviceId, quint16(value));
        updateSaveButton();
    });

    auto *txPort = fixedSpin(group, 1, 65535, pendingTxPort.value(deviceId));
    txPortSpins.insert(deviceId, txPort);
    form->addRow(tr("Sender Port:"), txPort);
    connect(txPort, &QSpinBox::valueChanged, this, [this, deviceId](int value) {
        pendingTxPort.insert(deviceId, quint16(value));
        updateSaveButton();
    });

    addFramingRow(deviceId, form);

    addGuiAddressRow(deviceId, form);

    addDiscoveryRows(deviceId, form);
    // The text given to the constructor emits no textEdited, so the first mark has to be set by
    // hand.
    markIpValid(deviceId, ipTextIsValid(ipAddress->text()));
    return page;
}

// Shows the two pending flags as one combo box whose index is the mode: 0 passive, 1 broadcast, 2
// sweep. The node range is editable only in mode 2, but its values stay pending in the other
// modes.
void CommunicationSettingsDialog::addDiscoveryRows(const QString &deviceId, QFormLayout *form)
{
    QWidget *group = form->parentWidget();
    const int mode =
        pendingEnableSweep.value(deviceId) ? 2 : (pendingEnableBroadcast.value(deviceId) ? 1 : 0);

    auto *discovery = fixedCombo(group);
    const QStringList modes = {tr("Passive"), tr("Broadcast"), tr("Sweep")};
    for (int i = 0; i < modes.size(); ++i) {
        discovery->addItem(modes.at(i), i);
        // Each item gets its own tooltip for the open list; the tooltip of the closed combo box is
        // separate and has to follow the selection.
        discovery->setItemData(i, discoveryDescription(i), Qt::ToolTipRole);
    }
    discovery->setCurrentIndex(mode);
    discovery->setToolTip(discoveryDescription(mode));
    discoveryCombos.insert(deviceId, discovery);
    form->addRow(tr("Discovery:"), discovery);

    auto *rangeStart = fixedSpin(group, 1, 255, pendingSweepScanLower.value(deviceId, 1));
    auto *rangeEnd = fixedSpin(group, 1, 255, pendingSweepScanUpper.value(deviceId, 255));
    rangeStart->setEnabled(mode == 2);
    rangeEnd->setEnabled(mode == 2);
    rangeStartSpins.insert(deviceId, rangeStart);
    rangeEndSpins.insert(deviceId, rangeEnd);
    form->addRow(tr("Node Range Start:"), rangeStart);
    form->addRow(tr("Node Range End:"), rangeEnd);

    // The href is no address to open: linkActivated delivers the word "discovery" as the anchor
    // for the help handler.
    auto *help = new QLabel(QStringLiteral("<a href=\"discovery\" style=\"color:#9EDBE3;\">%1</a>")
                                .arg(tr("Which discovery mode should I use?")),
                            group);
    help->setTextFormat(Qt::RichText);
    help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    help->setCursor(Qt::PointingHandCursor);
    // The user manual opens at the link's anchor once the manual is part of the program.
    connect(help, &QLabel::linkActivated, this, [this](const QString &anchor) {
        // Without a handler the condition is false and a click on the link has no effect.
        if (const HelpRequestFunction &openManual = helpRequestHandler())
            openManual(this, anchor);
    });
    discoveryHelpLabels.insert(deviceId, help);
    form->addRow(QString(), help);

    connect(discovery, &QComboBox::currentIndexChanged, this,
            [this, deviceId, discovery, rangeStart, rangeEnd](int index) {
                // Both flags are written on every change, so they can no longer both be set: index
                // 1 gives true and false, index 2 false and true, index 0 clears both.
                pendingEnableBroadcast.insert(deviceId, index == 1);
                pendingEnableSweep.insert(deviceId, index == 2);
                rangeStart->setEnabled(index == 2);
                rangeEnd->setEnabled(index == 2);
                discovery->setToolTip(discoveryDescription(index));
                updateSaveButton();
            });
    connect(rangeStart, &QSpinBox::valueChanged, this, [this, deviceId](int value) {
        pendingSweepScanLower.insert(deviceId, quint8(value));
        updateSaveButton();
    });
    connect(rangeEnd, &QSpinBox::valueChanged, this, [this, deviceId](int value) {
        pendingSweepScanUpper.insert(deviceId, quint8(value));
        updateSaveButton();
    });
}

// Adapts a serial or CAN page to its pending protocol: shows or hides the node rows, refills the
// rate list and moves the pending rate to an entry of that list. It does not refresh the Save
// button; the callers in these pages do that or finish with a step that does.
void CommunicationSettingsDialog::updateModemCombo(const QString &deviceId)
{
    QFormLayout *form = formLayouts.value(deviceId, nullptr);
    if (!form)
        return;
    // CAN pages have no pending protocol, so the default 0 keeps them on the ordinary baud rate
    // list.
    const bool telemetry = pendingProtocol.value(deviceId, 0) == 1;

    // Entries are null for rows the page lacks, such as framing on a CAN page. Hiding a row does
    // not touch its pending value, so it reappears unchanged when the protocol is switched back.
    const QList<QWidget *> nodeProtocolRows = {
        framingCombos.value(deviceId, nullptr),      canFormatCombos.value(deviceId, nullptr),
        guiAddressSpins.value(deviceId, nullptr),    discoveryCombos.value(deviceId, nullptr),
        rangeStartSpins.value(deviceId, nullptr),    rangeEndSpins.value(deviceId, nullptr),
        discoveryHelpLabels.value(deviceId, nullptr)};
    for (QWidget *field : nodeProtocolRows)
        setRowVisible(form, field, !telemetry);

    QComboBox *baudRate = baudRateCombos.value(deviceId, nullptr);
    const SerialBusSettings *s = settingsStore->settingsFor(deviceId);
    if (!baudRate || !s)
        return;

    // Adding the first item to an empty combo box selects it and emits currentIndexChanged.
    // Unblocked, the handler would overwrite pendingBaudRate with that first rate before it is
    // looked up below.
    const bool wasBlocked = baudRate->blockSignals(true);
    baudRate->clear();
    if (telemetry) {
        // The visible text is the modem name, the data its rate: key 1 carries 125000, any other
        // key 115200.
        for (auto it = Constants::modemNames.cbegin(); it != Constants::modemNames.cend(); ++it)
            baudRate->addItem(QCoreApplication::translate("CommunicationSettingsDialog",
                                                          it.value().toUtf8().constData()),
                              it.key() == 1 ? downholeModemBaudRate : topsideModemBaudRate);
    } else {
        for (int rate : s->baudRates)
            baudRate->addItem(QString::number(rate), rate);
    }
    if (auto *label = qobject_cast<QLabel *>(form->labelForField(baudRate)))
        label->setText(telemetry ? tr("Modem:") : tr("Baud Rate [Bit/s]:"));
    // Keeps the pending rate if the new list offers it, otherwise takes the first entry. For
    // example, 38400 matches neither modem rate, so switching to protocol 1 selects the first
    // modem.
    const int index = baudRate->findData(pendingBaudRate.value(deviceId, s->baudRate));
    baudRate->setCurrentIndex(index >= 0 ? index : 0);
    // Written by hand because the blocked signal cannot do it; otherwise the pending rate could
    // differ from the one on display.
    pendingBaudRate.insert(deviceId, baudRate->currentData().toInt());
    // Restores the earlier state instead of simply unblocking: resetInterfaceDefaults calls this
    // with the combo box already blocked and needs it to stay so.
    baudRate->blockSignals(wasBlocked);
}

void CommunicationSettingsDialog::markIpValid(const QString &deviceId, bool valid)
{
    if (QLineEdit *field = ipAddressEdits.value(deviceId, nullptr)) {
        // Qt does not re-evaluate style sheet rules when a dynamic property changes. Removing and
        // reapplying the style makes a rule that depends on "invalid" take effect at once.
        field->setProperty("invalid", !valid);
        field->style()->unpolish(field);
        field->style()->polish(field);
    }
    updateSaveButton();
}

// Puts defaults into the pending values and the controls only; the settings object is read for its
// kind and rates but not changed. Because signals are blocked meanwhile, everything the handlers
// normally do, including tooltips and enabled states, is done here explicitly.
void CommunicationSettingsDialog::resetInterfaceDefaults(const QString &deviceId,
                                                         SerialBusSettings *s)
{
    if (!s)
        return;
    const Kind kind = kindOf(s->interfaceType);
    QComboBox *discovery = discoveryCombos.value(deviceId, nullptr);
    QSpinBox *rangeStart = rangeStartSpins.value(deviceId, nullptr);
    QSpinBox *rangeEnd = rangeEndSpins.value(deviceId, nullptr);
    QComboBox *protocol = protocolCombos.value(deviceId, nullptr);
    QComboBox *baudRate = baudRateCombos.value(deviceId, nullptr);
    QComboBox *framing = framingCombos.value(deviceId, nullptr);
    QComboBox *canFormat = canFormatCombos.value(deviceId, nullptr);
    QSpinBox *guiAddress = guiAddressSpins.value(deviceId, nullptr);
    QLineEdit *ipAddress = ipAddressEdits.value(deviceId, nullptr);
    QSpinBox *rxPort = rxPortSpins.value(deviceId, nullptr);
    QSpinBox *txPort = txPortSpins.value(deviceId, nullptr);

    const QList<QObject *> controls = {discovery, rangeStart, rangeEnd,  protocol,
                                       baudRate,  framing,    canFormat, guiAddress,
                                       ipAddress, rxPort,     txPort};
    QList<bool> wasBlocked;
    // The earlier state is noted for each control, with false as a placeholder for a missing one,
    // so that the positions in both lists match when the states are restored.
    for (QObject *control : controls)
        wasBlocked << (control ? control->blockSignals(true) : false);

    pendingEnableBroadcast.insert(deviceId, false);
    pendingEnableSweep.insert(deviceId, false);
    pendingSweepScanLower.insert(deviceId, 1);
    pendingSweepScanUpper.insert(deviceId, 255);
    if (discovery) {
        discovery->setCurrentIndex(0);
        discovery->setToolTip(discoveryDescription(0));
    }
    if (rangeStart) {
        rangeStart->setValue(1);
        // The discovery handler normally disables the range when the mode leaves sweep; it is
        // silent here.
        rangeStart->setEnabled(false);
    }
    if (rangeEnd) {
        rangeEnd->setValue(255);
        rangeEnd->setEnabled(false);
    }

    pendingGuiAddress.insert(deviceId, 0);
    if (guiAddress)
        guiAddress->setValue(0);

    switch (kind) {
    case Kind::Can:
        pendingBaudRate.insert(deviceId, 125000);
        pendingCanFrameFormat.insert(deviceId, 0);
        if (baudRate)
            selectData(baudRate, 125000);
        if (canFormat)
            selectData(canFormat, 0);
        break;
    case Kind::Udp:
        pendingFraming.insert(deviceId, 1);
        pendingIpAddress.insert(deviceId, QHostAddress(QHostAddress::LocalHost));
        pendingRxPort.insert(deviceId, 65533);
        pendingTxPort.insert(deviceId, 49152);
        // Shows the text of the pending address set just above, so field and pending value have
        // one source.
        if (ipAddress)
            ipAddress->setText(pendingIpAddress.value(deviceId).toString());
        if (rxPort)
            rxPort->setValue(65533);
        if (txPort)
            txPort->setValue(49152);
        if (framing)
            selectData(framing, 1);
        break;
    case Kind::Serial:
        pendingBaudRate.insert(deviceId, 38400);
        pendingFraming.insert(deviceId, 1);
        pendingCanFrameFormat.insert(deviceId, 0);
        // The protocol and the rate must both be pending before updateModemCombo runs: it shows
        // the node rows for protocol 0 and then looks for 38400 in the interface's own rate list.
        pendingProtocol.insert(deviceId, 0);
        if (protocol)
            selectData(protocol, 0);
        updateModemCombo(deviceId);
        // Reads the rate back instead of using 38400 directly, since updateModemCombo replaces it
        // with the first entry when the list lacks it.
        if (baudRate)
            selectData(baudRate, pendingBaudRate.value(deviceId));
        if (framing)
            selectData(framing, 1);
        if (canFormat)
            selectData(canFormat, 0);
        break;
    }

    for (int i = 0; i < controls.size(); ++i) {
        if (controls.at(i))
            controls.at(i)->blockSignals(wasBlocked.at(i));
    }
    // setText emits no textEdited, so a mark left from an invalid entry would otherwise stay on
    // the field.
    if (kind == Kind::Udp)
        markIpValid(deviceId, true);
    // One refresh after all values are in place stands in for those the blocked handlers would
    // have made.
    updateSaveButton();
}
