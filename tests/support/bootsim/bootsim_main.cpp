// bootsim: a node bootloader 2.x (or a telemetry bootloader 1.x) on a serial device or the virtual
// CAN bus, optionally behind a topside modem's STATUS port, for tests and by hand.
// Prints "ready" once it listens; reads "dump", "status" and "quit" on stdin.
#include "BootloaderSimulator.h"
#include "EquipmentPriority.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

// Only prints, to stderr; the callers end the program with status 2.
void usage()
{
    std::fprintf(stderr,
                 "usage: bootsim (--serial DEVICE [--framed] | --can BUSFOLDER) [--pace]\n"
                 "  [--baud N] [--bitrate N] [--flash-size N] [--serial-number N]\n"
                 "  [--version MAJOR.MIDDLE.MINOR] [--node N] [--erase-ms N]\n"
                 "  [--dump FILE] [--log FILE]\n"
                 "  faults: [--silent] [--silent-from-block K] [--nak-block K] [--nak-after-ack-ms N]\n"
                 "  [--full-block K]\n"
                 "  [--short-answers] [--long-answers] [--junk] [--split] [--split-ms N]\n"
                 "  [--foreign-id] [--double-answers-ms N] [--echo] [--noise]\n"
                 "  [--old-answer-ahead COMMAND] [--ahead-gap-ms N]\n"
                 "  [--delay-ms N] [--bad-checksum] [--boot-info-tag N] [--checksum-ms N]\n"
                 "  [--wake-ms N] [--no-application]\n"
                 "  telemetry 1.x bootloader: [--telemetry]\n"
                 "  topside modem: [--modem DEVICE] [--modem-switch-ms N] [--modem-reset-ms N]\n"
                 "  [--modem-reset-ignored] [--modem-keeps-upload-bit] [--modem-echo-reset-late]\n"
                 "  [--modem-power-cycle-ms N] [--modem-link-drop-block K]\n"
                 "  [--modem-link-down-ms N] [--modem-mute-writes N]\n"
                 "  [--modem-mute-result-reads N] [--modem-result-ahead HEX]\n"
                 "  [--modem-result-instead HEX] [--modem-stale-link-read K]\n"
                 "  [--modem-refuse-image] [--modem-early-upload-bit] [--modem-mute-reset-write]\n"
                 "  [--modem-bare-write-answers] [--modem-ahead-gap-ms N]\n"
                 "  [--modem-old-answer-ahead K] [--modem-late-first-write-ms N]\n"
                 "  [--modem-stray-byte N] [--modem-double-answers-ms N] [--modem-echo]\n"
                 "  [--modem-old-before-reset VALUE] [--modem-old-clear-read VALUE]\n"
                 "  [--modem-old-done]\n");
}

// "0209000008" and the like: pairs of hexadecimal digits.
std::vector<std::uint8_t> hexBytes(const std::string &text)
{
    // "0209000008" gives the five bytes 02 09 00 00 08. An empty text gives an empty vector, which
    // for modemResultInstead means that the true answer stays.
    std::vector<std::uint8_t> bytes;
    // Testing i + 1 keeps to whole pairs, so the last digit of an odd-length text is ignored:
    // "020" gives just 02.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(std::uint8_t(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

} // namespace

