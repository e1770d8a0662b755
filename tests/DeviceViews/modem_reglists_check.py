#!/usr/bin/env python3
"""Checks the two built-in modem status Reglists against the register tables of the protocol.

Usage: modem_reglists_check.py TOPSIDE.json DOWNHOLE.json. Prints "ok" or the differences and
exits non-zero."""
import json
import re
import sys

problems = []


def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: got {got!r}, want {want!r}")


def span(text):
    """'0x12-0x14,0x3B' -> set of addresses."""
    out = set()
    for part in text.split(","):
        a, _, b = part.partition("-")
        lo = int(a, 16)
        out.update(range(lo, int(b, 16) + 1) if b else [lo])
    return out


# Topside registers by group, as the protocol document lists them.
TOPSIDE = """
1 MODEM INFO|10 Serial number|3D Client tag|19 Hw info|1A Fw info|0E Modem license key|0F Modem options
2 TS MODEM CTRL|09 Status reg|0B Acm control|40 Status control|0A Reset ctrl|46 Flash sanity|12 Link status
3 BANK-0 SETTINGS|11 Tx gain|07 Uplink frequency|08 Downlink frequency|1D Modulation|0C MOD INC thresh|0D MOD DEC thresh|1B Retransmissions|1C Max payload packs|1E Max payload data size
4 DATA PORTS|04 Baud uart1|41 Addr data port1|05 Baud uart2|42 Addr data port2|68 Baud uart4|73 Adr data port3|69 Baud uart5|74 Adr data port4
5 DH MODEM CTRL|01 Remote reg adr|02 Remote reg data|03 Remote reg strobe|00 Error response|6A Pcb temp dh 2|6D Rx gain dh 2|70 Modulation dh 2|75 Signal quality dh 2|78 Signal quality ts dh 2|6B Pcb temp dh 3|6E Rx gain dh 3|71 Modulation dh 3|76 Signal quality dh 3|79 Signal quality ts dh 3|6C Pcb temp dh 4|6F Rx gain dh 4|72 Modulation dh 4|77 Signal quality dh 4|7A Signal quality ts dh 4
6 MONITORING|13 Pcb temp ts|14 Pcb temp dh|62 Signal quality dh|63 Signal quality ts|15 Rx gain ts|16 Rx gain dh|18 Traffic data upstream|17 Traffic data downstream|3A Crc counter|43 Crc counter dh|20 Serial buffer use|60 Supply v mon|61 Supply i mon
7 SELF TEST|39 Self test|3B St noise gainmax|3C St noise gainmin|3E St current idle|3F St current tx
8 DIAGNOSTICS|06 Freq offset|1F Rx gain att pin active|45 Rx fixed gain|44 Phase sync thresh|64 Soft symbol|65 Fse filter coeff|66 Phase rotate|67 Ack estimate
9 Tarvel|7B Tarvel config
"""

WIDE = span("0C,0D,10,19,1A,1B,3D,64-67")
READ_ONLY = span("00,06,0F,12-14,16-1A,1F-38,3B,3C,3E,3F,60-67,6A-6F,75-7A")
WRITE_ONLY = span("0E")
NON_VOLATILE = span("04,05,07-09,0B-10,19,1A,1C,1E,3D,40-42,44,45,68,69,73,74")
HEX = span("00-02,09-0B,0E,10,12,3D,64,65")
PLOTTED = span("06-08,11-18,1B,1D,20-38,3A,60-63,6A-72,75-7A")
UNIT = {**{a: "degC" for a in span("13,14,6A-6C")}, 0x17: "bps", 0x18: "bps", 0x20: "bytes",
        0x60: "V", 0x61: "A", **{a: "bit/sym" for a in span("70-72")}}
DEFAULT = {0x04: "2", 0x05: "2", 0x1D: "2", 0x42: "2", 0x07: "607", 0x08: "301", 0x41: "1",
           0x73: "3", 0x74: "3"}

