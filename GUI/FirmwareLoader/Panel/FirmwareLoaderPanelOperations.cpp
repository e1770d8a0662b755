// The panel's handlers: each user action becomes one worker job; interfaces are handed over
// between the main program and the loader.
#include "FirmwareLoaderPanel.h"

#include "CommunicationSettings.h"
#include "FirmwareCmdHelpDialog.h"
#include "FirmwareLoaderWorker.h"
#include "InterfaceKind.h"
#include "SerialBusSettings.h"
#include "ToggleSlider.h"
#include "UpdateReport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Returns null for an empty id, so callers can pass a selection straight in and need just one null
// check.
SerialBusSettings *panelSettingsFor(const QString &id)
{
    return id.isEmpty() ? nullptr : CommunicationSettings::instance()->settingsFor(id);
}

// The results match the item data of formatCombo, where setFirmwareFile looks them up. Case does
// not matter and only the part after the last dot counts: "unit.v2.HEX" gives 1, "unit.dat" gives
// -1.
int formatOfSuffix(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("hex"))
        return 1;
    if (suffix == QLatin1String("vlm"))
        return 2;
    if (suffix == QLatin1String("bin"))
        return 3;
    return -1;
}

// Must stay the same key that fillBaudRates builds, or a stored rate would not be found again.
QString baudKey(const QString &id)
{
    return QStringLiteral("FirmwareLoader/baud/") + id;
}

} // namespace

// With nothing selected the item data is invalid and turns into an empty string, which the callers
// treat as no interface.
QString FirmwareLoaderPanel::selectedInterface() const
{
    return interfaceCombo->currentData(Qt::UserRole).toString();
}

QString FirmwareLoaderPanel::statusInterface() const
{
    return statusPortCombo->currentData(Qt::UserRole).toString();
}

int FirmwareLoaderPanel::protocol() const
{
    return protocolCombo->currentData(Qt::UserRole).toInt();
}

// The entry with data -1 means going by the file name. With it, "app.vlm" gives 2, and an unknown
// suffix gives 0, so a job does not carry -1.
int FirmwareLoaderPanel::fileFormat() const
{
    const int chosen = formatCombo->currentData(Qt::UserRole).toInt();
    if (chosen != -1)
        return chosen;
    const int byName = formatOfSuffix(firmwareFileEdit->text());
    return byName == -1 ? 0 : byName;
}

bool FirmwareLoaderPanel::isSerialInterface() const
{
    const SerialBusSettings *s = panelSettingsFor(selectedInterface());
    return s && !InterfaceKind::isCan(s->interfaceType) &&
           s->interfaceType != InterfaceKind::udpType;
}

// Takes a snapshot of the widgets. The worker gets a copy, so edits made after this call do not
// reach a job already started.
FwLoader::Job FirmwareLoaderPanel::buildJob() const
{
    FwLoader::Job job;
    const int p = protocol();
    job.protocol = FwLoader::Protocol(p);
    job.interfaceId = selectedInterface();
    // Left empty for the other protocols, so startOperation neither asks about nor holds a status
    // port that the job does not need.
    job.statusInterfaceId = p == FwLoader::Wireline ? statusInterface() : QString();
    job.firmwareFile = QDir::fromNativeSeparators(firmwareFileEdit->text());
    job.fileFormat = fileFormat();
    // The check box can stay ticked while it is hidden for another protocol, so its state counts
    // only for Node2x.
    job.canNodeViaWireline = canNodeViaWirelineCheck->isChecked() && p == FwLoader::Node2x;
    job.serialNumber = serialNumberEdit->text();
    // Shown means not hidden by fillBaudRates: the tab itself may be in the background.
    job.baudRate = baudCombo->isHidden() ? 0 : baudRate();
    job.updateLogPath = QDir(CommunicationSettings::instance()->logFilesFolderPath)
                            .filePath(QStringLiteral("FirmwareUpdates.csv"));
    job.takeInterfaceSettings();
    return job;
}

