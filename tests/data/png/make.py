#!/usr/bin/python3
"""Makes the PNG decoder fixtures and their expected decodings.

Every PNG here is written by the small encoder below, so that all colour types and depths,
Adam7, each filter type, IDAT chunks of any size and damaged files can be made at will. The
expected pixels come from Pillow's decoding of the same file (checked against the samples that
went in), laid out the way our decoder stores them: image rows bottom-up with 4-byte aligned
rows, colour bytes as blue, green, red after the gamma table, the high byte of 16-bit samples,
packed values for grey and palette depths below 8, and a top-down alpha plane.

expected.txt, one file per line:
  NAME ok WIDTH HEIGHT IMAGE_CRC ALPHA_CRC PALETTE_CRC PROFILE_CRC FORMAT BITMAP_CRC
      (CRC-32 in hex of the image buffer, the alpha plane, the PLTE colour entries as
      blue, green, red, 0, and the colour profile; "-" where there is none; then the pixel
      format of the picture's bitmap and the CRC-32 of its rows, top-down, each pixel as blue,
      green, red and, in "A8R8G8B8", straight alpha)
  NAME fail EXCEPTION_CLASS

The bitmap is what the picture looks like after the hand-over: grey levels below 8 bits
stretched to 0..255, colour bytes and palette entries through the gamma table, palette entries
with their tRNS alpha (the last fully transparent entry made 0, 0, 0, 0), and colour keys of grey
and RGB images turned into alpha. It is checked against Pillow's RGBA conversion wherever Pillow
converts exactly (it compares keys of other depths than 8 with reduced samples, and clips
16-bit grey).

Run with Debian's python3 and python3-pil from this folder's parent's parent:
  /usr/bin/python3 tests/data/png/make.py
"""

import os
import random
import struct
import zlib

from PIL import Image, ImageFile

HERE = os.path.dirname(os.path.abspath(__file__))
SIGNATURE = b"\x89PNG\r\n\x1a\n"
ADAM7 = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


# ---- encoder ---------------------------------------------------------------------------------


def chunk(name, data, crc_delta=0):
    crc = (zlib.crc32(name + data) ^ crc_delta) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + name + data + struct.pack(">I", crc)


def ihdr(w, h, ct, depth, interlace=0, compression=0, filt=0):
    return struct.pack(">IIBBBBB", w, h, depth, ct, compression, filt, interlace)


def pack_row(samples, depth):
    """Samples of one row (flat list) into bytes."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out = bytearray((len(samples) * depth + 7) // 8)
    for k, s in enumerate(samples):
        bit = k * depth
        out[bit >> 3] |= s << (8 - depth - (bit & 7))
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(f, row, prev, bpp):
    out = bytearray([f])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        # Types past 4 do not exist: such a row is written unfiltered.
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][f] if f <= 4 else 0
        out.append((x - pred) & 0xFF)
    return bytes(out)


def raw_data(pixels, w, h, ct, depth, interlace, filters):
    """Filtered scanlines; pixels[y][x] is a tuple of samples. filters(n) gives row n's type."""
    bpp = max(1, CHANNELS[ct] * depth // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    out = bytearray()
    n = 0
    for rs, cs, rstep, cstep in passes:
        cols = list(range(cs, w, cstep))
        if not cols:
            continue
        prev = None
        for y in range(rs, h, rstep):
            row = pack_row([s for x in cols for s in pixels[y][x]], depth)
            if prev is None:
                prev = bytes(len(row))
            out += filter_row(filters(n), row, prev, bpp)
            prev = row
            n += 1
    return bytes(out)


def split(data, size):
    if not size:
        return [data]
    return [data[i:i + size] for i in range(0, len(data), size)] or [b""]


def png(w, h, ct, depth, pixels, interlace=0, filters=lambda n: n % 5, idat_size=None,
        before=(), after_ihdr=(), after_idat=(), zdata=None):
    raw = raw_data(pixels, w, h, ct, depth, interlace, filters)
    z = zdata if zdata is not None else zlib.compress(raw, 9)
    out = SIGNATURE + chunk(b"IHDR", ihdr(w, h, ct, depth, interlace))
    out += b"".join(after_ihdr)
    out += b"".join(before)
    out += b"".join(chunk(b"IDAT", part) for part in split(z, idat_size))
    out += b"".join(after_idat)
    return out + chunk(b"IEND", b"")


def random_pixels(rng, w, h, ct, depth, palette_size=None):
    top = (palette_size - 1) if ct == 3 else (1 << depth) - 1
    return [[tuple(rng.randint(0, top) for _ in range(CHANNELS[ct])) for _ in range(w)] for _ in range(h)]


def random_palette(rng, n):
    return [(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)) for _ in range(n)]


