#!/usr/bin/python3
"""Writes the hostile promotion pictures the window test serves.

Usage: hostile_pictures.py FOLDER; writes into FOLDER:
  lzw12.gif     59 bytes: a 16 x 16 frame whose LZW minimum code size is 12
  lzwnoise.gif  282 bytes: a 100 x 100 frame, code size 8, 255 random bytes
  badzlib.png   a 100 x 100 PNG whose compressed data is noise
  badpng.ico    an icon whose picture is that PNG
  bomb.png      about 2 MB declaring 4096 x 4096 RGBA, data inflating to 2 GiB
  wide.png      4096 x 200, a gradient with a frame
"""
import os
import random
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, colour_type, idat):
    depth = 8
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    return head + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def zero_bomb(total):
    """A zlib stream of `total` zero bytes, built from one repeated piece:
    after a sync flush over a window of zeros, each further megabyte of zeros
    compresses to the same bytes."""
    step = 1 << 20
    zeros = bytes(step)
    c = zlib.compressobj(9)
    first = c.compress(zeros) + c.flush(zlib.Z_SYNC_FLUSH)
    piece = c.compress(zeros) + c.flush(zlib.Z_SYNC_FLUSH)
    again = c.compress(zeros) + c.flush(zlib.Z_SYNC_FLUSH)
    assert piece == again
    count = total // step
    # A final empty fixed-Huffman block, then the Adler-32 of the zeros.
    body = first + piece * (count - 1) + b"\x03\x00"
    return body + struct.pack(">I", (total % 65521) << 16 | 1)


def main(folder):
    rng = random.Random(48)
    os.makedirs(folder, exist_ok=True)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    # GIF: header, screen of 16 x 16 with a table of two colours, one frame
    # with code size 12 and 26 bytes of data.
    gif = b"GIF89a" + struct.pack("<HHBBB", 16, 16, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
    gif += b"\x2c" + struct.pack("<HHHHB", 0, 0, 16, 16, 0) + b"\x0c"
    gif += b"\x1a" + bytes(rng.randrange(256) for _ in range(26)) + b"\x00\x3b"
    assert len(gif) == 59
    write("lzw12.gif", gif)

    noise = b"GIF89a" + struct.pack("<HHBBB", 100, 100, 0, 0, 0)
    noise += b"\x2c" + struct.pack("<HHHHB", 0, 0, 100, 100, 0) + b"\x08"
    noise += b"\xff" + bytes(rng.randrange(256) for _ in range(255)) + b"\x00\x3b"
    assert len(noise) == 282
    write("lzwnoise.gif", noise)

    bad = png(100, 100, 2, b"\x78\x9c" + bytes(rng.randrange(256) for _ in range(400)))
    write("badzlib.png", bad)
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 100, 100, 0, 0, 1, 32, len(bad), 22) + bad
    write("badpng.ico", icon)

    write("bomb.png", png(4096, 4096, 6, zero_bomb(2 << 30)))

    rows = []
    for y in range(200):
        row = bytearray()
        for x in range(4096):
            edge = x < 8 or x >= 4088 or y < 8 or y >= 192
            row += b"\x20\x40\xc0" if edge else bytes((x * 255 // 4095, 160, 255 - x * 255 // 4095))
        rows.append(b"\x00" + bytes(row))
    write("wide.png", png(4096, 200, 2, zlib.compress(b"".join(rows), 9)))


if __name__ == "__main__":
    main(sys.argv[1])
