/*
 * Offers the ways to reach support: an e-mail with the system information filled in, the same
 * details on the clipboard, and a .zip package of one node's data. A package starts in
 * createPackage, which may first ask the node's session to export its configuration. Success,
 * failure and timeout of that export all lead to buildPackage, which gathers notes on what is
 * missing and starts writePackage in the background. The export must have ended before
 * buildPackage runs, since pendingExport tells it how the export went. Once a package is saved,
 * zipCreated and zipPath let writeEmail refer to it.
 */
#include "SupportDialog.h"

#include "BackgroundLoad.h"
#include "CappedFileReader.h"
#include "CommunicationSettings.h"
#include "Constants.h"
#include "FirstWindowSize.h"
#include "InterfaceKind.h"
#include "OnlineDatabase.h"
#include "RevealInFileManager.h"
#include "SerialBusSettings.h"
#include "ZipWriter.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The dash of the package texts is U+2013.
const QString enDash = QStringLiteral("\u2013");

QString osLabel()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    return QStringLiteral("Linux");
#endif
}

// Sweep wins when both flags are set; Passive stands for neither.
QString discoveryText(const SerialBusSettings *s)
{
    if (s->enableSweep)
        return QStringLiteral("Sweep");
    if (s->enableBroadcast)
        return QStringLiteral("Broadcast");
    return QStringLiteral("Passive");
}

} // namespace

