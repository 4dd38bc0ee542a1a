#!/usr/bin/env python3
"""Writes the crafted hostile pictures of this folder: tiny files that declare
huge chunks or pictures. Run from this folder; the files are kept in git, this
script says how they were made."""
import struct
import zlib


def chunk(kind, data, length=None):
    n = len(data) if length is None else length
    return struct.pack(">I", n) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


SIG = b"\x89PNG\r\n\x1a\n"


def ihdr(w, h, depth=8, colour=2):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


# A chunk declaring about 1 GiB right after the header, 57 bytes in all.
for kind in (b"iTXt", b"pCAL", b"sCAL", b"sPLT", b"tEXt", b"zTXt"):
    body = SIG + ihdr(1, 1) + struct.pack(">I", 0x3FFFFFF0) + kind + b"\0" * 16
    write("png_huge_%s_chunk.png" % kind.decode().lower(), body)

# The largest width PNG allows, one row, a few bytes of data.
row = zlib.compress(b"\0" * 64)
write("png_width_2g.png", SIG + ihdr(0x7FFFFFFF, 1) + chunk(b"IDAT", row) + chunk(b"IEND", b""))

# 20000 x 20000 grey (400 MB of pixels, within every limit) from 300 bytes.
write("png_idat_short.png", SIG + ihdr(20000, 20000, 8, 0) +
      chunk(b"IDAT", zlib.compress(b"\0" * 20001 * 8)) + chunk(b"IEND", b""))

# RLE8 bitmap declaring 127 x 4,794,856 with 8.8 KB of run-length data.
w, h = 127, 4794856
rle = (b"\x7f\x01" + b"\x00\x00") * 2200 + b"\x00\x01"
palette = b"".join(bytes([i, i, i, 0]) for i in range(256))
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(rle), 2835, 2835, 256, 0)
offset = 14 + len(info) + len(palette)
write("bmp_rle8_tall.bmp", b"BM" + struct.pack("<IHHI", offset + len(rle), 0, 0, offset) + info + palette + rle)

# GIF: 30000 x 30000 screen and frame from about 2.7 KB of LZW data.
screen = b"GIF89a" + struct.pack("<HHBBB", 30000, 30000, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
frame = b"," + struct.pack("<HHHHB", 0, 0, 30000, 30000, 0) + b"\x02"
data = b""
for _ in range(10):
    data += b"\xff" + b"\x00" * 255
data += b"\x00;"
write("gif_frame_30000.gif", screen + frame + data)

# PSD, 64 bytes: a 4729 x 4729 Lab document (a cube root and three powers a
# pixel when converted) whose image data is 24 raw bytes.
header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, 4729, 4729, 8, 9)
sections = struct.pack(">III", 0, 0, 0) + struct.pack(">H", 0)
write("psd_lab_4729.psd", header + sections + bytes(range(24)))

# MNG, 60 bytes: a 16000 x 16000 canvas and nothing to paint it with.
mhdr = struct.pack(">IIIIIII", 16000, 16000, 1, 0, 0, 0, 1)
write("mng_canvas_16000.mng", b"\x8aMNG\r\n\x1a\n" + chunk(b"MHDR", mhdr) + chunk(b"MEND", b""))

# WMF, 102 bytes, found by our fuzzer: a placeable metafile whose header and
# records declare a page of 49,943 x 184 pixels at 96 dots per inch.
write("wmf_page_49943x184.wmf", bytes.fromhex(
    "d7cdc69a000000660000640060003200006a00002757010009000003280000000100"
    "070000000000050000000b0200000000050000000c023200640007000000fc020000"
    "ff0000000000040000002d010000070000001b70280050000a001400030000000000"
))

# WMF, 102 bytes, found by our fuzzer: a page of 100 x 26,162 pixels, within
# the vector picture limit (drawn in full, at a cost in proportion).
write("wmf_page_100x26162.wmf", bytes.fromhex(
    "d7cdc69a000000000000640032666000000000002757010009000003280000000100"
    "070000000000050000000b0200000000050000000c023200640007000000fc020000"
    "ff0000000000040000002d010000070000001b04280050000a001400030000000000"
))

# Plain grey map, 25 bytes, declaring 100,000 x 3,000 (300 megapixels) and
# holding three samples: the kind of file our fuzzer found.
write("pnm_plain_100000x3000.pgm", b"P2\n100000 3000\n255\n0 0 0\n")
