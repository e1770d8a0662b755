/*
 * Builds the window for one interface's script and ties its parts together. Buttons call slots
 * that edit the model or drive the player; the player's signals come back to the status line, the
 * buttons and the table, and its frames leave through the window's own sendFrame signal. A file is
 * read into a separate list and put into the model in one go after success, while saving goes
 * straight from the model. The player reports a run's natural end with a signal of its own, but
 * not a start or stop, so whoever calls it must call updateButtons() afterwards, as the slots here
 * do.
 */
#include "CommandScriptWindow.h"

#include "BackgroundLoad.h"
#include "ButtonIcon.h"
#include "CommandScriptPlayer.h"
#include "CommunicationSettings.h"
#include "FirstWindowSize.h"
#include "HelpButton.h"
#include "SerialBusSettings.h"
#include "WrappingLabel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Kept as untranslated literals, since these are set up before a translator can be installed; tr()
// looks them up at each use. The context named here has to match the class whose tr() is called.
const char *const scriptFilter =
    QT_TRANSLATE_NOOP("CommandScriptWindow", "Script files (*.txt);;All files (*)");
// The UI font has no glyphs for the pause and skip symbols: those two buttons carry icons of
// ours instead; the other symbols are drawn from the font.
const char *const pauseText = QT_TRANSLATE_NOOP("CommandScriptWindow", "Pause");
const char *const resumeText = QT_TRANSLATE_NOOP("CommandScriptWindow", "\u25B6  Resume");
const QString pauseIconPath = QStringLiteral(":/resources/icons/pause.png");
const QString advanceIconPath = QStringLiteral(":/resources/icons/advance.png");

QToolButton *toolButton(const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(toolTip);
    return button;
}

QString scriptFolder()
{
    return CommunicationSettings::instance()->customMsgFolderPath;
}

} // namespace

