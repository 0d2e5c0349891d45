#!/usr/bin/python3
"""fpx built for Windows (fpx.exe, on the system's structured storage) against
fpx built for Linux (on this project's compound-file engine).

encode: for each table case, both write the same picture with the same
options. The compound files are laid out by different engines and each
property set records the system it was written on and when, so the files
must agree in their element tree, class ids and every stream's bytes, less
the system's version word and FILETIME values; and they must decode to the
same pixels at every resolution.
decode: fpx.exe decodes the file Linux wrote to PPM, BMP and PNG (to a file
and to standard output) byte for byte as fpx does.
tree, props, info: the same text and JSON (Windows ends lines with CR LF on a
console's text stream; the comparison takes LF for CR LF).
Refusals: the same reasons and exit codes, and nothing left behind.

Usage: fpx_interop.py FPX FPX_EXE WORKDIR   (WINE, WINEPREFIX from the environment)
"""
import json
import os
import shutil
import subprocess
import sys

from compound_compare import same_content
from PIL import Image

FPX, FPXEXE, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
WINE = os.environ.get("WINE", "wine")
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    print(("ok    " if ok else "FAIL  ") + name + ("" if ok else ": " + detail))


def fpx(side, *args, expect=0):
    """Runs fpx on one side in WORKDIR (relative names: the same on both);
    (stdout, stderr), Windows' CR LF as LF in text."""
    cmd = ([WINE, FPXEXE] if side == "windows" else [FPX]) + list(args)
    p = subprocess.run(cmd, capture_output=True, cwd=WORK, timeout=300)
    if p.returncode != expect:
        raise RuntimeError("%s fpx %s: exit %d: %s" % (side, " ".join(args), p.returncode,
                                                       p.stderr.decode(errors="replace")[-400:]))
    return p.stdout, p.stderr


def text(out):
    return out.replace(b"\r\n", b"\n")


def resolutions(f):
    out, _ = fpx("linux", "info", "--json", f)
    return len(json.loads(out)["resolutions"])


def guarded(name, fn):
    try:
        fn()
    except Exception as e:  # a step that cannot run is a failed check
        check(name, False, str(e))


ENCODE_CASES = [
    # (label, input, options)
    ("PPM, default options", "picture.ppm", []),
    ("PNG, quality 60, 4:2:0", "picture.png", ["--quality", "60", "--subsample"]),
    ("JPEG, YCC, uncompressed", "picture.jpg", ["--colour", "ycc", "--compression", "none"]),
    ("grey PNG, plain image, mono", "grey.png", ["--plain", "--colour", "mono"]),
]


def encode_case(label, source, options):
    fpx("linux", "encode", source, "linux.fpx", "--force", *options)
    fpx("windows", "encode", source, "windows.fpx", "--force", *options)
    ok, detail = same_content(os.path.join(WORK, "linux.fpx"), os.path.join(WORK, "windows.fpx"),
                              lambda p: p[-1].startswith("\x05"))
    check("encode %s: the same elements and stream bytes (%s)" % (label, detail), ok, detail)
    count = resolutions("linux.fpx")
    same = all(fpx("linux", "decode", "linux.fpx", "-", "--format", "ppm", "--res", str(r))[0] ==
               fpx("linux", "decode", "windows.fpx", "-", "--format", "ppm", "--res", str(r))[0]
               for r in range(count))
    check("encode %s: both decode to the same pixels at all %d resolutions" % (label, count), same and count > 1)


def decode_cases():
    fpx("linux", "encode", "picture.ppm", "sample.fpx", "--force", "--quality", "75")
    for args in (["--res", "1", "--format", "ppm"], ["--rect", "10,20,149,99", "--format", "bmp"], ["--format", "png"]):
        ext = args[-1]
        fpx("linux", "decode", "sample.fpx", "linux." + ext, *args)
        fpx("windows", "decode", "sample.fpx", "windows." + ext, *args)
        with open(os.path.join(WORK, "linux." + ext), "rb") as a, open(os.path.join(WORK, "windows." + ext), "rb") as b:
            mine = a.read()
            check("decode %s: fpx.exe writes the bytes fpx writes (%d bytes)" % (" ".join(args), len(mine)),
                  mine == b.read() and len(mine) > 1000)
        # To a pipe a BMP is written top-down (it cannot seek back), on both.
        piped, _ = fpx("windows", "decode", "sample.fpx", "-", *args)
        check("decode %s to standard output: the same bytes, untranslated" % " ".join(args),
              piped == fpx("linux", "decode", "sample.fpx", "-", *args)[0] and len(piped) == len(mine))
    leftovers = [f for f in os.listdir(WORK) if f.startswith(".") or "tmp" in f.lower()]
    check("decode leaves no temporary file", not leftovers, str(leftovers))


def listing_cases():
    fpx("linux", "encode", "picture.ppm", "sample.fpx", "--force")
    summary, contents = "/\\x05SummaryInformation", "/Data Object Store 000001/\\x05Image Contents"
    for args, after in ((["tree"], []), (["tree", "--json"], []), (["props"], [summary]),
                        (["props", "--json"], [contents]), (["info"], []), (["info", "--json"], [])):
        mine, _ = fpx("linux", *args, "sample.fpx", *after)
        theirs, _ = fpx("windows", *args, "sample.fpx", *after)
        check("%s: fpx.exe prints what fpx prints (line ends aside, %d bytes)" % (" ".join(args), len(mine)),
              text(theirs) == mine and mine, "Linux %r / Windows %r" % (mine[:300], text(theirs)[:300]))


def refusal_cases():
    os.makedirs(os.path.join(WORK, "folder"), exist_ok=True)
    with open(os.path.join(WORK, "empty.fpx"), "wb"):
        pass
    cases = [
        (["decode", "missing.fpx", "out.ppm"], 1),
        (["decode", "folder", "out.ppm"], 1),
        (["decode", "empty.fpx", "out.ppm"], 1),
        (["decode", "picture.png", "out.ppm"], 1),
        (["encode", "picture.ppm", "sample.fpx"], 1),  # exists, no --force
        (["encode", "picture.ppm", "picture.ppm", "--force"], 1),  # the input itself
        (["decode", "sample.fpx", "out.ppm", "--res", "99"], 2),
    ]
    for args, code in cases:
        _, mine = fpx("linux", *args, expect=code)
        _, theirs = fpx("windows", *args, expect=code)
        check("%s: refused with status %d and the same message" % (" ".join(args), code),
              text(theirs) == mine and mine, "Linux %r / Windows %r" % (mine, text(theirs)))
    check("refusals leave no output", not os.path.exists(os.path.join(WORK, "out.ppm")))


if os.path.isdir(WORK):
    shutil.rmtree(WORK)
os.makedirs(WORK)
picture = Image.new("RGB", (300, 200))
picture.putdata([((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255) for y in range(200) for x in range(300)])
picture.save(os.path.join(WORK, "picture.ppm"))
picture.save(os.path.join(WORK, "picture.png"))
picture.save(os.path.join(WORK, "picture.jpg"), quality=85)
picture.convert("L").save(os.path.join(WORK, "grey.png"))

for label, source, options in ENCODE_CASES:
    guarded("encode " + label, lambda: encode_case(label, source, options))
guarded("decode", decode_cases)
guarded("tree, props and info", listing_cases)
guarded("refusals", refusal_cases)

passed = sum(results)
print("fpx interop: %d passed, %d failed" % (passed, len(results) - passed))
sys.exit(0 if passed == len(results) and results else 1)
