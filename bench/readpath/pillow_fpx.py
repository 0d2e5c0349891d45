#!/usr/bin/python3
"""Times Pillow's FlashPix reader.

usage: pillow_fpx.py FILE REPS   prints the median seconds of REPS full
                                 decodes (open and load)
       pillow_fpx.py --serve     reads one file name per line from standard
                                 input, decodes it once and prints the seconds
                                 (so a benchmark can interleave its own runs)

Interpreter start is never included.
"""
import statistics
import sys
import time

from PIL import Image


def once(path):
    start = time.perf_counter()
    im = Image.open(path)
    im.load()
    took = time.perf_counter() - start
    assert im.size[0] > 0
    return took


if len(sys.argv) == 2 and sys.argv[1] == "--serve":
    for line in sys.stdin:
        print("%.9f" % once(line.rstrip("\n")), flush=True)
elif len(sys.argv) == 3:
    path, reps = sys.argv[1], int(sys.argv[2])
    print("%.9f" % statistics.median(once(path) for _ in range(reps)))
else:
    sys.exit(__doc__)
