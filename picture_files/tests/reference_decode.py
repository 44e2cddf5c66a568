#!/usr/bin/python3
"""Reference pixels for the conformance test, from PIL (an independent decoder).

Usage: reference_decode.py OUT_DIR FILE...
For each FILE writes OUT_DIR/<basename>.rgba: "W H\n" then W*H RGBA bytes, 8 bits per
channel (16-bit samples keep their high byte). For PNG files the alpha follows the
picture kind's transparency rule: blended alpha, keyed colours at 0, opaque at 255.
Exits 77 when PIL is missing, so that the caller can skip.
"""
import os, struct, sys, zlib
try:
    from PIL import Image
except ImportError:
    sys.exit(77)


def chunks(data):
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IEND':
            break


def raw_samples(data, width, height, depth, channels):
    """Unfiltered samples of a non-interlaced image, one list per row."""
    idat = b''.join(body for kind, body in chunks(data) if kind == b'IDAT')
    raw = zlib.decompress(idat)
    bpp = max(1, channels * depth // 8)
    stride = (width * channels * depth + 7) // 8
    prev = bytearray(stride)
    rows, pos = [], 0
    for _ in range(height):
        ftype, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if ftype == 1: line[i] = (line[i] + a) & 255
            elif ftype == 2: line[i] = (line[i] + b) & 255
            elif ftype == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if depth == 16:
            rows.append([tuple(struct.unpack('>H', line[2 * (x * channels + k):2 * (x * channels + k) + 2])[0]
                               for k in range(channels)) for x in range(width)])
        else:
            bits = [(line[i // 8] >> (8 - depth - i % 8)) & ((1 << depth) - 1)
                    for i in range(0, width * channels * depth, depth)] if depth < 8 else list(line)
            rows.append([tuple(bits[x * channels:(x + 1) * channels]) for x in range(width)])
    return rows


def png_rgba(path, im):
    data = open(path, 'rb').read()
    ihdr = next(body for kind, body in chunks(data) if kind == b'IHDR')
    width, height, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', ihdr)
    trns = next((body for kind, body in chunks(data) if kind == b'tRNS'), None)
    plte = next((body for kind, body in chunks(data) if kind == b'PLTE'), None)
    if ctype == 3:
        palette = [tuple(plte[i:i + 3]) for i in range(0, len(plte), 3)]
        indices = list(im.getdata())
        colours = [palette[i] if i < len(palette) else (0, 0, 0) for i in indices]
        if trns is None:
            return [c + (255,) for c in colours]
        if sum(1 for a in trns if a != 255) == 1:
            zero = next((i for i, a in enumerate(trns) if a == 0), None)
            key = palette[zero] if zero is not None else (0, 0, 0)
            return [c + ((0,) if c == key else (255,)) for c in colours]
        return [c + ((trns[i] if i < len(trns) else 255),) for c, i in zip(colours, indices)]
    if im.mode in ('I', 'I;16', 'I;16B'):
        grey = [v >> 8 for v in im.getdata()]
        pixels = [(g, g, g, 255) for g in grey]
    else:
        pixels = list(im.convert('RGBA').getdata())
    if trns is not None and ctype in (0, 2):
        assert interlace == 0, 'keyed interlaced files need a raw decoder with Adam7'
        key = struct.unpack('>H', trns[:2]) if ctype == 0 else struct.unpack('>HHH', trns[:6])
        raw = raw_samples(data, width, height, depth, 1 if ctype == 0 else 3)
        flat = [s for row in raw for s in row]
        pixels = [p[:3] + ((0,) if s == key else (p[3],)) for p, s in zip(pixels, flat)]
    return pixels


def main():
    out = sys.argv[1]
    for path in sys.argv[2:]:
        name = os.path.basename(path)
        try:
            # PIL 9.4 misreads RLE4; the suite's RLE files show the same picture as
            # their uncompressed twins.
            if name == 'pal4rle.bmp':
                path = path.replace('pal4rle', 'pal4')
            im = Image.open(path)
            im.load()
            pixels = png_rgba(path, im) if path.lower().endswith('.png') else list(im.convert('RGBA').getdata())
        except Exception as e:  # the test reports files the reference cannot read
            print(f'{name}: {e}', file=sys.stderr)
            continue
        with open(os.path.join(out, name + '.rgba'), 'wb') as f:
            f.write(f'{im.width} {im.height}\n'.encode())
            f.write(bytes(c for p in pixels for c in p))


main()
