#!/usr/bin/python3
"""Writes the small seed files of the fuzz targets (run from this folder; needs PIL)."""
import io, os, struct, zlib
from PIL import Image

def save(folder, name, data):
    with open(os.path.join('corpus', folder, name), 'wb') as f:
        f.write(data)

def pil(img, fmt, **kw):
    b = io.BytesIO()
    img.save(b, fmt, **kw)
    return b.getvalue()

rgb = Image.new('RGB', (9, 7))
for y in range(7):
    for x in range(9):
        rgb.putpixel((x, y), (x * 28, y * 36, (x + y) * 15))

# Bitmaps: PIL's encodings, then RLE and bit fields by hand.
save('bitmap', 'rgb24.bmp', pil(rgb, 'BMP'))
save('bitmap', 'pal8.bmp', pil(rgb.convert('P'), 'BMP'))
save('bitmap', 'mono.bmp', pil(rgb.convert('1'), 'BMP'))
save('bitmap', 'rgba32.bmp', pil(rgb.convert('RGBA'), 'BMP'))

def bmp(info, palette, pixels):
    off = 14 + len(info) + len(palette)
    return b'BM' + struct.pack('<IHHI', off + len(pixels), 0, 0, off) + info + palette + pixels

def info(w, h, bpp, comp, extra=b'', size=40, used=0):
    return struct.pack('<IiiHHIIiiII', size, w, h, 1, bpp, comp, 0, 2835, 2835, used, 0) + extra

pal16 = b''.join(struct.pack('<BBBB', i * 16, 255 - i * 16, i * 8, 0) for i in range(16))
rle8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 1, 5, 2, 0, 1])
save('bitmap', 'rle8.bmp', bmp(info(6, 3, 8, 1, used=16), pal16, rle8))
rle4 = bytes([4, 0x12, 0, 4, 0x34, 0x56, 0, 0, 6, 0x78, 0, 1])
save('bitmap', 'rle4.bmp', bmp(info(6, 2, 4, 2), pal16, rle4))
px16 = b''.join(struct.pack('<H', (x * 2) << 11 | (x * 4) << 5 | x) for x in range(4)) * 3
save('bitmap', 'bitfields565.bmp', bmp(info(4, -3, 16, 3), struct.pack('<III', 0xf800, 0x07e0, 0x001f), px16))
core = struct.pack('<IHHHH', 12, 2, 2, 1, 1)
save('bitmap', 'core1.bmp', bmp(core, b'\0\0\0\xff\xff\xff', bytes([0x80, 0, 0, 0, 0x40, 0, 0, 0])))
v5 = info(2, 2, 32, 3, struct.pack('<IIII', 0xff0000, 0xff00, 0xff, 0xff000000) + b'\0' * 68, size=124)
save('bitmap', 'v5.bmp', bmp(v5, b'', b'\x10\x20\x30\x40' * 4))

# Icons: a 4-bit bitmap image with its mask, a 32-bit one, and a PNG one.
def dib_icon(w, h, bpp, palette, xor):
    mask = bytes(((w + 31) // 32) * 4 * h)
    return info(w, h * 2, bpp, 0) + palette + xor + mask

def ico(images):
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b''
    for w, h, bpp, data in images:
        out += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, bpp, len(data), offset + len(body))
        body += data
    return out + body

icon4 = dib_icon(8, 8, 4, pal16, bytes(range(32)))
icon32 = dib_icon(4, 4, 32, b'', b'\x40\x80\xc0\x80' * 16)
save('icon', 'two.ico', ico([(8, 8, 4, icon4), (4, 4, 32, icon32)]))
save('icon', 'png.ico', ico([(9, 7, 32, pil(rgb.convert('RGBA'), 'PNG'))]))

# PNG: every colour type, interlaced, with transparency.
save('png', 'rgb.png', pil(rgb, 'PNG'))
save('png', 'rgba.png', pil(rgb.convert('RGBA'), 'PNG'))
save('png', 'gray.png', pil(rgb.convert('L'), 'PNG', transparency=36))
save('png', 'pal_trns.png', pil(rgb.convert('P', palette=Image.ADAPTIVE, colors=16), 'PNG', transparency=3, bits=4))
save('png', 'la.png', pil(rgb.convert('LA'), 'PNG'))
save('png', 'gray16.png', pil(rgb.convert('I'), 'PNG'))
save('png', 'mono.png', pil(rgb.convert('1'), 'PNG'))

# JPEG: baseline, progressive, grey, CMYK.
save('jpeg', 'baseline.jpg', pil(rgb, 'JPEG', quality=80))
save('jpeg', 'progressive.jpg', pil(rgb, 'JPEG', progressive=True, quality=60))
save('jpeg', 'gray.jpg', pil(rgb.convert('L'), 'JPEG'))
save('jpeg', 'cmyk.jpg', pil(rgb.convert('CMYK'), 'JPEG'))

# The registry target: the first byte picks the extension (see fuzz_registry.cpp).
for folder, index in (('bitmap', 3), ('icon', 2), ('png', 4), ('jpeg', 5)):
    for name in sorted(os.listdir(os.path.join('corpus', folder)))[:2]:
        with open(os.path.join('corpus', folder, name), 'rb') as f:
            save('registry', name, bytes([index]) + f.read())