def plte(palette):
    return chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))


# ---- expected decoding -------------------------------------------------------------------------


def gamma_table(g):
    if not g:
        return list(range(256))
    e = 1 / (g / 100000 * 2.2)
    return [round(255 * (i / 255) ** e) for i in range(256)]


def pillow_samples(path, ct, depth, lenient):
    """Pillow's decoding as raw samples (8-bit reduced to the high byte where Pillow reduces).
    Lenient lets Pillow pass ancillary chunks with a wrong CRC, as our decoder does."""
    ImageFile.LOAD_TRUNCATED_IMAGES = lenient
    im = Image.open(path)
    im.load()
    ImageFile.LOAD_TRUNCATED_IMAGES = False
    w, h = im.size
    data = list(im.getdata())
    if ct in (0, 3):
        if ct == 0 and depth in (1, 2, 4):
            scale = 255 // ((1 << depth) - 1)
            data = [v // scale for v in data]
        data = [(v,) for v in data]
    elif ct == 4 and depth == 16:
        data = [(p[0], p[3]) for p in data]
    return im, [data[y * w:(y + 1) * w] for y in range(h)]


def reduce(samples, depth):
    """What survives in our buffers: 16-bit samples keep their high byte."""
    return [[tuple(s >> 8 for s in p) for p in row] for row in samples] if depth == 16 else samples


def layout(w, h, ct, depth, samples, gamma, key=None, raw=None):
    """Our image buffer and alpha plane for decoded samples (already reduced to 8 bits)."""
    bits = {0: depth if depth < 8 else 8, 3: depth if depth < 8 else 8, 4: 8, 2: 24, 6: 24}[ct]
    stride = ((bits * w + 31) & ~31) // 8
    image = bytearray()
    alpha = bytearray() if ct in (4, 6) or key is not None else None
    for y in range(h - 1, -1, -1):
        row = samples[y]
        if ct in (0, 3):
            line = pack_row([p[0] for p in row], bits)
        elif ct == 4:
            line = bytes(p[0] for p in row)
        else:
            line = bytes(gamma[c] for p in row for c in (p[2], p[1], p[0]))
        image += line + bytes(stride - len(line))
    for y in range(h):
        if ct == 4:
            alpha += bytes(p[1] for p in samples[y])
        elif ct == 6:
            alpha += bytes(p[3] for p in samples[y])
        elif key is not None:
            alpha += bytes(0 if p == key else 255 for p in raw[y])
    return bytes(image), alpha


def bitmap(w, h, ct, depth, samples, gamma, palette=None, trns=None, key_alpha=None):
    """The picture's bitmap: (format name, rows top-down as bytes) from samples reduced to 8 bits."""
    wide = ct in (3, 4, 6) or key_alpha is not None
    if ct == 3:
        alphas = list(trns or b"") + [255] * (256 - len(trns or b""))
        clear = max([m for m in range(len(palette)) if alphas[m] == 0], default=-1)
        entries = [(0, 0, 0, 0) if m == clear else (gamma[b], gamma[g], gamma[r], alphas[m])
                   for m, (r, g, b) in enumerate(palette)]
    rows = []
    for y in range(h):
        line = bytearray()
        for x in range(w):
            p = samples[y][x]
            if ct == 0:
                v = p[0] * 255 // ((1 << depth) - 1) if depth < 8 else p[0]
                px = (v, v, v, key_alpha[y][x] if key_alpha else 255)
            elif ct == 2:
                px = (gamma[p[2]], gamma[p[1]], gamma[p[0]], key_alpha[y][x] if key_alpha else 255)
            elif ct == 3:
                px = entries[p[0]]
            elif ct == 4:
                px = (p[0], p[0], p[0], p[1])
            else:
                px = (gamma[p[2]], gamma[p[1]], gamma[p[0]], p[3])
            line += bytes(px if wide else px[:3])
        rows.append(bytes(line))
    return ("A8R8G8B8" if wide else "R8G8B8"), rows


def check_against_pillow_rgba(im, name, fmt, rows):
    """Pillow's RGBA conversion must give the same pixels; fully transparent ones are compared
    on alpha alone (we clear the colour of the transparent palette entry)."""
    rgba = im.convert("RGBA")
    w, h = rgba.size
    for y in range(h):
        for x in range(w):
            r, g, b, a = rgba.getpixel((x, y))
            if fmt == "A8R8G8B8":
                mine = rows[y][4 * x:4 * x + 4]
                want = (b, g, r, a)
                assert mine[3] == a and (a == 0 or tuple(mine) == want), (name, x, y, tuple(mine), want)
            else:
                assert a == 255 and tuple(rows[y][3 * x:3 * x + 3]) == (b, g, r), (name, x, y)


def crc(data):
    return "-" if data is None else "%08x" % zlib.crc32(data)


# ---- the fixtures ------------------------------------------------------------------------------


class Set:
    def __init__(self):
        self.lines = []
        for name in os.listdir(HERE):
            if name.endswith(".png"):
                os.remove(os.path.join(HERE, name))

    def write(self, name, data):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        return os.path.join(HERE, name)

    def ok(self, name, data, w, h, ct, depth, pixels, palette=None, gamma=0, key=None, profile=None,
           expected_samples=None, lenient=False, trns=None):
        """A file that must decode; Pillow's reading must equal the samples that went in."""
        path = self.write(name, data)
        pillow_checked = expected_samples is None
        if expected_samples is None:
            im, got = pillow_samples(path, ct, depth, lenient)
            want = pixels
            if ct in (2, 6) and depth == 16:
                want = reduce(pixels, 16)
            if ct == 4 and depth == 16:
                want = reduce(pixels, 16)
            assert got == want, name
            if palette is not None:
                assert im.getpalette()[:3 * len(palette)] == [c for rgb in palette for c in rgb], name
            if profile is not None:
                assert im.info.get("icc_profile") == profile, name
            expected_samples = reduce(pixels, depth)
        image, alpha = layout(w, h, ct, depth, expected_samples, gamma_table(gamma), key, pixels)
        table = gamma_table(gamma)
        pal = None if palette is None else bytes(c for r, g, b in palette for c in (table[b], table[g], table[r], 0))
        key_alpha = None if key is None else [[0 if p == key else 255 for p in row] for row in pixels]
        fmt, rows = bitmap(w, h, ct, depth, expected_samples, table, palette, trns, key_alpha)
        if pillow_checked and not (ct == 0 and depth == 16) and not (key is not None and depth != 8):
            _, plain = bitmap(w, h, ct, depth, expected_samples, gamma_table(0), palette, trns, key_alpha)
            check_against_pillow_rgba(im, name, fmt, plain)
        self.lines.append(" ".join([name, "ok", str(w), str(h), crc(image), crc(alpha), crc(pal), crc(profile),
                                    fmt, crc(b"".join(rows))]))

    def fail(self, name, data, exception):
        self.write(name, data)
        self.lines.append(" ".join([name, "fail", exception]))

    def save(self):
        with open(os.path.join(HERE, "expected.txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def main():
    rng = random.Random(20240611)
    s = Set()
    combos = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2), (3, 4), (3, 8),
              (4, 8), (4, 16), (6, 8), (6, 16)]

    # Every colour type and depth, plain and interlaced, every filter type in turn, the data split
    # over several IDAT chunks in half of them.
    # Both interlace variants carry the same picture.
    for n, (ct, depth) in enumerate(combos):
        w, h = 13, 11
        palette = random_palette(rng, min(1 << depth, 200)) if ct == 3 else None
        pixels = random_pixels(rng, w, h, ct, depth, len(palette) if palette else None)
        before = [plte(palette)] if palette else []
        for interlace in (0, 1):
            data = png(w, h, ct, depth, pixels, interlace, before=before,
                       idat_size=[None, 37][(n + interlace) % 2])
            s.ok("ct%d_d%d_i%d.png" % (ct, depth, interlace), data, w, h, ct, depth, pixels, palette)

    # One filter type throughout.
    for f in range(5):
        pixels = random_pixels(rng, 17, 9, 2, 8)
        s.ok("filter%d.png" % f, png(17, 9, 2, 8, pixels, filters=lambda n, f=f: f), 17, 9, 2, 8, pixels)

    # Sizes: a single pixel interlaced (only pass 1 has data), a wide 1-bit row at the side limit,
    # and a larger interlaced picture spread over many tiny IDAT chunks.
    for ct, depth in ((6, 8), (0, 2)):
        pixels = random_pixels(rng, 1, 1, ct, depth)
        s.ok("tiny_ct%d_d%d.png" % (ct, depth), png(1, 1, ct, depth, pixels, 1), 1, 1, ct, depth, pixels)
    pixels = random_pixels(rng, 65535, 1, 0, 1)
    s.ok("wide.png", png(65535, 1, 0, 1, pixels), 65535, 1, 0, 1, pixels)
    pixels = random_pixels(rng, 70, 50, 2, 8)
    s.ok("many_idat.png", png(70, 50, 2, 8, pixels, 1, idat_size=7), 70, 50, 2, 8, pixels)
    s.ok("empty_idat.png", png(70, 50, 2, 8, pixels, 1, idat_size=3000, before=[chunk(b"IDAT", b"")]),
         70, 50, 2, 8, pixels)

    # Gamma: colour bytes and palette entries pass through the table, grey and alpha do not.
    pixels = random_pixels(rng, 9, 7, 2, 8)
    gama = chunk(b"gAMA", struct.pack(">I", 100000))
    s.ok("gamma_rgb8.png", png(9, 7, 2, 8, pixels, after_ihdr=[gama]), 9, 7, 2, 8, pixels, gamma=100000)
    pixels = random_pixels(rng, 9, 7, 6, 16)
    gama = chunk(b"gAMA", struct.pack(">I", 100000))
    s.ok("gamma_rgba16.png", png(9, 7, 6, 16, pixels, 1, after_ihdr=[gama]), 9, 7, 6, 16, pixels, gamma=100000)
    pixels = random_pixels(rng, 9, 7, 2, 8)
    ident = chunk(b"gAMA", struct.pack(">I", 45455))
    s.ok("gamma_45455.png", png(9, 7, 2, 8, pixels, after_ihdr=[ident]), 9, 7, 2, 8, pixels, gamma=45455)
    pixels = random_pixels(rng, 9, 7, 4, 8)
    s.ok("gamma_gray_alpha.png", png(9, 7, 4, 8, pixels, after_ihdr=[gama]), 9, 7, 4, 8, pixels, gamma=100000)
    palette = random_palette(rng, 16)
    pixels = random_pixels(rng, 9, 7, 3, 4, 16)
    s.ok("gamma_palette.png", png(9, 7, 3, 4, pixels, after_ihdr=[gama], before=[plte(palette)]),
         9, 7, 3, 4, pixels, palette, gamma=100000)
    # A gAMA of the wrong length means nothing (Pillow refuses the file: the samples are the reference).
    s.ok("gamma_bad_length.png", png(9, 7, 3, 4, pixels, after_ihdr=[chunk(b"gAMA", b"\0\1\0")],
                                     before=[plte(palette)]), 9, 7, 3, 4, pixels, palette, expected_samples=pixels)

    # Transparency. Palette entries keep their alpha in tRNS (read by the hand-over); colour keys
    # of grey and RGB images become an alpha plane, compared on the full samples.
    palette = random_palette(rng, 10)
    pixels = random_pixels(rng, 12, 8, 3, 8, 10)
    trns = bytes([255, 255, 255, 0, 255, 128, 255, 0])
    s.ok("trns_palette.png", png(12, 8, 3, 8, pixels, before=[plte(palette), chunk(b"tRNS", trns)]),
         12, 8, 3, 8, pixels, palette, trns=trns)
    s.ok("trns_palette_one_clear.png", png(12, 8, 3, 8, pixels, before=[plte(palette), chunk(b"tRNS", b"\xff\0")]),
         12, 8, 3, 8, pixels, palette, trns=b"\xff\0")
    s.ok("trns_palette_single.png", png(12, 8, 3, 8, pixels, before=[plte(palette), chunk(b"tRNS", b"\xff\x80")]),
         12, 8, 3, 8, pixels, palette, trns=b"\xff\x80")
    for ct, depth, interlace in ((0, 2, 0), (0, 8, 1), (0, 16, 0), (2, 8, 0), (2, 8, 1), (2, 16, 0)):
        w, h = 11, 9
        pixels = random_pixels(rng, w, h, ct, depth)
        key = pixels[3][4]
        if depth == 16:
            # The same high bytes with other low bytes are not the key.
            pixels[5][5] = tuple((v & 0xFF00) | ((v + 1) & 0xFF) for v in key)
        key_bytes = b"".join(struct.pack(">H", v) for v in key)
        data = png(w, h, ct, depth, pixels, interlace, before=[chunk(b"tRNS", key_bytes)])
        s.ok("trns_key_ct%d_d%d_i%d.png" % (ct, depth, interlace), data, w, h, ct, depth, pixels, key=key)

    # Ancillary chunks: text, time, compressed text (skipped), chromaticities (never kept), a
    # private chunk, and a damaged text chunk, none of which may stop the picture.
    pixels = random_pixels(rng, 8, 8, 2, 8)
    extras = [chunk(b"tEXt", b"Title\0Lumetrix"), chunk(b"tIME", struct.pack(">HBBBBB", 2021, 5, 17, 13, 45, 30)),
              chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"compressed words")),
              chunk(b"cHRM", bytes(32)), chunk(b"prVt", b"private"), chunk(b"tEXt", b"Bad\0crc", crc_delta=1)]
    s.ok("ancillary.png", png(8, 8, 2, 8, pixels, after_ihdr=extras), 8, 8, 2, 8, pixels, lenient=True)
    # IDAT chunks after the image is complete are ignored.
    s.ok("extra_idat.png", png(8, 8, 2, 8, pixels, after_idat=[chunk(b"IDAT", b"junk")]), 8, 8, 2, 8, pixels)

    # Colour profiles.
    profile = bytes(rng.randint(0, 15) for _ in range(3000))
    iccp = chunk(b"iCCP", b"Lumetrix test profile\0\0" + zlib.compress(profile))
    s.ok("iccp.png", png(8, 8, 2, 8, pixels, after_ihdr=[iccp]), 8, 8, 2, 8, pixels, profile=profile)
    long_name = b"N" * 79
    iccp = chunk(b"iCCP", long_name + b"\0\0" + zlib.compress(profile))
    s.ok("iccp_long_name.png", png(8, 8, 2, 8, pixels, after_ihdr=[iccp]), 8, 8, 2, 8, pixels, profile=profile)
    iccp = chunk(b"iCCP", b"odd method\0\1" + zlib.compress(profile))
    # Pillow refuses a profile compressed any other way than deflate: the samples are the reference.
    s.ok("iccp_method1.png", png(8, 8, 2, 8, pixels, after_ihdr=[iccp]), 8, 8, 2, 8, pixels, expected_samples=pixels)

    # A zlib stream that ends before the picture: the rows it holds, then zero rows.
    pixels = random_pixels(rng, 10, 6, 0, 8)
    raw = raw_data(pixels, 10, 6, 0, 8, 0, lambda n: n % 5)
    short = zlib.compress(raw[:11 * 4], 9)
    cut = pixels[:4] + [[(0,)] * 10] * 2
    s.ok("short_zlib.png", png(10, 6, 0, 8, pixels, zdata=short), 10, 6, 0, 8, pixels, expected_samples=cut)

    # The same again with everything a picture may carry at once: a gAMA, a tRNS where the colour
    # type allows one (a colour key, or palette alphas with entries fully and partly clear), an
    # embedded profile, and the data split over many IDAT chunks.
    # A generator of its own, so that the files made before these stay as they were.
    mrng = random.Random(20240612)
    profile = bytes(mrng.randint(0, 40) for _ in range(700))
    for n, (ct, depth) in enumerate(combos):
        w, h = 19, 13
        palette = random_palette(mrng, min(1 << depth, 150)) if ct == 3 else None
        pixels = random_pixels(mrng, w, h, ct, depth, len(palette) if palette else None)
        extras = [chunk(b"gAMA", struct.pack(">I", 100000)),
                  chunk(b"iCCP", b"Lumetrix matrix profile\0\0" + zlib.compress(profile))]
        before, key, trns = ([plte(palette)] if palette else []), None, None
        if ct in (0, 2):
            key = pixels[2][3]
            before.append(chunk(b"tRNS", b"".join(struct.pack(">H", v) for v in key)))
        elif ct == 3:
            trns = bytes(mrng.choice((0, 0, 77, 200, 255)) for _ in range(max(1, len(palette) - 1)))
            before.append(chunk(b"tRNS", trns))
        for interlace in (0, 1):
            data = png(w, h, ct, depth, pixels, interlace, after_ihdr=extras, before=before, idat_size=29 + n)
            s.ok("full_ct%d_d%d_i%d.png" % (ct, depth, interlace), data, w, h, ct, depth, pixels, palette,
                 gamma=100000, key=key, profile=profile, trns=trns)

    # ---- files that must be refused ----
    pixels = random_pixels(rng, 8, 8, 2, 8)
    good = png(8, 8, 2, 8, pixels)
    raw = raw_data(pixels, 8, 8, 2, 8, 0, lambda n: 0)
    z = zlib.compress(raw, 9)
    head = SIGNATURE + chunk(b"IHDR", ihdr(8, 8, 2, 8))
    tail = chunk(b"IEND", b"")
    s.fail("bad_signature.png", b"\x89PNG\r\n\x1a\x0b" + good[8:], "EPNGInvalidFileHeader")
    s.fail("not_ihdr_first.png", SIGNATURE + chunk(b"tEXt", b"a\0b") + good[8:], "EPNGIHDRNotFirst")
    s.fail("crc_ihdr.png", SIGNATURE + chunk(b"IHDR", ihdr(8, 8, 2, 8), 1) + good[33:], "EPNGInvalidCRC")
    s.fail("crc_idat.png", head + chunk(b"IDAT", z, 0x100) + tail, "EPNGInvalidCRC")
    parts = split(z, 20)
    mid = b"".join(chunk(b"IDAT", p, 0x80 if i == 1 else 0) for i, p in enumerate(parts))
    s.fail("crc_idat_middle.png", head + mid + tail, "EPNGInvalidCRC")
    s.fail("crc_iend.png", head + chunk(b"IDAT", z) + chunk(b"IEND", b"", 1), "EPNGInvalidCRC")
    pal = [(1, 2, 3)] * 4
    pixels_p = random_pixels(rng, 8, 8, 3, 2, 4)
    s.fail("crc_plte.png", png(8, 8, 3, 2, pixels_p, before=[chunk(b"PLTE", bytes(12), 1)]), "EPNGInvalidCRC")
    s.fail("truncated_idat.png", good[:len(head) + 30], "EPngUnexpectedEnd")
    s.fail("truncated_header.png", head + chunk(b"IDAT", z)[:5], "EPngUnexpectedEnd")
    s.fail("truncated_no_iend.png", head + chunk(b"IDAT", z), "EPngUnexpectedEnd")
    s.fail("length_past_end.png", head + chunk(b"IDAT", z) + struct.pack(">I", 5000) + b"tEXtabc" + tail,
           "EPngUnexpectedEnd")
    s.fail("length_top_bit.png", head + struct.pack(">I", 0x80000010) + b"IDAT" + z + tail, "EPngUnexpectedEnd")
    s.fail("width_65536.png", SIGNATURE + chunk(b"IHDR", ihdr(65536, 1, 0, 8)) + chunk(b"IDAT", z) + tail,
           "EPNGSizeExceeds")
    s.fail("pixel_cap.png", SIGNATURE + chunk(b"IHDR", ihdr(60000, 60000, 2, 8)) + chunk(b"IDAT", z) + tail,
           "EPNGSizeExceeds")
    s.fail("compression1.png", SIGNATURE + chunk(b"IHDR", ihdr(8, 8, 2, 8, compression=1)) + chunk(b"IDAT", z) + tail,
           "EPNGUnknownCompression")
    s.fail("interlace2.png", SIGNATURE + chunk(b"IHDR", ihdr(8, 8, 2, 8, interlace=2)) + chunk(b"IDAT", z) + tail,
           "EPNGUnknownInterlace")
    s.fail("ihdr_short.png", SIGNATURE + chunk(b"IHDR", ihdr(8, 8, 2, 8)[:12]) + chunk(b"IDAT", z) + tail,
           "EPngInvalidIHDR")
    s.fail("rgb_depth4.png", SIGNATURE + chunk(b"IHDR", ihdr(8, 8, 2, 4)) + chunk(b"IDAT", z) + tail,
           "EPngInvalidIHDR")
    s.fail("colour_type5.png", SIGNATURE + chunk(b"IHDR", ihdr(8, 8, 5, 8)) + chunk(b"IDAT", z) + tail,
           "EPngInvalidIHDR")
    s.fail("second_ihdr.png", head + chunk(b"IHDR", ihdr(8, 8, 2, 8)) + chunk(b"IDAT", z) + tail, "EPngInvalidIHDR")
    for f in (5, 7):
        s.fail("filter_type%d.png" % f, png(8, 8, 2, 8, pixels, filters=lambda n, f=f: f if n == 3 else 0),
               "EPNGInvalidFilter")
    s.fail("zlib_corrupt.png", head + chunk(b"IDAT", z[:2] + b"\xff" * 20 + z[22:]) + tail, "EPNGZLIBError")
    dictionary = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_DEFAULT_STRATEGY, b"preset")
    zd = dictionary.compress(raw) + dictionary.flush()
    s.fail("zlib_dictionary.png", head + chunk(b"IDAT", zd) + tail, "EPNGZLIBError")
    halves = split(z, len(z) // 2 + 1)
    s.fail("chunk_between_idat.png", head + chunk(b"IDAT", halves[0]) + chunk(b"tEXt", b"a\0b") +
           chunk(b"IDAT", halves[1]) + tail, "EPNGMissingMultipleIDAT")
    s.fail("no_idat.png", head + tail, "EPNGNoImageData")
    s.fail("unknown_critical.png", head + chunk(b"ABCD", b"x") + chunk(b"IDAT", z) + tail,
           "EPNGUnknownCriticalChunk")
    s.fail("plte_257.png", png(8, 8, 3, 2, pixels_p, before=[plte([(1, 2, 3)] * 257)]), "EPNGInvalidPalette")
    s.fail("plte_10_bytes.png", png(8, 8, 3, 2, pixels_p, before=[chunk(b"PLTE", bytes(10))]),
           "EPNGInvalidPalette")
    s.fail("trns_300.png", png(8, 8, 3, 2, pixels_p, before=[plte(pal), chunk(b"tRNS", bytes(300))]),
           "EPNGInvalidPalette")
    s.save()


if __name__ == "__main__":
    main()
