#!/usr/bin/python3
"""The driver library of the Windows build (VX410V204_32.dll) and of the Linux
build (libvx410drv.so) on one state folder.

Both are driven by the same program (tests/driver/drvcall.cpp, built for each
system), which loads the library at run time and calls the ten functions.
Each side changes the state and the other reads it back: settings, pictures
taken and deleted, faults stored. The records both report must be the same,
and so must the native files and thumbnails they deliver. The default state
each side makes from nothing must be the same files, but for the FlashPix
sample: the system's structured storage lays out the compound file its own
way and each property set records the system it was written on, so there the
element tree, the class ids and the stream bytes (less that version word)
must agree, and the picture must decode to the same pixels.

Usage: driver_interop.py LINUX_DRVCALL LINUX_DRIVER FPX WIN_DRVCALL WIN_DRIVER WORKDIR
(WINE and WINEPREFIX from the environment; every Wine call has a timeout.)
"""
import os
import shutil
import struct
import subprocess
import sys

import olefile

LDRV, LLIB, FPX, WDRV, WLIB, WORK = (os.path.abspath(a) for a in sys.argv[1:7])
WINE = os.environ.get("WINE", "wine")
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    print(("ok    " if ok else "FAIL  ") + name + ("" if ok else ": " + detail))


def windows_path(path):
    """The Wine name of a path of this machine (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def call(side, state, *args, expect=0):
    """Runs drvcall on one side against the state folder; its standard output."""
    env = dict(os.environ, TZ="UTC0")
    if side == "windows":
        env["VX410_SIM_HOME"] = windows_path(state)
        cmd = [WINE, WDRV, windows_path(WLIB)] + list(args)
    else:
        env["VX410_SIM_HOME"] = state
        cmd = [LDRV, LLIB] + list(args)
    p = subprocess.run(cmd, capture_output=True, env=env, timeout=120)
    if p.returncode != expect:
        raise RuntimeError("%s drvcall %s: exit %d: %s%s" % (side, " ".join(args), p.returncode,
                                                             p.stdout.decode(errors="replace")[-300:],
                                                             p.stderr.decode(errors="replace")[-300:]))
    return p.stdout


def guarded(name, fn):
    try:
        fn()
    except Exception as e:  # a step that cannot run is a failed check
        check(name, False, str(e))


def same_from_both(label, state, *args):
    linux = call("linux", state, *args)
    windows = call("windows", state, *args)
    check("%s: Windows and Linux answer the same (%d bytes)" % (label, len(linux)), linux == windows and linux,
          "Linux %r..., Windows %r..." % (linux[:200], windows[:200]))
    return linux


def pictures(info):
    return sum(1 for line in info.decode().splitlines() if line.startswith("picture "))


def split_all(output):
    """drvcall's "all": the records' text, then each picture's native file
    and thumbnail."""
    head = output.index(b"\npicture 1 native ") + 1 if b"\npicture 1 native " in output else len(output)
    info, rest, files = output[:head], output[head:], []
    while rest:
        line, rest = rest.split(b"\n", 1)
        _, n, _, native, _, thumb = line.split()
        native, thumb = int(native), int(thumb)
        files.append((int(n), rest[:native], rest[native:native + thumb]))
        rest = rest[native + thumb:]
    return info, files


def every_picture_the_same(label, state):
    """Records, native files and thumbnails as each side delivers them."""
    both = same_from_both(label + ": records, native files and thumbnails", state, "all", "1")
    info, files = split_all(both)
    names = [line.split()[-1] for line in info.decode().splitlines() if " name " in line]
    check("%s: every picture was delivered" % label, len(files) == pictures(info) == len(names) and files)
    for (n, native, thumb), name in zip(files, names):
        with open(os.path.join(state, "port1", name), "rb") as f:
            check("%s: picture %d's native file is %s" % (label, n, name), native == f.read())
        check("%s: picture %d's thumbnail is 96 x 72 pixels" % (label, n), len(thumb) == 96 * 72 * 3)


def without_times(data):
    """A property set with its FILETIME values zeroed."""
    out = bytearray(data)
    count = struct.unpack_from("<I", data, 24)[0]
    for s in range(count):
        start = struct.unpack_from("<I", data, 28 + 20 * s + 16)[0]
        props = struct.unpack_from("<I", data, start + 4)[0]
        for i in range(props):
            offset = struct.unpack_from("<I", data, start + 8 + 8 * i + 4)[0]
            if struct.unpack_from("<I", data, start + offset)[0] == 64:  # VT_FILETIME
                out[start + offset + 4:start + offset + 12] = bytes(8)
    return bytes(out)


# The image's own summary information says when the file was written, not
# when the picture was taken: its times are those of each side's run.
WRITE_TIMES = ["Data Object Store 000001", "\x05SummaryInformation"]


def headered_streams_agree(a_path, b_path):
    """Element tree, class ids and every stream's bytes, less the system's
    version word of the property sets (bytes 4..7 after the byte order mark)
    and the times of writing."""
    a, b = olefile.OleFileIO(a_path), olefile.OleFileIO(b_path)
    try:
        la = sorted(a.listdir(streams=True, storages=True))
        lb = sorted(b.listdir(streams=True, storages=True))
        if la != lb or a.root.clsid != b.root.clsid:
            return False, "trees differ: %s / %s" % (la, lb)
        streams = 0
        for p in la:
            if a.get_type(p) != b.get_type(p) or a.getclsid(p) != b.getclsid(p):
                return False, "%s: type or class id" % p
            if a.get_type(p) != olefile.STGTY_STREAM:
                continue
            x, y = a.openstream(p).read(), b.openstream(p).read()
            if p == WRITE_TIMES:
                x, y = without_times(x), without_times(y)
            if x[:2] == b"\xfe\xff" and y[:2] == b"\xfe\xff":
                x, y = x[:4] + x[8:], y[:4] + y[8:]
            if x != y:
                return False, "stream %s differs" % p
            streams += 1
        return streams > 0, "%d streams" % streams
    finally:
        a.close()
        b.close()


def default_states():
    lin, win = os.path.join(WORK, "default-linux"), os.path.join(WORK, "default-windows")
    same_info = call("linux", lin, "info", "1") == call("windows", win, "info", "1")
    check("the default camera each side makes answers the same records", same_info)
    files = sorted(os.path.relpath(os.path.join(d, f), lin) for d, _, fs in os.walk(lin) for f in fs)
    files_w = sorted(os.path.relpath(os.path.join(d, f), win) for d, _, fs in os.walk(win) for f in fs)
    check("the default state has the same files on both sides", files == files_w and len(files) >= 5,
          "%s / %s" % (files, files_w))
    for rel in files:
        if rel.endswith(".FPX") or not os.path.exists(os.path.join(win, rel)):
            continue
        with open(os.path.join(lin, rel), "rb") as a, open(os.path.join(win, rel), "rb") as b:
            check("default state: %s is byte-identical" % rel, a.read() == b.read())
    for rel in (r for r in files if r.endswith(".FPX")):
        ok, detail = headered_streams_agree(os.path.join(lin, rel), os.path.join(win, rel))
        check("default state: %s has the same elements and stream bytes (%s)" % (rel, detail), ok, detail)
        for side, folder in (("linux", lin), ("windows", win)):
            subprocess.run([FPX, "decode", os.path.join(folder, rel), os.path.join(WORK, side + ".ppm")], check=True,
                           capture_output=True, timeout=120)
        with open(os.path.join(WORK, "linux.ppm"), "rb") as a, open(os.path.join(WORK, "windows.ppm"), "rb") as b:
            check("default state: %s decodes to the same pixels" % rel, a.read() == b.read())


def windows_writes_linux_reads(state):
    call("windows", state, "set", "1", "identifier", "Written on Windows", "quality", "3", "flash_mode", "2",
         "exposure_comp", "-7")
    taken = call("windows", state, "take", "1").decode()
    check("a picture taken through the Windows library is picture 4 at quality 3",
          taken.startswith("picture 4:") and " quality 3 " in taken, taken)
    info = call("linux", state, "info", "1").decode()
    check("Linux reads the settings Windows stored",
          "identifier 'Written on Windows'" in info and " quality 3 flash 2 compensation -7 " in info, info)
    check("Linux sees the picture Windows took", pictures(info.encode()) == 4, info)
    every_picture_the_same("after Windows changed it", state)


def linux_writes_windows_reads(state):
    call("linux", state, "set", "1", "file_type", "4", "identifier", "Written on Linux")
    taken = call("linux", state, "take", "1").decode()
    check("a FlashPix picture taken through the Linux library", "type 4 " in taken, taken)
    call("linux", state, "delete", "1", "2")
    info = call("windows", state, "info", "1").decode()
    check("Windows reads the settings Linux stored", "identifier 'Written on Linux'" in info and
          "capture type 4 " in info, info)
    check("Windows sees the pictures after Linux took one and deleted one", pictures(info.encode()) == 4 and
          "name PIC00002.FPX" not in info and "name PIC00005.FPX" in info, info)
    every_picture_the_same("after Linux changed it", state)
    call("windows", state, "delete", "1", "1")
    check("Linux sees the picture Windows deleted", pictures(call("linux", state, "info", "1")) == 3)


def faults_cross(state):
    for writer, reader in (("linux", "windows"), ("windows", "linux")):
        call(writer, state, "faults", "VX410_GetStatus+1=-1020")
        first = call(reader, state, "info", "1")
        second = call(reader, state, "info", "1", expect=1)
        third = call(reader, state, "info", "1")
        check("a fault stored through the %s library is met by the %s library at the second call" % (writer, reader),
              first.startswith(b"model") and second == b"result -1020\n" and third.startswith(b"model"),
              "%r / %r / %r" % (first[:40], second, third[:40]))
        check("and is used up (the %s library rewrote the stored list)" % reader,
              not os.path.exists(os.path.join(state, "faults")))


os.makedirs(WORK, exist_ok=True)
for old in os.listdir(WORK):
    path = os.path.join(WORK, old)
    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
guarded("the default state on both sides", default_states)
shared = os.path.join(WORK, "shared")
guarded("the Windows library's state read on Linux", lambda: windows_writes_linux_reads(shared))
guarded("the Linux library's state read on Windows", lambda: linux_writes_windows_reads(shared))
guarded("stored faults between the two", lambda: faults_cross(shared))

passed = sum(results)
print("driver interop: %d passed, %d failed" % (passed, len(results) - passed))
sys.exit(0 if passed == len(results) and results else 1)
