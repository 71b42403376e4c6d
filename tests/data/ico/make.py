#!/usr/bin/python3
"""Writes the icon of the icon-file tests and what Pillow, an independent reader, sees in each entry.

icons.ico holds, in this order:
  0  16 x 16,  1 bit,  AND mask
  1  16 x 16,  8 bits, 16 colours used, AND mask
  2  24 x 24, 24 bits, AND mask
  3  32 x 32, 32 bits with alpha (its mask is not used)
  4  32 x 32,  4 bits, AND mask
  5  48 x 48, a PNG file (RGBA)
Entry N as Pillow reads it is kept as entryN.pam (P7, RGB_ALPHA, 8 bits).

Run with Debian's python3 and python3-pil from the repository root:
  /usr/bin/python3 tests/data/ico/make.py
"""
import io
import os
import struct

from PIL import Image, IcoImagePlugin

HERE = os.path.dirname(os.path.abspath(__file__))


def pixel(x, y):
    return ((x * 53 + y * 17) & 255, (x * 29 + y * 71 + 40) & 255, (x * 11 + y * 97 + 90) & 255)


def pitch(bits, width):
    return ((bits * width + 31) // 32) * 4


def transparent(x, y):
    """A ring of transparent pixels round the edge and a diagonal."""
    return x == 0 or y == 0 or x == y


def packed(values, bits, width):
    text = "".join(format(v, "0%db" % bits) for v in values)
    text += "0" * (-len(text) % 8)
    row = bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))
    return row + bytes(pitch(bits, width) - len(row))


def dib_entry(size, bits):
    """A header-less DIB: info header of twice the height, palette, colour rows, AND mask."""
    colours = {1: 2, 4: 16, 8: 16}.get(bits, 0)
    palette = [((i * 37) & 255, (i * 91 + 13) & 255, (i * 151 + 7) & 255) for i in range(colours)]
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, colours if bits == 8 else 0, 0)
    data = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    for y in reversed(range(size)):
        if colours:
            data += packed([(x + 3 * y) % colours for x in range(size)], bits, size)
            continue
        row = b""
        for x in range(size):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r)) if bits == 24 else bytes((b, g, r, (x * 8 + y * 3) & 255))
        data += row + bytes(pitch(bits, size) - len(row))
    for y in reversed(range(size)):
        data += packed([1 if transparent(x, y) else 0 for x in range(size)], 1, size)
    return header + data


def png_entry(size):
    picture = Image.new("RGBA", (size, size))
    picture.putdata([pixel(x, y) + ((x * 5) & 255,) for y in range(size) for x in range(size)])
    out = io.BytesIO()
    picture.save(out, "PNG")
    return out.getvalue()


def icon(entries):
    """entries: (width, height, bits, data); directory, then the data in order."""
    offset = 6 + 16 * len(entries)
    directory, blobs = struct.pack("<HHH", 0, 1, len(entries)), b""
    for width, height, bits, data in entries:
        directory += struct.pack("<BBBBHHII", width & 255, height & 255, 0, 0, 1, bits, len(data), offset + len(blobs))
        blobs += data
    return directory + blobs


def write_pam(path, picture):
    rgba = picture.convert("RGBA")
    header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % rgba.size
    with open(path, "wb") as out:
        out.write(header.encode("ascii") + rgba.tobytes())


def main():
    entries = [(16, 16, 1, dib_entry(16, 1)), (16, 16, 8, dib_entry(16, 8)), (24, 24, 24, dib_entry(24, 24)),
               (32, 32, 32, dib_entry(32, 32)), (32, 32, 4, dib_entry(32, 4)), (48, 48, 32, png_entry(48))]
    path = os.path.join(HERE, "icons.ico")
    with open(path, "wb") as out:
        out.write(icon(entries))
    with open(path, "rb") as f:
        reader = IcoImagePlugin.IcoFile(f)
        # Pillow keeps the entries sorted its own way; they are matched by their data offsets.
        offsets = [e["offset"] for e in reader.entry]
        offset = 6 + 16 * len(entries)
        for index, (_, _, _, data) in enumerate(entries):
            write_pam(os.path.join(HERE, "entry%d.pam" % index), reader.frame(offsets.index(offset)))
            offset += len(data)


if __name__ == "__main__":
    main()
