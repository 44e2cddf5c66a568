#!/usr/bin/env python3
"""reg_lines.py EXPORT.reg: a registry export (regedit /E, UTF-16) as sorted lines
"key<TAB>name<TAB>data" that diff compares: a line "key<TAB><TAB>" for each key, so that
empty keys count too; "@" names a key's default value; strings are unescaped, other
types kept as written (dword:0000002a, hex(2):...). Keys Wine changes by itself as it
runs (its own settings, the session's environment, caches) are left out."""
import re
import sys

VOLATILE = re.compile(
    r"^HKEY_CURRENT_USER\\(Software\\Wine|Volatile Environment"
    r"|Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\(SessionInfo|MountPoints2)"
    r"|Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows\\Win8)(\\|$)",
    re.IGNORECASE)


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def main():
    data = open(sys.argv[1], "rb").read()
    text = data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode()
    # Long values go on over lines that end in a backslash.
    text = re.sub(r"\\\r?\n\s*", "", text)
    lines, key = set(), None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1]
            if not VOLATILE.match(key):
                lines.add(f"{key}\t\t")
            continue
        if key is None or VOLATILE.match(key) or not line.strip():
            continue
        match = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if not match:
            continue
        name = "@" if match.group(1) == "@" else unescape(match.group(2))
        value = match.group(3)
        if value.startswith('"') and value.endswith('"'):
            value = unescape(value[1:-1])
        lines.add(f"{key}\t{name}\t{value}")
    sys.stdout.write("".join(line + "\n" for line in sorted(lines)))


if __name__ == "__main__":
    main()
