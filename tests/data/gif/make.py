#!/usr/bin/python3
"""Makes the GIF decoder fixtures and their expected decodings.

Three kinds of files:
  p_*  written by Pillow's encoder (stills, interlaced, transparent, animated with every
       disposal method, loop counts, local palettes);
  m_*  written by ImageMagick's convert (GIF87a, interlaced, animated);
  c_*  written by the small LZW encoder below, for what the other two never write: every
       minimum code size from 2 to 8, a full code table with and without a clear code, odd
       sub-block lengths, data after the end of the pixels, no palette at all, indexes past the
       end of the colour table;
  x_*  damaged files, listed as expected failures.

The expected pixels of every frame come from Pillow: each frame is cut out of its file with its
own image data bytes and palette, wrapped into a one-frame GIF of the frame's size, and decoded
with Pillow (which then does the LZW decoding and the de-interlacing). The frame is converted to
RGBA by Pillow, with the frame's transparent index from its graphic control block; an index past
the end of the colour table gives transparent black, the decoder's own rule for such indexes.
Frame facts (position, size, disposal, delay) and file facts (frame count, loop count) are
Pillow's as well; a loop count of 65535 is stored as 0.

composed.txt: every frame of the animated files as Pillow composes it on the logical screen
(offsets, transparency, disposal), which is what the frames atlas must hold cell by cell:
  NAME SCREEN_W SCREEN_H INDEX DELAY CRC
      (CRC-32 in hex of the screen's pixels as B, G, R, A bytes, rows top-down, with every pixel
      of alpha 0 written as four zero bytes: the colour under a transparent pixel is not kept)

expected.txt:
  NAME file SCREEN_W SCREEN_H FRAMES ANIMATED LOOP_COUNT
      (FRAMES is the number of frames to read; "-" marks what a damaged file does not check)
  NAME INDEX ok LEFT TOP WIDTH HEIGHT DISPOSAL DELAY CRC
      (CRC-32 in hex of the frame's pixels as B, G, R, A bytes, rows top-down)
  NAME INDEX fail decode|refused|assert TEXT
      (decode: the frame's bitmap stays fully transparent; refused: no bitmap; assert: the
      assertion exception. TEXT is part of the error message.)

Run with Debian's python3 and python3-pil from the repository root:
  /usr/bin/python3 tests/data/gif/make.py
"""

import os
import random
import struct
import subprocess
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- LZW encoder and file writer -----------------------------------------------------------------


