/*
 * Runs a dialog in which the user composes one bus message, keeps it under a name and sends it.
 * The form's widgets hold the state: a change of address, priority or message id passes through
 * updateCanId(), which writes the identifier, and on to updatePayload(), which fills the payload
 * cells, while a typed identifier goes the other way through syncFromCanId(). Sending reads the
 * widgets afresh in buildMessage() and emits a signal; replies and write results come back through
 * slots. Saving a message changes the kept list inside changeMessages(), which brackets the change
 * for the list box's model.
 */
#include "CustomMessages.h"

#include "CommunicationSettings.h"
#include "CustomMessageListModel.h"
#include "InterfaceKind.h"
#include "SerialBusSettings.h"
#include "WrappingLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>

// The order counts: the box is filled in it, and the position is what a kept message stores as
// commandIndex. The labels are only marked for translation here, since a static is set up before a
// translator can be installed; buildUi() translates them.
const std::array<CustomMessages::CommandEntry, 6> CustomMessages::commandEntries = {{
    {QT_TR_NOOP("Write + verify"), Message::writeVerify},
    {QT_TR_NOOP("Set bit mask"), Message::setBitMask},
    {QT_TR_NOOP("Clear bit mask"), Message::clearBitMask},
    {QT_TR_NOOP("Read register"), Message::readReg},
    {QT_TR_NOOP("Write register"), Message::writeReg},
    {QT_TR_NOOP("Poll periodic"), Message::pollPeriodic},
}};

