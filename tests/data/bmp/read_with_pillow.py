#!/usr/bin/env python3
"""Reads a BMP file with Pillow, an independent reader, and writes what it sees as raw RGB.

usage: read_with_pillow.py picture.bmp out.raw
out.raw: width and height as 32-bit little-endian integers, then the rows top to bottom, three
bytes (red, green, blue) per pixel. Exit code 0 on success.
"""
import struct
import sys

from PIL import Image

with Image.open(sys.argv[1]) as picture:
    rgb = picture.convert("RGB")
    with open(sys.argv[2], "wb") as out:
        out.write(struct.pack("<ii", *rgb.size))
        out.write(rgb.tobytes())