CommandScriptWindow::CommandScriptWindow(const QString &interfaceId, const QString &displayName,
                                         QWidget *parent)
    : QWidget(parent, Qt::Window)
    , interfaceId(interfaceId)
    , displayName(displayName)
{
    // Without a settings record the script is sent from address 0.
    SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(interfaceId);
    const quint8 ownAddr = settings ? settings->guiAddress : 0;

    setWindowTitle(tr("Command Script \u2014 %1").arg(displayName));
    setMinimumSize(700, 400);
    setFirstWindowSize(this, QSize(800, 500));
    // An open script window does not keep the program running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, false);

    model = new CommandScriptModel(this);
    player = new CommandScriptPlayer(model, ownAddr, this);
    // A script keeps sending from the address the user has set, also after a change in Settings.
    if (settings) {
        const QPointer<SerialBusSettings> watched(settings);
        // The player is the connection's context, so the connection ends when the player is
        // deleted. A new address counts from the next step on, since the player reads it while
        // building each message.
        connect(settings, &SerialBusSettings::commSettingsChanged, player, [this, watched] {
            if (watched)
                player->setOwnAddress(watched->guiAddress);
        });
    }
    connect(player, &CommandScriptPlayer::sendFrame, this, &CommandScriptWindow::sendFrame);
    connect(player, &CommandScriptPlayer::finished, this, &CommandScriptWindow::onPlayerFinished);
    connect(player, &CommandScriptPlayer::statusChanged, this,
            &CommandScriptWindow::onStatusChanged);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto *fileRow = new QHBoxLayout;
    fileRow->setSpacing(4);
    auto *loadButton = new QPushButton(tr("Load script\u2026"), this);
    auto *saveButton = new QPushButton(tr("Save"), this);
    auto *saveAsButton = new QPushButton(tr("Save As\u2026"), this);
    fileRow->addWidget(loadButton);
    fileRow->addWidget(saveButton);
    fileRow->addWidget(saveAsButton);
    fileRow->addStretch();
    auto *insertButton = toolButton(QStringLiteral("+"), tr("Insert row"), this);
    auto *deleteButton = toolButton(QStringLiteral("\u2212"), tr("Delete selected row"), this);
    auto *copyButton = toolButton(tr("Copy"), tr("Copy selected row"), this);
    auto *pasteButton = toolButton(tr("Paste"), tr("Paste row after selection"), this);
    auto *upButton = toolButton(QString(), tr("Move row up"), this);
    upButton->setArrowType(Qt::UpArrow);
    auto *downButton = toolButton(QString(), tr("Move row down"), this);
    downButton->setArrowType(Qt::DownArrow);
    fileRow->addWidget(insertButton);
    fileRow->addWidget(deleteButton);
    fileRow->addSpacing(4);
    fileRow->addWidget(copyButton);
    fileRow->addWidget(pasteButton);
    fileRow->addSpacing(4);
    fileRow->addWidget(upButton);
    fileRow->addWidget(downButton);
    fileRow->addSpacing(8);
    fileRow->addWidget(makeHelpButton(this, QStringLiteral("script")));
    layout->addLayout(fileRow);

    table = new QTableView(this);
    // The header has its seven sections only from here on; the per-column settings below need them
    // to exist.
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    table->setWordWrap(false);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(26);
    QHeaderView *header = table->horizontalHeader();
    header->setStretchLastSection(true);
    header->setSectionsClickable(true);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, 30);
    // Columns 1 to 5 fit their contents, column 0 is fixed at 30 pixels, and the stretched last
    // section gives the comment in column 6 the rest.
    for (int column = 1; column <= 5; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    layout->addWidget(table, 1);

    auto *runRow = new QHBoxLayout;
    runRow->setSpacing(4);
    runOnceButton = new QPushButton(tr("\u25B6  Run once"), this);
    runOnceButton->setToolTip(tr("Run every enabled step exactly once, then stop."));
    runOnceButton->setProperty("accent", true);
    runLoopButton = new QPushButton(tr("\u21BB  Run loop"), this);
    runLoopButton->setToolTip(
        tr("Run the enabled steps repeatedly, restarting from the top, until Stop is pressed."));
    runLoopButton->setProperty("accent", true);
    pauseButton = new QPushButton(tr(pauseText), this);
    pauseIcon = iconInTextColour(pauseIconPath, pauseButton);
    pauseButton->setIcon(pauseIcon);
    stopButton = new QPushButton(tr("\u25A0  Stop"), this);
    advanceButton = new QPushButton(tr("Advance"), this);
    advanceButton->setIcon(iconInTextColour(advanceIconPath, advanceButton));
    advanceButton->setToolTip(tr("Skip the current wait and advance to the next step now.\n"
                                 "While paused, steps through the script one row per click."));
    statusLabel = new QLabel(tr("Ready."), this);
    statusLabel->setStyleSheet(QStringLiteral("color:#5f7382; font-size:11px;"));
    // Step comments come from script files: never let them turn into rich text.
    statusLabel->setTextFormat(Qt::PlainText);
    makeWrapping(statusLabel);
    for (QPushButton *button :
         {runOnceButton, runLoopButton, pauseButton, stopButton, advanceButton})
        runRow->addWidget(button);
    runRow->addSpacing(8);
    runRow->addWidget(statusLabel, 1);
    layout->addLayout(runRow);

    connect(loadButton, &QPushButton::clicked, this, &CommandScriptWindow::onLoad);
    connect(saveButton, &QPushButton::clicked, this, &CommandScriptWindow::onSave);
    connect(saveAsButton, &QPushButton::clicked, this, &CommandScriptWindow::onSaveAs);
    connect(insertButton, &QToolButton::clicked, this, &CommandScriptWindow::onInsertRow);
    connect(deleteButton, &QToolButton::clicked, this, &CommandScriptWindow::onDeleteRow);
    connect(copyButton, &QToolButton::clicked, this, &CommandScriptWindow::onCopyRow);
    connect(pasteButton, &QToolButton::clicked, this, &CommandScriptWindow::onPasteRow);
    connect(upButton, &QToolButton::clicked, this, &CommandScriptWindow::onMoveUp);
    connect(downButton, &QToolButton::clicked, this, &CommandScriptWindow::onMoveDown);
    connect(runOnceButton, &QPushButton::clicked, this, &CommandScriptWindow::onRunOnce);
    connect(runLoopButton, &QPushButton::clicked, this, &CommandScriptWindow::onRun);
    connect(pauseButton, &QPushButton::clicked, this, &CommandScriptWindow::onPause);
    connect(stopButton, &QPushButton::clicked, this, &CommandScriptWindow::onStop);
    connect(advanceButton, &QPushButton::clicked, this, &CommandScriptWindow::onAdvance);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == 0)
            onToggleAllEnabled();
    });
    // The signal also carries the step; the slot takes just the row. Scrolling keeps the step in
    // view in a script longer than the table.
    connect(player, &CommandScriptPlayer::stepStarted, this,
            [this](int row) { table->scrollTo(model->index(row, 0)); });

    updateButtons();
}

