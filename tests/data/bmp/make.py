#!/usr/bin/python3
"""Writes the BMP corpus of the decoder tests and what independent readers see in each file.

Each picture is built byte by byte here (so every depth, header form and run-length code is the
one intended), then read back by Pillow or, for run-length files, ImageMagick (Pillow's reader of
this Debian release mishandles the delta code), and that reading is kept as NAME.pam (P7,
RGB_ALPHA, 8 bits). cases.txt lists NAME and the bits per channel (red, green, blue) that the
comparison keeps: 16-bit pictures are compared in their 5- or 6-bit channels, since readers widen
those in their own ways.

Run with Debian's python3, python3-pil and imagemagick from the repository root:
  /usr/bin/python3 tests/data/bmp/make.py
"""
import os
import struct
import subprocess

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def pixel(x, y):
    """A colour that differs at every position and in every channel."""
    return ((x * 53 + y * 17) & 255, (x * 29 + y * 71 + 40) & 255, (x * 11 + y * 97 + 90) & 255)


def palette(count):
    return [((i * 37) & 255, (i * 91 + 13) & 255, (i * 151 + 7) & 255) for i in range(count)]


def pitch(bits, width):
    return ((bits * width + 31) // 32) * 4


def info_header(width, height, bits, compression=0, image_size=0, colours_used=0, size=40, masks=None):
    header = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size, 2835, 2835,
                         colours_used, 0)
    if size == 124:
        red, green, blue, alpha = masks
        header += struct.pack("<IIIII", red, green, blue, alpha, 0x73524742)  # "sRGB"
        header += bytes(36) + bytes(12) + struct.pack("<IIII", 4, 0, 0, 0)
    return header


def bmp_file(header, colour_info, data):
    offset = 14 + len(header) + len(colour_info)
    size = offset + len(data)
    return struct.pack("<HIHHI", 0x4D42, size, 0, 0, offset) + header + colour_info + data


def palette_bytes(entries):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in entries)


def index_rows(bits, width, height, count, top_down=False):
    """Stored rows of indexes (index = (x + 3y) mod count), padded to 4 bytes."""
    rows = []
    for r in range(height):
        y = r if top_down else height - 1 - r
        indexes = [(x + 3 * y) % count for x in range(width)]
        bits_text = "".join(format(i, "0%db" % bits) for i in indexes)
        bits_text += "0" * (-len(bits_text) % 8)
        row = bytes(int(bits_text[i:i + 8], 2) for i in range(0, len(bits_text), 8))
        rows.append(row + bytes(pitch(bits, width) - len(row)))
    return b"".join(rows)


def colour_rows(bits, width, height, encode, top_down=False):
    rows = []
    for r in range(height):
        y = r if top_down else height - 1 - r
        row = b"".join(encode(*pixel(x, y), x, y) for x in range(width))
        rows.append(row + bytes(pitch(bits, width) - len(row)))
    return b"".join(rows)


def rgb555(r, g, b, *_):
    return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)


def rgb565(r, g, b, *_):
    return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)


def bgr(r, g, b, *_):
    return bytes((b, g, r))


def bgra(r, g, b, x, y):
    return bytes((b, g, r, (x * 40 + y * 60) & 255))


def bgr0(r, g, b, *_):
    return bytes((b, g, r, 0))


# Run-length data, rows bottom-up: encoded runs, odd and even absolute runs with their padding, a
# delta across rows, ends of line, and both ends: the end of bitmap before the last row (RLE8) and
# running past the last row (RLE4).
RLE8 = bytes([
    3, 1, 0, 3, 2, 3, 4, 0, 2, 5, 0, 0,  # row 0: 1 1 1 2 3 4 5 5
    0, 4, 7, 8, 9, 10,  # row 1: 7 8 9 10, then
    0, 2, 2, 1, 2, 6, 0, 0,  # 2 right and 1 up: row 2 is 0 at columns 0-5, 6 6 at 6-7
    0, 1,  # row 3 stays index 0
])
RLE4 = bytes([
    5, 0x12, 0, 3, 0x34, 0x50, 0, 0,  # row 0: 1 2 1 2 1 3 4 5
    0, 2, 3, 1, 2, 0x67, 0, 0,  # 3 right and 1 up: row 2 has 6 7 at columns 3-4
    8, 0x89, 0, 0,  # row 3: 8 9 8 9 8 9 8 9, then past the last row
])


