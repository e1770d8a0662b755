/*
 * Shows a configuration file's values over a register list and writes them back to a file. The
 * list loads first; once it is in place the .ini file is read, on a worker thread or directly, and
 * both ways end in applyIni, which puts the values into the model and records the applied
 * addresses in iniAddresses. Edits made in the tree are copied into the register records by
 * keepEditedValue, because writing the file and the node works from those. save and saveAs share
 * writeIni, which leaves its reason for failing in writeError for showSaveFailure.
 */
#include "ConfigDatabase.h"

#include "BackgroundLoad.h"
#include "CommunicationSettings.h"
#include "IniManager.h"
#include "RegisterRules.h"
#include "VarTreeView.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStyle>

namespace {

const QString configFileFilter = QStringLiteral("INI Files (*.ini);;All Files (*)");

// A null label is accepted because the status label exists only once buildToolbar has run, and
// applyIni can run before that.
void setStatus(QLabel *label, const QString &text, const char *style)
{
    if (!label)
        return;
    label->setText(text);
    label->setStyleSheet(QLatin1String(style));
}

void setAccent(QPushButton *button, bool accent)
{
    if (!button)
        return;
    // Style sheet rules that select on a property are not evaluated again when the property
    // changes; unpolish and polish make the style do so.
    button->setProperty("accent", accent);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

quint32 widthMask(int width)
{
    // Width 4 gives 0xF and width 16 gives 0xFFFF. A width of 32 takes the other branch, since
    // shifting a 32-bit value by 32 is undefined, and so does a width below 1: both keep the whole
    // value.
    return width >= 1 && width < 32 ? (1u << width) - 1u : 0xFFFFFFFFu;
}

} // namespace

ConfigDatabase::ConfigDatabase(const QString &reglistFile, const QString &iniFile, QWidget *parent)
    : DatabaseWidget(ConfigurationKind, reglistFile, parent)
{
    // Connected to the view, which stays the same when a later load replaces the model.
    connect(treeView, &VarTreeView::editingFinished, this, &ConfigDatabase::keepEditedValue);
    // With no Reglist there is no model, so loadIni only records the path and returns false.
    if (reglistFile.isEmpty()) {
        if (!iniFile.isEmpty())
            loadIni(iniFile);
        treeView->expandAll();
        return;
    }
    // The Reglist is read on another thread; the file's values, and every action that reads or
    // writes them, wait until it is in place.
    buildToolbar();
    // Spacers have no widget and other widgets fail the cast, so both are passed over. Expand and
    // collapse carry the kind "view" and stay usable. Nothing has to be enabled again here:
    // announceLoad rebuilds the toolbar when the read ends.
    for (int i = 0; i < toolbar->count(); ++i) {
        auto *button = qobject_cast<QPushButton *>(toolbar->itemAt(i)->widget());
        if (button && button->property("kind").toString() != QLatin1String("view"))
            button->setEnabled(false);
    }
    connect(
        this, &DatabaseWidget::dbLoaded, this,
        [this, iniFile] {
            // The model does not exist before dbLoaded, so its save status column can only be
            // connected now.
            connect(this, &ConfigDatabase::registerSaveStatusChanged, model.data(),
                    &VarTreeModel::setSaveStatus);
            if (!iniFile.isEmpty())
                loadIniInBackground(iniFile);
            treeView->expandAll();
        },
        Qt::SingleShotConnection);
    connect(
        this, &DatabaseWidget::loadFailed, this,
        [this, iniFile] {
            // Without a model this reads nothing; it makes applyIni show in the status label that
            // no list is loaded.
            if (!iniFile.isEmpty())
                loadIniInBackground(iniFile);
        },
        Qt::SingleShotConnection);
    // Cancelled before any list was in place: a tab whose every action waits for it is no use.
    connect(this, &DatabaseWidget::loadCancelled, this, &QWidget::close);
    // The suffix picks the reader: ".json" in either case is read as JSON, anything else as text.
    // The connections above come first so that no outcome is missed.
    loadFileInBackground(
        QFileInfo(reglistFile).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0,
        reglistFile);
}

// The model keeps an edit of a plain register in its tree item only; the register's record,
// which Save and "Save to node" read, must follow it or the edit would be lost.
void ConfigDatabase::keepEditedValue(const QModelIndex &index)
{
    // The internal pointer read next is a VarTreeNode only for indexes of this model.
    if (!model || index.model() != model)
        return;
    const auto *node = static_cast<const VarTreeNode *>(index.internalPointer());
    // Bit fields, groups and nodes without a value have no whole register value of their own to
    // copy.
    if (!node || node->isBitField || !node->children().isEmpty() || !node->entry.value.isValid())
        return;
    RegisterRecord *record = model->registerAt(node->registerAddress());
    if (!record)
        return;
    const quint32 mask = widthMask(node->bitWidth());
    const quint32 raw = rawValueOf(node->entry.value) & mask;
    // Compared within the register's width: with 16 bits, a record of 0x10034 and an edit to 0x34
    // count as equal, and the record keeps its upper bits.
    if (record->hasValue && (record->value & mask) == raw)
        return;
    record->value = raw;
    record->hasValue = true;
}

// Reads on the calling thread and returns once the values are applied. Without a model the file is
// not opened, and applyIni reports the missing list.
bool ConfigDatabase::loadIni(const QString &path)
{
    QString refused;
    const QList<IniManager::IniEntry> entries =
        model ? IniManager::readFile(path, &refused) : QList<IniManager::IniEntry>();
    return applyIni(path, entries, refused);
}

namespace {

// What the worker hands to the GUI thread: the entries in file order, or the reason why the file
// was refused.
struct IniRead
{
    QList<IniManager::IniEntry> entries;
    QString refused;
};

} // namespace

// The worker fills an IniRead of its own and touches neither the model nor the widget; applyIni
// runs on the GUI thread afterwards. A cancelled read applies nothing, so the values shown before
// stay.
void ConfigDatabase::loadIniInBackground(const QString &path)
{
    // A newer file supersedes the one still reading.
    if (iniLoad)
        iniLoad->cancel();
    if (!model) {
        applyIni(path, {}, QString());
        return;
    }
    BackgroundLoad *load = BackgroundLoad::start(
        this, window(), tr("Load configuration file"),
        tr("Reading %1…").arg(QFileInfo(path).fileName()),
        [path](BackgroundLoad::Control &control) {
            IniRead read;
            // A read that stops midway has already delivered some entries. They are dropped so
            // that a file is applied whole or not at all; the refusal text stays for the status
            // label.
            if (!IniManager::readEntries(
                    path,
                    [&read](IniManager::IniEntry &entry) { read.entries.append(std::move(entry)); },
                    &read.refused, &control.cancel, &control.percent))
                read.entries.clear();
            return read;
        },
        [this, path](IniRead read) { applyIni(path, read.entries, read.refused); });
    // Kept twice: iniLoad lets a newer .ini file cancel this read, and trackLoad lets the base
    // class do so when another Reglist is loaded.
    iniLoad = load;
    trackLoad(load);
}

// Returns false without a model or without entries, and true otherwise, even if no entry matched a
// register. What the last file left behind is cleared first, so after a failure iniAddresses is
// empty and saveToNode has nothing to write.
bool ConfigDatabase::applyIni(const QString &path, const QList<IniManager::IniEntry> &entries,
                              const QString &refused)
{
    iniPath = path;
    iniAddresses.clear();
    if (warningLabel)
        warningLabel->hide();
    if (saveToNodeButton) {
        saveToNodeButton->setEnabled(false);
        setAccent(saveToNodeButton, false);
    }

    if (!model) {
        setStatus(iniStatusLabel, tr("No DB spec loaded."), "color:red;");
        return false;
    }
    const QString fileName = QFileInfo(path).fileName();
    if (entries.isEmpty()) {
        setStatus(iniStatusLabel,
                  refused.isEmpty() ? tr("No valid entries in: %1").arg(fileName)
                                    : tr("%1: %2").arg(fileName, refused),
                  "color:red;");
        return false;
    }

    // Gives back the entries that found no register; the counts and the warning below are built
    // from them.
    const QList<IniManager::IniEntry> notApplied = IniManager::importEntries(entries, model);
    // Looked up once per entry: a list scanned for each would take quadratic time.
    QSet<QString> unmatchedLabels;
    for (const IniManager::IniEntry &entry : notApplied)
        unmatchedLabels.insert(entry.label.toCaseFolded());
    for (const IniManager::IniEntry &entry : entries) {
        // Entries are told apart by label, regardless of case, so an entry that shares its label
        // with an unmatched one is left out too.
        if (unmatchedLabels.contains(entry.label.toCaseFolded()))
            continue;
        // The address is hexadecimal with or without the prefix: "0x1A" and "1a" both give 26.
        // Text that is no number, or one above 0xFFFF, adds no address.
        QString text = entry.address.trimmed();
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            text = text.mid(2);
        bool ok = false;
        const uint address = text.toUInt(&ok, 16);
        if (ok && address <= 0xFFFF)
            iniAddresses.append(quint16(address));
    }

    // With 10 entries of which 2 found no register this reads "8/10 entries applied".
    setStatus(iniStatusLabel,
              tr("%1  —  %2/%3 entries applied")
                  .arg(fileName, QString::number(entries.size() - notApplied.size()),
                       QString::number(entries.size())),
              "color:green;");

    if (warningLabel && !notApplied.isEmpty()) {
        QStringList lines;
        lines << tr("⚠ %1 address(es) from the INI file could not be matched to any register in "
                    "the database:")
                     .arg(notApplied.size());
        for (const IniManager::IniEntry &entry : notApplied)
            lines << QStringLiteral("  •  %1  (%2)").arg(entry.label, entry.address);
        warningLabel->setText(lines.join(u'\n'));
        warningLabel->show();
    }

    // One applied register that is not marked "RO" is enough to enable "Save to node", so the
    // search ends at the first.
    bool writable = false;
    for (const quint16 address : std::as_const(iniAddresses)) {
        const RegisterRecord *record = model->registerAt(address);
        if (record && !record->PROPERTY().contains(QLatin1String("RO"), Qt::CaseInsensitive)) {
            writable = true;
            break;
        }
    }
    if (saveToNodeButton) {
        saveToNodeButton->setEnabled(writable);
        setAccent(saveToNodeButton, true);
    }
    return true;
}

void ConfigDatabase::chooseIniFile()
{
    // The dialog opens beside the Reglist, where there is one, and otherwise in the configured
    // folder. Cancelling it gives an empty path and changes nothing.
    const QString folder = reglistPath.isEmpty()
                               ? CommunicationSettings::instance()->configFileFolderPath
                               : QFileInfo(reglistPath).absolutePath();
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Load configuration file"), folder, configFileFilter);
    if (!path.isEmpty())
        loadIniInBackground(path);
}

bool ConfigDatabase::writeIni(const QString &path)
{
    IniManager manager(model);
    // Cleared so that a failure without a reason does not show the one from an earlier save.
    writeError.clear();
    return manager.exportToFile(path, &writeError);
}

void ConfigDatabase::showSaveFailure()
{
    QMessageBox box(QMessageBox::Warning, tr("Save configuration"),
                    tr("Failed to save configuration."), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(writeError);
    box.exec();
}

void ConfigDatabase::save()
{
    if (!model)
        return;
    // Without a file to write back to, Save becomes "Save As".
    if (iniPath.isEmpty()) {
        saveAs();
        return;
    }
    if (!writeIni(iniPath))
        showSaveFailure();
}

void ConfigDatabase::saveAs()
{
    if (!model)
        return;
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save configuration"), iniPath, configFileFilter);
    if (path.isEmpty())
        return;
    if (writeIni(path)) {
        // Taken over only after the write succeeded: after a failure, Save still goes to the
        // former file.
        iniPath = path;
        return;
    }
    showSaveFailure();
}