// The system information is taken once, here, and the same text then serves the display, the
// e-mail, the clipboard and the package, so an interface connected later does not appear in it.
// The combo box is filled in the order of the node list, because selectedIndex uses the combo's
// index directly as an index into that list.
SupportDialog::SupportDialog(const QList<NodeEntry> &entries, SessionLookup lookup, QWidget *parent)
    : QDialog(parent)
    , nodes(entries)
    , sessionLookup(std::move(lookup))
    , sysInfo(systemInformationText())
{
    setObjectName(QStringLiteral("SupportDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Contact Support"));
    setFirstWindowSize(this, QSize(600, 600));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(14);

    auto *title = new QLabel(tr("Need help from VLM?"), this);
    title->setObjectName(QStringLiteral("SupportTitle"));
    layout->addWidget(title);
    auto *intro = new QLabel(tr("Write to VLM support. Please tell us what you did, what you "
                                "expected and what happened instead. A screenshot helps a lot."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *addressRow = new QHBoxLayout;
    auto *address =
        new QLabel(QStringLiteral("<a href=\"mailto:%1\" style=\"color:#9EDBE3;\">%1</a>")
                       .arg(Constants::supportEmailAddress.toHtmlEscaped()),
                   this);
    address->setObjectName(QStringLiteral("SupportEmail"));
    address->setTextFormat(Qt::RichText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                     Qt::LinksAccessibleByKeyboard);
    // The label must not open the link itself: a click goes to writeEmail, which adds the subject
    // and the system information to the bare address.
    address->setOpenExternalLinks(false);
    connect(address, &QLabel::linkActivated, this, [this] { writeEmail(); });
    addressRow->addWidget(address, 1);
    auto *copyAddressButton = new QPushButton(tr("Copy address"), this);
    copyAddressButton->setObjectName(QStringLiteral("SupportCopyAddress"));
    connect(copyAddressButton, &QPushButton::clicked, this, &SupportDialog::copyAddress);
    addressRow->addWidget(copyAddressButton);
    layout->addLayout(addressRow);

    layout->addWidget(new QLabel(tr("System information (included in the e-mail):"), this));
    auto *info = new QPlainTextEdit(this);
    info->setObjectName(QStringLiteral("SupportInfo"));
    info->setReadOnly(true);
    info->setFixedHeight(64);
    info->setPlainText(sysInfo);
    layout->addWidget(info);

    auto *package = new QGroupBox(tr("Support package for a node (.zip)"), this);
    package->setObjectName(QStringLiteral("SupportPackage"));
    auto *packageLayout = new QVBoxLayout(package);
    packageLayout->setSpacing(8);
    auto *packageIntro = new QLabel(
        tr("Collects a node's data in one .zip file to attach to your e-mail."), package);
    packageIntro->setWordWrap(true);
    packageLayout->addWidget(packageIntro);
    auto *nodeRow = new QHBoxLayout;
    nodeRow->addWidget(new QLabel(tr("Node:"), package));
    nodeCombo = new QComboBox(package);
    for (const NodeEntry &entry : std::as_const(nodes)) {
        nodeCombo->addItem(entry.interfaceName.isEmpty()
                               ? entry.label
                               : tr("%1  (on %2)").arg(entry.label, entry.interfaceName));
    }
    // The placeholder takes index 0 of the combo while the node list stays empty, so selectedIndex
    // still returns -1 and no package can be started.
    if (nodes.isEmpty()) {
        nodeCombo->addItem(tr("No node connected"));
        nodeCombo->setEnabled(false);
    }
    nodeRow->addWidget(nodeCombo, 1);
    packageLayout->addLayout(nodeRow);
    configCheck = new QCheckBox(
        tr("Configuration file (.ini) %1 all register values, read from the node now").arg(enDash),
        package);
    configCheck->setChecked(true);
    packageLayout->addWidget(configCheck);
    // Made without a text: updatePackageControls writes it, with the number and size of the logs
    // of the selected node.
    logCheck = new QCheckBox(package);
    logCheck->setChecked(true);
    packageLayout->addWidget(logCheck);
    auto *systemCheck = new QCheckBox(
        tr("System information (as above) and the node's hardware / firmware"), package);
    systemCheck->setChecked(true);
    // Checked and locked, because the description file is written into every package.
    systemCheck->setEnabled(false);
    packageLayout->addWidget(systemCheck);
    auto *buttonRow = new QHBoxLayout;
    createButton = new QPushButton(tr("Create Zip File..."), package);
    showButton = new QPushButton(tr("Show in Folder"), package);
    showButton->hide();
    statusLabel = new QLabel(package);
    statusLabel->setObjectName(QStringLiteral("SupportZipStatus"));
    statusLabel->setWordWrap(true);
    // The status can hold file names and error texts, which must not be read as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    buttonRow->addWidget(createButton);
    buttonRow->addWidget(showButton);
    buttonRow->addWidget(statusLabel, 1);
    packageLayout->addLayout(buttonRow);
    layout->addWidget(package);

    QString host = QUrl(Constants::webPageAddress).host();
    if (host.isEmpty())
        host = Constants::webPageAddress;
    auto *more = new QLabel(
        tr("More about VLM and its products: <a href=\"%1\" style=\"color:#9EDBE3;\">%2</a>")
            .arg(Constants::webPageAddress.toHtmlEscaped(), host.toHtmlEscaped()),
        this);
    more->setTextFormat(Qt::RichText);
    more->setOpenExternalLinks(true);
    layout->addWidget(more);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *writeButton =
        buttons->addButton(tr("Write E-mail..."), QDialogButtonBox::ActionRole);
    writeButton->setProperty("accent", true);
    writeButton->setToolTip(
        tr("Opens your e-mail program with the address, a subject and the system information "
           "filled in."));
    QPushButton *copyAllButton = buttons->addButton(tr("Copy All"), QDialogButtonBox::ActionRole);
    copyAllButton->setObjectName(QStringLiteral("SupportCopyAll"));
    copyAllButton->setToolTip(
        tr("Copies the address and the system information, e.g. for a web mail."));
    buttons->addButton(QDialogButtonBox::Close);
    // The Close button has the reject role. Closing also deletes the dialog, through
    // WA_DeleteOnClose, so nothing may use it afterwards without a guard.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(writeButton, &QPushButton::clicked, this, &SupportDialog::writeEmail);
    connect(copyAllButton, &QPushButton::clicked, this, &SupportDialog::copyAll);
    layout->addWidget(buttons);

    // Limits the wait for the configuration export; it runs only between the start of an export
    // and its end.
    exportTimer = new QTimer(this);
    exportTimer->setSingleShot(true);
    exportTimer->setInterval(exportTimeoutMs);
    connect(exportTimer, &QTimer::timeout, this, &SupportDialog::exportTimeout);

    connect(nodeCombo, &QComboBox::currentIndexChanged, this,
            &SupportDialog::updatePackageControls);
    connect(configCheck, &QCheckBox::toggled, this, &SupportDialog::updatePackageControls);
    connect(logCheck, &QCheckBox::toggled, this, &SupportDialog::updatePackageControls);
    connect(createButton, &QPushButton::clicked, this, &SupportDialog::createPackage);
    connect(showButton, &QPushButton::clicked, this, &SupportDialog::showInFolder);

    // The first items and check marks were set before the signals were connected, so the texts and
    // enabled states are worked out once by hand.
    updatePackageControls();
}

// The override cursor belongs to the whole application, not to this dialog: closing during an
// export would otherwise leave the busy cursor behind.
SupportDialog::~SupportDialog()
{
    if (cursorOverridden && QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Builds three lines: the program and its version, the operating system, and the interfaces that
// are both present and connected. A serial line in sweep mode reads, for example, "COM3, 115200
// bit/s, discovery Sweep"; several interfaces are joined with "; ".
QString SupportDialog::systemInformationText()
{
    QStringList interfaces;
    QList<SerialBusSettings *> records = CommunicationSettings::instance()->allSettings();
    // Sorting by device ID gives the same order each time, whatever order the settings are kept
    // in. Only the local list of pointers is rearranged.
    std::sort(records.begin(), records.end(),
              [](const SerialBusSettings *a, const SerialBusSettings *b) {
                  return a->deviceID < b->deviceID;
              });
    for (const SerialBusSettings *s : std::as_const(records)) {
        if (!s || !s->present || !s->connected)
            continue;
        // A UDP line has no bit rate: the record's default would be a made-up one.
        QString item = s->interfaceType == InterfaceKind::udpType
                           ? s->prettyId
                           : QStringLiteral("%1, %2 bit/s")
                                 .arg(s->prettyId, QString::number(s->baudRate));
        // The Telemetry Protocol on a serial port has no discovery.
        if (!InterfaceKind::isTelemetryProtocol(s->interfaceType, s->protocol))
            item += QStringLiteral(", discovery %1").arg(discoveryText(s));
        interfaces << item;
    }
    const QStringList lines{
        QStringLiteral("%1 %2%3").arg(Constants::applicationName, Constants::applicationVersion,
                                      QString()),
        QStringLiteral("%1: %2 (%3)")
            .arg(osLabel(), QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture()),
        QStringLiteral("Connected: %1")
            .arg(interfaces.isEmpty() ? QStringLiteral("no interface")
                                      : interfaces.join(QStringLiteral("; "))),
    };
    return lines.join(u'\n');
}

QString SupportDialog::subject()
{
    return QStringLiteral("%1 %2 - support")
        .arg(Constants::applicationName, Constants::applicationVersion);
}

// Replaces the nine characters that Windows does not allow in file names, path separators among
// them, so "left/right: 2" becomes "left_right_ 2". Spaces stay. Two different texts can end up
// the same.
QString SupportDialog::cleanFileName(const QString &text)
{
    QString out = text;
    for (const QChar c : QStringLiteral("\\/:*?\"<>|"))
        out.replace(c, u'_');
    return out;
}

// Uses units of 1024. Kilobytes are rounded up, so 1025 bytes give (1025 + 1023) / 1024 = 2 KB;
// megabytes keep one decimal, so 1572864 bytes give 1.5 MB.
QString SupportDialog::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes >= 1048576)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

// Lists the node's logs, oldest first, from the folder as it is now. For interface "COM3" and node
// 5 the filter is "register_log_COM3_node_5_*.csv"; the underscore after the number keeps the logs
// of node 51 out. The id goes through cleanFileName, which also stops a "*" or "?" in it from
// acting as a wildcard.
QFileInfoList SupportDialog::changeLogFiles(const NodeEntry &entry)
{
    const QDir folder(QDir(CommunicationSettings::instance()->logFilesFolderPath)
                          .filePath(QStringLiteral("logFiles")));
    // One pass: a "%" in the id must not take the place of the node number.
    const QString filter = QStringLiteral("register_log_%1_node_%2_*.csv")
                               .arg(cleanFileName(entry.interfaceId),
                                    QString::number(entry.nodeId));
    QFileInfoList files = folder.entryInfoList({filter}, QDir::Files, QDir::Time | QDir::Reversed);
    return files;
}

// Hands a mailto address to the desktop, with the extra text placed between the request for a
// description and the system information. When no program takes it, the address and the system
// information go to the clipboard and the window title says so.
void SupportDialog::composeEmail(const QString &extra)
{
    QUrl url(QStringLiteral("mailto:%1").arg(Constants::supportEmailAddress));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), subject());
    query.addQueryItem(
        QStringLiteral("body"),
        QStringLiteral("Please describe the problem:\n\n\n%1\n---\n%2").arg(extra, sysInfo));
    // Fully encoded, so that "&", "+" and "#" of the texts stay inside their items.
    QString encoded;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty())
            encoded += u'&';
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'=' +
                   QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    // Strict mode takes the string as already encoded, so an "&" that was turned into %26 is not
    // changed back into a separator.
    url.setQuery(encoded, QUrl::StrictMode);
    if (QDesktopServices::openUrl(url))
        return;
    QApplication::clipboard()->setText(
        QStringLiteral("To: %1\n\n%2").arg(Constants::supportEmailAddress, sysInfo));
    setWindowTitle(
        tr("Contact Support - no e-mail program found, details copied to the clipboard"));
}

