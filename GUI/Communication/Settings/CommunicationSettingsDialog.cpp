/*
 * Edits interface settings and general options in a dialog that holds changes back until Save.
 * Widgets feed pending values, kept per device id for interfaces; saving compares them with a
 * per-device snapshot and the live settings, and writes what the user really changed. Signals from
 * the store and the settings objects keep the list current while the dialog is open: an interface
 * that turns up gains a page, and one that is unplugged keeps it. Validation drives the Save
 * button and is repeated when saving.
 */
#include "CommunicationSettingsDialog.h"

#include "PlainText.h"

#include "CommunicationSettings.h"
#include "HelpButton.h"
#include "InterfaceHelp.h"
#include "InterfaceKind.h"
#include "SerialBusSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Stored in the same item role as the device ids, so no device may have this id.
const QString generalKey = QStringLiteral("__general__");
constexpr int keyRole = Qt::UserRole;
// Set on rows that own a page. Section headers and the footnote lack it, which is how
// hasStackIndex tells them apart.
constexpr int stackIndexRole = Qt::UserRole + 1;

const QColor headerColour(0x5E, 0x73, 0x80);
const QColor inactiveColour(0x71, 0x83, 0x92);

// Folds the two flags into one number: 0 for neither, 1 for broadcast, 2 for sweep. Sweep wins if
// both are set.
int discoveryMode(bool enableBroadcast, bool enableSweep)
{
    if (enableSweep)
        return 2;
    return enableBroadcast ? 1 : 0;
}

bool hasStackIndex(const QListWidgetItem *item)
{
    return item && item->data(stackIndexRole).isValid();
}

// Style sheet rules that test a dynamic property are not evaluated again when the property
// changes; removing and reapplying the style forces it.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

CommunicationSettingsDialog::Kind CommunicationSettingsDialog::kindOf(int interfaceType)
{
    if (InterfaceKind::isCan(interfaceType))
        return Kind::Can;
    if (interfaceType == InterfaceKind::udpType)
        return Kind::Udp;
    return Kind::Serial;
}

bool CommunicationSettingsDialog::ipTextIsValid(const QString &text)
{
    static const QRegularExpression dotted(QStringLiteral(
        "^((25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)\\.){3}(25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)$"));
    QHostAddress address;
    return dotted.match(text).hasMatch() && address.setAddress(text);
}

CommunicationSettingsDialog::CommunicationSettingsDialog(QWidget *parent)
    : QDialog(parent)
    , settingsStore(CommunicationSettings::instance())
{
    setObjectName(QStringLiteral("CommunicationSettingsDialog"));
    setWindowTitle(tr("Settings"));

    QIcon icon;
    for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/resources/images/appicon/VLM_app_%1.png").arg(size),
                     QSize(size, size));
    setWindowIcon(icon);

    setFixedSize(860, 470);
    setContentsMargins(2, 3, 2, 2);

    // The check box gets its state before its signal is connected, so the pending flag needs its
    // own starting value.
    pendingEnableUdp = settingsStore->enableUdp;

    buildWindow();
    // Needs the finished window: the selection handler switches the page stack and updates the
    // Restore Defaults button.
    interfaceList->setCurrentItem(generalItem);

    // Absent interfaces are watched too, although they have no page, so that plugging one in while
    // the dialog is open creates its page.
    for (SerialBusSettings *s : settingsStore->allSettings())
        watchSettings(s);
    // New settings may already be marked present, in which case no later state change would
    // announce them; hence the immediate refresh.
    connect(settingsStore, &CommunicationSettings::settingsAdded, this, [this](const QString &id) {
        watchSettings(settingsStore->settingsFor(id));
        refreshInterface(id);
    });

    updateSaveButton();
}

CommunicationSettingsDialog::~CommunicationSettingsDialog() = default;

