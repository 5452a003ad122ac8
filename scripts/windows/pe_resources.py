#!/usr/bin/python3
"""Checks the version resource and the manifest of a Windows program, read
with a small PE reader of our own (objdump shows neither's contents):

- the version resource: the fixed FILEVERSION and PRODUCTVERSION are VERSION
  (MAJOR.MINOR, then .0.0), and its one string table has the strings that
  Explorer's Properties dialog shows, FileVersion and ProductVersion equal
  to VERSION, OriginalFilename equal to the program's file name;
- the manifest (one, as resource 1): asInvoker, the Windows versions from
  Vista to 10 and 11 declared as supported, and no claim to be DPI-aware,
  so that Windows enlarges the window on screens of high DPI.

Usage: pe_resources.py PROGRAM VERSION
Prints what it found; exit status 0 when everything holds, 1 otherwise.
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
STRINGS = ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
           "OriginalFilename", "ProductName", "ProductVersion")
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"


class BadFile(Exception):
    pass


def unpack(fmt, data, offset):
    if offset < 0 or offset + struct.calcsize(fmt) > len(data):
        raise BadFile("truncated at offset %d" % offset)
    return struct.unpack_from(fmt, data, offset)


def resources(data):
    """{type: {name: bytes}} of the .rsrc tree, first language of each."""
    (pe,) = unpack("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise BadFile("no PE signature")
    sections_count, = unpack("<H", data, pe + 6)
    optional_size, = unpack("<H", data, pe + 20)
    optional = pe + 24
    magic, = unpack("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = unpack("<II", data, directories + 2 * 8)
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        virtual_size, rva, raw_size, raw_offset = unpack("<IIII", data, at + 8)
        sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def file_offset(rva):
        for start, size, raw in sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise BadFile("address 0x%x is in no section" % rva)

    if not rsrc_rva or not rsrc_size:
        return {}
    base = file_offset(rsrc_rva)

    def entries(offset):
        named, ids = unpack("<HH", data, base + offset + 12)
        for i in range(named + ids):
            name, target = unpack("<II", data, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                length, = unpack("<H", data, base + (name & 0x7FFFFFFF))
                start = base + (name & 0x7FFFFFFF) + 2
                name = data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    tree = {}
    for kind, names in entries(0):
        if not names & 0x80000000:
            raise BadFile("resource type without a folder")
        for name, languages in entries(names & 0x7FFFFFFF):
            for _, leaf in entries(languages & 0x7FFFFFFF):
                rva, size = unpack("<II", data, base + leaf)
                start = file_offset(rva)
                tree.setdefault(kind, {})[name] = data[start:start + size]
                break
    return tree


def version_nodes(blob, offset=0):
    """One VS_VERSIONINFO node: (key, value bytes, value type, children)."""
    length, value_length, kind = unpack("<HHH", blob, offset)
    end = offset + length
    key_end = offset + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise BadFile("unterminated version key")
    key = blob[offset + 6:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = blob[at:at + size]
    at = (at + size + 3) & ~3
    children = []
    while at < end:
        child = version_nodes(blob, at)
        children.append(child[:4])
        at = (at + child[4] + 3) & ~3
    return key, value, kind, children, length


def version_info(blob):
    key, fixed, _, children, _ = version_nodes(blob)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise BadFile("no VS_VERSION_INFO with a fixed part")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise BadFile("bad VS_FIXEDFILEINFO signature")

    def dotted(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    tables = []
    for name, _, _, blocks in children:
        if name == "StringFileInfo":
            for table_name, _, _, strings in blocks:
                table = {}
                for string_name, value, kind, _ in strings:
                    text = value.decode("utf-16-le") if kind == 1 else value.decode("latin-1")
                    table[string_name] = text.rstrip("\0")
                tables.append((table_name, table))
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), tables


def check_manifest(text, problems):
    root = ET.fromstring(text)
    if root.tag != ASM_V1 + "assembly":
        problems.append("the manifest is no assembly")
        return
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    print("manifest: requestedExecutionLevel %s" % levels)
    if levels != ["asInvoker"]:
        problems.append("the manifest asks for execution level %s, not asInvoker" % levels)
    declared = [e.get("Id", "").lower() for e in root.iter(COMPAT + "supportedOS")]
    print("manifest: supportedOS %s" % ", ".join(SUPPORTED_OS.get(d, d) for d in declared))
    if sorted(declared) != sorted(SUPPORTED_OS):
        problems.append("the manifest declares %s, expected Windows Vista to 10 and 11" % declared)
    # dpiAware (2005 and 2016 namespaces) and dpiAwareness: absent or "false"
    # / "unaware" alone leave the scaling to Windows.
    for element in root.iter():
        local = element.tag.rsplit("}", 1)[-1]
        value = (element.text or "").strip().lower()
        if local == "dpiAware":
            print("manifest: dpiAware %s" % value)
            if value not in ("false", ""):
                problems.append("the manifest declares the program DPI-aware (%s)" % value)
        elif local == "dpiAwareness":
            print("manifest: dpiAwareness %s" % value)
            if value not in ("unaware", ""):
                problems.append("the manifest declares the program DPI-aware (%s)" % value)


def main(argv):
    if len(argv) != 3:
        print("usage: pe_resources.py PROGRAM VERSION", file=sys.stderr)
        return 2
    program, version = argv[1], argv[2]
    fixed_version = version + ".0" * (3 - version.count("."))
    try:
        with open(program, "rb") as f:
            data = f.read()
        tree = resources(data)
        problems = []
        versions = tree.get(RT_VERSION, {})
        if len(versions) != 1:
            problems.append("%d version resources, expected 1" % len(versions))
        for blob in versions.values():
            file_version, product_version, tables = version_info(blob)
            print("version: FILEVERSION %s, PRODUCTVERSION %s" % (file_version, product_version))
            if (file_version, product_version) != (fixed_version, fixed_version):
                problems.append("the fixed versions are %s and %s, expected %s"
                                % (file_version, product_version, fixed_version))
            if len(tables) != 1:
                problems.append("%d string tables, expected 1" % len(tables))
            for name, table in tables:
                for key in STRINGS:
                    print("version: %s %s = %r" % (name, key, table.get(key)))
                    if not table.get(key):
                        problems.append("no %s in the version strings" % key)
                expected = {"FileVersion": version, "ProductVersion": version,
                            "OriginalFilename": os.path.basename(program)}
                for key, value in expected.items():
                    if table.get(key, "").lower() != value.lower():
                        problems.append("%s is %r, expected %r" % (key, table.get(key), value))
        manifests = tree.get(RT_MANIFEST, {})
        if list(manifests) != [1]:
            problems.append("manifests %s, expected one, resource 1" % list(manifests))
        else:
            check_manifest(manifests[1], problems)
    except (OSError, BadFile, ET.ParseError, UnicodeDecodeError) as e:
        print("pe_resources: FAILED: %s: %s" % (program, e), file=sys.stderr)
        return 1
    for problem in problems:
        print("pe_resources: FAILED: %s" % problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
