/*
 * Edits the discovery mode and the sweep range of one interface and writes changes straight into
 * its settings record. The constructor loads the record into the boxes before it connects their
 * signals, so loading writes nothing back. From then on each handler adjusts the dependent boxes
 * first and updates the record after. The record is held through a QPointer: without it the boxes
 * still work, but nothing is stored.
 */
#include "DiscoveryMenuControls.h"

#include "SerialBusSettings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QString modeToolTip(int mode)
{
    switch (mode) {
    case DiscoveryMenuControls::Broadcast:
        return DiscoveryMenuControls::tr(
            "Periodically sends one broadcast frame; every node that answers is detected.");
    case DiscoveryMenuControls::Sweep:
        return DiscoveryMenuControls::tr(
            "Never broadcasts. Asks each node ID in the range below individually -- use this for "
            "nodes or links that don't answer broadcasts.");
    default:
        return DiscoveryMenuControls::tr(
            "Sends nothing to find nodes. A node is detected only when it streams messages.");
    }
}

QWidget *makeRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("discoveryRangeRow"));
    row->setAttribute(Qt::WA_StyledBackground, false);
    row->setAutoFillBackground(false);
    return row;
}

} // namespace

DiscoveryMenuControls::DiscoveryMenuControls(SerialBusSettings *settings, bool editable,
                                             QWidget *parent)
    : QWidget(parent)
    , settings(settings)
    , editable(editable)
{
    setObjectName(QStringLiteral("discoveryMenuControls"));
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 4, 16, 4);
    layout->setSpacing(4);

    QWidget *modeRow = makeRow(this);
    auto *modeLayout = new QHBoxLayout(modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(6);
    modeLayout->addWidget(new QLabel(tr("Discovery:"), modeRow));
    modeBox = new QComboBox(modeRow);
    const QStringList names = {tr("Passive"), tr("Broadcast"), tr("Sweep")};
    // The mode value serves as index into names, as row in the box and as item data, so the Mode
    // values must stay 0, 1, 2 in the order of names.
    for (int mode = Passive; mode <= Sweep; ++mode) {
        modeBox->addItem(names.at(mode), mode);
        modeBox->setItemData(mode, modeToolTip(mode), Qt::ToolTipRole);
    }
    modeLayout->addWidget(modeBox, 1);
    layout->addWidget(modeRow);

    QWidget *rangeRow = makeRow(this);
    auto *rangeLayout = new QHBoxLayout(rangeRow);
    rangeLayout->setContentsMargins(20, 0, 0, 0);
    rangeLayout->setSpacing(6);
    rangeLayout->addWidget(new QLabel(tr("Start:"), rangeRow));
    startBox = new QSpinBox(rangeRow);
    // Node IDs from 1 to 255 fit the quint8 casts in the handlers without loss.
    startBox->setRange(1, 255);
    rangeLayout->addWidget(startBox);
    rangeLayout->addWidget(new QLabel(tr("End:"), rangeRow));
    endBox = new QSpinBox(rangeRow);
    endBox->setRange(1, 255);
    rangeLayout->addWidget(endBox);
    layout->addWidget(rangeRow);

    int mode = Passive;
    if (settings) {
        // The record holds two flags for three modes. Sweep wins if both are set, and Passive is
        // the case with neither.
        mode = settings->enableSweep ? Sweep : settings->enableBroadcast ? Broadcast : Passive;
        startBox->setValue(settings->sweepScanLower);
        endBox->setValue(settings->sweepScanUpper);
    }
    modeBox->setCurrentIndex(mode);
    modeBox->setToolTip(modeToolTip(mode));
    modeBox->setEnabled(editable);
    updateRangeEnabled();

    connect(modeBox, &QComboBox::currentIndexChanged, this, &DiscoveryMenuControls::onModeChanged);
    connect(startBox, &QSpinBox::valueChanged, this, &DiscoveryMenuControls::onStartChanged);
    connect(endBox, &QSpinBox::valueChanged, this, &DiscoveryMenuControls::onEndChanged);
}

void DiscoveryMenuControls::updateRangeEnabled()
{
    // The range matters to Sweep alone; in the other modes, or when not editable, the boxes show
    // it greyed out.
    const bool enabled = editable && modeBox->currentIndex() == Sweep;
    startBox->setEnabled(enabled);
    endBox->setEnabled(enabled);
}

void DiscoveryMenuControls::onModeChanged(int index)
{
    modeBox->setToolTip(modeToolTip(index));
    updateRangeEnabled();
    if (!settings)
        return;
    const bool broadcast = index == Broadcast;
    const bool sweep = index == Sweep;
    // Nothing is emitted when the record already holds this mode.
    if (settings->enableBroadcast == broadcast && settings->enableSweep == sweep)
        return;
    settings->enableBroadcast = broadcast;
    settings->enableSweep = sweep;
    // Sent once after both flags are written, so that a listener does not see a half-changed mode.
    emit settings->commSettingsChanged();
}

// Keeps Start at or below End by pushing End up. With a range of 5 to 10 and Start set to 20, End
// becomes 20 and the upper limit is stored before the lower, so the record goes 5-20, then 20-20,
// and is never inverted.
void DiscoveryMenuControls::onStartChanged(int value)
{
    if (endBox->value() < value) {
        // Without the blocker onEndChanged would run as well and store the same upper limit a
        // second time.
        const QSignalBlocker block(endBox);
        endBox->setValue(value);
        if (settings)
            settings->setSweepScanUpper(quint8(value));
    }
    if (settings)
        settings->setSweepScanLower(quint8(value));
}

// Mirror of onStartChanged: End set below Start pulls Start down, and the lower limit is stored
// first. A range of 10 to 20 with End set to 5 passes through 5-20 to 5-5.
void DiscoveryMenuControls::onEndChanged(int value)
{
    if (value < startBox->value()) {
        const QSignalBlocker block(startBox);
        startBox->setValue(value);
        if (settings)
            settings->setSweepScanLower(quint8(value));
    }
    if (settings)
        settings->setSweepScanUpper(quint8(value));
}