void SupportDialog::writeEmail()
{
    // The file is looked for again, because the user may have moved or deleted it since it was
    // saved. A mailto address carries no attachment here, so the text names the path and the
    // folder is opened for the user to add the file by hand.
    if (zipCreated && QFileInfo(zipPath).isFile()) {
        composeEmail(QStringLiteral("\n\nPlease attach the support package:\n%1\n")
                         .arg(QDir::toNativeSeparators(zipPath)));
        showInFolder();
        statusLabel->setText(tr("Drag %1 from the Explorer window into the e-mail.")
                                 .arg(QFileInfo(zipPath).fileName()));
        return;
    }
    composeEmail(QString());
}

void SupportDialog::copyAddress()
{
    QApplication::clipboard()->setText(Constants::supportEmailAddress);
    // sender() is the clicked button only while the slot runs from a signal; in a direct call it
    // is null, and flashCopied then does nothing.
    flashCopied(qobject_cast<QPushButton *>(sender()));
}

void SupportDialog::copyAll()
{
    QApplication::clipboard()->setText(
        QStringLiteral("To: %1\n\n%2").arg(Constants::supportEmailAddress, sysInfo));
    flashCopied(qobject_cast<QPushButton *>(sender()));
}

void SupportDialog::flashCopied(QPushButton *button)
{
    if (!button)
        return;
    const QString before = button->text();
    button->setText(tr("Copied"));
    // The button is the timer's context: if the dialog closes first, the button goes with it and
    // the text is not restored on a deleted object.
    QTimer::singleShot(copiedFlashMs, button, [button, before] { button->setText(before); });
}

