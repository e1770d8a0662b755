/*
 * Holds a register list in a tree under a toolbar, loads the list from a JSON or text file and
 * exports it. A load runs directly in loadFile or on a worker thread through startBackgroundLoad;
 * either way a new model is filled first, setModel swaps it in only if the read succeeded, and
 * announceLoad then rebuilds the toolbar and sends the signal. The kind given at construction
 * decides which buttons appear, and the views derived from this one supply the actions behind some
 * of them. backgroundLoad holds the read in progress, so that a newer one can cancel it.
 */
#include "DatabaseWidget.h"

#include "PlainText.h"

#include "AccessManager.h"
#include "BackgroundLoad.h"
#include "CHeaderExport.h"
#include "CommunicationSettings.h"
#include "HelpButton.h"
#include "RegisterHtmlExport.h"
#include "RegisterMarkdownExport.h"
#include "ReglistJson.h"
#include "ReglistText.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"
#include "WrappingLabel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// Texts from files and nodes must not turn into rich text.
void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Each line brings its own leading line break, so the result can follow a heading directly; an
// empty list gives an empty text.
QString bulletList(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += QStringLiteral("\n  •  ") + line;
    return text;
}

// Object names by which the three kinds of tree can be told apart, for example in a style sheet;
// an unknown kind gets the offline name.
const char *treeViewName(int kind)
{
    switch (kind) {
    case DatabaseWidget::OnlineKind:
        return "onlineTreeView";
    case DatabaseWidget::ConfigurationKind:
        return "configTreeView";
    default:
        return "offlineTreeView";
    }
}

} // namespace

DatabaseWidget::DatabaseWidget(int kind, const QString &reglistPath, QWidget *parent)
    : QWidget(parent)
    , kind(kind)
    , reglistPath(reglistPath)
{
    // Done in the constructor so that a derived class can connect to treeView in its own. The
    // toolbar is still empty then; buildToolbar fills it.
    buildLayout();
}

DatabaseWidget::~DatabaseWidget() = default;

void DatabaseWidget::buildLayout()
{
    if (!mainLayout)
        mainLayout = new QVBoxLayout(this);
    toolbar = new QHBoxLayout;
    mainLayout->addLayout(toolbar);
    treeView = new VarTreeView(this);
    treeView->setObjectName(QLatin1String(treeViewName(kind)));
    mainLayout->addWidget(treeView, 1);
}

// Does nothing here. setModel calls it for the online kind only, once the view already shows the
// new model.
void DatabaseWidget::attachModel(VarTreeModel *) {}

// A given path is used without asking; an empty one opens the dialog. An empty result means that
// the user cancelled: loadCancelled has then been sent, and the caller has only to return.
QString DatabaseWidget::chooseFile(bool isJson, const QString &path)
{
    QString file = path;
    if (file.isEmpty()) {
        const CommunicationSettings *settings = CommunicationSettings::instance();
        if (isJson)
            file = QFileDialog::getOpenFileName(this, tr("Import json"), settings->jsonFolderPath,
                                                tr("json (*.json)"));
        else
            file = QFileDialog::getOpenFileName(this, tr("Import txt"), settings->regListFolderPath,
                                                tr("txt Files (*.txt *.tsv);;All Files (*.*)"));
        if (file.isEmpty()) {
            emit loadCancelled();
            return QString();
        }
    }
    // Made absolute so that the path stays right if the working directory changes later.
    return QFileInfo(file).absoluteFilePath();
}

void DatabaseWidget::showLoadFailure(const QString &cause)
{
    // While the box is open its event loop turns: a watched file's next change waits for it.
    showingFailure = true;
    showBox(this, QMessageBox::Critical, tr("Import Failed"),
            cause.isEmpty() ? tr("Could not load Register file.")
                            : tr("Could not load Register file.\n%1").arg(cause));
    showingFailure = false;
}

// True while the box of showLoadFailure is open, for code that runs in the box's event loop.
bool DatabaseWidget::showingLoadFailure() const
{
    return showingFailure;
}

