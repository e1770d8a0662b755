#!/usr/bin/env python3
"""Writes one Reglist in both forms, text and JSON, from a fixed seed, for the loading benchmark.

    make_reglist.py OUT_STEM [--seed N] [--registers N] [--fields N]

gives OUT_STEM.txt and OUT_STEM.json with the same registers. The file is built here, not by the
program's own writer, so the benchmark also sees what a hand-made or vendor Reglist looks like:
names and units of varied length, three levels of groups, descriptions on registers, bit fields
and values (JSON only), plain registers, whole-word enumerations and bit fields spread over
several groups.
"""
import argparse
import json
import random

FORMATS = ["UINT", "INT", "HEX", "Q15", "Q8.8", "UINT8:UINT8:UINT16", "FLOAT"]
UNITS = ["", "V", "A", "mA", "degC", "rpm", "Hz", "ms", "%", "W"]
PROPERTIES = ["R", "RW", "RW,SIZE16", "R,SIZE32", "RW,SIZE8", "W"]
WORDS = ["MOTOR", "CURRENT", "LIMIT", "VOLTAGE", "STATUS", "CONTROL", "FAULT", "MODE", "PHASE",
         "TEMP", "SENSOR", "BUS", "SPEED", "TORQUE", "CONFIG", "CAL", "OFFSET", "GAIN", "FLAG",
         "ENABLE", "TIMER", "COUNT", "ERROR", "WARN", "LINK", "PWM", "DUTY", "FREQ", "STAGE"]
ENUM_WORDS = ["Off", "On", "Idle", "Run", "Stop", "Fault", "Ready", "Wait", "Low", "High",
              "Auto", "Manual", "Open", "Closed", "Armed", "Safe", "Boot", "Error", "Normal"]
SENTENCE = ("the value is taken at the next control cycle and kept until the node restarts or "
            "the register is written again with another value within its range").split()


def name(rng, parts):
    return "_".join(rng.choice(WORDS) for _ in range(parts))


def sentence(rng):
    return " ".join(rng.sample(SENTENCE, rng.randint(4, 12))).capitalize() + "."


def doc(rng, chance):
    if rng.random() >= chance:
        return None
    return [sentence(rng) for _ in range(rng.randint(1, 3))]


def field_counts(rng, registers, fields):
    """Bit fields per register, summing to fields: some registers plain, some with many."""
    counts = [0] * registers
    for _ in range(fields):
        counts[rng.randrange(registers)] += 1
    return counts


def groups(rng):
    """Three levels of groups: (id, [path...]) per first-level group."""
    out = []
    for g in range(24):
        top = "%s_%d" % (rng.choice(WORDS), g)
        subs = [["%s %d" % (rng.choice(WORDS).title(), s)] for s in range(rng.randint(1, 4))]
        for sub in list(subs):
            if rng.random() < 0.4:
                subs.append(sub + ["%s %s" % (rng.choice(WORDS).title(), rng.choice("ABCD"))])
        out.append((g + 1, [[top] + s for s in subs] + [[top]]))
    return out


def hierarchy(tree):
    lines = []
    for _, paths in tree:
        seen = set()
        for path in sorted(paths, key=len):
            for depth in range(len(path)):
                key = tuple(path[:depth + 1])
                if key not in seen:
                    seen.add(key)
                    lines.append((key, "\t" * depth + path[depth] + ":" + str(depth)))
    lines.sort(key=lambda item: item[0])
    return [line for _, line in lines]


