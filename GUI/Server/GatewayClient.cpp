/*
 * Talks HTTPS to the gateway through libcurl, with blocking calls that end within time budgets or
 * on cancelAll. connect tries the configured endpoints and returns a client for the first that
 * passes its health check. Every request then goes through exchange, which registers it for
 * cancelling, resolves the name once, sets up the handle, performs the transfer and turns the
 * result into a Response. While libcurl runs, the callbacks share one Transfer: receiveBody stores
 * the data, noteSocket, noteReady and reportProgress time the phases. File downloads add a
 * temporary file that replaces the target at the end.
 */
#include "GatewayClient.h"

#include "GatewaySettings.h"

#include <QFile>
#include <QString>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <resolv.h>
#endif

namespace {

// connect gives this to the clients it creates, so it bounds the TCP connect of all their later
// requests too, not just of the health check.
constexpr int healthConnectTimeoutMs = 5000;
// Used in two places: for the lookup on its own thread, and in Phases::check when libcurl has to
// resolve the name itself.
constexpr int resolveTimeoutMs = 10000;
// The send and receive time-outs: the TLS handshake, the wait for the answer and every pause
// of the body each get this long.
constexpr int sendReceiveTimeoutMs = 30000;
// Large bodies stream through this buffer; the default 16 KiB costs a third of the speed.
constexpr long receiveBufferBytes = 256 * 1024;
constexpr size_t fileBufferBytes = 1024 * 1024;
const char *const cancelledText = "cancelled: the application is closing";

// Index into the configured endpoints. connect starts its round there, so a dead first address
// costs its time-out once and not at every connect.
std::atomic<int> lastGoodEndpoint{0};
// Set by cancelAll and not cleared again: from then on no new request starts in this process.
std::atomic<bool> closing{false};

// One request in flight; cancelAll marks it and the progress callback aborts the transfer.
struct OpenRequest
{
    // Atomic because cancelAll writes it from another thread while the transfer's callback reads
    // it.
    std::atomic<bool> aborted{false};
};

struct OpenRequests
{
    // The set holds pointers to objects on the stack of exchange. Marking and removing both happen
    // under this mutex, so cancelAll cannot touch an entry whose call has already returned.
    std::mutex mutex;
    std::set<OpenRequest *> handles;
};

// Never destroyed: a request still running at process end may still unregister.
OpenRequests &openRequests()
{
    static OpenRequests *registry = new OpenRequests;
    return *registry;
}

// Clients may be created on several threads at once; call_once lets one of them initialise libcurl
// while the others wait for it to finish.
void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The texts are put inside parentheses or in the middle of a sentence, where a closing full stop
// or line break would look out of place.
std::string withoutTrailingPunctuation(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string systemErrorText(const std::error_code &code)
{
    std::string text = "error " + std::to_string(unsigned(code.value()));
    const std::string message = withoutTrailingPunctuation(code.message());
    if (!message.empty())
        text += " (" + message + ")";
    return text;
}

// A CR or LF would end the header line early and start another one. exchange sends no
// Authorization header at all when the token contains a control character.
bool unsafeInHeader(const std::string &text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

using Clock = std::chrono::steady_clock;

// Which budget a transfer is spending: libcurl's own connect time-out would cover name
// resolution, TCP and TLS with one figure, and its low-speed check averages over a window, so
// the phases are timed here, from the progress callback.
struct Phases
{
    // The only setting in this struct; restart carries it over while everything else begins anew.
    int connectTimeoutMs = 0;
    Clock::time_point started;
    Clock::time_point resolvedAt; // the first socket was opened
    Clock::time_point activeAt;   // TCP connected, TLS done, or the last byte moved
    // Every socket opened for this attempt. There can be several when the name has more than one
    // address.
    std::vector<curl_socket_t> sockets;
    bool resolved = false;
    bool connected = false; // TCP
    bool ready = false;     // TLS too: the request can go out
    curl_off_t moved = 0;
    bool timedOut = false;

    // The two values are assigned by position, so connectTimeoutMs and started must stay the first
    // two members, in this order.
    void restart()
    {
        *this = Phases{connectTimeoutMs, Clock::now()};
    }

    // getpeername succeeds only on a socket whose TCP connect has completed, which makes it a
    // cheap test that does not disturb the transfer.
    static bool isConnected(curl_socket_t socket)
    {
        sockaddr_storage peer{};
#ifdef _WIN32
        int length = sizeof peer;
#else
        socklen_t length = sizeof peer;
#endif
        return getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
    }

    // False once a budget is spent.
    bool check(curl_off_t bytes)
    {
        // Runs on each progress call: it first notes what has changed since the last one and then
        // measures the budget of the current phase. timedOut stays readable afterwards and tells a
        // spent budget from a cancel.
        const Clock::time_point now = Clock::now();
        if (resolved && !connected &&
            std::any_of(sockets.begin(), sockets.end(), &Phases::isConnected)) {
            connected = true;
            activeAt = now;
        }
        // bytes is the sum of both directions. Any change restarts the pause clock, so a long
        // download may take minutes as long as no single pause exceeds 30 s.
        if (bytes != moved) {
            moved = bytes;
            activeAt = now;
        }
        const auto over = [now](Clock::time_point since, int limitMs) {
            return now - since > std::chrono::milliseconds(limitMs);
        };
        // Unresolved: 10 s from the start. Resolved: the connect budget from the first socket.
        // Connected: 30 s since the last activity. ready is tested as well because a reused
        // connection opens no socket, so resolved and connected stay false for it.
        if (connected || ready)
            timedOut = over(activeAt, sendReceiveTimeoutMs);
        else if (resolved)
            timedOut = over(resolvedAt, connectTimeoutMs);
        else
            timedOut = over(started, resolveTimeoutMs);
        return !timedOut;
    }
};

// State of one transfer, seen by libcurl's callbacks.
struct Transfer
{
    CURL *curl = nullptr;
    GatewayClient::Response *response = nullptr;
    std::FILE *fileSink = nullptr;
    OpenRequest *registration = nullptr;
    // The size the server's list gives for the file, -1 when unknown: a body that runs past it
    // is stopped there instead of being written out and thrown away.
    std::int64_t listedSize = -1;
    // The sink is chosen at the first piece of the body, when the status is known, and then kept
    // for the rest. A repeated attempt has to clear this again.
    bool sinkChosen = false;
    bool toFile = false;
    // Why receiveBody refused data. libcurl reports only a general write error for that, so
    // exchange prefers this text.
    std::string writeError;
    Phases phases;
};

// A file whose body exceeds the size the list gives: not a broken transfer but a different
// file than the one listed, so the text says so, with the server's own size when it gave one.
std::string longerThanListedText(std::int64_t listed, std::int64_t announced)
{
    // With 1000 bytes listed and 1500 announced, the text names both figures. With no announced
    // size (-1), or one that does not exceed the list's, only the listed figure is given.
    const std::string listedText = std::to_string(listed) + " bytes";
    if (announced > listed)
        return "longer than listed: the server sends " + std::to_string(announced) +
               " bytes, the list gives " + listedText;
    return "longer than listed: the server sends more than the " + listedText +
           " the list gives";
}

// Returning fewer bytes than offered makes libcurl abort the transfer; each such exit leaves its
// reason in writeError first.
size_t receiveBody(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (!transfer->sinkChosen) {
        // Only a 200 answer goes to the file; error pages stay in memory for the message.
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        transfer->toFile = transfer->fileSink && status == 200;
        transfer->sinkChosen = true;
    }
    GatewayClient::Response &response = *transfer->response;
    if (transfer->toFile) {
        // Tested before writing, so the file never grows past the listed size: with 1000 listed
        // and 900 written, a piece of 200 is refused whole.
        if (transfer->listedSize >= 0 &&
            response.bytesWritten + bytes > std::uint64_t(transfer->listedSize)) {
            curl_off_t announced = -1;
            curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            transfer->writeError = longerThanListedText(transfer->listedSize, announced);
            return 0;
        }
        const size_t written = std::fwrite(data, 1, bytes, transfer->fileSink);
        // Counted before the check, so that the total is right even after a short write.
        response.bytesWritten += written;
        if (written != bytes) {
            transfer->writeError = "writing the file failed";
            return 0;
        }
        return bytes;
    }
    // The limit is checked before appending, so an endless answer cannot fill the memory.
    if (response.body.size() + bytes > GatewayClient::maxMemoryBody) {
        transfer->writeError = "response too large: more than " +
                               std::to_string(GatewayClient::maxMemoryBody) + " bytes";
        return 0;
    }
    response.body.append(data, bytes);
    return bytes;
}

// libcurl calls this regularly even while no data moves, which is what lets a silent peer run into
// its budget. A non-zero return aborts the transfer, for a cancel as for a spent budget; timedOut
// tells them apart.
int reportProgress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto *transfer = static_cast<Transfer *>(user);
    if (transfer->registration->aborted.load())
        return 1;
    return transfer->phases.check(received + sent) ? 0 : 1;
}

// Called for every socket libcurl opens: the name is resolved by then.
int noteSocket(void *user, curl_socket_t socket, curlsocktype purpose)
{
    Phases &phases = static_cast<Transfer *>(user)->phases;
    // The connect budget runs from the first socket. Further sockets for other addresses of the
    // same name do not extend it.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        phases.sockets.push_back(socket);
        if (!phases.resolved) {
            phases.resolved = true;
            phases.resolvedAt = Clock::now();
        }
    }
    return CURL_SOCKOPT_OK;
}

// Called once the connection, TLS included, is up (also a reused one).
int noteReady(void *user, char *, char *, int, int)
{
    // Restarting the clock here gives the wait for the answer its full 30 s, whatever the TLS
    // handshake took.
    Phases &phases = static_cast<Transfer *>(user)->phases;
    phases.ready = true;
    phases.activeAt = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Failures before the request went out: the send may be tried once more.
bool failedBeforeSending(CURLcode code)
{
    // A time-out is not in this list; exchange judges it by the phase that was reached.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return true;
    default:
        return false;
    }
}

std::string toUtf8(const std::u16string &text)
{
    return QString::fromStdU16String(text).toStdString();
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A web address from an answer, shown in a message: no control characters, not endless.
std::string printableUrl(const char *url)
{
    constexpr size_t maxLength = 200;
    std::string text;
    for (const char *at = url; *at && text.size() < maxLength; ++at) {
        if (static_cast<unsigned char>(*at) >= 0x20 && *at != 0x7F)
            text += *at;
    }
    if (std::strlen(url) > maxLength)
        text += "...";
    return text;
}

bool isAddressLiteral(const std::string &host)
{
    // The larger IPv6 structure serves both calls, since an IPv4 address needs only 4 of its 16
    // bytes.
    in6_addr buffer{};
    return inet_pton(AF_INET, host.c_str(), &buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

// "<n> s" for a budget in milliseconds.
std::string secondsText(int milliseconds)
{
    // Rounds to the nearest second: 1499 gives "1 s", 1500 gives "2 s".
    return std::to_string((milliseconds + 500) / 1000) + " s";
}

#if defined(__GLIBC__)
// QUAYSIGHT_NAMESERVER ("<IPv4 address>:<port>"), read only when set, sends this thread's DNS
// queries to that server instead of the system's: tests put a local peer there.
void useNameServerFromEnvironment()
{
    const char *value = std::getenv("QUAYSIGHT_NAMESERVER");
    if (!value || !*value)
        return;
    const std::string text(value);
    const size_t colon = text.rfind(':');
    sockaddr_in server{};
    server.sin_family = AF_INET;
    if (colon == std::string::npos ||
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &server.sin_addr) != 1)
        return;
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535)
        return;
    server.sin_port = htons(std::uint16_t(port));
    // res_init loads the system's settings into this thread's resolver state, so it must run
    // before the server entry is overwritten. A malformed value returns earlier and leaves the
    // system's name servers in use.
    if (res_init() != 0)
        return;
    _res.nsaddr_list[0] = server;
    _res.nscount = 1;
}
#endif

// One name resolved on a thread of its own. getaddrinfo cannot be interrupted, and libcurl
// waits for its own resolver thread when a transfer is aborted, so a resolver that never
// answers would hold the caller until the system gives up (30 s and more), far past the budget.
// The caller waits only as long as the budget allows; a lookup it gave up on ends on its own
// and frees its state then.
struct NameLookup
{
    std::mutex mutex;
    std::condition_variable finished;
    // Set last, under the mutex. The waiting side tests it in a loop, so a spurious wake-up does
    // no harm.
    bool done = false;
    std::string addresses; // for CURLOPT_RESOLVE: comma-separated, IPv6 in brackets
    std::string failure;   // why nothing was found

    // Works on local variables and takes the mutex only to publish the result. The waiting caller
    // can therefore check its deadline and the cancel flag while getaddrinfo blocks.
    static void run(const std::shared_ptr<NameLookup> &lookup, const std::string &host,
                    std::uint16_t port)
    {
#if defined(__GLIBC__)
        useNameServerFromEnvironment();
#endif
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        std::string addresses;
        std::string failure;
        if (status != 0) {
#ifndef _WIN32
            // EAI_SYSTEM means that the real cause is in errno; the other codes have their own
            // texts.
            failure = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
#else
            failure = "error " + std::to_string(status);
#endif
        } else {
            std::set<std::string> seen;
            for (const addrinfo *at = found; at; at = at->ai_next) {
                char text[INET6_ADDRSTRLEN] = {};
                std::string address;
                if (at->ai_family == AF_INET &&
                    inet_ntop(AF_INET,
                              &reinterpret_cast<const sockaddr_in *>(at->ai_addr)->sin_addr, text,
                              sizeof text))
                    address = text;
                else if (at->ai_family == AF_INET6 &&
                         inet_ntop(AF_INET6,
                                   &reinterpret_cast<const sockaddr_in6 *>(at->ai_addr)->sin6_addr,
                                   text, sizeof text))
                    address = "[" + std::string(text) + "]";
                // The same address can be reported more than once. Duplicates are skipped and the
                // resolver's order of preference is kept.
                if (address.empty() || !seen.insert(address).second)
                    continue;
                addresses += (addresses.empty() ? "" : ",") + address;
            }
            freeaddrinfo(found);
            if (addresses.empty())
                failure = "no address found";
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->addresses = std::move(addresses);
        lookup->failure = std::move(failure);
        lookup->done = true;
        lookup->finished.notify_all();
    }
};

// NotStarted means that no thread could be created. exchange treats it not as a failure but as a
// reason to let libcurl resolve the name itself.
enum class LookupOutcome { Found, Failed, TimedOut, Cancelled, NotStarted };

// Resolves host within the budget; stops waiting early when stop() turns true.
template<typename Stop>
LookupOutcome lookUp(const std::string &host, std::uint16_t port, int budgetMs, Stop stop,
                     std::string *addresses, std::string *failure)
{
    auto lookup = std::make_shared<NameLookup>();
    try {
        // The thread gets its own copy of the shared pointer, so the state lives until both sides
        // are done, even when the caller stopped waiting long ago.
        std::thread(&NameLookup::run, lookup, host, port).detach();
    } catch (const std::system_error &) {
        return LookupOutcome::NotStarted;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->done) {
        if (stop())
            return LookupOutcome::Cancelled;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return LookupOutcome::TimedOut;
        // Short waits: a cancel is seen within a fraction of a second.
        lookup->finished.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
    // run fills either addresses or failure, so an empty address list is the sign of failure.
    if (lookup->addresses.empty()) {
        *failure = lookup->failure;
        return LookupOutcome::Failed;
    }
    *addresses = lookup->addresses;
    return LookupOutcome::Found;
}

// What went wrong with a transfer that got no answer, in the user's words; the library's code
// follows where the words alone leave the cause open.
std::string noAnswerText(CURLcode code, const Phases &phases, long osError,
                         const std::string &where, const std::string &host, bool beforeSending)
{
    const std::string detail = ", " + GatewayClient::errorText(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // The flags show which phase ran out of time. ready is part of each test because a reused
        // connection reaches it without the earlier ones. With 5 s for connecting, a host that
        // ignores the attempt gives "no connection to ... within 5 s".
        if (!phases.resolved && !phases.connected && !phases.ready)
            return "the server name " + host + " was not resolved within " +
                   secondsText(resolveTimeoutMs);
        if (!phases.connected && !phases.ready)
            return "no connection to " + where + " within " + secondsText(phases.connectTimeoutMs);
        if (!phases.ready)
            return "no secure connection to " + where + " within " +
                   secondsText(sendReceiveTimeoutMs);
        return "no answer from " + where + " within " + secondsText(sendReceiveTimeoutMs);
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "cannot resolve the server name " + host;
    case CURLE_COULDNT_CONNECT:
        // The system's error number gives a clearer reason than the library's general "could not
        // connect", so the known cases come first.
        if (osError == ECONNREFUSED)
            return "connection refused by " + where;
        if (osError == ETIMEDOUT)
            return "no connection to " + where + " (timed out)";
        if (osError == ENETUNREACH || osError == EHOSTUNREACH)
            return "no route to " + where;
        return "cannot connect to " + where +
               (osError != 0 ? " (" + withoutTrailingPunctuation(std::strerror(int(osError))) + ")"
                             : detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
        return "the certificate of " + where + " is not trusted" + detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return "no secure connection to " + where + detail;
    case CURLE_GOT_NOTHING:
        return where + " closed the connection without an answer";
    default:
        // beforeSending chooses the wording: whether the request never went out or the answer
        // never came.
        return (beforeSending ? "cannot send the request to " : "no answer from ") + where + detail;
    }
}

} // namespace

GatewayClient::GatewayClient(const std::u16string &host, std::uint16_t port, int connectTimeoutMs)
    : host(host)
    , port(port)
    , connectTimeoutMs(connectTimeoutMs)
{
    // The library must be initialised before the first handle exists. session may be null
    // afterwards; connect and exchange both check it.
    initialiseLibrary();
    session = curl_easy_init();
}

GatewayClient::~GatewayClient()
{
    // Cleaning up the handle also closes the connection it kept for reuse.
    if (session)
        curl_easy_cleanup(static_cast<CURL *>(session));
}

// Returns null when no endpoint answers, with the reason of the last attempt in errorOut. Every
// client is tried with one health request, so an unreachable endpoint costs at most its budgets
// before the next is tried.
std::unique_ptr<GatewayClient> GatewayClient::connect(const std::string &accessToken,
                                                      std::string *errorOut)
{
    std::string reason = "no gateway address configured";
    const QList<GatewayEndpoint> endpoints = GatewaySettings::endpoints();
    const std::string caBundle = QFile::encodeName(GatewaySettings::caBundlePath()).toStdString();
    const int count = int(endpoints.size());
    const int start = lastGoodEndpoint.load();
    for (int i = 0; i < count; ++i) {
        if (closing.load()) {
            reason = cancelledText;
            break;
        }
        // Goes once round the list from the last good one: with 3 endpoints and start 2 the order
        // is 2, 0, 1. The remainder also covers a list that has become shorter since. With no
        // endpoints the loop body never runs, so there is no division by zero.
        const int k = ((start % count) + i) % count;
        auto client = std::make_unique<GatewayClient>(endpoints[k].host.toStdU16String(),
                                                      endpoints[k].port,
                                                      healthConnectTimeoutMs);
        client->caBundle = caBundle;
        if (!client->session) {
            reason = "the HTTPS client could not be started";
            continue;
        }
        const Response health = client->get("/health", false);
        if (health.ok()) {
            lastGoodEndpoint.store(k);
            // The token is stored only after the health check, which was sent without it.
            client->accessToken = accessToken;
            return client;
        }
        reason = health.error.empty()
                     ? "health check answered HTTP " + std::to_string(health.status)
                     : health.error;
    }
    if (errorOut)
        *errorOut = "no gateway address reachable (" + reason + ")";
    return nullptr;
}

GatewayClient::Response GatewayClient::request(const std::string &method, const std::string &path,
                                               const std::string &body, std::FILE *fileSink,
                                               bool authorised)
{
    return exchange(method, path, body, fileSink, authorised, -1);
}

// Blocks until the request has ended. One client must not be used from two threads at once: the
// handle, lastError and resolvedAddresses are shared without a lock. Failures come back in
// Response::error; an HTTP error status alone leaves that empty, except for redirects.
GatewayClient::Response GatewayClient::exchange(const std::string &method,
                                                const std::string &path, const std::string &body,
                                                std::FILE *fileSink, bool authorised,
                                                std::int64_t listedSize)
{
    Response response;
    lastError.clear();
    CURL *curl = static_cast<CURL *>(session);
    if (!curl) {
        response.error = "the HTTPS client could not be started";
        return response;
    }

    OpenRequest registration;
    OpenRequests &registry = openRequests();
    {
        // closing is tested under the mutex that cancelAll holds while setting it. A request is
        // thus either in the set when cancelAll marks it or sees closing here; none slips through
        // between.
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (closing.load()) {
            response.error = cancelledText;
            return response;
        }
        registry.handles.insert(&registration);
    }

    // libcurl keeps only the pointer to this list, so it must stay alive until the transfer is
    // over and is freed on both ways out.
    curl_slist *headers = nullptr;
    if (authorised && !accessToken.empty() && !unsafeInHeader(accessToken))
        headers = curl_slist_append(headers, ("Authorization: Bearer " + accessToken).c_str());
    if (!body.empty())
        headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
    else
        headers = curl_slist_append(headers, "Content-Type:"); // no default form type
    // A name with nothing after the colon removes the header libcurl would add. Without Expect, a
    // larger POST does not wait for an interim answer before sending its body.
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");

    const std::string hostName = toUtf8(host);
    // An IPv6 address contains colons and needs brackets in a URL, or its last group would be read
    // as the port.
    const std::string hostText =
        hostName.find(':') != std::string::npos ? "[" + hostName + "]" : hostName;
    const std::string url = "https://" + hostText + ":" + std::to_string(port) +
                            (path.empty() || path.front() != '/' ? "/" : "") + path;

    // The name is resolved once per client, within its own budget; libcurl then only connects.
    curl_slist *resolved = nullptr;
    // The result stays in the member, so later requests of this client skip the lookup. An address
    // literal needs none.
    if (resolvedAddresses.empty() && !isAddressLiteral(hostName)) {
        std::string failure;
        const LookupOutcome outcome = lookUp(
            hostName, port, resolveTimeoutMs,
            [&registration] { return registration.aborted.load() || closing.load(); },
            &resolvedAddresses, &failure);
        // After NotStarted the address list is still empty, no CURLOPT_RESOLVE entry is made
        // below, and libcurl resolves the name during the transfer.
        if (outcome != LookupOutcome::Found && outcome != LookupOutcome::NotStarted) {
            response.error = outcome == LookupOutcome::Cancelled ? cancelledText
                             : outcome == LookupOutcome::TimedOut
                                 ? "the server name " + hostName + " was not resolved within " +
                                       secondsText(resolveTimeoutMs)
                                 : "cannot resolve the server name " + hostName +
                                       (failure.empty() ? "" : " (" + failure + ")");
            {
                // This early return must unregister as well, because the set would otherwise keep
                // a pointer to a local object that is gone.
                std::lock_guard<std::mutex> lock(registry.mutex);
                registry.handles.erase(&registration);
            }
            curl_slist_free_all(headers);
            return response;
        }
    }
    // The entry has the form host:port:addresses. The URL keeps the host name, so the certificate
    // is still checked against the name and not the address.
    if (!resolvedAddresses.empty())
        resolved = curl_slist_append(
            nullptr, (hostName + ":" + std::to_string(port) + ":" + resolvedAddresses).c_str());

    Transfer transfer;
    transfer.curl = curl;
    transfer.response = &response;
    transfer.fileSink = fileSink;
    transfer.listedSize = listedSize;
    transfer.registration = &registration;
    transfer.phases.connectTimeoutMs = connectTimeoutMs;

    // The reset also drops all options of the previous request, so each one has to be set again
    // below.
    curl_easy_reset(curl); // keeps the connection cache: a list walk reuses its connection
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Keeps the path as built here; libcurl would otherwise resolve dot segments in it.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Requests run on several threads, and signals used for time-outs would affect the whole
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "GatewayClient/1.0");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Only an outer bound: the phases are timed by the progress callback.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     long(resolveTimeoutMs + connectTimeoutMs + sendReceiveTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &noteSocket);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &noteReady);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) {
        // The extra authorities join the system's store instead of replacing it.
        char *systemPath = nullptr;
        // Read before CURLOPT_CAINFO is set, to learn the directory of authorities that libcurl
        // was built to use.
        curl_easy_getinfo(curl, CURLINFO_CAPATH, &systemPath);
        const std::string systemStore = systemPath ? systemPath : "";
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
        if (!systemStore.empty())
            curl_easy_setopt(curl, CURLOPT_CAPATH, systemStore.c_str());
#ifdef _WIN32
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (resolved)
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolved);
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (method == "POST")
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // libcurl does not copy the body: the caller's string must live until the transfer has
        // ended. The size is passed separately, so zero bytes inside the body do not cut it short.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &reportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line neither cancelling nor the phase
    // budgets would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // Starts the clocks anew for each attempt and reports an abort caused by a spent budget as a
    // time-out. What remains as CURLE_ABORTED_BY_CALLBACK is a cancel.
    const auto perform = [&transfer, curl] {
        transfer.phases.restart();
        CURLcode code = curl_easy_perform(curl);
        return code == CURLE_ABORTED_BY_CALLBACK && transfer.phases.timedOut
                   ? CURLE_OPERATION_TIMEDOUT
                   : code;
    };
    CURLcode code = perform();
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A time-out is not repeated: it would double the wait for an unreachable endpoint.
    if (code != CURLE_OK && status == 0 && failedBeforeSending(code) &&
        !registration.aborted.load()) {
        // The second attempt starts from a fresh result. The file needs no rewinding: with status
        // 0 nothing has been written to it.
        response = Response();
        transfer.sinkChosen = false;
        transfer.writeError.clear();
        code = perform();
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    response.status = int(status);
    // A time-out before the connection was up happened while sending, as for any other failure
    // to connect.
    const bool beforeSending = code == CURLE_OPERATION_TIMEDOUT ? !transfer.phases.ready
                                                                : failedBeforeSending(code);

    // Stays negative when the server gave no length; the checks against it are then skipped.
    curl_off_t contentLength = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    const bool bodyToFile = fileSink && status == 200;
    // The order matters. A refused write and a cancel come first because their libcurl codes would
    // give a misleading text; then failures without any status, then transfers that broke off
    // after the answer had begun.
    if (!transfer.writeError.empty()) {
        response.error = transfer.writeError;
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        response.error = cancelledText;
    } else if (code != CURLE_OK && status == 0) {
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        response.error =
            noAnswerText(code, transfer.phases, osError, hostPort(), hostName, beforeSending);
    } else if (code == CURLE_PARTIAL_FILE && bodyToFile && contentLength >= 0) {
        response.error = "incomplete transfer: " + std::to_string(response.bytesWritten) +
                         " of " + std::to_string(contentLength) + " bytes";
    } else if (code == CURLE_PARTIAL_FILE) {
        // Said in plain words: the library's own text names a file, and there is none.
        const std::uint64_t received = bodyToFile ? response.bytesWritten : response.body.size();
        response.error = "the answer was cut off after " + std::to_string(received) +
                         (received == 1 ? " byte" : " bytes");
    } else if (code != CURLE_OK) {
        response.error = "transfer interrupted, " + errorText(code);
    } else if (bodyToFile && contentLength >= 0 &&
               std::uint64_t(contentLength) != response.bytesWritten) {
        response.error = "incomplete transfer: " + std::to_string(response.bytesWritten) +
                         " of " + std::to_string(contentLength) + " bytes";
    }

    // libcurl reports the address it would have followed. Not following keeps the request and its
    // token at the configured endpoint.
    if (response.error.empty() && isRedirect(status)) {
        char *location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        response.error = "the server redirected the request" +
                         (location && *location ? " to " + printableUrl(location) : "") +
                         " (HTTP " + std::to_string(status) + "); redirects are not followed";
    }

    // Overrides even a finished answer, so that callers stop when the application closes.
    if (closing.load())
        response.error = cancelledText;

    {
        // Must happen before registration goes out of scope. After cancelAll the set is already
        // empty and the erase does nothing.
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.handles.erase(&registration);
    }
    // The handle outlives this call, so it must let go of both lists before they are freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolved);
    return response;
}

GatewayClient::Response GatewayClient::get(const std::string &path, bool authorised)
{
    return request("GET", path, {}, nullptr, authorised);
}

GatewayClient::Response GatewayClient::list(const std::string &listName,
                                            const std::string &folder)
{
    return request("GET", listPath(listName, folder), {}, nullptr, true);
}

// The restricted form uses its own path and is the only one to send the token. A negative since
// counts as 0.
GatewayClient::Response GatewayClient::notifications(bool restricted, std::int64_t since,
                                                     bool critical)
{
    std::string path = restricted ? "/notifications/licensed" : "/notifications";
    path += "?since=" + std::to_string(since > 0 ? since : 0);
    if (critical)
        path += "&critical=true";
    return request("GET", path, {}, nullptr, restricted);
}

GatewayClient::Response GatewayClient::postFirmwareUpdate(const std::string &json)
{
    return request("POST", "/firmware-updates", json, nullptr, true);
}

// Returns true only when the complete file stands at target. Otherwise the temporary file is
// removed, an existing target is left as it was, and lastError has the reason.
bool GatewayClient::downloadToFile(const std::string &path, const std::filesystem::path &target,
                                   std::uint64_t *bytesOut, std::int64_t expectedSize)
{
    if (bytesOut)
        *bytesOut = 0;
#ifdef _WIN32
    const unsigned long processId = GetCurrentProcessId();
    const unsigned long threadId = GetCurrentThreadId();
#else
    const unsigned long processId = static_cast<unsigned long>(getpid());
    const unsigned long threadId = static_cast<unsigned long>(gettid());
#endif
    // The temporary file lies beside the target so that the final rename stays within one file
    // system. Process and thread id keep two simultaneous downloads of the same file from writing
    // into each other.
    std::filesystem::path temporary = target;
    temporary += ".part" + std::to_string(processId) + "_" + std::to_string(threadId);

#ifdef _WIN32
    std::FILE *file = _wfopen(temporary.c_str(), L"wb");
#else
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
#endif
    if (!file) {
        lastError = "cannot open target file for writing";
        return false;
    }
    // The body arrives in TLS records of at most 16 KiB; fewer, larger writes are faster.
    std::setvbuf(file, nullptr, _IOFBF, fileBufferBytes);
    Response response = exchange("GET", path, {}, file, true, expectedSize);

    // Written through before the move, so the target is never replaced by unwritten data.
    bool closedCleanly = std::fflush(file) == 0;
#ifdef _WIN32
    closedCleanly = _commit(_fileno(file)) == 0 && closedCleanly;
#else
    // The call stands before the &&, so it runs even after a failed flush; likewise fclose below
    // always closes the file.
    closedCleanly = fsync(fileno(file)) == 0 && closedCleanly;
#endif
    closedCleanly = std::fclose(file) == 0 && closedCleanly;
    // An error of the transfer itself is the earlier cause and is not overwritten.
    if (!closedCleanly && response.error.empty())
        response.error = "writing the file failed";

    // Catches a body shorter than listed when the server announced no length, or a length that
    // differs from the list. One that is too long was already stopped in receiveBody.
    if (response.status == 200 && response.error.empty() && expectedSize >= 0 &&
        std::uint64_t(expectedSize) != response.bytesWritten)
        response.error = "incomplete transfer: " + std::to_string(response.bytesWritten) +
                         " of " + std::to_string(expectedSize) + " bytes";

    std::error_code ignored;
    // Any other status, also a 2xx one, carries no file body.
    if (response.status != 200 || !response.error.empty()) {
        std::filesystem::remove(temporary, ignored);
        lastError = response.error.empty()
                        ? "HTTP " + std::to_string(response.status) + ": " + response.body
                        : response.error;
        return false;
    }

    std::error_code moveError;
    // The rename replaces an existing target in one step, so a reader finds either the old file or
    // the new one.
    std::filesystem::rename(temporary, target, moveError);
    if (moveError) {
        std::filesystem::remove(temporary, ignored);
        lastError = "cannot replace target file, " + systemErrorText(moveError);
        return false;
    }
    if (bytesOut)
        *bytesOut = response.bytesWritten;
    return true;
}

bool GatewayClient::download(int listIndex, const std::string &remotePath,
                             const std::filesystem::path &target, std::uint64_t *bytesOut,
                             std::int64_t expectedSize)
{
    return downloadToFile(downloadPath(listName(listIndex), remotePath), target, bytesOut,
                          expectedSize);
}

// The folder is a query value, so its slashes are encoded too: "a/b" becomes "?path=a%2Fb". The
// root folder gets no query.
std::string GatewayClient::listPath(const std::string &listName, const std::string &folder)
{
    std::string path = "/list_" + urlEncode(listName);
    if (!folder.empty() && folder != "/")
        path += "?path=" + urlEncode(folder);
    return path;
}

// Encodes each segment on its own so that the slashes between them remain. Empty segments are
// dropped: "/a//b" adds "/a/b" to the list name.
std::string GatewayClient::downloadPath(const std::string &listName,
                                        const std::string &remotePath)
{
    std::string path = "/" + urlEncode(listName);
    size_t begin = 0;
    while (begin <= remotePath.size()) {
        size_t end = remotePath.find('/', begin);
        if (end == std::string::npos)
            end = remotePath.size();
        if (end > begin)
            path += "/" + urlEncode(remotePath.substr(begin, end - begin));
        // After the last segment begin is one past the size, which ends the loop.
        begin = end + 1;
    }
    return path;
}

std::string GatewayClient::urlEncode(const std::string &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    // The unsigned type matters: bytes from 0x80 up would otherwise give a negative index into
    // hex. A space becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
    for (const unsigned char c : bytes) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string GatewayClient::listName(int index)
{
    if (index == 0)
        return "reglist";
    if (index < 1 || index > 14)
        return {};
    // Odd indexes are firmware lists, even ones datasheets, two per hardware type: 1 and 2 belong
    // to 5001, 14 gives 5001 + 13 / 2 = 5007. Other values return an empty name.
    const int hardwareType = 5001 + (index - 1) / 2;
    return "vlm_" + std::to_string(hardwareType) + (index % 2 ? "_firmware" : "_datasheet");
}

std::string GatewayClient::errorText(unsigned long code)
{
    std::string text = "error " + std::to_string(code);
    // Only codes within libcurl's own range have a text; others are shown as a bare number.
    if (code < static_cast<unsigned long>(CURL_LAST)) {
        const std::string message =
            withoutTrailingPunctuation(curl_easy_strerror(static_cast<CURLcode>(code)));
        if (!message.empty())
            text += " (" + message + ")";
    }
    return text;
}

std::string GatewayClient::hostPort() const
{
    return toUtf8(host) + ":" + std::to_string(port);
}

bool GatewayClient::isClosing()
{
    return closing.load();
}

// Marks the running requests and returns without waiting for them. Each ends by itself at its next
// progress call or lookup check, and its callers get the cancelled text.
void GatewayClient::cancelAll()
{
    OpenRequests &registry = openRequests();
    std::lock_guard<std::mutex> lock(registry.mutex);
    closing.store(true);
    for (OpenRequest *request : registry.handles)
        request->aborted.store(true);
    registry.handles.clear();
}