// The order matters: the list and the stack must exist before pages are added, and the General row
// must come before the interface rows. The buttons come last, so code that runs during page
// building has to cope with their being null.
void CommunicationSettingsDialog::buildWindow()
{
    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(8, 8, 8, 8);
    mainLayout->setSpacing(8);
    auto *columns = new QHBoxLayout;
    columns->setSpacing(0);
    mainLayout->addLayout(columns, 1);

    interfaceList = new QListWidget(this);
    interfaceList->setObjectName(QStringLiteral("interfaceList"));
    interfaceList->setSelectionMode(QAbstractItemView::SingleSelection);
    interfaceList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    interfaceList->setMinimumWidth(200);
    interfaceList->setMaximumWidth(260);
    interfaceStack = new QStackedWidget(this);
    interfaceStack->setObjectName(QStringLiteral("interfaceStack"));
    columns->addWidget(interfaceList, 0);
    columns->addWidget(interfaceStack, 1);

    addSectionHeader(tr("Application"), true);
    generalPage = buildGeneralPage();
    generalItem = addPageItem(tr("General"), generalKey, generalPage);
    addSectionHeader(tr("Interfaces"), false);

    for (SerialBusSettings *s : settingsStore->allSettings()) {
        if (s && s->present)
            addInterfacePage(s->deviceID, s);
    }
    // Runs after the loop because it chooses between hint and footnote by whether any interface
    // page exists.
    updateEmptyListHint();

    connect(interfaceList, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *current) {
                if (!current)
                    return;
                // A row without a page leaves the visible page as it is.
                if (hasStackIndex(current))
                    interfaceStack->setCurrentIndex(current->data(stackIndexRole).toInt());
                updateRestoreDefaultsButton();
            });

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    saveButton = buttonBox->button(QDialogButtonBox::Save);
    saveButton->setProperty("accent", true);
    saveButton->setDefault(true);
    repolish(saveButton);
    buttonBox->addButton(makeHelpButton(this, QStringLiteral("comm-settings")),
                         QDialogButtonBox::HelpRole);
    restoreDefaultsButton =
        buttonBox->addButton(tr("Restore Defaults"), QDialogButtonBox::ResetRole);
    // A button with the reset role triggers neither accepted nor rejected, so its click is
    // connected separately.
    connect(restoreDefaultsButton, &QPushButton::clicked, this,
            &CommunicationSettingsDialog::restoreDefaults);
    // Connected to save rather than accept, so the dialog stays open when validation fails.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CommunicationSettingsDialog::save);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    mainLayout->addWidget(buttonBox);
}

QWidget *CommunicationSettingsDialog::buildGeneralPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("generalPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignTop);

    auto *network = new QGroupBox(tr("Network"), page);
    auto *networkLayout = new QVBoxLayout(network);
    networkLayout->setContentsMargins(12, 10, 12, 10);
    udpCheckBox = new QCheckBox(tr("Add UDP interface"), network);
    udpCheckBox->setToolTip(tr("Adds a UDP (network) interface to the sidebar.\nUDP can't be "
                               "detected automatically like a USB adapter, so it is added here."));
    udpCheckBox->setChecked(settingsStore->enableUdp);
    // Changes the pending flag alone; the store's enableUdp is written in save.
    connect(udpCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
        pendingEnableUdp = checked;
        updateSaveButton();
    });
    networkLayout->addWidget(udpCheckBox);
    layout->addWidget(network);

    auto *folders = new QGroupBox(tr("Folders"), page);
    auto *form = new QFormLayout(folders);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    addFolderRow(form, tr("Register Files:"), settingsStore->regListFolderPath,
                 &pendingRegListFolderPath, CommunicationSettings::defaultRegListFolderPath());
    addFolderRow(form, tr("JSON Files:"), settingsStore->jsonFolderPath, &pendingJsonFolderPath,
                 CommunicationSettings::defaultJsonFolderPath());
    addFolderRow(form, tr("Config Files:"), settingsStore->configFileFolderPath,
                 &pendingConfigFileFolderPath,
                 CommunicationSettings::defaultConfigFileFolderPath());
    addFolderRow(form, tr("Custom Messages:"), settingsStore->customMsgFolderPath,
                 &pendingCustomMsgFolderPath, CommunicationSettings::defaultCustomMsgFolderPath());
    addFolderRow(form, tr("Log Files:"), settingsStore->logFilesFolderPath,
                 &pendingLogFilesFolderPath, CommunicationSettings::defaultLogFilesFolderPath());
    layout->addWidget(folders);
    layout->addStretch();
    return page;
}

