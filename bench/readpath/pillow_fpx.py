#!/usr/bin/python3
"""Times Pillow's FlashPix reader on one file: prints the median seconds of
REPS full decodes (open and load), interpreter start not included.

usage: pillow_fpx.py FILE REPS
"""
import statistics
import sys
import time

from PIL import Image

path, reps = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(reps):
    start = time.perf_counter()
    im = Image.open(path)
    im.load()
    times.append(time.perf_counter() - start)
    assert im.size[0] > 0
print("%.9f" % statistics.median(times))
