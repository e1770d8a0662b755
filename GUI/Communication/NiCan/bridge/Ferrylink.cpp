// Ferrylink: relays the CAN frames of one NI-CAN interface to Quaysight over a local pipe.
// Exit codes: 0 the run ended (shutdown record, client gone, pipe failed), 1 the channel did not
// open, 2 the pipe was not created or no client came, 3 a bad command line.

#include "BridgeCommandLine.h"
#include "BridgeRecords.h"
#include "CanChannel.h"
#include "LogLine.h"
#include "NiCanLibrary.h"
#include "PipeServer.h"

#include <QCoreApplication>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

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

} // namespace

int main(int argc, char **argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    const BridgeCommandLine args = BridgeCommandLine::parse(text);

    QCoreApplication app(argc, argv);
    if (!args.error.empty()) {
        logLine(args.error);
        return exitBadCommandLine;
    }
    logLine("Ferrylink starting: iface=" + args.interfaceName +
            " baud=" + std::to_string(args.bitRate));

    NiCanLibrary driver;
    std::string loadError;
    if (!driver.load(QCoreApplication::applicationDirPath().toStdString(), loadError)) {
        logLine("Failed to open CAN channel '" + args.interfaceName + "': " + loadError);
        return 1;
    }
    return run(driver, args);
}
