/*
 * Plays a node's bootloader to a program under test, over a serial device or a virtual CAN bus,
 * with faults that the options switch on. open() has to succeed before run(), whose single loop
 * waits for stdin, the line and the next timed action. Incoming bytes or frames are cut into
 * requests for request() and programBlock(), which change the flash image and fill an Answer;
 * serialAnswer() or canAnswer() then puts it on the wire. Delays are entries in pending, ordered
 * by due time, and eventUs, the time of the event in hand, is the base they are counted from. The
 * upload state lasts until eraseAll() resets it.
 */
#include "BootloaderSimulator.h"

#include "BootInfoTags.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t STX = 0x02, ETX = 0x03, DLE = 0x10;
// An id is the destination shifted left by 5, or-ed with the source: 0x1E << 5 | 0x00 gives 0x3C0.
constexpr std::uint32_t requestCanId = 0x3C0;
// Destination 0x01 with source 0x1E: it looks like an answer from the bootloader, but to somebody
// other than the program, whose answers carry 0x01E.
constexpr std::uint32_t foreignCanId = 0x03E;

std::uint16_t crcStep(std::uint16_t crc, std::uint8_t byte)
{
    crc ^= std::uint16_t(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    return crc;
}

// Takes the CRC so far, so a sum can be carried on from block to block. With the CRC appended high
// byte first, the run over a whole frame ends at 0, which is how the receiving side checks it.
std::uint16_t crc16(const std::uint8_t *data, std::size_t count, std::uint16_t crc)
{
    for (std::size_t i = 0; i < count; ++i)
        crc = crcStep(crc, data[i]);
    return crc;
}

// Lowest byte first: 123456 is 0x0001E240 and becomes 40 E2 01 00.
std::vector<std::uint8_t> le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

std::uint32_t be32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

// Flash starts as erased, all 0xFF. The words stored below set neither programmed nor flashEnd, so
// they don't count as part of an image: a dump doesn't grow to include them and the checksum
// doesn't ask for them to be verified.
BootloaderSimulator::BootloaderSimulator(const BootSimOptions &options)
    : opt(options)
    , flash(options.flashSize, 0xFF)
    , programmed(options.flashSize, false)
    , verified(options.flashSize, false)
    , applicationValid(!options.noApplication)
    , uploadBit(options.modemKeepsUploadBit)
{
    startUs = nowUs();
    // The words the boot info points at: serial number, node address, hardware and firmware
    // information.
    const auto put = [this](std::size_t at, std::uint32_t value) {
        const auto bytes = le32(value);
        // A word that would not fit whole is left out, so a flash smaller than 0x1F004 bytes holds
        // none of the four.
        if (at + bytes.size() <= flash.size())
            std::copy(bytes.begin(), bytes.end(), flash.begin() + std::ptrdiff_t(at));
    };
    put(0x1F000, opt.serialNumber);
    put(0x1F004, std::uint32_t(opt.nodeAddress));
    put(0x1F008, opt.hwInfo);
    put(0x1F00C, opt.fwInfo);
}

BootloaderSimulator::~BootloaderSimulator()
{
    if (modemFd >= 0)
        ::close(modemFd);
    if (serialFd >= 0)
        ::close(serialFd);
    if (logFile)
        std::fclose(logFile);
}

// Microseconds on the monotonic clock, so that setting the wall clock does not shift due times.
std::int64_t BootloaderSimulator::nowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The log is opened first and the modem device before the line. A serial device wins over a CAN
// bus when both are given, and from then on serialFd >= 0 is the test for which of the two is in
// use. What was opened before a failure is closed by the destructor.
bool BootloaderSimulator::open(std::string &error)
{
    if (!opt.logPath.empty()) {
        logFile = std::fopen(opt.logPath.c_str(), "w");
        if (!logFile) {
            error = "cannot write " + opt.logPath;
            return false;
        }
    }
    if (!opt.modemDevice.empty() && (modemFd = openRaw(opt.modemDevice, error)) < 0)
        return false;
    if (!opt.serialDevice.empty())
        return (serialFd = openRaw(opt.serialDevice, error)) >= 0;
    if (!opt.canBus.empty()) {
        if (!bus.attach(opt.canBus, "bootsim")) {
            error = bus.errorString();
            return false;
        }
        return true;
    }
    error = "neither --serial nor --can given";
    return false;
}

// A multimap keeps entries of equal due time in the order they were added. The faults that put one
// answer ahead of another with no gap rely on this.
void BootloaderSimulator::schedule(std::int64_t dueUs, std::function<void()> action)
{
    pending.emplace(dueUs, std::move(action));
}

void BootloaderSimulator::runDue()
{
    while (!pending.empty() && pending.begin()->first <= nowUs()) {
        // What follows is timed from when this was due, not from when the wake-up came.
        eventUs = pending.begin()->first;
        // The entry is taken out before it runs, because the action may itself schedule more, even
        // for a time already due; the loop then picks those up in the same call.
        auto action = std::move(pending.begin()->second);
        pending.erase(pending.begin());
        action();
    }
}

// One line per event: microseconds since construction, the direction word, the id for CAN, then
// the bytes in hex. It is flushed at once, so a test can read the log while the simulator runs.
void BootloaderSimulator::log(const char *direction, const std::vector<std::uint8_t> &bytes,
                              std::uint32_t id, bool can)
{
    if (!logFile)
        return;
    std::fprintf(logFile, "%lld %s", static_cast<long long>(nowUs() - startUs), direction);
    if (can)
        std::fprintf(logFile, " id=%03x", id);
    for (std::uint8_t b : bytes)
        std::fprintf(logFile, " %02x", b);
    std::fprintf(logFile, "\n");
    std::fflush(logFile);
}

int BootloaderSimulator::run()
{
    // Tells whoever started the process that the loop is about to run; stdout is flushed because
    // it may be a pipe.
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        runDue();
        // Built anew on each pass with revents at 0, so when a signal interrupts ppoll the checks
        // below find nothing to read and the loop simply goes round again.
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                         {serialFd >= 0 ? serialFd : bus.descriptor(), POLLIN, 0},
                         {modemFd, POLLIN, 0}};
        timespec wait{};
        timespec *timeout = nullptr;
        if (!pending.empty()) {
            // An action that is already overdue gives a wait of 0, not a negative one. With
            // nothing pending the timeout stays null and ppoll waits for input alone.
            const std::int64_t us = std::max<std::int64_t>(0, pending.begin()->first - nowUs());
            wait.tv_sec = us / 1000000;
            wait.tv_nsec = (us % 1000000) * 1000;
            timeout = &wait;
        }
        if (ppoll(fds, modemFd >= 0 ? 3 : 2, timeout, nullptr) < 0 && errno != EINTR)
            return 1;
        // A hang-up counts as well: the read then returns 0 and the simulator ends with the
        // process that held its stdin.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                return 0;
            // A read can end in the middle of a line or bring several, so the rest stays in
            // stdinLine until its newline comes.
            stdinLine.append(buffer, std::size_t(n));
            std::size_t end;
            while ((end = stdinLine.find('\n')) != std::string::npos) {
                const std::string line = stdinLine.substr(0, end);
                stdinLine.erase(0, end + 1);
                if (line == "quit")
                    return 0;
                command(line);
            }
        }
        if (modemFd >= 0 && (fds[2].revents & POLLIN))
            modemReadable();
        if (fds[1].revents & POLLIN) {
            if (serialFd >= 0)
                serialReadable();
            else
                canReadable();
        }
    }
}