def lzw_codes(indexes, min_size, clear_when_full=True):
    """(code, width) pairs of the GIF LZW coding of indexes, from the clear code to the end code."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    codes = [(clear, min_size + 1)]

    def fresh():
        return {}, clear + 2, min_size + 1

    table, next_code, size = fresh()
    w = None
    for k in indexes:
        if w is None:
            w = k
            continue
        if (w, k) in table:
            w = table[(w, k)]
            continue
        codes.append((w, size))
        if next_code < 4096:
            table[(w, k)] = next_code
            next_code += 1
            # The decoder adds its entry one code later, so it widens one code later too.
            if next_code > (1 << size) and size < 12:
                size += 1
        elif clear_when_full:
            codes.append((clear, size))
            table, next_code, size = fresh()
        w = k
    codes.append((w, size))
    codes.append((end, size))
    return codes


def pack_bits(codes):
    out, acc, n = bytearray(), 0, 0
    for code, width in codes:
        acc |= code << n
        n += width
        while n >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data, sizes=(255,)):
    """Data split into sub-blocks whose lengths cycle through sizes, then the terminator."""
    out, i, k = bytearray(), 0, 0
    while i < len(data):
        n = min(sizes[k % len(sizes)], len(data) - i)
        out += bytes([n]) + data[i:i + n]
        i += n
        k += 1
    return bytes(out) + b"\x00"


def table_bits(colours):
    """Size bits of a colour table holding at least this many entries."""
    bits = 0
    while (2 << bits) < colours:
        bits += 1
    return bits


def colour_table(colours):
    bits = table_bits(len(colours))
    padded = list(colours) + [(0, 0, 0)] * ((2 << bits) - len(colours))
    return bits, b"".join(bytes(c) for c in padded)


def interlaced_rows(rows):
    order = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        order += list(range(start, len(rows), step))
    return [rows[y] for y in order]


def header(w, h, palette=None, background=0, version=b"89a"):
    if palette is None:
        return b"GIF" + version + struct.pack("<HHBBB", w, h, 0, background, 0)
    bits, table = colour_table(palette)
    return b"GIF" + version + struct.pack("<HHBBB", w, h, 0x80 | 0x70 | bits, background, 0) + table


def netscape(loops):
    return b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loops) + b"\x00"


def control(disposal=0, delay=0, transparent=None):
    flags = (disposal << 2) | (1 if transparent is not None else 0)
    return b"\x21\xf9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\x00"


def image(left, top, rows, min_size, palette=None, interlace=False, sizes=(255,), clear_when_full=True,
          data=None):
    """An image descriptor, its local table and its data; data replaces the encoded sub-blocks."""
    w, h = len(rows[0]), len(rows)
    flags = 0x40 if interlace else 0
    table = b""
    if palette is not None:
        bits, table = colour_table(palette)
        flags |= 0x80 | bits
    if data is None:
        ordered = interlaced_rows(rows) if interlace else rows
        indexes = [i for row in ordered for i in row]
        data = sub_blocks(pack_bits(lzw_codes(indexes, min_size, clear_when_full)), sizes)
    return b"\x2c" + struct.pack("<HHHHB", left, top, w, h, flags) + table + bytes([min_size]) + data


def noise_rows(w, h, colours, seed, runs=True):
    rnd = random.Random(seed)
    rows = []
    for y in range(h):
        row, x = [], 0
        while x < w:
            n = rnd.randint(1, 6) if runs else 1
            row += [rnd.randrange(colours)] * n
            x += n
        rows.append(row[:w])
    return rows


def gradient_palette(n, seed=0):
    rnd = random.Random(seed)
    return [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(n)]


# ---- fixtures ------------------------------------------------------------------------------------


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def pillow_fixtures():
    def picture(w, h, seed):
        im = Image.new("RGB", (w, h))
        rnd = random.Random(seed)
        im.putdata([((x * 7 + rnd.randrange(40)) % 256, (y * 11) % 256, (x * y + seed * 50) % 256)
                    for y in range(h) for x in range(w)])
        return im

    picture(37, 23, 1).quantize(200).save(os.path.join(HERE, "p_still.gif"), interlace=False)
    picture(40, 29, 2).quantize(64).save(os.path.join(HERE, "p_interlaced.gif"), interlace=True)
    picture(30, 20, 3).quantize(32).save(os.path.join(HERE, "p_transparent.gif"), transparency=5,
                                         interlace=False)
    two = Image.new("1", (19, 13))
    two.putdata([(x ^ y) & 1 for y in range(13) for x in range(19)])
    two.convert("P").save(os.path.join(HERE, "p_two_colours.gif"))

    # Each frame quantised on its own: its palette differs from the first, so it gets a local one.
    frames = []
    for i in range(5):
        im = picture(32, 24, 10 + i)
        im.paste((255, 0, 0), (i * 5, i * 3, i * 5 + 8, i * 3 + 6))
        frames.append(im.quantize(16 + i * 8))
    frames[0].save(os.path.join(HERE, "p_anim.gif"), save_all=True, append_images=frames[1:], loop=0,
                   duration=[100, 0, 250, 40, 70], disposal=[0, 1, 2, 3, 1], transparency=3, interlace=False)
    small = [picture(16, 16, 20 + i).quantize(8) for i in range(3)]
    small[0].save(os.path.join(HERE, "p_loop3.gif"), save_all=True, append_images=small[1:], loop=3,
                  duration=70, interlace=False)


def magick_fixtures():
    def convert(*args):
        subprocess.run(["convert", *args], check=True)

    convert("-size", "33x17", "gradient:red-blue", "-colors", "16", "GIF87:" + os.path.join(HERE, "m_87a.gif"))
    convert("-seed", "4", "-size", "41x35", "plasma:fractal", "-colors", "100", "-interlace", "GIF",
            os.path.join(HERE, "m_interlaced.gif"))
    convert("-delay", "7", "-dispose", "Previous", "-size", "24x20", "xc:orange",
            "-dispose", "Background", "(", "-size", "10x8", "xc:navy", "-repage", "+3+4", ")",
            "-dispose", "None", "(", "-size", "12x6", "gradient:green-yellow", "-repage", "+9+11", ")",
            "-loop", "2", os.path.join(HERE, "m_anim.gif"))


def crafted_fixtures():
    for bits in range(2, 9):
        colours = 1 << bits
        rows = noise_rows(29, 17, colours, bits)
        write("c_codesize_%d.gif" % bits,
              header(29, 17, gradient_palette(colours, bits)) + image(0, 0, rows, bits) + b";")

    big = noise_rows(150, 120, 256, 99, runs=False)
    palette = gradient_palette(256, 7)
    write("c_full_table_clear.gif", header(150, 120, palette) + image(0, 0, big, 8) + b";")
    write("c_full_table_deferred.gif",
          header(150, 120, palette) + image(0, 0, big, 8, clear_when_full=False) + b";")

    rows = noise_rows(33, 21, 16, 5)
    write("c_sub_blocks.gif", header(33, 21, gradient_palette(16, 5)) +
          image(0, 0, rows, 4, sizes=(1, 7, 254, 3)) + b";")

    # Sub-blocks after the last pixel, holding bytes that would read as an image separator.
    rows = noise_rows(12, 9, 4, 6)
    data = sub_blocks(pack_bits(lzw_codes([i for r in rows for i in r], 2)))[:-1] + b"\x03\x2c\x2c\x3b\x00"
    write("c_data_after_pixels.gif", header(12, 9, gradient_palette(4, 6)) + image(0, 0, rows, 2, data=data) + b";")

    rows = noise_rows(10, 6, 8, 8)
    write("c_no_palette.gif", header(10, 6) + image(0, 0, rows, 3) + b";")
    write("c_short_table.gif", header(10, 6, gradient_palette(3, 8)) + image(0, 0, rows, 3) + b";")

    # Global and local palettes mixed, transparency from the graphic control block only, an
    # interlaced frame and a comment and unknown application block between frames.
    g = gradient_palette(8, 11)
    loc = gradient_palette(32, 12)
    f1, f2, f3 = noise_rows(20, 14, 8, 13), noise_rows(9, 11, 32, 14), noise_rows(14, 5, 8, 15)
    write("c_palettes.gif", header(20, 14, g, background=2) + netscape(65535) +
          control(1, 12, transparent=4) + image(0, 0, f1, 3) +
          b"\x21\xfe\x05hello\x00" + b"\x21\xff\x0bXMP DataXMP\x02ab\x00" +
          control(2, 0) + image(5, 2, f2, 5, palette=loc, interlace=True) +
          control(3, 30, transparent=0) + image(6, 9, f3, 3) + b";")


def disposal_fixtures():
    """Animations whose frames lean on each disposal method. Every frame names a transparent
    index (the first frame's never appears in it, so it is opaque): Pillow then composes on a
    screen with alpha and clears a disposed rectangle to transparent, as the player does, rather
    than to the opaque background colour. The first file has no NETSCAPE block, so that the second
    frame's graphic control block is met while the first frame is still being read."""
    g = gradient_palette(8, 31)
    full = noise_rows(18, 12, 7, 32)
    small = [[(x + y) % 8 for x in range(7)] for y in range(5)]  # index 0 is transparent
    wide = [[(x * y) % 8 for x in range(12)] for y in range(4)]
    loc = gradient_palette(16, 33)
    tall = [[(x + 3 * y) % 16 for x in range(5)] for y in range(10)]
    # Restore-to-previous after a frame of disposal 0: the screen comes back as the first frame
    # left it, not empty. An interlaced frame with its own palette among them.
    write("c_dispose_previous.gif", header(18, 12, g) +
          control(0, 7, transparent=7) + image(0, 0, full, 3) +
          control(3, 9, transparent=0) + image(2, 3, small, 3) +
          control(1, 11, transparent=0) + image(9, 6, wide[:3], 3) +
          control(2, 0, transparent=0) + image(4, 1, wide, 3) +
          control(1, 3, transparent=5) + image(12, 1, tall, 4, palette=loc, interlace=True) +
          control(1, 5, transparent=0) + image(1, 7, small, 3) + b";")
    # Disposal 3 twice in a row, then 2 over a frame that disposal 3 brought back.
    write("c_dispose_chain.gif", header(18, 12, g) + netscape(4) +
          control(1, 2, transparent=7) + image(0, 0, full, 3) +
          control(3, 3, transparent=0) + image(0, 0, small, 3) +
          control(3, 4, transparent=0) + image(6, 4, wide, 3) +
          control(2, 5, transparent=0) + image(3, 2, small, 3) +
          control(1, 6, transparent=0) + image(5, 5, small, 3) + b";")


def damaged_fixtures():
    """Writes the damaged files; answers (name, failing frame, kind, text) for each."""
    g = gradient_palette(4, 21)
    rows = noise_rows(16, 8, 4, 22)
    good = image(0, 0, rows, 2)
    failures = []

    def raw(codes, min_size=2):
        return sub_blocks(pack_bits([(c, min_size + 1) for c in codes]))

    def fixture(name, data, frame, kind, text):
        write(name, data)
        failures.append((name, frame, kind, text))

    with open(os.path.join(HERE, "p_anim.gif"), "rb") as f:
        anim = f.read()
    first = parse_frames(anim)[0]
    fixture("x_truncated.gif", anim[:first["offset"] + 40], 0, "decode", "data ends")

    # A code past the next free one, in the second frame of three: the frames around it decode.
    fixture("x_code_above_next_free.gif",
            header(16, 8, g) + netscape(0) + good + image(0, 0, rows, 2, data=raw([4, 1, 7, 7, 5])) + good + b";",
            1, "decode", "code 7 is above the next free code 6")
    # After a clear, a code that has no entry: a decoder that took it would build a circular chain.
    fixture("x_circular.gif", header(16, 8, g) + image(0, 0, rows, 2, data=raw([4, 7, 6, 7, 6, 6, 6, 5])) + b";",
            0, "decode", "has no entry")
    fixture("x_early_end.gif", header(16, 8, g) + image(0, 0, rows, 2, data=raw([4, 1, 2, 5])) + b";",
            0, "decode", "end code")
    fixture("x_huge_frame.gif", header(16, 8, g) + b"\x2c" + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) +
            b"\x02" + raw([4, 1, 5]) + good + b";", 0, "refused", "above the limit")
    fixture("x_far_frame.gif", header(16, 8, g) + b"\x2c" + struct.pack("<HHHHB", 40000, 0, 16, 8, 0) +
            good[10:] + good + b";", 0, "refused", "far outside")
    fixture("x_code_size_12.gif", header(16, 8, g) + b"\x2c" + struct.pack("<HHHHB", 0, 0, 16, 8, 0) +
            b"\x0c\x02\xff\xff\x00" + good + b";", 0, "assert", "ClearCode too large")
    return failures


