#pragma once

#include "Message.h"

#include <QHash>
#include <QString>

// Per-node CAN frame format choice and its learning from received traffic. The port base keeps
// the table (`nodeFormats`) and calls these with its current settings.
namespace NodeFrameFormats {

using Table = QHash<quint8, bool>;

enum CanFrameFormat { Base = 0, Extended = 1, Auto = 2 };

// The format to use for a node: the setting, or under Auto what the node was heard to send.
bool useExtended(const Table &nodeFormats, int canFrameFormat, quint8 node);

// A copy of msg with `ext` chosen, unless telemetry, formatForced or ext already set.
Message prepareForSend(const Table &nodeFormats, int canFrameFormat, bool telemetry,
                       const Message &msg);

// Which of the learning's lines reach the log: a frame kind means something to the user only on
// a CAN bus or behind a CAN gateway; elsewhere the lines are debug lines.
enum class FormatLines {
    Debug,      // no CAN format setting (UDP)
    Mismatches, // a setting that may not fit the node (serial, Base): only the warning
    All,        // CAN adapters, and serial gateways set to Extended or Auto
};

// Updates the table from one received message and logs the info/warning lines. portId names the
// port in those lines. Callers skip this on a Telemetry Protocol interface.
void learnFrameFormat(Table &nodeFormats, int canFrameFormat, const QString &portId,
                      const Message &msg, FormatLines lines);

struct DiscoveryFormats
{
    bool base = false;
    bool extended = false;
};

// Which discovery reads (base, extended or both) go to target address A.
DiscoveryFormats discoveryFormats(const Table &nodeFormats, int canFrameFormat, bool isCan,
                                  quint8 target);

} // namespace NodeFrameFormats