void SupportDialog::showInFolder()
{
    revealInFileManager(zipPath);
}

// The combo's index, or -1 when it does not point into the node list, as with the "No node
// connected" entry. Callers must check for -1 before they use the list.
int SupportDialog::selectedIndex() const
{
    const int index = nodeCombo->currentIndex();
    return index >= 0 && index < nodes.size() ? index : -1;
}

// Works out texts and enabled states from the selected node, the two check boxes and the log files
// on disk. It reads the folder each time, so the count and size follow logs written since the last
// call.
void SupportDialog::updatePackageControls()
{
    const int index = selectedIndex();
    if (index < 0) {
        logCheck->setText(tr("Register change log"));
        configCheck->setEnabled(false);
        logCheck->setEnabled(false);
        createButton->setEnabled(false);
        statusLabel->setText(tr("Connect a node first."));
        return;
    }
    const QFileInfoList files = changeLogFiles(nodes.at(index));
    qint64 total = 0;
    for (const QFileInfo &file : files)
        total += file.size();
    configCheck->setEnabled(true);
    logCheck->setEnabled(!files.isEmpty());
    if (files.isEmpty())
        logCheck->setText(tr("Register change log %1 none recorded for this node yet").arg(enDash));
    else if (files.size() == 1)
        logCheck->setText(tr("Register change log %1 1 file, %2").arg(enDash, sizeText(total)));
    else
        logCheck->setText(tr("Register change log %1 %2 files, %3")
                              .arg(enDash)
                              .arg(files.size())
                              .arg(sizeText(total)));
    // A package needs at least one real content. The log box can stay checked while it is disabled
    // for lack of files, so the check mark alone does not count.
    createButton->setEnabled(configCheck->isChecked() ||
                             (logCheck->isChecked() && !files.isEmpty()));
    // The message about the running export stays. At other times this clears the status line, so
    // an outcome has to be set after calling this method.
    if (!pendingExport)
        statusLabel->clear();
}