// Ties one folder field to one pending string. The connection keeps the pointer, so it must refer
// to something that lives as long as the dialog, as the members passed by buildGeneralPage do. The
// default path is remembered for restoreDefaults.
void CommunicationSettingsDialog::addFolderRow(QFormLayout *form, const QString &label,
                                               const QString &storedPath, QString *pending,
                                               const QString &defaultPath)
{
    auto *row = new QWidget(form->parentWidget());
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    auto *field = new QLineEdit(storedPath, row);
    auto *browse = new QPushButton(QStringLiteral("..."), row);
    browse->setObjectName(QStringLiteral("browseButton"));
    browse->setToolTip(tr("Browse..."));
    rowLayout->addWidget(field, 1);
    rowLayout->addWidget(browse, 0);
    form->addRow(label, row);

    // Connected after the field was filled, so showing the stored path does not count as an edit.
    connect(field, &QLineEdit::textChanged, this, [this, pending](const QString &text) {
        *pending = text;
        updateSaveButton();
    });
    connect(browse, &QPushButton::clicked, this, [this, field] { browseFolder(field); });
    folderDefaults.append({field, defaultPath});
}

void CommunicationSettingsDialog::browseFolder(QLineEdit *field)
{
    // An existing directory in the field is where browsing starts; an empty or invalid path starts
    // at the home directory.
    const QString current = field->text().trimmed();
    const QString start =
        !current.isEmpty() && QFileInfo(current).isDir() ? current : QDir::homePath();
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Select Folder"), start,
                                                             QFileDialog::ShowDirsOnly |
                                                                 QFileDialog::DontResolveSymlinks);
    // Cancelling returns an empty string and leaves the field alone. Otherwise setText triggers
    // textChanged, which updates the pending path.
    if (!chosen.isEmpty())
        field->setText(chosen);
}

void CommunicationSettingsDialog::addSectionHeader(const QString &text, bool compact)
{
    auto *item = new QListWidgetItem(text);
    // Without flags the row can be neither selected nor activated, so it works purely as a
    // caption.
    item->setFlags(Qt::NoItemFlags);
    item->setForeground(headerColour);
    QFont font = interfaceList->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Bold);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    item->setFont(font);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // The text sits at the bottom of the row, so the extra height of 36 against 24 becomes a gap
    // above the section.
    item->setSizeHint(QSize(0, compact ? 24 : 36));
    interfaceList->addItem(item);
}

// Puts the page on the stack and records its index in the row. The index stays valid only as long
// as no page is taken off the stack.
QListWidgetItem *CommunicationSettingsDialog::addPageItem(const QString &text, const QString &key,
                                                          QWidget *page)
{
    auto *item = new QListWidgetItem(text);
    item->setData(keyRole, key);
    item->setData(stackIndexRole, interfaceStack->addWidget(page));
    // The footnote must stay the last row, so later pages are inserted in front of it.
    if (footnoteItem)
        interfaceList->insertItem(interfaceList->row(footnoteItem), item);
    else
        interfaceList->addItem(item);
    return item;
}

void CommunicationSettingsDialog::addInterfacePage(const QString &deviceId, SerialBusSettings *s)
{
    // One page per device: a repeated call for a known id does nothing, which also protects edits
    // already pending there.
    if (!s || itemMap.contains(deviceId))
        return;
    initPendingValues(deviceId, s);
    // CAN and serial interfaces share one page builder; UDP has its own.
    QWidget *page = kindOf(s->interfaceType) == Kind::Udp ? buildUdpPage(deviceId, s)
                                                          : buildSerialPage(deviceId, s);
    itemMap.insert(deviceId, addPageItem(s->prettyId, deviceId, page));
    // Must follow the insertion into itemMap, where the row is looked up to give it its unplugged
    // or connected look.
    updateInterfaceItem(deviceId);
}