// The common way to the worker. It settles the shown rate, builds the job, gets the user's
// consent, marks the interfaces as held, sets busy and then queues the run. Each early return
// comes before busy is set, so a caller can tell from state.busy that nothing was started.
void FirmwareLoaderPanel::startOperation(FwLoader::Operation op)
{
    // A request made during a job is dropped, not queued for later.
    if (state.busy || tearingDown)
        return;
    // A rate still being typed is not the one the job gets: the field shows the one it gets.
    if (!baudCombo->isHidden() && baudRate() > 0 &&
        baudCombo->currentText().trimmed() != QString::number(baudRate())) {
        const bool wasBlocked = baudCombo->blockSignals(true);
        setBaudRate(baudRate());
        baudCombo->blockSignals(wasBlocked);
    }
    FwLoader::Job job = buildJob();
    QStringList usedIds;
    // Close skips the checks, so an open interface can be closed even when it has vanished or is
    // no longer the selected one.
    if (op != FwLoader::Close && op != FwLoader::None) {
        SerialBusSettings *main = panelSettingsFor(job.interfaceId);
        if (!main) {
            appendLog(tr("Error: No interface selected"));
            return;
        }
        usedIds << job.interfaceId;
        SerialBusSettings *status = panelSettingsFor(job.statusInterfaceId);
        if (status)
            usedIds << job.statusInterfaceId;

        QStringList ids;
        QStringList names;
        if (main->connected) {
            ids << job.interfaceId;
            names << interfaceCombo->currentText();
        }
        if (status && status->connected) {
            ids << job.statusInterfaceId;
            names << statusPortCombo->currentText();
        }
        // Asks only about interfaces that are connected in the main program. A refusal ends the
        // operation before anything is marked as held.
        if (!ids.isEmpty()) {
            if (!confirmTakeOver(ids, names))
                return;
            // The worker must see the interfaces as released, not as they were before.
            job.takeInterfaceSettings();
        }
        if ((op == FwLoader::Program || op == FwLoader::EraseProgramVerify) &&
            !showReportNotice(job))
            return;
    }
    // Adds to the held list instead of replacing it, because the interface opened earlier may
    // still be in use until the worker has changed over. With A held and an Open on B, the list
    // becomes A and B.
    QStringList inUse = interfacesInUse;
    for (const QString &id : std::as_const(usedIds)) {
        if (!inUse.contains(id))
            inUse << id;
    }
    onInterfacesInUse(inUse);

    // Set here because the run is only queued. Without it a second click before the worker's first
    // report would pass the busy check and queue another job.
    state.busy = true;
    state.operation = op;
    updateControls();
    // The queued call returns at once and runs from the event loop of the worker's thread. The
    // operation and the job are captured by value, since the locals are gone by then.
    QMetaObject::invokeMethod(
        worker, [w = worker, op, job] { w->run(op, job); }, Qt::QueuedConnection);
}

