/*
 * Shows one configuration file in an editable table, checks what is typed and writes the table
 * back. Edits reach the widget through the model's dataChanged signal, which leads to
 * onCellChanged(), validateRow() and markModified(). Since the widget's own writes to the model
 * raise the same signal, they are made with guard set, and each place restores the earlier value
 * rather than clearing it. The status line and the Save button follow from path and modified.
 * Saving runs validateAll() before tableEntries() collects the rows, and formatValue() and
 * parseValue() convert between register numbers and cell text.
 */
#include "IniViewerWidget.h"

#include "BackgroundLoad.h"
#include "DatabaseLogging.h"
#include "IniTableModel.h"
#include "RegisterRules.h"
#include "WrappingLabel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Column = IniTableModel::Column;
constexpr Column LabelColumn = IniTableModel::LabelColumn;
constexpr Column AddressColumn = IniTableModel::AddressColumn;
constexpr Column ValueColumn = IniTableModel::ValueColumn;
constexpr Column FormatColumn = IniTableModel::FormatColumn;

const QString iniFilter = QStringLiteral("INI Files (*.ini);;All Files (*)");

// Removes one prefix at most, and leaves text without one as it is.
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
    // Both callers pass text that is already trimmed and upper-cased, so "q15" typed in a cell is
    // accepted there.
    if (!format.startsWith(QLatin1Char('Q')) || format != format.trimmed())
        return std::nullopt;
    bool ok = false;
    const int bits = parseQFormat(format, &ok);
    if (!ok)
        return std::nullopt;
    return bits;
}

// A row without a stated width counts as a 16-bit register.
int effectiveWidth(int bits)
{
    return bits == 0 ? 16 : bits;
}

int askBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // File names and reasons appear in these texts; as plain text, anything in them that looks
    // like markup is shown literally.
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
    makeWrapping(statusLabel);
    bar->addWidget(openButton);
    bar->addWidget(saveButton);
    bar->addWidget(saveAsButton);
    bar->addSpacing(12);
    bar->addWidget(addRowButton);
    bar->addWidget(removeRowButton);
    bar->addWidget(statusLabel, 1);
    layout->addLayout(bar);
    saveButton->setEnabled(false);
    // Set directly, because updateStatus() reads the model, which is created only after this.
    setState(tr("No file loaded."), "idle");

    // A model of its own rather than an item per cell: a file at the entry limit took 90 MB.
    model = new IniTableModel(this);
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("IniTable"));
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    // With one fixed height for all rows, no row has to be measured, however long the file is.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(26);
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(LabelColumn, QHeaderView::Interactive);
    header->resizeSection(LabelColumn, 220);
    for (const int column : {AddressColumn, ValueColumn, FormatColumn})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // For the last column, Format, this overrides the resize mode set just above: it fills the
    // remaining width.
    header->setStretchLastSection(true);
    layout->addWidget(table, 1);

    connect(openButton, &QPushButton::clicked, this, &IniViewerWidget::onOpenFile);
    connect(saveButton, &QPushButton::clicked, this, &IniViewerWidget::onSaveFile);
    connect(saveAsButton, &QPushButton::clicked, this, &IniViewerWidget::onSaveFileAs);
    connect(addRowButton, &QPushButton::clicked, this, &IniViewerWidget::onAddRow);
    connect(removeRowButton, &QPushButton::clicked, this, &IniViewerWidget::onRemoveRow);
    // The signal comes for any changed cell, a red mark included, and the roles are not looked at
    // here. Resets, added rows and removed rows raise other signals, so the code doing those
    // updates the modified state itself.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                if (guard)
                    return;
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                    for (int column = topLeft.column(); column <= bottomRight.column(); ++column)
                        onCellChanged(row, column);
                }
            });
}

IniViewerWidget::~IniViewerWidget() = default;

