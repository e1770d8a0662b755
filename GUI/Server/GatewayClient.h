#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

// HTTPS client of the maker's server: one connected endpoint, blocking calls on the caller's
// thread. Paths, bodies, the token and every error text are UTF-8; failures are texts, never
// exceptions. Obtain one from connect, use it on that thread only, destroy it there.
class GatewayClient
{
public:
    struct Response
    {
        int status = 0; // 0 when no response arrived
        std::string body; // empty when the body went to a file
        std::string error; // empty when the exchange completed
        std::uint64_t bytesWritten = 0; // to the file sink

        bool ok() const { return error.empty() && status >= 200 && status <= 299; }
    };

    // Bodies kept in memory (lists, feeds, error answers) longer than this fail the request.
    static constexpr std::size_t maxMemoryBody = 16u * 1024u * 1024u;

    GatewayClient(const std::u16string &host, std::uint16_t port, int connectTimeoutMs);
    ~GatewayClient();
    GatewayClient(const GatewayClient &) = delete;
    GatewayClient &operator=(const GatewayClient &) = delete;

    // Probes the configured endpoints with GET /health, starting at the one that passed last;
    // null when none answered, with the reason in errorOut.
    static std::unique_ptr<GatewayClient> connect(const std::string &accessToken,
                                                  std::string *errorOut = nullptr);

    Response request(const std::string &method, const std::string &path, const std::string &body,
                     std::FILE *fileSink, bool authorised);

    Response get(const std::string &path, bool authorised);
    Response list(const std::string &listName, const std::string &folder);
    Response notifications(bool restricted, std::int64_t since, bool critical);
    Response postFirmwareUpdate(const std::string &json);

    bool downloadToFile(const std::string &path, const std::filesystem::path &target,
                        std::uint64_t *bytesOut, std::int64_t expectedSize);
    bool download(int listIndex, const std::string &remotePath,
                  const std::filesystem::path &target, std::uint64_t *bytesOut,
                  std::int64_t expectedSize);

    static std::string listPath(const std::string &listName, const std::string &folder);
    static std::string downloadPath(const std::string &listName, const std::string &remotePath);
    static std::string urlEncode(const std::string &bytes);
    static std::string listName(int index);
    // "error <code>" and libcurl's message for the code in brackets.
    static std::string errorText(unsigned long code);
    std::string hostPort() const;

    // Aborts every open request and refuses new ones, for the rest of the process.
    static void cancelAll();
    // Whether cancelAll has run: nothing more will reach the server in this process.
    static bool isClosing();

    // Why the last downloadToFile failed; cleared by every request.
    std::string lastError;

private:
    // request, with the size a download's list gives (-1 when none): a body longer than that
    // ends the transfer.
    Response exchange(const std::string &method, const std::string &path, const std::string &body,
                      std::FILE *fileSink, bool authorised, std::int64_t listedSize);

    void *session = nullptr; // the libcurl easy handle; its connections outlive one request
    std::u16string host;
    std::uint16_t port = 0;
    std::string accessToken;
    int connectTimeoutMs = 0;
    std::string caBundle; // extra certificate authorities, a PEM file; empty for none
    std::string resolvedAddresses; // the host's addresses once resolved, for libcurl
};