void BootloaderSimulator::command(const std::string &line)
{
    if (line == "dump") {
        std::FILE *out = std::fopen(opt.dumpPath.c_str(), "wb");
        // Writes the image from address 0 up to flashEnd, gaps included as 0xFF. After an erase
        // flashEnd is 0, which makes an empty file and still counts as success.
        const bool ok = out && std::fwrite(flash.data(), 1, flashEnd, out) == flashEnd;
        if (out)
            std::fclose(out);
        std::printf(ok ? "dumped %zu\n" : "dump failed\n", flashEnd);
    } else if (line == "status") {
        std::printf("status blocks=%d erases=%d started=%d checksum=%d rxbytes=%lld txbytes=%lld "
                    "link=%d reg9=0x%04x\n",
                    blocks, erases, started ? 1 : 0, checksumMatches() ? 1 : 0, rxBytes, txBytes,
                    int(register18 & 1), unsigned(modemValue(9)));
    } else {
        std::printf("unknown command\n");
    }
    std::fflush(stdout);
}

// --- Serial ---

void BootloaderSimulator::serialReadable()
{
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(serialFd, buffer, sizeof buffer);
    if (n <= 0)
        return;
    std::vector<std::uint8_t> bytes(buffer, buffer + n);
    // Set before anything is handled or scheduled, since the delays of the answers count from it.
    eventUs = nowUs();
    rxBytes += n;
    // The echo goes out at once, past the queue, so it is ahead of the answer to the same bytes
    // and is not slowed by pacing.
    if (opt.echo) {
        log("echo", bytes);
        txBytes += n;
        writeAll(serialFd, bytes);
    }
    if (!opt.pace) {
        serialBytes(bytes);
        return;
    }
    // The bytes arrive as fast as the line carries them.
    rxFreeUs = std::max(rxFreeUs, eventUs) + std::int64_t(n) * 10000000 / opt.baudRate;
    // rxFreeUs is when the line has carried all bytes read so far, so a chunk queues behind the
    // one before it. A byte costs 10 bits: 8 bytes at 115200 baud take 8 * 10000000 / 115200 = 694
    // microseconds. The chunk is handled when its last byte is in.
    schedule(rxFreeUs, [this, bytes] { serialBytes(bytes); });
}

