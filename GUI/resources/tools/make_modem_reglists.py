#!/usr/bin/env python3
"""Writes the two built-in Reglists of the modem status protocol (topside and downhole)."""
import json
import sys
from collections import OrderedDict as OD
from pathlib import Path


def rng(a, b):
    return set(range(a, b + 1))


GROUPS_TS = ["MODEM INFO", "TS MODEM CTRL", "BANK-0 SETTINGS", "DATA PORTS", "DH MODEM CTRL",
             "MONITORING", "SELF TEST", "DIAGNOSTICS", "Tarvel"]

REGS_TS = {
    1: [(0x10, "Serial number"), (0x3D, "Client tag"), (0x19, "Hw info"), (0x1A, "Fw info"),
        (0x0E, "Modem license key"), (0x0F, "Modem options")],
    2: [(0x09, "Status reg"), (0x0B, "Acm control"), (0x40, "Status control"), (0x0A, "Reset ctrl"),
        (0x46, "Flash sanity"), (0x12, "Link status")],
    3: [(0x11, "Tx gain"), (0x07, "Uplink frequency"), (0x08, "Downlink frequency"),
        (0x1D, "Modulation"), (0x0C, "MOD INC thresh"), (0x0D, "MOD DEC thresh"),
        (0x1B, "Retransmissions"), (0x1C, "Max payload packs"), (0x1E, "Max payload data size")],
    4: [(0x04, "Baud uart1"), (0x41, "Addr data port1"), (0x05, "Baud uart2"),
        (0x42, "Addr data port2"), (0x68, "Baud uart4"), (0x73, "Adr data port3"),
        (0x69, "Baud uart5"), (0x74, "Adr data port4")],
    5: [(0x01, "Remote reg adr"), (0x02, "Remote reg data"), (0x03, "Remote reg strobe"),
        (0x00, "Error response")]
       + [r for n in range(3) for r in [(0x6A + n, f"Pcb temp dh {n + 2}"),
                                        (0x6D + n, f"Rx gain dh {n + 2}"),
                                        (0x70 + n, f"Modulation dh {n + 2}"),
                                        (0x75 + n, f"Signal quality dh {n + 2}"),
                                        (0x78 + n, f"Signal quality ts dh {n + 2}")]],
    6: [(0x13, "Pcb temp ts"), (0x14, "Pcb temp dh"), (0x62, "Signal quality dh"),
        (0x63, "Signal quality ts"), (0x15, "Rx gain ts"), (0x16, "Rx gain dh"),
        (0x18, "Traffic data upstream"), (0x17, "Traffic data downstream"), (0x3A, "Crc counter"),
        (0x43, "Crc counter dh"), (0x20, "Serial buffer use"), (0x60, "Supply v mon"),
        (0x61, "Supply i mon")],
    7: [(0x39, "Self test"), (0x3B, "St noise gainmax"), (0x3C, "St noise gainmin"),
        (0x3E, "St current idle"), (0x3F, "St current tx")]
       + [(0x21 + (g - 1) * 8 + (f - 1), f"St result g{g} f{f}") for g in (1, 2, 3) for f in range(1, 9)],
    8: [(0x06, "Freq offset"), (0x1F, "Rx gain att pin active"), (0x45, "Rx fixed gain"),
        (0x44, "Phase sync thresh"), (0x64, "Soft symbol"), (0x65, "Fse filter coeff"),
        (0x66, "Phase rotate"), (0x67, "Ack estimate")],
    9: [(0x7B, "Tarvel config")],
}

WIDE = {0x0C, 0x0D, 0x10, 0x19, 0x1A, 0x1B, 0x3D} | rng(0x64, 0x67)
RO = ({0x00, 0x06, 0x0F} | rng(0x12, 0x14) | rng(0x16, 0x1A) | rng(0x1F, 0x38)
      | {0x3B, 0x3C, 0x3E, 0x3F} | rng(0x60, 0x67) | rng(0x6A, 0x6F) | rng(0x75, 0x7A))
