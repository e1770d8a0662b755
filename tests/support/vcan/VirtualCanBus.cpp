/*
 * Carries CAN frames between processes by copying each one as a small datagram to every other
 * participant whose socket or marker file is found in a shared folder. A sender encodes the frame,
 * refreshes its peer list from the folder and sends to each peer in turn; a receiver waits, checks
 * that the datagram belongs to the protocol and decodes it. attach has to succeed before send or
 * receive can work, and it starts by detaching, so one object can move between buses. The
 * encoding, name check and send preconditions are shared, while the rest exists twice, over Unix
 * sockets and over Windows loopback UDP. Faults come from outside the object: a flag file is
 * looked up at each send and receive, and bus errors arrive as datagrams.
 */
#include "VirtualCanBus.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

constexpr std::uint8_t typeFrame = 1;
constexpr std::uint8_t typeBusError = 2;
constexpr int sendTimeoutMs = 100;

// Counts attachments within this process. With the process id it keeps file names apart when one
// process joins twice under the same name, as in node.4711.0.sock and node.4711.1.sock.
std::atomic<int> serial{0};

// The dot must stay forbidden: it ends the name part of a participant's file name, and
// injectBusError relies on it to match whole names. Refusing slashes keeps the file inside the bus
// folder.
bool validName(const std::string &name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

void encode(std::uint8_t *out, std::uint8_t type, const VirtualCanFrame &frame)
{
    std::memset(out, 0, VirtualCanBus::datagramSize);
    out[0] = type;
    // Shifting fixes the byte order whatever the host uses: 0x18FF1234 goes out as 34 12 FF 18.
    out[1] = std::uint8_t(frame.id);
    out[2] = std::uint8_t(frame.id >> 8);
    out[3] = std::uint8_t(frame.id >> 16);
    out[4] = std::uint8_t(frame.id >> 24);
    // An extended remote frame gives 1 | 2 = 3.
    out[5] = (frame.extended ? 1 : 0) | (frame.remote ? 2 : 0);
    out[6] = frame.length;
    std::memcpy(out + 7, frame.data, 8);
}

// What one datagram of n bytes means; a frame is filled in.
VirtualCanBus::Result decode(const std::uint8_t *bytes, long n, VirtualCanFrame &frame,
                             bool &ours)
{
    // A bus error is known by its first byte alone, but a frame must have the exact size, so the
    // copies below stay within the bytes received. An empty datagram is not ours.
    ours = n >= 1 && (bytes[0] == typeBusError ||
                      (bytes[0] == typeFrame && n == long(VirtualCanBus::datagramSize)));
    // For a foreign datagram the returned BusError means nothing, so callers must look at ours
    // first. In both cases frame is left untouched.
    if (!ours || bytes[0] == typeBusError)
        return VirtualCanBus::Result::BusError;
    frame = VirtualCanFrame{};
    frame.id = std::uint32_t(bytes[1]) | std::uint32_t(bytes[2]) << 8 |
               std::uint32_t(bytes[3]) << 16 | std::uint32_t(bytes[4]) << 24;
    frame.extended = bytes[5] & 1;
    frame.remote = bytes[5] & 2;
    frame.length = bytes[6];
    std::memcpy(frame.data, bytes + 7, 8);
    return VirtualCanBus::Result::Frame;
}

// Why a participant cannot join, or empty.
std::string attachProblem(const std::string &folder, const std::string &participant)
{
    // attach stores the result in error, so the empty string at the end also clears the message of
    // an earlier failure.
    if (folder.empty())
        return "no bus folder (set QUAYSIGHT_VCAN_BUS)";
    if (!validName(participant))
        return "bad participant name '" + participant + "'";
    return {};
}

} // namespace

// Common first step of both send versions. bytes must have room for datagramSize bytes and is
// written only on success.
bool VirtualCanBus::prepareSend(const VirtualCanFrame &frame, std::uint8_t *bytes)
{
    if (fd < 0) {
        error = "not attached";
        return false;
    }
    if (isUnplugged()) {
        error = "unplugged";
        return false;
    }
    encode(bytes, typeFrame, frame);
    return true;
}

