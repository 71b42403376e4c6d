#!/usr/bin/python3
"""Draws the page icon that stands for a music file on a slide (a sheet with a folded top-right
corner and a musical note, 256 x 256 with transparency) and writes it as musicon.png and as the
byte table the player is built with, src/imaging/SysMusIcoArt.cpp. The lower part of the page is
left plain: the player writes the file's extension there.

Run with Debian's python3 and python3-pil from the repository root:
  /usr/bin/python3 resources/musicon/make.py
"""

import io
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
S = 4  # drawn at four times the size, then reduced, for smooth edges


def draw():
    big = 256 * S
    im = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)

    def p(*xy):
        return [v * S for v in xy]

    fold = 56
    left, top, right, bottom = 36, 12, 220, 244
    page = [(left, top), (right - fold, top), (right, top + fold), (right, bottom), (left, bottom)]
    d.polygon([tuple(p(x, y)) for x, y in page], fill=(250, 250, 250, 255), outline=(150, 150, 150, 255))
    d.line([tuple(p(x, y)) for x, y in page + [page[0]]], fill=(150, 150, 150, 255), width=3 * S)
    corner = [(right - fold, top), (right - fold, top + fold), (right, top + fold)]
    d.polygon([tuple(p(x, y)) for x, y in corner], fill=(214, 214, 214, 255))
    d.line([tuple(p(x, y)) for x, y in corner], fill=(150, 150, 150, 255), width=3 * S)

    note = (70, 98, 180, 255)
    # Two stems joined by a beam, each with an oval head.
    d.polygon([tuple(p(x, y)) for x, y in [(100, 62), (164, 48), (164, 64), (100, 78)]], fill=note)
    d.rectangle(p(100, 62, 107, 136), fill=note)
    d.rectangle(p(157, 48, 164, 122), fill=note)
    d.ellipse(p(76, 122, 108, 146), fill=note)
    d.ellipse(p(133, 108, 165, 132), fill=note)
    return im.resize((256, 256), Image.LANCZOS)


def main():
    im = draw()
    im.save(os.path.join(HERE, "musicon.png"), optimize=True)
    data = io.BytesIO()
    im.save(data, "PNG", optimize=True)
    png = data.getvalue()
    rows = []
    for i in range(0, len(png), 20):
        rows.append("    " + ", ".join("0x%02x" % b for b in png[i:i + 20]) + ",")
    source = """// The page icon of music files, as PNG bytes. Made by resources/musicon/make.py; do not edit.
#include "imaging/SysMusIcoLoader.h"

namespace qel {

const uint8_t kMusicIconPng[] = {
%s
};
const size_t kMusicIconPngSize = sizeof(kMusicIconPng);

}  // namespace qel
""" % "\n".join(rows)
    with open(os.path.join(ROOT, "src", "imaging", "SysMusIcoArt.cpp"), "w") as f:
        f.write(source)


if __name__ == "__main__":
    main()
