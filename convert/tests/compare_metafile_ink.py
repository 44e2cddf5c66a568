#!/usr/bin/python3
"""Compares the Windows converter's drawing of a metafile with the Linux converter's.

Usage: compare_metafile_ink.py METAFILE LINUX.png WINDOWS.png
Prints one line and exits 0 when they agree, 1 when they do not, 77 without PIL.

They must have one size. A metafile that draws no text must come out with the same
pixels (both players are one code; only the PNG encoders differ). Text is drawn with each
system's fonts, which differ in shape, width and hinting, so there only what a reader
would miss fails:
  - missing text: half of the ink Linux draws where the two differ has no Windows ink
    within 3 pixels;
  - letters drawn as boxes (Qt's glyph when it has no font): Windows draws more hollow
    rectangles, alone or in touching rows, than Linux does there.
Ink is a pixel far (over 64 in a channel, alpha included) from the commonest colour of
its 32 x 32 tile in Linux's drawing, its background; "where the two differ" is every
pixel that differs, widened by 4 pixels.
"""
import struct
import sys

try:
    from PIL import Image, ImageChops, ImageFilter
except ImportError:
    print("SKIP: Python's PIL is missing (Debian's python3-pil)")
    sys.exit(77)

TILE = 32
INK = 64
MISSING = 0.5
MISSING_RADIUS = 3
BOXES = 1

# Records that draw text: WMF TextOut and ExtTextOut; EMF ExtTextOutA/W, PolyTextOutA/W and
# SmallTextOut. (EMF+ records are comments here: the player draws their EMF fallback.)
WMF_TEXT = {0x0521, 0x0A32}
EMF_TEXT = {83, 84, 96, 97, 108}


def draws_text(path):
    data = open(path, "rb").read()
    if data[:4] == b"\x01\x00\x00\x00" and data[40:44] == b" EMF":
        at = 0
        while at + 8 <= len(data):
            kind, size = struct.unpack_from("<II", data, at)
            if kind in EMF_TEXT:
                return True
            if size < 8:
                break
            at += size
        return False
    at = 22 if data[:4] == b"\xd7\xcd\xc6\x9a" else 0
    if at + 4 > len(data):
        return False
    at += struct.unpack_from("<H", data, at + 2)[0] * 2
    while at + 6 <= len(data):
        words, function = struct.unpack_from("<IH", data, at)
        if function in WMF_TEXT:
            return True
        if words < 3:
            break
        at += words * 2
    return False


def strongest(image):
    """The largest of each pixel's channels, as a grey image."""
    bands = image.split()
    out = bands[0]
    for band in bands[1:]:
        out = ImageChops.lighter(out, band)
    return out


def ink(image, reference):
    mask = Image.new("L", image.size, 0)
    w, h = image.size
    for top in range(0, h, TILE):
        for left in range(0, w, TILE):
            box = (left, top, min(w, left + TILE), min(h, top + TILE))
            background = max(reference.crop(box).getcolors(TILE * TILE))[1]
            tile = image.crop(box)
            far = strongest(ImageChops.difference(tile, Image.new("RGBA", tile.size, background)))
            mask.paste(far.point(lambda v: 255 if v > INK else 0), box)
    return mask


def components(mask):
    """Lists of the flat indices of 8-connected ink pixels."""
    w, h = mask.size
    left = bytearray(mask.tobytes())
    found = []
    for start in range(w * h):
        if not left[start]:
            continue
        left[start] = 0
        stack, pixels = [start], []
        while stack:
            p = stack.pop()
            pixels.append(p)
            x, y = p % w, p // w
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    if 0 <= x + dx < w and 0 <= y + dy < h and left[p + dy * w + dx]:
                        left[p + dy * w + dx] = 0
                        stack.append(p + dy * w + dx)
        found.append(pixels)
    return found


def hollow_rectangle(pixels, w, h):
    """A box glyph, or a row of them touching: the sides of its bounding box inked (one
    may be cut off by the picture's edge), and inside, the walls between boxes aside,
    mostly empty."""
    s = set(pixels)
    xs, ys = [p % w for p in pixels], [p // w for p in pixels]
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    bw, bh = x1 - x0 + 1, y1 - y0 + 1
    if bw < 5 or bh < 7:
        return False

    def row(y):
        return sum(x + y * w in s for x in range(x0, x1 + 1)) / bw

    def col(x):
        return sum(x + y * w in s for y in range(y0, y1 + 1)) / bh

    # An antialiased edge may fall on two lines.
    sides = [max(row(y0), row(y0 + 1)) if y0 > 0 else None,
             max(row(y1), row(y1 - 1)) if y1 < h - 1 else None,
             max(col(x0), col(x0 + 1)) if x0 > 0 else None,
             max(col(x1), col(x1 - 1)) if x1 < w - 1 else None]
    closed = [v for v in sides if v is not None]
    if len(closed) < 3 or min(closed) < 0.9:
        return False
    inside = [p for p in pixels if x0 + 2 <= p % w <= x1 - 2 and y0 + 2 <= p // w <= y1 - 2]
    area = (bw - 4) * (bh - 4)
    if len(inside) > area / 2:
        return False
    walls = {x for x in range(x0 + 2, x1 - 1) if col(x) >= 0.9}
    rest = sum(p % w not in walls for p in inside)
    return rest <= 0.15 * max(1, (bw - 4 - len(walls)) * (bh - 4))


def boxes(mask):
    w, h = mask.size
    return sum(hollow_rectangle(c, w, h) for c in components(mask))


def compare(metafile, linux_png, windows_png):
    linux, windows = Image.open(linux_png).convert("RGBA"), Image.open(windows_png).convert("RGBA")
    if linux.size != windows.size:
        return False, f"sizes differ: {linux.size} on Linux, {windows.size} on Windows"
    differ = strongest(ImageChops.difference(linux, windows)).point(lambda v: 255 if v else 0)
    if differ.getbbox() is None:
        return True, "same pixels"
    if not draws_text(metafile):
        return False, "it draws no text, yet the pixels differ"
    where = differ.filter(ImageFilter.MaxFilter(9))
    linux_ink = ImageChops.multiply(ink(linux, linux), where)
    windows_ink = ImageChops.multiply(ink(windows, linux), where)
    near = windows_ink.filter(ImageFilter.MaxFilter(2 * MISSING_RADIUS + 1))
    drawn = linux_ink.histogram()[255]
    missing = ImageChops.subtract(linux_ink, near).histogram()[255] / max(1, drawn)
    extra_boxes = boxes(windows_ink) - boxes(linux_ink)
    summary = f"text differs: {missing:.0%} of Linux's ink missing, {extra_boxes} more boxes"
    if missing >= MISSING:
        return False, summary + " (text missing)"
    if extra_boxes >= BOXES:
        return False, summary + " (letters drawn as boxes)"
    return True, summary


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    ok, text = compare(*sys.argv[1:])
    print(text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
