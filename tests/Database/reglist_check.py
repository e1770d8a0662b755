#!/usr/bin/env python3
"""Reads a written Reglist with Python's standard readers and prints what they saw as JSON.

csv FILE:  the register rows after the column header (TAB delimiter, ten fields a row).
json FILE: the document as Python's json module parsed it.
"""
import csv
import json
import sys

HEADER = ["NAME", "ADDRESS", "MASK", "MASK OPT", "PROPERTY", "GROUP", "FORMAT", "PLOT", "UNIT",
          "DEBUG"]


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        raw = f.read()
    if raw.startswith("\ufeff"):
        sys.exit("byte-order mark written")
    lines = raw.split("\r\n")
    if lines[-1] != "" or any("\n" in l for l in lines[: lines.index("\t".join(HEADER))]):
        sys.exit("lines not ended by CR LF")
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, delimiter="\t", quotechar='"', doublequote=True, strict=True))
    start = rows.index(HEADER) + 1
    registers = rows[start:]
    for row in registers:
        if len(row) != 10:
            sys.exit("row with %d fields: %r" % (len(row), row))
    return registers


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "csv":
        result = read_csv(path)
    else:
        with open(path, "rb") as f:
            data = f.read()
        if data.startswith(b"\xef\xbb\xbf"):
            sys.exit("byte-order mark written")
        result = json.loads(data.decode("utf-8"))
    sys.stdout.write(json.dumps(result))


if __name__ == "__main__":
    main()