// Turns a register number into cell text; parseValue() is the way back. Formats are compared
// trimmed and in upper case, and whatever is not D, U or a readable Q format is shown in
// hexadecimal.
QString IniViewerWidget::formatValue(quint32 raw, int bits, const QString &format)
{
    const QString f = format.trimmed().toUpper();
    if (f == QLatin1String("D")) {
        if (effectiveWidth(bits) > 16)
            return QString::number(qint32(raw));
        // The sign is taken from bit 15: 0xFFFB at 16 bits shows as -5.
        return QString::number(qint16(quint16(raw & 0xFFFF)));
    }
    if (f == QLatin1String("U"))
        return QString::number(raw);
    if (f.startsWith(u'Q')) {
        if (const std::optional<int> n = fixedPointBits(f)) {
            qCDebug(lcDb) << "parse result:" << true;
            // Divides by two to the power of the fraction bits and prints as many decimals, which
            // is enough to show the number exactly. With Q15, 16384 becomes 0.5, written with 15
            // decimals.
            return QString::number(std::ldexp(double(qint32(raw)), -*n), 'f', *n);
        }
    }
    return QLatin1String("0x") + QString::number(raw, 16).toUpper();
}

// Reads cell text back into a register number. No result means that the text does not fit the
// format; validateRow() then marks the cell.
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
        // Returning here also keeps the shifts below under 32 bits, where shifting 1u by the full
        // width would be undefined.
        if (width >= 32)
            return quint32(n);
        // Masking a value beyond the register would store a different number than typed: from
        // the lowest signed to the highest unsigned value of the width (-5 and 251 both fit 8
        // bits), nothing else.
        const qint64 lowest = -(qint64(1) << (width - 1));
        const qint64 highest = (qint64(1) << width) - 1;
        if (n < lowest || n > highest)
            return std::nullopt;
        // Cuts the sign extension down to the register: -5 at 16 bits becomes 0xFFFB. 40000 is
        // accepted too and becomes 0x9C40, which formatValue() then shows as -25536.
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
        // Rounds to the nearest step the format can hold: 0.3 in Q15 is 9830.4 steps and is stored
        // as 9830.
        const double scaled = std::round(std::ldexp(x, *n));
        // Beyond the 32-bit signed range the value would wrap into another number.
        if (!std::isfinite(scaled) || scaled < double(std::numeric_limits<qint32>::min()) ||
            scaled > double(std::numeric_limits<qint32>::max()))
            return std::nullopt;
        // Negative numbers keep their sign over all 32 bits, as formatValue() expects: -0.5 in Q15
        // is -16384, stored as 0xFFFFC000.
        return quint32(qint32(scaled));
    }
    // All other formats, an empty one included, are read as hexadecimal with or without the
    // prefix.
    return readHex(withoutHexPrefix(t));
}

void IniViewerWidget::setState(const QString &text, const char *state)
{
    statusLabel->setText(text);
    statusLabel->setProperty("state", QLatin1String(state));
    // Qt does not apply style sheet rules again when a dynamic property changes. Taking the style
    // off and putting it back makes rules that depend on "state" take effect.
    statusLabel->style()->unpolish(statusLabel);
    statusLabel->style()->polish(statusLabel);
    statusLabel->update();
}

// Rebuilds the line from path, modified and the row count, so it has to be called after these are
// updated.
void IniViewerWidget::updateStatus()
{
    const int rows = model->rowCount();
    if (path.isEmpty()) {
        if (modified)
            setState(tr("Unsaved new file — %1 row(s)").arg(rows), "modified");
        else
            setState(tr("No file loaded."), "idle");
    } else if (modified) {
        // Both texts go into a single arg() call: with chained calls, a path containing "%2" would
        // itself be filled in.
        setState(tr("%1  —  %2 entries  (unsaved changes)").arg(path, QString::number(rows)),
                 "modified");
    } else {
        setState(tr("%1  —  %2 entries").arg(path, QString::number(rows)), "ok");
    }
}

void IniViewerWidget::markModified()
{
    modified = true;
    // Without a path there is nothing to save over, so a new table can only go through Save As.
    saveButton->setEnabled(!path.isEmpty());
    updateStatus();
}