// Brings row and page in line with the two run-time flags. A connected interface is greyed, its
// fields are locked and the warning shows; an unplugged one is greyed too but stays editable.
void CommunicationSettingsDialog::updateInterfaceItem(const QString &deviceId)
{
    SerialBusSettings *s = settingsStore->settingsFor(deviceId);
    QListWidgetItem *item = itemMap.value(deviceId, nullptr);
    if (!s || !item)
        return;
    const bool present = s->present;
    const bool open = s->connected;

    item->setText(present ? s->prettyId : tr("%1 (unplugged)").arg(s->prettyId));
    // Clearing the role, instead of setting a colour, returns the text to the list's own palette.
    if (open || !present)
        item->setForeground(inactiveColour);
    else
        item->setData(Qt::ForegroundRole, QVariant());
    QString toolTip = deviceId;
    if (open)
        toolTip = tr("%1 - switched on, disconnect it to change its settings").arg(deviceId);
    else if (!present)
        toolTip = tr("%1 - unplugged; settings can still be changed").arg(deviceId);
    item->setToolTip(plainToolTip(toolTip));

    if (QGroupBox *group = groupBoxes.value(deviceId, nullptr))
        group->setEnabled(!open);
    if (QLabel *warning = warningLabels.value(deviceId, nullptr))
        warning->setVisible(open);
    // The Restore Defaults button reflects the selected page, so changes to other rows do not
    // concern it.
    if (interfaceList->currentItem() == item)
        updateRestoreDefaultsButton();
}

void CommunicationSettingsDialog::watchSettings(SerialBusSettings *s)
{
    // One set of connections per object; a second would run each refresh twice.
    if (!s || watched.contains(s))
        return;
    watched.insert(s);
    // The state handler captures the id, not the pointer, and looks the settings up afresh each
    // time.
    const QString deviceId = s->deviceID;
    connect(s, &SerialBusSettings::connectionStateChanged, this,
            [this, deviceId] { refreshInterface(deviceId); });
    // A later object may reuse the address of a deleted one; it must be watched afresh.
    connect(s, &QObject::destroyed, this, [this, s] { watched.remove(s); });
}

// A page is created when its interface is first seen present and is then kept, so edits survive an
// unplugging. An absent interface without a page is ignored until it turns up.
void CommunicationSettingsDialog::refreshInterface(const QString &deviceId)
{
    SerialBusSettings *s = settingsStore->settingsFor(deviceId);
    if (!s)
        return;
    if (itemMap.contains(deviceId)) {
        updateInterfaceItem(deviceId);
    } else if (s->present) {
        addInterfacePage(deviceId, s);
        updateEmptyListHint();
    }
}