def build(seed, registers, fields):
    rng = random.Random(seed)
    tree = groups(rng)
    counts = field_counts(rng, registers, fields)
    regs = []
    for r in range(registers):
        n = counts[r]
        size = rng.choice([8, 16, 32])
        reg_mask = (1 << size) - 1
        opts = []
        used = 0
        for f in range(n):
            bits = rng.randint(1, 3)
            shift = rng.randrange(0, max(1, size - bits))
            mask = ((1 << bits) - 1) << shift
            used |= mask
            enum = {}
            for v in rng.sample(range(-1, 8), rng.randint(0, 5)):
                enum[v] = {"TXT": rng.choice(ENUM_WORDS) + (" %d" % v if rng.random() < 0.3
                                                            else "")}
                d = doc(rng, 0.05)
                if d:
                    enum[v]["DOC"] = d
            opt = {"NAME": "%s%d" % (rng.choice(WORDS).title(), f), "BITMASK": str(mask),
                   "ENUM": enum}
            d = doc(rng, 0.15)
            if d:
                opt["DOC"] = d
            opts.append(opt)
        if n == 1 and rng.random() < 0.3:
            # Whole-word enumeration: one odd item covering the register mask.
            opts[0]["BITMASK"] = str(reg_mask)
        gid, paths = rng.choice(tree)
        group = "[GROUP %d:%s:%d]" % (gid, ":".join(rng.choice(paths)), r)
        if n >= 2 and rng.random() < 0.1:
            gid2, paths2 = rng.choice(tree)
            group = group[:-1] + ",GROUP %d:%s:%d]" % (gid2, ":".join(rng.choice(paths2)), r)
        reg = {
            "NAME": name(rng, rng.randint(1, 4)) + "_%d" % r,
            "ADDRESS": "0x%X" % (r + 1) if rng.random() < 0.7 else "%x" % (r + 1),
            "VALUE": "0",
            "DEFAULT": str(rng.randrange(0, 1000)),
            "MASK": "%X" % reg_mask,
            "MASK_OPT": opts,
            "PROPERTY": rng.choice(PROPERTIES),
            "GROUP": group,
            "FORMAT": rng.choice(FORMATS),
            "UNIT": rng.choice(UNITS),
            "PLOT": rng.choice(["", "1", "0"]),
            "DEBUG": rng.choice(["", "", "D"]),
        }
        d = doc(rng, 0.35)
        if d:
            reg["DOC"] = d
        regs.append(reg)
    return hierarchy(tree), regs


def mask_opt_text(opts):
    items = []
    for o in opts:
        values = ",".join("%d:%s" % (v, e["TXT"]) for v, e in sorted(o["ENUM"].items()))
        items.append("%s-%s[%s]" % (o["NAME"], o["BITMASK"], values))
    return " ".join(items)


def write_text(path, lines, regs):
    columns = ["NAME", "ADDRESS", "MASK", "MASK OPT", "PROPERTY", "GROUP", "FORMAT", "PLOT",
               "UNIT", "DEBUG"]
    with open(path, "w", encoding="utf-8", newline="\r\n") as out:
        out.write("--- CONFIGURATION TREE ---\n")
        for line in lines:
            out.write(line + "\n")
        out.write("--- END OF CONFIGURATION TREE ---\n\n")
        out.write("\t".join(columns) + "\n")
        for r in regs:
            row = [r["NAME"], r["ADDRESS"], r["MASK"], mask_opt_text(r["MASK_OPT"]),
                   r["PROPERTY"], r["GROUP"], r["FORMAT"], r["PLOT"], r["UNIT"], r["DEBUG"]]
            out.write("\t".join(row) + "\n")


def write_json(path, lines, regs):
    for r in regs:
        for o in r["MASK_OPT"]:
            o["ENUM"] = {str(v): e for v, e in sorted(o["ENUM"].items())}
    with open(path, "w", encoding="utf-8", newline="\r\n") as out:
        json.dump({"metadata": {"hierarchy": lines}, "variables": regs}, out, indent=2,
                  ensure_ascii=False)
        out.write("\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("stem")
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--registers", type=int, default=2000)
    parser.add_argument("--fields", type=int, default=10000)
    args = parser.parse_args()
    lines, regs = build(args.seed, args.registers, args.fields)
    write_text(args.stem + ".txt", lines, regs)
    write_json(args.stem + ".json", lines, regs)


if __name__ == "__main__":
    main()