quint8 CommandScriptWindow::ownAddress() const
{
    return player->sourceAddress();
}

CommandScriptWindow::~CommandScriptWindow()
{
    // The player goes before the model it points to.
    delete player;
    player = nullptr;
}

// A paused run still counts as running, so Resume, Stop and Advance stay usable during a pause.
// Both run buttons are off for that time; start() would ignore them anyway.
void CommandScriptWindow::updateButtons()
{
    const bool running = player->isRunning();
    runOnceButton->setEnabled(!running);
    runLoopButton->setEnabled(!running);
    pauseButton->setEnabled(running);
    stopButton->setEnabled(running);
    advanceButton->setEnabled(running);
}

int CommandScriptWindow::currentRow() const
{
    const QModelIndex current = table->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Plain text, because paths and system messages could otherwise be taken for markup. exec() runs
// an event loop of its own, so a running script goes on sending while the box is open.
void CommandScriptWindow::warn(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

BackgroundLoad *CommandScriptWindow::runningLoad() const
{
    return scriptLoad;
}

// spontaneous() is true for a hide that comes from the window system, such as minimising, and
// false for one that follows from hide() or close().
void CommandScriptWindow::hideEvent(QHideEvent *event)
{
    // Left reading, the progress dialog would stay on screen without its window and the file
    // (a pipe without a writer) stay held until quit. A minimised window reads on.
    if (!event->spontaneous() && scriptLoad)
        scriptLoad->cancel();
    QWidget::hideEvent(event);
}

void CommandScriptWindow::onLoad()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load command script"),
                                                      scriptFolder(), tr(scriptFilter));
    if (path.isEmpty())
        return;
    // Read off the window's thread: a pipe without a writer or a slow share holds only the
    // reading, which Cancel in the progress dialog (or a newer load) gives up.
    if (scriptLoad)
        scriptLoad->cancel();
    // Carries the outcome from the reading function to the one that shows it; the reader fills its
    // own instance and touches neither the window nor the model.
    struct ScriptRead
    {
        bool ok = false;
        QList<CommandScriptModel::Row> steps;
        QString error;
    };
    scriptLoad = BackgroundLoad::start(
        this, this, tr("Load command script"),
        tr("Reading %1\u2026").arg(QFileInfo(path).fileName()),
        [path](BackgroundLoad::Control &control) {
            ScriptRead read;
            read.ok = CommandScriptModel::readFile(path, read.steps, &read.error, &control.cancel);
            return read;
        },
        [this, path](ScriptRead read) {
            if (!read.ok) {
                const QString text = tr("Could not read %1").arg(path);
                warn(tr("Load failed"), read.error.isEmpty() ? text : text + u'\n' + read.error);
                return;
            }
            model->setSteps(std::move(read.steps));
            // Set only after a good read, so that a failed load cannot redirect Save to the file
            // that could not be read.
            currentPath = path;
            statusLabel->setText(tr("Loaded %1 steps from %2")
                                     .arg(model->rowCount())
                                     .arg(QFileInfo(path).fileName()));
        });
}

bool CommandScriptWindow::saveTo(const QString &path)
{
    QString error;
    if (!model->saveFile(path, &error)) {
        const QString text = tr("Could not write %1").arg(path);
        warn(tr("Save failed"), error.isEmpty() ? text : text + u'\n' + error);
        return false;
    }
    statusLabel->setText(tr("Saved to %1").arg(QFileInfo(path).fileName()));
    return true;
}

void CommandScriptWindow::onSave()
{
    if (currentPath.isEmpty()) {
        onSaveAs();
        return;
    }
    saveTo(currentPath);
}

void CommandScriptWindow::onSaveAs()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save command script"),
                                                      scriptFolder(), tr(scriptFilter));
    if (path.isEmpty())
        return;
    // The new path is taken over only once it has been written: after a failed Save As, Save still
    // goes to the earlier file.
    if (saveTo(path))
        currentPath = path;
}

void CommandScriptWindow::onRun()
{
    // Without rows the player would go straight to its finished state. A script whose rows are all
    // disabled does get through and finishes within start(), before updateButtons() below.
    if (model->rowCount() == 0)
        return;
    player->start(true);
    updateButtons();
}

