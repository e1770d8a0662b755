// The worker's record of a firmware update: a line of "FirmwareUpdates.csv" and the report for
// the maker's server.
#include "BootCodec.h"
#include "CappedFileReader.h"
#include "FirmwareLoaderWorker.h"
#include "SaveFileCommit.h"
#include "UpdateReport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

namespace FwLoader {

namespace {

// How long a log that is a pipe may take to take a line.
constexpr int updateLogDeadlineMs = 2000;

// The columns have to stay in the order of the values list in logUpdate.
const QString updateLogHeader = QStringLiteral(
    "Date/time;Protocol;HW ID;Serial number;Previous FW;New FW;Firmware file;Result;Details\n");

// Line breaks become spaces, so a record stays on one line. A text with a semicolon or a quote is
// put in quotes and its own quotes are doubled: a;"b" becomes "a;""b""".
QString csvValue(const QString &value)
{
    QString text = value.simplified();
    if (text.contains(u';') || text.contains(u'"'))
        text = u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return text;
}

// The report marks a missing text with null, where the log line has the word unknown.
QJsonValue textOrNull(const QString &text)
{
    const QString simple = text.simplified();
    return simple.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(simple);
}

QString orUnknown(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

} // namespace

// Records one finished job: asks the node for its new firmware if the update succeeded, submits a
// report if the job programmed, and appends a line to the log if a path is set. The report does
// not depend on the log.
void FirmwareLoaderWorker::logUpdate(const Job &job, const QString &result, const QString &details)
{
    // Success is read from the wording of the result, so a changed result text also changes what
    // is logged and reported here.
    const bool success = result == QStringLiteral("Success") ||
                         result.startsWith(QStringLiteral("Programmed"));
    // Kept before the query and before fwInfoText takes the new version further down.
    const QString previousFirmware = fwInfoText;
    QString newFirmware;
    // Only bootloader generations 2 and 3 outside Wireline are asked. For other successful updates
    // the text stays empty, and the log shows unknown.
    if (success && job.protocol != Wireline &&
        (state.bootloaderGeneration == 2 || state.bootloaderGeneration == 3))
        newFirmware = queryFwInfoText(mainBootProtocol.get());
    const QString protocolText = job.protocol == Telemetry1x ? QStringLiteral("Telemetry 1.x")
                                 : job.protocol == Wireline
                                     ? QStringLiteral("Wireline")
                                     : QStringLiteral("VLM Node %1.x").arg(state.bootloaderGeneration);
    // The job's own serial number is used only when serialNumberText is empty.
    const QString serial =
        !serialNumberText.isEmpty() ? serialNumberText : job.serialNumber.trimmed();
    // Taken once, so that the log line and the report carry the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QString fileName = QFileInfo(job.firmwareFile).fileName();

    const QStringList values = {now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                protocolText,
                                orUnknown(hwInfoText),
                                orUnknown(serial),
                                orUnknown(previousFirmware),
                                success ? orUnknown(newFirmware) : QStringLiteral("-"),
                                fileName,
                                result,
                                details};
    // Done after the values list has taken the previous version. An empty answer leaves the known
    // text as it is.
    if (!newFirmware.isEmpty())
        fwInfoText = newFirmware;

    // Other operations get a log line but no report.
    if (state.operation == Program || state.operation == EraseProgramVerify) {
        QJsonObject report;
        QJsonValue size(QJsonValue::Null);
        QJsonValue sha(QJsonValue::Null);
        // Through the counted reader, and only a file that gives its bytes again: the job's own
        // read took what a pipe had, and a second open of a pipe waits for a writer that may
        // never come. A file that changes while it is hashed is not followed; its size and
        // digest stay unknown.
        CappedFileReader firmware(job.firmwareFile);
        if (firmware.open() && firmware.isRegularFile() &&
            firmware.reportedSize() <= maxFirmwareTextBytes) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // The limit is tested again while reading, because the file may have grown since its
            // size was reported. Reading in pieces of 1 MiB keeps the whole file out of memory.
            while (!firmware.atEnd() && firmware.bytesRead() <= maxFirmwareTextBytes)
                hash.addData(firmware.read(1 << 20));
            // Size and digest are set together and only after a complete read without error, so
            // the report never carries the digest of a part.
            if (firmware.bytesRead() <= maxFirmwareTextBytes && firmware.errorString().isEmpty()) {
                // JSON numbers are handled as doubles, which hold whole numbers exactly up to
                // 2^53.
                size = double(firmware.bytesRead());
                sha = QString::fromLatin1(hash.result().toHex());
            }
        }
        report.insert(QStringLiteral("timestamp"), now.toUTC().toString(Qt::ISODate));
        // The same moment as timestamp, with the offset written out: 14:00 at two hours ahead of
        // UTC gives 12:00Z there and 14:00+02:00 here.
        report.insert(QStringLiteral("local_time"), now.toOffsetFromUtc(now.offsetFromUtc())
                                                        .toString(Qt::ISODate));
        report.insert(QStringLiteral("operation"), state.operation == Program
                                                       ? QStringLiteral("Program")
                                                       : QStringLiteral("EraseProgramVerify"));
        report.insert(QStringLiteral("protocol"), protocolText);
        report.insert(QStringLiteral("can_node_via_wireline"), job.canNodeViaWireline);
        report.insert(QStringLiteral("hw_id"), textOrNull(hwInfoText));
        report.insert(QStringLiteral("serial_number"), textOrNull(serial));
        report.insert(QStringLiteral("previous_fw"), textOrNull(previousFirmware));
        report.insert(QStringLiteral("new_fw"),
                      success ? textOrNull(newFirmware) : QJsonValue(QJsonValue::Null));
        report.insert(QStringLiteral("written"), success);
        report.insert(QStringLiteral("firmware_file"), fileName);
        report.insert(QStringLiteral("firmware_size"), size);
        report.insert(QStringLiteral("firmware_sha256"), sha);
        report.insert(QStringLiteral("result"), result);
        report.insert(QStringLiteral("details"), textOrNull(details));
        // The delivery may be reported after the worker is gone; the guarded pointer is null then
        // and the callback returns.
        QPointer<FirmwareLoaderWorker> self(this);
        UpdateReport::submit(report, this, [self](UpdateReport::Delivery delivery,
                                                  const QString &text) {
            if (!self)
                return;
            switch (delivery) {
            case UpdateReport::Sent:
                emit self->statusMessage(tr("Update report sent to Velmora\r"));
                break;
            case UpdateReport::Queued:
                // Cut to 120 characters and put on one line, so that a long error text does not
                // flood the status output.
                emit self->statusMessage(tr("Update report could not be sent now (%1) - kept on "
                                            "this PC, sent automatically later\r")
                                             .arg(text.left(120).simplified()));
                break;
            case UpdateReport::Refused:
                emit self->statusMessage(
                    tr("Warning: update report refused by the server (%1)\r").arg(text));
                break;
            case UpdateReport::NotQueued:
                emit self->statusMessage(
                    tr("Warning: update report could not be kept on this PC and will not be "
                       "sent (%1)\r")
                        .arg(text));
                break;
            default: break;
            }
        });
    }

    if (job.updateLogPath.isEmpty())
        return;
    const QString nativePath = QDir::toNativeSeparators(job.updateLogPath);
    // The result is not looked at: if the folder cannot be made, the append below fails and gives
    // the warning.
    QDir().mkpath(QFileInfo(job.updateLogPath).absolutePath());
    QStringList line;
    for (const QString &value : values)
        line << csvValue(value);
    // A log that is a pipe nothing reads holds nobody: the loader's thread goes on to release
    // the port whatever becomes of the line.
    QString error;
    // The three bytes before the header are the UTF-8 byte order mark, by which spreadsheet
    // programs recognize the encoding.
    if (!appendToFile(job.updateLogPath, (line.join(u';') + u'\n').toUtf8(), &error,
                      "\xEF\xBB\xBF" + updateLogHeader.toUtf8(), updateLogDeadlineMs,
                      [this] { return cancelRequested.load(); })) {
        // A log that cannot be written only gives a warning; the result of the update stays as it
        // is.
        emit statusMessage(tr("Warning: could not write the update log %1: %2\r")
                               .arg(nativePath, error));
        return;
    }
    emit statusMessage(tr("Update logged to %1\r").arg(nativePath));
}

} // namespace FwLoader