BackgroundLoad *DatabaseWidget::runningLoad() const
{
    return backgroundLoad;
}

// Lets a derived view register a read of its own, as ConfigDatabase does for its .ini file, so
// that runningLoad returns it and a new Reglist load cancels it.
void DatabaseWidget::trackLoad(BackgroundLoad *load)
{
    backgroundLoad = load;
}

void DatabaseWidget::cancelBackgroundLoad()
{
    if (backgroundLoad)
        backgroundLoad->cancel();
    backgroundLoad = nullptr;
}

// Reads on the GUI thread and returns when the list is shown or the failure box is closed. The
// file is chosen before the running load is cancelled, so backing out of the dialog leaves that
// load going.
void DatabaseWidget::loadFile(bool isJson, const QString &path)
{
    const QString file = chooseFile(isJson, path);
    if (file.isEmpty())
        return;
    cancelBackgroundLoad();

    reglistPath = file;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Only so the cursor shows: no input or file notifications may re-enter the load.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);

    // A model of its own is filled, so a failed read leaves the list on screen untouched.
    auto *loaded = new VarTreeModel(this);
    loaded->setKind(kind);
    ReglistRefusal refusal;
    const bool ok = readReglistThrough(isJson ? parseReglistJson : parseReglistTxt, loaded,
                                       reglistPath, &refusal);
    // Before the failure box below, which would otherwise open under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (ok) {
        setModel(loaded);
        treeView->setupColumns();
    } else {
        delete loaded;
        showLoadFailure(refusal.cause);
    }
    announceLoad(ok);
}

// Both ways of loading end here, with the model already swapped or the failure already shown.
// reglistPath must be set by then, because the toolbar takes its source label and its conversion
// button from it.
void DatabaseWidget::announceLoad(bool ok)
{
    // Before the news: a listener may fill the toolbar's status or close the view.
    buildToolbar();
    if (ok)
        emit dbLoaded();
    else
        emit loadFailed();
}

namespace {

// Carries a finished read from the worker to the GUI thread. It owns the model until setModel
// takes it, so the result of a cancelled load frees its model along with itself.
struct ReglistRead
{
    bool ok = false;
    ReglistRefusal refusal;
    std::unique_ptr<VarTreeModel> model;
};

} // namespace

// The result arrives later through dbLoaded, loadFailed or loadCancelled. Without a dialogParent
// the progress dialog belongs to this view's window.
void DatabaseWidget::loadFileInBackground(bool isJson, const QString &path, QWidget *dialogParent)
{
    const QString file = chooseFile(isJson, path);
    if (file.isEmpty())
        return;
    startBackgroundLoad(isJson, file, dialogParent, Refusals::ReaderAndView);
}

// Runs the parser on a worker with a model of its own, then finishes on the GUI thread in the same
// order as loadFile. refusals decides whether the parser's own message is shown before the general
// failure box.
void DatabaseWidget::startBackgroundLoad(bool isJson, const QString &file, QWidget *dialogParent,
                                         Refusals refusals)
{
    // A newer request supersedes the one still reading.
    cancelBackgroundLoad();

    // Read here and captured by value, so that the worker does not touch the widget.
    QThread *guiThread = thread();
    const int modelKind = kind;
    BackgroundLoad *load = BackgroundLoad::start(
        this, dialogParent ? dialogParent : window(), tr("Reglist"),
        tr("Reading %1…").arg(QFileInfo(file).fileName()),
        [isJson, file, guiThread, modelKind](BackgroundLoad::Control &control) {
            ReglistRead read;
            // Created without a parent: the widget lives in another thread, and an object with a
            // parent cannot be moved to one.
            read.model = std::make_unique<VarTreeModel>();
            read.model->setKind(modelKind);
            read.ok = isJson ? parseReglistJson(read.model.get(), file, &read.refusal,
                                                &control.cancel, &control.percent)
                             : parseReglistTxt(read.model.get(), file, &read.refusal,
                                               &control.cancel, &control.percent);
            // Built here, shown there.
            read.model->moveToThread(guiThread);
            return read;
        },
        [this, file, refusals](ReglistRead read) {
            // Cleared before any box opens, so that code running in the box's event loop sees no
            // load in progress.
            backgroundLoad = nullptr;
            reglistPath = file;
            if (read.ok) {
                // The model now belongs to this widget: setModel makes itself its parent.
                setModel(read.model.release());
                treeView->setupColumns();
            } else {
                // The reader's own message first, as when it reads on this thread.
                if (refusals == Refusals::ReaderAndView && !read.refusal.title.isEmpty())
                    showReglistError(read.refusal.title, read.refusal.text);
                showLoadFailure(read.refusal.cause);
            }
            announceLoad(read.ok);
        });
    backgroundLoad = load;
    connect(load, &BackgroundLoad::cancelledByUser, this, [this] {
        backgroundLoad = nullptr;
        // A list shown before stays; with none there is nothing to show.
        if (!model)
            emit loadCancelled();
    });
}

