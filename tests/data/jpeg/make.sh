#!/usr/bin/env bash
# Makes the JPEG decoder fixtures and the decodings they must give.
#
# The picture is a 61 x 45 plasma from ImageMagick (odd sizes, so every scale has partial blocks
# and rounded-up sizes). It is written by cjpeg in every layout the decoder must take: baseline and
# progressive, 4:4:4, 4:2:2 and 4:2:0 sampling, restart markers, greyscale, RGB; CMYK by Pillow
# (Adobe marker, inverted samples, no transform) and YCCK by ImageMagick (Adobe transform 2).
# trunc.jpg is b420.jpg cut short; icc.jpg embeds Debian's sRGB.icc (copied beside it as
# srgb.icc) in one APP2 segment.
#
# expected.txt has one line per file and scale (1, 2, 4, 8):
#   FILE SCALE WIDTH HEIGHT CHANNELS CRC
# made from djpeg's output at that scale with the fast integer DCT and the default (smooth)
# upsampling and block smoothing, the settings the decoder uses. CHANNELS is 1 for greyscale
# output (PGM) and 3 otherwise (PPM, red, green, blue); CRC is the CRC-32 in hex of the pixel
# bytes, rows top-down.
#
# Needs Debian's imagemagick, libjpeg-turbo-progs, python3-pil and icc-profiles-free. Run from
# anywhere: bash tests/data/jpeg/make.sh
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/convert -size 61x45 -seed 7 plasma:fractal "$tmp/src.ppm"
/usr/bin/convert "$tmp/src.ppm" -colorspace Gray "$tmp/src.pgm"

cjpeg -quality 85 -sample 1x1 -outfile b444.jpg "$tmp/src.ppm"
cjpeg -quality 85 -sample 2x1 -outfile b422.jpg "$tmp/src.ppm"
cjpeg -quality 85 -sample 2x2 -outfile b420.jpg "$tmp/src.ppm"
cjpeg -quality 85 -sample 2x2 -restart 1 -outfile r420.jpg "$tmp/src.ppm"
cjpeg -quality 85 -sample 1x1 -progressive -outfile p444.jpg "$tmp/src.ppm"
cjpeg -quality 85 -sample 2x1 -progressive -outfile p422.jpg "$tmp/src.ppm"
cjpeg -quality 85 -sample 2x2 -progressive -outfile p420.jpg "$tmp/src.ppm"
cjpeg -quality 85 -grayscale -outfile grey.jpg "$tmp/src.pgm"
cjpeg -quality 85 -grayscale -progressive -outfile pgrey.jpg "$tmp/src.pgm"
cjpeg -quality 85 -rgb -outfile rgb.jpg "$tmp/src.ppm"
cp /usr/share/color/icc/sRGB.icc srgb.icc
cjpeg -quality 85 -sample 2x2 -icc srgb.icc -outfile icc.jpg "$tmp/src.ppm"
/usr/bin/python3 - "$tmp/src.ppm" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("CMYK").save("cmyk.jpg", quality=85)
PY
/usr/bin/convert "$tmp/src.ppm" -quality 85 -colorspace CMYK ycck.jpg
head -c 700 b420.jpg > trunc.jpg

/usr/bin/python3 - <<'PY' > expected.txt
import subprocess, zlib

def pnm(data):
    # Header: magic, width, height, maxval, each ended by one whitespace byte.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return fields, data[pos + 1:]

files = ["b444", "b422", "b420", "r420", "p444", "p422", "p420", "grey", "pgrey", "rgb", "cmyk",
         "ycck", "trunc", "icc"]
for name in files:
    for scale in (1, 2, 4, 8):
        out = subprocess.run(["djpeg", "-dct", "fast", "-scale", "1/%d" % scale, name + ".jpg"],
                             capture_output=True)
        # 2: finished with warnings (the truncated file).
        assert out.returncode in (0, 2), out.stderr
        out = out.stdout
        (magic, w, h, _), pixels = pnm(out)
        channels = 1 if magic == b"P5" else 3
        assert len(pixels) == int(w) * int(h) * channels
        print("%s.jpg %d %s %s %d %08x" % (name, scale, w.decode(), h.decode(), channels,
                                            zlib.crc32(pixels)))
PY
