#include "IniViewerWidget.h"

#include "DatabaseLogging.h"
#include "RegisterRules.h"

#include <QBrush>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

enum Column { LabelColumn = 0, AddressColumn = 1, ValueColumn = 2, FormatColumn = 3 };

const QString iniFilter = QStringLiteral("INI Files (*.ini);;All Files (*)");

QString withoutHexPrefix(const QString &text)
{
    return text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2) : text;
}

// Hexadecimal digits only, at most 32 bits.
std::optional<quint32> readHex(const QString &digits)
{
    quint32 value = 0;
    if (!readUnsignedDigits(digits, 16, &value))
        return std::nullopt;
    return value;
}

// Fraction bits of "Q<n>" or "Q<m>.<n>" (upper case, as the .ini writes them); nothing for any
// other text.
std::optional<int> fixedPointBits(const QString &format)
{
    if (!format.startsWith(QLatin1Char('Q')) || format != format.trimmed())
        return std::nullopt;
    bool ok = false;
    const int bits = parseQFormat(format, &ok);
    if (!ok)
        return std::nullopt;
    return bits;
}

int effectiveWidth(int bits)
{
    return bits == 0 ? 16 : bits;
}

QTableWidgetItem *alignedItem(const QString &text, int column)
{
    auto *item = new QTableWidgetItem(text);
    if (column == AddressColumn || column == ValueColumn)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    else if (column == FormatColumn)
        item->setTextAlignment(Qt::AlignCenter);
    return item;
}

void markCell(QTableWidgetItem *item, bool valid)
{
    if (valid)
        item->setData(Qt::BackgroundRole, QVariant());
    else
        item->setBackground(QBrush(Qt::red));
}

// Rows added per batch, how long the batches of one later turn of the event loop may take, and
// the rows added at once when the file is opened (more than a window shows).
constexpr qsizetype fillBatchRows = 256;
constexpr qint64 fillTurnMs = 30;
constexpr qsizetype firstFillRows = 1024;

void fillRow(QTableWidget *table, int row, const IniManager::IniEntry &entry)
{
    table->setItem(row, LabelColumn, alignedItem(entry.label, LabelColumn));

    QString address = entry.address.trimmed();
    if (!address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        address.prepend(QLatin1String("0x"));
    address = QLatin1String("0x") + address.mid(2).toUpper();
    table->setItem(row, AddressColumn, alignedItem(address, AddressColumn));

    const std::optional<quint32> raw = readHex(entry.value.trimmed());
    const QString shown =
        raw ? IniViewerWidget::formatValue(*raw, entry.bits, entry.format) : entry.value;
    QTableWidgetItem *value = alignedItem(shown, ValueColumn);
    value->setData(Qt::UserRole, entry.bits);
    table->setItem(row, ValueColumn, value);
    table->setItem(row, FormatColumn, alignedItem(entry.format, FormatColumn));
}

int askBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return box.exec();
}

} // namespace

IniViewerWidget::IniViewerWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *bar = new QHBoxLayout;
    openButton = new QPushButton(tr("Open…"), this);
    saveButton = new QPushButton(tr("Save"), this);
    saveAsButton = new QPushButton(tr("Save As…"), this);
    addRowButton = new QPushButton(tr("Add Row"), this);
    removeRowButton = new QPushButton(tr("Remove Row"), this);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("IniStatusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    bar->addWidget(openButton);
    bar->addWidget(saveButton);
    bar->addWidget(saveAsButton);
    bar->addSpacing(12);
    bar->addWidget(addRowButton);
    bar->addWidget(removeRowButton);
    bar->addWidget(statusLabel, 1);
    layout->addLayout(bar);
    saveButton->setEnabled(false);
    setState(tr("No file loaded."), "idle");

    table = new QTableWidget(0, 4, this);
    table->setObjectName(QStringLiteral("IniTable"));
    table->setHorizontalHeaderLabels({tr("Label"), tr("Address"), tr("Value"), tr("Format")});
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(26);
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(LabelColumn, QHeaderView::Interactive);
    header->resizeSection(LabelColumn, 220);
    for (const int column : {AddressColumn, ValueColumn, FormatColumn})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    layout->addWidget(table, 1);

    connect(openButton, &QPushButton::clicked, this, &IniViewerWidget::onOpenFile);
    connect(saveButton, &QPushButton::clicked, this, &IniViewerWidget::onSaveFile);
    connect(saveAsButton, &QPushButton::clicked, this, &IniViewerWidget::onSaveFileAs);
    connect(addRowButton, &QPushButton::clicked, this, &IniViewerWidget::onAddRow);
    connect(removeRowButton, &QPushButton::clicked, this, &IniViewerWidget::onRemoveRow);
    connect(table, &QTableWidget::cellChanged, this, &IniViewerWidget::onCellChanged);

    fillTimer = new QTimer(this);
    fillTimer->setInterval(0);
    connect(fillTimer, &QTimer::timeout, this, [this] { fillSome(false); });
}

