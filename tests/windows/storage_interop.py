#!/usr/bin/python3
"""Compound files between this project's storage code and the platform's.

Each sample file is read three ways and the readings must agree:
  - by the Linux build's fpx (our compound-file engine and property-set reader),
  - under Wine through the system's StgOpenStorage and property-set reader
    (stgcheck.exe tree / props),
  - under Wine through our engine built for Windows (stgcheck.exe tree --ours).
The samples: FlashPix files written by the Linux fpx, a file written by the
system's StgCreateDocfile and IPropertySetStorage, and one written by our
engine on Windows.

FlashPix files are also decoded by the toolkit built for Windows, opened
through the system's storage (fpxdecode.exe), and must give the same pixels
at every resolution as `fpx decode`.

Usage: storage_interop.py FPX STGCHECK_EXE FPXDECODE_EXE WORKDIR   (WINE, WINEPREFIX from the
environment; every Wine call has a timeout)
"""
import json
import os
import subprocess
import sys

FPX, STGCHECK, FPXDECODE, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
WINE = os.environ.get("WINE", "wine")
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok    " if ok else "FAIL  ") + name + ("" if ok else ": " + detail))


def run(cmd, timeout=60):
    p = subprocess.run(cmd, capture_output=True, timeout=timeout)
    if p.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(cmd), p.returncode, p.stderr.decode(errors="replace")))
    return p.stdout


def wine(*args):
    return json.loads(run([WINE, STGCHECK] + list(args)))


def escape(path):
    out = ""
    for ch in path:
        if ch == "\\":
            out += "\\\\"
        elif ord(ch) < 0x20:
            out += "\\x%02X" % ord(ch)
        else:
            out += ch
    return out


def linux_tree(f):
    return json.loads(run([FPX, "tree", "--json", f]))


def linux_props(f, path):
    return json.loads(run([FPX, "props", "--json", f, escape(path)]))


def shape(tree):
    return [(e["path"], e["type"], e["size"], e["clsid"]) for e in tree]


def normal(prop):
    """A property's type and value in one form for both readers."""
    value = prop["value"]
    if prop["type"] == 64:  # FILETIME: the 100 ns count itself
        value = prop["raw"] if "raw" in prop else value["raw"]
    return (prop["type"], value)


def wine_misreads(ours, wines):
    """Wine 8's property-set reader gets two things wrong (olefile reads those
    blobs as our reader does): a vector of more than one
    element comes back with only its first element right, and some blobs (the
    FlashPix subimage colour blobs; the JPEG tables blob of the same set reads
    right) come back as a VT_UI1 holding the blob's length. Only these exact
    shapes are excused, and shown; anything else is compared."""
    (t, v), (wt, wv) = ours, wines
    if t & 0x1000 and isinstance(v, list) and len(v) > 1:
        return wt == t and isinstance(wv, list) and len(wv) == len(v) and wv[0] == v[0]
    if t == 65:
        return wt == 17 and wv == len(v) // 2
    return False


def compare_file(label, f):
    try:
        ours = linux_tree(f)
        system = wine("tree", f)
        ours_win = wine("tree", "--ours", f)
    except Exception as e:  # a reader that refuses the file is a failure
        check(label + ": read by all three readers", False, str(e))
        return
    check(label + ": the system's tree equals fpx tree", shape(system) == shape(ours),
          "system %s, fpx %s" % (shape(system), shape(ours)))
    check(label + ": our engine on Windows reads the same tree and bytes",
          [(e["path"], e.get("fnv")) for e in ours_win] == [(e["path"], e.get("fnv")) for e in system]
          and shape(ours_win) == shape(system))
    sizes_read = all(e.get("read", 0) == e["size"] for e in system if e["type"] == "stream")
    check(label + ": the system reads every stream to its end", sizes_read)
    try:
        sets = wine("props", f)
    except Exception as e:
        check(label + ": the system reads every property set", False, str(e))
        return
    expected = sorted(e["path"] for e in ours if e["type"] == "stream" and e["path"].rsplit("/", 1)[1].startswith("\x05"))
    check(label + ": the system reads every property set", sorted(s["path"] for s in sets) == expected,
          "system %s, streams %s" % ([s["path"] for s in sets], expected))
    for s in sets:
        theirs = {p["id"]: normal(p) for p in s["properties"]}
        section = linux_props(f, s["path"])["sections"][0]
        mine = {p["id"]: normal(p) for p in section["properties"] if p["id"] not in (0, 1)}
        misread = [i for i in mine if i in theirs and theirs[i] != mine[i] and wine_misreads(mine[i], theirs[i])]
        for i in misread:
            print("      (Wine misreads property 0x%X: %s for %s)" % (i, theirs[i], mine[i]))
            del theirs[i], mine[i]
        check("%s: %s: the same properties" % (label, escape(s["path"])),
              section["fmtid"] == s["fmtid"] and theirs == mine and len(mine) > 0,
              "system %s, fpx %s" % (theirs, mine))


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum, then one blank
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return fields[0], int(fields[1]), int(fields[2]), data[pos + 1:]


def compare_decode(label, f):
    """Every resolution, decoded on Windows through the system's storage and
    here by fpx, must be the same picture."""
    try:
        count = int(run([WINE, FPXDECODE, f, "win-" + f]).decode().strip())
    except Exception as e:
        check(label + ": decoded through the system's storage", False, str(e))
        return
    check(label + ": decoded through the system's storage", count > 0, "no resolutions")
    for r in range(count):
        run([FPX, "decode", f, "linux-%s-%d.ppm" % (f, r), "--res", str(r)])
        theirs = read_ppm("win-%s-%d.ppm" % (f, r))
        ours = read_ppm("linux-%s-%d.ppm" % (f, r))
        check("%s: resolution %d (%d x %d) decodes identically" % (label, r, ours[1], ours[2]), theirs == ours,
              "Windows %s x %s, Linux %s x %s" % (theirs[1], theirs[2], ours[1], ours[2]))


def write_ppm(path, w, h):
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (w, h))
        out.write(bytes((x * 7 + y) & 255 if c == 0 else (y * 3) & 255 if c == 1 else (x ^ y) & 255
                        for y in range(h) for x in range(w) for c in range(3)))


os.makedirs(WORK, exist_ok=True)
os.chdir(WORK)
write_ppm("picture.ppm", 300, 200)
for old in os.listdir("."):
    if old.endswith(".ppm") and old != "picture.ppm":
        os.remove(old)
for f in ("ours.fpx", "ours-plain.fpx", "system.cfb", "ours-windows.cfb"):
    if os.path.exists(f):
        os.remove(f)
run([FPX, "encode", "picture.ppm", "ours.fpx"])
run([FPX, "encode", "picture.ppm", "ours-plain.fpx", "--compression", "none", "--colour", "ycc"])
run([WINE, STGCHECK, "write", "system.cfb"])
run([WINE, STGCHECK, "write", "--ours", "ours-windows.cfb"])

compare_file("FlashPix written by fpx", "ours.fpx")
compare_file("FlashPix written by fpx, uncompressed", "ours-plain.fpx")
compare_decode("FlashPix written by fpx", "ours.fpx")
compare_decode("FlashPix written by fpx, uncompressed", "ours-plain.fpx")
compare_file("written by the system", "system.cfb")
compare_file("written by our engine on Windows", "ours-windows.cfb")

passed = sum(results)
print("storage interop: %d passed, %d failed" % (passed, len(results) - passed))
sys.exit(0 if passed == len(results) else 1)