KBPS = "3749=0.3 kbps;1874=0.6 kbps;937=1.2 kbps;468=2.4 kbps;233=4.8 kbps;116=9.6 kbps;58=19.2 kbps;28=38.4 kbps;19=57.6 kbps;9=115.2 kbps;8=125 kbps;7=140.6 kbps;4=225 kbps;3=281.2 kbps;2=375 kbps"
UP = "1183=15 kHz;1119=16 kHz;1055=17 kHz;991=18 kHz;927=19 kHz;863=21 kHz;799=23 kHz;735=24 kHz;671=27 kHz;607=30 kHz;575=31 kHz;543=33 kHz;511=35 kHz;479=38 kHz;463=39 kHz;447=40 kHz;431=42 kHz;415=43 kHz;399=45 kHz;383=47 kHz;367=49 kHz"
DOWN = "589=15 kHz;557=16 kHz;525=17 kHz;493=18 kHz;461=19 kHz;429=21 kHz;397=23 kHz;365=25 kHz;333=27 kHz;301=30 kHz;285=31 kHz;269=33 kHz;253=35 kHz;237=38 kHz;221=41 kHz;205=44 kHz"
DOWN_DH = "294=15 kHz;278=16 kHz;262=17 kHz;246=18 kHz;230=19 kHz;214=21 kHz;198=23 kHz;182=25 kHz;166=27 kHz;150=30 kHz;142=31 kHz;134=33 kHz;126=35 kHz;118=38 kHz;110=41 kHz;102=44 kHz"
TARVEL = "0=0.3 kbps;1=0.6 kbps;2=1.2 kbps;3=2.4 kbps;4=4.8 kbps;5=9.6 kbps;6=19.2 kbps;7=38.4 kbps;8=115.2 kbps;9=125 kbps;10=140.625 kbps;11=225 kbps;12=281.250 kbps;13=375 kbps"
OO = "0=OFF;1=ON"
DE = "0=DISABLED;1=ENABLED"

# Register: list of "name/mask/enumeration" (enumeration "" for none).
FIELDS = {
    0x04: [f"Baud uart1/FFFF/{KBPS}"], 0x05: [f"Baud uart2/FFFF/{KBPS}"],
    0x07: [f"Uplink/FFFF/{UP}"], 0x08: [f"Downlink/FFFF/{DOWN}"],
    0x09: [f"Linktuning enable/1000/{DE}", f"Uart2 enable/2/{DE}", f"Stat old enable/4/{DE}",
           f"Stat new enable/8/{DE}", f"Adaptive filter disable/20/{OO}",
           f"Freq reg disable/40/{OO}", f"Uart2 priority enable/80/{DE}",
           f"Retransmits enable/100/{DE}", f"Xon xoff enable/200/{DE}",
           f"Linkloss keep data / tx token greedy/400/{OO}", f"Safe mode enable/2000/{DE}",
           f"Scramble enable/4000/{DE}"],
    0x0A: [f"{n}/{m}/{OO}" for n, m in [("Por", "1"), ("Bor", "2"), ("Idle", "4"), ("Sleep", "8"),
                                         ("Wdto", "10"), ("Swdten", "20"), ("Swr", "40"),
                                         ("Extr", "80"), ("Vregs", "100"), ("Cm", "200"),
                                         ("Vregsf", "800"), ("Sboren", "2000"),
                                         ("Iopuwr", "4000"), ("Trapr", "8000")]],
    0x0B: [f"Acm enable/1/{DE}"],
    0x0C: ["4QAM to 16QAM/3FF/", "16QAM to 64QAM/FFC00/", "64QAM to 256QAM/3FF00000/"],
    0x0D: ["16QAM to 4QAM/3FF/", "64QAM to 16QAM/FFC00/", "256QAM to 64QAM/3FF00000/"],
    0x0F: ["High temp mode/3/0=+177 C DH;1=+135 C DH",
           "High capacity mode/1C/0=50 kbit/s;1=100 kbit/s;2=200 kbit/s", "Options tbd/7E0/"],
    0x12: [f"Link up/1/{OO}", f"Dh data transfer enabled/2/{DE}",
           f"Ts data transfer enabled/4/{DE}", f"Ts rapid freq adjust/8/{DE}",
           "Equaliser mode/10/0=CMA (acquisition);1=LMS (tracking)",
           f"Link tuning active/20/{OO}"],
    0x15: ["Gain setting/FF/", "Rx gain manual enable/100/0=AGC;1=MGC"],
    0x1B: ["Retransmit count / Nack limit/FFFF/", "Packages dropped/FFFF0000/"],
    0x1D: ["Modulation/FFFF/1=FSK;2=QAM4;4=QAM16;6=QAM64"],
    0x39: ["Relay position/1/0=Inner loop;1=Outer loop", "Self test raw/FFFFFFFF/"],
    0x40: [f"Payload status enable/1/{DE}", f"Serial buffer status enable/2/{DE}",
           f"Low priority enable/4/{DE}", f"Dfc enable/8/{DE}", f"Usb data3 enable/10/{DE}",
           f"Ts status rs422 enable/20/{DE}", f"Data delay info enable/40/{DE}",
           f"Tx disable/2000/{DE}", f"Custom start cmd enable/4000/{DE}",
           "Soft reset/8000/0=IDLE;1=RESET"],
    0x45: ["Gain multiplier ts/7/0=1x;1=2x;2=4x;3=8x;4=16x;5=32x;6=64x",
           "Gain multiplier dh/1/0=1x;1=2x;3=4x", "Samples to skip/FFFF/"],
    0x46: ["Flash status/FF/0=All pages OK;1=Too hot (>60C), write refused;"
           "2=Main config page write failed;3=Shadow config page write failed",
           "Flash sanity raw/FFFFFFFF/"],
    0x64: ["Imag symbol value/FFFF/", "Real symbol value/FFFF0000/",
           "Phase sync correlation value/FFFF/"],
    0x65: ["Imag coeff value/FFFF/", "Real coeff value/FFFF0000/", "Retransmit counter/FFFF/"],
    0x66: ["1st rotate phase/FFFF/", "2nd rotate phase/FFFF0000/"],
    0x67: ["1st ack value/FFFF/", "2nd ack value/FFFF0000/"],
    0x7B: [f"Data port baud rate/F/{TARVEL}", f"Rs485 baud rate/F0/{TARVEL}",
           "DAQ output gain/FF00/"],
}


