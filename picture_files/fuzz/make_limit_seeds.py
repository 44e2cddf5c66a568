#!/usr/bin/python3
"""Writes the seeds for the readers' limits (run from this folder; needs nothing but the
standard library). Small cousins of the hostile files that tst_hostile_files makes at
test time: headers at a limit or past it, run-length data that overrun their rows,
object churn, a run-length bitmap inside a metafile."""
import os, struct, zlib

def save(folder, name, data):
    with open(os.path.join('corpus', folder, name), 'wb') as f:
        f.write(data)

def bmp(w, h, bpp, comp, pixels):
    palette = b''.join(struct.pack('<I', i * 0x010101) for i in range(1 << bpp)) if bpp <= 8 else b''
    off = 14 + 40 + len(palette)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bpp, comp, len(pixels), 0, 0, 0, 0)
    return b'BM' + struct.pack('<IHHI', off + len(pixels), 0, 0, off) + info + palette + pixels

# Runs and deltas far past the row's end, then an absolute run and the end.
overrun = b'\xff\x07' * 40 + b'\x00\x02\xff\x00' * 40 + b'\x00\x00' + b'\x00\x05\x01\x02\x03\x04\x05\x00' + b'\x00\x01'
save('bitmap', 'rle8_runs_past_row_end.bmp', bmp(4, 4, 8, 1, overrun))
save('bitmap', 'rle4_runs_past_row_end.bmp', bmp(4, 4, 4, 2, overrun))
save('bitmap', 'rle8_at_pixel_limit.bmp', bmp(8192, 8192, 8, 1, b'\x00\x01'))
save('bitmap', 'rle8_one_row_past_pixel_limit.bmp', bmp(8192, 8193, 8, 1, b'\x00\x01'))
save('bitmap', 'width_2_31.bmp', bmp(0x7fffffff, 1, 32, 0, bytes(64)))

save('xyz', 'past_pixel_limit.xyz', b'XYZ1' + struct.pack('<HH', 65535, 65535) +
     zlib.compress(bytes(768) + bytes(4096), 9))

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

save('png', 'past_pixel_limit.png', b'\x89PNG\r\n\x1a\n' +
     chunk(b'IHDR', struct.pack('>IIBBBBB', 8193, 8192, 8, 0, 0, 0, 0)) +
     chunk(b'IDAT', zlib.compress(bytes(8194 * 4))) + chunk(b'IEND', b''))

def wmf(right, bottom, objects, records):
    body = records + struct.pack('<IH', 3, 0)
    p = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, right, bottom, 96, 0)
    checksum = 0
    for i in range(10):
        checksum ^= struct.unpack_from('<H', p, 2 * i)[0]
    p += struct.pack('<H', checksum)
    return p + struct.pack('<HHHIHIH', 1, 9, 0x300, (18 + len(body)) // 2, objects, 64, 0) + body

def wmf_record(function, *words):
    return struct.pack('<IH', 3 + len(words), function) + b''.join(struct.pack('<h', w) for w in words)

brush = wmf_record(0x02FC, 0, 0xff, 0, 0)
churn = brush * 100 + (wmf_record(0x01F0, 0) + brush + wmf_record(0x012D, 0) + wmf_record(0x041B, 90, 90, 10, 10)) * 200
save('wmf', 'object_churn.wmf', wmf(100, 100, 100, churn))
save('wmf', 'frame_past_pixel_limit.wmf', wmf(32000, 32000, 8, wmf_record(0x041B, 90, 90, 10, 10)))

def emf(frame_right, frame_bottom, records):
    body = records + struct.pack('<5I', 14, 20, 0, 16, 20)
    h = struct.pack('<2I4i4i', 1, 88, 0, 0, 100, 100, 0, 0, frame_right, frame_bottom)
    h += struct.pack('<4I', 0x464D4520, 0x10000, 88 + len(body), 0) + struct.pack('<HH3I', 8, 0, 0, 0, 0)
    h += struct.pack('<4i', 10000, 10000, 1000, 1000)
    return h + body

save('emf', 'frame_past_pixel_limit.emf', emf(81920, 81930, b''))
# EMR_STRETCHDIBITS of a 512 x 512 RLE8 bitmap: a diagonal of runs, then the end.
rle = b''.join(b'\x00\x02' + bytes([min(y, 255), 0]) + b'\x10\x05\x00\x00' for y in range(0, 512, 37)) + b'\x00\x01'
rle += bytes(-len(rle) % 4)
info = struct.pack('<IiiHHIIiiII', 40, 512, 512, 1, 8, 1, len(rle), 0, 0, 0, 0) + bytes(1024)
record = struct.pack('<II4i', 81, 80 + len(info) + len(rle), 0, 0, 100, 100)
record += struct.pack('<6i', 0, 0, 0, 0, 512, 512) + struct.pack('<4I', 80, len(info), 80 + len(info), len(rle))
record += struct.pack('<2I2i', 0, 0x00CC0020, 100, 100) + info + rle
save('emf', 'rle_bitmap.emf', emf(1000, 1000, record))