IniViewerWidget::~IniViewerWidget() = default;

QString IniViewerWidget::formatValue(quint32 raw, int bits, const QString &format)
{
    const QString f = format.trimmed().toUpper();
    if (f == QLatin1String("D")) {
        if (effectiveWidth(bits) > 16)
            return QString::number(qint32(raw));
        return QString::number(qint16(quint16(raw & 0xFFFF)));
    }
    if (f == QLatin1String("U"))
        return QString::number(raw);
    if (f.startsWith(u'Q')) {
        if (const std::optional<int> n = fixedPointBits(f)) {
            qCDebug(lcDb) << "parse result:" << true;
            return QString::number(std::ldexp(double(qint32(raw)), -*n), 'f', *n);
        }
    }
    return QLatin1String("0x") + QString::number(raw, 16).toUpper();
}

std::optional<quint32> IniViewerWidget::parseValue(const QString &text, int bits,
                                                   const QString &format)
{
    const QString f = format.trimmed().toUpper();
    const QString t = text.trimmed();
    const int width = effectiveWidth(bits);
    bool ok = false;

    if (f == QLatin1String("D")) {
        const int n = t.toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
        if (width >= 32)
            return quint32(n);
        // Masking a value beyond the register would store a different number than typed: from
        // the lowest signed to the highest unsigned value of the width (-5 and 251 both fit 8
        // bits), nothing else.
        const qint64 lowest = -(qint64(1) << (width - 1));
        const qint64 highest = (qint64(1) << width) - 1;
        if (n < lowest || n > highest)
            return std::nullopt;
        return quint32(n) & ((1u << width) - 1u);
    }
    if (f == QLatin1String("U")) {
        const uint n = t.toUInt(&ok, 10);
        return ok ? std::optional<quint32>(n) : std::nullopt;
    }
    if (f.startsWith(u'Q')) {
        const std::optional<int> n = fixedPointBits(f);
        if (!n)
            return std::nullopt;
        const double x = t.toDouble(&ok);
        if (!ok || !std::isfinite(x))
            return std::nullopt;
        const double scaled = std::round(std::ldexp(x, *n));
        // Beyond the 32-bit signed range the value would wrap into another number.
        if (!std::isfinite(scaled) || scaled < double(std::numeric_limits<qint32>::min()) ||
            scaled > double(std::numeric_limits<qint32>::max()))
            return std::nullopt;
        return quint32(qint32(scaled));
    }
    return readHex(withoutHexPrefix(t));
}

void IniViewerWidget::setState(const QString &text, const char *state)
{
    statusLabel->setText(text);
    statusLabel->setProperty("state", QLatin1String(state));
    statusLabel->style()->unpolish(statusLabel);
    statusLabel->style()->polish(statusLabel);
    statusLabel->update();
}

void IniViewerWidget::updateStatus()
{
    const int rows = table->rowCount();
    if (isFilling()) {
        setState(tr("%1  —  loading, %2 of %3 entries")
                     .arg(path, QString::number(filled), QString::number(fillEntries.size())),
                 "idle");
    } else if (path.isEmpty()) {
        if (modified)
            setState(tr("Unsaved new file — %1 row(s)").arg(rows), "modified");
        else
            setState(tr("No file loaded."), "idle");
    } else if (modified) {
        setState(tr("%1  —  %2 entries  (unsaved changes)").arg(path, QString::number(rows)),
                 "modified");
    } else {
        setState(tr("%1  —  %2 entries").arg(path, QString::number(rows)), "ok");
    }
}

