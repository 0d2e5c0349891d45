#!/usr/bin/python3
"""fpx decode and info against independent readers.

Pillow's FlashPix reader and djpeg read the hand-assembled view files that
our toolkit decodes; olefile reads their properties for fpx info.

usage: check_readpath.py FPX WRITER
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

import olefile

FPX, WRITER = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args, ok=True):
    p = subprocess.run(args, capture_output=True)
    if ok and p.returncode != 0:
        raise SystemExit("command failed: %r\n%s" % (args, p.stderr.decode(errors="replace")))
    return p


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    assert parts[0] == b"P6", parts[0]
    w, h = map(int, parts[1].split())
    return w, h, parts[3]


def diff_stats(a, b):
    d = [abs(x - y) for x, y in zip(a, b)]
    return max(d), sum(d) / len(d)


with tempfile.TemporaryDirectory() as tmp:
    run(WRITER, tmp)
    files = sorted(f for f in os.listdir(tmp) if f.endswith(".fpx"))
    check(len(files) >= 5, "writer made the files")
    for name in files:
        path = os.path.join(tmp, name)
        info = json.loads(run(FPX, "info", "--json", path).stdout)

        # fpx info against olefile's reading of the same properties.
        ole = olefile.OleFileIO(path)
        props = ole.getproperties(["Data Object Store 000001", "\x05Image Contents"])
        check(info["open_result"] == 9001, name + ": opens as an image view")
        check((info["width"], info["height"]) == (props[0x1000002], props[0x1000003]), name + ": size")
        check(len(info["resolutions"]) == props[0x1000000], name + ": resolution count")
        full = info["resolutions"][-1]
        if name.startswith("flat_"):
            check([r["number"] for r in info["resolutions"]] == [4], name + ": only the readable resolution listed")
        check((full["width"], full["height"]) == (info["width"], info["height"]), name + ": full resolution last")
        for r in info["resolutions"]:
            sub = ole.openstream(["Data Object Store 000001", "Resolution %04d" % r["number"],
                                  "Subimage 0000 Header"]).read()
            check(struct.unpack_from("<3I", sub, 28 + 4) == (r["width"], r["height"], r["tiles"]),
                  name + ": resolution %d header" % r["number"])

        # The whole image against Pillow's FlashPix reader.
        ours = os.path.join(tmp, name + ".ppm")
        run(FPX, "decode", path, ours)
        w, h, pixels = read_ppm(ours)
        bmp = os.path.join(tmp, name + ".bmp")
        run(FPX, "decode", path, bmp)
        p = run("/usr/bin/python3", "-c",
                "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                "sys.stdout.buffer.write(im.convert('RGB').tobytes())", bmp, ok=False)
        check(p.returncode == 0 and p.stdout == pixels, name + ": BMP output equals the PPM output")
        if name.startswith("edge_"):
            theirs = b""
        else:
            # In a child process: a reader crash must not end the checks.
            p = run("/usr/bin/python3", "-c",
                    "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                    "sys.stdout.buffer.write(im.convert('RGB').tobytes())", path, ok=False)
            check(p.returncode == 0, name + ": Pillow reads it")
            theirs = p.stdout
            check(len(theirs) == len(pixels), name + ": size as Pillow sees it")
        if theirs and len(theirs) == len(pixels):
            worst, mean = diff_stats(pixels, theirs)
            # Pillow decodes with the integer DCT, the toolkit with the
            # floating-point one: a step of rounding apart at most.
            exact = "uncompressed" in name
            check(worst == 0 if exact else (worst <= 3 and mean < 0.5),
                  "%s: Pillow differs (max %d, mean %.3f)" % (name, worst, mean))
            print("%-28s Pillow max diff %d mean %.4f" % (name, worst, mean))

        # One JPEG tile against djpeg with the same DCT method: exact.
        tiles = ole.openstream(["Data Object Store 000001", "Resolution %04d" % full["number"],
                                "Subimage 0000 Header"]).read()
        offset, size, ctype, subtype = struct.unpack_from("<4I", tiles, 28 + 36)
        if ctype == 2:
            data = ole.openstream(["Data Object Store 000001", "Resolution %04d" % full["number"],
                                   "Subimage 0000 Data"]).read()[28 + offset:28 + offset + size]
            table = subtype >> 24
            stream = data
            if table:
                tables = props[0x3000001 | (table << 16)]
                stream = tables[:-2] + data[2:]
            jpg = os.path.join(tmp, name + ".tile.jpg")
            with open(jpg, "wb") as f:
                f.write(stream)
            ref = os.path.join(tmp, name + ".tile.ppm")
            run("djpeg", "-dct", "float", "-pnm", "-outfile", ref, jpg)
            rw, rh, rpix = read_ppm(ref) if open(ref, "rb").read(2) == b"P6" else (0, 0, b"")
            tile = os.path.join(tmp, name + ".ours.ppm")
            cw, ch = min(64, info["width"]), min(64, info["height"])
            run(FPX, "decode", path, tile, "--rect", "0,0,%d,%d" % (cw - 1, ch - 1))
            tw, th, tpix = read_ppm(tile)
            if rpix:
                want = b"".join(rpix[y * rw * 3:(y * rw + cw) * 3] for y in range(ch))
                check(tpix == want, name + ": first tile equals djpeg -dct float")
                print("%-28s first tile %s djpeg -dct float" % (name, "equals" if tpix == want else "DIFFERS from"))

    # Errors: the input's class in plain words, non-zero status.
    junk = os.path.join(tmp, "junk.fpx")
    with open(junk, "wb") as f:
        f.write(b"not a compound file" * 40)
    p = run(FPX, "decode", junk, os.path.join(tmp, "x.bmp"), ok=False)
    check(p.returncode == 1 and b"not a compound file" in p.stderr, "junk file refused as not a compound file")

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all checks passed")
