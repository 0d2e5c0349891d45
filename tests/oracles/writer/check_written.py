#!/usr/bin/python3
"""Independent readers on the files `fpx encode` writes: olefile lists the
storages and decodes the property sets, Pillow's FlashPix reader decodes the
pictures (for sizes it can read: it mis-handles edge tiles narrower than 64
pixels, so those sizes are checked with olefile only)."""
import math
import os
import subprocess
import sys
import tempfile

import olefile
from PIL import Image

FPX = sys.argv[1]
FAILURES = []

VIEW = "56616700-C154-11CE-8553-00AA00A1F95B"
IMAGE = "56616000-C154-11CE-8553-00AA00A1F95B"
RESOLUTION = "56616100-C154-11CE-8553-00AA00A1F95B"


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def picture(w, h):
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (int(40 + 150 * x / max(w - 1, 1) + 30 * math.sin(x / 9)),
                        int(40 + 150 * y / max(h - 1, 1)),
                        int(128 + 60 * math.cos((x + y) / 20)))
    return im


def psnr(a, b):
    a, b = a.tobytes(), b.tobytes()
    s = sum((x - y) ** 2 for x, y in zip(a, b))
    return 99.0 if s == 0 else 10 * math.log10(255 * 255 * len(a) / s)


def resolutions(w, h):
    n = 1
    while w > 64 or h > 64:
        w, h, n = (w + 1) // 2, (h + 1) // 2, n + 1
    return n


def raw_property(ole, path, pid):
    """(type, value bytes) of a property, parsed from the stream: olefile does
    not decode vectors."""
    data = ole.openstream(path).read()
    section = int.from_bytes(data[44:48], "little")
    count = int.from_bytes(data[section + 4:section + 8], "little")
    for i in range(count):
        at = section + 8 + 8 * i
        if int.from_bytes(data[at:at + 4], "little") == pid:
            off = section + int.from_bytes(data[at + 4:at + 8], "little")
            return int.from_bytes(data[off:off + 4], "little"), data[off + 4:]
    return None, b""


def ui4_vector(ole, path, pid):
    vt, body = raw_property(ole, path, pid)
    if vt != 0x1013:
        return None
    n = int.from_bytes(body[:4], "little")
    return [int.from_bytes(body[4 + 4 * i:8 + 4 * i], "little") for i in range(n)]


