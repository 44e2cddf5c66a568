#!/usr/bin/env python3
"""pe_resources.py EXE DESCRIPTION VERSION: checks that a Windows program carries its icon
(the group IDI_ICON1 and every size packed into it), its version information with the
given description and version, and the manifest (UTF-8 code page, long paths). Reads the
PE file's resource tree itself, so nothing beyond Python is needed."""
import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(data):
    """{type: {name: bytes}} of the first language of every resource."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address outside every section")

    base = offset(rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<12xHH", data, base + at)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", data, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            _, leaf = next(entries(languages & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            found.setdefault(kind, {})[name] = data[offset(rva):offset(rva) + size]
    return found


def main():
    exe, description, version = sys.argv[1:4]
    with open(exe, "rb") as f:
        found = resources(f.read())
    problems = []
    groups = found.get(RT_GROUP_ICON, {})
    if "IDI_ICON1" not in groups:
        problems.append("no icon IDI_ICON1")
    else:
        count = struct.unpack_from("<H", groups["IDI_ICON1"], 4)[0]
        if count < 1 or len(found.get(RT_ICON, {})) < count:
            problems.append("the icon's images are missing")
    info = b"".join(found.get(RT_VERSION, {}).values()).decode("utf-16-le", "replace")
    for key, value in (("FileDescription", description), ("ProductVersion", version),
                       ("OriginalFilename", exe.rsplit("/", 1)[-1])):
        said = re.search(key + "\0+([^\0]*)", info)
        if not said or said.group(1) != value:
            problems.append("%s is %r, not %r" % (key, said and said.group(1), value))
    manifest = b"".join(found.get(RT_MANIFEST, {}).values()).decode("utf-8", "replace")
    for setting in (">UTF-8</activeCodePage>", ">true</longPathAware>"):
        if setting not in manifest:
            problems.append("the manifest lacks " + setting)
    for p in problems:
        print("%s: %s" % (exe, p), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