void IniViewerWidget::markModified()
{
    modified = true;
    saveButton->setEnabled(!path.isEmpty());
    updateStatus();
}

void IniViewerWidget::populate(const QList<IniManager::IniEntry> &entries)
{
    fillTimer->stop();
    fillEntries = entries;
    filled = 0;
    const bool wasGuarded = std::exchange(guard, true);
    table->setRowCount(0);
    guard = wasGuarded;
    fillSome(true);
    setFilling(isFilling());
    if (isFilling())
        fillTimer->start();
}

void IniViewerWidget::fillSome(bool opening)
{
    QElapsedTimer turn;
    turn.start();
    const bool wasGuarded = std::exchange(guard, true);
    do {
        const qsizetype first = filled;
        const qsizetype count = std::min(fillBatchRows, fillEntries.size() - first);
        // A batch of rows in one insertion: one at a time, each is announced to the view and its
        // headers.
        table->setRowCount(int(first + count));
        for (qsizetype k = 0; k < count; ++k)
            fillRow(table, int(first + k), fillEntries.at(first + k));
        filled = first + count;
    } while (isFilling() && (opening ? filled < firstFillRows : turn.elapsed() < fillTurnMs));
    guard = wasGuarded;
    if (isFilling()) {
        updateStatus();
        return;
    }
    fillEntries.clear();
    filled = 0;
    if (fillTimer->isActive()) {
        fillTimer->stop();
        setFilling(false);
    }
}

void IniViewerWidget::setFilling(bool on)
{
    table->setEditTriggers(on ? QAbstractItemView::NoEditTriggers
                              : QAbstractItemView::DoubleClicked |
                                    QAbstractItemView::EditKeyPressed);
    saveButton->setEnabled(!on && modified && !path.isEmpty());
    for (QPushButton *button : {saveAsButton, addRowButton, removeRowButton})
        button->setEnabled(!on);
    updateStatus();
}

bool IniViewerWidget::validateRow(int row)
{
    QTableWidgetItem *address = table->item(row, AddressColumn);
    QTableWidgetItem *value = table->item(row, ValueColumn);
    if (!address || !value)
        return true;
    const bool wasGuarded = std::exchange(guard, true);
    bool valid = true;

    const std::optional<quint32> number = readHex(withoutHexPrefix(address->text().trimmed()));
    if (number && *number <= 0xFFFF) {
        markCell(address, true);
        address->setText(QLatin1String("0x") + QString::number(*number, 16).toUpper());
    } else {
        markCell(address, false);
        valid = false;
    }

    const QTableWidgetItem *formatItem = table->item(row, FormatColumn);
    const QString format = formatItem ? formatItem->text() : QStringLiteral("X");
    const int width = value->data(Qt::UserRole).toInt();
    if (const std::optional<quint32> raw = parseValue(value->text(), width, format)) {
        markCell(value, true);
        value->setText(formatValue(*raw, width, format));
    } else {
        markCell(value, false);
        valid = false;
    }
    guard = wasGuarded;
    return valid;
}

bool IniViewerWidget::validateAll()
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (!validateRow(row)) {
            askBox(this, QMessageBox::Warning, tr("Invalid entry"),
                   tr("Row %1 has an invalid address or value. Please fix it before saving.")
                       .arg(row + 1));
            return false;
        }
    }
    return true;
}

QList<IniManager::IniEntry> IniViewerWidget::tableEntries() const
{
    QList<IniManager::IniEntry> entries;
    for (int row = 0; row < table->rowCount(); ++row) {
        auto text = [this, row](int column) {
            const QTableWidgetItem *item = table->item(row, column);
            return item ? item->text().trimmed() : QString();
        };
        IniManager::IniEntry entry;
        entry.label = text(LabelColumn);
        if (entry.label.isEmpty())
            continue;
        entry.address = withoutHexPrefix(text(AddressColumn));
        entry.format = text(FormatColumn);
        if (entry.format.isEmpty())
            entry.format = QStringLiteral("X");
        const QTableWidgetItem *value = table->item(row, ValueColumn);
        const int width = value ? value->data(Qt::UserRole).toInt() : 0;
        entry.bits = width == 0 ? 16 : width;
        const quint32 raw =
            parseValue(value ? value->text() : QString(), entry.bits, entry.format).value_or(0);
        entry.value = QString::number(raw, 16).toUpper();
        entries.append(entry);
    }
    return entries;
}