# ---- the reference -------------------------------------------------------------------------------


def parse_frames(data):
    """Per frame: descriptor fields, the colour table used, its data (from the minimum code size
    to the terminator) and where that data starts. Stops quietly where the file is cut."""
    data = data + bytes(1024)  # a cut file reads on into zeros
    pos = 13
    flags = data[10]
    global_table = b""
    if flags & 0x80:
        n = 2 << (flags & 7)
        global_table = data[pos:pos + 3 * n]
        pos += 3 * n
    frames, transparent = [], None
    while pos < len(data) - 1024:
        b = data[pos]
        pos += 1
        if b == 0x3B:
            break
        if b == 0x21:
            label = data[pos]
            pos += 1
            if label == 0xF9 and data[pos] == 4:
                transparent = data[pos + 4] if data[pos + 1] & 1 else None
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
            continue
        if b != 0x2C:
            continue
        left, top, w, h, f = struct.unpack("<HHHHB", data[pos:pos + 9])
        pos += 9
        table = global_table
        if f & 0x80:
            n = 2 << (f & 7)
            table = data[pos:pos + 3 * n]
            pos += 3 * n
        start = pos
        pos += 1
        while pos < len(data) and data[pos]:
            pos += data[pos] + 1
        pos += 1
        frames.append(dict(rect=(left, top, w, h), flags=f, table=table, data=data[start:pos],
                           transparent=transparent, offset=start))
        transparent = None
    return frames


