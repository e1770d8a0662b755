#!/usr/bin/env python3
"""Writes an oscilloscope CSV file with Python's csv module, as an independent writer.

<file> <json>: writes the JSON array of arrays of strings as CSV rows.
"""
import csv
import json
import sys


def main():
    rows = json.loads(sys.argv[2])
    with open(sys.argv[1], "w", newline="", encoding="utf-8") as f:
        csv.writer(f, lineterminator="\n").writerows(rows)


if __name__ == "__main__":
    main()
