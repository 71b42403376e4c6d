#!/usr/bin/python3
"""Makes the navigation bar skins the player's tests load.

skin/bar.ini: a skinned bar of three cells in a row (caps of 10 x 40 around the cell that holds
the buttons), three button places, buttons 20 x 20 on 24 x 24 backgrounds, 2 pixels between
them. Its action sections spell the prefix in several cases; "Action-Help" (capital H) is no
button. Bounds are written with and without blanks after the commas.

skin/video.ini: a video bar 40 pixels high with 24 x 24 buttons, 10 x 16 digits, a 6-pixel track
and a 12 x 20 slider; the button strips hold seven faces each (play, pause, sound on, sound off,
backward, forward, exit) drawn as simple shapes, one colour per state.

Run with Debian's python3 and python3-pil from the repository root:
  /usr/bin/python3 tests/data/navskin/make.py
"""

import os

from PIL import Image, ImageDraw

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "skin")


def save(img, name):
    img.save(os.path.join(HERE, name), optimize=True)


def bar_skin():
    # Cells: a blue left cap, a grey middle, a green right cap, each 10 x 40.
    bg = Image.new("RGBA", (30, 40), (0, 0, 0, 0))
    d = ImageDraw.Draw(bg)
    d.rectangle((0, 0, 9, 39), fill=(40, 60, 200, 255))
    d.rectangle((10, 0, 19, 39), fill=(90, 90, 90, 220))
    d.rectangle((20, 0, 29, 39), fill=(40, 160, 60, 255))
    save(bg, "bar_bg.png")

    # Faces 20 x 20 in a row: home (house), backward, forward, pause, exit, the normal look at
    # y 0, lighter for hover at y 20, darker for pressed at y 40. bar_play.png is the same with a
    # play triangle in the pause place: a play button's faces use the bounds of its normal faces.
    for file_name, playing in [("bar_faces.png", True), ("bar_play.png", False)]:
        faces = Image.new("RGBA", (100, 60), (0, 0, 0, 0))
        d = ImageDraw.Draw(faces)
        for row, colour in enumerate([(170, 220, 255, 255), (255, 240, 120, 255), (255, 120, 60, 255)]):
            y = row * 20
            d.polygon([(2, y + 10), (10, y + 2), (18, y + 10), (15, y + 18), (5, y + 18)], fill=colour)
            d.polygon([(38, y + 3), (24, y + 10), (38, y + 17)], fill=colour)
            d.polygon([(42, y + 3), (56, y + 10), (42, y + 17)], fill=colour)
            if playing:
                d.rectangle((64, y + 3, 68, y + 17), fill=colour)
                d.rectangle((72, y + 3, 76, y + 17), fill=colour)
            else:
                d.polygon([(64, y + 3), (77, y + 10), (64, y + 17)], fill=colour)
            d.line((83, y + 3, 97, y + 17), fill=colour, width=3)
            d.line((83, y + 17, 97, y + 3), fill=colour, width=3)
        save(faces, file_name)

    # Button backgrounds 24 x 24: normal, hover, pressed, disabled side by side.
    backs = Image.new("RGBA", (96, 24), (0, 0, 0, 0))
    d = ImageDraw.Draw(backs)
    for i, colour in enumerate([(20, 20, 20, 200), (60, 60, 140, 230), (140, 30, 30, 255), (50, 50, 50, 120)]):
        d.rounded_rectangle((i * 24, 0, i * 24 + 23, 23), radius=5, fill=colour)
    save(backs, "bar_btnbg.png")

    face_x = {"home": 0, "backward": 20, "forward": 40, "pause": 60, "exit": 80}
    lines = [
        "[Common]", "ColsCount=3", "RowsCount=1", "",
        "[CellWithObjects]", "Cell=2,1", "LeftOffset=4", "TopOffset=8", "RightOffset=4", "BottomOffset=8", "",
        "[Cell(1:1)]", "Bounds=0,0,10,40", "flnm_Texture=bar_bg.png", "",
        "[Cell(2:1)]", "Bounds=10, 0, 10, 40", "flnm_Texture=bar_bg.png", "",
        "[Cell(3:1)]", "Bounds=20,0,10,40", "flnm_Texture=BAR_BG.PNG", "",
        "[Objects]", "Count=3", "",
        "[Object1]", "Space=2", "",
        "[Object2]", "Space=2", "ShiftPressed=1", "",
        "[Object3]", "Space=0", "GrayNormal=1", "",
    ]
    sections = [("action-home", "home"), ("ACTION-backward", "backward"), ("Action-forward", "forward"),
                ("Action-pause", "pause"), ("Action-exit", "exit")]
    for section, name in sections:
        x = face_x[name]
        lines += [
            "[%s]" % section,
            "BtnTextureNormalBounds=%d,0,20,20" % x, "flnm_BtnTextureNormal=bar_faces.png",
            "BtnTextureHoverBounds=%d, 20, 20, 20" % x,
            "BtnTexturePressedBounds=%d,40,20,20" % x,
            "BgTextureNormalBounds=0,0,24,24", "flnm_BgTextureNormal=bar_btnbg.png",
            "BgTextureHoverBounds=24,0,24,24", "BgTexturePressedBounds=48,0,24,24",
            "BgTextureDisabledBounds=72,0,24,24",
        ]
        if name == "pause":
            lines += ["flnm_BtnTextureNormalPlay=bar_play.png"]
        lines.append("")
    lines += ["[Action-Help]", "BtnTextureNormalBounds=0,0,20,20", "BgTextureNormalBounds=0,0,24,24", ""]
    with open(os.path.join(HERE, "bar.ini"), "w", newline="\r\n") as f:
        f.write("\n".join(lines))


