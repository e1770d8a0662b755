// The loader worker's operations on a connected node: enter bootloader (with the switch between
// the 2.x and 1.x protocols), erase, program, verify, start, scan and the identity reads.
#include "BootCodec.h"
#include "BootConstants.h"
#include "BootInfoTags.h"
#include "CanBootTransport.h"
#include "FirmwareLoaderWorker.h"
#include "SerialBootTransport.h"

#include <QRegularExpression>

#include <utility>

namespace FwLoader {

namespace {

// Marks a BootInfo entry or flash word without a value. The reads of hardware info, firmware info
// and node address return before asking the node when their table entry equals it.
constexpr quint32 unavailable = 0xFFFFFFFF;
// Milliseconds. The waiting messages in connect2x and connect1x print the 10 seconds as a literal
// of their own, so a change here has to be made there too.
constexpr int listenWindowMs = 10000;
// How long a modem still switching modes after a change it did not confirm is followed.
constexpr int modeSettleSeconds = 15;
// Success is recognised by this text: connect2x looks for it in the answer and enterBootloader
// keeps what follows it. connect1x spells the same words out, so the two must stay equal.
const QString connectedPrefix = QStringLiteral("Connected to device: ");
const QString invalidFileText = QStringLiteral("Error: Invalid file\r");
const QString cancelledText = QStringLiteral("Cancelled\r");
const QString cancelledUnverifiedText =
    QStringLiteral("Programming cancelled by user, unable to verify\r");

} // namespace

// Having no transport counts as not being on CAN, so callers need no null check of their own.
bool FirmwareLoaderWorker::isCanActive() const
{
    return activeTransport && activeTransport->isCan();
}

// Does nothing on CAN or without a serial transport. Opening sets a deadline ten seconds from now;
// closing sets one of 0 ms, which has expired at once. The connect methods call it in pairs around
// the blocking connect call.
void FirmwareLoaderWorker::openListenWindow(bool open)
{
    if (!serialTransport || isCanActive())
        return;
    serialTransport->keepListening = open;
    serialTransport->listenDeadline = QDeadlineTimer(open ? listenWindowMs : 0);
}

// The wireline branch toggles the modem's upload mode and returns. The other protocols connect to
// the node itself, fall back once to the other protocol on a serial line, and then derive the
// bootloader generation that erase, program and verify branch on.
void FirmwareLoaderWorker::enterBootloader(const Job &job)
{
    if (job.protocol == Wireline) {
        BootProtocol *status = statusBootProtocolFor(job);
        if (!status)
            return;
        activeProtocol = Wireline;
        state.bootloaderGeneration = 2;
        hwInfoText.clear();
        serialNumberText.clear();
        fwInfoText.clear();
        state.hwInfo = state.fwInfo = 0;
        // The same request enters or leaves upload mode, depending on the mode last known. It is
        // read before the switch because switchUploadMode overwrites state.fwUploadMode.
        const bool leaving = state.fwUploadMode;
        emit statusMessage(switchUploadMode(status, leaving, true));
        // Entering erases the modem's upload flash: an earlier upload is gone.
        if (!leaving) {
            programmed = 0;
            uploadedFile.clear();
        }
        return;
    }

    // Cleared before the attempt, so that a failed connection leaves no earlier node marked as
    // connected.
    state.connected = false;
    state.appValid = false;
    activeProtocol = job.protocol;
    QString text;
    bool ok = connectWith(job, job.protocol, text);
    // Captures text by reference, so the second call shows the second attempt. "Connected to
    // device: Bootloader rev1.4\r" leaves "Bootloader rev1.4\r" in bootloaderText; a text without
    // the prefix leaves the earlier value in place.
    const auto showAttempt = [&] {
        emit statusMessage(text);
        const qsizetype at = text.indexOf(connectedPrefix);
        if (at >= 0)
            bootloaderText = text.mid(at + connectedPrefix.size());
    };
    showAttempt();
    // The fallback is for a failed attempt off CAN. A cancel must not start it, since it would
    // open another listening window after the user asked to stop.
    if (!ok && !isCanActive() && mainBootProtocol && !cancelRequested) {
        emit appendToLine(QStringLiteral(" Attempting to switch protocol...\n"));
        const Protocol other = job.protocol == Node2x ? Telemetry1x : Node2x;
        ok = connectWith(job, other, text);
        if (ok) {
            emit statusMessage(other == Telemetry1x
                                   ? QStringLiteral("Protocol 1.x detected. Switching to Telemetry "
                                                    "Protocol 1.x, Baudrate: 38400\n")
                                   : QStringLiteral("Protocol 2.x detected. Switching to VLM Node "
                                                    "Protocol 2.x\n"));
            // Changed only after the other protocol has connected; if both attempts fail, the
            // requested protocol stays active.
            activeProtocol = other;
            emit protocolSwitched(other);
        }
        showAttempt();
    }
    state.connected = ok;
    if (!ok)
        return;
    // A 1.x connection is generation 1 whatever its text says. Otherwise the first match in this
    // order decides, and a text with none of the marks counts as generation 2. A node answering
    // over 2.x with "rev1" therefore still gets the generation 1 erase, program and verify
    // routines.
    if (activeProtocol == Telemetry1x)
        state.bootloaderGeneration = 1;
    else if (text.contains(QStringLiteral("ver3")))
        state.bootloaderGeneration = 3;
    else if (text.contains(QStringLiteral("ver2")))
        state.bootloaderGeneration = 2;
    else if (text.contains(QStringLiteral("rev1")))
        state.bootloaderGeneration = 1;
    else
        state.bootloaderGeneration = 2;
}

// Returns the text for the log and brings state.fwUploadMode and state.connected in line with the
// modem. A "Complete" answer is taken at its word; after any other, the mode is read back from the
// modem's control word. With show set, the notice about a long wait is emitted at once instead of
// being part of the returned text.
QString FirmwareLoaderWorker::switchUploadMode(BootProtocol *q, bool leave, bool show)
{
    QString text = q->setFwUploadMode(leave);
    if (text.contains(QStringLiteral("Complete"))) {
        state.fwUploadMode = !leave;
        state.connected = state.fwUploadMode;
        return text;
    }
    // The modem may have taken the change though its answer was missed.
    state.connected = false;
    quint32 control = 0;
    QString why;
    if (q->readModemControl(control, &why) != BootTransport::Answered)
        return text + QStringLiteral("The modem's mode is unknown: %1\r").arg(why);
    // None of the upload mode bits or all of them is a finished state; only some of them means the
    // modem is between modes.
    const auto settled = [](quint32 mode) {
        return mode == 0 || mode == BootProtocol::modemUploadModeBits;
    };
    if (!settled(control & BootProtocol::modemUploadModeBits)) {
        text += QStringLiteral("The modem is still switching modes; following it for up to %1 s\r")
                    .arg(modeSettleSeconds);
        if (show) {
            emit statusMessage(text);
            // Emptied because the notice has already been emitted; otherwise the caller would show
            // it a second time with the returned text.
            text.clear();
        }
        if (q->waitForSettledMode(control, modeSettleSeconds * 1000, &why) !=
            BootTransport::Answered)
            text += QStringLiteral("The modem's mode is unknown: %1\r").arg(why);
    }
    // A mode with only some bits set gives fwUploadMode true but connected false: the next
    // wireline request then asks to leave upload mode, while the modem is not yet treated as
    // ready.
    const quint32 mode = control & BootProtocol::modemUploadModeBits;
    state.fwUploadMode = mode != 0;
    state.connected = mode == BootProtocol::modemUploadModeBits;
    if (!settled(mode))
        return text + QStringLiteral("The modem has not settled within %1 s; its mode is unknown\r")
                          .arg(modeSettleSeconds);
    if (mode == 0)
        return text + QStringLiteral("The modem is in normal mode\r");
    return text + QStringLiteral("The modem is in FW upload mode\r");
}

// One connection attempt. On failure text holds what to show the user, either from mainProtocol or
// from the connect method.
bool FirmwareLoaderWorker::connectWith(const Job &job, Protocol protocol, QString &text)
{
    if (!mainProtocol(job, protocol, text))
        return false;
    return protocol == Telemetry1x ? connect1x(text) : connect2x(job, text);
}

// Waits for the 2.x bootloader and, once connected, loads the serial number, the BootInfo table
// and the hardware and firmware texts. The return value follows from the connected prefix in text,
// so whatever replaces text before that check also decides the result.
bool FirmwareLoaderWorker::connect2x(const Job &job, QString &text)
{
    const QString serial = job.serialNumber.trimmed();
    if (serial.isEmpty())
        emit statusMessage(tr("Waiting for the bootloader (%1 s): power cycle the unit now...\r")
                               .arg(10));
    else
        emit statusMessage(tr("Asking node SN %1 to start its bootloader (%2 s). If it doesn't "
                              "answer, power cycle the unit...\r")
                               .arg(serial)
                               .arg(10));
    openListenWindow(true);
    text = mainBootProtocol->connectBootloader(job.serialNumber);
    openListenWindow(false);
    // Replaces whatever the connect call returned. The new text lacks the connected prefix, so a
    // cancel ends in the false return below even if the node answered at the last moment.
    if (cancelRequested)
        text = QStringLiteral("Cancelled\r");
    // On CAN a missing answer is shown together with the transport's diagnostics, put in brackets
    // in front of the closing carriage return.
    if (canTransport && isCanActive() && text.contains(QStringLiteral("No response")))
        text = text.trimmed() + QStringLiteral(" (") + canTransport->diagnostics() +
               QStringLiteral(")\r");
    if (text.contains(QStringLiteral("ver9.")))
        bootloaderVer9 = true;
    if (!text.contains(connectedPrefix))
        return false;
    const QString serialText = mainBootProtocol->readSerialNumber();
    text += serialText;
    // Identity kept from an earlier node is dropped before the reads, so that a read without a
    // result cannot leave the old node's data on show.
    hwInfoText.clear();
    serialNumberText.clear();
    fwInfoText.clear();
    state.hwInfo = state.fwInfo = 0;
    static const QRegularExpression serialPattern(QStringLiteral("SN: (\\d+)"));
    const QRegularExpressionMatch match = serialPattern.match(serialText);
    // An answer containing "SN: 1234" gives "1234"; without digits after the mark the serial
    // number stays empty.
    if (match.hasMatch())
        serialNumberText = match.captured(1);
    fillBootInfo();
    // Entry 0 decides whether the other 31 are read. With any other tag they stay as fillBootInfo
    // leaves them, and only the word found is kept in entry 0. A cancel ends the loop early, and
    // the remaining entries then keep their filled values.
    quint32 first = 0;
    mainBootProtocol->readBootInfo(0, first);
    if (first == BootInfoTag::tableValid) {
        bootInfo[0] = first;
        for (int i = 1; i < 32 && !cancelRequested; ++i)
            mainBootProtocol->readBootInfo(quint8(i), bootInfo[std::size_t(i)]);
    } else {
        fillBootInfo();
        bootInfo[0] = first;
    }
    deriveBootInfoFlags();
    hwInfoText = queryHwInfoText(mainBootProtocol.get(), &state.hwInfo);
    fwInfoText = queryFwInfoText(mainBootProtocol.get(), &state.fwInfo);
    return true;
}

// The 1.x counterpart of connect2x. It reads neither a serial number nor a BootInfo table, so the
// table is refilled and the identity texts are emptied instead of keeping those of an earlier
// node.
bool FirmwareLoaderWorker::connect1x(QString &text)
{
    emit statusMessage(
        tr("Waiting for the bootloader (%1 s): power cycle the unit now...\r").arg(10));
    openListenWindow(true);
    QByteArray answer;
    const int result = mainBootProtocol->connectTelemetry(answer);
    openListenWindow(false);
    // Tested before the result, because a wait cut short by the user would otherwise be reported
    // as a device that did not respond.
    if (cancelRequested) {
        text = QStringLiteral("Cancelled\r");
        return false;
    }
    if (result == BootTransport::NoAnswer) {
        text = QStringLiteral("Error: No response from device...\r");
        return false;
    }
    if (result != BootTransport::Answered) {
        text = QStringLiteral("Error: Unable to transmit on %1, check your settings.\r")
                   .arg(activeTransport ? activeTransport->name() : QString());
        return false;
    }
    // Bytes 1 and 2 of the answer are the two parts of the revision: 1 and 4 give "rev1.4".
    // Without the casts arg() would insert them as characters instead of numbers.
    text = QStringLiteral("Connected to device: Bootloader rev%1.%2\r")
               .arg(quint8(answer.at(1)))
               .arg(quint8(answer.at(2)));
    fillBootInfo();
    hwInfoText.clear();
    serialNumberText.clear();
    fwInfoText.clear();
    state.hwInfo = state.fwInfo = 0;
    deriveBootInfoFlags();
    return true;
}

// True only when programming may go on. For the wireline nothing is sent here, as entering upload
// mode has already erased the modem's upload flash. Other results leave their text in
// lastStepText, which eraseProgramVerify writes to the update log.
bool FirmwareLoaderWorker::erase(const Job &job)
{
    if (job.protocol == Wireline)
        return true;
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return false;
    // Whatever the erase answers, the application may be gone.
    state.appValid = false;
    // Set before the first command goes out, so that a lost answer or a cancel still counts as
    // touched flash.
    flashTouched = true;
    const auto cancelledErase = [this] {
        lastStepText = QStringLiteral("Erase cancelled");
        emit appendToLine(QStringLiteral("Cancelled\r"));
        return false;
    };
    // Generation 3 is erased in seven parts with progress after each one; generations 1 and 2 take
    // a single command and differ only in which.
    if (state.bootloaderGeneration != 3) {
        emit statusMessage(QStringLiteral("Erasing... \r"));
        const QString r = state.bootloaderGeneration == 1 ? p->eraseTelemetry() : p->erase();
        // A wait the user ended is no silence of the node.
        if (cancelRequested)
            return cancelledErase();
        lastStepText = QStringLiteral("Erase: ") + r;
        emit appendToLine(r);
        return r == Boot::completeText;
    }
    emit statusMessage(QStringLiteral("Erasing...\r"));
    emit progress(0);
    for (int part = 1; part <= 7; ++part) {
        if (cancelRequested)
            return cancelledErase();
        const QString r = p->erasePart(quint8(part));
        // Integer division gives 14, 28, 42, 57, 71, 85 and 100 for the seven parts.
        emit progress(100 * part / 7);
        if (cancelRequested)
            return cancelledErase();
        // The first part that does not answer with exactly the complete text ends the erase, and
        // the parts after it are not tried.
        if (r != Boot::completeText) {
            lastStepText = QStringLiteral("Erase: ") + r;
            emit appendToLine(r);
            return false;
        }
    }
    lastStepText = QStringLiteral("Erase: ") + Boot::completeText;
    emit appendToLine(Boot::completeText);
    return true;
}

// Checks the file without sending it. An empty return means it may be programmed; otherwise the
// text is the refusal, with an optional explanation in reason. eraseProgramVerify calls it before
// erasing and program calls it again, so both refuse a file with the same words.
QString FirmwareLoaderWorker::fileRefusal(const Job &job, BootProtocol *p, QString &reason)
{
    reason.clear();
    if (job.fileFormat == 0)
        return invalidFileText;
    // The window is set only when entry 2 is neither unavailable nor 0 and entry 1 does not exceed
    // it. Entry 1 needs no test for unavailable: 0xFFFFFFFF cannot be at or below a smaller entry
    // 2. Without usable bounds the check runs with the window left at its default.
    BootProtocol::FileCheck check;
    check.fileFormat = job.fileFormat;
    check.generation = state.bootloaderGeneration;
    check.sendOnly = job.protocol == Wireline;
    // Entries 1 and 2 of a BootInfo table bound what the bootloader lets programming write.
    if (check.generation != 1 && bootInfo[0] == BootInfoTag::tableValid &&
        bootInfo[2] != unavailable && bootInfo[2] != 0 && bootInfo[1] <= bootInfo[2])
        check.window = FlashWindow{bootInfo[1], bootInfo[2]};
    p->firmwarePath = job.firmwareFile;
    return p->checkFirmwareFile(check, &reason);
}

void FirmwareLoaderWorker::showReason(const QString &reason)
{
    // On a line of its own under the refusal, in the same log entry.
    if (!reason.isEmpty())
        emit appendToLine(QLatin1Char('\n') + reason + QLatin1Char('\r'));
}

// Takes a refusal or a programming result and acts only on a container upload over the wireline
// whose text contains "not truncated": the modem is then taken out of upload mode. The text of
// that switch is not shown.
void FirmwareLoaderWorker::endRefusedUpload(const Job &job, const QString &text)
{
    if (state.bootloaderGeneration != 2 || job.protocol != Wireline || job.fileFormat != 2 ||
        !text.contains(QStringLiteral("not truncated")))
        return;
    if (BootProtocol *q = statusBootProtocolFor(job))
        switchUploadMode(q, true, false);
}

// Programs the file and leaves the outcome in programmed, lastStepText and blockTable for verify.
// With verdictFollows set, the completion text of a node is held back in heldProgramText, because
// a block refusal may still arrive while verify runs.
void FirmwareLoaderWorker::program(const Job &job, bool verdictFollows)
{
    const int generation = state.bootloaderGeneration;
    emit statusMessage(generation == 2 && job.protocol == Wireline
                           ? QStringLiteral("FW Uploading... \r")
                           : QStringLiteral("Programming... \r"));
    emit progress(0);
    // Reset before the first possible return, so that after a refused or failed start verify does
    // not take an earlier image for this one.
    programmed = 0;
    uploadedFile.clear();
    if (job.fileFormat == 0) {
        lastStepText = QStringLiteral("Program: Error: Invalid file");
        emit appendToLine(invalidFileText);
        return;
    }
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return;
    // Emptied so that the table, which the hex routines receive here and verify receives later,
    // holds no blocks of an earlier file.
    blockTable.fill(ProgrammedBlock{});
    // The wireline's verdict comes from the modem, not from reads of this line.
    const bool holdComplete = verdictFollows && job.protocol != Wireline;
    p->setVerdictFollows(holdComplete);
    heldProgramText.clear();
    // Refused before anything reaches the node, with the same texts programming would give.
    QString reason;
    // From here r carries either the refusal or, after an accepted file, the result of the routine
    // that sent it. The empty string is what lets the switch run.
    QString r = fileRefusal(job, p, reason);
    const bool twoX = generation == 2 || generation == 3;
    if (r.isEmpty()) {
        state.appValid = false;
        // A wireline upload goes to the topside modem's own upload flash.
        flashTouched = job.protocol != Wireline;
        switch (job.fileFormat) {
        case 1:
            r = twoX ? p->programHex2x(blockTable.data()) : p->programHex1x(blockTable.data());
            break;
        case 2:
            r = twoX ? p->programContainer2x(job.protocol == Wireline, bootloaderVer9)
                     : p->programContainer1x();
            break;
        case 3: r = p->programBinary(); break;
        default: break;
        }
    }
    endRefusedUpload(job, r);
    // A routine may end normally after a cancel; the cancel is what happened.
    if (cancelRequested) {
        cancelProgramming();
        return;
    }
    // uploadedFile is remembered for the wireline alone; verify compares it with the job's file,
    // since the modem cannot tell which file it was given.
    if (r.contains(QStringLiteral("Complete"))) {
        programmed = 1;
        if (job.protocol == Wireline)
            uploadedFile = job.firmwareFile;
    }
    lastStepText = QStringLiteral("Program: ") + r;
    // Nothing is shown yet. verify takes the text over and endHeldProgramming shows it, or a
    // refusal in its place.
    if (programmed == 1 && holdComplete) {
        heldProgramText = r;
        return;
    }
    emit appendToLine(r);
    showReason(reason);
}

void FirmwareLoaderWorker::cancelProgramming()
{
    lastStepText = QStringLiteral("Programming cancelled");
    emit appendToLine(cancelledText);
    programmed = 0;
}

// Settles a completion text that program held back. True means the programming stands and the text
// has been shown; on false verify stops at once, with lastStepText already set to the cancel or
// the refusal.
bool FirmwareLoaderWorker::endHeldProgramming(BootProtocol *p, const QString &complete)
{
    const QString refused = p->endLateRefusalLook();
    if (cancelRequested) {
        // The look for a late refusal did not end: the programming is not known complete.
        cancelProgramming();
        emit statusMessage(cancelledUnverifiedText);
        return false;
    }
    if (!refused.isEmpty()) {
        lastStepText = QStringLiteral("Program: ") + refused;
        programmed = 0;
        emit appendToLine(refused);
        return false;
    }
    emit appendToLine(complete);
    return true;
}

// Three ways to a verdict: over the wireline the modem is asked for the result of its last upload,
// generation 1 compares against the block table or container, and later generations are verified
// only right after a completed programming. The outcome goes to lastStepText, where
// eraseProgramVerify looks for it.
void FirmwareLoaderWorker::verify(const Job &job)
{
    const int generation = state.bootloaderGeneration;
    // A wait the user ended is no silence of the device.
    const auto cancelled = [this] {
        lastStepText = QStringLiteral("Verify cancelled");
        return cancelledText;
    };
    if (generation == 2 && job.protocol == Wireline) {
        // The modem's upload bit tells of the last upload, whatever file it was.
        if (programmed != 1 || uploadedFile != job.firmwareFile) {
            const QString r = QStringLiteral("Unable to verify\n");
            lastStepText = QStringLiteral("Verify: ") + r;
            emit statusMessage(r);
            return;
        }
        BootProtocol *q = statusBootProtocolFor(job);
        if (!q)
            return;
        // The order matters: the modem leaves upload mode, the downhole unit is reset, and only
        // then is the upload result read, as the unit has to restart with the upload before that
        // result means anything.
        emit statusMessage(switchUploadMode(q, true, true));
        emit statusMessage(QStringLiteral("Reseting DH..."));
        const QString reset = q->resetDownhole();
        emit statusMessage(reset);
        emit statusMessage(QStringLiteral("Verifying Wireline Update..."));
        QString r = q->checkUploadResult();
        if (cancelRequested) {
            emit statusMessage(cancelled());
            return;
        }
        // Only a unit that restarted with the upload sets the upload bit for it: after an
        // incomplete reset, or with the bit set already before the reset, it may be left from
        // an earlier upload. Until a verdict the upload may be verified again.
        const bool restarted = reset == Boot::completeText;
        // Only these two texts are a verdict on the image. Any other passes through unchanged and
        // leaves programmed and uploadedFile set, so a further verify gets past the check at the
        // top.
        const bool verdict =
            r == BootProtocol::uploadGoodText || r == BootProtocol::uploadChecksumErrorText;
        if (verdict && !restarted) {
            r = resetIncompleteText;
        } else if (verdict && !q->uploadBitClearBeforeReset) {
            r = uploadBitNotClearText;
        } else if (verdict) {
            programmed = 0;
            uploadedFile.clear();
        }
        lastStepText = QStringLiteral("Verify: ") + r;
        if (!restarted)
            lastStepText.prepend(QStringLiteral("Reset: ") + reset);
        emit statusMessage(r);
        return;
    }
    // Taken here, so that no later verify finds it.
    const QString held = std::exchange(heldProgramText, QString());
    // With a held text this line is emitted further down, after the completion text has been
    // shown, so that the log keeps the order programming, then verifying.
    if (held.isEmpty())
        emit statusMessage(QStringLiteral("Verifying... \r"));
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return;
    QString r;
    QString reason;
    if (generation == 1) {
        // Right after a completed programming the table holds the whole image; on its own a
        // verify checks every data record of the file.
        if (job.fileFormat == 1 && programmed != 1)
            r = fileBlockTable(job, reason);
        // An empty r means that the block table is ready or not needed; a problem with the file
        // skips the exchange with the node.
        if (r.isEmpty()) {
            r = p->verify1x(job.fileFormat == 2, job.fileFormat == 1, blockTable.data());
            if (r.contains(QStringLiteral("Unable to verify")))
                r += bootloaderText;
        }
        programmed = 0;
    } else if (programmed == 1) {
        r = p->verify2x(job.fileFormat == 2, job.fileFormat == 1, job.fileFormat == 3,
                        blockTable.data());
        // Used up by this verify. A second one without programming in between ends in "Unable to
        // verify", whereas generation 1 rebuilds its table from a hex file.
        programmed = 0;
    } else {
        r = QStringLiteral("Unable to verify\n");
    }
    // The look for a late refusal ends only after the verify exchange, but its outcome is shown
    // ahead of the verdict. A refusal or a cancel here discards the verdict in r.
    if (!held.isEmpty()) {
        if (!endHeldProgramming(p, held))
            return;
        emit statusMessage(QStringLiteral("Verifying... \r"));
    }
    // A block the node refused, whenever the refusal came before this verdict, fails the update
    // whatever the node says of its image.
    const QString refused = p->blockRefusalText();
    if (!refused.isEmpty())
        r = refused;
    if (cancelRequested) {
        emit appendToLine(cancelled());
        return;
    }
    emit appendToLine(r);
    showReason(reason);
    lastStepText = QStringLiteral("Verify: ") + r;
    // A refusal that replaced r, like an unknown result without this word, leaves appValid as it
    // was.
    if (r.contains(QStringLiteral("Success")))
        state.appValid = true;
}

const QString FirmwareLoaderWorker::unknownResultText = QStringLiteral("Result unknown");
const QString FirmwareLoaderWorker::resetIncompleteText =
    QStringLiteral("The downhole unit's soft reset did not complete; the result is unknown\r");
const QString FirmwareLoaderWorker::uploadBitNotClearText =
    QStringLiteral("The upload bit was set before the soft reset; the result is unknown\r");

bool FirmwareLoaderWorker::verifyOutcomeUnknown() const
{
    return lastStepText.contains(BootProtocol::resultUnknownSuffix);
}

// Rebuilds blockTable from the hex file for a verify without programming. An empty return means
// that the table is filled; otherwise reason explains the problem and the table is cleared again,
// so that no partly filled one is used.
QString FirmwareLoaderWorker::fileBlockTable(const Job &job, QString &reason)
{
    blockTable.fill(ProgrammedBlock{});
    bool opened = false;
    QString problem;
    const QStringList lines = readFirmwareLines(job.firmwareFile, &opened, &problem,
                                                [this] { return cancelRequested.load(); });
    reason = opened ? hexImageProblem(lines, {}, blockTable.data()) : problem;
    if (reason.isEmpty())
        return {};
    blockTable.fill(ProgrammedBlock{});
    return BootProtocol::invalidInputText;
}

// Runs check, erase, program and verify in turn, stopping at the first that fails. Each way out
// writes exactly one entry to the update log. The steps report through lastStepText, programmed
// and heldProgramText, not through return values, except for erase.
void FirmwareLoaderWorker::eraseProgramVerify(const Job &job)
{
    lastStepText.clear();
    // Everything the file and the node tell before erasing is checked while the node still
    // holds its firmware.
    BootProtocol *p = bootProtocolFor(job);
    if (!p) {
        logUpdate(job, QStringLiteral("Failed"), lastStepText);
        return;
    }
    QString reason;
    const QString refusal = fileRefusal(job, p, reason);
    // A read of the file the user ended (a pipe that never came) is no refusal of the file.
    if (cancelRequested) {
        lastStepText = QStringLiteral("Programming cancelled");
        emit statusMessage(cancelledText);
        logUpdate(job, QStringLiteral("Cancelled"), lastStepText);
        return;
    }
    if (!refusal.isEmpty()) {
        lastStepText = QStringLiteral("Program: ") + refusal;
        emit statusMessage(refusal);
        showReason(reason);
        // Refused here or by Program, the modem ends the same way.
        endRefusedUpload(job, refusal);
        logUpdate(job, QStringLiteral("Failed"), lastStepText);
        return;
    }
    const bool ok = erase(job);
    // Copied once, because a cancel can arrive between two reads: the log word and the branch
    // below must rest on the same value.
    const bool cancelled = cancelRequested;
    if (!ok) {
        logUpdate(job, cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Failed"),
                  lastStepText);
        return;
    }
    // An erase can succeed although a cancel came in. Programming is not started then, and the log
    // tells that the erase had been done.
    if (cancelled) {
        logUpdate(job, QStringLiteral("Cancelled"), QStringLiteral("Cancelled after erase"));
        return;
    }
    program(job, true);
    // A held text means that the programming had completed before the cancel was seen. verify then
    // runs and deals with the cancel in endHeldProgramming.
    if (cancelRequested && heldProgramText.isEmpty()) {
        emit statusMessage(cancelledUnverifiedText);
        logUpdate(job, QStringLiteral("Cancelled"), lastStepText);
        return;
    }
    // Only an image that went out whole is verified: blocks recorded before a failure would
    // pass for the image.
    if (programmed != 1) {
        logUpdate(job, QStringLiteral("Failed"), lastStepText);
        return;
    }
    verify(job);
    // The cancel is tested first, as it outranks any text. An unknown result gets a log word of
    // its own and is not counted as a failure.
    if (cancelRequested)
        logUpdate(job, QStringLiteral("Cancelled"), lastStepText);
    else if (lastStepText.contains(QStringLiteral("Success")))
        logUpdate(job, QStringLiteral("Success"), QString());
    else if (verifyOutcomeUnknown())
        logUpdate(job, unknownResultText, lastStepText);
    else
        logUpdate(job, QStringLiteral("Failed"), lastStepText);
}

void FirmwareLoaderWorker::startApplication(const Job &job)
{
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return;
    const bool ok = state.bootloaderGeneration == 1 ? p->startTelemetryApplication()
                                                    : p->startApplication();
    if (!ok)
        emit statusMessage(BootProtocol::invalidInputText);
    // Once the application is started the node is no longer treated as connected, and what was
    // known of its identity is dropped.
    state.connected = false;
    state.appValid = state.hwInfoKnown = state.fwInfoKnown = state.nodeAddressKnown = false;
    emit statusMessage(QStringLiteral("Start Application \r"));
}

void FirmwareLoaderWorker::scan(const Job &job)
{
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return;
    emit statusMessage(QStringLiteral("Scanning...\r"));
    // Asks addresses 0 to 29 in turn and shows only those that respond. The progress reaches 34 at
    // node 10 and 100 at node 29.
    for (int node = 0; node <= 29; ++node) {
        if (cancelRequested) {
            emit appendToLine(QStringLiteral(" Cancelled\r"));
            break;
        }
        emit progress(node * 100 / 29);
        const QString text = p->scanNode(quint8(node), 0);
        if (!text.contains(QStringLiteral("No response")))
            emit statusMessage(text);
    }
    emit statusMessage(QStringLiteral("Scan Complete\r"));
}

// Returns silently when table entry 18 is unavailable, so the table has to be loaded first by
// connect2x or readBootInfo.
void FirmwareLoaderWorker::readHwInfo(const Job &job)
{
    if (bootInfo[18] == unavailable)
        return;
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return;
    const QString text = queryHwInfoText(p);
    emit statusMessage(QStringLiteral("Device HW Info: %1\r")
                           .arg(text.isEmpty() ? QStringLiteral("(undefined)") : text));
}

void FirmwareLoaderWorker::readFwInfo(const Job &job)
{
    if (bootInfo[19] == unavailable)
        return;
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return;
    quint32 word = 0;
    p->readFlash(bootInfo[19], word, true);
    // The high half is the number before the dot and the low half the one after it, both signed:
    // 0x0002000A reads "2.10". A word with all bits set is shown as undefined.
    const QString text = word == unavailable
                             ? QStringLiteral("(undefined)")
                             : QStringLiteral("%1.%2").arg(qint16(word >> 16)).arg(qint16(word));
    emit statusMessage(QStringLiteral("Device FW Info: %1\r").arg(text));
}

void FirmwareLoaderWorker::readNodeAddress(const Job &job)
{
    if (bootInfo[17] == unavailable)
        return;
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return;
    quint32 value = 0;
    p->readFlash(bootInfo[17], value, false);
    // Only the low five bits are the address, so a word of 0x123 shows 3.
    emit statusMessage(QStringLiteral("Device Address: %1\r").arg(value & 0x1F));
}

void FirmwareLoaderWorker::readBootInfo(const Job &job)
{
    BootProtocol *p = bootProtocolFor(job);
    if (!p)
        return;
    // Reads all 32 entries whatever entry 0 holds, unlike connect2x. After a cancel the entries
    // not reached keep their earlier values, and the flags are derived from that mix.
    for (int i = 0; i < 32 && !cancelRequested; ++i)
        emit statusMessage(p->readBootInfo(quint8(i), bootInfo[std::size_t(i)]));
    deriveBootInfoFlags();
}

} // namespace FwLoader