WO = {0x0E}
NV = ({0x04, 0x05} | rng(0x07, 0x09) | rng(0x0B, 0x10) | {0x19, 0x1A, 0x1C, 0x1E, 0x3D}
      | rng(0x40, 0x42) | {0x44, 0x45, 0x68, 0x69, 0x73, 0x74})
HEX = rng(0x00, 0x02) | rng(0x09, 0x0B) | {0x0E, 0x10, 0x12, 0x3D, 0x64, 0x65}
UNITS = {0x13: "degC", 0x14: "degC", 0x6A: "degC", 0x6B: "degC", 0x6C: "degC", 0x17: "bps",
         0x18: "bps", 0x20: "bytes", 0x60: "V", 0x61: "A", 0x70: "bit/sym", 0x71: "bit/sym",
         0x72: "bit/sym"}
PLOT = (rng(0x06, 0x08) | rng(0x11, 0x18) | {0x1B, 0x1D} | rng(0x20, 0x38) | {0x3A}
        | rng(0x60, 0x63) | rng(0x6A, 0x72) | rng(0x75, 0x7A))
DEFAULTS = {0x04: "2", 0x05: "2", 0x1D: "2", 0x42: "2", 0x07: "607", 0x08: "301", 0x41: "1",
            0x73: "3", 0x74: "3"}
VALUES = {0x04: "2"}


def kbps(pairs):
    return OD((c, f"{t} kbps") for c, t in pairs)


BAUD = kbps([(3749, "0.3"), (1874, "0.6"), (937, "1.2"), (468, "2.4"), (233, "4.8"), (116, "9.6"),
             (58, "19.2"), (28, "38.4"), (19, "57.6"), (9, "115.2"), (8, "125"), (7, "140.6"),
             (4, "225"), (3, "281.2"), (2, "375")])
UPLINK = OD((c, f"{k} kHz") for c, k in [(1183, 15), (1119, 16), (1055, 17), (991, 18), (927, 19),
                                          (863, 21), (799, 23), (735, 24), (671, 27), (607, 30),
                                          (575, 31), (543, 33), (511, 35), (479, 38), (463, 39),
                                          (447, 40), (431, 42), (415, 43), (399, 45), (383, 47),
                                          (367, 49)])
DL_KHZ = [15, 16, 17, 18, 19, 21, 23, 25, 27, 30, 31, 33, 35, 38, 41, 44]
DOWNLINK = OD((c, f"{k} kHz") for c, k in zip(
    [589, 557, 525, 493, 461, 429, 397, 365, 333, 301, 285, 269, 253, 237, 221, 205], DL_KHZ))
DOWNLINK_DH = OD((c, f"{k} kHz") for c, k in zip(
    [294, 278, 262, 246, 230, 214, 198, 182, 166, 150, 142, 134, 126, 118, 110, 102], DL_KHZ))
MODULATION = OD([(1, "FSK"), (2, "QAM4"), (4, "QAM16"), (6, "QAM64")])
TARVEL_BAUD = kbps(enumerate(["0.3", "0.6", "1.2", "2.4", "4.8", "9.6", "19.2", "38.4", "115.2",
                              "125", "140.625", "225", "281.250", "375"]))
OFFON = OD([(0, "OFF"), (1, "ON")])
DISEN = OD([(0, "DISABLED"), (1, "ENABLED")])