// Ends with 2 for a wrong command line, 1 if the simulator cannot open, and otherwise with what
// run() returns.
int main(int argc, char **argv)
{
    // Options that are not given keep the defaults of BootSimOptions. Several faults are off at a
    // negative number or at 0, so a default belongs to the meaning of its option.
    BootSimOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Holds i by reference and moves it on, so the loop does not read the value as an option
        // again. Call it once per value: a second call would take the argument after it.
        const auto value = [&]() -> std::string {
            // An option at the end of the line lacks its value. The lambda has nothing to return
            // then, so it ends the process itself.
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            // The next argument is taken whatever it looks like: "--serial --framed" makes
            // --framed the device name and leaves framing off.
            return argv[++i];
        };
        // Base 0 lets the prefix decide: 0x10 is 16, 010 is 8 and 10 is ten. Text without a number
        // gives 0. Negative numbers pass, and some options need them, such as --modem-ahead-gap-ms
        // -1 for an answer that never follows.
        const auto number = [&] { return std::strtoll(value().c_str(), nullptr, 0); };
        // The names are compared whole and in turn, and a repeated option overwrites its earlier
        // value. --split-ms turns splitting on by itself. --modem-stray-byte is cut to one byte,
        // so -1 means 255 and not "off"; the two old register values are cut to 32 bits in the
        // same way. A new option needs its branch before the final else, which rejects whatever is
        // left.
        if (a == "--serial") o.serialDevice = value();
        else if (a == "--framed") o.framed = true;
        else if (a == "--can") o.canBus = value();
        else if (a == "--pace") o.pace = true;
        else if (a == "--baud") o.baudRate = int(number());
        else if (a == "--bitrate") o.bitRate = int(number());
        else if (a == "--flash-size") o.flashSize = std::size_t(number());
        else if (a == "--serial-number") o.serialNumber = std::uint32_t(number());
        else if (a == "--version") {
            // Copied into a string of its own, because sscanf reads it after value() has returned.
            const std::string v = value();
            // All three parts are required. "1.4" converts only two and is refused, while text
            // after the third number goes unnoticed.
            if (std::sscanf(v.c_str(), "%d.%d.%d", &o.versionMajor, &o.versionMiddle,
                            &o.versionMinor) != 3) {
                usage();
                return 2;
            }
        }
        else if (a == "--node") o.nodeAddress = int(number());
        else if (a == "--erase-ms") o.eraseMs = int(number());
        else if (a == "--dump") o.dumpPath = value();
        else if (a == "--log") o.logPath = value();
        else if (a == "--silent") o.silent = true;
        else if (a == "--silent-from-block") o.silentFromBlock = int(number());
        else if (a == "--nak-block") o.nakBlock = int(number());
        else if (a == "--nak-after-ack-ms") o.nakAfterAckMs = int(number());
        else if (a == "--full-block") o.fullBlock = int(number());
        else if (a == "--short-answers") o.shortAnswers = true;
        else if (a == "--long-answers") o.longAnswers = true;
        else if (a == "--junk") o.junk = true;
        else if (a == "--split") o.split = true;
        else if (a == "--split-ms") o.split = true, o.splitMs = int(number());
        else if (a == "--double-answers-ms") o.doubleAnswersMs = int(number());
        else if (a == "--echo") o.echo = true;
        else if (a == "--noise") o.noise = true;
        else if (a == "--old-answer-ahead") o.oldAnswerAhead = int(number());
        else if (a == "--ahead-gap-ms") o.aheadGapMs = int(number());
        else if (a == "--old-ahead-every") o.oldAheadEvery = true;
        else if (a == "--garble-verify-answer") o.garbleVerifyAnswer = int(number());
        else if (a == "--other-address-ahead") o.otherAddressAhead = true;
        else if (a == "--foreign-id") o.foreignId = true;
        else if (a == "--delay-ms") o.delayMs = int(number());
        else if (a == "--bad-checksum") o.badChecksum = true;
        else if (a == "--checksum-ms") o.checksumMs = int(number());
        else if (a == "--wake-ms") o.wakeMs = int(number());
        else if (a == "--no-application") o.noApplication = true;
        else if (a == "--boot-info-tag") o.bootInfoTag = std::uint32_t(number());
        else if (a == "--telemetry") o.telemetry = true;
        else if (a == "--modem") o.modemDevice = value();
        else if (a == "--modem-switch-ms") o.modemSwitchMs = int(number());
        else if (a == "--modem-reset-ms") o.modemResetMs = int(number());
        else if (a == "--modem-reset-ignored") o.modemResetIgnored = true;
        else if (a == "--modem-keeps-upload-bit") o.modemKeepsUploadBit = true;
        else if (a == "--modem-echo-reset-late") o.modemEchoResetLate = true;
        else if (a == "--modem-power-cycle-ms") o.modemPowerCycleMs = int(number());
        else if (a == "--modem-link-drop-block") o.modemLinkDropBlock = int(number());
        else if (a == "--modem-link-down-ms") o.modemLinkDownMs = int(number());
        else if (a == "--modem-mute-writes") o.modemMuteWrites = int(number());
        else if (a == "--modem-mute-result-reads") o.modemMuteResultReads = int(number());
        else if (a == "--modem-result-ahead") o.modemResultAhead = hexBytes(value());
        else if (a == "--modem-result-instead") o.modemResultInstead = hexBytes(value());
        else if (a == "--modem-stale-link-read") o.modemStaleLinkRead = int(number());
        else if (a == "--modem-refuse-image") o.modemRefuseImage = true;
        else if (a == "--modem-early-upload-bit") o.modemEarlyUploadBit = true;
        else if (a == "--modem-mute-reset-write") o.modemMuteResetWrite = true;
        else if (a == "--modem-bare-write-answers") o.modemBareWriteAnswers = true;
        else if (a == "--modem-ahead-gap-ms") o.modemAheadGapMs = int(number());
        else if (a == "--modem-old-answer-ahead") o.modemOldAnswerAhead = int(number());
        else if (a == "--modem-late-first-write-ms") o.modemLateFirstWriteMs = int(number());
        else if (a == "--modem-stray-byte") o.modemStrayByte = int(number()) & 0xFF;
        else if (a == "--modem-double-answers-ms") o.modemDoubleAnswersMs = int(number());
        else if (a == "--modem-echo") o.modemEcho = true;
        else if (a == "--modem-old-before-reset") o.modemOldBeforeReset = number() & 0xFFFFFFFF;
        else if (a == "--modem-old-clear-read") o.modemOldClearRead = number() & 0xFFFFFFFF;
        else if (a == "--modem-old-done") o.modemOldDone = true;
        else if (a == "--modem-ahead-every") o.modemAheadEvery = true;
        else {
            // An unknown argument stops the program before a device is opened, so a misspelt fault
            // option cannot pass for a run without the fault.
            usage();
            return 2;
        }
    }
    // Pacing wants its wake-ups on time, not within the default 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // This and the timer slack are set before the simulator exists, so that opening and the whole
    // run come under them. The slack belongs to the calling thread, and threads started later
    // inherit it; moved further down, it would miss those already running.
    raiseEquipmentPriority();
    // Lives until main returns. From here on leave by return, as std::exit would skip the
    // destructor of this local object.
    BootloaderSimulator simulator(o);
    std::string error;
    // Opening is a step of its own, so that a failure can be reported with its reason; run() is
    // reached only after it has succeeded.
    if (!simulator.open(error)) {
        // The reason goes to stderr, which keeps stdout free for the "ready" line a caller waits
        // for.
        std::fprintf(stderr, "bootsim: %s\n", error.c_str());
        return 1;
    }
    return simulator.run();
}