// Cuts the stream into frames, keeping an unfinished one in assembly for the next call. Framed
// input is delimited by STX and ETX; plain input has no delimiters and is found by its header,
// length and CRC.
void BootloaderSimulator::serialBytes(const std::vector<std::uint8_t> &bytes)
{
    if (opt.telemetry) {
        telemetryBytes(bytes);
        return;
    }
    for (std::uint8_t byte : bytes) {
        if (opt.framed) {
            // An STX starts afresh, which drops noise or a broken-off frame ahead of it.
            if (byte == STX)
                assembly.clear();
            assembly.push_back(byte);
            if (byte != ETX)
                continue;
            std::vector<std::uint8_t> frame;
            bool escaped = false;
            for (std::uint8_t c : assembly) {
                if (escaped) {
                    // Undoes the escaping done in serialAnswer(): DLE 12 stands for 02, DLE 13 for
                    // 03, and DLE 10 for 10 itself.
                    frame.push_back(c == 0x12 ? STX : c == 0x13 ? ETX : c);
                    escaped = false;
                } else if (c == DLE) {
                    escaped = true;
                } else if (c != STX && c != ETX) {
                    frame.push_back(c);
                }
            }
            assembly.clear();
            // The third byte is the length of the whole unescaped frame, its header and CRC
            // included.
            if (frame.size() >= 5 && frame[2] == frame.size() &&
                crc16(frame.data(), frame.size(), 0xFFFF) == 0)
                serialFrame(frame);
            else
                log("bad", frame);
            continue;
        }
        assembly.push_back(byte);
        // Requests follow each other: a header at the front waits for its whole frame.
        while (assembly.size() >= 3) {
            const std::size_t length = assembly[2];
            const bool header = (assembly[0] == 0x1E && assembly[1] == 0x00) ||
                                (length == 7 && assembly[0] < 0x20);
            if (!header || length < 5) {
                // Gives up one byte, not the whole buffer, so a frame that starts inside the
                // rejected bytes is still found.
                log("skip", {assembly.front()});
                assembly.erase(assembly.begin());
                continue;
            }
            // The frame is not complete yet; its bytes stay at the front until more arrive.
            if (assembly.size() < length)
                break;
            // Asked ahead of the CRC check: when it says yes, the eight bytes are used up without
            // being treated as a request.
            if (length == 8 && imageCrcFrame(assembly)) {
                assembly.erase(assembly.begin(), assembly.begin() + 8);
                continue;
            }
            if (crc16(assembly.data(), length, 0xFFFF) != 0) {
                log("skip", {assembly.front()});
                assembly.erase(assembly.begin());
                continue;
            }
            std::vector<std::uint8_t> frame(assembly.begin(), assembly.begin() + std::ptrdiff_t(length));
            assembly.erase(assembly.begin(), assembly.begin() + std::ptrdiff_t(length));
            serialFrame(frame);
        }
        if (assembly.size() > 4096)
            assembly.erase(assembly.begin(), assembly.end() - 1024);
    }
}

void BootloaderSimulator::serialFrame(const std::vector<std::uint8_t> &frame)
{
    log("rx", frame);
    // Four header bytes (destination, source, length, command) and two CRC bytes are cut off, so a
    // frame of 10 bytes carries 4 bytes of data.
    const std::vector<std::uint8_t> data(frame.begin() + 4, frame.end() - 2);
    Answer answer;
    if (request(frame[0], frame[1], frame[3], data, answer))
        serialAnswer(answer);
}

