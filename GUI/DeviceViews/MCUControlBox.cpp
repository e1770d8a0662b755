/*
 * Lays out the control card and ties its widgets to registers. The constructor creates the parts
 * that need no model: the grid, the drive diagram, the alarm line and the Start button. bind()
 * then adds the signal rows from a table and registers bindings, whose sinks later push delivered
 * values into labels, the button and the dynamic properties used for styling. Alarms take a
 * separate path: the hidden MCUAlarmBox emits alarmsChanged, and that redraws the alarm line.
 */
#include "MCUControlBox.h"

#include "MCUAlarmBox.h"
#include "MCUDriveDiagram.h"
#include "PlainText.h"
#include "RegisterRules.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The text format is set before the text, so markup characters in a caption are shown literally.
// Vertical centring is added here; callers pass the horizontal side alone.
QLabel *gridCaption(const QString &text, Qt::Alignment alignment, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

} // namespace

// The order matters: buildAlarmLine() must have created alarmState and clearButton before the
// layout, the Clear connection and the first updateAlarmLine() use them. The diagram and the Start
// button are created under gridHost but move to the drive column once its layout takes them.
MCUControlBox::MCUControlBox(const QString &title, OnlineDatabase *database, QWidget *parent)
    : MCUBoxBase(title, database, parent)
{
    auto *row = new QWidget(content);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(16);
    gridHost = new QWidget(row);
    gridLayout = new QGridLayout(gridHost);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(8);
    gridLayout->setVerticalSpacing(6);
    rowLayout->addWidget(gridHost, 0, Qt::AlignTop);

    diagram = new MCUDriveDiagram(gridHost);
    auto *boxLayout = new QVBoxLayout(diagram->driveBox());
    boxLayout->setContentsMargins(1, 1, 1, 1);
    boxLayout->setSpacing(0);
    driveState = new QLabel(QStringLiteral("-"), diagram->driveBox());
    driveState->setObjectName(QStringLiteral("MCUDriveState"));
    driveState->setTextFormat(Qt::PlainText);
    driveState->setAlignment(Qt::AlignCenter);
    driveState->setFixedHeight(26);
    driveState->setToolTip(tr("Drive state"));
    // Its width is fixed by the state texts; the alarm line below may make the box wider.
    boxLayout->addWidget(driveState, 0, Qt::AlignHCenter);
    auto *divider = new QFrame(diagram->driveBox());
    divider->setObjectName(QStringLiteral("MCUDriveDivider"));
    divider->setFixedHeight(1);
    boxLayout->addWidget(divider);
    buildAlarmLine(diagram->driveBox());
    boxLayout->addWidget(alarmState);

    startBtn = makeControlButton(tr("Start"), gridHost);

    auto *header = new QLabel(gridHost);
    header->setObjectName(QStringLiteral("MCUColumnHeader"));
    header->setTextFormat(Qt::RichText);
    header->setText(QStringLiteral("<span style='color:#7F8C99;'>%1</span>"
                                   "<span style='color:#4A5E70;'>&nbsp;&nbsp;|&nbsp;&nbsp;</span>"
                                   "<span style='color:#EAF3FF; font-weight:600;'>%2</span>")
                        .arg(tr("SETPOINT"), tr("STATUS")));
    header->setAlignment(Qt::AlignCenter);
    header->setFixedHeight(16);
    header->setToolTip(tr("Boxes show the setpoint (dim, editable) and the status (bright)"));

    auto *column = new QWidget(gridHost);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(header, 0, Qt::AlignTop);
    columnLayout->addStretch(1);
    columnLayout->addWidget(diagram, 0, Qt::AlignHCenter);
    columnLayout->addStretch(1);
    columnLayout->addWidget(startBtn, 0, Qt::AlignHCenter);
    // Column 3 stands between the left group (columns 0 and 1) and the right group (columns 5 and
    // 6). The span of four rows matches the right group of MCUMain's table: three signals plus the
    // "Id / Iq" cell.
    gridLayout->addWidget(column, 0, 3, 4, 1);

    // Only the source of the alarm line and the target of its Clear buttons on this card.
    alarms = new MCUAlarmBox(db, this);
    alarms->hide();
    connect(alarms, &MCUAlarmBox::alarmsChanged, this, &MCUControlBox::updateAlarmLine);
    connect(clearButton, &QPushButton::clicked, alarms, &MCUAlarmBox::clearAlarms);
    // Draws the "No alarms" state at once. alarmLineDrawn is still false here, so the call is not
    // skipped as unchanged.
    updateAlarmLine({}, {});

    contentLayout->addWidget(row);
    setOn(true);
}