def rle_file(bits, compression, data, width, height):
    entries = palette(1 << bits if bits == 4 else 16)
    # Two bytes more after the codes: ImageMagick reads ahead and calls the file short without them.
    data += bytes(2)
    header = info_header(width, height, bits, compression, len(data), len(entries))
    return bmp_file(header, palette_bytes(entries), data)


def build():
    pictures = {}
    for bits, width, count in ((1, 9, 2), (4, 7, 16), (8, 6, 16)):
        entries = palette(count)
        used = count if bits == 8 else 0
        pictures["pal%d" % bits] = (bmp_file(info_header(width, 5, bits, colours_used=used), palette_bytes(entries),
                                             index_rows(bits, width, 5, count)), (8, 8, 8), "pillow")
    pictures["rgb16_555"] = (bmp_file(info_header(5, 3, 16), b"", colour_rows(16, 5, 3, rgb555)), (5, 5, 5), "pillow")
    masks565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    masks555 = struct.pack("<III", 0x7C00, 0x03E0, 0x001F)
    pictures["rgb16_565"] = (bmp_file(info_header(5, 3, 16, 3), masks565, colour_rows(16, 5, 3, rgb565)), (5, 6, 5),
                             "pillow")
    pictures["rgb16_555_fields"] = (bmp_file(info_header(5, 3, 16, 3), masks555, colour_rows(16, 5, 3, rgb555)),
                                    (5, 5, 5), "pillow")
    # The longest header form carries its masks inside the header, with nothing after it.
    pictures["rgb16_565_v5"] = (bmp_file(info_header(5, 3, 16, 3, size=124, masks=(0xF800, 0x07E0, 0x001F, 0)), b"",
                                         colour_rows(16, 5, 3, rgb565)), (5, 6, 5), "pillow")
    pictures["rgb24"] = (bmp_file(info_header(5, 3, 24), b"", colour_rows(24, 5, 3, bgr)), (8, 8, 8), "pillow")
    pictures["rgb24_topdown"] = (bmp_file(info_header(5, -3, 24), b"", colour_rows(24, 5, 3, bgr, True)), (8, 8, 8),
                                 "pillow")
    # All alpha bytes 0: the loader shows the picture opaque, as readers that ignore them do.
    pictures["rgb32"] = (bmp_file(info_header(4, 3, 32), b"", colour_rows(32, 4, 3, bgr0)), (8, 8, 8), "pillow")
    pictures["rgba32_v5"] = (bmp_file(info_header(4, 3, 32, 3, size=124, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
                                      b"", colour_rows(32, 4, 3, bgra)), (8, 8, 8), "pillow")
    pictures["rle8"] = (rle_file(8, 1, RLE8, 8, 4), (8, 8, 8), "magick")
    pictures["rle4"] = (rle_file(4, 2, RLE4, 8, 4), (8, 8, 8), "magick")
    return pictures


def read_rgba(path, reader):
    if reader == "pillow":
        with Image.open(path) as picture:
            rgba = picture.convert("RGBA")
            return rgba.size, rgba.tobytes()
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    width, height = map(int, size.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "RGBA:-"], check=True, capture_output=True).stdout
    return (width, height), raw


def write_pam(path, size, rgba):
    header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % size
    with open(path, "wb") as out:
        out.write(header.encode("ascii") + rgba)


def main():
    lines = []
    for name, (data, kept, reader) in build().items():
        path = os.path.join(HERE, name + ".bmp")
        with open(path, "wb") as out:
            out.write(data)
        size, rgba = read_rgba(path, reader)
        write_pam(os.path.join(HERE, name + ".pam"), size, rgba)
        lines.append("%s %d %d %d" % ((name,) + kept))
    with open(os.path.join(HERE, "cases.txt"), "w") as out:
        out.write("# name, then the bits of red, green and blue the comparison keeps\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