std::string VirtualCanBus::folderFromEnvironment()
{
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    // attach then rejects the empty folder with a message that names the variable.
    const char *value = std::getenv(environmentVariable);
    return value ? std::string(value) : std::string();
}

// Removes the participant's file from the folder too. A process that dies without getting here
// leaves its file behind.
VirtualCanBus::~VirtualCanBus()
{
    detach();
}

std::uint64_t VirtualCanBus::framesMissedByPeers()
{
    // send holds this mutex for its whole round of peers, so the call can wait while a full peer
    // is timing out. Only the POSIX send raises the count, and attaching again does not reset it.
    std::lock_guard lock(sendMutex);
    return missedByPeers;
}

#ifndef _WIN32

namespace {

bool endsWith(const std::string &s, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    // The size test comes first because s.size() - n would wrap around for a string shorter than
    // the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool fillAddress(sockaddr_un &addr, const std::string &path)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Equal size is refused as well, since the terminating zero needs a byte: with the 108 bytes
    // of Linux the longest path is 107 characters.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Returns full paths, ready to be used as addresses. An empty prefix matches every socket, and a
// folder that cannot be opened gives an empty list.
std::vector<std::string> socketsIn(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> result;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return result;
    while (dirent *entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        if (endsWith(file, ".sock") && file.compare(0, prefix.size(), prefix) == 0)
            result.push_back(folder + "/" + file);
    }
    ::closedir(dir);
    return result;
}

// Returns 0 or the errno value, so that send can tell a full peer from one that is gone. Only an
// interrupted call is repeated here.
int sendDatagram(int fd, const std::string &peer, const std::uint8_t *bytes)
{
    sockaddr_un addr;
    if (!fillAddress(addr, peer))
        return ENAMETOOLONG;
    for (;;) {
        const ssize_t n = ::sendto(fd, bytes, VirtualCanBus::datagramSize, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        if (n >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

} // namespace

bool VirtualCanBus::attach(const std::string &busFolder, const std::string &participant)
{
    detach();
    error = attachProblem(busFolder, participant);
    if (!error.empty())
        return false;
    // Creates just the last level of the path, open to the owner alone. Another participant may
    // have created it first, so EEXIST is no failure.
    if (::mkdir(busFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + busFolder + ": " + std::strerror(errno);
        return false;
    }
    const std::string socketPath = busFolder + "/" + participant + "." +
                                   std::to_string(::getpid()) + "." +
                                   std::to_string(serial.fetch_add(1)) + ".sock";
    sockaddr_un addr;
    if (!fillAddress(addr, socketPath)) {
        error = "bus folder path too long for a socket: " + socketPath;
        return false;
    }
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ::unlink(socketPath.c_str());
    // bind fails when the file already exists, which can happen if a process id is reused after a
    // crash; the unlink above clears such a leftover.
    if (::bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        error = "bind " + socketPath + ": " + std::strerror(errno);
        ::close(s);
        return false;
    }
    // 100 ms becomes 100000 microseconds. The seconds field is fixed at 0, so sendTimeoutMs has to
    // stay below 1000: tv_usec must be less than a million.
    timeval tv{0, sendTimeoutMs * 1000};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The members are set only once everything has succeeded, so a failed attach leaves the object
    // detached.
    fd = s;
    folder = busFolder;
    name = participant;
    path = socketPath;
    // The peer list belongs to the previous folder. A stamp of -1 makes the next send list the new
    // one.
    std::lock_guard lock(sendMutex);
    peers.clear();
    peersStamp = -1;
    return true;
}

void VirtualCanBus::detach()
{
    // Makes a second call harmless, which attach and the destructor rely on. No lock is taken, so
    // send and receive on other threads must have returned before the descriptor is closed.
    if (fd < 0)
        return;
    ::close(fd);
    ::unlink(path.c_str());
    fd = -1;
    path.clear();
}

// The caller must hold sendMutex. Creating or removing a file changes the folder's modification
// time, so an unchanged stamp spares listing the folder for each frame. If stat fails, the old
// list stays in use.
void VirtualCanBus::refreshPeers()
{
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) != 0)
        return;
    const std::int64_t stamp =
        std::int64_t(st.st_mtim.tv_sec) * 1000000000 + std::int64_t(st.st_mtim.tv_nsec);
    if (stamp == peersStamp)
        return;
    // The stamp was read before the listing, so a participant that joins during it is not covered
    // by a stamp taken afterwards.
    peersStamp = stamp;
    peers.clear();
    // Our own socket is recognised by comparing text, which works because attach and socketsIn
    // both join folder and file name with a single slash.
    for (std::string &p : socketsIn(folder, std::string()))
        if (p != path)
            peers.push_back(std::move(p));
}

bool VirtualCanBus::isUnplugged() const
{
    // Before the first attach there is no folder to look in. detach keeps folder and name, so the
    // question can still be answered afterwards.
    if (folder.empty())
        return false;
    return ::access((folder + "/" + name + ".unplugged").c_str(), F_OK) == 0;
}

bool VirtualCanBus::send(const VirtualCanFrame &frame)
{
    std::uint8_t bytes[datagramSize];
    if (!prepareSend(frame, bytes))
        return false;
    std::lock_guard lock(sendMutex);
    refreshPeers();
    bool stale = false;
    for (const std::string &peer : peers) {
        // Each full peer can hold up the loop for the send timeout: three of them delay this call
        // by about 300 ms, and later peers get the frame that much later.
        const int e = sendDatagram(fd, peer, bytes);
        // A full peer (timed out) misses the frame. Nobody is bound to a refusing socket file any
        // more: its process died without detaching.
        if (e == EAGAIN)
            ++missedByPeers;
        if (e == ECONNREFUSED)
            ::unlink(peer.c_str());
        if (e == ECONNREFUSED || e == ENOENT)
            stale = true;
    }
    // The list is not changed while the loop runs over it; resetting the stamp makes the next send
    // build it anew.
    if (stale)
        peersStamp = -1;
    return true;
}

VirtualCanBus::Result VirtualCanBus::receive(VirtualCanFrame &frame, int timeoutMs)
{
    if (fd < 0)
        return Result::Failed;
    using clock = std::chrono::steady_clock;
    // Fixed once before the loop, so interrupted waits and foreign datagrams do not lengthen the
    // total wait. It is not used when timeoutMs is negative.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (isUnplugged()) {
            // What has queued up is thrown away, so it does not turn up after plugging in again.
            // The result comes at once whatever timeoutMs is, so a caller that loops on receive
            // must pace itself.
            std::uint8_t junk[datagramSize];
            while (::recv(fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
            }
            return Result::Unplugged;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            // Rounds down to whole milliseconds: with 0.4 ms left poll does not wait, and the loop
            // turns until the deadline has passed. A timeout of 0 still polls once, so a waiting
            // datagram is delivered.
            wait = left.count() > 0 ? int(left.count()) : 0;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            return Result::Failed;
        if (ready <= 0) {
            if (timeoutMs >= 0 && clock::now() >= deadline)
                return Result::Timeout;
            continue;
        }
        // The spare byte exposes datagrams that are too long: they give n = 16, which decode
        // rejects, instead of being cut to a valid-looking 15.
        std::uint8_t bytes[datagramSize + 1];
        // MSG_DONTWAIT keeps recv from blocking past the deadline should the announced datagram be
        // gone.
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return Result::Failed;
        }
        bool ours = false;
        const Result result = decode(bytes, long(n), frame, ours);
        if (ours)
            return result;
    }
}

bool VirtualCanBus::setUnplugged(const std::string &folder, const std::string &name, bool unplugged)
{
    const std::string flag = folder + "/" + name + ".unplugged";
    // Plugging in a participant that is not unplugged counts as success. Only the existence of the
    // file matters, so it stays empty.
    if (!unplugged)
        return ::unlink(flag.c_str()) == 0 || errno == ENOENT;
    const int f = ::open(flag.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (f < 0)
        return false;
    ::close(f);
    return true;
}

bool VirtualCanBus::injectBusError(const std::string &folder, const std::string &name)
{
    // This socket is never bound, so it has no file in the folder and does not appear as a
    // participant.
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    std::uint8_t bytes[datagramSize] = {};
    bytes[0] = typeBusError;
    bool any = false;
    // The dot added to the name makes "ecu" match ecu.4711.0.sock but not ecu2.4711.0.sock. The
    // send stands before || any, because the other way round the first success would skip the
    // remaining peers.
    for (const std::string &peer : socketsIn(folder, name.empty() ? name : name + "."))
        any = sendDatagram(s, peer, bytes) == 0 || any;
    ::close(s);
    return any;
}


#else

// Windows: each participant is a UDP socket on 127.0.0.1, announced by an empty file
// "<name>.<pid>.<n>.<port>.udp" in the bus folder.

namespace {

// Starts Winsock once, on the first call, and remembers the outcome, a failure included.
// injectBusError needs it too, as it can run in a process that never attached.
bool winsockReady()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

bool fileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Unlike socketsIn this returns bare file names, since the address is the port within the name and
// not the path.
std::vector<std::string> participantsIn(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> result;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*.udp").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return result;
    do {
        const std::string file = data.cFileName;
        if (file.compare(0, prefix.size(), prefix) == 0)
            result.push_back(file);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return result;
}

// Takes the digits between the last two dots: in node.4711.0.50123.udp, end is 17 and dot is 11,
// which gives 50123. The name must end in ".udp", as those from participantsIn do. A result of 0
// means no usable port.
unsigned short portOf(const std::string &file)
{
    const std::size_t end = file.size() - 4; // ".udp"
    const std::size_t dot = file.rfind('.', end - 1);
    if (dot == std::string::npos)
        return 0;
    return static_cast<unsigned short>(
        std::strtoul(file.substr(dot + 1, end - dot - 1).c_str(), nullptr, 10));
}

bool sendTo(SOCKET s, unsigned short port, const std::uint8_t *bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 is refused before anything is sent. True says that the network stack took the
    // datagram, not that the peer has read it.
    return port != 0 &&
           ::sendto(s, reinterpret_cast<const char *>(bytes), int(VirtualCanBus::datagramSize), 0,
                    reinterpret_cast<const sockaddr *>(&to),
                    sizeof to) == int(VirtualCanBus::datagramSize);
}

} // namespace

bool VirtualCanBus::attach(const std::string &busFolder, const std::string &participant)
{
    detach();
    error = attachProblem(busFolder, participant);
    if (!error.empty())
        return false;
    if (!CreateDirectoryA(busFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot create " + busFolder + ": error " + std::to_string(GetLastError());
        return false;
    }
    if (!winsockReady()) {
        error = "Winsock did not start";
        return false;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        error = "socket: error " + std::to_string(WSAGetLastError());
        return false;
    }
    // The port is left at 0, so the system picks a free one; getsockname then reads it back for
    // the file name.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Asks for 1 MiB. A UDP sender is not held back by a full receiver, so bursts have to fit in
    // this buffer or frames are lost.
    const int buffer = 1 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&buffer), sizeof buffer);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        error = "bind: error " + std::to_string(WSAGetLastError());
        ::closesocket(s);
        return false;
    }
    // Announced only after bind, so a peer that finds the file can send to the port straight away.
    const std::string file = busFolder + "\\" + participant + "." +
                             std::to_string(GetCurrentProcessId()) + "." +
                             std::to_string(serial.fetch_add(1)) + "." +
                             std::to_string(ntohs(address.sin_port)) + ".udp";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create " + file + ": error " + std::to_string(GetLastError());
        ::closesocket(s);
        return false;
    }
    CloseHandle(h);
    fd = int(s);
    folder = busFolder;
    name = participant;
    path = file;
    return true;
}

void VirtualCanBus::detach()
{
    if (fd < 0)
        return;
    ::closesocket(SOCKET(fd));
    DeleteFileA(path.c_str());
    fd = -1;
    path.clear();
}

// Lists the folder at every send, without a time stamp, so attach has no cache to reset. The
// caller must hold sendMutex.
void VirtualCanBus::refreshPeers()
{
    peers.clear();
    // participantsIn gives bare names, so the folder part is cut from our own path before
    // comparing.
    const std::string own = path.substr(path.find_last_of("\\/") + 1);
    for (std::string &p : participantsIn(folder, std::string()))
        if (p != own)
            peers.push_back(std::move(p));
}

bool VirtualCanBus::isUnplugged() const
{
    return !folder.empty() && fileExists(folder + "\\" + name + ".unplugged");
}

bool VirtualCanBus::send(const VirtualCanFrame &frame)
{
    std::uint8_t bytes[datagramSize];
    if (!prepareSend(frame, bytes))
        return false;
    std::lock_guard lock(sendMutex);
    refreshPeers();
    // The results are ignored: a peer that has gone does not keep the others from getting the
    // frame, and UDP does not report what a full receiver drops.
    for (const std::string &peer : peers)
        sendTo(SOCKET(fd), portOf(peer), bytes);
    return true;
}

VirtualCanBus::Result VirtualCanBus::receive(VirtualCanFrame &frame, int timeoutMs)
{
    if (fd < 0)
        return Result::Failed;
    const SOCKET s = SOCKET(fd);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (isUnplugged()) {
            u_long pending = 0;
            std::uint8_t junk[datagramSize + 1];
            // recv would block on an empty socket, so FIONREAD is asked before each read.
            while (::ioctlsocket(s, FIONREAD, &pending) == 0 && pending > 0)
                ::recv(s, reinterpret_cast<char *>(junk), sizeof junk, 0);
            return Result::Unplugged;
        }
        // In slices, so an unplugging is noticed while waiting for good.
        long wait = 100;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            // With 250 ms left the waits are 100, 100 and 50 ms. At 0 select only checks once.
            wait = left.count() > 0 ? long(left.count() < 100 ? left.count() : 100) : 0;
        }
        // select overwrites the set, so it is filled again on each turn.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv{wait / 1000, (wait % 1000) * 1000};
        const int ready = ::select(0, &set, nullptr, nullptr, &tv);
        if (ready == SOCKET_ERROR)
            return Result::Failed;
        if (ready == 0) {
            // An empty slice is not yet a timeout; only the deadline decides, and a negative
            // timeoutMs goes round again.
            if (timeoutMs >= 0 && clock::now() >= deadline)
                return Result::Timeout;
            continue;
        }
        // A 16-byte datagram fits and is rejected by decode; a longer one makes recv fail with
        // WSAEMSGSIZE and is skipped below.
        std::uint8_t bytes[datagramSize + 1];
        const int n = ::recv(s, reinterpret_cast<char *>(bytes), sizeof bytes, 0);
        if (n == SOCKET_ERROR) {
            // A send to a participant that went away comes back as a reset: not ours to report.
            const int e = WSAGetLastError();
            if (e == WSAECONNRESET || e == WSAEMSGSIZE)
                continue;
            return Result::Failed;
        }
        bool ours = false;
        const Result result = decode(bytes, n, frame, ours);
        if (ours)
            return result;
    }
}

bool VirtualCanBus::setUnplugged(const std::string &folder, const std::string &name, bool unplugged)
{
    const std::string flag = folder + "\\" + name + ".unplugged";
    if (!unplugged)
        return DeleteFileA(flag.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    // OPEN_ALWAYS accepts a flag that is already there, so unplugging twice succeeds.
    HANDLE h = CreateFileA(flag.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

bool VirtualCanBus::injectBusError(const std::string &folder, const std::string &name)
{
    if (!winsockReady())
        return false;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return false;
    std::uint8_t bytes[datagramSize] = {};
    bytes[0] = typeBusError;
    bool any = false;
    // As in the POSIX version, sending stands before || any so that a success does not end the
    // round early.
    for (const std::string &peer : participantsIn(folder, name.empty() ? name : name + "."))
        any = sendTo(s, portOf(peer), bytes) || any;
    ::closesocket(s);
    return any;
}

#endif
