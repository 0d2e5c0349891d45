#!/usr/bin/python3
"""Pillow's side of the fpx tool tests.

  pillow_helper.py make KIND W H OUT   write a picture of KIND (see MAKERS)
  pillow_helper.py diff A B            mean absolute difference of A and B as RGB
  pillow_helper.py opens FILE          Pillow opens and decodes FILE: prints W H
"""
import sys

from PIL import Image


def base(w, h):
    """Gradients with a flat band: smooth areas and one-colour tiles."""
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (200, 40, 60) if y >= h // 2 else (x * 255 // max(1, w - 1), y * 255 // max(1, h - 1), 128)
    return im


MAKERS = {
    "rgb.png": lambda im: im.save(OUT),
    "grey.png": lambda im: im.convert("L").save(OUT),
    "palette.png": lambda im: im.convert("P", palette=Image.ADAPTIVE, colors=64).save(OUT),
    "rgba.png": lambda im: im.convert("RGBA").save(OUT),
    "grey16.png": lambda im: im.convert("I").point(lambda v: v * 256).convert("I;16").save(OUT),
    "interlaced.png": lambda im: im.save(OUT, interlace=1),
    "onebit.png": lambda im: im.convert("1").save(OUT),
    "rgb.bmp": lambda im: im.save(OUT),
    "rgb.ppm": lambda im: im.save(OUT),
    "rgb.jpg": lambda im: im.save(OUT, quality=95),
    "cmyk.jpg": lambda im: im.convert("CMYK").save(OUT),
    "onebit.pbm": lambda im: im.convert("1").save(OUT),
}

if sys.argv[1] == "make":
    kind, w, h, OUT = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    MAKERS[kind](base(w, h))
elif sys.argv[1] == "diff":
    def rgb(path):
        im = Image.open(path)
        if im.mode.startswith("I"):  # 16-bit grey: its upper 8 bits
            im = im.convert("I").point(lambda v: v * (1 / 256)).convert("L")
        return im.convert("RGB")

    a, b = rgb(sys.argv[2]), rgb(sys.argv[3])
    if a.size != b.size:
        print("size", a.size, b.size)
        sys.exit(1)
    da, db = a.tobytes(), b.tobytes()
    print("%.3f" % (sum(abs(x - y) for x, y in zip(da, db)) / len(da)))
elif sys.argv[1] == "opens":
    im = Image.open(sys.argv[2])
    im.load()
    print(im.size[0], im.size[1])