# Bit fields: (name, mask, enumeration or None).
FIELDS_TS = {
    0x04: [("Baud uart1", 0xFFFF, BAUD)],
    0x05: [("Baud uart2", 0xFFFF, BAUD)],
    0x07: [("Uplink", 0xFFFF, UPLINK)],
    0x08: [("Downlink", 0xFFFF, DOWNLINK)],
    0x09: [("Linktuning enable", 0x1000, DISEN), ("Uart2 enable", 0x2, DISEN),
           ("Stat old enable", 0x4, DISEN), ("Stat new enable", 0x8, DISEN),
           ("Adaptive filter disable", 0x20, OFFON), ("Freq reg disable", 0x40, OFFON),
           ("Uart2 priority enable", 0x80, DISEN), ("Retransmits enable", 0x100, DISEN),
           ("Xon xoff enable", 0x200, DISEN), ("Linkloss keep data / tx token greedy", 0x400, OFFON),
           ("Safe mode enable", 0x2000, DISEN), ("Scramble enable", 0x4000, DISEN)],
    0x0A: [(n, m, OFFON) for n, m in [("Por", 0x1), ("Bor", 0x2), ("Idle", 0x4), ("Sleep", 0x8),
                                      ("Wdto", 0x10), ("Swdten", 0x20), ("Swr", 0x40),
                                      ("Extr", 0x80), ("Vregs", 0x100), ("Cm", 0x200),
                                      ("Vregsf", 0x800), ("Sboren", 0x2000), ("Iopuwr", 0x4000),
                                      ("Trapr", 0x8000)]],
    0x0B: [("Acm enable", 0x1, DISEN)],
    0x0C: [("4QAM to 16QAM", 0x3FF, None), ("16QAM to 64QAM", 0xFFC00, None),
           ("64QAM to 256QAM", 0x3FF00000, None)],
    0x0D: [("16QAM to 4QAM", 0x3FF, None), ("64QAM to 16QAM", 0xFFC00, None),
           ("256QAM to 64QAM", 0x3FF00000, None)],
    0x0F: [("High temp mode", 0x3, OD([(0, "+177 C DH"), (1, "+135 C DH")])),
           ("High capacity mode", 0x1C, OD([(0, "50 kbit/s"), (1, "100 kbit/s"), (2, "200 kbit/s")])),
           ("Options tbd", 0x7E0, None)],
    0x12: [("Link up", 0x1, OFFON), ("Dh data transfer enabled", 0x2, DISEN),
           ("Ts data transfer enabled", 0x4, DISEN), ("Ts rapid freq adjust", 0x8, DISEN),
           ("Equaliser mode", 0x10, OD([(0, "CMA (acquisition)"), (1, "LMS (tracking)")])),
           ("Link tuning active", 0x20, OFFON)],
    0x15: [("Gain setting", 0xFF, None),
           ("Rx gain manual enable", 0x100, OD([(0, "AGC"), (1, "MGC")]))],
    0x1B: [("Retransmit count / Nack limit", 0xFFFF, None), ("Packages dropped", 0xFFFF0000, None)],
    0x1D: [("Modulation", 0xFFFF, MODULATION)],
    0x39: [("Relay position", 0x1, OD([(0, "Inner loop"), (1, "Outer loop")])),
           ("Self test raw", 0xFFFFFFFF, None)],
    0x40: [("Payload status enable", 0x1, DISEN), ("Serial buffer status enable", 0x2, DISEN),
           ("Low priority enable", 0x4, DISEN), ("Dfc enable", 0x8, DISEN),
           ("Usb data3 enable", 0x10, DISEN), ("Ts status rs422 enable", 0x20, DISEN),
           ("Data delay info enable", 0x40, DISEN), ("Tx disable", 0x2000, DISEN),
           ("Custom start cmd enable", 0x4000, DISEN),
           ("Soft reset", 0x8000, OD([(0, "IDLE"), (1, "RESET")]))],
    0x45: [("Gain multiplier ts", 0x7, OD(enumerate(["1x", "2x", "4x", "8x", "16x", "32x", "64x"]))),
           ("Gain multiplier dh", 0x1, OD([(0, "1x"), (1, "2x"), (3, "4x")])),
           ("Samples to skip", 0xFFFF, None)],
    0x46: [("Flash status", 0xFF, OD([(0, "All pages OK"), (1, "Too hot (>60C), write refused"),
                                      (2, "Main config page write failed"),
                                      (3, "Shadow config page write failed")])),
           ("Flash sanity raw", 0xFFFFFFFF, None)],
    0x64: [("Imag symbol value", 0xFFFF, None), ("Real symbol value", 0xFFFF0000, None),
           ("Phase sync correlation value", 0xFFFF, None)],
    0x65: [("Imag coeff value", 0xFFFF, None), ("Real coeff value", 0xFFFF0000, None),
           ("Retransmit counter", 0xFFFF, None)],
    0x66: [("1st rotate phase", 0xFFFF, None), ("2nd rotate phase", 0xFFFF0000, None)],
    0x67: [("1st ack value", 0xFFFF, None), ("2nd ack value", 0xFFFF0000, None)],
    0x7B: [("Data port baud rate", 0xF, TARVEL_BAUD), ("Rs485 baud rate", 0xF0, TARVEL_BAUD),
           ("DAQ output gain", 0xFF00, None)],
}