// If the window has already destroyed the overlay, the QPointer is null and the delete does
// nothing.
MCUControlBox::~MCUControlBox()
{
    // The overlay belongs to the window, not to the card.
    delete overlay.data();
}

// The comparison is exact and case-sensitive: "Rpm" gives 0x400, "Hv input voltage" gives 0. The
// names must stay equal to the value registers in MCUMain::signalTable(), or the row loses its
// highlight without any error.
quint32 MCUControlBox::controlLoopMask(const QString &valueRegister)
{
    static const QList<QPair<QString, quint32>> masks = {
        {QStringLiteral("Pwm"), 0x100},
        {QStringLiteral("Hv input current"), 0x200},
        {QStringLiteral("Rpm"), 0x400},
        {QStringLiteral("Phase current"), 0x800},
    };
    for (const auto &[name, mask] : masks) {
        if (name == valueRegister)
            return mask;
    }
    return 0;
}

// A null model leaves the card as it was. Otherwise the binder is reset first, because building
// the rows already registers bindings, and refreshAll() runs after the last binding so that it
// covers them all.
void MCUControlBox::bind(VarTreeModel *sourceModel, const QList<SignalPairSpec> &signalTable)
{
    if (!sourceModel)
        return;
    resetBinder();
    buildSignalRows(sourceModel, signalTable);
    bindControls(sourceModel);
    bindDriveStateDisplay(sourceModel);
    binder()->refreshAll();
    setEnabled(true);
    alarms->setModel(sourceModel);
}

// Left and right rows are counted separately, so the table may mix the sides freely; the order
// within one side decides the row. MCUMain's table fills left rows 0 to 2 and right rows 0 to 3,
// the last one being the "Id / Iq" cell.
void MCUControlBox::buildSignalRows(VarTreeModel *sourceModel,
                                    const QList<SignalPairSpec> &signalTable)
{
    int left = 0;
    int right = 0;
    QList<ControlPair> controlled;
    for (const SignalPairSpec &spec : signalTable) {
        QFrame *box = createSignalBox(sourceModel, spec, gridHost);
        if (spec.side == 0) {
            gridLayout->addWidget(gridCaption(spec.caption, Qt::AlignRight, gridHost), left, 0);
            gridLayout->addWidget(box, left, 1);
            ++left;
        } else {
            gridLayout->addWidget(box, right, 5);
            gridLayout->addWidget(gridCaption(spec.caption, Qt::AlignLeft, gridHost), right, 6);
            ++right;
            // The combined cell takes the row right below "Pwm". It has no table entry of its own,
            // so the row counter must advance a second time.
            if (spec.valueRegister == QLatin1String("Pwm")) {
                gridLayout->addWidget(createIdIqCell(sourceModel, gridHost), right, 5);
                gridLayout->addWidget(gridCaption(tr("Id / Iq [A]"), Qt::AlignLeft, gridHost),
                                      right, 6);
                ++right;
            }
        }
        // A row with a second factor is left out of the highlight. The "Power [W]" row also has
        // "Hv input current" as its value register and would otherwise light up together with "DC
        // Link [A]" on mask 0x200.
        const quint32 mask = controlLoopMask(spec.valueRegister);
        if (spec.secondFactorRegister.isEmpty() && mask != 0)
            controlled.append({QPointer<QFrame>(box), mask});
    }
    bindControlState(sourceModel, controlled);
}

void MCUControlBox::bindControls(VarTreeModel *sourceModel)
{
    QPointer<MCUDriveDiagram> drive(diagram);
    bindRunControlBit(sourceModel, 0, startBtn, [drive](QPushButton *button, bool on) {
        if (drive)
            drive->setActive(on);
        button->setText(on ? tr("Stop") : tr("Start"));
        // A style sheet rule that selects on a dynamic property is not evaluated again when the
        // property changes, hence the repolish after it.
        button->setProperty("kind", on ? QStringLiteral("warn") : QString());
        repolishWidget(button);
    });
}

