"""Reads and writes configuration files with Python's configparser, as a second implementation
of the .ini format.

  ini_check.py read FILE    prints the [Parameters] entries as JSON after checking the layout
  ini_check.py write FILE   writes a configuration with configparser
"""
import configparser
import json
import sys


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def read(path):
    raw = open(path, "rb").read()
    if raw.startswith(b"\xef\xbb\xbf"):
        fail("byte-order mark written")
    if raw.replace(b"\r\n", b"").count(b"\n") or raw.replace(b"\r\n", b"").count(b"\r"):
        fail("line ends are not CR LF")
    raw.decode("utf-8")

    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    if parser.sections() != ["Parameters", "Information"]:
        fail("sections: %r" % parser.sections())
    if list(parser["Information"].keys()):
        fail("[Information] is not empty")
    lines = raw.decode("utf-8").split("\r\n")
    if lines[-3:] != ["", "[Information]", ""]:
        fail("file does not end with an empty line and [Information]: %r" % lines[-3:])

    entries = []
    for label, value in parser["Parameters"].items():
        if not (value.startswith('"') and value.endswith('"')):
            fail("value of %s is not quoted: %r" % (label, value))
        fields = value[1:-1].split(";")
        if len(fields) != 4:
            fail("value of %s has %d fields" % (label, len(fields)))
        address, data, bits, fmt = fields
        if not address.startswith("0x"):
            fail("address of %s lacks 0x" % label)
        entries.append([label, address, data, int(bits), fmt])

    keys = [int(e[1], 16) & 0xFFFF for e in entries]
    if keys != sorted(keys):
        fail("addresses are not ascending: %r" % [e[1] for e in entries])
    print(json.dumps(entries))


def write(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser["Information"] = {"Node": "Rotek 5", "Saved": "2026-01-01"}
    parser["Parameters"] = {
        "Speed": '"0x1A;3E8;16;U"',
        "Gain": '"0x21;180;16;Q8"',
        "Offset Trim": '"0x22;FFFB;16;D"',
        "Limit": '"0x23;FFFFFFFF;32;X"',
    }
    with open(path, "w", encoding="utf-8") as f:
        parser.write(f)


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2])