void CommandScriptWindow::onRunOnce()
{
    if (model->rowCount() == 0)
        return;
    player->start(false);
    updateButtons();
}

void CommandScriptWindow::onPause()
{
    if (!player->isRunning())
        return;
    // The player's state decides, not the button's label. After a resume the next step goes out
    // without the rest of the earlier delay, or, if a confirmation is still awaited, once that
    // wait ends.
    if (player->isPaused()) {
        showPauseFace(true);
        player->resume();
    } else {
        showPauseFace(false);
        player->pause();
    }
    updateButtons();
}

void CommandScriptWindow::onStop()
{
    // stop() emits no finished(), so the Pause face and the buttons are reset here; the button may
    // have been showing Resume.
    player->stop();
    showPauseFace(true);
    updateButtons();
}

void CommandScriptWindow::onAdvance()
{
    // May end the run, when no step is left; in a pause it sends one step and the run stays
    // paused.
    player->advance();
    updateButtons();
}

void CommandScriptWindow::onInsertRow()
{
    const int r = currentRow();
    // After the current row, or at the end without one: in a table of five rows, current row 2
    // gives 3 and no current row gives 5.
    model->insertRowAt(r < 0 ? model->rowCount() : r + 1);
}

void CommandScriptWindow::onDeleteRow()
{
    const int r = currentRow();
    if (r >= 0)
        model->removeRowAt(r);
}

void CommandScriptWindow::onMoveUp()
{
    const QModelIndex current = table->currentIndex();
    const int r = currentRow();
    if (r <= 0)
        return;
    model->moveRowUp(r);
    // The current cell follows the moved step, column included, so repeated clicks carry the same
    // step on up.
    table->setCurrentIndex(model->index(r - 1, current.column()));
}

void CommandScriptWindow::onMoveDown()
{
    const QModelIndex current = table->currentIndex();
    const int r = currentRow();
    // With five rows, row 3 can still move to 4; row 4 is the last and stays.
    if (r < 0 || r >= model->rowCount() - 1)
        return;
    model->moveRowDown(r);
    table->setCurrentIndex(model->index(r + 1, current.column()));
}

void CommandScriptWindow::onCopyRow()
{
    const int r = currentRow();
    if (r < 0 || r >= model->rowCount())
        return;
    // A copy by value held in this window, not on the system clipboard: it outlives edits to the
    // row, its deletion and the loading of another script.
    copiedRow = model->rowAt(r);
    statusLabel->setText(tr("Copied row %1.").arg(r + 1));
}

void CommandScriptWindow::onPasteRow()
{
    if (!copiedRow) {
        statusLabel->setText(tr("Nothing to paste \u2014 copy a row first."));
        return;
    }
    const int r = currentRow();
    const int target = r < 0 ? model->rowCount() : r + 1;
    model->insertRowAt(target);
    model->setRowAt(target, *copiedRow);
    // Making the pasted row current lets repeated pastes follow one another: from row 2 they land
    // in 3, then in 4.
    table->setCurrentIndex(model->index(target, 1));
    statusLabel->setText(tr("Pasted row %1.").arg(target + 1));
}

// The Resume text brings its own symbol, so the icon is taken off for it.
void CommandScriptWindow::showPauseFace(bool pause)
{
    pauseButton->setText(pause ? tr(pauseText) : tr(resumeText));
    pauseButton->setIcon(pause ? pauseIcon : QIcon());
}

void CommandScriptWindow::onToggleAllEnabled()
{
    // Unless all steps are enabled already, a click enables them all; the next click then disables
    // them all.
    model->setAllEnabled(!model->allEnabled());
}

// Reached when the steps run out, also through Advance during a pause, which is why the face is
// put back from Resume. The player has already cleared its running flag, so updateButtons() sees
// an ended run.
void CommandScriptWindow::onPlayerFinished()
{
    showPauseFace(true);
    updateButtons();
}

void CommandScriptWindow::onStatusChanged(QString text)
{
    // The label is shared with the file and row messages, so a running script replaces a "Saved
    // to" text at its next step.
    statusLabel->setText(text);
}

void CommandScriptWindow::stopAndHide()
{
    // Without a run, onStop() would still overwrite the status line and the model's finished
    // state.
    if (player->isRunning())
        onStop();
    hide();
}