// Blocks or frees the package controls as a group. Freeing takes no account of whether the node
// has logs or what is checked, so updatePackageControls has to follow to restore the finer states.
void SupportDialog::setBusy(bool busy, const QString &status)
{
    nodeCombo->setEnabled(!busy && !nodes.isEmpty());
    configCheck->setEnabled(!busy);
    logCheck->setEnabled(!busy);
    createButton->setEnabled(!busy);
    statusLabel->setText(status);
    // Override cursors form a stack in the application. The flag makes repeated calls push and pop
    // only once, so that this dialog never removes a cursor set elsewhere.
    if (busy && !cursorOverridden) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        cursorOverridden = true;
    } else if (!busy && cursorOverridden) {
        cursorOverridden = false;
        if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

// Asks for the file name, then either exports the node's configuration first or goes straight to
// buildPackage. The export runs asynchronously: this method returns, and exportFinished or
// exportTimeout carries on.
void SupportDialog::createPackage()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    const NodeEntry entry = nodes.at(index);
    const QString folder = QDir(CommunicationSettings::instance()->logFilesFolderPath)
                               .filePath(QStringLiteral("Support"));
    // Made before the file dialog opens, so that the suggested folder exists.
    QDir().mkpath(folder);
    const QString suggested =
        QStringLiteral("VLM_Support_%1_node%2_%3.zip")
            .arg(cleanFileName(entry.interfaceName).replace(u' ', u'_'),
                 QString::number(entry.nodeId),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    // The file dialog runs its own event loop, in which this dialog can be closed and deleted; no
    // member may be touched after it until the pointer has been checked.
    const QPointer<SupportDialog> self(this);
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save support package"),
                                     QDir(folder).filePath(suggested), tr("Zip files (*.zip)"));
    if (!self || path.isEmpty())
        return;
    // From here on an earlier package no longer counts, and writeEmail will not offer it.
    // Cancelling the file dialog returns before this point and leaves the earlier one in place.
    zipPath = path;
    zipCreated = false;
    showButton->hide();

    OnlineDatabase *session = configCheck->isChecked() && sessionLookup
                                  ? sessionLookup(entry.interfaceId, entry.nodeId)
                                  : nullptr;
    // Reached when the configuration is not wanted and also when it is wanted but the node has no
    // session. buildPackage tells the two apart by the check box and adds a note only for the
    // second.
    if (!session) {
        buildPackage(QString(), false);
        return;
    }
    // The export goes to a temporary folder, which is removed together with this object. It has to
    // outlive the export and then the packing, so buildPackage passes its ownership on.
    tempDir = std::make_unique<QTemporaryDir>();
    const QString exportPath = tempDir->filePath(session->configFileName());
    pendingExport = session;
    // Connected before the export starts, so that its result cannot be missed, and for one signal
    // only, so that a later export of the same session does not build a package.
    connect(session, &OnlineDatabase::iniExportFinished, this, &SupportDialog::exportFinished,
            Qt::SingleShotConnection);
    setBusy(true, tr("Reading all registers from the node\u2026"));
    exportTimer->start();
    if (!session->exportConfiguration(exportPath)) {
        exportTimer->stop();
        // Disconnected before going on, so that a late signal cannot build the package a second
        // time. pendingExport is still set, which makes the note say that the node could not be
        // read.
        disconnect(session, &OnlineDatabase::iniExportFinished, this,
                   &SupportDialog::exportFinished);
        buildPackage(QString(), false);
    }
}

void SupportDialog::exportFinished(const QString &path, bool ok, const QString &reason)
{
    // Stopped first, or the timeout could fire later and start a second package.
    exportTimer->stop();
    buildPackage(path, ok, reason);
}

void SupportDialog::exportTimeout()
{
    // The pointer is null if the session was destroyed during the export. In that case this timer
    // is what ends the wait, if no result was reported before.
    if (pendingExport)
        disconnect(pendingExport, &OnlineDatabase::iniExportFinished, this,
                   &SupportDialog::exportFinished);
    buildPackage(QString(), false);
}

