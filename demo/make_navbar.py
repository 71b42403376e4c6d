#!/usr/bin/python3
"""Draws the demo show's navigation bar skin into the folder given: bar.ini and its pictures. A
dark rounded bar (two caps around the cell that holds the buttons) with five buttons: first
slide, previous, pause (a play face while paused), next and leave. Faces are white, yellow under
the pointer and orange while pressed; each sits on a round backing. Deterministic: the same files
every run."""
import os
import sys

from PIL import Image, ImageDraw

CELL_H = 56
FACE = 28
BACK = 40
BUTTONS = ["home", "backward", "pause", "forward", "exit"]


def bar_background(out):
    # Left cap, middle, right cap: 20 x 56 each, the caps rounded on their outer side.
    bg = Image.new("RGBA", (60, CELL_H), (0, 0, 0, 0))
    d = ImageDraw.Draw(bg)
    fill = (16, 20, 30, 210)
    d.rounded_rectangle((0, 0, 39, CELL_H - 1), radius=18, fill=fill)
    d.rectangle((20, 0, 39, CELL_H - 1), fill=fill)
    d.rounded_rectangle((20, 0, 59, CELL_H - 1), radius=18, fill=fill)
    bg.save(os.path.join(out, "bar_bg.png"), optimize=True)


def faces(out, name, playing):
    img = Image.new("RGBA", (FACE * len(BUTTONS), FACE * 3), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    for row, colour in enumerate([(245, 245, 245, 255), (255, 230, 90, 255), (255, 140, 60, 255)]):
        y = row * FACE
        for i, button in enumerate(BUTTONS):
            x = i * FACE
            if button == "home":
                d.rectangle((x + 6, y + 6, x + 9, y + 22), fill=colour)
                d.polygon([(x + 22, y + 6), (x + 11, y + 14), (x + 22, y + 22)], fill=colour)
            elif button == "backward":
                d.polygon([(x + 20, y + 6), (x + 8, y + 14), (x + 20, y + 22)], fill=colour)
            elif button == "forward":
                d.polygon([(x + 8, y + 6), (x + 20, y + 14), (x + 8, y + 22)], fill=colour)
            elif button == "pause" and playing:
                d.rectangle((x + 8, y + 6, x + 12, y + 22), fill=colour)
                d.rectangle((x + 16, y + 6, x + 20, y + 22), fill=colour)
            elif button == "pause":
                d.polygon([(x + 9, y + 6), (x + 22, y + 14), (x + 9, y + 22)], fill=colour)
            else:
                d.line((x + 8, y + 8, x + 20, y + 20), fill=colour, width=3)
                d.line((x + 8, y + 20, x + 20, y + 8), fill=colour, width=3)
    img.save(os.path.join(out, name), optimize=True)


def backings(out):
    img = Image.new("RGBA", (BACK * 4, BACK), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    for i, colour in enumerate([(255, 255, 255, 28), (255, 255, 255, 70), (255, 255, 255, 110), (0, 0, 0, 0)]):
        d.ellipse((i * BACK + 1, 1, i * BACK + BACK - 2, BACK - 2), fill=colour)
    img.save(os.path.join(out, "bar_back.png"), optimize=True)


def skin(out):
    lines = [
        "[Common]", "ColsCount=3", "RowsCount=1", "",
        "[CellWithObjects]", "Cell=2,1", "LeftOffset=0", "TopOffset=8", "RightOffset=0", "BottomOffset=8", "",
        "[Cell(1:1)]", "Bounds=0,0,20,%d" % CELL_H, "flnm_Texture=bar_bg.png", "",
        "[Cell(2:1)]", "Bounds=20,0,20,%d" % CELL_H, "flnm_Texture=bar_bg.png", "",
        "[Cell(3:1)]", "Bounds=40,0,20,%d" % CELL_H, "flnm_Texture=bar_bg.png", "",
        "[Objects]", "Count=%d" % len(BUTTONS), "",
    ]
    for i in range(len(BUTTONS)):
        lines += ["[Object%d]" % (i + 1), "Space=6", ""]
    for i, button in enumerate(BUTTONS):
        x = i * FACE
        lines += [
            "[Action-%s]" % button,
            "flnm_BtnTextureNormal=bar_faces.png",
            "BtnTextureNormalBounds=%d,0,%d,%d" % (x, FACE, FACE),
            "BtnTextureHoverBounds=%d,%d,%d,%d" % (x, FACE, FACE, FACE),
            "BtnTexturePressedBounds=%d,%d,%d,%d" % (x, 2 * FACE, FACE, FACE),
            "flnm_BgTextureNormal=bar_back.png",
            "BgTextureNormalBounds=0,0,%d,%d" % (BACK, BACK),
            "BgTextureHoverBounds=%d,0,%d,%d" % (BACK, BACK, BACK),
            "BgTexturePressedBounds=%d,0,%d,%d" % (2 * BACK, BACK, BACK),
            "BgTextureDisabledBounds=%d,0,%d,%d" % (3 * BACK, BACK, BACK),
        ]
        if button == "pause":
            lines.append("flnm_BtnTextureNormalPlay=bar_play.png")
        lines.append("")
    with open(os.path.join(out, "bar.ini"), "w", newline="\r\n") as f:
        f.write("\n".join(lines))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    bar_background(out)
    faces(out, "bar_faces.png", True)
    faces(out, "bar_play.png", False)
    backings(out)
    skin(out)


if __name__ == "__main__":
    main()