// Builds the frame, logs it as "tx" and queues it; writeSerial() logs "sent" when the bytes really
// go out. The faults in the data come before the length and CRC are worked out, so a short or long
// answer is still a well-formed frame.
void BootloaderSimulator::serialAnswer(const Answer &answer)
{
    std::vector<std::uint8_t> data = answer.data;
    if (opt.shortAnswers)
        data.clear();
    // Pads with zeros to at least 12 bytes. With shortAnswers set too, the data is 12 zeros.
    if (opt.longAnswers)
        data.resize(std::max<std::size_t>(data.size(), 12), 0);
    std::vector<std::uint8_t> frame = {answer.destination, answer.source,
                                       std::uint8_t(6 + data.size()), answer.command};
    frame.insert(frame.end(), data.begin(), data.end());
    const std::uint16_t crc = crc16(frame.data(), frame.size(), 0xFFFF);
    frame.push_back(std::uint8_t(crc >> 8));
    frame.push_back(std::uint8_t(crc));
    log("tx", frame);
    std::vector<std::uint8_t> wire;
    // Ahead of the frame and outside its CRC and escaping, so in framed mode the program sees bare
    // STX, DLE and ETX bytes before the real start.
    if (opt.junk)
        wire = {0x00, 0x1E, 0xFF, 0x55, 0xAA, 0x02, 0x10, 0x03, 0x7F};
    if (opt.framed) {
        wire.push_back(STX);
        for (std::uint8_t b : frame) {
            if (b == STX || b == ETX || b == DLE) {
                wire.push_back(DLE);
                // For these three values the or gives 12, 13 and 10, so neither STX nor ETX
                // appears inside a frame.
                wire.push_back(std::uint8_t(b | 0x10));
            } else {
                wire.push_back(b);
            }
        }
        wire.push_back(ETX);
    } else {
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    serialOut(wire, serialPaced(wire.size(), eventUs + std::int64_t(opt.delayMs) * 1000));
}

// Moves txFreeUs on by the time these bytes take, so it has to be called once per answer. The
// result is when the last byte is across, and the answer is written then.
std::int64_t BootloaderSimulator::serialPaced(std::size_t bytes, std::int64_t dueUs)
{
    if (!opt.pace)
        return dueUs;
    txFreeUs = std::max(txFreeUs, dueUs) + std::int64_t(bytes) * 10000000 / opt.baudRate;
    return txFreeUs;
}

void BootloaderSimulator::serialOut(std::vector<std::uint8_t> wire, std::int64_t dueUs)
{
    const auto send = [this](const std::vector<std::uint8_t> &bytes, std::int64_t at) {
        if (!opt.split) {
            schedule(at, [this, bytes] { writeSerial(bytes); });
            return;
        }
        // With an odd count the second part is the longer one: 9 bytes go as 4 and 5.
        const std::size_t half = bytes.size() / 2;
        std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + std::ptrdiff_t(half));
        std::vector<std::uint8_t> second(bytes.begin() + std::ptrdiff_t(half), bytes.end());
        schedule(at, [this, first] { writeSerial(first); });
        schedule(at + std::int64_t(opt.splitMs) * 1000, [this, second] { writeSerial(second); });
    };
    send(wire, dueUs);
    if (opt.doubleAnswersMs < 0)
        return;
    const std::int64_t copyUs = dueUs + std::int64_t(opt.doubleAnswersMs) * 1000;
    // The copy takes its time from the original's due time and does not go through serialPaced(),
    // so it leaves txFreeUs as it was.
    send(wire, copyUs);
    // When the copy is due, which a late simulator may miss: a request before then was sent
    // without waiting for it.
    if (logFile) {
        std::fprintf(logFile, "%lld copy-due\n", static_cast<long long>(copyUs - startUs));
        std::fflush(logFile);
    }
}

int BootloaderSimulator::openRaw(const std::string &device, std::string &error)
{
    // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK keeps a read
    // from stalling the loop; writeAll() handles the full buffer that comes with it.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = device + ": " + std::strerror(errno);
        return -1;
    }
    termios tio{};
    // A device that has no terminal settings is used as it is. Raw mode matters for a tty, which
    // would otherwise translate or act on some byte values.
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

void BootloaderSimulator::writeSerial(const std::vector<std::uint8_t> &bytes)
{
    log("sent", bytes);
    txBytes += static_cast<long long>(bytes.size());
    writeAll(serialFd, bytes);
}

// Retries every 200 microseconds while the other end does not read, which holds up the whole loop
// for that time. Another error drops the rest of the bytes without a report.
void BootloaderSimulator::writeAll(int fd, const std::vector<std::uint8_t> &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return;
            usleep(200);
            continue;
        }
        done += std::size_t(n);
    }
}

// --- CAN ---

std::int64_t BootloaderSimulator::canBits(int length) const
{
    // Frame bits without stuffing, with the interframe space.
    return 47 + 8 * length;
}

