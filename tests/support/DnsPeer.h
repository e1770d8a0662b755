#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <thread>

// A DNS server on 127.0.0.1 for the server client's name lookups (QUAYSIGHT_NAMESERVER points
// them here): it either swallows every query, as a resolver that never answers, or answers each
// one "no such name". Runs on a thread of its own, since the lookups block the test's thread.
class DnsPeer
{
public:
    enum Mode { Swallow, NoSuchName };

    explicit DnsPeer(Mode mode)
        : mode(mode)
    {
        socketFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socketFd < 0 || ::bind(socketFd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::getsockname(socketFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        boundPort = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }

    ~DnsPeer()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        if (socketFd >= 0)
            ::close(socketFd);
    }

    DnsPeer(const DnsPeer &) = delete;
    DnsPeer &operator=(const DnsPeer &) = delete;

    bool isRunning() const { return boundPort != 0; }
    // "127.0.0.1:<port>", as QUAYSIGHT_NAMESERVER takes it.
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(boundPort); }
    int queries() const { return received.load(); }

private:
    void serve()
    {
        while (!stopping) {
            pollfd watched{socketFd, POLLIN, 0};
            if (::poll(&watched, 1, 50) <= 0)
                continue;
            unsigned char query[512];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size = ::recvfrom(socketFd, query, sizeof query, 0,
                                            reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (size < 12)
                continue;
            ++received;
            if (mode == Swallow)
                continue;
            // The query sent back as the answer: response flag, recursion available, code 3.
            query[2] = static_cast<unsigned char>(query[2] | 0x80);
            query[3] = static_cast<unsigned char>((query[3] & 0xF0) | 0x80 | 0x03);
            ::sendto(socketFd, query, size_t(size), 0, reinterpret_cast<sockaddr *>(&from),
                     fromLength);
        }
    }

    Mode mode;
    int socketFd = -1;
    std::uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> received{0};
    std::thread worker;
};