def reference_pixels(frame):
    left, top, w, h = frame["rect"]
    table = frame["table"]
    entries = len(table) // 3
    wrapped = b"GIF89a" + struct.pack("<HHBBB", w, h, 0, 0, 0)
    flags = frame["flags"] & 0x40
    local = b""
    if table:
        flags |= 0x80 | table_bits(entries)
        local = table
    if frame["transparent"] is not None:
        wrapped += control(0, 0, transparent=frame["transparent"])
    wrapped += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, flags) + local + frame["data"] + b";"
    path = os.path.join(HERE, "_wrapped.gif")
    with open(path, "wb") as f:
        f.write(wrapped)
    try:
        with Image.open(path) as im:
            im.load()
            indexes = list(im.getdata())
            rgba = list(im.convert("RGBA").getdata())
    finally:
        os.remove(path)
    out = bytearray()
    for i, (r, g, b, a) in zip(indexes, rgba):
        if i >= entries:
            r = g = b = a = 0
        out += bytes((b, g, r, a))
    return out


def describe(name, lines):
    with open(os.path.join(HERE, name), "rb") as f:
        data = f.read()
    frames = parse_frames(data)
    with Image.open(os.path.join(HERE, name)) as im:
        count = getattr(im, "n_frames", 1)
        assert count == len(frames), name
        loop = im.info.get("loop")
        facts = []
        for k in range(count):
            im.seek(k)
            x0, y0, x1, y1 = im.tile[0][1] if im.tile else (0, 0, 0, 0)
            facts.append((x0, y0, x1 - x0, y1 - y0, im.disposal_method, im.info.get("duration", 0) // 10))
    animated = 1 if count > 1 or loop is not None else 0
    loop_count = 1 if loop is None else (0 if loop == 65535 else loop)
    sw, sh = struct.unpack("<HH", data[6:10])
    lines.append("%s file %d %d %d %d %d" % (name, sw, sh, count, animated, loop_count))
    for k, (frame, fact) in enumerate(zip(frames, facts)):
        assert fact[:4] == frame["rect"], (name, k)
        crc = zlib.crc32(reference_pixels(frame)) & 0xFFFFFFFF
        lines.append("%s %d ok %d %d %d %d %d %d %08x" % ((name, k) + fact + (crc,)))


def compose(name, lines):
    with open(os.path.join(HERE, name), "rb") as f:
        data = f.read()
    sw, sh = struct.unpack("<HH", data[6:10])
    with Image.open(os.path.join(HERE, name)) as im:
        for k in range(im.n_frames):
            im.seek(k)
            rgba = im.convert("RGBA").crop((0, 0, sw, sh))
            out = bytearray()
            for r, g, b, a in rgba.getdata():
                out += bytes((b, g, r, a)) if a else bytes(4)
            crc = zlib.crc32(bytes(out)) & 0xFFFFFFFF
            delay = im.info.get("duration", 0) // 10
            lines.append("%s %d %d %d %d %08x" % (name, sw, sh, k, delay, crc))


def main():
    for old in os.listdir(HERE):
        if old.endswith(".gif"):
            os.remove(os.path.join(HERE, old))
    pillow_fixtures()
    magick_fixtures()
    crafted_fixtures()
    disposal_fixtures()
    composed = []
    # Not m_anim.gif and c_palettes.gif: they dispose frames without a transparent index, where
    # Pillow paints the opaque background colour and the player clears to transparent.
    for name in ("p_anim.gif", "p_loop3.gif", "c_dispose_previous.gif", "c_dispose_chain.gif"):
        compose(name, composed)
    with open(os.path.join(HERE, "composed.txt"), "w") as f:
        f.write("\n".join(composed) + "\n")
    lines = []
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".gif"):
            describe(name, lines)
    # Damaged files: the failing frame as listed, the other frames as Pillow decodes them alone.
    for name, failing, kind, text in damaged_fixtures():
        with open(os.path.join(HERE, name), "rb") as f:
            frames = parse_frames(f.read())
        lines.append("%s file - - %d - -" % (name, len(frames)))
        for k, frame in enumerate(frames):
            if k == failing:
                lines.append("%s %d fail %s %s" % (name, k, kind, text))
            else:
                crc = zlib.crc32(reference_pixels(frame)) & 0xFFFFFFFF
                lines.append("%s %d ok %d %d %d %d - - %08x" % ((name, k) + frame["rect"] + (crc,)))
    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
