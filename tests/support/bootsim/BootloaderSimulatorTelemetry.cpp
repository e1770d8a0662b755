// The telemetry bootloader 1.x (SOH/EOT frames with DLE escapes, CRC-16/XMODEM low byte first)
// and the topside modem's STATUS port (7-byte register frames; registers 9 and 18).
#include "BootloaderSimulator.h"

#include <algorithm>

#include <unistd.h>

namespace {

// These three values frame and escape the wire. A data or CRC byte equal to one of them must
// travel behind a DLE1X, or the reader would take it for a frame mark.
constexpr std::uint8_t SOH = 0x01, EOT = 0x04, DLE1X = 0x10;

// CRC with polynomial 0x1021, start value 0, highest bit first and no final inversion. The single
// byte 0x01 gives 0x1021, because its bit reaches the top only on the eighth shift. An empty range
// gives 0.
std::uint16_t xmodem(const std::uint8_t *data, std::size_t count)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= std::uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

// Low byte first: 00 10 00 00 gives 0x1000. Each byte is widened before its shift, so that a top
// byte of 0x80 or more does not land in the sign bit of an int. The caller must make sure that
// four bytes are there.
std::uint32_t le32At(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Bits of register 9. The program writes updateRequest and softReset; modeBit and uploadOk are the
// unit's own report, and modemRegister keeps written values out of them.
constexpr std::uint32_t updateRequest = 1u << 15, modeBit = 1u << 14, softReset = 1u << 12,
                        uploadOk = 1u << 11;

} // namespace

// The parse state lives in escaped1x, inFrame1x and assembly, so a frame may arrive split at any
// byte, even between a DLE and the byte it covers. For example 01 10 01 21 10 10 04 yields the
// body 01 21 10: command 1 and its CRC 0x1021.
void BootloaderSimulator::telemetryBytes(const std::vector<std::uint8_t> &bytes)
{
    for (std::uint8_t byte : bytes) {
        // This test must come before the ones for frame marks, since an escaped 01, 04 or 10 is
        // plain data. Outside a frame the escaped byte is swallowed too, so 10 01 does not open a
        // frame there.
        if (escaped1x) {
            escaped1x = false;
            if (inFrame1x)
                assembly.push_back(byte);
            continue;
        }
        if (byte == DLE1X) {
            escaped1x = true;
            continue;
        }
        if (byte == SOH) {
            // A new frame starts, whatever came before it.
            inFrame1x = true;
            assembly.clear();
            continue;
        }
        // An end byte outside a frame fails this test and is then dropped, as inFrame1x is false.
        if (byte == EOT && inFrame1x) {
            inFrame1x = false;
            std::vector<std::uint8_t> body;
            body.swap(assembly);
            // Three bytes are the least a frame can hold, a command and two CRC bytes. Testing the
            // size first also keeps size() - 2 from wrapping around.
            if (body.size() >= 3 &&
                xmodem(body.data(), body.size() - 2) ==
                    std::uint16_t(body[body.size() - 2] | body[body.size() - 1] << 8))
                telemetryFrame(body);
            else
                log("bad", body);
            continue;
        }
        if (inFrame1x)
            assembly.push_back(byte);
    }
}

// Takes a body whose CRC has been checked, so at least three bytes long. Delays are counted from
// eventUs, the time of the event being handled, not from the moment the answer is built.
void BootloaderSimulator::telemetryFrame(const std::vector<std::uint8_t> &body)
{
    log("rx", body);
    // A silent bootloader logs the frame but neither acts on it nor answers.
    if (opt.silent)
        return;
    const std::uint8_t command = body[0];
    const std::vector<std::uint8_t> data(body.begin() + 1, body.end() - 2);
    switch (command) {
    case 1: // connect
        telemetryAnswer({1, std::uint8_t(opt.versionMajor), std::uint8_t(opt.versionMiddle)});
        return;
    case 2: // erase: the answer comes once the flash is blank
        // The flash is cleared at once; only the answer waits for eraseMs.
        eraseAll();
        schedule(eventUs + std::int64_t(opt.eraseMs) * 1000, [this] { telemetryAnswer({2}); });
        return;
    case 3: { // program: an Intel HEX record, or a container block after 6
        // Every program frame counts, refused ones included. With nakBlock 3 the third frame is
        // refused, and its repeat is number 4 and passes.
        ++blocks;
        if (opt.silentFromBlock > 0 && blocks >= opt.silentFromBlock)
            return;
        if (blocks == opt.nakBlock && opt.nakAfterAckMs < 0) {
            // Refused: status 0, nothing written.
            telemetryAnswer({3, 0});
            return;
        }
        // With a delay given, the refusal is only queued here. The same block is still stored and
        // answered as accepted below, so the program gets two opposite answers for it.
        if (blocks == opt.nakBlock)
            schedule(eventUs + std::int64_t(opt.nakAfterAckMs) * 1000,
                     [this] { telemetryAnswer({3, 0}); });
        if (mode == Mode::Container) {
            for (std::uint8_t b : data) {
                // A block that runs over the end of the flash is stored up to the end and the rest
                // dropped; the answer is the same as for a full one.
                if (appendAt >= flash.size())
                    break;
                programmed[appendAt] = true;
                flash[appendAt++] = b;
            }
            flashEnd = std::max(flashEnd, appendAt);
            wroteSomething = true;
        } else if (hexRecord(data) != HexResult::Ok) {
            // A record that fails is still answered with a plain 3. Only this flag remembers the
            // failure.
            verifyMismatch = true;
        }
        telemetryAnswer({3});
        return;
    }
    case 4: { // byte sum of a range
        if (data.size() < 8)
            return;
        const std::size_t address = le32At(data.data());
        const std::size_t length = le32At(data.data() + 4);
        std::uint32_t sum = 0;
        // A range that reaches past the flash sums just the bytes that exist. 256 blank bytes of
        // 0xFF give 0xFF00, sent as 04 00 FF 00 00.
        for (std::size_t i = 0; i < length && address + i < flash.size(); ++i)
            sum += flash[address + i];
        const auto answer = [](std::uint32_t v) {
            return std::vector<std::uint8_t>{4, std::uint8_t(v), std::uint8_t(v >> 8),
                                             std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        };
        const std::uint32_t told = sum + (opt.badChecksum ? 1 : 0);
        // The old answer is chosen to differ by one from the told one in both cases: with
        // badChecksum the told sum is one too high and the old one is the true sum. If
        // telemetryOldAhead takes over, verifyAnswers is not counted up.
        if (!telemetryOldAhead(answer(told), answer(sum + (opt.badChecksum ? 0 : 1))))
            telemetryAnswer(answer(told), ++verifyAnswers == opt.garbleVerifyAnswer);
        return;
    }
    case 5:
        started = true;
        telemetryAnswer({5});
        return;
    case 6:
        // From here on command 3 appends raw container bytes instead of reading hex records.
        mode = Mode::Container;
        telemetryAnswer({6});
        return;
    case 8: {
        const bool matches = checksumMatches();
        // Same scheme as the byte sum, with the opposite verdict as the old answer. Both commands
        // share verifyAnswers, so garbleVerifyAnswer counts across the two.
        if (!telemetryOldAhead({8, std::uint8_t(matches ? 1 : 0)}, {8, std::uint8_t(matches ? 0 : 1)}))
            telemetryAnswer({8, std::uint8_t(matches ? 1 : 0)},
                            ++verifyAnswers == opt.garbleVerifyAnswer);
        return;
    }
    default:
        return;
    }
}

// Takes the body without its CRC. With garble, the lowest bit of both CRC bytes is flipped, so the
// body arrives intact but fails the reader's check.
void BootloaderSimulator::telemetryAnswer(const std::vector<std::uint8_t> &body, bool garble)
{
    std::vector<std::uint8_t> plain = body;
    const std::uint16_t crc = std::uint16_t(xmodem(plain.data(), plain.size()) ^ (garble ? 0x0101 : 0));
    plain.push_back(std::uint8_t(crc));
    plain.push_back(std::uint8_t(crc >> 8));
    log("tx", plain);
    std::vector<std::uint8_t> wire{SOH};
    // The CRC bytes are escaped as well. The answer {3} has CRC 0x3063 and goes out as 01 03 63 30
    // 04, with nothing to escape.
    for (std::uint8_t b : plain) {
        if (b == SOH || b == EOT || b == DLE1X)
            wire.push_back(DLE1X);
        wire.push_back(b);
    }
    wire.push_back(EOT);
    if (opt.noise) {
        // Noise of every kind: an end byte, a frame start with garbage, a DLE that takes the
        // true frame's start into itself.
        static const std::vector<std::vector<std::uint8_t>> noises = {
            {0x55, 0x04, 0x01, 0x7E, 0x04, 0x10}, {0x04, 0x01, 0x33, 0x10}, {0x10, 0xFF, 0x01}};
        // The noises take turns. Read by the rules of telemetryBytes, the first two end in a DLE
        // that eats the true SOH, so that answer is lost and the program has to ask again; after
        // the third the true SOH restarts the frame and the answer gets through.
        const auto &noise = noises[std::size_t(noiseCount++) % noises.size()];
        wire.insert(wire.begin(), noise.begin(), noise.end());
    }
    // The size includes escapes and noise, so those bytes take their share of the line time.
    serialOut(wire, serialPaced(wire.size(), eventUs + std::int64_t(opt.delayMs) * 1000));
}

// Returns true when it has taken over the answer, and the caller must then send none itself. A
// negative aheadGapMs means that the true answer never follows.
bool BootloaderSimulator::telemetryOldAhead(const std::vector<std::uint8_t> &body,
                                            const std::vector<std::uint8_t> &old)
{
    if (oldAheadDone || opt.oldAnswerAhead != body[0])
        return false;
    oldAheadDone = !opt.oldAheadEvery;
    telemetryAnswer(old);
    // The body is captured by value, since the callback runs after the caller's vector is gone.
    if (opt.aheadGapMs >= 0)
        schedule(eventUs + std::int64_t(opt.aheadGapMs) * 1000,
                 [this, body] { telemetryAnswer(body); });
    return true;
}

bool BootloaderSimulator::imageCrcFrame(const std::vector<std::uint8_t> &frame)
{
    // [1E 00 08 D4 crc-high crc-low check-low check-high]: the check is XMODEM, low byte first.
    if (frame.size() < 8 || frame[0] != 0x1E || frame[1] != 0x00 || frame[3] != 0xD4)
        return false;
    // The check covers the first six bytes, so frame[2] is guarded by it although it is not
    // compared above.
    const std::uint16_t check = xmodem(frame.data(), 6);
    if (frame[6] != std::uint8_t(check) || frame[7] != std::uint8_t(check >> 8))
        return false;
    log("rx", std::vector<std::uint8_t>(frame.begin(), frame.begin() + 8));
    // The image CRC travels high byte first, unlike the check. A well-formed frame returns true
    // even if its CRC does not match; only a match in container mode sets imageCrcSeen, which
    // dropLink needs for a good image.
    if (mode == Mode::Container && std::uint16_t(frame[4] << 8 | frame[5]) == payloadCrc)
        imageCrcSeen = true;
    return true;
}

// --- Topside modem ---

void BootloaderSimulator::modemReadable()
{
    std::uint8_t buffer[256];
    const ssize_t n = ::read(modemFd, buffer, sizeof buffer);
    if (n <= 0)
        return;
    // All delays of the answers to these bytes are measured from this moment.
    eventUs = nowUs();
    if (opt.modemEcho)
        writeAll(modemFd, std::vector<std::uint8_t>(buffer, buffer + n));
    modemAssembly.insert(modemAssembly.end(), buffer, buffer + n);
    // One read may bring several frames or part of one; a rest shorter than seven bytes waits for
    // the next read.
    while (modemAssembly.size() >= 7) {
        // Out of step: drop a single byte and look again, so that a true frame behind stray bytes
        // is still found.
        if (modemAssembly[0] != 0x02 || modemAssembly[6] != 0x03) {
            modemAssembly.erase(modemAssembly.begin());
            continue;
        }
        // The top bit of the register byte marks a write. 02 89 00 00 80 00 03 writes 0x8000 to
        // register 9, and 02 09 00 00 00 00 03 reads it.
        const std::uint8_t reg = modemAssembly[1] & 0x7F;
        const bool write = modemAssembly[1] & 0x80;
        const std::uint32_t value = std::uint32_t(modemAssembly[2]) << 24 |
                                    std::uint32_t(modemAssembly[3]) << 16 |
                                    std::uint32_t(modemAssembly[4]) << 8 | modemAssembly[5];
        log("modem-rx", std::vector<std::uint8_t>(modemAssembly.begin(), modemAssembly.begin() + 7));
        modemAssembly.erase(modemAssembly.begin(), modemAssembly.begin() + 7);
        modemRegister(reg, write, value);
    }
}

std::uint32_t BootloaderSimulator::modemValue(std::uint8_t reg) const
{
    if (reg == 18)
        return register18;
    if (reg != 9)
        return 0;
    // The upload result is kept in uploadBit, not in register9, and is merged in on reading:
    // 0xC000 with the bit set reads as 0xC800.
    return (register9 & ~uploadOk) | (uploadBit ? uploadOk : 0);
}

// Takes the link down now, by bit 0 of register18, and brings it back after ms. tookUpload says
// that the restart should judge the uploaded image.
void BootloaderSimulator::dropLink(int ms, bool tookUpload, bool oldBit)
{
    register18 &= ~1u;
    linkRestarting = true;
    // Judged as the link drops and carried into the callback, so later writes or an erase cannot
    // change the verdict.
    const bool goodImage =
        tookUpload && imageCrcSeen && wroteSomething && !uploadSpoiled && !opt.modemRefuseImage;
    if (tookUpload) {
        linkReadsSinceReset = 0;
        if (opt.modemEarlyUploadBit && goodImage)
            uploadBit = true;
    }
    schedule(eventUs + std::int64_t(ms) * 1000, [this, tookUpload, goodImage, oldBit] {
        register18 |= 1u;
        linkRestarting = false;
        // From 0 on, modemRegister counts the reads of register 9 and applies the faults meant for
        // the result.
        if (tookUpload)
            resultReads = 0;
        // The unit's word on the upload, once it is back: set for a good image it took; a unit
        // that restarted on its old firmware reports that one's bit, or nothing new.
        if ((goodImage && !opt.modemEarlyUploadBit) || oldBit)
            uploadBit = true;
    });
}

// The value goes high byte first and nothing is escaped: register 9 with 0x8000 gives 02 09 00 00
// 80 00 03. A reader must go by length, as 02 and 03 may occur inside.
std::vector<std::uint8_t> BootloaderSimulator::registerFrame(std::uint8_t registerByte,
                                                             std::uint32_t value)
{
    return {0x02,
            registerByte,
            std::uint8_t(value >> 24),
            std::uint8_t(value >> 16),
            std::uint8_t(value >> 8),
            std::uint8_t(value),
            0x03};
}

// First applies a write, then builds the true answer, then gathers the bytes to send ahead of it,
// and last decides when each part goes out. Clearing answerIt mutes only the answer; the write
// still takes effect.
void BootloaderSimulator::modemRegister(std::uint8_t reg, bool write, std::uint32_t value)
{
    bool answerIt = true;
    if (write && reg == 9) {
        answerIt = ++modemWrites > opt.modemMuteWrites;
        // Keeps the answer the program saw before its first write, to be replayed later as an
        // outdated one.
        if (read9SinceWrite < 0) {
            read9SinceWrite = 0;
            read9BeforeWrite = lastRead9Answer;
        }
        const std::uint32_t before = register9;
        if (opt.modemMuteResetWrite && (value & softReset) && !(before & softReset))
            answerIt = false;
        // The unit's own bits cannot be written: with 0x4000 in the register, writing 0x8800
        // leaves 0xC000.
        register9 = (register9 & modeBit) | (value & ~(modeBit | uploadOk));
        if (opt.modemEarlyUploadBit)
            uploadBit = value & uploadOk;
        // A new upload's request may clear the last one's result; other writes leave it.
        else if ((value & updateRequest) && !(value & uploadOk))
            uploadBit = false;
        const std::int64_t switchUs = eventUs + std::int64_t(opt.modemSwitchMs) * 1000;
        // Prepares an answer that claims the switch is already done, for example 0xC000 right
        // after 0x8000 was written. It goes out ahead of the next read of register 9.
        if (((value ^ before) & updateRequest) && opt.modemOldDone) {
            oldDonePending = true;
            oldDoneValue = (value & updateRequest) ? (value | modeBit) & ~uploadOk
                                                   : value & ~(updateRequest | modeBit);
        }
        if ((value & softReset) && !(before & softReset)) {
            resetWritten = true;
            linkReadsSinceReset = 0;
        }
        if (resetWritten && !(value & softReset))
            resetCleared = true;
        if ((value & updateRequest) && !(before & updateRequest)) {
            // Entering: the upload flash is erased before the mode bit shows it.
            schedule(switchUs, [this] {
                // The request may have been withdrawn during the delay; then nothing may be
                // erased.
                if (!(register9 & updateRequest))
                    return;
                eraseAll();
                mode = Mode::Container;
                uploadMode = true;
                register9 |= modeBit;
                if (!opt.modemKeepsUploadBit)
                    uploadBit = false;
            });
        } else if (!(value & updateRequest) && (before & updateRequest)) {
            schedule(switchUs, [this] {
                if (register9 & updateRequest)
                    return;
                uploadMode = false;
                register9 &= ~modeBit;
            });
        }
        // Only a newly set bit resets, and only while the link is up, so repeating the same write
        // does not restart the unit twice.
        if ((value & softReset) && !(before & softReset) && (register18 & 1)) {
            if (!opt.modemResetIgnored) {
                // The link drops as the reset is taken. A drop some milliseconds later raced the
                // program's unpaced link polls, which a pty answers in a fraction of a
                // millisecond: all hundred could see the link still up.
                dropLink(opt.modemResetMs, true, false);
            } else if (opt.modemPowerCycleMs >= 0) {
                schedule(eventUs + std::int64_t(opt.modemPowerCycleMs) * 1000, [this] {
                    // Another restart may be under way when the power cycle is due; a second drop
                    // would overlap it.
                    if (!linkRestarting)
                        dropLink(opt.modemResetMs, false, false);
                });
            }
        }
    }
    // A write is answered with the value as written, not with what the register now holds.
    const std::uint32_t answer = write ? value : modemValue(reg);
    std::vector<std::uint8_t> frame =
        registerFrame(std::uint8_t(write && !opt.modemBareWriteAnswers ? 0x80 | reg : reg), answer);
    // What reaches the program ahead of the answer, in the same write.
    std::vector<std::uint8_t> ahead;
    // An echo kept back by the previous reset write goes out once, ahead of this answer.
    lateEcho.swap(ahead);
    if (!write && reg == 9 && resultReads >= 0) {
        ++resultReads;
        // With modemMuteResultReads 2, reads 1 and 2 stay unanswered and read 3 gets the planned
        // bytes; later reads get them only with modemAheadEvery.
        if (resultReads <= opt.modemMuteResultReads) {
            answerIt = false;
        } else if (resultReads == opt.modemMuteResultReads + 1 || opt.modemAheadEvery) {
            ahead.insert(ahead.end(), opt.modemResultAhead.begin(), opt.modemResultAhead.end());
            if (!opt.modemResultInstead.empty())
                frame = opt.modemResultInstead;
        }
    }
    const auto oldAhead = [&](std::uint32_t oldValue) {
        const std::vector<std::uint8_t> old = registerFrame(reg, oldValue);
        ahead.insert(ahead.end(), old.begin(), old.end());
    };
    if (!write && reg == 9) {
        if (answerIt)
            lastRead9Answer = frame;
        if (read9SinceWrite >= 0 && ++read9SinceWrite == opt.modemOldAnswerAhead)
            ahead.insert(ahead.end(), read9BeforeWrite.begin(), read9BeforeWrite.end());
        if (oldDonePending) {
            oldDonePending = false;
            oldAhead(oldDoneValue);
        }
        if (opt.modemOldBeforeReset >= 0 && linkRead && !resetWritten && !oldBeforeResetDone) {
            oldBeforeResetDone = !opt.modemAheadEvery;
            oldAhead(std::uint32_t(opt.modemOldBeforeReset));
        }
        if (opt.modemOldClearRead >= 0 && resetWritten && !resetCleared && !oldClearReadDone) {
            oldClearReadDone = !opt.modemAheadEvery;
            oldAhead(std::uint32_t(opt.modemOldClearRead));
        }
    }
    if (!write && reg == 18) {
        linkRead = true;
        // An old answer that says the opposite of the link's state.
        if (linkReadsSinceReset >= 0 && ++linkReadsSinceReset == opt.modemStaleLinkRead)
            oldAhead(register18 ^ 1u);
    }
    // The stray byte goes in front of everything. It also makes ahead non-empty, so
    // modemAheadGapMs applies to it.
    if (opt.modemStrayByte >= 0)
        ahead.insert(ahead.begin(), std::uint8_t(opt.modemStrayByte));
    std::vector<std::uint8_t> out = ahead;
    if (!ahead.empty())
        log("modem-tx", ahead);
    int lateMs = !ahead.empty() ? opt.modemAheadGapMs : 0;
    if (write && reg == 9 && modemWrites == 1)
        lateMs = std::max(lateMs, opt.modemLateFirstWriteMs);
    // An old answer whose true one never comes.
    if (lateMs < 0)
        answerIt = false;
    // A muted answer is logged, while the bytes gathered ahead are still sent below.
    if (!answerIt) {
        log("modem-mute", frame);
    } else if (lateMs > 0) {
        schedule(eventUs + std::int64_t(lateMs) * 1000, [this, frame] {
            log("modem-tx", frame);
            writeAll(modemFd, frame);
        });
    } else {
        log("modem-tx", frame);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    if (!out.empty())
        writeAll(modemFd, out);
    // The second copy is timed from the first: 20 ms late and 5 ms for the double puts it 25 ms
    // after the request.
    if (answerIt && opt.modemDoubleAnswersMs >= 0)
        schedule(eventUs + std::int64_t(std::max(lateMs, 0) + opt.modemDoubleAnswersMs) * 1000,
                 [this, frame] {
                     log("modem-tx", frame);
                     writeAll(modemFd, frame);
                 });
    if (opt.modemEchoResetLate && write && reg == 9 && (value & softReset))
        lateEcho = frame;
}