void BootloaderSimulator::canReadable()
{
    VirtualCanFrame frame;
    // Takes the waiting frames in one go, until receive() reports something other than a frame.
    while (bus.receive(frame, 0) == VirtualCanBus::Result::Frame) {
        eventUs = nowUs();
        if (!opt.pace) {
            canFrame(frame);
            continue;
        }
        // The bus carries one frame at a time whichever way it goes, so requests and answers share
        // busFreeUs, where serial has a counter per direction. A frame of 8 bytes is 47 + 64 = 111
        // bits, or 222 microseconds at 500000 bit/s.
        busFreeUs = std::max(busFreeUs, eventUs) + canBits(frame.length) * 1000000 / opt.bitRate;
        schedule(busFreeUs, [this, frame] { canFrame(frame); });
    }
}

void BootloaderSimulator::canFrame(const VirtualCanFrame &frame)
{
    const std::vector<std::uint8_t> bytes(frame.data, frame.data + std::min<int>(frame.length, 8));
    log("rx", bytes, frame.id, true);
    if (frame.extended || frame.remote || bytes.empty() || opt.silent)
        return;
    // The id carries both addresses: 0x3C0 >> 5 is 0x1E, the bootloader, and its low five bits are
    // 0, the sender.
    const std::uint8_t destination = std::uint8_t(frame.id >> 5);
    const std::uint8_t source = std::uint8_t(frame.id & 0x1F);
    const std::uint8_t command = bytes[0];
    const std::vector<std::uint8_t> data(bytes.begin() + 1, bytes.end());
    Answer answer;
    if (frame.id == requestCanId) {
        // The block transfer: start, data chunks, then the end with the 16-bit sum.
        if (command == 0xDC) {
            // A start throws away whatever an unfinished transfer had collected. Neither the start
            // nor a chunk is answered; the program hears back after the end frame.
            canBlock.clear();
            return;
        }
        if (command == 0xDD) {
            canBlock.insert(canBlock.end(), data.begin(), data.end());
            return;
        }
        if (command == 0xD4 && data.size() >= 2) {
            // The sum wraps at 16 bits and is compared with the end frame's two bytes, low byte
            // first. On a mismatch nothing reaches the flash and the answer is DE 00. The block is
            // counted here because programBlock(), which counts the others, is not called.
            std::uint16_t sum = 0;
            for (std::uint8_t b : canBlock)
                sum = std::uint16_t(sum + b);
            const bool answered = sum == std::uint16_t(data[0] | data[1] << 8)
                                      ? programBlock(canBlock, answer)
                                      : (++blocks, answer.command = 0xDE, answer.data = {0}, true);
            canBlock.clear();
            if (answered)
                canAnswer(answer);
            return;
        }
    }
    if (request(destination, source, command, data, answer))
        canAnswer(answer);
}

void BootloaderSimulator::canAnswer(const Answer &answer)
{
    std::vector<std::uint8_t> bytes = {answer.command};
    if (!opt.shortAnswers)
        bytes.insert(bytes.end(), answer.data.begin(), answer.data.end());
    // A CAN frame has room for 8 bytes: the command and up to 7 of data. Longer answers are cut.
    bytes.resize(std::min<std::size_t>(bytes.size(), 8));
    const std::uint32_t id = std::uint32_t(answer.destination) << 5 | answer.source;
    std::int64_t due = eventUs + std::int64_t(opt.delayMs) * 1000;
    // When paced, each frame pushes due on past itself, so the next one follows it on the bus.
    // Unpaced, the frames share one due time and go out in the order queued here.
    const auto queue = [&](std::uint32_t frameId, std::vector<std::uint8_t> frameData) {
        if (opt.pace) {
            busFreeUs = std::max(busFreeUs, due) +
                        canBits(int(frameData.size())) * 1000000 / opt.bitRate;
            due = busFreeUs;
        }
        schedule(due, [this, frameId, frameData] { sendCan(frameId, frameData); });
    };
    if (opt.junk)
        queue(id, {0x7F, 0x00});
    if (opt.foreignId) {
        // The same answer, and then a refusal, under an id that is not the program's, both ahead
        // of the real one.
        queue(foreignCanId, bytes);
        queue(foreignCanId, {0xDE, 0x01});
    }
    queue(id, bytes);
}

void BootloaderSimulator::sendCan(std::uint32_t id, const std::vector<std::uint8_t> &data)
{
    VirtualCanFrame frame;
    frame.id = id;
    frame.length = std::uint8_t(data.size());
    std::copy(data.begin(), data.end(), frame.data);
    log("tx", data, id, true);
    bus.send(frame);
}

// --- The bootloader ---