// Switches between two looks: without interface pages a large hint covers the list area, with at
// least one a footnote closes the list. The null state of hintLabel and footnoteItem records what
// is already there, so repeated calls change nothing.
void CommunicationSettingsDialog::updateEmptyListHint()
{
    if (!itemMap.isEmpty()) {
        if (hintLabel) {
            // Deleting a layout does not delete the widgets in it, so the label has to be deleted
            // separately.
            delete hintLayout;
            hintLayout = nullptr;
            delete hintLabel;
            hintLabel = nullptr;
            // setFixedWidth had set both limits to 290; these are the limits from buildWindow
            // again.
            interfaceList->setMinimumWidth(200);
            interfaceList->setMaximumWidth(260);
        }
        if (!footnoteItem) {
            footnoteItem = new QListWidgetItem(tr("Only connected interfaces\nare listed."));
            footnoteItem->setFlags(Qt::NoItemFlags);
            footnoteItem->setForeground(headerColour);
            QFont font = interfaceList->font();
            font.setPixelSize(12);
            font.setItalic(true);
            footnoteItem->setFont(font);
            footnoteItem->setSizeHint(QSize(0, 52));
            footnoteItem->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
            interfaceList->addItem(footnoteItem);
        }
        return;
    }
    if (hintLabel)
        return;

    QWidget *viewport = interfaceList->viewport();
    hintLabel = new QLabel(noInterfaceHintHtml(), viewport);
    hintLabel->setObjectName(QStringLiteral("NoInterfacesHint"));
    hintLabel->setProperty("compact", true);
    hintLabel->setWordWrap(true);
    hintLabel->setTextFormat(Qt::RichText);
    hintLabel->setOpenExternalLinks(true);
    interfaceList->setFixedWidth(290);

    // The hint lies over the list's viewport, so the rows' total height becomes its top margin.
    // Row 1, the General entry, counts for at least 36 pixels: heights of 24, 28 and 36 add up to
    // 96, and the margin is 108.
    int rowsHeight = 0;
    for (int row = 0; row < interfaceList->count(); ++row) {
        int height = interfaceList->sizeHintForRow(row);
        if (row == 1)
            height = qMax(height, 36);
        rowsHeight += height;
    }
    hintLayout = new QVBoxLayout(viewport);
    hintLayout->setContentsMargins(8, 12 + rowsHeight, 8, 8);
    hintLayout->addWidget(hintLabel);
    hintLayout->addStretch();
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    hintLabel->show();
}

// Empty when no row with a page is current, which the callers take as nothing to reset.
QString CommunicationSettingsDialog::currentPageKey() const
{
    const QListWidgetItem *item = interfaceList->currentItem();
    return hasStackIndex(item) ? item->data(keyRole).toString() : QString();
}

void CommunicationSettingsDialog::updateRestoreDefaultsButton()
{
    if (!restoreDefaultsButton)
        return;
    const QString key = currentPageKey();
    bool enabled = !key.isEmpty();
    QString toolTip = tr("Reset the settings on this page to their default values");
    if (enabled && key != generalKey) {
        const SerialBusSettings *s = settingsStore->settingsFor(key);
        // Settings that can no longer be found disable the button just as a connected interface
        // does.
        if (!s || s->connected) {
            enabled = false;
            toolTip = tr("Disconnect the interface to change its settings");
        }
    }
    restoreDefaultsButton->setEnabled(enabled);
    restoreDefaultsButton->setToolTip(toolTip);
}

void CommunicationSettingsDialog::updateSaveButton()
{
    // The button is created after the pages, so it may still be null here.
    if (saveButton)
        saveButton->setEnabled(validate());
}

// Looks among rows that own a page. An id without a page, such as an interface that was never
// plugged in while the dialog was open, leads to the General page.
void CommunicationSettingsDialog::selectInterface(const QString &deviceId)
{
    for (int row = 0; row < interfaceList->count(); ++row) {
        QListWidgetItem *item = interfaceList->item(row);
        if (hasStackIndex(item) && item->data(keyRole).toString() == deviceId) {
            interfaceList->setCurrentItem(item);
            return;
        }
    }
    interfaceList->setCurrentItem(generalItem);
}

void CommunicationSettingsDialog::selectFirstInterface()
{
    for (int row = 0; row < interfaceList->count(); ++row) {
        QListWidgetItem *item = interfaceList->item(row);
        // General owns a page as well, so it has to be excluded by pointer; headers drop out for
        // lack of a stack index.
        if (hasStackIndex(item) && item != generalItem) {
            interfaceList->setCurrentItem(item);
            return;
        }
    }
    interfaceList->setCurrentItem(generalItem);
}

bool CommunicationSettingsDialog::validate() const
{
    for (const QLineEdit *field : ipAddressEdits) {
        if (!ipTextIsValid(field->text()))
            return false;
    }
    for (auto it = pendingEnableSweep.cbegin(); it != pendingEnableSweep.cend(); ++it) {
        // Bounds count only while sweep is on. Missing ones default to the full range 1 to 255;
        // lower 10 with upper 5 fails, and equal bounds pass as a sweep of one address.
        if (it.value() &&
            pendingSweepScanUpper.value(it.key(), 255) < pendingSweepScanLower.value(it.key(), 1))
            return false;
    }
    return true;
}