// Without a "State indicator" node the label keeps its "-" and its first tooltip.
void MCUControlBox::bindDriveStateDisplay(VarTreeModel *sourceModel)
{
    VarTreeNode *node = sourceModel->findNode(QStringLiteral("State indicator"));
    if (!node)
        return;
    // The entry is copied because the sink below outlives this call; it keeps the copy instead of
    // the node pointer.
    const VarEntry entry = node->entry;
    QFont bold = driveState->font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    int widest = 0;
    for (const QString &text : entry.enumTexts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // The widest state text plus 22 pixels, held between 160 and 220: 150 gives 172, 100 gives
    // 160, and 240 gives 220, where the text is later cut to 198 pixels.
    driveState->setFixedWidth(std::clamp(widest + 22, 160, 220));
    const QString registerTip = plainToolTip(registerToolTip(node));
    driveState->setToolTip(registerTip);

    ModelBinder::Spec spec;
    spec.name = QStringLiteral("State indicator");
    spec.kind = ModelBinder::Name;
    spec.appendUnit = false;
    QPointer<QLabel> guard(driveState);
    binder()->bind(spec, [guard, entry, bold, registerTip](const QString &text) {
        if (!guard)
            return;
        bool ok = false;
        // The binding is expected to deliver the state as a decimal code. Text that is no number,
        // or a code without an entry in enumTexts, shows "-".
        const int code = text.toInt(&ok, 10);
        const QString state = ok && entry.enumTexts.contains(code) ? entry.enumTexts.value(code)
                                                                   : QStringLiteral("-");
        // The width is fixed before the binding is made; the label may not be laid out yet.
        const QString shown =
            QFontMetrics(bold).elidedText(state, Qt::ElideRight, guard->maximumWidth() - 22);
        guard->setText(shown);
        // When the state had to be cut, the tooltip carries its full text instead of the register
        // description.
        guard->setToolTip(shown == state ? registerTip : plainToolTip(state));
    });
}

// Registers one binding per controlled box, all on the address of "Drive state" but each with its
// own mask. A missing record or an unreadable address leaves the boxes without a highlight.
void MCUControlBox::bindControlState(VarTreeModel *sourceModel, const QList<ControlPair> &pairs)
{
    if (!sourceModel || pairs.isEmpty())
        return;
    const RegisterRecord *record = sourceModel->findRecordByName(QStringLiteral("Drive state"));
    if (!record)
        return;
    // Read as the model reads register numbers (hexadecimal, "0x" optional), never by C rules
    // that would take "41" as decimal.
    quint16 address = 0;
    if (!readAddressText(record->ADDRESS(), &address))
        return;
    for (const ControlPair &pair : pairs) {
        ModelBinder::Spec spec;
        spec.kind = ModelBinder::AddressMask;
        spec.address = address;
        spec.mask = int(pair.second);
        spec.appendUnit = false;
        const QPointer<QFrame> box = pair.first;
        binder()->bind(spec, wholeNumberSink(box, [box](uint value) {
                           const bool active = value != 0;
                           // A box that never had the property reads as false, so a first value of
                           // 0 changes nothing. Skipping equal values also avoids a repolish on
                           // each delivery.
                           if (box->property("controlActive").toBool() == active)
                               return;
                           box->setProperty("controlActive", active);
                           repolishWidget(box);
                           // The status label is a widget of its own with its own style match, so
                           // it needs the property and the repolish as well as the box.
                           if (auto *status =
                                   box->findChild<QLabel *>(QStringLiteral("MCUSignalStatus"))) {
                               status->setProperty("controlActive", active);
                               repolishWidget(status);
                           }
                       }));
    }
}

// Reuses the object names of the ordinary signal boxes so that the same style rules apply. The
// cell is not part of the controlled pairs and so takes no highlight.
QWidget *MCUControlBox::createIdIqCell(VarTreeModel *sourceModel, QWidget *parent)
{
    auto *cell = new QFrame(parent);
    cell->setObjectName(QStringLiteral("MCUSignalBox"));
    cell->setAttribute(Qt::WA_StyledBackground);
    cell->setFixedHeight(26);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(6);

    const auto addCell = [this, sourceModel, cell, layout](const QString &name) {
        auto *caption = new QLabel(name, cell);
        caption->setObjectName(QStringLiteral("MCUSignalCaption"));
        layout->addWidget(caption);
        auto *value = new QLabel(QStringLiteral("-"), cell);
        value->setObjectName(QStringLiteral("MCUSignalStatus"));
        value->setTextFormat(Qt::PlainText);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Polishing first applies the style sheet font; the width of the sample text would
        // otherwise be measured in the default font.
        value->ensurePolished();
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-000.0")));
        layout->addWidget(value, 1);
        // The node is needed for the tooltip alone; the binding is made by name even when no leaf
        // is found.
        if (VarTreeNode *node = sourceModel->findLeaf(name))
            value->setToolTip(plainToolTip(registerToolTip(node)));
        binder()->bind(ModelBinder::leafSpec(name, 0.001, 1), textSink(value));
    };
    addCell(QStringLiteral("Id"));
    auto *divider = new QFrame(cell);
    divider->setObjectName(QStringLiteral("MCUSignalDivider"));
    divider->setFixedSize(1, 14);
    layout->addWidget(divider, 0, Qt::AlignVCenter);
    addCell(QStringLiteral("Iq"));
    // Measured after both values are in the layout, so the minimum covers the whole cell and not
    // just its first half.
    cell->setMinimumWidth(std::max(120, layout->totalMinimumSize().width()));
    return cell;
}