// Takes ownership of the model; null or the model already shown changes nothing. The column setup
// is left to the caller, which runs setupColumns afterwards.
void DatabaseWidget::setModel(VarTreeModel *newModel)
{
    if (!newModel || newModel == model)
        return;
    newModel->setParent(this);
    if (VarTreeModel *old = model) {
        // Both directions are cut, such as the save status signal that ConfigDatabase connects to
        // its model, so nothing reaches the old model while it waits for deletion.
        disconnect(old, nullptr, this, nullptr);
        disconnect(this, nullptr, old, nullptr);
        // The view lets go of the old model before that model is deleted.
        treeView->setModel(nullptr);
        old->deleteLater();
    }
    model = newModel;
    treeView->setModel(newModel);
    if (kind == OnlineKind)
        attachModel(newModel);

    // Sized to the content first; the columns hidden next are not shown in this view.
    treeView->header()->resizeSections(QHeaderView::ResizeToContents);
    for (const int column : {3, 4, 5, 8})
        treeView->hideColumn(column);
}

// Builds the toolbar from nothing each time, because its content depends on the kind and on the
// file loaded. Whatever was typed, shown or enabled in the old one is lost, so a caller sets the
// new state afterwards.
void DatabaseWidget::buildToolbar()
{
    // takeAt hands over the layout item but not its widget, so each is removed separately. The
    // widget is hidden at once because deleteLater waits for the event loop.
    while (QLayoutItem *item = toolbar->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The warning label sits below the tree in the main layout, so the loop above does not reach
    // it.
    if (warningLabel) {
        mainLayout->removeWidget(warningLabel);
        warningLabel->hide();
        warningLabel->deleteLater();
        warningLabel = nullptr;
    }
    // These widgets are about to be deleted. Code that uses the pointers tests them for null, and
    // a kind without these buttons leaves them so.
    saveToNodeButton = saveButton = saveAsButton = nullptr;
    iniStatusLabel = nullptr;
    searchEdit = nullptr;

    auto addButton = [this](const QString &text) {
        auto *button = new QPushButton(text, this);
        toolbar->addWidget(button);
        return button;
    };
    // Actions of the derived views, found by name so that this base needs none of them.
    auto invokeOnClick = [this](QPushButton *button, const char *slot) {
        // The name is kept as a bare pointer, so it must be a string literal, and it must name a
        // slot or invokable method that takes no arguments.
        connect(button, &QPushButton::clicked, this,
                [this, slot] { QMetaObject::invokeMethod(this, slot); });
    };

    QPushButton *expandAll = addButton(tr("Expand All"));
    // ConfigDatabase looks for this mark to leave the button enabled while it waits for its
    // Reglist.
    expandAll->setProperty("kind", QStringLiteral("view"));
    connect(expandAll, &QPushButton::clicked, treeView, &QTreeView::expandAll);
    QPushButton *collapseAll = addButton(tr("Collapse All"));
    collapseAll->setProperty("kind", QStringLiteral("view"));
    connect(collapseAll, &QPushButton::clicked, treeView, &QTreeView::collapseAll);
    if (kind == OnlineKind)
        expandAll->hide();
    toolbar->addSpacing(30);

    if (kind == OfflineKind) {
        // Each format offers conversion to the other. Any other suffix, such as .tsv, offers none,
        // and convert stays null.
        const QString suffix = QFileInfo(reglistPath).suffix().toLower();
        QPushButton *convert = nullptr;
        if (suffix == QLatin1String("json")) {
            convert = addButton(tr("Export to .txt"));
            connect(convert, &QPushButton::clicked, this,
                    [this] { exportReglist(this, QStringLiteral("txt")); });
        } else if (suffix == QLatin1String("txt")) {
            convert = addButton(tr("Export to .json"));
            connect(convert, &QPushButton::clicked, this,
                    [this] { exportReglist(this, QStringLiteral("json")); });
        }
        if (convert)
            AccessManager::bindVisibility(convert, AccessManager::ReglistConversion);
        QPushButton *header = addButton(tr("Generate .h"));
        connect(header, &QPushButton::clicked, this, &DatabaseWidget::generateHeaderDialog);
        AccessManager::bindVisibility(header, AccessManager::HeaderGeneration);
        QPushButton *markdown = addButton(tr("Generate .md"));
        connect(markdown, &QPushButton::clicked, this,
                [this] { exportReglist(this, QStringLiteral("md")); });
        AccessManager::bindVisibility(markdown, AccessManager::MarkdownGeneration);
    } else if (kind == OnlineKind) {
        invokeOnClick(addButton(tr("Save to file")), "saveConfigurationToFile");
    } else if (kind == ConfigurationKind) {
        invokeOnClick(addButton(tr("Load…")), "chooseIniFile");
        saveButton = addButton(tr("Save"));
        invokeOnClick(saveButton, "save");
        saveAsButton = addButton(tr("Save As..."));
        invokeOnClick(saveAsButton, "saveAs");
        toolbar->addSpacing(30);
        saveToNodeButton = addButton(tr("Save to node"));
        // Disabled until applyIni has found a register it may write. As each rebuild ends up here
        // again, a file has to be applied after the toolbar is built, not before.
        saveToNodeButton->setEnabled(false);
        saveToNodeButton->setProperty("accent", false);
        invokeOnClick(saveToNodeButton, "saveToNode");
        toolbar->addSpacing(30);
        iniStatusLabel = new QLabel(tr("No configuration file (*.ini) loaded."), this);
        iniStatusLabel->setObjectName(QStringLiteral("iniStatus"));
        // File names and refusal texts end up in this label, so markup in them must show as plain
        // characters.
        iniStatusLabel->setTextFormat(Qt::PlainText);
        makeWrapping(iniStatusLabel);
        toolbar->addWidget(iniStatusLabel, 1);
        toolbar->addSpacing(30);
        warningLabel = new QLabel(this);
        warningLabel->setObjectName(QStringLiteral("WarningLabel"));
        warningLabel->setTextFormat(Qt::PlainText);
        warningLabel->setWordWrap(true);
        warningLabel->hide();
        mainLayout->addWidget(warningLabel);
    }

    toolbar->addStretch();

    if (!reglistPath.isEmpty()) {
        auto *source = new QLabel(this);
        source->setObjectName(QStringLiteral("ReglistSource"));
        // Set before the text, so that a file name is not taken for rich text.
        source->setTextFormat(Qt::PlainText);
        source->setText(reglistSourceText(reglistPath));
        source->setToolTip(
            plainToolTip(QDir::toNativeSeparators(QFileInfo(reglistPath).absoluteFilePath())));
        source->setTextInteractionFlags(Qt::TextSelectableByMouse);
        toolbar->addWidget(source);
        toolbar->addSpacing(20);
    }

    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName(QStringLiteral("DatabaseSearch"));
    searchEdit->setPlaceholderText(tr("Search name… (Ctrl+F)"));
    searchEdit->setClearButtonEnabled(true);
    searchEdit->setMaximumWidth(240);
    connect(searchEdit, &QLineEdit::textChanged, this, &DatabaseWidget::filterTree);
    toolbar->addWidget(searchEdit);

    toolbar->addSpacing(8);
    // The place in the help that belongs to this kind of view.
    const QString anchor = kind == OnlineKind          ? QStringLiteral("config-menu")
                           : kind == ConfigurationKind ? QStringLiteral("config-file")
                                                       : QStringLiteral("reglist-file");
    toolbar->addWidget(makeHelpButton(this, anchor));

    // Created once and kept through toolbar rebuilds. A second shortcut on the same key would make
    // it ambiguous, and Qt then activates neither. It works on searchEdit through focusSearch,
    // which finds the current field each time.
    if (!findShortcut) {
        findShortcut = new QShortcut(QKeySequence::Find, this);
        findShortcut->setContext(Qt::WindowShortcut);
        connect(findShortcut, &QShortcut::activated, this, &DatabaseWidget::focusSearch);
    }
}

void DatabaseWidget::focusSearch()
{
    if (!searchEdit)
        return;
    searchEdit->setFocus(Qt::ShortcutFocusReason);
    searchEdit->selectAll();
}

// Hides the rows that neither match nor lead to a match. The walk goes depth first, because a
// group can only be judged once its children are: searching "speed" keeps a group "Motor" open
// around a row "Speed limit". A group that matches by its own name does not bring its children
// with it; each must match for itself.
void DatabaseWidget::filterTree(const QString &text)
{
    if (!model || !treeView)
        return;
    // Only this test ignores surrounding spaces; the search below uses the text as typed.
    const bool blank = text.trimmed().isEmpty();
    const VarTreeModel *m = model;
    // A std::function, because the lambda has to call itself by name.
    std::function<bool(const QModelIndex &)> apply = [&](const QModelIndex &parent) {
        bool anyShown = false;
        const int rows = m->rowCount(parent);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = m->index(row, 0, parent);
            // Called before the condition below and not inside it: a short-circuit would skip the
            // children and leave them hidden from the previous search.
            const bool childShown = apply(index);
            const bool shown =
                blank || childShown ||
                index.data(Qt::DisplayRole).toString().contains(text, Qt::CaseInsensitive);
            treeView->setRowHidden(row, parent, !shown);
            anyShown = anyShown || shown;
        }
        return anyShown;
    };
    apply(QModelIndex());
    // Clearing the search folds the whole tree; a search opens it so that matches deep down are
    // visible.
    if (blank)
        treeView->collapseAll();
    else
        treeView->expandAll();
}