def video_skin():
    back = Image.new("RGBA", (60, 40), (0, 0, 0, 0))
    d = ImageDraw.Draw(back)
    d.rounded_rectangle((0, 0, 59, 39), radius=12, fill=(20, 24, 32, 230))
    save(back, "video_back.png")

    line = Image.new("RGBA", (20, 6), (0, 0, 0, 0))
    d = ImageDraw.Draw(line)
    d.rounded_rectangle((0, 0, 19, 5), radius=3, fill=(150, 150, 160, 255))
    save(line, "video_line.png")

    slider = Image.new("RGBA", (12, 20), (0, 0, 0, 0))
    d = ImageDraw.Draw(slider)
    d.rounded_rectangle((0, 0, 11, 19), radius=4, fill=(240, 200, 40, 255))
    save(slider, "video_slider.png")

    for name, colour in [("normal", (220, 220, 220, 255)), ("hover", (255, 255, 140, 255)),
                         ("click", (255, 110, 60, 255))]:
        strip = Image.new("RGBA", (24 * 7, 24), (0, 0, 0, 0))
        d = ImageDraw.Draw(strip)
        for i in range(7):
            x = i * 24
            if i == 0:  # play
                d.polygon([(x + 7, 4), (x + 19, 12), (x + 7, 20)], fill=colour)
            elif i == 1:  # pause
                d.rectangle((x + 6, 5, x + 10, 19), fill=colour)
                d.rectangle((x + 14, 5, x + 18, 19), fill=colour)
            elif i in (2, 3):  # sound on, sound off
                d.polygon([(x + 3, 9), (x + 8, 9), (x + 13, 4), (x + 13, 20), (x + 8, 15), (x + 3, 15)], fill=colour)
                if i == 2:
                    d.arc((x + 10, 6, x + 20, 18), -60, 60, fill=colour, width=2)
                else:
                    d.line((x + 15, 8, x + 21, 16), fill=colour, width=2)
                    d.line((x + 15, 16, x + 21, 8), fill=colour, width=2)
            elif i == 4:  # backward
                d.polygon([(x + 12, 5), (x + 3, 12), (x + 12, 19)], fill=colour)
                d.polygon([(x + 21, 5), (x + 12, 12), (x + 21, 19)], fill=colour)
            elif i == 5:  # forward
                d.polygon([(x + 3, 5), (x + 12, 12), (x + 3, 19)], fill=colour)
                d.polygon([(x + 12, 5), (x + 21, 12), (x + 12, 19)], fill=colour)
            else:  # exit
                d.line((x + 5, 5, x + 19, 19), fill=colour, width=3)
                d.line((x + 5, 19, x + 19, 5), fill=colour, width=3)
        save(strip, "video_btn_%s.png" % name)

    lines = [
        "[Common]", "VideoStyle=1", "BgLeft=12", "BgRight=12", "TrackLineLeft=3", "TrackLineRight=3",
        "flnm_back=video_back.png", "",
        "[Pixel positions]", "BarSize=600,40", "TrackHeight=6", "BtnSize=24,24", "DigitSize=10,16",
        "VolumeControlLength=60", "LeftSpace=8", "ButtonsTrackSpace=8", "TrackDigitsSpace=8",
        "DigitsSoundBtnSpace=6", "SoundBtnTrackSpace=6", "RightSpace=10", "",
        "[Trackbar]", "flnm_Line=video_line.png", "flnm_Polzun=video_slider.png", "",
        "[Buttons]", "flnm_Normal=video_btn_normal.png", "flnm_Hover=video_btn_hover.png",
        "flnm_Click=video_btn_click.png", "",
    ]
    with open(os.path.join(HERE, "video.ini"), "w", newline="\r\n") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    bar_skin()
    video_skin()
