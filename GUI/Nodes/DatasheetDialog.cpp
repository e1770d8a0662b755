/*
 * Finds the datasheets for one node's hardware on the VLM server and saves the chosen one to a
 * local file. The dialog starts its search while it is being built. Search and download are handed
 * to runInBackground with copies of what they need, and their results come back to
 * onSearchFinished and onDownloadFinished. The busy flag covers each of these spans and keeps the
 * list and the button disabled, so that one runs at a time. The entries in results stand in the
 * order of the list rows, so a row number picks the entry to download.
 */
#include "DatasheetDialog.h"

#include "FirstWindowSize.h"
#include "PlainText.h"

#include "NodesLogging.h"

#include "BackgroundThreads.h"
#include "GatewaySettings.h"
#include "LocalFileName.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <filesystem>

namespace {

std::string serverAccessToken()
{
    return GatewaySettings::accessToken().toStdString();
}

// Server file names must stay plain text in a tool tip as well.
} // namespace

// The name has to start with VLM-, four digits of hardware ID, two of revision and a dash; case
// and surrounding blanks do not matter. "VLM-012302-rev.pdf" matches ID 123 with revision 2. An ID
// above 9999 or a revision above 99 can never match.
bool datasheetNameMatches(const QString &fileName, quint16 hwId, quint8 revision)
{
    static const QRegularExpression pattern(QStringLiteral("^VLM-(\\d{4})(\\d{2})-"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(fileName.trimmed());
    if (!match.hasMatch())
        return false;
    bool idOk = false;
    bool revisionOk = false;
    const uint id = match.captured(1).toUInt(&idOk, 10);
    const uint rev = match.captured(2).toUInt(&revisionOk, 10);
    return idOk && revisionOk && id == hwId && rev == revision;
}

// Runs in the background and therefore touches no widget: everything goes in as arguments and
// comes back in the result. A failed connection returns early with its error text already set.
SearchResult search(const QString &listName, quint16 hwId, quint8 revision,
                    const std::string &accessToken)
{
    SearchResult result;
    std::unique_ptr<GatewayClient> client = connectGatewayClient(accessToken, &result.error);
    if (!client)
        return result;
    const GatewayListing listing = walkGatewayList(
        *client, listName.toStdString(),
        [hwId, revision](const QString &name) {
            return datasheetNameMatches(name, hwId, revision);
        },
        DatasheetDialog::maxFolders, DatasheetDialog::maxDepth);
    // Entries are taken over only from a listing without an error, so a walk that broke off is
    // reported as a failure and not shown as a short list.
    if (listing.error.isEmpty()) {
        result.entries = listing.entries;
        // Names that differ only in case compare as equal and keep the order in which the server
        // listed them.
        std::stable_sort(result.entries.begin(), result.entries.end(),
                         [](const GatewayListing::Entry &a, const GatewayListing::Entry &b) {
                             return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
                         });
    } else {
        // A 404 means that there are no datasheets only when it came for the top list itself. One
        // from a folder further down stays an ordinary error. The error text is set in both cases,
        // so the receiver has to test notFound first.
        result.error = listing.error;
        result.notFound =
            listing.rootFailed && listing.response.error.empty() && listing.response.status == 404;
    }
    return result;
}

// Also runs in the background. An empty error in the result means that the file was saved.
DownloadResult download(const QString &listName, const GatewayListing::Entry &entry,
                        const QString &targetPath, const std::string &accessToken)
{
    DownloadResult result;
    std::unique_ptr<GatewayClient> client = connectGatewayClient(accessToken, &result.error);
    if (!client)
        return result;
    // The path leads to entries in subfolders; an entry without one is fetched by its name.
    const QString remote = entry.path.isEmpty() ? entry.name : entry.path;
    const std::string urlPath =
        GatewayClient::downloadPath(listName.toStdString(), remote.toStdString());
    // Built from UTF-16, so that a target name with characters outside the local 8-bit code page
    // is kept intact.
    const std::filesystem::path target(QDir::toNativeSeparators(targetPath).toStdU16String());
    if (!client->downloadToFile(urlPath, target, nullptr, entry.size))
        result.error = gatewayClientError(*client);
    return result;
}

// Pads the revision to two digits: ID 1234 with revision 5 gives "1234-05".
QString DatasheetDialog::hardwareText(quint16 hwId, quint8 revision)
{
    return QStringLiteral("%1-%2").arg(hwId).arg(revision, 2, 10, QLatin1Char('0'));
}

DatasheetDialog::DatasheetDialog(quint16 hardwareId, quint8 hardwareRevision, QWidget *parent)
    : QDialog(parent)
    , listName(QStringLiteral("vlm_%1_datasheet").arg(hardwareId))
    , hwId(hardwareId)
    , revision(hardwareRevision)
{
    // Closing deletes the dialog, so it must be created with new. Code that continues after a
    // nested event loop has to check that the dialog still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Datasheets - HW %1").arg(hardwareText(hwId, revision)));
    setFirstWindowSize(this, QSize(560, 320));

    auto *layout = new QVBoxLayout(this);
    label = new QLabel(this);
    label->setWordWrap(true);
    // Server texts (file names, error answers) must not turn into rich text.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    list = new QListWidget(this);
    layout->addWidget(list, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    downloadButton = buttons->addButton(tr("Download..."), QDialogButtonBox::ActionRole);
    downloadButton->setToolTip(tr("Download the selected datasheet from the VLM server"));
    layout->addWidget(buttons);

    connect(list, &QListWidget::currentRowChanged, this, &DatasheetDialog::updateButtons);
    connect(list, &QListWidget::itemDoubleClicked, this, &DatasheetDialog::onDownload);
    connect(downloadButton, &QPushButton::clicked, this, &DatasheetDialog::onDownload);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Called before the search because startSearch returns without touching the controls when the
    // hardware ID is 0; the button would otherwise stay enabled over an empty list.
    updateButtons();
    startSearch();
}

void DatasheetDialog::updateButtons()
{
    downloadButton->setEnabled(!busy && list->currentRow() >= 0);
    list->setEnabled(!busy);
}

// An ID of 0 stands for a node not identified yet: no request is sent and busy stays false.
void DatasheetDialog::startSearch()
{
    if (hwId == 0) {
        label->setText(tr("The hardware ID of this node is not known yet."));
        return;
    }
    busy = true;
    downloadButton->setEnabled(false);
    list->setEnabled(false);
    label->setText(tr("Searching the VLM server for datasheets for HW %1...")
                       .arg(hardwareText(hwId, revision)));
    // The first function works on copies only, so it does not depend on the dialog's members. The
    // access token is read while the capture is built, not inside the background work.
    runInBackground(
        this,
        [name = listName, id = hwId, rev = revision, token = serverAccessToken()] {
            return search(name, id, rev, token);
        },
        [this](const SearchResult &result) { onSearchFinished(result); });
}

void DatasheetDialog::onSearchFinished(const SearchResult &result)
{
    busy = false;
    const QString hardware = hardwareText(hwId, revision);
    // Tested before the error text, since search sets both for a missing list and this case is no
    // failure to the user.
    if (result.notFound) {
        label->setText(tr("No datasheets for HW %1 on the VLM server.").arg(hardware));
    } else if (result.error.isEmpty() && !result.entries.isEmpty()) {
        // Kept in step with the rows added below, because onDownload uses the row number as an
        // index into results.
        results = result.entries;
        list->clear();
        for (const GatewayListing::Entry &entry : std::as_const(results)) {
            // The row shows the name without its last suffix, while the tool tip has the full one.
            // Passing the list as parent adds the item and makes the list its owner.
            auto *item = new QListWidgetItem(QFileInfo(entry.name).completeBaseName(), list);
            // A negative size means that it is not known, so the name stands alone.
            item->setToolTip(plainToolTip(
                entry.size < 0 ? entry.name
                               : QStringLiteral("%1 (%2)").arg(
                                     entry.name, QLocale().formattedDataSize(entry.size, 2))));
        }
        // Selecting the first row lets updateButtons enable Download at once.
        list->setCurrentRow(0);
        label->setText(tr("%n datasheet(s) for HW %1 found. Select one and press Download.",
                          nullptr, int(results.size()))
                           .arg(hardware));
    } else if (result.error.isEmpty()) {
        label->setText(tr("No datasheets for HW %1 on the VLM server.").arg(hardware));
    } else {
        qCWarning(lcNodes).noquote() << "Datasheet search failed:" << result.error;
        label->setText(tr("Search failed: %1").arg(result.error));
    }
    updateButtons();
}

// Reached from the button and from a double click, which can come without a usable row; hence the
// checks here besides the disabled button.
void DatasheetDialog::onDownload()
{
    const int row = list->currentRow();
    if (busy || row < 0 || row >= results.size())
        return;
    // A copy, as the save dialog runs an event loop and the download outlives this call.
    const GatewayListing::Entry entry = results.at(row);
    // Only a reduced base name of the server's name is offered, inside the documents folder.
    QString fileName = reducedFileName(entry.name);
    if (fileName.isEmpty())
        fileName = QStringLiteral("datasheet.pdf");
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(fileName);
    // The datasheet dialog can be deleted while the save dialog is open. After that no member may
    // be touched, so self is tested before anything else.
    const QPointer<DatasheetDialog> self(this);
    const QString target = QFileDialog::getSaveFileName(this, tr("Save Datasheet"), suggested,
                                                        tr("PDF files (*.pdf);;All files (*)"));
    if (!self || target.isEmpty())
        return;

    busy = true;
    downloadButton->setEnabled(false);
    list->setEnabled(false);
    // Takes the label's text before it is overwritten below; onDownloadFinished puts it back after
    // a successful download.
    DownloadContext context{entry.name, entry.path, target, label->text()};
    label->setText(tr("Downloading %1...").arg(entry.name));
    runInBackground(
        this,
        [name = listName, entry, target, token = serverAccessToken()] {
            return download(name, entry, target, token);
        },
        [this, context](const DownloadResult &result) { onDownloadFinished(result, context); });
}

// A failure leaves its message in the label and the list usable for another try. Success restores
// the earlier label and offers to open the file.
void DatasheetDialog::onDownloadFinished(const DownloadResult &result,
                                         const DownloadContext &context)
{
    busy = false;
    updateButtons();
    if (!result.error.isEmpty()) {
        qCWarning(lcNodes).noquote() << "Datasheet download" << context.path << "failed:" << result.error;
        label->setText(tr("Download of %1 failed: %2").arg(context.name, result.error));
        return;
    }
    label->setText(context.labelBefore);
    // The box is a child of this dialog and is destroyed with it, so the guarded pointer becomes
    // null in that case instead of being deleted twice.
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Question, tr("Datasheet saved"),
        tr("Saved to:\n%1\n\nOpen it now?").arg(QDir::toNativeSeparators(context.target)),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::NoButton);
    // Escape or closing the box counts as No, so the file is opened only after an explicit Yes.
    box->setEscapeButton(QMessageBox::No);
    const int answer = box->exec();
    delete box; // null when the dialog went while the box was open
    if (answer == QMessageBox::Yes)
        QDesktopServices::openUrl(QUrl::fromLocalFile(context.target));
}
