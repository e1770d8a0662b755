/*
 * Decides per node whether base or extended CAN frames are used. learnFrameFormat fills the
 * caller's table from received messages, useExtended combines that table with the setting, and
 * prepareForSend and discoveryFormats build on its answer. No state is kept here, so the table's
 * lifetime and any locking are the caller's concern.
 */
#include "NodeFrameFormats.h"

#include "CommLogging.h"

#include <QDebug>

namespace NodeFrameFormats {

namespace {
const char *formatWord(bool extended)
{
    return extended ? "extended" : "base";
}
} // namespace

bool useExtended(const Table &nodeFormats, int canFrameFormat, quint8 node)
{
    switch (canFrameFormat) {
    case Base:
        return false;
    case Extended:
        return true;
    // Auto, and any value outside the enum, ends here; a node not heard yet gets base frames.
    default:
        return nodeFormats.value(node, false);
    }
}

Message prepareForSend(const Table &nodeFormats, int canFrameFormat, bool telemetry,
                       const Message &msg)
{
    Message out = msg;
    // This can only raise a message to extended: one that already has ext set keeps it, even under
    // the Base setting.
    if (!telemetry && !out.formatForced && !out.ext)
        out.ext = useExtended(nodeFormats, canFrameFormat, out.dest);
    return out;
}

void learnFrameFormat(Table &nodeFormats, int canFrameFormat, const QString &portId,
                      const Message &msg, FormatLines lines)
{
    const int src = msg.src;
    // The category's own filter still applies to the line of the type chosen here.
    const QMessageLogger logger;
    const auto info = [&] {
        return lines == FormatLines::All ? logger.info(lcComm) : logger.debug(lcComm);
    };
    auto it = nodeFormats.find(msg.src);
    if (it == nodeFormats.end()) {
        nodeFormats.insert(msg.src, msg.ext);
        info().noquote() << portId << "node" << src << "uses" << formatWord(msg.ext)
                         << "CAN frames";
        // Checked only when a node enters the table, so a mismatch is told once per node until the
        // table is emptied.
        if (canFrameFormat != Auto && (canFrameFormat == Extended) != msg.ext) {
            QDebug line =
                lines == FormatLines::Debug ? logger.debug(lcComm) : logger.warning(lcComm);
            line.noquote() << portId << "node" << src << "sends" << formatWord(msg.ext)
                           << "but the interface is set to"
                           << (canFrameFormat == Extended ? "Extended" : "Base")
                           << "- consider CAN format Auto";
        }
        return;
    }
    // Once a node is seen sending extended frames it stays extended until the table is emptied.
    if (msg.ext && !it.value()) {
        it.value() = true;
        info().noquote() << portId << "node" << src << "switched to extended CAN frames";
    }
}

DiscoveryFormats discoveryFormats(const Table &nodeFormats, int canFrameFormat, bool isCan,
                                  quint8 target)
{
    // Under Auto an unheard node is asked in both formats, as far as its address allows. On CAN,
    // target 20 gets both reads and target 40 only the extended one. With the setting Base on CAN,
    // target 40 gets none, since base stops at 31 there; a serial port set to Base may still ask
    // it.
    const bool open = canFrameFormat == Auto && !nodeFormats.contains(target);
    const bool baseAllowed = (!isCan && canFrameFormat != Auto) || target <= 31;
    const bool extendedAllowed = isCan || target <= 127;
    const bool extended = useExtended(nodeFormats, canFrameFormat, target);
    DiscoveryFormats formats;
    formats.base = baseAllowed && (open || !extended);
    formats.extended = extendedAllowed && (open || extended);
    return formats;
}

} // namespace NodeFrameFormats
