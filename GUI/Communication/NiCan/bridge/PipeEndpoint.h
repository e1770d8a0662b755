#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The server end of the bridge pipe on the operating system itself: a named pipe restricted to
// the current user on Windows, a Unix socket checked with the peer's credentials elsewhere.
// One client, served on one thread; reads never wait, writes wait while the client's side is
// full.
class PipeEndpoint
{
public:
    enum class WaitResult { Connected, TimedOut, Failed };

    PipeEndpoint() = default;
    ~PipeEndpoint();
    PipeEndpoint(const PipeEndpoint &) = delete;
    PipeEndpoint &operator=(const PipeEndpoint &) = delete;

    // "Ferrylink", or the name or path in QUAYSIGHT_FERRYLINK_PIPE when that is set.
    static std::string serverName();
    // Where a name lives: "\\.\pipe\<name>" on Windows, the temporary folder elsewhere; a full
    // path stays as it is.
    static std::string fullPath(const std::string &name);

    // False with errorCode/errorText set when the pipe cannot be made.
    bool create(const std::string &name);
    // Waits for the first client of the current user; clients of other users are turned away
    // and waited past. Afterwards nobody else can connect.
    WaitResult waitForClient(int timeoutMs);
    bool isConnected() const;

    // Bytes the client sent that are not yet read; false when the query failed.
    bool available(std::size_t &count);
    // Copies up to size bytes from the head without consuming them; the count copied.
    std::size_t peek(void *buffer, std::size_t size);
    // Consumes exactly size bytes that have arrived; false when fewer came.
    bool read(void *buffer, std::size_t size);
    // One blocking write of the whole buffer; written is how much went out.
    bool write(const void *buffer, std::size_t size, std::size_t &written);
    // The client closed its end (what it sent before may still be unread).
    bool clientGone();
    // Flushes what the client has not read yet, disconnects and closes; also removes the name.
    void close();

    unsigned long errorCode = 0;
    std::string errorText;

private:
    void setError(unsigned long code);

#ifdef _WIN32
    void *pipe = nullptr; // HANDLE; null when none
    void *event = nullptr;
#else
    int listener = -1;
    int client = -1;
    std::string path;
#endif
};