// The two lists run in parallel: names holds the display text for the id at the same position.
// Returns true only if the user agreed and every listed interface is really disconnected
// afterwards.
bool FirmwareLoaderPanel::confirmTakeOver(const QStringList &ids, const QStringList &names)
{
    const QString joined = names.join(tr(" and "));
    QMessageBox box(QMessageBox::Question, tr("Interface in use"),
                    tr("%1 is connected in Quaysight.\n\nDisconnect it there and use it for the "
                       "firmware loader?")
                        .arg(joined),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Plain text shows interface names literally, even if they contain characters that would pass
    // for markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::NoButton);
    if (box.exec() != QMessageBox::Yes) {
        appendLog(tr("Cancelled: %1 is connected in Quaysight").arg(joined));
        return false;
    }
    for (const QString &id : ids)
        emit disconnectInterfaceRequested(id);
    // The flag is checked right after the signals, so the disconnecting slot has to finish its
    // work within the emit. With a queued slot the interface would still look connected and the
    // operation would be refused.
    for (int i = 0; i < ids.size(); ++i) {
        const SerialBusSettings *s = panelSettingsFor(ids.at(i));
        if (s && s->connected) {
            appendLog(tr("Error: %1 is connected in Quaysight. Disconnect it first.")
                          .arg(names.value(i)));
            return false;
        }
    }
    appendLog(tr("%1 disconnected in Quaysight").arg(joined));
    return true;
}

// Asks before programming. False makes startOperation stop before it marks interfaces or sets
// busy; true is returned without a dialog once the user has turned the notice off.
bool FirmwareLoaderPanel::showReportNotice(const FwLoader::Job &job)
{
    if (QSettings().value(QStringLiteral("FirmwareLoader/hideGatewayReportNotice"), false).toBool())
        return true;

    // The dialog lives on the stack and owns the widgets created below, so they are all deleted on
    // return. Anything needed from them has to be read before that.
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("FirmwareReportNotice"));
    dialog.setWindowTitle(tr("Firmware update report"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(12);
    // Ties the dialog size to its content, so it grows and shrinks when the details are opened and
    // closed.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto *heading = new QLabel(tr("Firmware update report"), &dialog);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto *intro = new QLabel(tr("After the download, a short report goes to Velmora: the unit's "
                                "serial number, the firmware versions, the firmware file and the "
                                "result."),
                             &dialog);
    intro->setWordWrap(true);
    intro->setFixedWidth(420);
    layout->addWidget(intro);

    auto *details = new QWidget(&dialog);
    auto *link = new QLabel(&dialog);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Captures the pointers by value because a copy of this lambda lives on in the connection
    // below. It asks isHidden, not isVisible, since a child of a dialog not yet shown is not
    // visible even when it was not hidden.
    const auto setLinkText = [link, details] {
        link->setText(QStringLiteral("<a href=\"#\" style=\"color:%1; text-decoration:none;\">%2 "
                                     "%3</a>")
                          .arg(QStringLiteral("#9EDBE3"), tr("What is sent?").toHtmlEscaped(),
                               details->isHidden() ? QString(QChar(0x25B8))
                                                   : QString(QChar(0x25BE))));
    };
    connect(link, &QLabel::linkActivated, &dialog, [details, setLinkText] {
        details->setVisible(details->isHidden());
        setLinkText();
    });
    layout->addWidget(link);

    const QString muted = QStringLiteral("color: rgba(247,245,244,0.6);");
    auto *grid = new QGridLayout(details);
    grid->setContentsMargins(16, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    // Appends a row below the current last one and returns the value label, so the caller can
    // refine it, as done for the file name tooltip.
    const auto addRow = [&](const QString &key, const QString &value) {
        const int row = grid->rowCount();
        auto *keyLabel = new QLabel(key, details);
        keyLabel->setStyleSheet(muted);
        auto *valueLabel = new QLabel(value, details);
        // Values include a file name, which must appear as typed and not be read as rich text.
        valueLabel->setTextFormat(Qt::PlainText);
        grid->addWidget(keyLabel, row, 0, Qt::AlignTop);
        grid->addWidget(valueLabel, row, 1, Qt::AlignTop);
        return valueLabel;
    };
    const QString fromUnit = tr("read from the unit");
    addRow(tr("Serial number"), fromUnit);
    addRow(tr("Hardware ID"), fromUnit);
    addRow(tr("Firmware before / after"), fromUnit);
    const QString fileName = QFileInfo(job.firmwareFile).fileName();
    // The name is shortened to 260 pixels in the middle, so its start and its suffix stay
    // readable. The tooltip holds the full name.
    QLabel *fileLabel = addRow(tr("Firmware file"),
                               fontMetrics().elidedText(fileName, Qt::ElideMiddle, 260));
    fileLabel->setToolTip(fileName);
    addRow(QString(), tr("size and SHA-256 checksum"));
    addRow(tr("Protocol"), protocolCombo->currentText());
    addRow(tr("Result"), tr("success, failed or cancelled, with the error text"));
    addRow(tr("Date and time"), tr("when the download finishes"));
    addRow(tr("Quaysight version"), FwLoader::UpdateReport::appVersionText());
    auto *nothingElse = new QLabel(tr("Nothing else is sent: not the firmware file, and no data "
                                      "from the unit's application."),
                                   details);
    nothingElse->setWordWrap(true);
    nothingElse->setStyleSheet(muted);
    grid->addWidget(nothingElse, grid->rowCount(), 0, 1, 2);
    // Hidden before setLinkText runs, so the link starts with the arrow for closed details.
    details->hide();
    setLinkText();
    layout->addWidget(details);

    auto *offline = new QLabel(tr("If you are offline, the report is kept on this PC and sent "
                                  "later. The download does not wait for it."),
                               &dialog);
    offline->setWordWrap(true);
    offline->setFixedWidth(420);
    offline->setStyleSheet(muted);
    layout->addWidget(offline);
    layout->addSpacing(4);
    auto *dontShow = new QCheckBox(tr("Don't show this again"), &dialog);
    layout->addWidget(dontShow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(tr("Cancel"), &dialog);
    auto *download = new QPushButton(tr("Download"), &dialog);
    download->setProperty("accent", true);
    download->setDefault(true);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(download, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(download);
    layout->addLayout(buttons);

    // Escape and closing the window also end as not accepted and so cancel the download.
    if (dialog.exec() != QDialog::Accepted) {
        appendLog(tr("Download cancelled"));
        return false;
    }
    // Stored only after Download was chosen. Ticking the box and then cancelling leaves the notice
    // in place for the next time.
    if (dontShow->isChecked())
        QSettings().setValue(QStringLiteral("FirmwareLoader/hideGatewayReportNotice"), true);
    return true;
}

// Takes the complete new list, not a change to it. With A and B held before and B and C passed in,
// A is released and B and C are marked as held. Ids whose settings no longer exist are skipped.
void FirmwareLoaderPanel::onInterfacesInUse(const QStringList &interfaceIds)
{
    for (const QString &id : std::as_const(interfacesInUse)) {
        if (interfaceIds.contains(id))
            continue;
        if (SerialBusSettings *s = panelSettingsFor(id))
            s->setHeldByFirmwareLoader(false);
    }
    for (const QString &id : interfaceIds) {
        if (SerialBusSettings *s = panelSettingsFor(id))
            s->setHeldByFirmwareLoader(true);
    }
    // Replaced last, because the first loop needs the old list to find what has to be released.
    interfacesInUse = interfaceIds;
}

// Merges several requests into one. A single interface change can get here from
// updateInterfaceInfo, onProtocolChanged and onInterfaceIndexChanged, yet just one open follows.
// The zero timer runs after those handlers have returned, so the conditions are judged on the
// final selection.
void FirmwareLoaderPanel::scheduleAutoOpen()
{
    if (autoOpenPending)
        return;
    autoOpenPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the checks, so a request that leads to nothing does not block later ones.
        autoOpenPending = false;
        if (!wantOpen || state.busy || state.interfaceOpen)
            return;
        const SerialBusSettings *main = panelSettingsFor(selectedInterface());
        // An interface connected in the main program is left alone. Going on would make
        // startOperation ask the user about a take-over that nobody requested.
        if (!main || main->connected)
            return;
        if (protocol() == FwLoader::Wireline) {
            const SerialBusSettings *status = panelSettingsFor(statusInterface());
            if (!status || status->connected)
                return;
        }
        startOperation(FwLoader::Open);
    });
}

// wantOpen keeps the user's wish beyond this call: after switching off, automatic opening stays
// away until the switch is turned on or another interface is chosen.
void FirmwareLoaderPanel::onOpenSwitchToggled(bool on)
{
    if (on == state.interfaceOpen)
        return;
    wantOpen = on;
    startOperation(on ? FwLoader::Open : FwLoader::Close);
    // Still not busy means startOperation gave up, for example after a refused take-over. The
    // switch is then put back to the real state.
    if (!state.busy)
        updateControls();
}

// Sets the flag directly, because a queued call would have to wait until the running job gave
// control back to its event loop. Disabling the button shows that the click was taken; the next
// updateControls decides about it anew.
void FirmwareLoaderPanel::requestCancel(QPushButton *button)
{
    worker->cancelRequested.exchange(true);
    button->setEnabled(false);
}

void FirmwareLoaderPanel::onEnterBootloaderClicked()
{
    // The button's role is derived from the same state that updateControls uses for its label, so
    // a click does what the text says.
    if (!state.busy || state.operation != FwLoader::EnterBootloader)
        startOperation(FwLoader::EnterBootloader);
    else
        requestCancel(enterBootloaderButton);
}

void FirmwareLoaderPanel::onEraseProgramVerifyClicked()
{
    // Cancels whichever cancellable job is running, not just one started with this button.
    if (!state.busy || !state.cancellable)
        startOperation(FwLoader::EraseProgramVerify);
    else
        requestCancel(eraseProgramVerifyButton);
}

void FirmwareLoaderPanel::onSingleStepToggled(bool enabled)
{
    appendLog(enabled ? tr("Single Step Programming Option Enabled")
                      : tr("Single Step Programming Option Disabled"));
    updateControls();
}

// Stores the rate for the selected interface and applies it to an open one. During a job the rate
// is stored but nothing is reopened. With no stored value the comparison sees 0, so a first valid
// entry goes through.
void FirmwareLoaderPanel::onBaudRateEntered()
{
    const int rate = baudRate();
    const QString key = baudKey(selectedInterface());
    // Picking an item and finishing the edit may both report the same rate.
    if (rate < lowestBaudRate || QSettings().value(key).toInt() == rate)
        return;
    baudValidator->setLastRate(rate);
    QSettings().setValue(key, rate);
    // Open on an already open interface is how a changed setting reaches the loader; the protocol
    // and status port handlers do the same.
    if (state.interfaceOpen && !state.busy)
        startOperation(FwLoader::Open);
}

// Keeps the current selections where possible and falls back to the stored ids only when nothing
// is selected. The combos are filled silently, so both handlers are called by hand. The interface
// goes first, because its handler may change the protocol that the status handler reads.
void FirmwareLoaderPanel::refreshInterfaces()
{
    QString preferred = selectedInterface();
    if (preferred.isEmpty())
        preferred = QSettings().value(QStringLiteral("FirmwareLoader/lastInterface")).toString();
    fillInterfaceCombo(interfaceCombo, preferred, false);
    QString preferredStatus = statusInterface();
    if (preferredStatus.isEmpty())
        preferredStatus =
            QSettings().value(QStringLiteral("FirmwareLoader/lastStatusInterface")).toString();
    fillInterfaceCombo(statusPortCombo, preferredStatus, true);
    onInterfaceIndexChanged(interfaceCombo->currentIndex());
    onStatusInterfaceIndexChanged(statusPortCombo->currentIndex());
}

// Ignores the index and compares ids, since a refilled list can give the same interface another
// index. The watch, the rates and the summary are renewed on each call; the rest runs only for a
// different interface.
void FirmwareLoaderPanel::onInterfaceIndexChanged(int)
{
    const QString id = selectedInterface();
    watchInterfaceSettings(id, interfaceSettingsConnection, interfaceStateConnection);
    fillBaudRates();
    updateInterfaceInfo();
    // A refresh with the same interface ends here, so it does not undo the protocol the user
    // picked or his choice to keep the interface closed. firstSelection lets the first call
    // through even with an empty id, so that the missing interface is logged.
    if (!firstSelection && id == lastSelectedInterface) {
        updateControls();
        return;
    }
    firstSelection = false;
    lastSelectedInterface = id;

    const SerialBusSettings *s = panelSettingsFor(id);
    // A new interface brings its own protocol: type 6 with protocol 1 gives Telemetry1x,
    // everything else, including no interface, gives Node2x.
    const int wanted = s && s->interfaceType == 6 && s->protocol == 1 ? FwLoader::Telemetry1x
                                                                        : FwLoader::Node2x;
    // Tells onProtocolChanged that the change did not come from the user, so it keeps the rate
    // that fillBaudRates has just set instead of forcing 38400.
    protocolSetByInterface = true;
    const int index = protocolCombo->findData(wanted);
    // setCurrentIndex emits nothing when the index stays the same, so the handler is called
    // directly in that case.
    if (protocolCombo->currentIndex() == index)
        onProtocolChanged(index);
    else
        protocolCombo->setCurrentIndex(index);
    protocolSetByInterface = false;

    if (id.isEmpty()) {
        appendLog(tr("No interface detected. Connect a CAN or serial adapter."));
    } else {
        QSettings().setValue(QStringLiteral("FirmwareLoader/lastInterface"), id);
        appendLog(tr("Interface selected: %1").arg(interfaceCombo->currentText()));
    }
    // Choosing another interface overrides an earlier switch-off or failed open.
    wantOpen = true;
    if (state.interfaceOpen)
        startOperation(!s || s->connected ? FwLoader::Close : FwLoader::Open);
    else
        scheduleAutoOpen();
    emit interfaceSelected(id);
    updateControls();
}

void FirmwareLoaderPanel::onStatusInterfaceIndexChanged(int)
{
    const QString id = statusInterface();
    watchInterfaceSettings(id, statusSettingsConnection, statusStateConnection);
    // An empty id is not stored, so the last port is still remembered while it is unplugged.
    if (!id.isEmpty())
        QSettings().setValue(QStringLiteral("FirmwareLoader/lastStatusInterface"), id);
    updateInterfaceInfo();
    updateControls();
    // With the other protocols the status port is not part of the job, so changing it must not
    // reopen anything.
    if (protocol() == FwLoader::Wireline) {
        if (state.interfaceOpen)
            startOperation(FwLoader::Open);
        else
            scheduleAutoOpen();
    }
}

// Does nothing during a job or for an id that is not listed. Otherwise the index change sets off
// the same handling as a choice by the user.
void FirmwareLoaderPanel::selectInterface(const QString &interfaceId)
{
    if (state.busy)
        return;
    const int index = interfaceCombo->findData(interfaceId, Qt::UserRole, Qt::MatchExactly);
    if (index >= 0)
        interfaceCombo->setCurrentIndex(index);
}

// The two connection references belong to the caller, one pair for each combo. The old connections
// are cut first, so an interface no longer selected stops refreshing the summary. For an empty id
// both stay cut.
void FirmwareLoaderPanel::watchInterfaceSettings(const QString &interfaceId,
                                                 QMetaObject::Connection &settingsConn,
                                                 QMetaObject::Connection &stateConn)
{
    disconnect(settingsConn);
    disconnect(stateConn);
    if (SerialBusSettings *s = panelSettingsFor(interfaceId)) {
        settingsConn = connect(s, &SerialBusSettings::commSettingsChanged, this,
                               &FirmwareLoaderPanel::updateInterfaceInfo);
        stateConn = connect(s, &SerialBusSettings::connectionStateChanged, this,
                            &FirmwareLoaderPanel::updateInterfaceInfo);
    }
}

// Adapts the visible fields to the protocol, then reopens an open interface, because the protocol
// is part of the job. Reached by the user's choice and from onInterfaceIndexChanged, which
// protocolSetByInterface tells apart.
void FirmwareLoaderPanel::onProtocolChanged(int index)
{
    const int p = protocolCombo->itemData(index, Qt::UserRole).toInt();
    canNodeViaWirelineCheck->setVisible(p == FwLoader::Node2x && isSerialInterface());
    statusPortCombo->setVisible(p == FwLoader::Wireline);
    statusPortLabel->setVisible(p == FwLoader::Wireline);
    if (p == FwLoader::Node2x) {
        appendLog(tr("VLM Node Bootloader Protocol 2.x selected"));
    } else if (p == FwLoader::Telemetry1x) {
        if (protocolSetByInterface) {
            appendLog(tr("Telemetry Bootloader Protocol 1.x selected"));
        } else {
            setBaudRate(38400);
            appendLog(tr("Telemetry Bootloader Protocol 1.x selected. Baudrate set to 38400."));
        }
    } else {
        appendLog(tr("Telemetry via Wireline selected. Select TS telemetry STATUS COM port"));
    }
    if (state.interfaceOpen)
        startOperation(FwLoader::Open);
    else
        scheduleAutoOpen();
    updateInterfaceInfo();
    updateControls();
}

// Brings the fields in line with a given protocol without going through onProtocolChanged.
// Blocking the signals matters: that handler would answer with another Open on an open interface.
void FirmwareLoaderPanel::onProtocolSwitched(FwLoader::Protocol p)
{
    const bool wasBlocked = protocolCombo->blockSignals(true);
    protocolCombo->setCurrentIndex(protocolCombo->findData(int(p)));
    if (p == FwLoader::Telemetry1x) {
        const bool baudBlocked = baudCombo->blockSignals(true);
        setBaudRate(38400);
        baudCombo->blockSignals(baudBlocked);
        // Stored as well as shown; otherwise the next fillBaudRates would bring back the earlier
        // rate.
        QSettings().setValue(baudKey(selectedInterface()), 38400);
        canNodeViaWirelineCheck->hide();
    } else {
        canNodeViaWirelineCheck->setVisible(p == FwLoader::Node2x && isSerialInterface());
    }
    updateInterfaceInfo();
    updateControls();
    protocolCombo->blockSignals(wasBlocked);
}

// Replaces the whole state, including the busy flag and operation that startOperation had set
// ahead of the worker.
void FirmwareLoaderPanel::onWorkerState(const FwLoader::LoaderState &s)
{
    state = s;
    // Zero means no hardware information yet. Reports can repeat for the same unit, so a new
    // suggestion is requested only if type, revision or firmware version differ from lastTarget.
    if (s.hwInfo != 0) {
        const FirmwareCatalog::Target t = FirmwareCatalog::Target::fromInfo(s.hwInfo, s.fwInfo, -1);
        if (t.hwType != lastTarget.hwType || t.hwRevision != lastTarget.hwRevision ||
            t.fwMajor != lastTarget.fwMajor || t.fwMinor != lastTarget.fwMinor)
            suggestFirmwareFor(t);
    }
    // A failed open drops the wish to be open. Otherwise each later refresh of the summary would
    // schedule a new attempt on the same interface.
    if (!s.busy && s.operation == FwLoader::Open && !s.interfaceOpen)
        wantOpen = false;
    updateControls();
}

void FirmwareLoaderPanel::onBrowseFirmwareFile()
{
    QString startDir;
    if (firmwareFileEdit->text().isEmpty())
        startDir = QSettings().value(QStringLiteral("FirmwareLoader/lastFirmwareDir")).toString();
    else
        startDir = QFileInfo(firmwareFileEdit->text()).absolutePath();
    // A folder that no longer exists is dropped, which leaves the start folder to the file dialog.
    if (!startDir.isEmpty() && !QFileInfo(startDir).isDir())
        startDir.clear();
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Select Firmware File"), startDir,
        tr("Firmware files (*.hex *.vlm *.bin);;Intel HEX (*.hex);;VLM (*.vlm);;Binary "
           "(*.bin);;All files (*)"));
    // An empty path means the dialog was cancelled; the file chosen before stays in place.
    if (path.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("FirmwareLoader/lastFirmwareDir"),
                         QFileInfo(path).absolutePath());
    setFirmwareFile(path);
    appendLog(tr("Firmware file selected: %1").arg(QDir::toNativeSeparators(path)));
    updateControls();
}

