/*
 * Gives the bridge its server end of a local pipe in two builds chosen by _WIN32: a named pipe
 * with overlapped I/O, or a Unix stream socket. create() publishes the name, waitForClient()
 * admits one client, and available(), peek(), read() and write() then move bytes until close().
 * Failures while creating, waiting or writing are kept in errorCode and errorText through
 * setError(). On Windows the connect, read and write calls share one event, so only one of them
 * may be in progress at a time. On the Unix side the listener is given up as soon as a client is
 * accepted.
 */
#include "PipeEndpoint.h"

#include "BridgeRecords.h"
#include "LogLine.h"
#include "WideText.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#endif

std::string PipeEndpoint::serverName()
{
    const char *value = std::getenv(BridgeRecord::pipeNameVariable);
    // An empty variable counts as unset. The value is copied at once because getenv returns
    // storage that the environment owns.
    return value && *value ? std::string(value) : std::string(BridgeRecord::pipeName);
}

PipeEndpoint::~PipeEndpoint()
{
    // close() checks each handle before using it, so this also works for an endpoint that was
    // never created or is already closed.
    close();
}

#ifdef _WIN32

namespace {

constexpr DWORD pipeBufferSize = 1792; // 64 frame records each way

std::string systemMessage(DWORD code)
{
    char *text = nullptr;
    // With ALLOCATE_BUFFER the call stores the address of its own buffer in text, hence the cast
    // and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, since no
    // arguments are passed for them.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result = n && text ? std::string(text, n) : std::string();
    if (text)
        LocalFree(text);
    // System messages usually end in a period and a line break, which would spoil a log line that
    // puts the text in brackets.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result;
}

// A descriptor whose only entry gives the current user full access, so no other account (nor
// a service of another account) can open the pipe.
class CurrentUserOnly
{
public:
    // The finished descriptor points into user (the SID) and acl, so this object must stay alive
    // until the pipe has been created. False leaves the cause in GetLastError().
    bool build()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
        DWORD size = 0;
        // Asks only for the size and is expected to fail; a size still at 0 means the query itself
        // did not work.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        const bool ok =
            size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        if (!ok)
            return false;
        PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
        // ACCESS_ALLOWED_ACE already contains the first four bytes of the SID, so this is slightly
        // generous: a 28-byte SID gives 8 + 12 + 28 = 48 bytes where 44 would do.
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl.resize(aclSize);
        PACL list = reinterpret_cast<PACL>(acl.data());
        // The TRUE for the DACL matters: a descriptor without one would let every account in.
        return InitializeAcl(list, aclSize, ACL_REVISION) &&
               AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, sid) &&
               InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorOwner(&descriptor, sid, FALSE) &&
               SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE);
    }
    SECURITY_DESCRIPTOR *get() { return &descriptor; }

private:
    std::vector<unsigned char> user;
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
};

// Overlapped I/O only so that the wait for the first client can time out; every call here
// still waits for its own completion.
bool finish(HANDLE pipe, OVERLAPPED &ov, BOOL started, DWORD &transferred)
{
    // Completed at once: the result is already in ov, so only the byte count is fetched.
    if (started)
        return GetOverlappedResult(pipe, &ov, &transferred, FALSE) != 0;
    // Pending is the normal case for overlapped I/O. Any other code is final and stays in
    // GetLastError() for the caller.
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    // Waits without a limit, so the operation no longer uses the caller's buffer or its stack-held
    // OVERLAPPED once this returns.
    return GetOverlappedResult(pipe, &ov, &transferred, TRUE) != 0;
}

// Separates a client that has left from other failures of a peek; clientGone() relies on it.
bool goneError(DWORD code)
{
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA;
}

} // namespace

std::string PipeEndpoint::fullPath(const std::string &name)
{
    // rfind with position 0 tests the prefix only. "Ferrylink" becomes "\\.\pipe\Ferrylink", while
    // a name starting with two backslashes is kept.
    if (name.rfind("\\\\", 0) == 0)
        return name;
    return "\\\\.\\pipe\\" + name;
}

void PipeEndpoint::setError(unsigned long code)
{
    errorCode = code;
    errorText = systemMessage(code);
}

bool PipeEndpoint::create(const std::string &name)
{
    // An earlier pipe of this object has to go first, or FILE_FLAG_FIRST_PIPE_INSTANCE would
    // refuse the same name.
    close();
    CurrentUserOnly security;
    if (!security.build()) {
        setError(GetLastError());
        return false;
    }
    // FALSE keeps child processes from inheriting the pipe handle.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security.get(), FALSE};
    // One instance, and only when no other process holds the name already: nobody can serve
    // or squat on the bridge's pipe beside it. A byte stream, read as the Unix socket is: the
    // desktop program's socket may put several records into one write, which a message-mode
    // reader would drop.
    HANDLE h = CreateNamedPipeW(
        widen(fullPath(name)).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        pipeBufferSize, pipeBufferSize, 0, &attributes);
    // Failure is INVALID_HANDLE_VALUE, not null. Keeping it in h means pipe stays null, which the
    // other methods take as "none".
    if (h == INVALID_HANDLE_VALUE) {
        setError(GetLastError());
        return false;
    }
    // Manual reset, so the signal stays set until the next operation resets it and both the timed
    // wait and the result query can see it.
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        // The code is saved before CloseHandle can replace it.
        setError(GetLastError());
        CloseHandle(h);
        return false;
    }
    pipe = h;
    return true;
}

