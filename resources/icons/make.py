#!/usr/bin/python3
"""Draws the program's stock icons (the four message-box kinds, a file and a folder) and writes
them as the icon container icons.kvres beside this script, the container the icon services open.

Each icon is a group of four sizes: 16, 32 and 48 pixels as 32-bit DIBs with an AND mask, 256
pixels as a PNG, as icon files hold them.

The container: "KVRES0", the blobs (each a 32-bit little-endian length and the bytes), an ini
index and the index's 32-bit length. The index has a section per type ("icogrp" for the groups,
"icon" for the images) whose keys are the resource names ("_" before a name that begins with a
digit) and whose values are the offsets of the blobs' length fields.

Run with Debian's python3 and python3-pil from the repository root:
  /usr/bin/python3 resources/icons/make.py
"""

import io
import os
import struct

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
S = 4  # drawn at four times 256, then reduced, for smooth edges
SIZES = (16, 32, 48, 256)
BIG = 256 * S


def p(*xy):
    return [v * S for v in xy]


def glyph(d, text, colour, size, centre_y=128):
    font = ImageFont.truetype(FONT, size * S)
    d.text((128 * S, centre_y * S), text, font=font, fill=colour, anchor="mm")


def disc(d, fill, outline):
    d.ellipse(p(12, 12, 244, 244), fill=outline)
    d.ellipse(p(22, 22, 234, 234), fill=fill)


def draw_error(d):
    disc(d, (214, 40, 40, 255), (150, 20, 20, 255))
    for a, b in (((78, 78), (178, 178)), ((178, 78), (78, 178))):
        d.line([tuple(p(*a)), tuple(p(*b))], fill=(255, 255, 255, 255), width=30 * S)


def draw_warning(d):
    d.polygon([tuple(p(x, y)) for x, y in [(128, 10), (250, 232), (6, 232)]], fill=(150, 110, 0, 255))
    d.polygon([tuple(p(x, y)) for x, y in [(128, 32), (232, 220), (24, 220)]], fill=(250, 196, 30, 255))
    glyph(d, "!", (20, 20, 20, 255), 150, 150)


def draw_question(d):
    disc(d, (40, 110, 214, 255), (20, 70, 150, 255))
    glyph(d, "?", (255, 255, 255, 255), 170)


def draw_information(d):
    disc(d, (40, 110, 214, 255), (20, 70, 150, 255))
    glyph(d, "i", (255, 255, 255, 255), 170)


def draw_file(d):
    fold = 60
    left, top, right, bottom = 40, 12, 216, 244
    page = [(left, top), (right - fold, top), (right, top + fold), (right, bottom), (left, bottom)]
    d.polygon([tuple(p(x, y)) for x, y in page], fill=(250, 250, 250, 255))
    d.line([tuple(p(x, y)) for x, y in page + [page[0]]], fill=(110, 110, 110, 255), width=8 * S, joint="curve")
    corner = [(right - fold, top), (right - fold, top + fold), (right, top + fold)]
    d.polygon([tuple(p(x, y)) for x, y in corner], fill=(210, 210, 210, 255))
    d.line([tuple(p(x, y)) for x, y in corner], fill=(110, 110, 110, 255), width=8 * S)
    for y in (110, 140, 170, 200):
        d.line([tuple(p(72, y)), tuple(p(184, y))], fill=(150, 170, 200, 255), width=10 * S)


def draw_folder(d):
    edge = (170, 120, 20, 255)
    d.polygon([tuple(p(x, y)) for x, y in [(12, 40), (96, 40), (118, 64), (244, 64), (244, 224), (12, 224)]],
              fill=edge)
    d.polygon([tuple(p(x, y)) for x, y in [(22, 50), (92, 50), (114, 74), (234, 74), (234, 214), (22, 214)]],
              fill=(226, 172, 50, 255))
    d.polygon([tuple(p(x, y)) for x, y in [(12, 96), (244, 96), (244, 224), (12, 224)]], fill=edge)
    d.polygon([tuple(p(x, y)) for x, y in [(22, 106), (234, 106), (234, 214), (22, 214)]], fill=(250, 204, 80, 255))


ICONS = [
    ("dlg_error", draw_error),
    ("dlg_warning", draw_warning),
    ("dlg_question", draw_question),
    ("dlg_information", draw_information),
    ("file", draw_file),
    ("folder", draw_folder),
]


def dib(im):
    """A header-less icon DIB: the info header (height doubled for the mask), BGRA rows bottom-up,
    then the AND mask (set where the pixel is fully transparent), rows padded to 32 bits."""
    w, h = im.size
    mask_stride = (w + 31) // 32 * 4
    pixels = im.load()
    colour = bytearray()
    mask = bytearray()
    for y in reversed(range(h)):
        row = bytearray(mask_stride)
        for x in range(w):
            r, g, b, a = pixels[x, y]
            colour += bytes((b, g, r, a))
            if a == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def png(im):
    data = io.BytesIO()
    im.save(data, "PNG", optimize=True)
    return data.getvalue()


def container(blobs):
    """blobs: (section, key, bytes) in index order."""
    out = bytearray(b"KVRES0")
    index = ""
    section = None
    for sec, key, data in blobs:
        if sec != section:
            section = sec
            index += "[%s]\r\n" % sec
        index += "%s=%d\r\n" % (key, len(out))
        out += struct.pack("<I", len(data)) + data
    out += index.encode("ascii")
    out += struct.pack("<I", len(index))
    return bytes(out)


def main():
    groups, icons = [], []
    next_id = 1
    for name, draw in ICONS:
        big = Image.new("RGBA", (BIG, BIG), (0, 0, 0, 0))
        draw(ImageDraw.Draw(big))
        entries = b""
        for size in SIZES:
            im = big.resize((size, size), Image.LANCZOS)
            data = png(im) if size == 256 else dib(im)
            # The group entry: size bytes (0 for 256), colour count, reserved, planes, bit count,
            # bytes in the resource and the icon's id.
            entries += struct.pack("<BBBBHHIH", size % 256, size % 256, 0, 0, 1, 32, len(data), next_id)
            icons.append(("icon", "_%d" % next_id, data))
            next_id += 1
        groups.append(("icogrp", name, struct.pack("<HHH", 0, 1, len(SIZES)) + entries))
    with open(os.path.join(HERE, "icons.kvres"), "wb") as f:
        f.write(container(groups + icons))


if __name__ == "__main__":
    main()
