#!/usr/bin/env python3
"""Reads a ZIP archive with Python's zipfile and prints what it found as JSON."""
import base64
import json
import sys
import zipfile

path = sys.argv[1]
with zipfile.ZipFile(path) as archive:
    bad = archive.testzip()
    members = []
    for info in archive.infolist():
        data = archive.read(info)
        members.append({
            "name": info.filename,
            "method": info.compress_type,
            "flags": info.flag_bits,
            "dateTime": list(info.date_time),
            "size": info.file_size,
            "compressedSize": info.compress_size,
            "crc": info.CRC,
            "offset": info.header_offset,
            "data": base64.b64encode(data).decode(),
        })
    print(json.dumps({"bad": bad, "members": members}))