def check_ole(path, w, h, view, channels, compressed):
    ole = olefile.OleFileIO(path)
    base = ["Data Object Store 000001"] if view else []
    check(ole.root.clsid == (VIEW if view else IMAGE), f"{path}: root class {ole.root.clsid}")
    entries = {"/".join(e) for e in ole.listdir(streams=True, storages=True)}
    expect = {"\x01CompObj", "\x05SummaryInformation"}
    if view:
        expect |= {"\x05Global Info", "\x05Data Object 000001", "Data Object Store 000001",
                   "Data Object Store 000001/\x01CompObj", "Data Object Store 000001/\x05SummaryInformation"}
    n = resolutions(w, h)
    prefix = "/".join(base + [""]) if view else ""
    expect.add(prefix + "\x05Image Contents")
    for r in range(n):
        for s in ("", "/Subimage 0000 Header", "/Subimage 0000 Data"):
            expect.add(f"{prefix}Resolution {r:04d}{s}")
    check(expect <= entries, f"{path}: missing {sorted(expect - entries)}")
    if view:
        check(ole.getclsid(base[0]) == IMAGE, f"{path}: data store class {ole.getclsid(base[0])}")
        g = ole.getproperties(["\x05Global Info"])
        check(g.get(0x00010101) == 1 and g.get(0x00010102) == 0 and g.get(0x00010103) == 0,
              f"{path}: Global Info {g}")
        check(ui4_vector(ole, ["\x05Global Info"], 0x00010100) == [1], f"{path}: visible outputs")
        d = ole.getproperties(["\x05Data Object 000001"])
        check(d.get(0x00010000) == IMAGE and d.get(0x00010101) == 0, f"{path}: Data Object {d}")
    check(ole.getclsid(base + ["Resolution 0000"]) == RESOLUTION, f"{path}: resolution class")
    p = ole.getproperties(base + ["\x05Image Contents"])
    check(p.get(0x01000000) == n, f"{path}: PYX_NUMRES {p.get(0x01000000)} != {n}")
    check((p.get(0x01000002), p.get(0x01000003)) == (w, h), f"{path}: full size")
    rw, rh = w, h
    for r in range(n - 1, -1, -1):
        b = 0x02000000 + (r << 16)
        check((p.get(b), p.get(b + 1)) == (rw, rh), f"{path}: resolution {r} size {p.get(b)}x{p.get(b + 1)}")
        colour = p.get(b + 2)
        check(colour is not None and int.from_bytes(colour[4:8], "little") == channels, f"{path}: colour blob")
        numerical = ui4_vector(ole, base + ["\x05Image Contents"], b + 3)
        check(numerical == [17] * channels, f"{path}: numerical format {numerical}")
        check(p.get(b + 4) == (0 if r == n - 1 else 8), f"{path}: decimation {p.get(b + 4)}")
        hdr = ole.openstream(base + [f"Resolution {r:04d}", "Subimage 0000 Header"]).read()
        fixed = [int.from_bytes(hdr[28 + 4 * i:32 + 4 * i], "little") for i in range(9)]
        tiles = ((rw + 63) // 64) * ((rh + 63) // 64)
        check(fixed == [36, rw, rh, tiles, 64, 64, channels, 36, 16], f"{path}: subimage header {fixed}")
        check(len(hdr) == 28 + 36 + 16 * tiles, f"{path}: header stream length")
        rw, rh = (rw + 1) // 2, (rh + 1) // 2
    if compressed:
        check(p.get(0x03000002) == 255, f"{path}: max table index {p.get(0x03000002)}")
        t = p.get((255 << 16) | 0x03000001)
        check(t is not None and t[:2] == b"\xff\xd8" and t[-2:] == b"\xff\xd9" and len(t) <= 1400,
              f"{path}: table stream")
    s = ole.getproperties(["\x05SummaryInformation"])
    check(s.get(1) == 1252 and 12 in s, f"{path}: summary information {s}")
    ole.close()


def pillow_psnr(path, source_path, mode):
    """Pillow in a child process: a reader crash must not end the check."""
    code = ("import sys,math\nfrom PIL import Image\n"
            "im=Image.open(sys.argv[1]); im.load()\n"
            "src=Image.open(sys.argv[2]).convert(sys.argv[3])\n"
            "a=im.convert(sys.argv[3]).tobytes(); b=src.tobytes()\n"
            "s=sum((x-y)**2 for x,y in zip(a,b))\n"
            "print(im.size[0], im.size[1], 99.0 if s==0 else 10*math.log10(255*255*len(a)/s))\n")
    r = subprocess.run([sys.executable, "-c", code, path, source_path, mode], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    w, h, value = r.stdout.split()
    return int(w), int(h), float(value)


KERNEL = (1, 4, 14, 28, 34, 28, 14, 4, 1)  # the writer's 9-tap binomial kernel, sum 128


def decimate(img):
    """The writer's 2:1 decimation written out independently: output i is
    centred on input 2i, edges repeat, (sum + 64) >> 7 per pass."""
    w, h = img.size
    bands = len(img.getbands())
    data = img.tobytes()
    ow, oh = (w + 1) // 2, (h + 1) // 2
    clampx = [[min(max(2 * i - 4 + t, 0), w - 1) for t in range(9)] for i in range(ow)]
    clampy = [[min(max(2 * j - 4 + t, 0), h - 1) for t in range(9)] for j in range(oh)]
    half = bytearray(ow * h * bands)
    for y in range(h):
        row = data[y * w * bands:(y + 1) * w * bands]
        for i in range(ow):
            xs = clampx[i]
            for c in range(bands):
                v = (sum(k * row[x * bands + c] for k, x in zip(KERNEL, xs)) + 64) >> 7
                half[(y * ow + i) * bands + c] = min(max(v, 0), 255)
    out = bytearray(ow * oh * bands)
    line = ow * bands
    for j in range(oh):
        rows = [half[y * line:(y + 1) * line] for y in clampy[j]]
        for x in range(line):
            v = (sum(k * r[x] for k, r in zip(KERNEL, rows)) + 64) >> 7
            out[j * line + x] = min(max(v, 0), 255)
    return Image.frombytes(img.mode, (ow, oh), bytes(out))


def decode_all(path, src, w, h, opts, view, minimum):
    """Our own reader: fpx info answers the view's open result and the
    resolutions, fpx decode reads every one of them, each compared with the
    source decimated here as the writer's filter is specified."""
    import json
    r = subprocess.run([FPX, "info", "--json", path], capture_output=True, text=True)
    check(r.returncode == 0, f"fpx info {path}: {r.stderr.strip()}")
    if r.returncode != 0:
        return
    info = json.loads(r.stdout)
    check(info["open_result"] == (9001 if view else 9000), f"{path}: open result {info['open_result']}")
    check((info["width"], info["height"]) == (w, h), f"{path}: fpx info size")
    levels = info["resolutions"]
    check(len(levels) == resolutions(w, h), f"{path}: {len(levels)} resolutions")
    mode = "L" if "mono" in opts else "RGB"
    pyramid = [Image.open(src).convert(mode)]
    while len(pyramid) < len(levels):
        pyramid.append(decimate(pyramid[-1]))
    for level in levels:
        out = path + f".res{level['number']}.ppm"
        r = subprocess.run([FPX, "decode", path, out, "--res", str(level["number"])], capture_output=True, text=True)
        check(r.returncode == 0, f"fpx decode {path} --res {level['number']}: {r.stderr.strip()}")
        if r.returncode != 0:
            continue
        got = Image.open(out).convert(mode)
        check(got.size == (level["width"], level["height"]), f"{path}: decoded size {got.size}")
        reference = pyramid[len(levels) - 1 - level["number"]]
        value = psnr(got, reference)
        # Small resolutions of a colourful picture lose most to chroma subsampling.
        bound = minimum if level["number"] == len(levels) - 1 else min(minimum, 36) - (10 if "--subsample" in opts else 0)
        print(f"fpx decode {w}x{h} {' '.join(opts) or 'default'} resolution {level['number']} "
              f"{got.size[0]}x{got.size[1]}: PSNR {value:.2f} dB")
        check(value >= bound, f"{path}: resolution {level['number']} PSNR {value:.2f} below {bound}")


def encode(src, out, *opts):
    r = subprocess.run([FPX, "encode", src, out, *opts], capture_output=True, text=True)
    check(r.returncode == 0, f"fpx encode {opts}: {r.stderr.strip()}")
    return r.returncode == 0


def main():
    with tempfile.TemporaryDirectory() as d:
        os.environ["TMPDIR"] = d
        cases = [
            # (w, h, options, view, channels, compressed, Pillow mode or None, minimum PSNR)
            (640, 448, [], True, 3, True, "RGB", 40),
            (640, 448, ["--subsample", "--quality", "70"], True, 3, True, "RGB", 36),
            (256, 128, ["--colour", "mono"], True, 1, True, "L", 40),
            (192, 64, ["--compression", "none"], True, 3, False, "RGB", 99),
            (64, 64, ["--quality", "100"], True, 3, True, "RGB", 45),
            (128, 128, ["--colour", "ycc"], True, 3, True, None, 0),
            (700, 500, [], True, 3, True, None, 0),
            (640, 448, ["--plain"], False, 3, True, None, 0),
            (1, 1, [], True, 3, True, None, 0),
            (129, 65, ["--colour", "mono", "--compression", "none"], True, 1, False, None, 0),
        ]
        for i, (w, h, opts, view, channels, compressed, mode, minimum) in enumerate(cases):
            src = os.path.join(d, f"src{i}.ppm")
            picture(w, h).save(src)
            out = os.path.join(d, f"out{i}.fpx")
            if not encode(src, out, *opts):
                continue
            check_ole(out, w, h, view, channels, compressed)
            # A plain image file is read back too (fpx opens it below the view layer).
            if "ycc" not in opts:
                decode_all(out, src, w, h, opts, view, minimum if mode else 38)
            if mode:
                got = pillow_psnr(out, src, mode)
                check(got is not None, f"Pillow cannot read {w}x{h} {opts}")
                if got:
                    print(f"Pillow {w}x{h} {' '.join(opts) or 'default'}: PSNR {got[2]:.2f} dB")
                    check(got[:2] == (w, h), f"Pillow size {got[:2]}")
                    check(got[2] >= minimum, f"Pillow PSNR {got[2]:.2f} below {minimum} for {opts}")
        # Bad input: plain error, non-zero status, nothing left at OUT.
        bad = os.path.join(d, "bad.ppm")
        with open(bad, "wb") as f:
            f.write(b"P6\n10 10\n255\n" + b"\0" * 20)
        out = os.path.join(d, "bad.fpx")
        r = subprocess.run([FPX, "encode", bad, out], capture_output=True, text=True)
        check(r.returncode != 0 and "truncated" in r.stderr, f"truncated input: {r.returncode} {r.stderr}")
        check(not os.path.exists(out), "output left behind after a failure")
        check(os.listdir(d).count("bad.fpx") == 0 and not any("bad.fpx." in n for n in os.listdir(d)),
              "temporary left behind")
    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