// Writes the interfaces first, then folders and the UDP switch, then syncs the store and closes
// the dialog. Nothing is written if validation fails.
void CommunicationSettingsDialog::save()
{
    if (!validate()) {
        QMessageBox::warning(this, tr("Invalid Data"),
                             tr("Please correct invalid fields before saving."), QMessageBox::Ok);
        return;
    }

    // Covers stored devices without a page too: they are marked as configured, but only those with
    // a snapshot can have edits to apply.
    for (const QString &deviceId : settingsStore->deviceIds()) {
        SerialBusSettings *s = settingsStore->settingsFor(deviceId);
        if (!s)
            continue;
        settingsStore->markUserConfigured(deviceId);
        const auto snapshot = snapshots.constFind(deviceId);
        if (snapshot != snapshots.cend())
            applyPage(s, *snapshot);
    }

    bool folderChanged = false;
    const auto applyFolder = [&folderChanged](const QString &pending, QString &stored) {
        // An empty path is skipped, so clearing a field keeps the stored folder.
        if (!pending.isEmpty() && pending != stored) {
            stored = pending;
            folderChanged = true;
        }
    };
    applyFolder(pendingRegListFolderPath, settingsStore->regListFolderPath);
    applyFolder(pendingConfigFileFolderPath, settingsStore->configFileFolderPath);
    applyFolder(pendingJsonFolderPath, settingsStore->jsonFolderPath);
    applyFolder(pendingCustomMsgFolderPath, settingsStore->customMsgFolderPath);
    applyFolder(pendingLogFilesFolderPath, settingsStore->logFilesFolderPath);

    // This branch saves the general settings whether or not a folder changed, so the folder branch
    // is needed only when the UDP switch stayed as it was. The flag is assigned before the signal,
    // so directly connected slots read the new value.
    if (pendingEnableUdp != settingsStore->enableUdp) {
        settingsStore->enableUdp = pendingEnableUdp;
        // Added here and saved here: its settings were seen as much as those on the pages.
        if (pendingEnableUdp)
            settingsStore->markUserConfigured(QStringLiteral("UDP"));
        emit settingsStore->enableUdpChanged(pendingEnableUdp);
        settingsStore->saveGeneral();
    } else if (folderChanged) {
        settingsStore->saveGeneral();
    }
    settingsStore->syncStore();
    accept();
}

