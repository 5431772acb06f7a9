#!/usr/bin/python3
"""Draws the installer's picture in the program's style and writes it beside this script.

    python3 installer/make_images.py

Writes welcome.bmp (164 x 314, the left side of the first and last page of the
wizard and the uninstaller). Uses the drawing helpers of src/res/make_images.py,
so it needs the same: Pillow (python3-pil) and fonts-liberation. The output is
the same on every run.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into src/res
sys.path.insert(0, os.path.join(HERE, "..", "src", "res"))

import make_images as res  # noqa: E402
from PIL import Image, ImageDraw, ImageFont  # noqa: E402


def make_welcome(path):
    W, H = 164, 314
    img = res.gradient(W, H, res.NAVY_LIGHT, res.NAVY_DARK, horizontal=False).convert("RGBA")
    d = ImageDraw.Draw(img)
    d.line([W - 3, 0, W - 3, H - 1], fill=res.to_byte(res.mix(res.YELLOW, res.NAVY_DARK, 0.35)) + (255,))
    d.line([W - 1, 0, W - 1, H - 1], fill=(0, 0, 0, 255))
    motif = res.draw_clock_globe(96, ss=6)
    img.alpha_composite(motif, ((W - 2 - 96) // 2, 40))
    title = ImageFont.truetype(res.FONT_BOLD, 34)
    bold = ImageFont.truetype(res.FONT_BOLD, 15)
    reg = ImageFont.truetype(res.FONT_REGULAR, 13)
    centre = (W - 2) / 2
    d.text((centre, 182), "ZETO", font=title, fill=res.YELLOW + (255,), anchor="ms")
    d.text((centre, 204), "Windows-Uhr übers Web", font=reg, fill=res.WHITE + (255,), anchor="ms")
    w1 = d.textlength("MERVAN", font=bold)
    w2 = d.textlength("Software", font=reg)
    x = round(centre - (w1 + 4 + w2) / 2)
    d.text((x, H - 18), "MERVAN", font=bold, fill=res.YELLOW + (255,), anchor="ls")
    d.text((x + w1 + 4, H - 18), "Software", font=reg, fill=res.WHITE + (255,), anchor="ls")
    res.write_bmp24(img.convert("RGB"), path)


if __name__ == "__main__":
    make_welcome(os.path.join(HERE, "welcome.bmp"))
