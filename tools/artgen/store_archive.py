#!/usr/bin/python3
"""Writes the game's archive with the pictures stored, not compressed.

    tools/artgen/store_archive.py [--pictures DIR] [--mtime SECONDS] OUT.rar

The layout is the game's: main header with HEAD_FLAGS 0 and HEAD_SIZE 13, then
one file header per picture in catalogue order (bare names, HEAD_FLAGS 0x8080,
UNP_VER 20) followed by its bytes, and nothing after the last one. Only
METHOD differs: 0x30, stored. The program reads such an archive as it reads a
compressed one.
"""

import argparse
import os
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import catalogue as cat  # noqa: E402

MARKER = b"Rar!\x1a\x07\x00"
METHOD_STORE = 0x30
FILE_FLAGS = 0x8080
HOST_MSDOS = 0
ATTR_ARCHIVE = 0x20


def dos_time(seconds):
    t = time.gmtime(seconds)
    return ((t.tm_year - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16 |
            t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)


def block(head_type, flags, fields):
    """A block header: HEAD_CRC is the low half of the CRC-32 of everything after it."""
    body = struct.pack("<BHH", head_type, flags, 7 + len(fields)) + fields
    return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body


def archive(entries, mtime):
    out = bytearray(MARKER)
    out += block(0x73, 0, struct.pack("<HI", 0, 0))
    for name, data in entries:
        raw = name.encode("ascii")
        fields = struct.pack("<IIBIIBBHI", len(data), len(data), HOST_MSDOS, zlib.crc32(data),
                             dos_time(mtime), 20, METHOD_STORE, len(raw), ATTR_ARCHIVE) + raw
        out += block(0x74, FILE_FLAGS, fields) + data
    return bytes(out)


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    parser = argparse.ArgumentParser(description="Writes the pictures into a stored archive.")
    parser.add_argument("--pictures", default=os.path.join(root, "assets", "pictures"))
    parser.add_argument("--mtime", type=int, default=946684800)
    parser.add_argument("out")
    args = parser.parse_args()
    entries = []
    for name, *_ in cat.PICTURES:
        with open(os.path.join(args.pictures, name), "rb") as f:
            entries.append((name, f.read()))
    with open(args.out, "wb") as f:
        f.write(archive(entries, args.mtime))
    return 0


if __name__ == "__main__":
    sys.exit(main())