namespace {

// What goes into a support package, read and packed on its own thread.
struct PackageFiles
{
    // Only the path is held, not the content: the file is read when its turn comes, so the list
    // stays small however large the logs are.
    struct File
    {
        QString path;
        QString name;       // in the package
        QDateTime modified; // invalid: now
    };
    QString zipPath;
    QByteArray description;
    std::vector<File> files;
};

struct PackageOutcome
{
    QString error;       // empty once the package is saved
    bool created = true; // false: the file could not even be created
};

// Change logs rotate at 10 MiB and the configuration file the program writes stays below
// 257 MiB (65,536 entries of 4096 characters): a larger file is none of these.
constexpr qint64 maxPackagedFileBytes = qint64(320) * 1024 * 1024;

// Writes the description first and then the files in order. It uses only its two arguments and no
// widgets, since it runs outside the dialog's thread. Any failure or a cancel discards the
// package, so a partly filled one is never reported as saved.
PackageOutcome writePackage(const PackageFiles &package, BackgroundLoad::Control &control)
{
    PackageOutcome outcome;
    ZipWriter zip(package.zipPath);
    if (!zip.isOpen()) {
        outcome.error = zip.errorString();
        // Lets the dialog say that the file could not be created, rather than that writing to it
        // failed.
        outcome.created = false;
        return outcome;
    }
    bool ok = zip.addFile(QStringLiteral("node_info.txt"), package.description,
                          QDateTime::currentDateTime());
    QString readError;
    for (std::size_t i = 0; ok && i < package.files.size(); ++i) {
        const PackageFiles::File &entry = package.files[i];
        if (control.cancel)
            break;
        // Counts files begun, not bytes: three files give 0, 33 and 66. The loop does not run for
        // an empty list, so there is no division by zero.
        control.percent = int(100 * i / package.files.size());
        // One file at a time: the package costs the largest file and its compressed form. Read
        // counted: a pipe or a file still growing ends too, and Cancel is seen within a block.
        CappedFileReader file(entry.path, &control.cancel);
        // The program's own log grows while it is packaged: what was read is what it held.
        file.acceptChanges();
        const QByteArray content =
            file.open() ? file.readUpTo(maxPackagedFileBytes) : QByteArray();
        // Checked again after the read, because a cancelled read can return only part of the file,
        // which must not be packed.
        if (control.cancel)
            break;
        // Reading stops at the limit, so the content is cut short here and is refused rather than
        // packed incomplete.
        if (file.overLimit()) {
            readError = SupportDialog::tr("%1 is larger than %2 bytes")
                            .arg(QFileInfo(entry.path).fileName())
                            .arg(maxPackagedFileBytes);
            ok = false;
            break;
        }
        if (!file.errorString().isEmpty()) {
            readError = SupportDialog::tr("%1: %2").arg(QFileInfo(entry.path).fileName(),
                                                        file.errorString());
            ok = false;
            break;
        }
        ok = zip.addFile(entry.name, content,
                         entry.modified.isValid() ? entry.modified : QDateTime::currentDateTime());
    }
    // A read that failed half-way would leave the package incomplete: nothing is kept then.
    if (!ok || control.cancel) {
        zip.discard();
        // A read problem names the file and is preferred; otherwise the failure came from the zip
        // writer, which has its own text.
        outcome.error = readError.isEmpty() ? zip.errorString() : readError;
    } else if (!zip.finish()) {
        outcome.error = zip.errorString();
    }
    return outcome;
}

} // namespace

