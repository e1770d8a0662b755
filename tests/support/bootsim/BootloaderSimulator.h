#pragma once

// A node bootloader of protocol 2.x for tests: answers over one end of a pty pair (plain or
// STX/DLE/ETX framed frames) or on the virtual CAN bus (requests on 0x3C0, answers on 0x01E),
// keeps a flash image it can dump, and can misbehave on demand. Plain C++ and POSIX, no Qt, so
// that it shares nothing with the program it tests.

#include "VirtualCanBus.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct BootSimOptions
{
    std::string serialDevice; // serial when set
    bool framed = false;
    std::string canBus;       // CAN when set
    bool pace = false;        // hold to the line or bus rate
    int baudRate = 115200;
    int bitRate = 500000;
    std::size_t flashSize = 2u << 20;
    std::uint32_t serialNumber = 123456;
    int versionMajor = 2, versionMiddle = 3, versionMinor = 1;
    int nodeAddress = 5;
    std::uint32_t hwInfo = 0x12340A05;
    std::uint32_t fwInfo = 0x00020005;
    int eraseMs = 20;
    std::string dumpPath;
    std::string logPath;
    // Faults.
    bool silent = false;
    int silentFromBlock = 0; // no answer to this program block and all later ones (1-based)
    int nakBlock = 0;        // answer this program block with a checksum error (1.x: status 0) ...
    int nakAfterAckMs = -1;  // ... this long after accepting it
    int fullBlock = 0;       // answer this program block with flash full
    bool shortAnswers = false;
    bool longAnswers = false;
    bool junk = false;
    bool split = false;
    int splitMs = 5;          // the second half of a split answer comes this much later
    int doubleAnswersMs = -1; // every answer comes again this much later (0: right behind it)
    bool echo = false;        // the line brings back every byte the program sends
    bool noise = false;       // noise bytes (any value) ahead of every 1.x answer
    // The first request of this command has, ahead of its own answer, an old one that says the
    // opposite (a checksum, a block sum or a container check); the true answer comes
    // aheadGapMs later, or never when that is negative.
    int oldAnswerAhead = -1;
    int aheadGapMs = 0;
    bool oldAheadEvery = false; // ... ahead of every request of the command, not the first only
    // This answer to a verify request of the telemetry bootloader (block sum or container check,
    // 1-based, counted together) goes out with a wrong CRC.
    int garbleVerifyAnswer = 0;
    // Every answer to a read of flash has an answer for another address (the address XOR 4)
    // right ahead of it.
    bool otherAddressAhead = false;
    bool foreignId = false;
    int delayMs = 0;
    int checksumMs = 0;       // extra time the checksum (2.x) or container check (1.x) takes
    int wakeMs = 0;           // silent until this long after the first request (powering up)
    bool noApplication = false; // BootInfo entry 31 says no valid application from the start
    bool badChecksum = false;
    std::uint32_t bootInfoTag = 0xB007B007;
    // The telemetry bootloader 1.x on the serial device instead of 2.x.
    bool telemetry = false;
    // The topside telemetry modem's STATUS port (registers 9 and 18) on a second device.
    std::string modemDevice;
    int modemSwitchMs = 300;  // from a change of the update request bit to the mode bit following
    int modemResetMs = 1000;  // how long the downhole link stays down while the unit restarts
    bool modemResetIgnored = false; // the downhole unit never takes a soft reset: the link stays up
    // Register 9 bit 11 is still set from an earlier upload: entering upload mode keeps it, only
    // a write of the bit as 0 clears it.
    bool modemKeepsUploadBit = false;
    // The answer to the soft-reset write comes a second time, ahead of the next answer.
    bool modemEchoResetLate = false;
    int modemPowerCycleMs = -1; // the unit restarts by itself this long after an ignored reset
    int modemLinkDropBlock = 0; // the link drops at this program block (1-based) ...
    int modemLinkDownMs = 12000; // ... for this long, and comes back with the old upload bit
    int modemMuteWrites = 0;     // the first writes to register 9 go unanswered (but are taken)
    // The answers the program reads the upload's result from: the reads of register 9 after the
    // unit came back from a soft reset. The first ones go unanswered; the first answered one
    // has bytes ahead of it in the same write, or is replaced by others.
    int modemMuteResultReads = 0;
    std::vector<std::uint8_t> modemResultAhead;
    std::vector<std::uint8_t> modemResultInstead;
    // This read of register 18 after the soft reset (1-based), while the link is down, has an
    // old "link up" answer ahead of its own.
    int modemStaleLinkRead = 0;
    bool modemRefuseImage = false; // the downhole unit does not take the image
    // The unit sets its upload bit as it takes the soft reset, and a write of register 9 stores
    // bit 11 as written.
    bool modemEarlyUploadBit = false;
    bool modemMuteResetWrite = false;   // the write that requests the soft reset goes unanswered
    bool modemBareWriteAnswers = false; // writes are answered with the bare register byte
    // An answer with bytes ahead of it comes this long after them (the bytes at once).
    int modemAheadGapMs = 0;
    // This read of register 9 after the first write of it (1-based) has the answer to the last
    // read before that write ahead of its own.
    int modemOldAnswerAhead = 0;
    int modemLateFirstWriteMs = 0; // the answer to the first write of register 9 comes this late
    int modemStrayByte = -1;       // this byte comes ahead of every answer
    int modemDoubleAnswersMs = -1; // every answer comes again this much later
    bool modemEcho = false;        // the STATUS port's line brings back every request
    // Old answers ahead of the true one (which comes modemAheadGapMs later, never when that is
    // negative): to the read of register 9 that follows the first read of register 18 before
    // any soft reset (the read the reset request is made from) ...
    long long modemOldBeforeReset = -1;
    // ... to the first read of register 9 after the soft reset request was written ...
    long long modemOldClearRead = -1;
    // ... and to the first read of register 9 after each write that changes bit 15: the mode
    // that write asks for, as if reached.
    bool modemOldDone = false;
    // The old answers above go ahead of every read they are given for: every result read, every
    // read of register 9 before the soft reset request, every one between that request and the
    // write that clears it.
    bool modemAheadEvery = false;
};

