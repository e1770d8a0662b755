// nodesim: plays VLM nodes so that Quaysight can be tried without hardware.
//
//   nodesim                      one node (5) on UDP: listens on 49152, sends to 65533 on
//   127.0.0.1,
//                                streams registers 10 and 11 once a second
//   nodesim --node 5 --node 7:0x138A0200 --periodic 500 --status-registers 10,11
//   nodesim --node 3 --node 5 --periodic 10 --status-registers 0x20,0x21 --ramp
//   nodesim --serial             serves one end of a socat pty pair and prints the other
//   nodesim --can /tmp/bus       plays the nodes on the virtual CAN bus of the adapter doubles
#include "NodeSimulator.h"
#include "SocatPtyPair.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Builds a NodeSimulator from the command line, gives its nodes register values and periodic
// messages, connects it to one transport (virtual CAN, a serial pty or UDP) and runs the Qt event
// loop until a signal ends it. Nodes and their timing are set up before the transport is opened. A
// refused option value ends the program with 2, and a transport that does not open ends it with 1.
// The pipe carries a signal from its handler into the event loop.
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions; write is one, while Qt's quit is
// not. The byte makes the pipe readable, and the notifier in main then quits from the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
#endif

// Base 0 lets the prefix choose the base, so "0x20" gives 32 and "20" gives 20. On failure out is
// overwritten with 0, so a default stored there beforehand is lost.
bool parseNumber(const QString &text, quint32 &out)
{
    bool ok = false;
    out = text.trimmed().toUInt(&ok, 0);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the timers and the socket notifier, which depend on its event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nodesim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays VLM nodes over UDP or a serial line."));
    parser.addHelpOption();
    const QCommandLineOption nodeOpt(
        QStringLiteral("node"),
        QStringLiteral("A node: id[:hwInfo[:fwInfo[:build]]] (numbers decimal or 0x hex). "
                       "Repeat for more nodes; the same id twice plays two nodes on one address."),
        QStringLiteral("node"));
    const QCommandLineOption listenOpt(QStringLiteral("listen-port"),
                                       QStringLiteral("UDP port the nodes listen on (default "
                                                      "49152, the program's send port)."),
                                       QStringLiteral("port"), QStringLiteral("49152"));
    const QCommandLineOption programPortOpt(
        QStringLiteral("program-port"),
        QStringLiteral("UDP port the program receives on (default 65533)."), QStringLiteral("port"),
        QStringLiteral("65533"));
    const QCommandLineOption hostOpt(QStringLiteral("host"),
                                     QStringLiteral("Address to listen on and send to (default "
                                                    "127.0.0.1)."),
                                     QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption programAddressOpt(
        QStringLiteral("program-address"),
        QStringLiteral("The program's own node address (default 0)."), QStringLiteral("n"),
        QStringLiteral("0"));
    const QCommandLineOption periodicOpt(
        QStringLiteral("periodic"),
        QStringLiteral("Send periodic status messages every ms milliseconds (default 1000, so "
                       "that the program's default discovery hears the nodes; 0 is off)."),
        QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption statusRegsOpt(
        QStringLiteral("status-registers"),
        QStringLiteral("Registers carried by the periodic status messages (default 10,11)."),
        QStringLiteral("list"), QStringLiteral("10,11"));
    const QCommandLineOption plainOpt(QStringLiteral("no-framing"),
                                      QStringLiteral("Packets without STX/ETX framing."));
    const QCommandLineOption serialOpt(
        QStringLiteral("serial"),
        QStringLiteral("Serve one end of a socat pty pair instead of UDP; prints the other end."));
    const QCommandLineOption telemetryOpt(
        QStringLiteral("telemetry"),
        QStringLiteral("With --serial: the Telemetry Protocol (7-byte frames, node 1)."));
    const QCommandLineOption canOpt(
        QStringLiteral("can"),
        QStringLiteral("Play the nodes on the virtual CAN bus in this folder (the folder the "
                       "adapter doubles find in QUAYSIGHT_VCAN_BUS)."),
        QStringLiteral("folder"));
    const QCommandLineOption rampOpt(
        QStringLiteral("ramp"),
        QStringLiteral("Each status register counts up by one with every periodic message, in "
                       "place of the default live values."));
    parser.addOptions({nodeOpt, listenOpt, programPortOpt, hostOpt, programAddressOpt, periodicOpt,
                       statusRegsOpt, rampOpt, plainOpt, serialOpt, telemetryOpt, canOpt});
    // Handles --help and unknown options by itself and exits the program in those cases.
    parser.process(app);

    NodeSimulator sim;
    quint32 programAddress = 0;
    // The limit of 255 keeps the cast to quint8 below from cutting off bits.
    if (!parseNumber(parser.value(programAddressOpt), programAddress) || programAddress > 255) {
        std::fprintf(stderr, "nodesim: bad --program-address\n");
        return 2;
    }
    sim.setHostAddress(quint8(programAddress));

    const bool telemetry = parser.isSet(telemetryOpt);
    if (telemetry && !parser.isSet(serialOpt)) {
        std::fprintf(stderr, "nodesim: --telemetry needs --serial\n");
        return 2;
    }
    // Telemetry is tested first, so --no-framing has no effect together with --telemetry.
    sim.setFormat(telemetry                ? SimWire::Format::Telemetry
                  : parser.isSet(plainOpt) ? SimWire::Format::Plain
                                           : SimWire::Format::Framed);

    // The ids are kept for the set-up of the periodic messages and for the live value timer, which
    // refers to this list while the event loop runs.
    QList<quint8> ids;
    if (telemetry) {
        sim.addTelemetryNode(0x138C0A00, 0x00000905);
        ids.append(1);
    } else {
        // The telemetry branch above never looks at --node; its single node is fixed.
        QStringList nodeArgs = parser.values(nodeOpt);
        if (nodeArgs.isEmpty())
            nodeArgs << QStringLiteral("5");
        for (const QString &nodeArg : std::as_const(nodeArgs)) {
            const QStringList parts = nodeArg.split(QLatin1Char(':'));
            // Defaults for the parts left out. "7:0x138A0200" replaces the first two and keeps
            // 0x00010203 and 100.
            quint32 fields[4] = {0, 0x138A0100, 0x00010203, 100};
            // More than four parts must be refused before the loop, which would otherwise write
            // past the end of fields. An empty part, as in "5::1", fails to parse and is refused
            // too.
            bool ok = parts.size() <= 4;
            for (int i = 0; ok && i < parts.size(); ++i)
                ok = parseNumber(parts[i], fields[i]);
            if (!ok || fields[0] > 127) {
                std::fprintf(stderr, "nodesim: bad --node %s\n", qPrintable(nodeArg));
                return 2;
            }
            NodeSimulator::Node &node =
                sim.addNode(quint8(fields[0]), fields[1], fields[2], fields[3]);
            NodeSimulator::setExampleValues(node);
            ids.append(quint8(fields[0]));
        }
    }

    quint32 periodMs = 0;
    // The result is not checked: text that is not a number leaves 0, which turns the periodic
    // messages off.
    parseNumber(parser.value(periodicOpt), periodMs);
    // The modem of the Telemetry Protocol streams nothing unless asked to.
    if (telemetry && !parser.isSet(periodicOpt))
        periodMs = 0;
    // Live values: register 10 counts the periods, register 11 wanders around the setpoint.
    QTimer liveValues;
    // Captures sim and ids by reference, which holds because both are locals of main and outlive
    // app.exec(). A null node is skipped.
    QObject::connect(&liveValues, &QTimer::timeout, &sim, [&sim, &ids] {
        for (quint8 id : std::as_const(ids)) {
            if (NodeSimulator::Node *node = sim.node(id))
                NodeSimulator::stepExampleValues(*node);
        }
    });
    const bool ramp = parser.isSet(rampOpt);
    // Stepping the example values would disturb the registers that --ramp counts up, so the timer
    // runs only without it.
    if (periodMs > 0 && !telemetry && !ramp)
        liveValues.start(int(periodMs));
    if (periodMs > 0) {
        QList<quint8> regs;
        for (const QString &r : parser.value(statusRegsOpt).split(QLatin1Char(','))) {
            quint32 reg = 0;
            // Entries that are not numbers or exceed 255 are dropped without a message:
            // "10,abc,300" leaves just register 10.
            if (parseNumber(r, reg) && reg <= 255)
                regs.append(quint8(reg));
        }
        for (quint8 id : std::as_const(ids)) {
            sim.setPeriodic(id, int(periodMs), regs);
            if (!ramp)
                continue;
            // Several nodes may share one id, so the index goes up until sim.node returns null,
            // and each of them gets the ramp.
            for (int i = 0; NodeSimulator::Node *node = sim.node(id, i); ++i) {
                for (quint8 reg : std::as_const(regs))
                    node->rampingRegisters.insert(reg);
            }
        }
    }

    // Declared outside the serial branch because the pty pair must last as long as app.exec()
    // runs.
    SocatPtyPair pty;
    // The order decides when several transports are given: --can wins over --serial, and UDP is
    // used when neither is set.
    if (parser.isSet(canOpt)) {
        if (!sim.openCan(parser.value(canOpt)))
            return 1;
        std::printf("nodesim: nodes on the virtual CAN bus in %s\n",
                    qPrintable(parser.value(canOpt)));
    } else if (parser.isSet(serialOpt)) {
        // The serial side is opened only after the pair has started, since pty.first() names one
        // of its ends.
        if (!pty.start() || !sim.openSerial(pty.first())) {
            std::fprintf(stderr, "nodesim: %s\n", qPrintable(pty.errorString()));
            return 1;
        }
        std::printf("nodesim: nodes on serial line; open %s in Quaysight "
                    "(QUAYSIGHT_EXTRA_SERIAL_PORTS=%s)\n",
                    qPrintable(pty.second()), qPrintable(pty.second()));
    } else {
        quint32 listen = 0;
        quint32 programPort = 0;
        const QHostAddress host(parser.value(hostOpt));
        // QHostAddress parses numeric addresses and does not look up host names, so a name leaves
        // it null. The port limits protect the casts to quint16 below.
        if (host.isNull() || !parseNumber(parser.value(listenOpt), listen) || listen > 65535 ||
            !parseNumber(parser.value(programPortOpt), programPort) || programPort > 65535) {
            std::fprintf(stderr, "nodesim: bad address or port\n");
            return 2;
        }
        if (!sim.listenUdp(quint16(listen), quint16(programPort), host))
            return 1;
        std::printf("nodesim: nodes on UDP %s: listening on %u, sending to %u\n",
                    qPrintable(host.toString()), listen, programPort);
    }
    // Output to a pipe or file is buffered, so without the flush a script waiting for the line
    // above might not see it while the event loop runs.
    std::fflush(stdout);

#ifdef Q_OS_UNIX
    // Quit cleanly on Ctrl-C so that socat is stopped with us.
    if (::pipe(signalPipe) == 0) {
        // Installed only once the pipe exists, so that onSignal has a valid descriptor to write
        // to.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    QSocketNotifier quitNotifier(signalPipe[0], QSocketNotifier::Read);
    // Leaving through quit makes exec return, so main ends normally and the destructors of its
    // locals run; the signals' default action would skip them.
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
#endif
    return app.exec();
}