def parse_fields(specs):
    out = []
    for spec in specs:
        # Names and texts may hold "/" ("Linkloss keep data / tx token greedy", "kbit/s").
        name, mask, enum = re.match(r"^(.+?)/([0-9A-F]+)/(.*)$", spec).groups()
        pairs = {}
        if enum:
            for item in enum.split(";"):
                code, _, text = item.partition("=")
                pairs[code] = text
        out.append((name, str(int(mask, 16)), pairs))
    return out


def topside_table():
    regs = []
    for line in TOPSIDE.strip().splitlines():
        head, *items = line.split("|")
        gid, _, gname = head.partition(" ")
        entries = [(int(i[:2], 16), i[3:]) for i in items]
        if gname == "SELF TEST":
            entries += [(0x21 + 8 * g + f, f"St result g{g + 1} f{f + 1}")
                        for g in range(3) for f in range(8)]
        for pos, (addr, name) in enumerate(entries):
            regs.append(dict(addr=addr, name=name, gid=int(gid), gname=gname, pos=pos))
    for r in regs:
        a = r["addr"]
        access = "RO" if a in READ_ONLY else "WO" if a in WRITE_ONLY else ""
        r.update(
            width="SIZE32" if a in WIDE else "SIZE16", access=access,
            storage="NV" if a in NON_VOLATILE else "VOL",
            format="HEX" if a in HEX else "UINT8:UINT8:UINT16" if a in (0x19, 0x1A) else "UINT",
            unit=UNIT.get(a, ""), plot="S" if a in PLOTTED else "",
            default=DEFAULT.get(a, "0"), value="2" if a == 0x04 else "0",
            fields=parse_fields(FIELDS.get(a, [])))
    return regs


def mask_for(r):
    if r["access"] == "RO":
        return ""
    if r["addr"] == 0x0B:
        return "1"
    if r["addr"] == 0x43:
        return "FF"
    return "FFFFFFFF" if r["width"] == "SIZE32" else "FFFF"


