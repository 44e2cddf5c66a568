#!/usr/bin/env python3
"""Packs PNG pictures into one Windows icon file, each image stored as PNG (Vista and
later read those): make_ico.py OUT.ico IN.png...  Sizes come from the PNG headers."""
import struct
import sys


def main():
    out, inputs = sys.argv[1], sys.argv[2:]
    images = []
    for name in inputs:
        data = open(name, "rb").read()
        if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
            sys.exit(f"{name}: not a PNG file")
        width, height = struct.unpack(">II", data[16:24])
        if width > 256 or height > 256:
            sys.exit(f"{name}: {width} x {height} is larger than an icon may be")
        images.append((width, height, data))
    images.sort(key=lambda image: image[0])
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, payload = b"", b""
    for width, height, data in images:
        # 256 is written as 0; 32 bits per pixel, one plane.
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                                 len(data), offset + len(payload))
        payload += data
    with open(out, "wb") as f:
        f.write(header + directory + payload)


if __name__ == "__main__":
    main()
