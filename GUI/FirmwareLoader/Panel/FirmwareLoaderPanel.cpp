/*
 * Builds the loader tab and governs the life of its worker thread. The constructor makes the
 * widgets, then the worker and its thread, and then fills in the interfaces; from there on the
 * worker's signals come back to the log, the progress bar and the state slots. Whether the panel
 * ends by quit, by a deferred delete or by plain destruction, control goes through stopWorker,
 * where the first call takes workerThread and later ones return at once. The thread is either
 * deleted once it has ended or left to finish and release its interfaces without the panel.
 */
#include "FirmwareLoaderPanel.h"

#include "BackgroundThreads.h"
#include "BaudRateValidator.h"
#include "CommunicationSettings.h"
#include "FirmwareLoaderWorker.h"
#include "FwLoaderLog.h"
#include "HelpButton.h"
#include "SerialBusSettings.h"
#include "SerialNumberValidator.h"
#include "ToggleSlider.h"
#include "UpdateReport.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// How long the panel waits for its worker's thread when it goes.
constexpr int loaderThreadStopWaitMs = 3000;

} // namespace

QString normalizeLogText(const QString &text)
{
    QString line = text;
    // The pair has to go first: "A\r\nB\r" becomes "A\nB\r", then "A\nB\n", and the loop below
    // leaves "A\nB". With the single "\r" replaced first, each pair would turn into two breaks. A
    // text of nothing but breaks ends up empty.
    line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    return line;
}

FirmwareLoaderPanel::FirmwareLoaderPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FirmwareLoaderPanel"));
    // The widgets come first: the connections below name progressBar as a receiver, and the
    // worker's messages are written to logView.
    buildUi();
    FwLoader::UpdateReport::resumePending();

    // Needed before the first worker signal crosses threads, because a queued call copies its
    // arguments by their registered type.
    FwLoader::registerLoaderMetaTypes();
    // Without a parent: a thread the kernel holds past its stop wait outlives the panel.
    workerThread = new QThread;
    // Has no parent either, because moveToThread refuses an object that has one.
    worker = new FwLoader::FirmwareLoaderWorker;
    worker->moveToThread(workerThread);
    // The worker is deleted as its thread ends. The worker member is not cleared by this, so
    // workerThread is the pointer to test before using either.
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    // The worker lives in another thread, so these signals arrive queued and their slots run on
    // the GUI thread, the only one that may touch widgets.
    connect(worker, &FwLoader::FirmwareLoaderWorker::statusMessage, this,
            &FirmwareLoaderPanel::appendLog);
    connect(worker, &FwLoader::FirmwareLoaderWorker::appendToLine, this,
            &FirmwareLoaderPanel::appendToNewestLine);
    connect(worker, &FwLoader::FirmwareLoaderWorker::progress, progressBar,
            &QProgressBar::setValue);
    connect(worker, &FwLoader::FirmwareLoaderWorker::stateChanged, this,
            &FirmwareLoaderPanel::onWorkerState);
    connect(worker, &FwLoader::FirmwareLoaderWorker::protocolSwitched, this,
            &FirmwareLoaderPanel::onProtocolSwitched);
    connect(worker, &FwLoader::FirmwareLoaderWorker::interfacesInUse, this,
            &FirmwareLoaderPanel::onInterfacesInUse);
    workerThread->setObjectName(QStringLiteral("FirmwareLoader"));
    workerThread->start(QThread::InheritPriority);
    // At quit the job ends before shutdown waits for the background work: what it still does
    // (the update log, a report handed to the sender) is waited for there, not cut off by the
    // process's end.
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [this] { stopWorker(WorkerStop::HandOver); });

    // Comes last, when both the widgets and the worker exist.
    refreshInterfaces();
}

FirmwareLoaderPanel::~FirmwareLoaderPanel()
{
    // Torn down with its parent: no event loop may run any more, so this waits without one; the
    // cancellation keeps the wait short for every cancellable job, and the deadline for the rest.
    stopWorker(WorkerStop::Wait);
    // stopWorker has cut the worker's signals, so a last report of released interfaces cannot
    // arrive from it; the panel gives the empty list itself. After a hand-over the list is already
    // empty, and the thread's end clears the marks instead.
    onInterfacesInUse(QStringList());
}

bool FirmwareLoaderPanel::isClosing() const
{
    // Set at the start of stopWorker, so this is already true while the wait there lets events
    // through.
    return tearingDown;
}

