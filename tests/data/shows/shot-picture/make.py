#!/usr/bin/env python3
"""Writes quadrants.png beside this script: 64 x 36 pixels, its quarters red (top left), green
(top right), blue (bottom left) and white (bottom right), so a frame shows where the picture
landed and whether it was turned or mirrored."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from tinypng import write_png  # noqa: E402

W, H = 64, 36


def pixel(x, y):
    left, top = x < W // 2, y < H // 2
    if top:
        return (255, 0, 0) if left else (0, 255, 0)
    return (0, 0, 255) if left else (255, 255, 255)


write_png(os.path.join(here, "quadrants.png"), W, H, pixel)