// Checks address and value and rewrites valid ones in standard form, so "1f" in the address cell
// becomes "0x1F". Both cells are always judged, so one pass marks everything wrong in the row. A
// row outside the table counts as valid.
bool IniViewerWidget::validateRow(int row)
{
    if (row < 0 || row >= model->rowCount())
        return true;
    // The marks and texts set below raise dataChanged; without the guard each would come back
    // through onCellChanged() and validate the row again.
    const bool wasGuarded = std::exchange(guard, true);
    bool valid = true;

    const std::optional<quint32> number =
        readHex(withoutHexPrefix(model->text(row, AddressColumn).trimmed()));
    // Addresses are 16 bits wide: 0xFFFF passes, 0x10000 is marked.
    if (number && *number <= 0xFFFF) {
        model->setMarked(row, AddressColumn, false);
        model->setText(row, AddressColumn,
                       QLatin1String("0x") + QString::number(*number, 16).toUpper());
    } else {
        model->setMarked(row, AddressColumn, true);
        valid = false;
    }

    const QString format = model->text(row, FormatColumn);
    const int width = model->bits(row);
    if (const std::optional<quint32> raw =
            parseValue(model->text(row, ValueColumn), width, format)) {
        model->setMarked(row, ValueColumn, false);
        model->setText(row, ValueColumn, formatValue(*raw, width, format));
    } else {
        model->setMarked(row, ValueColumn, true);
        valid = false;
    }
    guard = wasGuarded;
    return valid;
}

bool IniViewerWidget::validateAll()
{
    // Stops at the first bad row, so later rows are neither checked nor marked yet. Rows before it
    // have already been rewritten in standard form.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!validateRow(row)) {
            askBox(this, QMessageBox::Warning, tr("Invalid entry"),
                   tr("Row %1 has an invalid address or value. Please fix it before saving.")
                       .arg(row + 1));
            return false;
        }
    }
    return true;
}

// Builds the entries to write, with address and value as bare hexadecimal digits. validateAll()
// has to come first, because a value that cannot be parsed would turn into 0 here.
QList<IniManager::IniEntry> IniViewerWidget::tableEntries() const
{
    QList<IniManager::IniEntry> entries;
    for (int row = 0; row < model->rowCount(); ++row) {
        IniManager::IniEntry entry;
        entry.label = model->text(row, LabelColumn).trimmed();
        // A row whose label is blank stays in the table but does not become an entry.
        if (entry.label.isEmpty())
            continue;
        entry.address = withoutHexPrefix(model->text(row, AddressColumn).trimmed());
        entry.format = model->text(row, FormatColumn).trimmed();
        if (entry.format.isEmpty())
            entry.format = QStringLiteral("X");
        entry.bits = effectiveWidth(model->bits(row));
        const quint32 raw =
            parseValue(model->text(row, ValueColumn), entry.bits, entry.format).value_or(0);
        // The number is written in hexadecimal whatever the format: -5 in format D at 16 bits
        // becomes "FFFB".
        entry.value = QString::number(raw, 16).toUpper();
        entries.append(entry);
    }
    return entries;
}

bool IniViewerWidget::loadFile(const QString &file, QString *error)
{
    // Kept apart from error because showLoaded() needs the reason even when the caller passes no
    // pointer.
    QString refused;
    const bool wasGuarded = std::exchange(guard, true);
    const bool loaded = model->load(file, &refused);
    guard = wasGuarded;
    if (!loaded && error)
        *error = refused;
    return showLoaded(file, loaded, refused);
}

namespace {

// Carries the result of a background read, rows included, to the code that puts it into the model.
struct RowsRead
{
    bool ok = false;
    QString refused;
    IniTableModel::Rows rows;
};

} // namespace

// Splits loadFile() in two: the first lambda reads the file into a RowsRead, the second hands the
// rows to the model and reports through showLoaded() and done. Cancelling by the user takes a
// third route, which leaves table and status line as they are.
void IniViewerWidget::loadFileInBackground(
    const QString &file, QWidget *dialogParent,
    std::function<void(LoadOutcome outcome, const QString &error)> done)
{
    // A newer request supersedes the one still reading.
    if (backgroundLoad)
        backgroundLoad->cancel();
    BackgroundLoad *load = BackgroundLoad::start(
        this, dialogParent ? dialogParent : window(), tr("Open configuration"),
        tr("Reading %1…").arg(QFileInfo(file).fileName()),
        [file](BackgroundLoad::Control &control) {
            // This part runs on the reading thread, so it captures only the file name and works on
            // its own data; widget and model must not be used here.
            RowsRead read;
            read.ok = IniTableModel::readRows(file, read.rows, &read.refused, &control.cancel,
                                              &control.percent);
            return read;
        },
        [this, file, done](RowsRead read) {
            // Cleared before done is called, so that runningLoad() no longer reports this load and
            // done may start another.
            backgroundLoad = nullptr;
            if (read.ok) {
                const bool wasGuarded = std::exchange(guard, true);
                model->setRows(std::move(read.rows));
                guard = wasGuarded;
            }
            showLoaded(file, read.ok, read.refused);
            if (done)
                done(read.ok ? LoadOutcome::Loaded : LoadOutcome::Failed, read.refused);
        });
    backgroundLoad = load;
    connect(load, &BackgroundLoad::cancelledByUser, this, [this, done] {
        backgroundLoad = nullptr;
        if (done)
            done(LoadOutcome::Cancelled, QString());
    });
}

