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

The state's administration tool, vx410sim, built for each system, is checked
the same way: what one changes (cameras, settings, pictures added, faults)
the other lists alike, in the same JSON but for the folder's name and the
text's line ends (Windows ends lines with CR LF on a console's text stream).

Usage: driver_interop.py LINUX_DRVCALL LINUX_DRIVER LINUX_VX410SIM FPX WIN_DRVCALL WIN_DRIVER WIN_VX410SIM WORKDIR
(WINE and WINEPREFIX from the environment; every Wine call has a timeout.)
"""
import os
import shutil
import subprocess
import sys

import json

from compound_compare import same_content

LDRV, LLIB, LSIM, FPX, WDRV, WLIB, WSIM, WORK = (os.path.abspath(a) for a in sys.argv[1:9])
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


def sim(side, state, *args, expect=0):
    """Runs vx410sim on one side with --home STATE; its standard output, with
    Windows' CR LF line ends as LF."""
    if side == "windows":
        cmd = [WINE, WSIM, "--home", windows_path(state)] + list(args)
    else:
        cmd = [LSIM, "--home", state] + list(args)
    p = subprocess.run(cmd, capture_output=True, env=dict(os.environ, TZ="UTC0"), timeout=120)
    if p.returncode != expect:
        raise RuntimeError("%s vx410sim %s: exit %d: %s" % (side, " ".join(args), p.returncode,
                                                            p.stderr.decode(errors="replace")[-300:]))
    return p.stdout.replace(b"\r\n", b"\n") if side == "windows" else p.stdout


def sim_json(side, state, *args):
    """show or list --json, less the names of the folder and its files."""
    data = json.loads(sim(side, state, "--json", *args))
    data.pop("state_directory", None)
    for picture in data.get("pictures", []):
        picture.pop("path", None)
    return data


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


# The image's own summary information says when the file was written, not
# when the picture was taken: its times are those of each side's run.
WRITE_TIMES = ["Data Object Store 000001", "\x05SummaryInformation"]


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
        ok, detail = same_content(os.path.join(lin, rel), os.path.join(win, rel), lambda p: p == WRITE_TIMES)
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


def vx410sim_cross(state):
    sim("windows", state, "reset")
    sim("windows", state, "camera", "add", "3", "vx400", "9600")
    sim("windows", state, "set", "3", "battery", "40")
    sim("windows", state, "set", "1", "file_type", "flashpix")
    sim("windows", state, "fault", "set", "VX410_TakePicture:3=-1022x2")
    linux, windows = sim_json("linux", state, "show"), sim_json("windows", state, "show")
    check("vx410sim show --json: Linux reads what vx410sim.exe changed, as vx410sim.exe does",
          linux == windows and [c["port"] for c in linux["cameras"]] == [1, 3], "%s / %s" % (linux, windows))
    check("vx410sim fault show: the same stored faults",
          sim("linux", state, "fault", "show") == sim("windows", state, "fault", "show") == b"VX410_TakePicture:3=-1022x2\n")
    picture = os.path.join(WORK, "added.jpg")
    with open(os.path.join(state, "port1", "PIC00003.JPG"), "rb") as src, open(picture, "wb") as dst:
        dst.write(src.read())
    sim("linux", state, "add", "--quality", "3", picture)
    sim("linux", state, "delete", "1", "1")
    linux, windows = sim_json("linux", state, "list"), sim_json("windows", state, "list")
    check("vx410sim list --json: vx410sim.exe reads the pictures vx410sim added and deleted, as it does",
          linux == windows and len(linux["pictures"]) == 3 and linux["pictures"][2]["quality"] == 3,
          "%s / %s" % (linux, windows))
    check("vx410sim list: the same table on both (line ends aside)",
          sim("linux", state, "list") == sim("windows", state, "list"))
    sim("windows", state, "camera", "remove", "3")
    check("vx410sim camera remove on Windows: gone for Linux, with its folder",
          [c["port"] for c in sim_json("linux", state, "show")["cameras"]] == [1] and
          not os.path.exists(os.path.join(state, "port3")))


os.makedirs(WORK, exist_ok=True)
for old in os.listdir(WORK):
    path = os.path.join(WORK, old)
    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
guarded("the default state on both sides", default_states)
shared = os.path.join(WORK, "shared")
guarded("the Windows library's state read on Linux", lambda: windows_writes_linux_reads(shared))
guarded("the Linux library's state read on Windows", lambda: linux_writes_windows_reads(shared))
guarded("stored faults between the two", lambda: faults_cross(shared))
guarded("vx410sim on both sides", lambda: vx410sim_cross(os.path.join(WORK, "vx410sim")))

passed = sum(results)
print("driver interop: %d passed, %d failed" % (passed, len(results) - passed))
sys.exit(0 if passed == len(results) and results else 1)
