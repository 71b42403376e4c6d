#!/usr/bin/python3
"""Writes the clips of the shot-video show beside this script.

clip.mp4: H.264, 64 x 36 at 25 frames a second, 50 frames; frame n is a flat grey of luma
16 + 4n, so a frame drawn shows its number (grey 4.656 n once converted to RGB).
anim.gif: 32 x 18, looping for ever, three frames: red for 100 ms, green for 50 ms, blue for
200 ms.

Run with Debian's python3 and python3-pil, and ffmpeg:
  /usr/bin/python3 tests/data/shows/shot-video/make.py
"""
import os
import subprocess

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))

subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=s=64x36:r=25:d=2,geq=lum='16+4*N':cb=128:cr=128", "-c:v", "libx264", "-preset",
                "veryslow", "-qp", "0", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                os.path.join(HERE, "clip.mp4")], check=True)

frames = [Image.new("RGB", (32, 18), c) for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255))]
frames[0].save(os.path.join(HERE, "anim.gif"), save_all=True, append_images=frames[1:], duration=[100, 50, 200],
               loop=0, disposal=1, optimize=False)
