"""Reads a vx410 contact sheet with Pillow and checks its size and that every
thumbnail (BMP files written by 'vx410 get --format thumbnail', in picture
order) sits in its cell unchanged, with dark label pixels under it.

usage: check_sheet.py SHEET.png THUMB.bmp...
"""
import sys

from PIL import Image

MARGIN, LABEL, COLUMNS = 8, 18, 6


def main():
    sheet = Image.open(sys.argv[1])
    if sheet.format != "PNG" or sheet.mode != "RGB":
        sys.exit(f"not an RGB PNG: {sheet.format} {sheet.mode}")
    thumbs = [Image.open(p).convert("RGB") for p in sys.argv[2:]]
    cw = max(t.width for t in thumbs)
    ch = max(t.height for t in thumbs)
    columns = min(len(thumbs), COLUMNS)
    rows = (len(thumbs) + columns - 1) // columns
    want = (MARGIN + columns * (cw + MARGIN), MARGIN + rows * (ch + LABEL + MARGIN))
    if sheet.size != want:
        sys.exit(f"sheet is {sheet.size}, expected {want}")
    for i, thumb in enumerate(thumbs):
        left = MARGIN + i % columns * (cw + MARGIN)
        top = MARGIN + i // columns * (ch + LABEL + MARGIN)
        cell = sheet.crop((left, top, left + thumb.width, top + thumb.height))
        if list(cell.getdata()) != list(thumb.getdata()):
            sys.exit(f"thumbnail {i + 1} differs from its place on the sheet")
        band = sheet.crop((left, top + ch, left + cw, top + ch + LABEL)).convert("L")
        if sum(1 for v in band.getdata() if v < 64) < 10:
            sys.exit(f"no number under thumbnail {i + 1}")
    print(f"ok {sheet.size[0]}x{sheet.size[1]} {len(thumbs)} thumbnails")


main()
