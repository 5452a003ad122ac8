#!/usr/bin/python3
"""Packs the zip for players: each SOURCE file as FOLDER/NAME, in the order
given, compressed with deflate and dated 2000-01-01, so that the same files
always give the same zip. The zip is written beside OUTPUT first and takes its
name only when complete.

Usage: make_zip.py OUTPUT FOLDER NAME=SOURCE...
"""
import os
import sys
import zipfile

DATE = (2000, 1, 1, 0, 0, 0)


def pack(output, folder, members):
    partial = output + ".partial"
    try:
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
            for name, source in members:
                entry = zipfile.ZipInfo(folder + "/" + name, DATE)
                entry.compress_type = zipfile.ZIP_DEFLATED
                entry.external_attr = 0o644 << 16
                with open(source, "rb") as f:
                    archive.writestr(entry, f.read())
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def main(argv):
    if len(argv) < 4 or any("=" not in a for a in argv[3:]):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    members = [tuple(a.split("=", 1)) for a in argv[3:]]
    try:
        pack(argv[1], argv[2], members)
    except OSError as e:
        print("make_zip: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