class BootloaderSimulator
{
public:
    explicit BootloaderSimulator(const BootSimOptions &options);
    ~BootloaderSimulator();

    bool open(std::string &error);
    // Runs until stdin closes or says "quit".
    int run();

private:
    enum class Mode { Hex, Container, Raw };
    enum class HexResult { Ok, Bad, Full };
    struct Answer
    {
        std::uint8_t command = 0;
        std::vector<std::uint8_t> data;
        std::uint8_t destination = 0x00;
        std::uint8_t source = 0x1E;
    };

    static std::int64_t nowUs();
    // Opens a tty device raw and non-blocking; -1 with error set on failure.
    static int openRaw(const std::string &device, std::string &error);
    static void writeAll(int fd, const std::vector<std::uint8_t> &bytes);
    void schedule(std::int64_t dueUs, std::function<void()> action);
    void runDue();
    void log(const char *direction, const std::vector<std::uint8_t> &bytes, std::uint32_t id = 0,
             bool can = false);
    void command(const std::string &line);

    // Serial side.
    void serialReadable();
    void serialBytes(const std::vector<std::uint8_t> &bytes);
    void serialFrame(const std::vector<std::uint8_t> &frame);
    void serialAnswer(const Answer &answer);
    void writeSerial(const std::vector<std::uint8_t> &bytes);
    // When bytes due at dueUs have crossed the serial line: dueUs itself unless paced.
    std::int64_t serialPaced(std::size_t bytes, std::int64_t dueUs);
    // CAN side.
    void canReadable();
    void canFrame(const VirtualCanFrame &frame);
    void canAnswer(const Answer &answer);
    void sendCan(std::uint32_t id, const std::vector<std::uint8_t> &data);
    std::int64_t canBits(int length) const;