PipeEndpoint::WaitResult PipeEndpoint::waitForClient(int timeoutMs)
{
    if (!pipe)
        return WaitResult::Failed;
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    if (ConnectNamedPipe(pipe, &ov))
        return WaitResult::Connected;
    const DWORD started = GetLastError();
    // A client may open the pipe between create() and this call; that is reported as an error code
    // but is a working connection.
    if (started == ERROR_PIPE_CONNECTED)
        return WaitResult::Connected;
    if (started != ERROR_IO_PENDING) {
        setError(started);
        return WaitResult::Failed;
    }
    DWORD transferred = 0;
    if (WaitForSingleObject(event, DWORD(timeoutMs)) == WAIT_TIMEOUT) {
        // The connect still refers to ov on this stack, so after cancelling it the code waits
        // until the operation has really ended before returning.
        CancelIo(pipe);
        GetOverlappedResult(pipe, &ov, &transferred, TRUE);
        return WaitResult::TimedOut;
    }
    if (!GetOverlappedResult(pipe, &ov, &transferred, FALSE)) {
        setError(GetLastError());
        return WaitResult::Failed;
    }
    return WaitResult::Connected;
}

bool PipeEndpoint::isConnected() const
{
    // Follows the handle, so it is already true after create(), before a client has come.
    return pipe != nullptr;
}

bool PipeEndpoint::available(std::size_t &count)
{
    DWORD total = 0;
    // Without a buffer this only asks for the number of unread bytes; it neither consumes them nor
    // waits for more.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &total, nullptr))
        return false;
    count = total;
    return true;
}

std::size_t PipeEndpoint::peek(void *buffer, std::size_t size)
{
    DWORD got = 0;
    // An empty pipe and a failed call both give 0; callers compare the count with what they asked
    // for.
    if (!PeekNamedPipe(pipe, buffer, DWORD(size), &got, nullptr, nullptr))
        return 0;
    return got;
}

// finish() waits for completion, so callers first check with available() that size bytes are
// there. After a short read the result is false, but the bytes that came are already consumed.
bool PipeEndpoint::read(void *buffer, std::size_t size)
{
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    DWORD got = 0;
    const BOOL started = ReadFile(pipe, buffer, DWORD(size), &got, &ov);
    return finish(pipe, ov, started, got) && got == size;
}

bool PipeEndpoint::write(const void *buffer, std::size_t size, std::size_t &written)
{
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    DWORD n = 0;
    const BOOL started = WriteFile(pipe, buffer, DWORD(size), &n, &ov);
    if (!finish(pipe, ov, started, n)) {
        setError(GetLastError());
        written = 0;
        return false;
    }
    written = n;
    return true;
}

bool PipeEndpoint::clientGone()
{
    DWORD total = 0;
    // Only the goneError() codes count as a departure; any other failed peek gives false.
    return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &total, nullptr) &&
           goneError(GetLastError());
}

void PipeEndpoint::close()
{
    if (pipe) {
        // Blocks until the client has read everything. It must come before the disconnect, which
        // discards unread data.
        FlushFileBuffers(pipe);
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        pipe = nullptr;
    }
    if (event) {
        CloseHandle(event);
        event = nullptr;
    }
}

#else

