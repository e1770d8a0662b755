// Ferrylink: relays the CAN frames of one NI-CAN interface to Quaysight over a local pipe.
// Exit codes: 0 the run ended (shutdown record, client gone, pipe failed), 1 the channel did not
// open, 2 the pipe was not created or no client came, 3 a bad command line.

#include "BridgeCommandLine.h"
#include "BridgeRecords.h"
#include "CanChannel.h"
#include "LogLine.h"
#include "NiCanLibrary.h"
#include "PipeServer.h"
#include "WideText.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <csignal>
#include <unistd.h>
#endif

namespace {

constexpr int exitBadCommandLine = 3;

int run(const NiCanLibrary &driver, const BridgeCommandLine &args)
{
    CanChannel channel(driver, args.interfaceName, args.bitRate);
    if (!channel.open()) {
        logLine("Failed to open CAN channel '" + args.interfaceName +
                "': " + driver.statusText(channel.lastStatus, 512));
        return 1;
    }

    // Declared after the channel, so it goes first when the run ends.
    std::optional<PipeServer> server;
    server.emplace();
    if (!server->createAndWait()) {
        logLine("Failed to create pipe or wait for client.");
        channel.close();
        return 2;
    }
    const auto toPipe = [&server](const CanFrame &frame) { server->pushReceivedFrame(frame); };
    channel.startReceiving(toPipe);
    logLine("Bridge running.");

    while (server->poll()) {
        if (channel.fault) {
            logLine("Bridge: CAN channel reported a fault, attempting automatic recovery...");
            logLine("CanChannel: attempting automatic recovery (close + reopen)");
            channel.close();
            if (channel.open()) {
                channel.fault = false;
                channel.startReceiving(toPipe);
                logLine("Bridge: CAN channel recovered, receiving resumed.");
            } else {
                logLine("CanChannel: automatic recovery failed, will retry");
            }
        }

        CanFrame record;
        while (server->takeTransmitFrame(record)) {
            if (!channel.isOpen)
                continue;
            NiCanTimedFrame frame = BridgeRecord::toDriverFrame(record);
            channel.lastStatus = driver.write(channel.handle, sizeof frame, &frame);
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    logLine("Pipe closed \xE2\x80\x94 shutting down.");
    channel.close();
    logLine("Ferrylink exited cleanly.");
    return 0;
}

// The folder of the running program, where the driver library may sit beside it.
std::string programFolder()
{
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash);
    return narrow(path);
#else
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    const std::string path(buffer, std::size_t(n));
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
#endif
}

int runCommandLine(std::string_view text)
{
    const BridgeCommandLine args = BridgeCommandLine::parse(text);
    if (!args.error.empty()) {
        logLine(args.error);
        return exitBadCommandLine;
    }
    logLine("Ferrylink starting: iface=" + args.interfaceName +
            " baud=" + std::to_string(args.bitRate));

    NiCanLibrary driver;
    std::string loadError;
    if (!driver.load(programFolder(), loadError)) {
        logLine("Failed to open CAN channel '" + args.interfaceName + "': " + loadError);
        return 1;
    }
    return run(driver, args);
}

} // namespace

#ifdef _WIN32
// A program without a console: its command line is the text after the program's name.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    return runCommandLine(commandLine ? std::string_view(commandLine) : std::string_view());
}
#else
int main(int argc, char **argv)
{
    // A desktop program that went away must not kill the bridge through its log or its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return runCommandLine(text);
}
#endif
