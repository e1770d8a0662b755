#pragma once

// A virtual CAN bus shared by processes: the vendor-library doubles, the node simulator and tests.
// Plain C++ (POSIX), no Qt, so that it links into the doubles' shared libraries. On Windows (the
// cross-built NI-CAN double) participants are UDP sockets on 127.0.0.1 announced by empty files
// "<name>.<pid>.<n>.<port>.udp" in the folder; datagrams, unplugging and bus errors are the same.
//
// The bus is a folder, named by the environment variable QUAYSIGHT_VCAN_BUS. Each participant
// binds a Unix datagram socket "<name>.<pid>.<n>.sock" in it and sends every frame to each other
// "*.sock" in the folder; nobody receives its own frames. A frame that a peer cannot take within
// 100 ms (its queue is full) is lost for that peer, as on an overrun adapter.
//
// Datagram, 15 bytes, little-endian (other languages may speak it, e.g. Python's struct
// "<BIBB8s"):
//   0      u8    type: 1 frame, 2 bus error (the rest zero)
//   1..4   u32   identifier (11 or 29 bits as the sender wrote it)
//   5      u8    flags: bit 0 extended identifier, bit 1 remote frame
//   6      u8    length as the sender wrote it (0..8 on a sane sender)
//   7..14  8 x u8 data
//
// Faults a test can cause, seen by every process:
// - Unplugged: while the file "<name>.unplugged" exists in the folder, the participants named
//   <name> cannot send, their receive reports Unplugged, and frames sent to them are lost.
// - Bus error: injectBusError sends one type-2 datagram to the participants named <name> (to all
//   when <name> is empty); their next receive reports BusError once.
//
// Threads: send and receive may run at the same time on two threads (one thread each).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct VirtualCanFrame
{
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    std::uint8_t length = 0;
    std::uint8_t data[8] = {};
};

class VirtualCanBus
{
public:
    enum class Result { Frame, Timeout, BusError, Unplugged, Failed };

    static constexpr const char *environmentVariable = "QUAYSIGHT_VCAN_BUS";
    static constexpr std::size_t datagramSize = 15;

    // The folder named by QUAYSIGHT_VCAN_BUS, or empty.
    static std::string folderFromEnvironment();

    VirtualCanBus() = default;
    ~VirtualCanBus();
    VirtualCanBus(const VirtualCanBus &) = delete;
    VirtualCanBus &operator=(const VirtualCanBus &) = delete;

    // Joins the bus in folder (created when missing) as a participant called name (letters,
    // digits, '-' and '_'). False with errorString() set on failure.
    bool attach(const std::string &folder, const std::string &name);
    void detach();
    bool isAttached() const { return fd >= 0; }

    // False when detached, unplugged or the frame reached no peer for an error of the socket.
    bool send(const VirtualCanFrame &frame);
    // Waits up to timeoutMs (0: no wait, negative: for good) for the next frame or event.
    Result receive(VirtualCanFrame &frame, int timeoutMs);
    // Readable when something arrived; for poll() or a QSocketNotifier.
    int descriptor() const { return fd; }
    bool isUnplugged() const;
    const std::string &errorString() const { return error; }
    // Frames this participant sent that a peer missed because its queue stayed full (a peer
    // process that is not scheduled for 100 ms misses frames, as an overrun adapter would).
    std::uint64_t framesMissedByPeers();

    // Test controls.
    static bool setUnplugged(const std::string &folder, const std::string &name, bool unplugged);
    static bool injectBusError(const std::string &folder, const std::string &name);

private:
    void refreshPeers();
    // False with error set when nothing can be sent now.
    bool prepareSend(const VirtualCanFrame &frame, std::uint8_t *bytes);

    int fd = -1;
    std::string folder;
    std::string name;
    std::string path;
    std::string error;

    std::mutex sendMutex;
    std::vector<std::string> peers;
    std::int64_t peersStamp = -1;
    std::uint64_t missedByPeers = 0;
};