bool BootloaderSimulator::request(std::uint8_t destination, std::uint8_t source,
                                  std::uint8_t command, const std::vector<std::uint8_t> &data,
                                  Answer &answer)
{
    // True means the caller sends answer now. False means either silence or that answerLater() has
    // already queued it. The answer goes back with the two addresses swapped.
    const bool can = serialFd < 0;
    answer.command = command;
    answer.destination = source;
    answer.source = destination;
    // A node-protocol register read of the scan, addressed to the node's own address.
    if (command == 0x20) {
        // Handled ahead of the wake-up check below, so a scan neither waits for the wake-up nor
        // starts its timer.
        if (destination != opt.nodeAddress || data.empty() || opt.silent)
            return false;
        std::uint32_t value = 0;
        switch (data[0]) {
        case 0xE0: value = opt.serialNumber; break;
        case 0xE4: value = opt.hwInfo; break;
        case 0xE6: value = opt.fwInfo; break;
        default: return false;
        }
        answer.command = 0x02;
        answer.data = {data[0]};
        const auto v = le32(value);
        answer.data.insert(answer.data.end(), v.begin(), v.end());
        return true;
    }
    // asleep() comes last because its first call starts the wake-up time; a request to another
    // address must not do that.
    if (destination != 0x1E || opt.silent || asleep())
        return false;
    // Minor, middle as two bytes with the low one first, then major: the default 2.3.1 goes out as
    // 01 03 00 02.
    const auto version = std::vector<std::uint8_t>{
        std::uint8_t(opt.versionMinor), std::uint8_t(opt.versionMiddle),
        std::uint8_t(opt.versionMiddle >> 8), std::uint8_t(opt.versionMajor)};
    switch (command) {
    case 0x55: // connect
        if (data.empty()) {
            // On CAN an empty connect gives the version straight away. On serial it gives the
            // serial number, and a second connect carrying that number gets the version; a wrong
            // number gets no answer.
            answer.data = can ? version : le32(opt.serialNumber);
            return true;
        }
        if (data.size() < 4 || data != le32(opt.serialNumber))
            return false;
        answer.data = version;
        return true;
    case 0xD0: { // boot info
        if (data.empty() || data[0] >= 32)
            return false;
        std::uint32_t table[32] = {};
        table[0] = opt.bootInfoTag;
        // The window programming may write: the whole flash.
        table[1] = 0;
        table[2] = std::uint32_t(flash.size() - 1);
        table[4] = 4;
        table[16] = 0x1F000;
        table[17] = 0x1F004;
        table[18] = 0x1F008;
        table[19] = 0x1F00C;
        table[31] = applicationValid ? FwLoader::BootInfoTag::applicationValid : 0xFFFFFFFF;
        answer.data = le32(table[data[0]]);
        return true;
    }
    case 0xD2: // serial number
        answer.data = le32(opt.serialNumber);
        return true;
    case 0xD7: { // read flash
        if (data.size() < 3)
            return false;
        // A 24-bit address, low byte first. The answer repeats it ahead of four bytes of flash,
        // which with the command makes exactly one CAN frame of 8 bytes. Bytes past the end read
        // as 0xFF.
        const std::size_t address = std::size_t(data[0] | data[1] << 8 | data[2] << 16);
        const auto read = [&](std::size_t at) {
            std::vector<std::uint8_t> bytes = {std::uint8_t(at), std::uint8_t(at >> 8),
                                               std::uint8_t(at >> 16)};
            for (std::size_t i = 0; i < 4; ++i)
                bytes.push_back(at + i < flash.size() ? flash[at + i] : 0xFF);
            return bytes;
        };
        answer.data = read(address);
        if (!opt.otherAddressAhead)
            return true;
        Answer other = answer;
        other.data = read(address ^ 4);
        // Both go through answerLater(), which queues twice. Returning true would queue the real
        // answer sooner and put it ahead of the other one.
        answerLater(other, 0);
        answerLater(answer, 0);
        return false;
    }
    case 0xD8: { // erase, or erase one of eight parts
        if (data.empty()) {
            eraseAll();
        } else {
            const std::size_t part = flash.size() / 8;
            // With the default 2 MiB a part is 0x40000 bytes, so part 3 starts at 0xC0000. A
            // number of 8 or more is taken as 8, the end of that flash, and clears nothing.
            const std::size_t from = std::min<std::size_t>(data[0], 8) * part;
            std::fill(flash.begin() + std::ptrdiff_t(from),
                      flash.begin() + std::ptrdiff_t(std::min(flash.size(), from + part)), 0xFF);
            applicationValid = false;
        }
        answer.data.clear();
        // The answer comes once the erase is done.
        answerLater(answer, opt.eraseMs);
        return false;
    }
    case 0xD5: // decryption mode
        // eraseAll() puts the mode back to Hex, so a format has to be chosen after a full erase to
        // hold for the blocks that follow.
        mode = Mode::Container;
        return true;
    case 0xDB: // file format
        if (!data.empty())
            mode = data[0] == 0x04 ? Mode::Raw : Mode::Container;
        return true;
    case 0xD4:
        return programBlock(data, answer);
    case 0xDA: {
        const bool matches = checksumMatches();
        // A failed check does not make a valid application invalid; that happens on an erase.
        applicationValid = applicationValid || matches;
        answer.data = {std::uint8_t(matches ? 1 : 0)};
        if (opt.oldAnswerAhead == 0xDA && !oldAheadDone) {
            // Marks the fault as used up, unless it is to come ahead of every request. With a
            // negative gap the true answer is not sent at all, and the program is left with the
            // opposite one.
            oldAheadDone = !opt.oldAheadEvery;
            Answer old = answer;
            old.data = {std::uint8_t(matches ? 0 : 1)};
            answerLater(old, opt.checksumMs);
            if (opt.aheadGapMs >= 0)
                answerLater(answer, opt.checksumMs + opt.aheadGapMs);
            return false;
        }
        if (opt.checksumMs <= 0)
            return true;
        answerLater(answer, opt.checksumMs);
        return false;
    }
    case 0xDF:
        started = true;
        return false;
    default:
        return false;
    }
}