def downhole_table(top):
    keep = span("04-06,08-0A,10-14,16-42,44-46,60-62,64-67")
    rename = {"TS MODEM CTRL": "MODEM CTRL", "BANK-0 SETTINGS": "SETTINGS"}
    dh_09 = [f"Uart2 RS485 mode enable/2/{DE}", f"Uart2 dataport enable/4/{DE}",
             f"Uart2 priority enable/80/{DE}", f"Retransmits enable/100/{DE}",
             f"Xon xoff enable/200/{DE}", f"Linkloss keep data / tx token greedy/400/{DE}",
             f"Dh gateway enable/800/{DE}", f"Scramble enable/4000/{DE}",
             f"Token release enable/8000/{DE}"]
    keep_40 = {"Payload status enable", "Serial buffer status enable", "Low priority enable",
               "Dfc enable", "Custom start cmd enable", "Soft reset"}
    regs = []
    positions = {}
    for r in top:
        if r["addr"] not in keep:
            continue
        d = dict(r)
        d["gname"] = rename.get(r["gname"], r["gname"])
        d["pos"] = positions.get(d["gname"], 0)
        positions[d["gname"]] = d["pos"] + 1
        a = d["addr"]
        if a == 0x11:
            d.update(name="Tx gain dh", default="3", fields=parse_fields(["Tx gain dh/7/"]))
        elif a == 0x08:
            d.update(default="150", fields=parse_fields([f"Downlink/FFFF/{DOWN_DH}"]))
        elif a == 0x10:
            d["format"] = "UINT"
        elif a == 0x1D:
            d["access"] = "RO"
        elif a == 0x09:
            d["fields"] = parse_fields(dh_09)
        elif a == 0x40:
            d["fields"] = [f for f in d["fields"] if f[0] in keep_40]
        regs.append(d)
    return regs


KEY_ORDER = ["NAME", "ADDRESS", "VALUE", "DEFAULT", "MASK", "MASK_OPT", "PROPERTY", "GROUP",
             "FORMAT", "UNIT", "PLOT", "DEBUG", "DOC"]


def check_file(path, regs, meta):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    for key, want in meta.items():
        expect(f"{path} metadata {key}", doc["metadata"].get(key), want)
    if not doc["metadata"].get("note"):
        problems.append(f"{path}: metadata note missing")
    variables = doc["variables"]
    expect(f"{path} register count", len(variables), len(regs))
    for v, r in zip(variables, regs):
        where = f"{path} {r['name']}"
        expect(f"{where} key order", list(v.keys()), KEY_ORDER)
        expect(f"{where} NAME", v["NAME"], r["name"])
        expect(f"{where} ADDRESS", v["ADDRESS"], "0x%02X" % r["addr"])
        expect(f"{where} VALUE", v["VALUE"], r["value"])
        expect(f"{where} DEFAULT", v["DEFAULT"], r["default"])
        expect(f"{where} MASK", v["MASK"], mask_for(r))
        expect(f"{where} PROPERTY", v["PROPERTY"],
               f"{r['width']}:{r['access']}::{r['storage']}:::")
        expect(f"{where} GROUP", v["GROUP"], f"[GROUP {r['gid']}:{r['gname']}:{r['pos']}]")
        expect(f"{where} FORMAT", v["FORMAT"], r["format"])
        expect(f"{where} UNIT", v["UNIT"], r["unit"])
        expect(f"{where} PLOT", v["PLOT"], r["plot"])
        expect(f"{where} DEBUG", v["DEBUG"], "")
        if not v["DOC"]:
            problems.append(f"{where}: no DOC")
        got = []
        for opt in v["MASK_OPT"]:
            if not opt.get("DOC"):
                problems.append(f"{where} {opt['NAME']}: no DOC")
            got.append((opt["NAME"], opt["BITMASK"],
                        {c: e["TXT"] for c, e in opt.get("ENUM", {}).items()}))
        expect(f"{where} bit fields", got, r["fields"])


def main():
    top = topside_table()
    expect("topside table size", len(top), 99)
    dh = downhole_table(top)
    expect("downhole table size", len(dh), 66)
    check_file(sys.argv[1], top, {
        "name": "VLM Telemetry modem - Modem Status protocol",
        "reference": "VLM-500400-903 rev O - Modem Status Protocol Register Description",
        "applies_to": "HW ID 5004, FW < 9",
        "hierarchy": ["MODEM INFO:0", "TS MODEM CTRL:0", "BANK-0 SETTINGS:0", "DATA PORTS:0",
                      "DH MODEM CTRL:0", "MONITORING:0", "SELF TEST:0", "DIAGNOSTICS:0",
                      "Tarvel:0"]})
    check_file(sys.argv[2], dh, {
        "name": "VLM Telemetry downhole modem - Modem Status protocol",
        "reference": "VLM-500400-903 rev O Modem Status Protocol Register Description",
        "applies_to": "Downhole modem status port (TTL UART on signal connector, 125000 baud)",
        "hierarchy": ["MODEM INFO:0", "MODEM CTRL:0", "SETTINGS:0", "DATA PORTS:0",
                      "MONITORING:0", "SELF TEST:0", "DIAGNOSTICS:0"]})
    if problems:
        print("\n".join(problems[:60]))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
