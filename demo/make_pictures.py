#!/usr/bin/python3
"""Draws the demo show's slide pictures (1920 x 1080) into the folder given: gradients, shapes, a
colour chart, stripes and checkers, each with its title (but the first, whose title the show
writes as a text). Deterministic: the same files every run."""
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

W, H = 1920, 1080
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def font(size):
    return ImageFont.truetype(FONT, size)


def title(img, text, sub=None, colour=(255, 255, 255)):
    d = ImageDraw.Draw(img)
    f = font(96)
    w = d.textlength(text, font=f)
    d.text(((W - w) / 2 + 4, 84 + 4), text, font=f, fill=(0, 0, 0))
    d.text(((W - w) / 2, 84), text, font=f, fill=colour)
    if sub:
        subtitle(img, sub, colour)


def subtitle(img, sub, colour=(255, 255, 255)):
    d = ImageDraw.Draw(img)
    fs = font(44)
    ws = d.textlength(sub, font=fs)
    d.text(((W - ws) / 2, H - 130), sub, font=fs, fill=colour)


def linear(c0, c1, angle):
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    a = math.radians(angle)
    t = (x - W / 2) * math.cos(a) + (y - H / 2) * math.sin(a)
    t = (t - t.min()) / (t.max() - t.min())
    c0, c1 = np.array(c0, np.float32), np.array(c1, np.float32)
    return Image.fromarray((c0 + (c1 - c0) * t[..., None]).astype(np.uint8))


def radial(inner, outer):
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    r = np.sqrt((x - W / 2) ** 2 + (y - H / 2) ** 2) / math.hypot(W / 2, H / 2)
    inner, outer = np.array(inner, np.float32), np.array(outer, np.float32)
    return Image.fromarray((inner + (outer - inner) * np.clip(r, 0, 1)[..., None]).astype(np.uint8))


def shapes():
    img = linear((18, 24, 38), (40, 52, 80), 90)
    d = ImageDraw.Draw(img)
    d.ellipse((180, 300, 620, 740), fill=(239, 68, 68))
    d.rectangle((760, 300, 1160, 700), fill=(34, 197, 94))
    d.polygon([(1500, 290), (1740, 730), (1260, 730)], fill=(59, 130, 246))
    for i in range(7):
        x = 260 + i * 230
        d.ellipse((x - 40, 830, x + 40, 910), outline=(250, 204, 21), width=10)
    title(img, "Shapes")
    return img


def chart():
    img = Image.new("RGB", (W, H), (32, 32, 32))
    d = ImageDraw.Draw(img)
    cols, rows = 8, 4
    x0, y0, cw, ch = 120, 230, 210, 170
    hues = [(255, 0, 0), (255, 128, 0), (255, 255, 0), (0, 255, 0), (0, 255, 255), (0, 0, 255),
            (128, 0, 255), (255, 0, 255)]
    f = font(26)
    for c in range(cols):
        for r in range(rows):
            k = [1.0, 0.75, 0.5, 0.25][r]
            colour = tuple(int(v * k) for v in hues[c])
            box = (x0 + c * cw, y0 + r * ch, x0 + (c + 1) * cw - 12, y0 + (r + 1) * ch - 12)
            d.rectangle(box, fill=colour)
            d.text((box[0] + 10, box[3] - 36), "#%02X%02X%02X" % colour, font=f,
                   fill=(0, 0, 0) if sum(colour) > 380 else (255, 255, 255))
    for i in range(cols * 2):
        g = int(255 * i / (cols * 2 - 1))
        d.rectangle((x0 + i * cw // 2, y0 + rows * ch + 10, x0 + (i + 1) * cw // 2, y0 + rows * ch + 90), fill=(g, g, g))
    title(img, "Colour chart")
    return img


def stripes():
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    t = (np.sin((x + y) / 60.0) + 1) / 2
    a, b = np.array((13, 148, 136), np.float32), np.array((15, 23, 42), np.float32)
    img = Image.fromarray((b + (a - b) * t[..., None]).astype(np.uint8))
    title(img, "A panel fades in and out")
    return img


def checkers():
    y, x = np.mgrid[0:H, 0:W]
    on = ((x // 120) + (y // 120)) % 2 == 0
    arr = np.where(on[..., None], np.array((250, 250, 245), np.uint8), np.array((30, 30, 46), np.uint8))
    img = Image.fromarray(arr.astype(np.uint8))
    d = ImageDraw.Draw(img)
    d.ellipse((W / 2 - 300, H / 2 - 300, W / 2 + 300, H / 2 + 300), fill=(234, 88, 12))
    title(img, "Checkers", colour=(234, 88, 12))
    return img


def main(folder):
    os.makedirs(folder, exist_ok=True)
    g = linear((30, 64, 175), (219, 39, 119), 20)
    # The show writes its own title and slide caption over this one, as text objects.
    subtitle(g, "A generated demo show")
    g.save(os.path.join(folder, "01-gradient.jpg"), quality=92)
    shapes().save(os.path.join(folder, "02-shapes.png"))
    chart().save(os.path.join(folder, "03-chart.png"))
    r = radial((253, 224, 71), (124, 45, 18))
    title(r, "Paused here", "Press Space or Right to go on")
    r.save(os.path.join(folder, "04-radial.jpg"), quality=92)
    stripes().save(os.path.join(folder, "05-stripes.png"))
    checkers().save(os.path.join(folder, "06-checkers.png"))
    e = linear((15, 23, 42), (88, 28, 135), 110)
    title(e, "The end", "Esc leaves the player")
    e.save(os.path.join(folder, "07-end.jpg"), quality=92)


if __name__ == "__main__":
    main(sys.argv[1])
