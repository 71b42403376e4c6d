#!/usr/bin/env python3
"""Writes disc.png beside this script: 48 x 48 pixels, a white disc of radius 20 in the middle on
a transparent ground, so that a shadow shows the picture's outline rather than its square."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from tinypng import write_png  # noqa: E402

S, R = 48, 20


def pixel(x, y):
    dx, dy = x + 0.5 - S / 2, y + 0.5 - S / 2
    return (255, 255, 255, 255) if dx * dx + dy * dy <= R * R else (0, 0, 0, 0)


write_png(os.path.join(here, "disc.png"), S, S, pixel, alpha=True)
