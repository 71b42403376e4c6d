#!/usr/bin/python3
"""Makes the still pictures that the player decodes through FFmpeg, and Pillow's reading of each.

  rgb.tif        RGB, uncompressed
  rgba.tif       RGB with a varying alpha, LZW
  palette.tif    a colour map of 16 entries, PackBits
  rgba.webp      lossless WebP with alpha
  rgb.webp       lossless WebP without alpha
  lossy.webp     lossy WebP of a smooth gradient (compared within a tolerance: the two readers
                 upsample the colour planes differently)

  huge.tif       rgb.tif with a header claiming 12000 x 12000 pixels (FFmpeg itself
                 would allocate a frame of that size)

Beside each but the last, NAME.bgra: the pixels as Pillow reads them, B, G, R, A bytes, rows top-down.

Run with Debian's python3 and python3-pil from the repository root:
  /usr/bin/python3 tests/data/ffmpeg/make.py
"""

import os
import random
import struct

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 23, 17


def picture(seed, alpha=False):
    rnd = random.Random(seed)
    im = Image.new("RGBA" if alpha else "RGB", (W, H))
    data = []
    for y in range(H):
        for x in range(W):
            c = ((x * 11 + rnd.randrange(30)) % 256, (y * 15) % 256, (x * y * 3 + seed) % 256)
            data.append(c + ((x * 255 // (W - 1) + y * 7) % 256,) if alpha else c)
    im.putdata(data)
    return im


def gradient():
    im = Image.new("RGB", (W, H))
    im.putdata([(40 + x * 7, 60 + y * 9, 200 - x * 3 - y * 2) for y in range(H) for x in range(W)])
    return im


def declare_size(source, target, width, height):
    """A copy of a little-endian TIFF whose header claims another picture size."""
    with open(os.path.join(HERE, source), "rb") as f:
        data = bytearray(f.read())
    assert data[:4] == b"II*\0"
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        entry = ifd + 2 + 12 * i
        tag, kind = struct.unpack_from("<HH", data, entry)
        if tag in (256, 257):
            value = width if tag == 256 else height
            struct.pack_into("<I" if kind == 4 else "<H", data, entry + 8, value)
    with open(os.path.join(HERE, target), "wb") as f:
        f.write(data)


def reference(name):
    with Image.open(os.path.join(HERE, name)) as im:
        rgba = im.convert("RGBA")
        out = bytearray()
        for r, g, b, a in rgba.getdata():
            out += bytes((b, g, r, a))
    with open(os.path.join(HERE, name + ".bgra"), "wb") as f:
        f.write(out)


def main():
    picture(1).save(os.path.join(HERE, "rgb.tif"), compression=None)
    picture(2, alpha=True).save(os.path.join(HERE, "rgba.tif"), compression="tiff_lzw")
    picture(3).quantize(16).save(os.path.join(HERE, "palette.tif"), compression="packbits")
    picture(4, alpha=True).save(os.path.join(HERE, "rgba.webp"), lossless=True)
    picture(5).save(os.path.join(HERE, "rgb.webp"), lossless=True)
    gradient().save(os.path.join(HERE, "lossy.webp"), quality=90)
    declare_size("rgb.tif", "huge.tif", 12000, 12000)
    for name in ("rgb.tif", "rgba.tif", "palette.tif", "rgba.webp", "rgb.webp", "lossy.webp"):
        reference(name)


if __name__ == "__main__":
    main()