// The name proposed for a configuration that belongs to this list: "Reglist_1-2-3-4-5-6-7.json"
// gives "Config_1-2-3-4-5-6-7.ini", and no list gives "config.ini". A name without "Reglist_"
// keeps its base and only changes its suffix.
QString DatabaseWidget::configFileName() const
{
    QString name = reglistPath.isEmpty() ? QStringLiteral("config")
                                         : QFileInfo(reglistPath).completeBaseName();
    name.replace(QLatin1String("Reglist_"), QLatin1String("Config_"), Qt::CaseInsensitive);
    return name + QLatin1String(".ini");
}

QString reglistSourceText(const QString &path)
{
    // Seven numbers joined by hyphens: the first four are captured as one group, the last three
    // singly. The anchors reject names with anything added. Static, so that it is compiled once.
    static const QRegularExpression identity(
        QStringLiteral("^Reglist_(\\d+-\\d+-\\d+-\\d+)-(\\d+)-(\\d+)-(\\d+)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QFileInfo info(path);
    const QRegularExpressionMatch m = identity.match(info.completeBaseName());
    // "Reglist_1-2-3-4-5-6-7.txt" reads "HW 1-2-3-4  |  FW 5.6  |  Build 7"; any other name is
    // shown as it is, with its suffix.
    if (m.hasMatch())
        return QStringLiteral("HW %1  |  FW %2.%3  |  Build %4")
            .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
    return info.fileName();
}

QString DatabaseWidget::reglistVersionText() const
{
    return reglistPath.isEmpty() ? QString() : reglistSourceText(reglistPath);
}

// Asks for a file and writes the widget's model in the format that the extension names. Success is
// silent; a failure shows the writer's reason if there is one.
void exportReglist(DatabaseWidget *widget, const QString &extension)
{
    if (!widget)
        return;
    const QString dotExt = QLatin1Char('.') + extension;
    const QString upperExt = extension.toUpper();

    // The proposal is the loaded file's name with the new extension: "/a/Reglist_x.json" exported
    // as "md" becomes "/a/Reglist_x.md". With no list loaded it is "Reglist" in the current
    // directory.
    QString startFile =
        widget->reglistPath.isEmpty() ? QStringLiteral("Reglist") + dotExt : widget->reglistPath;
    const QFileInfo start(startFile);
    const QString folder =
        start.exists() || !start.isRelative() ? start.absolutePath() : QDir::currentPath();
    QString base = start.completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("Reglist");
    // suffix() is the part after the last dot, so for "xls.html" it differs from the extension and
    // the name is built anew.
    if (start.suffix().compare(extension, Qt::CaseInsensitive) != 0 || start.isRelative())
        startFile = QDir(folder).filePath(base + dotExt);

    QFileDialog dialog(widget, QObject::tr("Export %1").arg(upperExt));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(extension);
    dialog.setNameFilter(QObject::tr("%1 Files (*%2);;All Files (*)").arg(upperExt, dotExt));
    dialog.selectFile(startFile);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // value(0) gives an empty string for an empty selection, where an index would be out of range.
    QString file = dialog.selectedFiles().value(0);
    if (file.isEmpty())
        return;
    if (QFileInfo(file).suffix().isEmpty())
        file += dotExt;

    const VarTreeModel *model = widget->model;
    // Stays false for an extension that none of the branches knows, which ends in the failure box
    // without a reason.
    bool ok = false;
    QString reason;
    if (extension == QLatin1String("json"))
        ok = writeReglistJson(model, file, &reason);
    else if (extension == QLatin1String("txt"))
        ok = writeReglistTxt(model, file, &reason);
    else if (extension == QLatin1String("xls.html"))
        ok = writeRegisterHtmlTable(model, file, &reason);
    else if (extension == QLatin1String("md"))
        ok = writeRegisterMarkdown(model, file, &reason);
    if (!ok)
        showBox(widget, QMessageBox::Critical, QObject::tr("Export Failed"),
                reason.isEmpty()
                    ? QObject::tr("Could not write %1 file.").arg(upperExt)
                    : QObject::tr("Could not write %1 file: %2").arg(upperExt, reason));
}

// Proposes the list's base name in the configured folder, so "Reglist_x.json" gives "Reglist_x.h";
// without a list it is "RegisterModule.h".
void DatabaseWidget::generateHeaderDialog()
{
    const QString base = reglistPath.isEmpty() ? QStringLiteral("RegisterModule")
                                               : QFileInfo(reglistPath).completeBaseName();
    const QString start =
        QDir(CommunicationSettings::instance()->configFileFolderPath).filePath(base + ".h");
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Header File"), start, tr("C/C++ Header (*.h)"));
    if (path.isEmpty())
        return;
    // Used for both outcomes: as remarks on a header that was written, or as the causes when none
    // was.
    QStringList warnings;
    if (generateHeader(path, model, &warnings)) {
        // Problems that would keep the pair from compiling (a name given twice...) are shown
        // with the result, so they are not mistaken for a clean header.
        if (warnings.isEmpty())
            showBox(this, QMessageBox::Information, tr("Success"),
                    tr("Header file generated:\n") + path);
        else
            showBox(this, QMessageBox::Warning, tr("Success"),
                    tr("Header file generated:\n") + path + QLatin1String("\n\n") +
                        tr("Warnings:") + bulletList(warnings));
    } else {
        QString text = tr("Failed to generate header file");
        if (!warnings.isEmpty())
            text += QLatin1String("\n") + bulletList(warnings);
        showBox(this, QMessageBox::Warning, tr("Error"), text);
    }
}