bool IniViewerWidget::loadFile(const QString &file, QString *error)
{
    QString refused;
    const QList<IniManager::IniEntry> entries = IniManager::readFile(file, &refused);
    if (entries.isEmpty()) {
        if (error)
            *error = refused;
        setState(refused.isEmpty() ? tr("No valid entries found in: %1").arg(file)
                                   : tr("%1: %2").arg(file, refused),
                 "error");
        const bool wasGuarded = std::exchange(guard, true);
        table->setRowCount(0);
        guard = wasGuarded;
        if (isFilling()) {
            fillTimer->stop();
            fillEntries.clear();
            filled = 0;
            setFilling(false);
            setState(refused.isEmpty() ? tr("No valid entries found in: %1").arg(file)
                                       : tr("%1: %2").arg(file, refused),
                     "error");
        }
        return false;
    }
    path = file;
    modified = false;
    populate(entries);
    saveButton->setEnabled(false);
    updateStatus();
    statusLabel->setStyleSheet(QStringLiteral("color: green;"));
    return true;
}

void IniViewerWidget::onOpenFile()
{
    if (modified && askBox(this, QMessageBox::Question, tr("Unsaved changes"),
                           tr("Discard unsaved changes and open a different file?"),
                           QMessageBox::Discard | QMessageBox::Cancel,
                           QMessageBox::Cancel) != QMessageBox::Discard)
        return;
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Open config file"), QString(), iniFilter);
    if (!file.isEmpty())
        loadFile(file);
}

bool IniViewerWidget::writeTo(const QString &target)
{
    QString reason;
    if (IniManager::writeFile(target, tableEntries(), &reason))
        return true;
    askBox(this, QMessageBox::Critical, tr("Save failed"),
           reason.isEmpty() ? tr("Could not write to: %1").arg(target)
                            : tr("Could not write to: %1\n%2").arg(target, reason));
    return false;
}

void IniViewerWidget::onSaveFile()
{
    if (path.isEmpty()) {
        onSaveFileAs();
        return;
    }
    if (!validateAll() || !writeTo(path))
        return;
    modified = false;
    saveButton->setEnabled(false);
    updateStatus();
}

void IniViewerWidget::onSaveFileAs()
{
    if (!validateAll())
        return;
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Save config file"), path, iniFilter);
    if (file.isEmpty() || !writeTo(file))
        return;
    path = file;
    modified = false;
    saveButton->setEnabled(false);
    updateStatus();
}

void IniViewerWidget::onAddRow()
{
    const bool wasGuarded = std::exchange(guard, true);
    const int row = table->rowCount();
    table->insertRow(row);
    auto *label = alignedItem(tr("New entry"), LabelColumn);
    table->setItem(row, LabelColumn, label);
    table->setItem(row, AddressColumn, alignedItem(QStringLiteral("0x00"), AddressColumn));
    QTableWidgetItem *value = alignedItem(QStringLiteral("0x0"), ValueColumn);
    value->setData(Qt::UserRole, 16);
    table->setItem(row, ValueColumn, value);
    table->setItem(row, FormatColumn, alignedItem(QStringLiteral("X"), FormatColumn));
    guard = wasGuarded;

    table->scrollToBottom();
    table->editItem(label);
    markModified();
}

void IniViewerWidget::onRemoveRow()
{
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        askBox(this, QMessageBox::Information, tr("Remove row"),
               tr("Select one or more rows to remove."));
        return;
    }
    QList<int> rows;
    for (const QModelIndex &index : selected)
        rows << index.row();
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : std::as_const(rows))
        table->removeRow(row);
    markModified();
}

void IniViewerWidget::onCellChanged(int row, int column)
{
    if (guard)
        return;
    if (column == AddressColumn || column == ValueColumn)
        validateRow(row);
    markModified();
}
