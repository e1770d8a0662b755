// Firmware from the maker's server: the suggestion for the connected node and its download.
#include "FirmwareLoaderPanel.h"

#include "BackgroundThreads.h"
#include "FwLoaderLog.h"
#include "GatewaySettings.h"
#include "PlainText.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

// A call outdates the searches before it: their answers may still arrive, but the generation check
// drops them before they touch the combo box or the label.
void FirmwareLoaderPanel::suggestFirmwareFor(const FirmwareCatalog::Target &target)
{
    // Counted up before the hardware test, so that a node without known hardware also outdates a
    // search that is still running.
    const int gen = ++searchGeneration;
    lastTarget = target;
    suggestions.clear();
    suggestionsCombo->clear();
    suggestionsCombo->hide();
    downloadButton->hide();
    // A search still running will not reset this flag, since its answer is dropped, so the early
    // return below depends on it being cleared here.
    searching = false;
    if (target.hwType == 0) {
        showServerMessage(
            tr("The device did not report its hardware, so no firmware can be suggested."));
        updateControls();
        return;
    }
    searching = true;
    showServerMessage(tr("Looking for firmware for HW %1 on the VLM server...").arg(target.hwText()));
    updateControls();

    // The token is read before the job starts, and the job captures only copies, so it uses no
    // member of the panel.
    const std::string token = GatewaySettings::accessToken().toStdString();
    runInBackground(
        this, [target, token] { return FirmwareCatalog::search(target, token); },
        [this, gen, target](const FirmwareCatalog::SearchResult &result) {
            if (gen != searchGeneration)
                return; // an older suggestion's answer
            searching = false;
            const QString hw = target.hwText();
            // Tested before the error, so a result that carries both is reported as hardware
            // without firmware and not as an unreachable server.
            if (result.noListForHardware) {
                showServerMessage(tr("The VLM server has no firmware for HW %1.").arg(target.hwType));
            } else if (!result.error.isEmpty()) {
                qCWarning(lcFwLoader).noquote() << "Firmware gateway search failed:" << result.error;
                showServerMessage(tr("VLM server not reachable: %1").arg(result.error));
            } else if (result.files.isEmpty()) {
                showServerMessage(tr("No firmware for HW %1 on the VLM server.").arg(hw));
            } else {
                // The combo box gets one entry per file in the same order; onDownloadFromGateway
                // uses the combo index directly as the index into suggestions.
                suggestions = result.files;
                // A negative major version means that the device's firmware is not known. Nothing
                // can be compared then, and the entries get no mark.
                const bool known = target.fwMajor >= 0;
                for (const FirmwareCatalog::FirmwareFile &file : std::as_const(suggestions)) {
                    QString text = file.versionText();
                    if (known && file.parsed) {
                        // The sign tells the direction: above zero the file is newer than the
                        // device's firmware, zero is the same version, below zero is older.
                        const int c = file.compareTo(target);
                        text += c > 0 ? tr("  (newer)") : c == 0 ? tr("  (installed)")
                                                                 : tr("  (older)");
                    }
                    suggestionsCombo->addItem(text);
                    suggestionsCombo->setItemData(suggestionsCombo->count() - 1,
                                                  plainToolTip(file.fileName), Qt::ToolTipRole);
                }
                suggestionsCombo->setCurrentIndex(0);
                suggestionsCombo->show();
                downloadButton->show();
                // The first file is taken as the newest, so the messages below rely on the search
                // returning its files with the newest first.
                const FirmwareCatalog::FirmwareFile &newest = suggestions.constFirst();
                if (!known || !newest.parsed)
                    showServerMessage(tr("%n firmware file(s) for HW %1 on the VLM server.", "",
                                         int(suggestions.size()))
                                          .arg(hw));
                else if (newest.compareTo(target) > 0)
                    showServerMessage(tr("Newer firmware available for HW %1: %2 (device: %3).")
                                          .arg(hw, newest.versionText(), target.fwText()));
                else
                    showServerMessage(
                        tr("The device has the newest firmware (%1).").arg(target.fwText()));
            }
            updateControls();
        });
}

void FirmwareLoaderPanel::onDownloadFromGateway()
{
    const int i = suggestionsCombo->currentIndex();
    // The index is -1 when the combo box is empty. The downloading flag keeps a second click from
    // starting another download beside the first.
    if (i < 0 || i >= suggestions.size() || downloading)
        return;
    // A copy, because a new suggestion may clear the list while the download runs.
    const FirmwareCatalog::FirmwareFile file = suggestions.at(i);
    const QString previous = serverLabel->text();
    downloading = true;
    showServerMessage(tr("Downloading %1...").arg(file.fileName));
    updateControls();

    const std::string token = GatewaySettings::accessToken().toStdString();
    runInBackground(
        this, [file, token] { return FirmwareCatalog::download(file, token); },
        [this, file, previous](const FirmwareCatalog::DownloadResult &result) {
            // Cleared on success and on failure alike, otherwise the test at the top would refuse
            // every later download.
            downloading = false;
            if (result.error.isEmpty()) {
                // The label is set directly, not through showServerMessage, so the earlier message
                // comes back without being logged a second time.
                serverLabel->setText(previous);
                serverLabel->setToolTip(plainToolTip(previous));
                setFirmwareFile(result.localPath);
                appendLog(tr("Firmware file from the VLM server: %1")
                              .arg(QDir::toNativeSeparators(result.localPath)));
            } else {
                qCWarning(lcFwLoader).noquote() << "Firmware gateway download" << file.path
                                                << "failed:" << result.error;
                showServerMessage(tr("Download of %1 failed: %2").arg(file.fileName, result.error));
            }
            updateControls();
        });
}

// Label, tooltip and log get the same text here, so a message that is cut off in the panel can
// still be read in full.
void FirmwareLoaderPanel::showServerMessage(const QString &text)
{
    // Texts from the server are never read as markup (the label's format is plain).
    serverLabel->setText(text);
    serverLabel->setToolTip(plainToolTip(text));
    appendLog(tr("VLM server: %1").arg(text));
}