bool FirmwareLoaderPanel::event(QEvent *event)
{
    // A closed tab is deleted later, at the top of the event loop: here the job may end while
    // the window keeps working, so closing during a long Verify does not freeze it.
    if (event->type() == QEvent::DeferredDelete)
        stopWorker(WorkerStop::WaitWithEvents);
    // The base class carries out the delete. By then workerThread is null, so the stopWorker call
    // in the destructor returns at once and there is no second wait.
    return QWidget::event(event);
}

// Cancels the running job, queues the release of the ports and the end of the thread, then waits
// as told by how. If the thread ends in time it is deleted here; otherwise it is cut loose from
// the panel and cleans up after itself.
void FirmwareLoaderPanel::stopWorker(WorkerStop how)
{
    // Set before anything that can run events, so that code reached from the event loop below
    // already sees a closing panel.
    tearingDown = true;
    // Taking the pointer makes the first call the only one that acts. A quit during the wait with
    // events, or the destructor after a deferred delete, finds null and leaves.
    QThread *thread = std::exchange(workerThread, nullptr);
    if (!thread)
        return;
    // A thread that is not running would never get to the queued calls below, so there is nothing
    // to ask of it or wait for.
    if (!thread->isRunning()) {
        delete thread;
        return;
    }
    // Written straight from this thread: a queued request would be handled only after the current
    // job had returned, too late to cancel it.
    worker->cancelRequested.exchange(true);
    // What the worker emits from here on no longer reaches the panel, which may be gone before the
    // job ends. The progress bar is a receiver of its own and needs its own disconnect.
    disconnect(worker, nullptr, this, nullptr);
    disconnect(worker, nullptr, progressBar, nullptr);
    // Queued, never blocking: a job may wait where only the kernel lets it go (a file, a driver).
    // The job ends, the ports close, the thread ends, in this order.
    QMetaObject::invokeMethod(worker, [w = worker] { w->releaseAll(); }, Qt::QueuedConnection);
    // Queued behind releaseAll instead of called from here, since a direct quit could end the
    // thread's event loop before releaseAll had its turn. Both lambdas hold copies of the
    // pointers, not the panel.
    QMetaObject::invokeMethod(worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    // One deadline covers the event loop and the wait after it together: if the loop has used 2900
    // ms of the 3000, wait has 100 left. With 0, at hand-over, wait only looks whether the thread
    // has ended.
    const QDeadlineTimer deadline(how == WorkerStop::HandOver ? 0 : loaderThreadStopWaitMs);
    if (how == WorkerStop::WaitWithEvents && !thread->isFinished()) {
        QEventLoop loop;
        connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        // Bounds the loop, which would otherwise run as long as the thread does. The loop is the
        // timer's context, so a timeout after it has gone does nothing.
        QTimer::singleShot(int(std::max<qint64>(0, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        // Tested again because the thread may have ended before the connection above was made; its
        // signal would then not come, and the loop would run until the timer.
        if (!thread->isFinished())
            loop.exec();
    }
    // Only a thread that has ended may be deleted: destroying a running QThread aborts the
    // program.
    if (thread->wait(deadline)) {
        delete thread;
        return;
    }
    // At hand-over a thread still running is the normal case, so only a wait that ran out is
    // logged.
    if (how != WorkerStop::HandOver)
        qCWarning(lcFwLoader).noquote() << "Firmware Loader: its thread did not stop within"
                                        << loaderThreadStopWaitMs
                                        << "ms - left running until it ends";
    // Left to end on its own: the interfaces it may still use stay marked until then, and
    // shutdown waits for it as for any background thread, then ends the process around it.
    const QStringList held = std::exchange(interfacesInUse, QStringList());
    registerBackgroundThread(thread);
    // The lambda holds the thread and the list but not the panel, which may be destroyed by then.
    // With the thread object as context it runs on the GUI thread, where that object was made and
    // where the interface settings belong.
    connect(thread, &QThread::finished, thread, [thread, held] {
        for (const QString &id : held) {
            // An interface may have left the settings store in the meantime; it then has no mark
            // to clear.
            if (SerialBusSettings *s = CommunicationSettings::instance()->settingsFor(id))
                s->setHeldByFirmwareLoader(false);
        }
        thread->deleteLater();
    });
}

// Puts each message on top, so the newest is the first line. "Erase done\r" at 09:05:07 becomes
// "09:05:07  Erase done" and a break, which pushes the older lines down. In a message of several
// lines only the first carries the time.
void FirmwareLoaderPanel::appendLog(const QString &text)
{
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QLatin1String("  ") + normalizeLogText(text) + QLatin1Char('\n');
    QTextCursor cursor(logView->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(line);
    // Scrolls the view back to the top, where the new line is, even if the user had scrolled down.
    logView->moveCursor(QTextCursor::Start);
}

// Adds text to the end of the first line, without a new time. Trailing breaks are stripped, so
// three calls with "." give "..." on the same line. In an empty log the text becomes the first
// line.
void FirmwareLoaderPanel::appendToNewestLine(const QString &text)
{
    QTextCursor cursor(logView->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(normalizeLogText(text));
    logView->moveCursor(QTextCursor::Start);
}

// Makes a button that hands one fixed operation to startOperation. It starts disabled, as no
// device is connected when the panel is built.
QPushButton *FirmwareLoaderPanel::makeOperationButton(QWidget *parent, const QString &text,
                                                      FwLoader::Operation operation)
{
    auto *button = new QPushButton(text, parent);
    button->setEnabled(false);
    connect(button, &QPushButton::clicked, this, [this, operation] { startOperation(operation); });
    return button;
}

// The log, the progress bar and the command line are made before the groups, because the group
// builders use them: Clear Log connects to logView, and the Firmware group takes progressBar into
// its layout.
void FirmwareLoaderPanel::buildUi()
{
    logView = new QTextEdit(this);
    logView->setObjectName(QStringLiteral("FirmwareLoaderLog"));
    logView->setReadOnly(true);
    logView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    logView->installEventFilter(this);

    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(10);

    commandLineEdit = new QLineEdit(this);
    commandLineEdit->setObjectName(QStringLiteral("FirmwareLoaderCmdLine"));
    commandLineEdit->setPlaceholderText(
        tr("Type a command and press Enter (\"help\" lists all commands)"));
    commandLineEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Hidden to match the Command Line button, which starts unchecked.
    commandLineEdit->hide();
    commandLineEdit->installEventFilter(this);
    connect(commandLineEdit, &QLineEdit::returnPressed, this,
            &FirmwareLoaderPanel::onExecuteCommandLine);

    QGroupBox *target = buildTargetGroup();
    QGroupBox *firmware = buildFirmwareGroup();
    QGroupBox *extended = buildExtendedControlGroup();

    auto *groups = new QHBoxLayout;
    groups->setSpacing(12);
    // The stretch factors share the width 2 to 3: of 500 px, Target gets about 200 and Firmware
    // 300, as far as their minimum sizes allow.
    groups->addWidget(target, 2);
    groups->addWidget(firmware, 3);
    auto *left = new QVBoxLayout;
    left->setSpacing(8);
    left->addLayout(groups);
    // The log takes the spare height, having the only stretch in this column.
    left->addWidget(logView, 1);
    left->addWidget(commandLineEdit, 0);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addLayout(left, 1);
    layout->addWidget(extended, 0);
}

QGroupBox *FirmwareLoaderPanel::buildTargetGroup()
{
    auto *group = new QGroupBox(tr("Target"), this);
    auto *form = new QFormLayout;

    interfaceCombo = new QComboBox(group);
    interfaceCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    interfaceCombo->setPlaceholderText(tr("No interface detected"));
    // With this policy Qt shows the combo's own actions as its context menu, so no menu code is
    // needed.
    interfaceCombo->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *settingsAction = new QAction(tr("Interface Settings..."), interfaceCombo);
    interfaceCombo->addAction(settingsAction);
    connect(settingsAction, &QAction::triggered, this, [this] {
        // The id is read when the action is triggered, so it is that of the interface selected
        // then; with none selected it is empty.
        emit openCommSettingsRequested(interfaceCombo->currentData(Qt::UserRole).toString());
    });
    connect(interfaceCombo, &QComboBox::currentIndexChanged, this,
            &FirmwareLoaderPanel::onInterfaceIndexChanged);

    openSwitch = new ToggleSlider(group);
    openSwitch->setObjectName(QStringLiteral("FirmwareLoaderOpenSwitch"));
    openSwitch->setFixedSize(40, 20);
    openSwitch->setAttribute(Qt::WA_StyledBackground, false);
    openSwitch->setAutoFillBackground(false);
    openSwitch->setToolTip(tr("Open the interface for the firmware loader. Quaysight cannot use "
                              "it until it is closed again."));
    connect(openSwitch, &ToggleSlider::toggled, this, &FirmwareLoaderPanel::onOpenSwitchToggled);
    auto *interfaceRow = new QHBoxLayout;
    interfaceRow->addWidget(interfaceCombo, 1);
    interfaceRow->addWidget(openSwitch, 0);
    form->addRow(tr("Interface"), interfaceRow);

    protocolCombo = new QComboBox(group);
    // Each row carries its Protocol value as item data, so rows can be moved without changing what
    // they mean. The rows go in before the connection: the first addItem moves the index from -1
    // to 0, and the slot would then run while the widgets made further down are still null.
    protocolCombo->addItem(tr("VLM Node (2.x)"), int(FwLoader::Node2x));
    protocolCombo->addItem(tr("Telemetry (1.x)"), int(FwLoader::Telemetry1x));
    protocolCombo->addItem(tr("Telemetry via Wireline"), int(FwLoader::Wireline));
    connect(protocolCombo, &QComboBox::currentIndexChanged, this,
            &FirmwareLoaderPanel::onProtocolChanged);
    form->addRow(tr("Protocol"), protocolCombo);

    canNodeViaWirelineCheck = new QCheckBox(tr("CAN node via wireline"), group);
    // The toggle only writes a log line; it starts no job.
    connect(canNodeViaWirelineCheck, &QCheckBox::toggled, this, [this](bool checked) {
        appendLog(checked ? tr("CAN Node via telemetry selected")
                          : tr("UART/RS232/RS485 Node selected"));
    });
    form->addRow(QString(), canNodeViaWirelineCheck);

    baudLabel = new QLabel(tr("Baud rate"), group);
    baudCombo = new QComboBox(group);
    // Has to come before setValidator and lineEdit below: a combo that is not editable has no line
    // edit, so the validator would be dropped and the connection would get a null sender.
    baudCombo->setEditable(true);
    baudValidator = new BaudRateValidator(lowestBaudRate, 4000000, baudCombo);
    baudCombo->setValidator(baudValidator);
    // A typed rate is used without being added to the list.
    baudCombo->setInsertPolicy(QComboBox::NoInsert);
    baudCombo->setToolTip(tr("Baud rate for the firmware loader only. Quaysight keeps the rate "
                             "from the interface settings."));
    // A typed rate counts once it is complete, never keystroke by keystroke.
    connect(baudCombo, &QComboBox::currentIndexChanged, this,
            &FirmwareLoaderPanel::onBaudRateEntered);
    // The line edit emits this only for text its validator takes. "50" is below 300, so fixup
    // first puts the last rate back, and the slot then finds that one.
    connect(baudCombo->lineEdit(), &QLineEdit::editingFinished, this,
            &FirmwareLoaderPanel::onBaudRateEntered);
    form->addRow(baudLabel, baudCombo);

    statusPortLabel = new QLabel(tr("Status port"), group);
    statusPortCombo = new QComboBox(group);
    statusPortCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    statusPortCombo->setPlaceholderText(tr("Select TS STATUS port"));
    statusPortCombo->setToolTip(tr("Serial port connected to the TS telemetry STATUS port"));
    connect(statusPortCombo, &QComboBox::currentIndexChanged, this,
            &FirmwareLoaderPanel::onStatusInterfaceIndexChanged);
    form->addRow(statusPortLabel, statusPortCombo);

    interfaceInfoLabel = new QLabel(group);
    interfaceInfoLabel->setWordWrap(true);
    form->addRow(QString(), interfaceInfoLabel);
    warningLabel = new QLabel(group);
    warningLabel->setObjectName(QStringLiteral("WarningLabel"));
    warningLabel->setWordWrap(true);
    // Plain text, so that characters such as "<" in a message are shown as they are and not read
    // as markup.
    warningLabel->setTextFormat(Qt::PlainText);
    warningLabel->hide();
    form->addRow(QString(), warningLabel);

    serialNumberEdit = new QLineEdit(group);
    serialNumberEdit->setPlaceholderText(tr("Any"));
    serialNumberEdit->setToolTip(
        tr("Serial number of the node to update.\nFilled in: Enter Bootloader asks the running "
           "node with this serial number to switch to its bootloader by itself - no power cycle "
           "needed, and only this node answers.\nEmpty: the bootloader only listens for a short "
           "moment after power-up, so power cycle the unit."));
    serialNumberEdit->setValidator(new SerialNumberValidator(serialNumberEdit));
    form->addRow(tr("Connect to SN"), serialNumberEdit);

    auto *hint = new QLabel(tr("With a serial number, the node switches to its bootloader by "
                               "itself. Empty: power cycle the unit when you press Enter "
                               "Bootloader."),
                            group);
    hint->setObjectName(QStringLiteral("FirmwareLoaderHint"));
    hint->setWordWrap(true);
    form->addRow(QString(), hint);

    enterBootloaderButton = new QPushButton(tr("Enter Bootloader"), group);
    enterBootloaderButton->setMinimumWidth(130);
    enterBootloaderButton->setToolTip(
        tr("With a serial number in \"Connect to SN\": the node switches to its bootloader by "
           "itself.\nWithout: power cycle the unit and press this button at the same time - the "
           "bootloader only listens for a short moment after power-up. The loader keeps asking "
           "for 10 s, so you can also press the button first and then power cycle the unit.\n"
           "Press again to cancel the wait."));
    // Has a handler of its own instead of makeOperationButton, because a second press has to
    // cancel the wait.
    connect(enterBootloaderButton, &QPushButton::clicked, this,
            &FirmwareLoaderPanel::onEnterBootloaderClicked);

    auto *box = new QVBoxLayout(group);
    box->setSpacing(6);
    box->addLayout(form);
    box->addStretch(1);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(enterBootloaderButton);
    box->addLayout(buttonRow);
    // 16 px equal the 10 px progress bar and 6 px spacing below the buttons of the Firmware group,
    // so both button rows sit at the same height. Change them together.
    box->addSpacing(16);
    return group;
}

QGroupBox *FirmwareLoaderPanel::buildFirmwareGroup()
{
    auto *group = new QGroupBox(tr("Firmware"), this);
    auto *form = new QFormLayout;
    // Lets the fields use the full width of the column on every platform, as some styles keep them
    // at their size hint.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    firmwareFileEdit = new QLineEdit(group);
    firmwareFileEdit->setReadOnly(true);
    firmwareFileEdit->setPlaceholderText(tr("No firmware file selected"));
    browseButton = new QPushButton(tr("Browse..."), group);
    connect(browseButton, &QPushButton::clicked, this, &FirmwareLoaderPanel::onBrowseFirmwareFile);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(firmwareFileEdit, 1);
    fileRow->addWidget(browseButton, 0);
    form->addRow(tr("File"), fileRow);

    formatCombo = new QComboBox(group);
    // The item data is the format, not the row: row 0 gives -1 for the choice by file extension.
    formatCombo->addItem(tr("Auto (from extension)"), -1);
    formatCombo->addItem(tr("Intel HEX (.hex)"), 1);
    formatCombo->addItem(tr("VLM (.vlm)"), 2);
    formatCombo->addItem(tr("Binary (.bin)"), 3);
    form->addRow(tr("Format"), formatCombo);

    serverLabel =
        new QLabel(tr("Enter the bootloader to look for matching firmware on the VLM server."),
                   group);
    // Wrapped: the column is often narrower than the line, which would be cut mid-word.
    serverLabel->setWordWrap(true);
    serverLabel->setTextFormat(Qt::PlainText);
    serverLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // An explicit minimum overrides the one Qt works out from the text, so a long word or file
    // name cannot force the column wider.
    serverLabel->setMinimumWidth(1);
    serverLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    suggestionsCombo = new QComboBox(group);
    suggestionsCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This list and its download button start hidden, as there is no firmware to offer yet.
    suggestionsCombo->hide();
    // "&&" shows as a single "&"; one alone would mark a shortcut key.
    downloadButton = new QPushButton(tr("Download && Use"), group);
    downloadButton->setToolTip(
        tr("Download the selected firmware from the VLM server and select it for programming"));
    downloadButton->hide();
    connect(downloadButton, &QPushButton::clicked, this,
            &FirmwareLoaderPanel::onDownloadFromGateway);
    auto *serverColumn = new QVBoxLayout;
    serverColumn->setSpacing(4);
    serverColumn->addWidget(serverLabel);
    auto *suggestionRow = new QHBoxLayout;
    suggestionRow->addWidget(suggestionsCombo, 1);
    suggestionRow->addWidget(downloadButton, 0);
    serverColumn->addLayout(suggestionRow);
    form->addRow(tr("VLM Server"), serverColumn);

    eraseProgramVerifyButton = new QPushButton(tr("Erase / Program / Verify"), group);
    eraseProgramVerifyButton->setProperty("accent", true);
    eraseProgramVerifyButton->setEnabled(false);
    eraseProgramVerifyButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(eraseProgramVerifyButton, &QPushButton::clicked, this,
            &FirmwareLoaderPanel::onEraseProgramVerifyClicked);
    startApplicationButton = new QPushButton(tr("Start Application"), group);
    startApplicationButton->setEnabled(false);
    connect(startApplicationButton, &QPushButton::clicked, this,
            [this] { startOperation(FwLoader::StartApplication); });

    auto *box = new QVBoxLayout(group);
    box->setSpacing(6);
    box->addLayout(form);
    box->addStretch(1);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(eraseProgramVerifyButton, 1);
    buttonRow->addWidget(startApplicationButton, 0);
    box->addLayout(buttonRow);
    // Adding the bar to this layout moves it from the panel to the group, which owns it from then
    // on.
    box->addWidget(progressBar);
    return group;
}

QGroupBox *FirmwareLoaderPanel::buildExtendedControlGroup()
{
    auto *group = new QGroupBox(tr("Extended Control"), this);
    group->setMinimumWidth(190);
    auto *box = new QVBoxLayout(group);

    auto *clearButton = new QPushButton(tr("Clear Log"), group);
    // Connected straight to the text view, so logView must exist before this group is built.
    connect(clearButton, &QPushButton::clicked, logView, &QTextEdit::clear);
    box->addWidget(clearButton);

    // The buttons are made with the panel as parent and move to the group when they are added to
    // its layout below.
    scanButton = makeOperationButton(this, tr("Scan Devices"), FwLoader::Scan);
    readHwInfoButton = makeOperationButton(this, tr("Read HW Info"), FwLoader::ReadHwInfo);
    readFwInfoButton = makeOperationButton(this, tr("Read FW Info"), FwLoader::ReadFwInfo);
    readNodeAddressButton =
        makeOperationButton(this, tr("Read Node Address"), FwLoader::ReadNodeAddress);
    readBootInfoButton = makeOperationButton(this, tr("Read Boot Info"), FwLoader::ReadBootInfo);
    eraseButton = makeOperationButton(this, tr("Erase Device"), FwLoader::Erase);
    programButton = makeOperationButton(this, tr("Program Device"), FwLoader::Program);
    verifyButton = makeOperationButton(this, tr("Verify Device"), FwLoader::Verify);

    box->addWidget(scanButton);
    box->addSpacing(8);
    box->addWidget(readHwInfoButton);
    box->addWidget(readFwInfoButton);
    box->addWidget(readNodeAddressButton);
    box->addWidget(readBootInfoButton);
    box->addStretch();

    singleStepCheck = new QCheckBox(tr("Single step programming"), group);
    connect(singleStepCheck, &QCheckBox::toggled, this, &FirmwareLoaderPanel::onSingleStepToggled);
    box->addWidget(singleStepCheck);
    // These three run the steps of Erase / Program / Verify as separate jobs.
    box->addWidget(eraseButton);
    box->addWidget(programButton);
    box->addWidget(verifyButton);
    box->addSpacing(8);

    commandLineButton = new QPushButton(tr("Command Line"), group);
    // Checkable, so toggled carries the wanted visibility and the button's own state shows if the
    // line is open.
    commandLineButton->setCheckable(true);
    connect(commandLineButton, &QPushButton::toggled, this,
            &FirmwareLoaderPanel::onToggleCommandLine);
    box->addWidget(commandLineButton);
    auto *helpCommands = new QPushButton(tr("Command Help..."), group);
    connect(helpCommands, &QPushButton::clicked, this, &FirmwareLoaderPanel::onShowCommandHelp);
    box->addWidget(helpCommands);

    auto *helpRow = new QHBoxLayout;
    helpRow->addStretch();
    helpRow->addWidget(makeHelpButton(this, QStringLiteral("firmware-loader")));
    box->addLayout(helpRow);
    return group;
}