def field_doc(reg_name, name):
    if name == reg_name:
        return f"{name}: the register's value."
    return f"{name} ({reg_name})."


def reg_doc(name, address, access):
    what = {"RO": "read-only", "WO": "write-only", "": "read-write"}[access]
    return f"{name} (0x{address:02X}), {what} register of the modem status protocol."


def variable(address, name, group_id, group_name, position, over):
    wide = address in WIDE
    access = over.get("access", "RO" if address in RO else "WO" if address in WO else "")
    storage = "NV" if address in NV else "VOL"
    if access == "RO":
        mask = ""
    elif address == 0x0B:
        mask = "1"
    elif address == 0x43:
        mask = "FF"
    else:
        mask = "FFFFFFFF" if wide else "FFFF"
    fmt = over.get("format", "HEX" if address in HEX else
                   "UINT8:UINT8:UINT16" if address in (0x19, 0x1A) else "UINT")
    fields = over.get("fields", FIELDS_TS.get(address, []))
    opts = []
    for fname, fmask, enum in fields:
        opt = OD([("NAME", fname), ("BITMASK", str(fmask))])
        if enum is not None:
            opt["ENUM"] = OD((str(c), OD([("TXT", t)])) for c, t in enum.items())
        opt["DOC"] = field_doc(name, fname)
        opts.append(opt)
    return OD([
        ("NAME", name),
        ("ADDRESS", f"0x{address:02X}"),
        ("VALUE", over.get("value", VALUES.get(address, "0"))),
        ("DEFAULT", over.get("default", DEFAULTS.get(address, "0"))),
        ("MASK", mask),
        ("MASK_OPT", opts),
        ("PROPERTY", f"{'SIZE32' if wide else 'SIZE16'}:{access}::{storage}:::"),
        ("GROUP", f"[GROUP {group_id}:{group_name}:{position}]"),
        ("FORMAT", fmt),
        ("UNIT", UNITS.get(address, "")),
        ("PLOT", "S" if address in PLOT else ""),
        ("DEBUG", ""),
        ("DOC", reg_doc(name, address, access)),
    ])


def topside():
    variables = []
    for gid, regs in REGS_TS.items():
        for pos, (address, name) in enumerate(regs):
            variables.append(variable(address, name, gid, GROUPS_TS[gid - 1], pos, {}))
    meta = OD([
        ("name", "VLM Telemetry modem - Modem Status protocol"),
        ("reference", "VLM-500400-903 rev O - Modem Status Protocol Register Description"),
        ("applies_to", "HW ID 5004, FW < 9"),
        ("note", "One entry per address from 0x00 to 0x7B, every documented bit field as a child. "
                 "The tree follows the group convention of the other Reglists. The views bind by "
                 "name, so names, addresses and masks must not change. A register with one "
                 "documented field is a plain scalar. Addresses 0x47 to 0x5F are not defined by "
                 "the protocol. Downhole modems 2 to 4 exist only on firmware major 8."),
        ("hierarchy", [f"{g}:0" for g in GROUPS_TS]),
    ])
    return OD([("metadata", meta), ("variables", variables)])