// Null when nothing is being read. The pointer is a QPointer, so it also becomes null if the load
// object is deleted.
BackgroundLoad *IniViewerWidget::runningLoad() const
{
    return backgroundLoad;
}

// Common end of both ways of loading, called once the model has taken the rows. On success the
// file becomes the current one with nothing to save.
bool IniViewerWidget::showLoaded(const QString &file, bool loaded, const QString &refused)
{
    if (!loaded) {
        setState(refused.isEmpty() ? tr("No valid entries found in: %1").arg(file)
                                   : tr("%1: %2").arg(file, refused),
                 "error");
        const bool wasGuarded = std::exchange(guard, true);
        model->clear();
        guard = wasGuarded;
        return false;
    }
    path = file;
    modified = false;
    saveButton->setEnabled(false);
    updateStatus();
    statusLabel->setStyleSheet(QStringLiteral("color: green;"));
    return true;
}

void IniViewerWidget::onOpenFile()
{
    // Cancel is the default button, and closing the box counts as cancelling, so only an explicit
    // Discard goes on.
    if (modified && askBox(this, QMessageBox::Question, tr("Unsaved changes"),
                           tr("Discard unsaved changes and open a different file?"),
                           QMessageBox::Discard | QMessageBox::Cancel,
                           QMessageBox::Cancel) != QMessageBox::Discard)
        return;
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Open config file"), QString(), iniFilter);
    // An empty name means the file dialog was cancelled.
    if (!file.isEmpty())
        loadFileInBackground(file);
}

// Writes the table and tells the user when that fails. It leaves path and modified alone, so the
// callers update them only after a successful write.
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
    // The order matters: with an invalid row, writeTo() is not reached and the file on disk stays
    // as it was.
    if (!validateAll() || !writeTo(path))
        return;
    modified = false;
    saveButton->setEnabled(false);
    updateStatus();
}

void IniViewerWidget::onSaveFileAs()
{
    // Checked before asking for a name, so the user does not choose a file only to be told about a
    // bad row.
    if (!validateAll())
        return;
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Save config file"), path, iniFilter);
    if (file.isEmpty() || !writeTo(file))
        return;
    // Taken over only after the write succeeded; a failed or cancelled Save As leaves the earlier
    // path current.
    path = file;
    modified = false;
    saveButton->setEnabled(false);
    updateStatus();
}

void IniViewerWidget::onAddRow()
{
    const bool wasGuarded = std::exchange(guard, true);
    // The count before appending is the index of the new row, which is used below to open its
    // label for editing.
    const int row = model->rowCount();
    model->appendRow(tr("New entry"), QStringLiteral("0x00"), QStringLiteral("0x0"), 16,
                     QStringLiteral("X"));
    guard = wasGuarded;

    table->scrollToBottom();
    table->edit(model->index(row, LabelColumn));
    // An added row raises no dataChanged, so the change has to be recorded here.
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
    // Working from the bottom up keeps the remaining row numbers valid, since a removal moves only
    // the rows behind it.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Adjacent rows go in one removal: each removal moves every row behind it.
    for (qsizetype k = 0; k < rows.size();) {
        qsizetype end = k + 1;
        while (end < rows.size() && rows.at(end) == rows.at(end - 1) - 1)
            ++end;
        // The run is in descending order, so its last element is the top row. Selecting 2, 3, 4
        // and 7 gives 7, 4, 3, 2 and two calls: removeRows(7, 1), then removeRows(2, 3).
        model->removeRows(rows.at(end - 1), int(end - k));
        k = end;
    }
    markModified();
}

void IniViewerWidget::onCellChanged(int row, int column)
{
    // The slot is public, so it checks the guard itself and does not rely on the connected lambda
    // having done so.
    if (guard)
        return;
    // A changed format does not recheck the value at once; that happens with the next edit of the
    // row's address or value, or when saving.
    if (column == AddressColumn || column == ValueColumn)
        validateRow(row);
    markModified();
}