// Collects the files and notes on the dialog's thread, then leaves reading and packing to a
// background thread. A missing configuration or log does not stop the package: it becomes a note,
// which goes into the description and, after a successful save, into the status line.
void SupportDialog::buildPackage(const QString &configPath, bool configOk,
                                 const QString &configFailure)
{
    // Has to be read before the pointer is cleared: it chooses between "could not be read" and
    // "not available". It is also false if the session was destroyed during the export.
    const bool exportWasPending = !pendingExport.isNull();
    pendingExport = nullptr;
    setBusy(false);
    updatePackageControls();

    // The node box was disabled during the export and no events run since it was freed, so this is
    // still the node that the export was for.
    const int index = selectedIndex();
    if (index < 0 || zipPath.isEmpty()) {
        tempDir.reset();
        return;
    }
    const NodeEntry entry = nodes.at(index);
    const bool withConfig = configCheck->isChecked();

    QStringList notes;
    // Three cases: checked without a session gives "not available"; a timeout gives "could not be
    // read" with no reason; a failed export that gave a reason adds it as a second note.
    if (withConfig && !configOk) {
        notes << (exportWasPending ? tr("The configuration could not be read from the node.")
                                   : tr("The node's configuration is not available."));
        // Why, in the export's own words: a full disk reads differently from a silent node.
        if (exportWasPending && !configFailure.isEmpty())
            notes << tr("Reason: %1").arg(configFailure);
    }

    // Everything is opened before the description is written, so that the description can name
    // what could not be read: a package is never taken for complete when it is not.
    PackageFiles package;
    package.zipPath = zipPath;
    if (withConfig && configOk) {
        // Opened as the package will read it: a pipe in its place holds no open here.
        CappedFileReader configFile(configPath);
        if (configFile.open())
            package.files.push_back({configPath, QFileInfo(configPath).fileName(), {}});
        else
            notes << tr("The configuration file %1 could not be read.")
                         .arg(QFileInfo(configPath).fileName());
    }
    // The folder is listed again, so logs begun during the export are included. They go into a
    // "logs" folder in the package and keep their own change times; the configuration has none and
    // gets the time of packing.
    if (logCheck->isChecked()) {
        for (const QFileInfo &info : changeLogFiles(entry)) {
            CappedFileReader file(info.filePath());
            if (file.open())
                package.files.push_back({info.filePath(), QStringLiteral("logs/") + info.fileName(),
                                         info.lastModified()});
            else
                notes << tr("The change log %1 could not be read.").arg(info.fileName());
        }
    }

    QString description = sysInfo;
    description += QStringLiteral("\n\nNode: %1\nNode ID: %2, on %3\n")
                       .arg(entry.label, QString::number(entry.nodeId), entry.interfaceName);
    // Looked up again instead of kept from the export: the session may have gone by now, or the
    // package may have been started without one. The lines that depend on it are then left out.
    if (OnlineDatabase *session =
            sessionLookup ? sessionLookup(entry.interfaceId, entry.nodeId) : nullptr) {
        const QString version = session->reglistVersionText();
        if (!version.isEmpty())
            description += QStringLiteral("Hardware / firmware: %1\n").arg(version);
        const QString reglist = QFileInfo(session->reglistPath).fileName();
        if (!reglist.isEmpty())
            description += QStringLiteral("Reglist: %1\n").arg(reglist);
    }
    description +=
        QStringLiteral("Created: %1\n").arg(QDateTime::currentDateTime().toString(Qt::ISODate));
    if (!notes.isEmpty())
        description += QStringLiteral("Note: %1\n").arg(notes.join(u' '));
    package.description = description.toUtf8();

    // Reading and compressing the logs takes seconds: on a thread of its own, with Cancel. The
    // exported configuration's folder lives until the package is written.
    std::shared_ptr<QTemporaryDir> exported(tempDir.release());
    // The progress dialog tells of the writing; the status line tells only the outcome.
    setBusy(true);
    // The first function runs in the background and owns its file list and a share of the
    // temporary folder, so it needs nothing from this dialog. The second one handles the outcome
    // and updates the widgets.
    BackgroundLoad *load = BackgroundLoad::start(
        this, this, tr("Create Zip File"), tr("Writing the support package\u2026"),
        [package = std::move(package), exported](BackgroundLoad::Control &control) {
            return writePackage(package, control);
        },
        [this, notes](const PackageOutcome &outcome) {
            setBusy(false);
            // Called before the status is set, because it clears the status line.
            updatePackageControls();
            if (outcome.error.isEmpty()) {
                // Set only after a complete save; from now on writeEmail mentions this file.
                zipCreated = true;
                showButton->show();
                QString status = tr("Saved %1. Click Write E-mail... and attach it.")
                                     .arg(QFileInfo(zipPath).fileName());
                if (!notes.isEmpty())
                    status += u' ' + notes.join(u' ');
                statusLabel->setText(status);
                return;
            }
            statusLabel->setText(outcome.created
                                     ? tr("Could not write the file: %1").arg(outcome.error)
                                     : tr("Could not create the file: %1").arg(outcome.error));
        });
    connect(load, &BackgroundLoad::cancelledByUser, this, [this] {
        setBusy(false, tr("Cancelled: no new package was saved."));
        updatePackageControls();
    });
}