void CommunicationSettingsDialog::applyPage(SerialBusSettings *s, const PageSnapshot &snapshot)
{
    const QString id = s->deviceID;
    // Untouched fields equal their snapshot, so a change made elsewhere meanwhile survives.
    const auto changed = [](const auto &chosen, const auto &snap, const auto &current) {
        // The value must differ from what the page started with and from what is stored now. With
        // a snapshot of 125000, an untouched 125000 leaves a rate meanwhile changed to 250000
        // alone, while a chosen 500000 is written.
        return chosen != snap && chosen != current;
    };
    const auto apply = [&](const auto &pending, const auto &snap, const auto &current,
                           auto setter) {
        // A device without a pending entry falls back to the snapshot and so counts as untouched.
        const auto chosen = pending.value(id, snap);
        if (changed(chosen, snap, current))
            (s->*setter)(chosen);
    };

    switch (kindOf(s->interfaceType)) {
    case Kind::Can:
        apply(pendingBaudRate, snapshot.baudRate, s->baudRate, &SerialBusSettings::setBaudRate);
        apply(pendingCanFrameFormat, snapshot.canFrameFormat, s->canFrameFormat,
              &SerialBusSettings::setCanFrameFormat);
        break;
    case Kind::Udp:
        apply(pendingIpAddress, snapshot.ipAddress, s->ipAddress, &SerialBusSettings::setIpAddress);
        apply(pendingRxPort, snapshot.rxPort, s->rxPort, &SerialBusSettings::setRxPort);
        apply(pendingTxPort, snapshot.txPort, s->txPort, &SerialBusSettings::setTxPort);
        apply(pendingFraming, snapshot.framing, s->framing, &SerialBusSettings::setFraming);
        break;
    case Kind::Serial: {
        // The protocol goes before the bit rate, because setProtocol may replace the rate and the
        // user's choice has to be written after that.
        const int protocol = pendingProtocol.value(id, snapshot.protocol);
        const int effectiveProtocol =
            InterfaceKind::effectiveProtocol(s->interfaceType, s->protocol);
        // The live side is compared through effectiveProtocol; the raw stored value is checked as
        // well, so the setter runs only if the field would change.
        if (changed(protocol, snapshot.protocol, effectiveProtocol) && protocol != s->protocol)
            s->setProtocol(protocol); // clamps the bit rate to a modem's before it notifies
        // Example: the stored rate is 38400 and the user picks a telemetry protocol with 125000.
        // setProtocol clamps the rate to 115200, then this step writes 125000.
        const int baudRate = pendingBaudRate.value(id, snapshot.baudRate);
        if ((baudRate != snapshot.baudRate || protocol != snapshot.protocol) &&
            baudRate != s->baudRate)
            s->setBaudRate(baudRate);
        apply(pendingFraming, snapshot.framing, s->framing, &SerialBusSettings::setFraming);
        apply(pendingCanFrameFormat, snapshot.canFrameFormat, s->canFrameFormat,
              &SerialBusSettings::setCanFrameFormat);
        break;
    }
    }
    // The address, discovery and sweep settings below apply to every kind of interface.
    apply(pendingGuiAddress, snapshot.guiAddress, s->guiAddress, &SerialBusSettings::setGuiAddress);

    // The flags are compared as one mode, so a switch from broadcast to sweep counts as a single
    // change.
    const int mode =
        discoveryMode(pendingEnableBroadcast.value(id, false), pendingEnableSweep.value(id, false));
    if (changed(mode, snapshot.discoveryMode, discoveryMode(s->enableBroadcast, s->enableSweep))) {
        // Both flags change together so that the worker sees one consistent mode.
        s->enableBroadcast = mode == 1;
        s->enableSweep = mode == 2;
        // The fields were written without their setters, so the signal must be emitted by hand; it
        // also triggers the copy sent to the worker.
        emit s->commSettingsChanged();
    }

    apply(pendingSweepScanLower, snapshot.sweepScanLower, s->sweepScanLower,
          &SerialBusSettings::setSweepScanLower);
    apply(pendingSweepScanUpper, snapshot.sweepScanUpper, s->sweepScanUpper,
          &SerialBusSettings::setSweepScanUpper);
}

// Resets the selected page only, after a confirmation. For General, the widgets are set and their
// change signals carry the defaults into the pending values; the store changes on Save.
void CommunicationSettingsDialog::restoreDefaults()
{
    const QString key = currentPageKey();
    if (key.isEmpty())
        return;
    SerialBusSettings *s = nullptr;
    QString question;
    if (key == generalKey) {
        question = tr("Reset the General settings (UDP, folders) to their default values?");
    } else {
        s = settingsStore->settingsFor(key);
        if (!s)
            return;
        question = tr("Reset the settings of %1 to their default values?").arg(s->prettyId);
    }
    QMessageBox ask(QMessageBox::Question, tr("Restore Defaults"), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setTextFormat(Qt::PlainText); // the interface's name comes from its driver
    // Closing the box or pressing Escape does not return Yes, so it leaves the page untouched.
    if (ask.exec() != QMessageBox::Yes)
        return;

    if (key == generalKey) {
        udpCheckBox->setChecked(false);
        for (const auto &[field, defaultPath] : std::as_const(folderDefaults))
            field->setText(defaultPath);
    } else {
        resetInterfaceDefaults(key, s);
    }
    QMessageBox::information(this, tr("Defaults Restored"),
                             tr("Default values applied. Press Save to persist."), QMessageBox::Ok);
    // The defaults may have replaced an invalid entry, so the Save button is evaluated again.
    updateSaveButton();
}