namespace {

// Only the low byte is shown, so callers may pass a shifted value whole: 0x12AB gives "AB".
QString twoHexDigits(quint32 value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

QString timeNow()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

// A spin box and its number-base box side by side.
QWidget *basePair(QComboBox *baseBox, QSpinBox *spin, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(baseBox);
    row->addWidget(spin, 1);
    return holder;
}

// Changes how the number is written, not the number: 16 shows as "0x 10" or "0d 16".
void showBase(QSpinBox *spin, int base)
{
    spin->setDisplayIntegerBase(base);
    spin->setPrefix(base == 16 ? QStringLiteral("0x ") : QStringLiteral("0d "));
}

// Makes six byte cells and returns the widget that holds them. The array is filled through the
// reference, so the caller's pointers are set here, while the holder owns the cells.
QWidget *cellRow(std::array<QLineEdit *, 6> &cells, const QString &objectName, bool readOnly,
                 QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QRegularExpression byteText(QStringLiteral("[0-9a-fA-F]{0,2}"));
    for (QLineEdit *&cell : cells) {
        cell = new QLineEdit(QStringLiteral("00"), holder);
        cell->setObjectName(objectName);
        cell->setMaxLength(2);
        cell->setAlignment(Qt::AlignCenter);
        cell->setFixedWidth(34);
        cell->setFont(QFont(QStringLiteral("Px Grotesk"), 10));
        if (readOnly) {
            cell->setReadOnly(true);
        } else {
            cell->setValidator(new QRegularExpressionValidator(byteText, cell));
            // Two digits complete a byte, so the cell gives up the focus. textEdited comes from
            // the user's typing only, so texts set by updatePayload() do not end up here.
            QObject::connect(cell, &QLineEdit::textEdited, cell, [cell](const QString &text) {
                if (text.size() == 2)
                    cell->clearFocus();
            });
        }
        row->addWidget(cell);
    }
    row->addStretch();
    return holder;
}

// A style rule that selects on a dynamic property is not worked out again when the property
// changes; taking the style off and putting it back makes it apply.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

CustomMessages::CustomMessages(const QString &interfaceId, const QString &displayName,
                               QWidget *parent)
    : QDialog(parent)
    , interfaceId(interfaceId)
    , displayName(displayName)
{
    // Without a settings record the window still works: own address 0, not CAN, base frames.
    settings = CommunicationSettings::instance()->settingsFor(interfaceId);
    if (settings)
        isCan = InterfaceKind::isCan(settings->interfaceType);
    // Needs isCan settled: the texts, the visible rows and the node address range are chosen by
    // it.
    buildUi();
    // The own address is part of the identifier, so a change of the settings has to rewrite the
    // CAN ID.
    if (settings)
        connect(settings, &SerialBusSettings::commSettingsChanged, this,
                &CustomMessages::updateCanId);
}

quint8 CustomMessages::ownAddress() const
{
    return settings ? settings->guiAddress : 0;
}

CustomMessages::~CustomMessages()
{
    // The box's rows read the kept messages, which go before the dialog's children would.
    delete messageListBox;
}

// Creates the widgets first and connects them afterwards, so that setting the starting values runs
// no slot while widgets it reads are still missing. The updateFrameFormat() at the end then fills
// in all that is derived from them.
void CustomMessages::buildUi()
{
    setObjectName(QStringLiteral("CustomMessages"));
    setWindowTitle(tr("Custom messages \u2014 %1").arg(displayName));
    setMinimumWidth(460);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto *title = new QLabel(tr("Custom messages"), this);
    title->setObjectName(QStringLiteral("CustomMessagesTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *fileRow = new QHBoxLayout;
    fileRow->setSpacing(8);
    auto *readButton = new QPushButton(tr("Read from file"), this);
    auto *saveButton = new QPushButton(tr("Save to file"), this);
    fileRow->addWidget(readButton);
    fileRow->addWidget(saveButton);
    layout->addLayout(fileRow);

    layout->addSpacing(10);
    auto *listForm = new QFormLayout;
    listForm->setSpacing(10);
    messageListBox = new QComboBox(this);
    // Rows read from the kept messages: an item object, or a copy of the names, for each of many
    // thousand would cost time and memory.
    messageListModel = new CustomMessageListModel(
        &messages, tr("\u2014 select saved message \u2014"), messageListBox);
    messageListBox->setModel(messageListModel);
    nameEdit = new QLineEdit(this);
    nameEdit->setPlaceholderText(tr("e.g. Set node address"));
    listForm->addRow(tr("Message list"), messageListBox);
    listForm->addRow(tr("Message name"), nameEdit);
    layout->addLayout(listForm);

    layout->addSpacing(20);
    auto *form = new QFormLayout;
    form->setSpacing(10);
    nodeBaseBox = new QComboBox(this);
    // The user data is the number base, which the connection further down hands to showBase().
    nodeBaseBox->addItem(tr("Hex"), 16);
    nodeBaseBox->addItem(tr("Decimal"), 10);
    nodeBaseBox->setCurrentIndex(1);
    nodeSpin = new QSpinBox(this);
    nodeSpin->setRange(0, 255);
    showBase(nodeSpin, 10);
    form->addRow(tr("Node address"), basePair(nodeBaseBox, nodeSpin, this));

    regBaseBox = new QComboBox(this);
    regBaseBox->addItem(tr("Hex"), 16);
    regBaseBox->addItem(tr("Decimal"), 10);
    regBaseBox->setCurrentIndex(0);
    regSpin = new QSpinBox(this);
    regSpin->setRange(0, 255);
    showBase(regSpin, 16);
    form->addRow(tr("Register"), basePair(regBaseBox, regSpin, this));

    sizeBox = new QComboBox(this);
    // The user data is the size in bytes, read by dataSize(); a kept message stores the position
    // instead.
    sizeBox->addItem(tr("16 bit"), 2);
    sizeBox->addItem(tr("32 bit"), 4);
    sizeBox->setCurrentIndex(0);
    form->addRow(tr("Register size"), sizeBox);

    commandBox = new QComboBox(this);
    for (const CommandEntry &entry : commandEntries)
        commandBox->addItem(tr(entry.label), int(entry.command));
    commandBox->setCurrentIndex(0);
    form->addRow(tr("Command"), commandBox);

    const QRegularExpression hexText(QStringLiteral("[0-9a-fA-F]{0,8}"));
    auto *dataHolder = new QWidget(this);
    auto *dataRow = new QHBoxLayout(dataHolder);
    dataRow->setContentsMargins(0, 0, 0, 0);
    auto *dataPrefix = new QLabel(QStringLiteral("0x"), dataHolder);
    dataPrefix->setObjectName(QStringLiteral("CustomMessagesPrefix"));
    dataEdit = new QLineEdit(QStringLiteral("00000000"), dataHolder);
    dataEdit->setMaxLength(8);
    dataEdit->setValidator(new QRegularExpressionValidator(hexText, dataEdit));
    dataRow->addWidget(dataPrefix);
    dataRow->addWidget(dataEdit, 1);
    form->addRow(tr("Data"), dataHolder);
    layout->addLayout(form);

    auto *separator = new QWidget(this);
    separator->setObjectName(QStringLiteral("CustomMessagesSeparator"));
    separator->setFixedHeight(1);
    layout->addWidget(separator);

    auto *canRow = new QHBoxLayout;
    canRow->setSpacing(8);
    auto *canIdLabel = new QLabel(tr("CAN ID"), this);
    auto *canIdPrefix = new QLabel(QStringLiteral("0x"), this);
    canIdPrefix->setObjectName(QStringLiteral("CustomMessagesPrefix"));
    canIdEdit = new QLineEdit(this);
    canIdEdit->setMaxLength(8);
    canIdEdit->setValidator(new QRegularExpressionValidator(hexText, canIdEdit));
    sendButton = new QPushButton(tr("Send message"), this);
    sendButton->setProperty("accent", true);
    canRow->addWidget(canIdLabel);
    canRow->addWidget(canIdPrefix);
    canRow->addWidget(canIdEdit, 1);
    canRow->addWidget(sendButton);
    layout->addLayout(canRow);

    auto *priorityRow = new QHBoxLayout;
    priorityRow->setSpacing(8);
    auto *priorityLabel = new QLabel(tr("Priority"), this);
    prioritySpin = new QSpinBox(this);
    // The starting range only: updateFrameFormat() allows 0 to 7 for an extended frame.
    prioritySpin->setRange(0, 1);
    messageIdLabel = new QLabel(tr("Msg ID"), this);
    messageIdSpin = new QSpinBox(this);
    // Ten bits, as many as updateCanId() puts into an extended identifier.
    messageIdSpin->setRange(0, 1023);
    messageIdSpin->setDisplayIntegerBase(16);
    messageIdSpin->setPrefix(QStringLiteral("0x "));
    priorityRow->addWidget(priorityLabel);
    priorityRow->addWidget(prioritySpin);
    priorityRow->addSpacing(12);
    priorityRow->addWidget(messageIdLabel);
    priorityRow->addWidget(messageIdSpin);
    priorityRow->addStretch();
    layout->addLayout(priorityRow);

    extendedBox = new QCheckBox(this);
    if (isCan) {
        extendedBox->setText(tr("Extended frame (29-bit ID)"));
        extendedBox->setToolTip(tr("CAN 2.0B: 8-bit addresses, 3-bit priority, 10-bit message id"));
    } else {
        extendedBox->setText(tr("Force extended CAN (via CAN/UART gateway)"));
        extendedBox->setToolTip(
            tr("Sets the extended flag (MSB of the destination address byte) on this message. "
               "Unticked, the interface's CAN format setting applies. Only 7-bit node addresses "
               "pass a gateway."));
    }
    layout->addWidget(extendedBox, 0, Qt::AlignRight);

    auto *payloadLabel = new QLabel(tr("Payload"), this);
    payloadLabel->setObjectName(QStringLiteral("CustomMessagesPayloadLabel"));
    layout->addWidget(payloadLabel);
    layout->addWidget(
        cellRow(payloadCells, QStringLiteral("CustomMessagesPayloadCell"), false, this));

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("CustomMessagesSeparator"));
    layout->addWidget(line);

    auto *replyLabel = new QLabel(tr("Reply"), this);
    replyLabel->setObjectName(QStringLiteral("CustomMessagesReplyLabel"));
    layout->addWidget(replyLabel);
    layout->addWidget(cellRow(replyCells, QStringLiteral("CustomMessagesReplyCell"), true, this));

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("CustomMessagesStatus"));
    statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Names come from files: never let them turn into rich text.
    statusLabel->setTextFormat(Qt::PlainText);
    makeWrapping(statusLabel);
    layout->addWidget(statusLabel);

    // Hidden rather than left out, so that the slots which read these widgets work on every
    // interface.
    for (QWidget *w : {static_cast<QWidget *>(canIdLabel), static_cast<QWidget *>(canIdPrefix),
                       static_cast<QWidget *>(canIdEdit), static_cast<QWidget *>(priorityLabel),
                       static_cast<QWidget *>(prioritySpin), static_cast<QWidget *>(messageIdLabel),
                       static_cast<QWidget *>(messageIdSpin)})
        w->setVisible(isCan);

    // Return in a field keeps the message; it must not also press a button of the dialog (one
    // of them sends on the bus).
    for (QPushButton *button : {readButton, saveButton, sendButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(readButton, &QPushButton::clicked, this, [this] { loadFile(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveFile(); });
    // These three are parts of the identifier. updateCanId() goes on to updatePayload() itself, so
    // one connection is enough.
    for (QSpinBox *spin : {nodeSpin, prioritySpin, messageIdSpin})
        connect(spin, &QSpinBox::valueChanged, this, &CustomMessages::updateCanId);
    // Register, command, size and data are no part of the identifier, so they refresh the payload
    // alone.
    connect(regSpin, &QSpinBox::valueChanged, this, &CustomMessages::updatePayload);
    connect(commandBox, &QComboBox::currentIndexChanged, this, &CustomMessages::updatePayload);
    connect(sizeBox, &QComboBox::currentIndexChanged, this, &CustomMessages::updatePayload);
    connect(dataEdit, &QLineEdit::textEdited, this, &CustomMessages::updatePayload);
    // textEdited and not textChanged: updateCanId() writes this field itself, and that text must
    // not be taken apart as if it had been typed.
    connect(canIdEdit, &QLineEdit::textEdited, this, &CustomMessages::syncFromCanId);
    connect(extendedBox, &QCheckBox::toggled, this, &CustomMessages::updateFrameFormat);
    connect(sendButton, &QPushButton::clicked, this, &CustomMessages::onSend);
    connect(messageListBox, &QComboBox::currentIndexChanged, this, &CustomMessages::onLoadMessage);
    connect(nameEdit, &QLineEdit::returnPressed, this, &CustomMessages::onSaveMessage);
    // A pair, not structured bindings: clang 14 cannot capture those in a lambda.
    for (const auto &pair : {std::pair{nodeBaseBox, nodeSpin}, std::pair{regBaseBox, regSpin}}) {
        QComboBox *baseBox = pair.first;
        QSpinBox *spin = pair.second;
        // The pointers are captured by value, as the loop's variables are gone by the time the box
        // changes.
        connect(baseBox, &QComboBox::currentIndexChanged, spin,
                [box = baseBox, target = spin] { showBase(target, box->currentData().toInt()); });
    }

    {
        // Ticked without its signal, so that updateFrameFormat() runs once, just below, whichever
        // state the settings ask for.
        const QSignalBlocker blocker(extendedBox);
        extendedBox->setChecked(canFrameFormat() == 1);
    }
    updateFrameFormat();
}

int CustomMessages::canFrameFormat() const
{
    return settings ? settings->canFrameFormat : 0;
}

// Two bytes is the fallback: anything but the 4-byte entry, no selection included, counts as 16
// bit.
int CustomMessages::dataSize() const
{
    return sizeBox->currentData().toInt() == 4 ? 4 : 2;
}

// An empty field does not parse as a number and counts as 0.
quint32 CustomMessages::dataValue() const
{
    bool ok = false;
    const quint32 value = dataEdit->text().toUInt(&ok, 16);
    return ok ? value : 0;
}

quint8 CustomMessages::selectedCommand() const
{
    return quint8(commandBox->currentData().toUInt());
}

// Reads the same widgets as updatePayload(), not the cells it fills, so the byte order has to be
// kept alike in both.
Message CustomMessages::buildMessage() const
{
    Message msg;
    msg.payload.fill(0);
    msg.reserved = 0;
    msg.rxTimeTag = 0;
    msg.dest = quint8(nodeSpin->value() & 0xFF);
    msg.src = ownAddress();
    msg.len = 11;
    msg.cmd = selectedCommand();
    msg.reg = quint8(regSpin->value() & 0xFF);
    msg.crc = 0;
    const quint32 value = dataValue();
    // Lowest byte first: 0x12345678 gives 78 56 34 12 at 32 bit. At 16 bit it gives 78 56, and the
    // other bytes keep the zeros filled in above.
    for (int i = 0; i < dataSize(); ++i)
        msg.payload[i] = quint8(value >> (8 * i));
    msg.ext = extendedBox->isChecked();
    msg.prio = 0;
    msg.msgId = 0;
    // Off CAN the hidden boxes do not count and both stay 0. On CAN a base frame has no room for a
    // message id, so only an extended one takes it.
    if (isCan) {
        msg.prio = quint8(prioritySpin->value());
        msg.msgId = msg.ext ? quint16(messageIdSpin->value()) : 0;
    }
    msg.formatForced = false;
    return msg;
}

void CustomMessages::onSend()
{
    const Message msg = buildMessage();
    // Kept for onReply(), which tells an answer to this frame from other traffic by it.
    lastSentReg = msg.reg;
    // Noted before the signal goes out: a directly connected slot could finish the write at once,
    // and onWriteFinalized() must find the pair by then.
    if (Message::isWriteCommand(msg.cmd))
        writesInFlight.append({msg.dest, msg.reg});
    emit sendFrame(msg);
    if (isCan) {
        // With the length 11 from buildMessage(), 11 - 7 = 4 lies within 0 to 6, and 2 more give a
        // DLC of 6.
        const int dlc = std::clamp(int(msg.len) - 7, 0, 6) + 2;
        setStatus(tr("Sent at %1 \u2014 %2 ID 0x%3 DLC %4")
                      .arg(timeNow(), msg.ext ? QStringLiteral("ext") : QStringLiteral("base"),
                           canIdEdit->text().toUpper(), QString::number(dlc)));
    } else {
        // The extended flag shows as the top bit of the address byte: node 0x12 is reported as
        // 0x92.
        const quint32 destByte = msg.dest | (msg.ext ? 0x80u : 0u);
        setStatus(tr("Sent at %1 \u2014 dest byte 0x%2")
                      .arg(timeNow(),
                           QStringLiteral("%1").arg(destByte & 0xFF, 2, 16, QLatin1Char('0'))));
    }
}

void CustomMessages::onReply(Message msg)
{
    // The node is compared with the form as it stands now, the register with the one last sent;
    // other frames are passed over.
    if (msg.src != quint8(nodeSpin->value() & 0xFF) || msg.reg != lastSentReg)
        return;
    replyCells[0]->setText(twoHexDigits(msg.cmd));
    replyCells[1]->setText(twoHexDigits(msg.reg));
    // The first two cells hold command and register, so payload bytes 0 to 3 go to cells 2 to 5.
    for (int i = 0; i < 4; ++i)
        replyCells[2 + i]->setText(twoHexDigits(msg.payload[i]));
    setStatus(tr("Reply at %1 \u2014 reg 0x%2").arg(timeNow(), twoHexDigits(msg.reg)).toUpper());
}

void CustomMessages::onWriteFinalized(uchar nodeId, uchar reg, bool ok)
{
    // One entry is taken out for each result, so a pair sent twice waits for two. This happens
    // before ok is looked at, so that successful writes leave the list as well. A result whose
    // pair is not waiting is passed over.
    if (!writesInFlight.removeOne(qMakePair(quint8(nodeId), quint8(reg))) || ok)
        return;
    setStatus(tr("Write failed at %1 \u2014 node %2 did not take reg 0x%3")
                  .arg(timeNow())
                  .arg(nodeId)
                  .arg(twoHexDigits(reg)));
}

CustomMessage CustomMessages::formMessage() const
{
    CustomMessage m;
    // Trimmed, so that stray spaces do not make a second message of the same name, and a name of
    // spaces alone counts as empty in onSaveMessage().
    m.name = nameEdit->text().trimmed();
    m.nodeAddress = nodeSpin->value();
    m.sizeIndex = sizeBox->currentIndex();
    m.commandIndex = commandBox->currentIndex();
    m.data = dataEdit->text();
    m.reg = regSpin->value();
    m.extended = extendedBox->isChecked();
    m.priority = prioritySpin->value();
    m.messageId = messageIdSpin->value();
    return m;
}

// Keeps the form under its name: the first message of that name is replaced where it stands,
// otherwise a new one goes to the end. Returns false, with the list untouched, when there is no
// name.
bool CustomMessages::onSaveMessage()
{
    const CustomMessage kept = formMessage();
    if (kept.name.isEmpty()) {
        const QString text = tr("Enter a message name first.");
        setStatus(text);
        QMessageBox box(QMessageBox::Warning, tr("Missing Message Name"), text, QMessageBox::Ok,
                        this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    // kept can be captured by reference because changeMessages() runs the function before it
    // returns.
    changeMessages([this, &kept] {
        const qsizetype same = messages.indexOf(kept.name);
        if (same >= 0)
            messages.replace(same, kept);
        else
            messages.append(kept);
    });
    setStatus(tr("\"%1\" saved.").arg(kept.name));
    return true;
}

void CustomMessages::onLoadMessage(int index)
{
    // Row 0 is the placeholder and -1 means no selection. Row n is message n - 1, so with three
    // messages rows 1 to 3 load one.
    if (index <= 0 || index > messages.size())
        return;
    const CustomMessage m = messages.at(index - 1);
    nameEdit->setText(m.name);
    {
        // Held back because updateFrameFormat() is called just below; it would run twice whenever
        // the tick changes.
        const QSignalBlocker blocker(extendedBox);
        extendedBox->setChecked(m.extended);
    }
    // Ranges first, so that an address above 31 survives on an extended CAN interface.
    updateFrameFormat();
    // A spin box brings a value outside its range to the nearest end: in a base frame on CAN, a
    // kept address of 40 becomes 31.
    nodeSpin->setValue(m.nodeAddress);
    prioritySpin->setValue(m.priority);
    messageIdSpin->setValue(m.messageId);
    sizeBox->setCurrentIndex(m.sizeIndex);
    commandBox->setCurrentIndex(m.commandIndex);
    dataEdit->setText(m.data);
    regSpin->setValue(m.reg);
    // Needed even where the boxes have run it already: setText() on the data field sends no
    // textEdited, so the payload cells could still show the earlier data.
    updateCanId();
    setStatus(tr("Loaded \"%1\".").arg(m.name));
}

void CustomMessages::updateCanId()
{
    const quint32 node = quint32(nodeSpin->value());
    const quint32 priority = quint32(prioritySpin->value());
    const quint32 messageId = quint32(messageIdSpin->value());
    const quint32 ownAddr = ownAddress();
    QString text;
    if (extendedBox->isChecked()) {
        // Priority starts at bit 26, message id at 16, node at 8, and the own address is lowest:
        // priority 1, message id 2, node 5 and own address 3 give 04020503.
        const quint32 id =
            (priority & 7) << 26 | (messageId & 0x3FF) << 16 | (node & 0xFF) << 8 | ownAddr;
        text = QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
    } else {
        // Eleven bits, with one for the priority and five for each address: priority 1, node 5 and
        // own address 3 give 0x400 + 0xA0 + 3, shown as 4A3.
        const quint32 id = (priority & 1) << 10 | (node & 0x1F) << 5 | (ownAddr & 0x1F);
        text = QStringLiteral("%1").arg(id, 3, 16, QLatin1Char('0'));
    }
    canIdEdit->setText(text.toUpper());
    updatePayload();
}

// The reverse of updateCanId(): takes a typed identifier apart into the boxes. The field itself is
// not written back, so a half-typed text and the cursor stay as they are.
void CustomMessages::syncFromCanId()
{
    bool ok = false;
    // An empty field does not parse and is taken as 0, which sets the boxes to 0 as well.
    quint32 id = canIdEdit->text().toUInt(&ok, 16);
    if (!ok)
        id = 0;
    const bool extended = extendedBox->isChecked();
    quint32 source = 0;
    quint32 expected = 0;
    {
        // Unblocked, the first setValue() that changes a box would run updateCanId() and replace
        // the typed text with a mix of new and old parts.
        const QSignalBlocker nodeBlocker(nodeSpin);
        const QSignalBlocker priorityBlocker(prioritySpin);
        const QSignalBlocker messageIdBlocker(messageIdSpin);
        if (extended) {
            // 04020503 gives node 5, priority 1, message id 2 and source 3.
            nodeSpin->setValue(int((id >> 8) & 0xFF));
            prioritySpin->setValue(int((id >> 26) & 0x7));
            messageIdSpin->setValue(int((id >> 16) & 0x3FF));
            source = id & 0xFF;
            expected = ownAddress();
        } else {
            // The message id box keeps its value, as a base identifier carries none.
            nodeSpin->setValue(int((id >> 5) & 0x1F));
            prioritySpin->setValue(int((id >> 10) & 0x1));
            source = id & 0x1F;
            // Only the low five bits fit into a base identifier, so an own address of 0x23 is
            // compared as 3.
            expected = ownAddress() & 0x1F;
        }
    }
    // The typed source is compared and then dropped: buildMessage() takes the own address whatever
    // stands in the field.
    if (source != expected) {
        setStatus(tr("Source address in CAN ID ignored - GUI address 0x%1 is used")
                      .arg(ownAddress(), 2, 16, QLatin1Char('0')));
    }
    updatePayload();
}

void CustomMessages::updatePayload()
{
    const quint8 command = selectedCommand();
    const int size = dataSize();
    const quint32 value = dataValue();
    const bool isRead = command == Message::readReg;
    payloadCells[0]->setText(twoHexDigits(command));
    payloadCells[1]->setText(twoHexDigits(quint32(regSpin->value())));
    for (int i = 0; i < 4; ++i) {
        QLineEdit *cell = payloadCells[2 + i];
        // At 16 bit, data of 12345678 shows as 78 56 00 00, just as buildMessage() leaves the
        // bytes past the size at 0.
        cell->setText(i < size ? twoHexDigits(value >> (8 * i)) : QStringLiteral("00"));
        cell->setProperty("inactive", i >= size);
        // After the property is set, since the style is worked out from the value it has now.
        repolish(cell);
        cell->setEnabled(i < size && !isRead);
    }
    // Disabled but not cleared, so the data is there again when another command is chosen.
    dataEdit->setEnabled(!isRead);
    sizeBox->setEnabled(!isRead);
}

// Fits the ranges and the identifier's length to the frame format, then rewrites what depends on
// them. It has to run before values are loaded into the boxes, as onLoadMessage() does.
void CustomMessages::updateFrameFormat()
{
    const bool extended = extendedBox->isChecked();
    {
        // setRange() moves a value that no longer fits and reports the change. Blocked,
        // updateCanId() runs once at the end, when all the ranges are set.
        const QSignalBlocker nodeBlocker(nodeSpin);
        const QSignalBlocker priorityBlocker(prioritySpin);
        const QSignalBlocker messageIdBlocker(messageIdSpin);
        // On CAN the node has eight bits in an extended identifier and five in a base one.
        // Elsewhere the extended flag takes the top bit of the address byte and leaves seven, so
        // ticking the box lowers the limit from 255 to 127.
        if (isCan)
            nodeSpin->setRange(0, extended ? 255 : 31);
        else
            nodeSpin->setRange(0, extended ? 127 : 255);
        prioritySpin->setRange(0, extended ? 7 : 1);
    }
    messageIdSpin->setEnabled(extended);
    messageIdLabel->setEnabled(extended);
    // 29 bits need up to eight digits, 11 bits up to three. Set before updateCanId() writes the
    // text, because setText() cuts it to the limit in force: 04020503 would shrink to 040.
    canIdEdit->setMaxLength(extended ? 8 : 3);
    updateCanId();
}

void CustomMessages::changeMessages(const std::function<void()> &change)
{
    // The reset and the return to the first row can move the box's selection. Blocked, that does
    // not reach onLoadMessage(), which could write a kept message over the form.
    const QSignalBlocker blocker(messageListBox);
    messageListModel->beginChange();
    change();
    // Counts calls, not differences: it goes up even if the change left the list as it was.
    ++messagesRevision;
    messageListModel->endChange();
    // Back to the placeholder, so that choosing a message next, even the one just saved, is a
    // change of row and loads it.
    messageListBox->setCurrentIndex(0);
}

void CustomMessages::setStatus(const QString &text)
{
    statusLabel->setText(text);
}