// Shows the path with native separators, which buildJob converts back. The format follows the
// suffix and replaces an earlier manual choice; an unknown suffix looks up -1, the value
// fileFormat takes as going by the name.
void FirmwareLoaderPanel::setFirmwareFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    firmwareFileEdit->setText(shown);
    firmwareFileEdit->setToolTip(shown);
    formatCombo->setCurrentIndex(formatCombo->findData(formatOfSuffix(path)));
}

void FirmwareLoaderPanel::onToggleCommandLine(bool visible)
{
    commandLineEdit->setVisible(visible);
    // The button is also brought in line when the call came from the Enter key in the log. The
    // comparison ends the round if setChecked leads back here.
    if (commandLineButton->isChecked() != visible)
        commandLineButton->setChecked(visible);
    if (visible)
        commandLineEdit->setFocus(Qt::OtherFocusReason);
}

void FirmwareLoaderPanel::onExecuteCommandLine()
{
    const QString line = commandLineEdit->text().trimmed();
    if (line.isEmpty())
        return;
    commandHistory << line;
    // One past the newest entry, so the first Key_Up brings back the line just entered. Unknown
    // commands are kept in the history too.
    historyIndex = int(commandHistory.size());
    commandLineEdit->clear();
    appendLog(QStringLiteral("> ") + line);
    // Only the first word counts and case does not matter: "HELP erase" runs help.
    const QString command = line.section(QLatin1Char(' '), 0, 0).toLower();
    if (command == QLatin1String("help"))
        onShowCommandHelp();
    else if (command == QLatin1String("clear"))
        logView->clear();
    else
        appendLog(tr("%1: not available yet").arg(tr("Command '%1'").arg(command)));
}

void FirmwareLoaderPanel::onShowCommandHelp()
{
    // Shown without blocking the panel, so it is created on the heap and deletes itself when
    // closed.
    auto *dialog = new FirmwareCmdHelpDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// Handles key presses for the command line and the log view. Returning true consumes the key;
// everything else goes on to the base class.
bool FirmwareLoaderPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (watched == commandLineEdit) {
        // With three entries historyIndex starts at 3, so Up shows entry 2, then 1, then 0, and
        // stops there. Down goes the other way, and reaching 3 again empties the line.
        if (key == Qt::Key_Up && historyIndex > 0) {
            --historyIndex;
            commandLineEdit->setText(commandHistory.at(historyIndex));
            return true;
        }
        if (key == Qt::Key_Down && historyIndex < commandHistory.size()) {
            ++historyIndex;
            commandLineEdit->setText(historyIndex < commandHistory.size()
                                         ? commandHistory.at(historyIndex)
                                         : QString());
            return true;
        }
    } else if (watched == logView && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // Enter in the log opens the command line or closes it if it is showing.
        onToggleCommandLine(!commandLineEdit->isVisible());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
