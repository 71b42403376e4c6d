#!/usr/bin/env python3
"""Writes quadrants.png beside this script: 64 x 36 pixels, its quarters red (top left), green
(top right), blue (bottom left) and white (bottom right), so a frame shows where the picture
landed and whether it was turned or mirrored."""
import os
import struct
import zlib

W, H = 64, 36


def pixel(x, y):
    left, top = x < W // 2, y < H // 2
    if top:
        return (255, 0, 0) if left else (0, 255, 0)
    return (0, 0, 255) if left else (255, 255, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = b"".join(b"\0" + bytes(c for x in range(W) for c in pixel(x, y)) for y in range(H))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "quadrants.png"), "wb") as f:
    f.write(png)