namespace {

bool fillAddress(sockaddr_un &address, const std::string &path)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, hence >=. With Linux's 108-byte sun_path the longest path
    // is 107 characters; create() adds 9 (".XXXXXX" and "/s"), leaving 98 for the target. errno is
    // set so that create() reports this like a failed system call.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::string PipeEndpoint::fullPath(const std::string &name)
{
    if (!name.empty() && name.front() == '/')
        return name;
    // The folder Quaysight's local socket looks in for a bare name.
    std::string folder = "/tmp";
    if (const char *tmp = std::getenv("TMPDIR"); tmp && *tmp)
        folder = tmp;
    // Avoids a doubled slash: "/var/tmp/" and "Ferrylink" give "/var/tmp/Ferrylink". A folder of
    // just "/" is not emptied.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + name;
}

void PipeEndpoint::setError(unsigned long code)
{
    errorCode = code;
    errorText = std::strerror(int(code));
}

bool PipeEndpoint::create(const std::string &name)
{
    close();
    const std::string target = fullPath(name);
    // Bound in a private folder and renamed into place: the socket is never reachable with
    // looser rights, and a socket file left by a killed bridge is replaced.
    std::string folder = target + ".XXXXXX";
    // mkdtemp replaces the X characters inside folder itself, so bound must be built after it.
    if (!::mkdtemp(folder.data())) {
        setError(unsigned(errno));
        return false;
    }
    const std::string bound = folder + "/s";
    sockaddr_un address;
    int fd = -1;
    bool ok = fillAddress(address, bound);
    if (ok) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The order counts: rights are set and listening begins before the rename, so a client
        // that finds the target name can connect at once. The chain stops at the first failure,
        // leaving its errno.
        ok = fd >= 0 &&
             ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
             ::chmod(bound.c_str(), 0600) == 0 && ::listen(fd, 1) == 0 &&
             ::rename(bound.c_str(), target.c_str()) == 0;
    }
    if (!ok) {
        // Read before the cleanup calls, which may overwrite errno.
        setError(unsigned(errno));
        if (fd >= 0)
            ::close(fd);
        ::unlink(bound.c_str());
        ::rmdir(folder.c_str());
        return false;
    }
    ::rmdir(folder.c_str());
    // Stored only on success, so close() never removes a name this object did not put in place.
    listener = fd;
    path = target;
    return true;
}

PipeEndpoint::WaitResult PipeEndpoint::waitForClient(int timeoutMs)
{
    if (listener < 0)
        return WaitResult::Failed;
    using clock = std::chrono::steady_clock;
    // A fixed deadline keeps signals and rejected clients from extending the wait: with 10000 ms,
    // a client turned away after 4 s leaves about 6000 ms for the next poll.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return WaitResult::TimedOut;
        pollfd p{listener, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno != EINTR) {
            setError(unsigned(errno));
            return WaitResult::Failed;
        }
        // Timeout or interrupted poll; the deadline check at the top of the loop decides whether
        // to go on.
        if (ready <= 0)
            continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // The client gave up before being accepted, or a signal came in between; the listener
            // itself still works.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            setError(unsigned(errno));
            return WaitResult::Failed;
        }
        // The kernel records these credentials, so they do not depend on anything the client
        // sends.
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
            logLine("Rejected a client whose user cannot be told.");
            ::close(fd);
            continue;
        }
        if (cred.uid != ::geteuid()) {
            logLine("Rejected a client of another user (uid " + std::to_string(cred.uid) + ").");
            ::close(fd);
            continue;
        }
        client = fd;
        // One client only: nobody else can reach the bridge from here on.
        ::close(listener);
        listener = -1;
        ::unlink(path.c_str());
        // Cleared so that a later close() does not unlink a socket another process has since put
        // under the same name.
        path.clear();
        return WaitResult::Connected;
    }
}

bool PipeEndpoint::isConnected() const
{
    return client >= 0;
}

bool PipeEndpoint::available(std::size_t &count)
{
    int n = 0;
    if (client < 0 || ::ioctl(client, FIONREAD, &n) != 0 || n < 0)
        return false;
    count = std::size_t(n);
    return true;
}

std::size_t PipeEndpoint::peek(void *buffer, std::size_t size)
{
    // MSG_PEEK leaves the bytes queued and MSG_DONTWAIT returns at once; an empty socket, a closed
    // peer and an error all give 0.
    const ssize_t n = ::recv(client, buffer, size, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? std::size_t(n) : 0;
}

bool PipeEndpoint::read(void *buffer, std::size_t size)
{
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    std::size_t got = 0;
    while (got < size) {
        // May deliver less than asked, so the loop continues at the offset reached. If the data
        // runs out, the result is false and the part already taken is gone from the socket, so
        // callers check available() first.
        const ssize_t n = ::recv(client, bytes + got, size - got, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

bool PipeEndpoint::write(const void *buffer, std::size_t size, std::size_t &written)
{
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    written = 0;
    while (written < size) {
        // Without MSG_NOSIGNAL, writing to a departed client would raise SIGPIPE and by default
        // end the process; this way it is an ordinary error. A partial send goes round again, and
        // written stays correct on failure.
        const ssize_t n = ::send(client, bytes + written, size - written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setError(unsigned(errno));
            return false;
        }
        written += std::size_t(n);
    }
    return true;
}

bool PipeEndpoint::clientGone()
{
    if (client < 0)
        return true;
    // POLLRDHUP reports the peer's close even while its last bytes are unread, and the zero
    // timeout makes this a pure query.
    pollfd p{client, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void PipeEndpoint::close()
{
    // Closing a socket keeps what the client has not read yet for it.
    if (client >= 0) {
        ::close(client);
        client = -1;
    }
    if (listener >= 0) {
        ::close(listener);
        listener = -1;
    }
    // Still set only when no client was accepted, since waitForClient() removes the name itself.
    if (!path.empty()) {
        ::unlink(path.c_str());
        path.clear();
    }
}

#endif