    // The bootloader itself: false when nothing is to be answered.
    bool request(std::uint8_t destination, std::uint8_t source, std::uint8_t command,
                 const std::vector<std::uint8_t> &data, Answer &answer);
    bool programBlock(const std::vector<std::uint8_t> &block, Answer &answer);
    HexResult hexRecord(const std::vector<std::uint8_t> &record);
    bool checksumMatches() const;
    void eraseAll();
    // Sends answer ms after the request being handled.
    void answerLater(const Answer &answer, int ms);
    // Whether a request arriving now is still lost to a node that is powering up.
    bool asleep();

    // Telemetry bootloader 1.x and the topside modem.
    void telemetryBytes(const std::vector<std::uint8_t> &bytes);
    void telemetryFrame(const std::vector<std::uint8_t> &body);
    // garble: the CRC goes out wrong.
    void telemetryAnswer(const std::vector<std::uint8_t> &body, bool garble = false);
    // The 1.x answer, and ahead of it, when this is the first request of its command asked for,
    // an old one; true when the true answer is left to it.
    bool telemetryOldAhead(const std::vector<std::uint8_t> &body,
                           const std::vector<std::uint8_t> &old);
    // Bytes to the program on the serial line: at dueUs, again when answers are doubled, in two
    // halves when they are split.
    void serialOut(std::vector<std::uint8_t> wire, std::int64_t dueUs);
    bool imageCrcFrame(const std::vector<std::uint8_t> &frame);
    void modemReadable();
    void modemRegister(std::uint8_t reg, bool write, std::uint32_t value);
    std::uint32_t modemValue(std::uint8_t reg) const;
    static std::vector<std::uint8_t> registerFrame(std::uint8_t registerByte, std::uint32_t value);
    // The downhole link drops for ms; back, the unit reports what its restart tells.
    void dropLink(int ms, bool tookUpload, bool oldBit);

    BootSimOptions opt;
    int serialFd = -1;
    VirtualCanBus bus;
    std::FILE *logFile = nullptr;
    std::int64_t startUs = 0;
    std::multimap<std::int64_t, std::function<void()>> pending;
    std::int64_t rxFreeUs = 0, txFreeUs = 0, busFreeUs = 0;
    long long rxBytes = 0, txBytes = 0; // on the serial line, echoes and copies included
    std::int64_t eventUs = 0; // when the event being handled happened (or was due)
    std::vector<std::uint8_t> assembly;
    std::string stdinLine;

    std::vector<std::uint8_t> flash;
    std::vector<bool> programmed, verified;
    std::size_t flashEnd = 0;
    Mode mode = Mode::Hex;
    std::uint32_t hexBase = 0;
    std::size_t appendAt = 0;
    std::uint16_t payloadCrc = 0;
    bool wroteSomething = false;
    bool verifyMismatch = false;
    bool imageCrcSeen = false;
    int blocks = 0;
    int erases = 0;
    bool started = false;
    bool applicationValid = true;
    std::int64_t wakeUs = -1; // when a slow wake-up ends; -1 before the first request
    std::vector<std::uint8_t> canBlock;
    bool escaped1x = false;
    bool inFrame1x = false;
    int modemFd = -1;
    std::vector<std::uint8_t> modemAssembly;
    std::uint32_t register9 = 0;
    std::uint32_t register18 = 1;
    bool uploadMode = false;
    bool uploadBit = false;     // register 9 bit 11
    bool uploadSpoiled = false; // the link dropped during the upload
    bool linkRestarting = false;
    int modemWrites = 0;
    std::vector<std::uint8_t> lateEcho;
    std::vector<std::uint8_t> lastRead9Answer;
    std::vector<std::uint8_t> read9BeforeWrite;
    int read9SinceWrite = -1; // reads of register 9 since the first write of it
    int resultReads = -1; // reads of register 9 since the unit came back from a soft reset
    int linkReadsSinceReset = -1;
    bool oldAheadDone = false;
    int verifyAnswers = 0;
    int noiseCount = 0;
    bool linkRead = false;          // register 18 read since the start
    bool oldBeforeResetDone = false;
    bool resetWritten = false;
    bool resetCleared = false;
    bool oldClearReadDone = false;
    bool oldDonePending = false;    // a write changed bit 15; its first read not yet answered
    std::uint32_t oldDoneValue = 0;
};
