#pragma once

#include <QMetaType>
#include <QtGlobal>

// Kind of a node, derived from its hardware information; crosses threads in queued signals.
namespace NodeType {

enum VLMNode {
    Rotek = 0,
    DCDC = 1,
    Kestra = 2,
    Gateway = 3,
    Senvo = 4,
    Latchet = 5,
    Tarvel = 6,
    Modem = 7,
    Hollin = 8,
    Unrecognised = 9,
};

// The kind of a node from its hardware information word (register 228): hardware ID in bits
// 31..16, revision in bits 15..8. Hollin is never derived from hardware information.
constexpr VLMNode fromHardwareInfo(quint32 hwInfo)
{
    const quint32 hardwareId = hwInfo >> 16;
    const quint32 revision = (hwInfo >> 8) & 0xFF;
    switch (hardwareId) {
    case 5001:
        return Rotek;
    case 5002:
        return DCDC;
    case 3282:
    case 3330:
        // Older DC/DC boards: only these revisions share the DC/DC register layout.
        return (revision == 2 || revision == 3) ? DCDC : Unrecognised;
    case 5003:
        return Kestra;
    case 5004:
        // One hardware ID for both: revisions 50 to 99 are gateways, all others modems.
        return (revision >= 50 && revision <= 99) ? Gateway : Modem;
    case 5005:
        return Senvo;
    case 5006:
        return Latchet;
    case 5007:
        return Tarvel;
    default:
        return Unrecognised;
    }
}

} // namespace NodeType

Q_DECLARE_METATYPE(NodeType::VLMNode)