// Stores one block in the current mode and fills the answer: D4 when taken, DE 01 when flash is
// full, DE 00 when the block is bad. Blocks are counted from 1 before the faults are looked up,
// and the count runs on across erases.
bool BootloaderSimulator::programBlock(const std::vector<std::uint8_t> &block, Answer &answer)
{
    ++blocks;
    if (modemFd >= 0 && blocks == opt.modemLinkDropBlock) {
        // The unit loses power with the upload half through: it never takes this image.
        uploadSpoiled = true;
        dropLink(opt.modemLinkDownMs, false, true);
    }
    answer.command = 0xD4;
    answer.data.clear();
    // Leaves before anything is stored, so a block that goes unanswered is also absent from the
    // image.
    if (opt.silentFromBlock > 0 && blocks >= opt.silentFromBlock)
        return false;
    bool full = blocks == opt.fullBlock;
    bool bad = blocks == opt.nakBlock;
    if (bad && opt.nakAfterAckMs >= 0) {
        // Taken first, refused a while later.
        Answer refusal = answer;
        refusal.command = 0xDE;
        refusal.data = {0};
        // The block is still stored and accepted below, as bad is cleared; the refusal follows by
        // itself.
        answerLater(refusal, opt.nakAfterAckMs);
        bad = false;
    }
    if (!full && !bad) {
        if (mode == Mode::Hex) {
            const HexResult result = hexRecord(block);
            full = result == HexResult::Full;
            bad = result == HexResult::Bad;
        } else if (mode == Mode::Container && block.size() == 2 &&
                   std::uint16_t(block[0] << 8 | block[1]) == payloadCrc) {
            // Two bytes equal to the CRC over the container bytes so far, high byte first, are
            // taken as the image's check value and are not stored.
            imageCrcSeen = true;
        } else if (appendAt + block.size() > flash.size()) {
            // A block that would run past the end is refused whole; no part of it is written.
            full = true;
        } else {
            for (std::uint8_t b : block) {
                if (mode == Mode::Container)
                    payloadCrc = crc16(&b, 1, payloadCrc);
                programmed[appendAt] = true;
                flash[appendAt++] = b;
            }
            flashEnd = std::max(flashEnd, appendAt);
            wroteSomething = true;
        }
    }
    if (full) {
        answer.command = 0xDE;
        answer.data = {1};
    } else if (bad) {
        answer.command = 0xDE;
        answer.data = {0};
    }
    return true;
}

