#!/usr/bin/env python3
"""Standard readers for the support tests: "mailto <url>" prints the decoded subject and body,
"ini <file>" prints the sections configparser reads; both as JSON."""
import configparser
import json
import sys
import urllib.parse

kind, arg = sys.argv[1], sys.argv[2]
if kind == "mailto":
    parts = urllib.parse.urlsplit(arg)
    query = urllib.parse.parse_qs(parts.query, keep_blank_values=True, strict_parsing=True)
    print(json.dumps({"scheme": parts.scheme, "to": urllib.parse.unquote(parts.path),
                      **{k: v[0] for k, v in query.items()}}))
elif kind == "ini":
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    with open(arg, encoding="utf-8") as f:
        parser.read_string(f.read())
    print(json.dumps({s: dict(parser[s]) for s in parser.sections()}))