DH_ADDRESSES = (rng(0x04, 0x06) | rng(0x08, 0x0A) | rng(0x10, 0x14) | rng(0x16, 0x42)
                | rng(0x44, 0x46) | rng(0x60, 0x62) | rng(0x64, 0x67))
GROUPS_DH = {1: (1, "MODEM INFO"), 2: (2, "MODEM CTRL"), 3: (3, "SETTINGS"), 4: (4, "DATA PORTS"),
             6: (6, "MONITORING"), 7: (7, "SELF TEST"), 8: (8, "DIAGNOSTICS")}


def downhole():
    dh_fields_09 = [("Uart2 RS485 mode enable", 0x2, DISEN), ("Uart2 dataport enable", 0x4, DISEN),
                    ("Uart2 priority enable", 0x80, DISEN), ("Retransmits enable", 0x100, DISEN),
                    ("Xon xoff enable", 0x200, DISEN),
                    ("Linkloss keep data / tx token greedy", 0x400, DISEN),
                    ("Dh gateway enable", 0x800, DISEN), ("Scramble enable", 0x4000, DISEN),
                    ("Token release enable", 0x8000, DISEN)]
    keep_40 = ["Payload status enable", "Serial buffer status enable", "Low priority enable",
               "Dfc enable", "Custom start cmd enable", "Soft reset"]
    overrides = {
        0x11: {"name": "Tx gain dh", "fields": [("Tx gain dh", 0x7, None)], "default": "3"},
        0x08: {"default": "150", "fields": [("Downlink", 0xFFFF, DOWNLINK_DH)]},
        0x10: {"format": "UINT"},
        0x1D: {"access": "RO"},
        0x09: {"fields": dh_fields_09},
        0x40: {"fields": [f for f in FIELDS_TS[0x40] if f[0] in keep_40]},
    }
    variables = []
    for gid, regs in REGS_TS.items():
        if gid not in GROUPS_DH:
            continue
        new_id, gname = GROUPS_DH[gid]
        pos = 0
        for address, name in regs:
            if address not in DH_ADDRESSES:
                continue
            over = overrides.get(address, {})
            variables.append(variable(address, over.get("name", name), new_id, gname, pos, over))
            pos += 1
    meta = OD([
        ("name", "VLM Telemetry downhole modem - Modem Status protocol"),
        ("reference", "VLM-500400-903 rev O Modem Status Protocol Register Description"),
        ("applies_to", "Downhole modem status port (TTL UART on signal connector, 125000 baud)"),
        ("note", "The subset that a downhole modem implements; names, addresses and masks equal "
                 "the topside list. Left out are the topside-only registers: the remote-register "
                 "gateway 0x01 to 0x03, ACM control, the modulation thresholds, the pair 0x0E and "
                 "0x0F, the topside receive gain and signal quality, the downhole CRC counter, the "
                 "per-modem mirrors 0x68 to 0x7A, the Tarvel configuration and the error "
                 "response. 0x41 and 0x42 are the modem's own port addresses here. CRC counter "
                 "0x3A, transmit gain bits 2..0 at 0x11 and the soft-reset bit 15 of status "
                 "control are kept because the firmware implements them."),
        ("hierarchy", [f"{g}:0" for _, g in GROUPS_DH.values()]),
    ])
    return OD([("metadata", meta), ("variables", variables)])


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "reglists")
    for name, doc in (("Reglist_ModemStatus.json", topside()),
                      ("Reglist_ModemStatus_DH.json", downhole())):
        (out / name).write_text(json.dumps(doc, indent=2, ensure_ascii=False) + "\n",
                                encoding="utf-8")


if __name__ == "__main__":
    main()