BootloaderSimulator::HexResult BootloaderSimulator::hexRecord(const std::vector<std::uint8_t> &record)
{
    // A record is its payload length, a two-byte offset, the type, the payload and a checksum,
    // hence length + 5. Its bytes add up to 0 modulo 256: 02 00 10 00 AB CD 76 sums to 512. That
    // record stores AB CD at hexBase + 0x10, which is 0x10010 for a base of 0x10000.
    if (record.size() < 5 || record.size() != std::size_t(record[0]) + 5)
        return HexResult::Bad;
    std::uint8_t sum = 0;
    for (std::uint8_t b : record)
        sum = std::uint8_t(sum + b);
    if (sum != 0)
        return HexResult::Bad;
    const std::size_t count = record[0];
    const std::uint32_t offset = std::uint32_t(record[1] << 8 | record[2]);
    const std::uint8_t *payload = record.data() + 4;
    switch (record[3]) {
    case 0x00: {
        const std::size_t address = hexBase + offset;
        if (address + count > flash.size())
            return HexResult::Full;
        std::copy(payload, payload + count, flash.begin() + std::ptrdiff_t(address));
        std::fill(programmed.begin() + std::ptrdiff_t(address),
                  programmed.begin() + std::ptrdiff_t(address + count), true);
        // Records may come in any address order, so the end moves up but not back.
        flashEnd = std::max(flashEnd, address + count);
        wroteSomething = true;
        return HexResult::Ok;
    }
    case 0x02:
        hexBase = std::uint32_t(payload[0] << 8 | payload[1]) * 16;
        return count == 2 ? HexResult::Ok : HexResult::Bad;
    case 0x04:
        hexBase = std::uint32_t(payload[0] << 8 | payload[1]) << 16;
        return count == 2 ? HexResult::Ok : HexResult::Bad;
    case 0x01:
    case 0x03:
    case 0x05:
        // Accepted without effect; the end record does not close the image, and later records are
        // still taken.
        return HexResult::Ok;
    case 0xFF: { // verify: address, length and byte sum of one run
        if (count != 12)
            return HexResult::Bad;
        const std::size_t address = be32(payload);
        const std::size_t length = be32(payload + 4);
        const std::uint32_t expected = be32(payload + 8);
        if (address + length > flash.size()) {
            // A failed verify is still answered as taken. The program learns of it from the
            // checksum request, and verifyMismatch stays set until a full erase.
            verifyMismatch = true;
            return HexResult::Ok;
        }
        std::uint32_t actual = 0;
        for (std::size_t i = 0; i < length; ++i)
            actual += flash[address + i];
        // The sum wraps at 32 bits. A match marks the run as verified, which checksumMatches()
        // looks for byte by byte.
        if (actual == expected)
            std::fill(verified.begin() + std::ptrdiff_t(address),
                      verified.begin() + std::ptrdiff_t(address + length), true);
        else
            verifyMismatch = true;
        return HexResult::Ok;
    }
    default:
        return HexResult::Bad;
    }
}

bool BootloaderSimulator::checksumMatches() const
{
    // An upload that stored nothing does not pass, and one failed verify spoils the whole image
    // whatever is verified after it.
    if (opt.badChecksum || !wroteSomething || verifyMismatch)
        return false;
    if (mode != Mode::Hex)
        return true;
    // An Intel HEX image counts as checked only where verify records covered it.
    for (std::size_t i = 0; i < flashEnd; ++i) {
        // Gaps between records need no verify; a single programmed byte left uncovered fails the
        // check.
        if (programmed[i] && !verified[i])
            return false;
    }
    return true;
}

void BootloaderSimulator::answerLater(const Answer &answer, int ms)
{
    // When this entry runs, eventUs is its due time and the answer functions add delayMs to that.
    // An eraseMs of 20 with a delayMs of 5 therefore gives an unpaced answer 25 ms after the
    // request.
    schedule(eventUs + std::int64_t(ms) * 1000, [this, answer] {
        if (serialFd < 0)
            canAnswer(answer);
        else
            serialAnswer(answer);
    });
}

bool BootloaderSimulator::asleep()
{
    if (opt.wakeMs <= 0)
        return false;
    // The first request sets the end of the wake-up and is itself lost. With wakeMs at 300,
    // requests are ignored until 300 ms after it, and one arriving exactly then is answered.
    if (wakeUs < 0)
        wakeUs = eventUs + std::int64_t(opt.wakeMs) * 1000;
    return eventUs < wakeUs;
}

// Starts a new upload: image, marks, mode, addresses and running CRC go back to their starting
// values together, since anything kept would leak into the next image's check. The block count
// stays, so block-numbered faults refer to the whole run of the simulator.
void BootloaderSimulator::eraseAll()
{
    applicationValid = false;
    std::fill(flash.begin(), flash.end(), 0xFF);
    std::fill(programmed.begin(), programmed.end(), false);
    std::fill(verified.begin(), verified.end(), false);
    flashEnd = 0;
    mode = Mode::Hex;
    hexBase = 0;
    appendAt = 0;
    payloadCrc = 0;
    wroteSomething = false;
    verifyMismatch = false;
    imageCrcSeen = false;
    uploadSpoiled = false;
    ++erases;
}
