#!/usr/bin/env python3
"""Reads a settings file written by the program with configparser and checks it against the
expected groups given as JSON on stdin: {"group": {"key": "text" or null for present-only}}.

Qt's INI layout: the first path component of a key is the section, the rest joins the key with
backslashes ("interface/UDP" + "rxPort" -> section "interface", key "UDP\\rxPort"); a section
named "general" in any case is written as "%General" because "[General]" holds keys without a
group; other characters outside the plain set are percent-encoded in section and key names."""

import configparser
import json
import sys
import urllib.parse


def qt_escape(name):
    # Enough of Qt's key escaping for the ids used in the tests (letters, digits, "-", "_", ".").
    return urllib.parse.quote(name, safe="-_.")


def section_and_prefix(group):
    head, _, rest = group.partition("/")
    section = "%General" if head.lower() == "general" else qt_escape(head)
    prefix = "".join(qt_escape(part) + "\\" for part in rest.split("/") if part)
    return section, prefix


def main():
    path = sys.argv[1]
    expected = json.load(sys.stdin)
    parser = configparser.RawConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)

    errors = []
    for group, keys in expected.items():
        section, prefix = section_and_prefix(group)
        if not parser.has_section(section):
            errors.append(f"missing section [{section}] for group {group}")
            continue
        for key, value in keys.items():
            option = prefix + key
            if not parser.has_option(section, option):
                errors.append(f"[{section}] lacks {option}")
            elif value is not None and parser.get(section, option) != value:
                errors.append(f"[{section}] {option} = {parser.get(section, option)!r}, "
                              f"expected {value!r}")
    if errors:
        sys.stderr.write("\n".join(errors) + "\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
