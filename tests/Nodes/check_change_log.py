"""Reads a register change log with Python's csv module and prints its rows as JSON.

Exits with 1 when the header is not exactly timestamp,address,label,value, when a row does not
have four fields, or when a time stamp or an address is malformed.
"""
import csv
import datetime
import json
import re
import sys


def main(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != ["timestamp", "address", "label", "value"]:
        print("bad header: %r" % (rows[:1],), file=sys.stderr)
        return 1
    out = []
    for row in rows[1:]:
        if len(row) != 4:
            print("bad row: %r" % (row,), file=sys.stderr)
            return 1
        stamp, address, label, value = row
        datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f")
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}", stamp):
            print("bad time stamp: %r" % stamp, file=sys.stderr)
            return 1
        if not re.fullmatch(r"0x[0-9A-F]{2,}", address):
            print("bad address: %r" % address, file=sys.stderr)
            return 1
        out.append({"address": address, "label": label, "value": value})
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
