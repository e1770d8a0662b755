"""Reads or writes trend CSV files with Python's csv module, as an independent check.

read <file>: prints the rows as a JSON list of lists.
write <file>: writes a small trend file whose channel names hold commas and quotes.
settings <file> <section> <key>: prints the value of an INI key (configparser).
"""
import configparser
import csv
import json
import sys


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "read":
        with open(path, newline="", encoding="utf-8") as f:
            print(json.dumps(list(csv.reader(f))))
    elif mode == "write":
        with open(path, "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["Timestamp", "DateTime", "ch0:Node 12 | Speed, rpm", 'ch1:say "hi"'])
            w.writerow(["1700000000000", "x", "1.5", ""])
            w.writerow(["1700000000100", "x", "", "-2"])
            w.writerow(["not a time", "x", "9", "9"])
            w.writerow(["1700000000200", "x", "3.25", "4"])
    elif mode == "settings":
        parser = configparser.ConfigParser()
        parser.read(path, encoding="utf-8")
        print(parser.get(sys.argv[3], sys.argv[4], fallback="<missing>"))
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
