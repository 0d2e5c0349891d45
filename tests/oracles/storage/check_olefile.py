#!/usr/bin/python3
"""Checks our compound files against an independent reader and writer.

1. Files written by our service are opened by olefile with strict defect
   checking; tree, stream contents (below and above the 4096-byte cutoff),
   class identifiers and a file with DIFAT sectors must match.
2. Files written byte by byte by the small writer below (version 3 with
   512-byte sectors, version 4 with 4096-byte sectors, mini streams, DIFAT
   sectors, unbalanced but ordered sibling trees) are first checked with
   olefile and then read with our service; the element lists must match.
   Then we update each fixture in place and olefile reads the result.

Usage: check_olefile.py PATH_TO_cfb_oracle_tool
"""
import os
import struct
import subprocess
import sys
import tempfile

import olefile

FREESECT, ENDOFCHAIN, FATSECT, DIFSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFF

failures = []
checks = [0]


def check(cond, what):
    checks[0] += 1
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def pattern(n, seed):
    base = bytes(((i * 31 + seed) & 0xFF) for i in range(256))
    return (base * (n // 256 + 1))[:n]


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def escape(name):
    return "".join(c if 0x20 <= ord(c) <= 0x7E else "\\x%02x" % ord(c) for c in name)


# ---- part 1: our files read by olefile -------------------------------------

def check_our_tree(tool, tmp):
    path = os.path.join(tmp, "ours.cfb")
    subprocess.run([tool, "write-tree", path], check=True)
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    expected = {
        "empty": pattern(0, 1), "tiny": pattern(5, 2), "small": pattern(4095, 3),
        "cutoff": pattern(4096, 4), "large": pattern(70000, 5), "\x05SummaryInformation": pattern(200, 6),
        "Data Object Store 000001/Contents": pattern(9000, 7),
        "Data Object Store 000001/mini": pattern(300, 8),
        "Data Object Store 000001/Resolution 0000/Subimage 0000 Data": pattern(5000, 9),
    }
    for i in range(40):
        expected["Stream %d" % i] = pattern(100 + i * 50, 10 + i)
    streams = {"/".join(p) for p in ole.listdir(streams=True, storages=False)}
    check(streams == set(expected), "olefile sees our streams: %s" % sorted(streams ^ set(expected)))
    storages = {"/".join(p) for p in ole.listdir(streams=False, storages=True)}
    check(storages == {"Data Object Store 000001", "Data Object Store 000001/Resolution 0000"},
          "olefile sees our storages: %s" % storages)
    for name, data in expected.items():
        got = ole.openstream(name).read() if ole.get_size(name) else b""
        check(got == data, "content of %r (%d bytes)" % (name, len(data)))
    check(ole.root.clsid == "56616700-C154-11CE-8553-00AA00A1F95B", "root class %s" % ole.root.clsid)
    check(ole.getclsid("Data Object Store 000001") == "00021A14-0000-0000-C000-000000000046",
          "storage class")
    check(ole.getmtime("Data Object Store 000001") is not None, "storage modification time")
    check(ole.sector_size == 512 and ole.dll_version == 3, "version 3, 512-byte sectors")
    ole.close()


def check_our_big_file(tool, tmp, piece):
    """A stream written in pieces of `piece` bytes: large writes, or small ones
    that the service gathers, across the growth of the FAT and DIFAT."""
    path = os.path.join(tmp, "big.cfb")
    mb = 9
    subprocess.run([tool, "write-big", path, str(mb), str(piece)], check=True)
    check(os.path.getsize(path) > 7 * 1024 * 1024, "big file size")
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    check(ole.num_difat_sectors >= 1, "DIFAT sectors used: %d" % ole.num_difat_sectors)
    check(ole.num_fat_sectors > 109, "more than 109 FAT sectors: %d" % ole.num_fat_sectors)
    data = ole.openstream("big").read()
    check(data == pattern(1 << 20, 0) * mb, "content of the big stream")
    check(ole.openstream("small").read() == pattern(1000, 1), "content of the small stream")
    ole.close()


# ---- part 2: an independent writer, byte by byte ---------------------------

class Node:
    def __init__(self, name, kind, data=b"", clsid=b"\0" * 16, children=None):
        self.name, self.kind, self.data, self.clsid = name, kind, data, clsid
        self.children = children or []


def name_key(name):
    return (len(name), name.upper())


def build_cfb(version, root, extra_fat=0, chain_left=False):
    """Lays out a compound file. Siblings are linked as a sorted chain (each
    node's right or left child is the next name), which is a well-formed binary
    search tree though not a balanced one."""
    ss = 512 if version == 3 else 4096
    per = ss // 4
    # Flatten the tree into directory entries.
    entries = []

    def add(node):
        idx = len(entries)
        entries.append({"node": node, "left": NOSTREAM, "right": NOSTREAM, "child": NOSTREAM})
        kids = sorted(node.children, key=lambda n: name_key(n.name))
        ids = [add(k) for k in kids]
        if ids:
            if chain_left:
                # The largest name is the top, each left link goes smaller.
                ids = ids[::-1]
                for a, b in zip(ids, ids[1:]):
                    entries[a]["left"] = b
            else:
                for a, b in zip(ids, ids[1:]):
                    entries[a]["right"] = b
            entries[idx]["child"] = ids[0]
        return idx

    add(root)
    entries.append(None)  # one free entry in the directory
    # Mini stream and regular stream data.
    mini = bytearray()
    minifat = []
    regular = []  # (entry index, data)
    for i, e in enumerate(entries):
        if e is None or e["node"].kind != "stream":
            continue
        data = e["node"].data
        if len(data) == 0:
            e["start"], e["size"] = ENDOFCHAIN, 0
        elif len(data) < 4096:
            first = len(mini) // 64
            n = (len(data) + 63) // 64
            mini += data + b"\0" * (n * 64 - len(data))
            minifat += [first + k + 1 for k in range(n - 1)] + [ENDOFCHAIN]
            e["start"], e["size"] = first, len(data)
        else:
            regular.append((i, data))
            e["size"] = len(data)

    def nsec(nbytes):
        return (nbytes + ss - 1) // ss

    dir_secs = nsec(len(entries) * 128)
    minifat_secs = nsec(len(minifat) * 4)
    ministream_secs = nsec(len(mini))
    data_secs = sum(nsec(len(d)) for _, d in regular)
    other = dir_secs + minifat_secs + ministream_secs + data_secs
    fat_n, difat_n = 1, 0
    while True:
        total = fat_n + difat_n + other
        need_fat = max((total + per - 1) // per, extra_fat)
        need_difat = max(0, (need_fat - 109 + per - 2) // (per - 1)) if need_fat > 109 else 0
        if (need_fat, need_difat) == (fat_n, difat_n):
            break
        fat_n, difat_n = need_fat, need_difat
    fat = [FREESECT] * (fat_n * per)
    sectors = {}
    cursor = 0

    def take(count, mark=None):
        nonlocal cursor
        first = cursor
        for k in range(count):
            fat[first + k] = mark if mark is not None else (first + k + 1 if k + 1 < count else ENDOFCHAIN)
        cursor += count
        return first

    fat_first = take(fat_n, FATSECT)
    difat_first = take(difat_n, DIFSECT) if difat_n else ENDOFCHAIN
    dir_first = take(dir_secs)
    minifat_first = take(minifat_secs) if minifat_secs else ENDOFCHAIN
    ministream_first = take(ministream_secs) if ministream_secs else ENDOFCHAIN
    for i, data in regular:
        entries[i]["start"] = take(nsec(len(data)))
        sectors[entries[i]["start"]] = data
    root_e = entries[0]
    root_e["start"], root_e["size"] = ministream_first, len(mini)

    out = {}
    fat_locs = list(range(fat_first, fat_first + fat_n))
    for k, s in enumerate(fat_locs):
        out[s] = struct.pack("<%dI" % per, *fat[k * per:(k + 1) * per])
    rest = fat_locs[109:]
    for d in range(difat_n):
        chunk = rest[d * (per - 1):(d + 1) * (per - 1)]
        chunk += [FREESECT] * (per - 1 - len(chunk))
        nxt = difat_first + d + 1 if d + 1 < difat_n else ENDOFCHAIN
        out[difat_first + d] = struct.pack("<%dI" % per, *(chunk + [nxt]))
    dirbytes = bytearray()
    for e in entries:
        if e is None:
            dirbytes += b"\0" * 64 + struct.pack("<HBBIII", 0, 0, 0, NOSTREAM, NOSTREAM, NOSTREAM) + b"\0" * 48
            continue
        node = e["node"]
        name = node.name.encode("utf-16-le")
        kind = {"root": 5, "storage": 1, "stream": 2}[node.kind]
        times = b"\0" * 16
        if node.kind == "storage":
            times = struct.pack("<QQ", 130000000000000000, 130000000000000001)
        start = e.get("start", 0) if node.kind != "storage" else 0
        size = e.get("size", 0) if node.kind != "storage" else 0
        dirbytes += (name + b"\0" * (64 - len(name)) +
                     struct.pack("<HBBIII", len(name) + 2, kind, 1, e["left"], e["right"], e["child"]) +
                     (node.clsid if node.kind != "stream" else b"\0" * 16) + struct.pack("<I", 0) + times +
                     struct.pack("<IQ", start, size))
    dirbytes += b"\0" * (dir_secs * ss - len(dirbytes))
    for k in range(dir_secs):
        out[dir_first + k] = bytes(dirbytes[k * ss:(k + 1) * ss])
    mf = struct.pack("<%dI" % len(minifat), *minifat) if minifat else b""
    mf += struct.pack("<I", FREESECT) * ((minifat_secs * ss - len(mf)) // 4)
    for k in range(minifat_secs):
        out[minifat_first + k] = mf[k * ss:(k + 1) * ss]
    mini += b"\0" * (ministream_secs * ss - len(mini))
    for k in range(ministream_secs):
        out[ministream_first + k] = bytes(mini[k * ss:(k + 1) * ss])
    for first, data in sectors.items():
        padded = data + b"\0" * (nsec(len(data)) * ss - len(data))
        for k in range(nsec(len(data))):
            out[first + k] = padded[k * ss:(k + 1) * ss]

    header = bytearray(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16)
    header += struct.pack("<HHHHH", 0x3E, version, 0xFFFE, 9 if version == 3 else 12, 6)
    header += b"\0" * 6
    header += struct.pack("<IIIIIIIII", dir_secs if version == 4 else 0, fat_n, dir_first, 0, 4096,
                          minifat_first, minifat_secs, difat_first, difat_n)
    head_difat = fat_locs[:109] + [FREESECT] * (109 - min(109, fat_n))
    header += struct.pack("<109I", *head_difat)
    header += b"\0" * (ss - len(header))
    body = b"".join(out.get(s, b"\0" * ss) for s in range(cursor))
    return bytes(header) + body


def fixture_tree(big):
    sub = Node("Sub", "storage", clsid=bytes(range(16)), children=[
        Node("Inner", "stream", pattern(777, 21)),
        Node("Deep", "storage", children=[Node("x", "stream", pattern(64, 22))]),
    ])
    kids = [Node("\x05SummaryInformation", "stream", pattern(400, 23)),
            Node("Contents", "stream", pattern(big, 24)),
            Node("a", "stream", pattern(1, 25)),
            Node("Edge", "stream", pattern(4096, 26)),
            Node("Edge2", "stream", pattern(4095, 27)),
            Node("Empty", "stream", b""),
            sub]
    kids += [Node("Tile %03d" % i, "stream", pattern(90 + 37 * i, 30 + i)) for i in range(25)]
    return Node("Root Entry", "root", clsid=bytes(range(16, 32)), children=kids)


def expected_dump(root):
    lines = []

    def clsid_text(b):
        d1, d2, d3 = struct.unpack("<IHH", b[:8])
        return "%08X-%04X-%04X-%s-%s" % (d1, d2, d3, b[8:10].hex().upper(), b[10:].hex().upper())

    def walk(node, path):
        lines.append("D %s %s" % (path or "/", clsid_text(node.clsid)))
        for k in node.children:
            p = path + "/" + escape(k.name)
            if k.kind == "storage":
                walk(k, p)
            else:
                lines.append("S %s %d %s" % (p, len(k.data), fnv(k.data)))

    walk(root, "")
    return sorted(lines)


def check_independent_fixture(tool, tmp, label, version, big, extra_fat=0, chain_left=False):
    tree = fixture_tree(big)
    data = build_cfb(version, tree, extra_fat=extra_fat, chain_left=chain_left)
    path = os.path.join(tmp, label + ".cfb")
    with open(path, "wb") as f:
        f.write(data)
    # The fixture itself must be right: olefile reads it strictly.
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    check(ole.sector_size == (512 if version == 3 else 4096), label + ": olefile sector size")
    check(ole.openstream("Contents").read() == pattern(big, 24), label + ": olefile reads the fixture")
    if extra_fat:
        check(ole.num_difat_sectors >= 1, label + ": fixture has DIFAT sectors")
    ole.close()
    run = subprocess.run([tool, "dump", path], capture_output=True, text=True)
    check(run.returncode == 0, "%s: our reader opens it (%s)" % (label, run.stdout.strip()[-80:]))
    got = sorted(run.stdout.splitlines())
    want = expected_dump(tree)
    check(got == want, "%s: our reader's listing\n  missing %s\n  extra %s" %
          (label, sorted(set(want) - set(got)), sorted(set(got) - set(want))))
    # Updated in place by us (in its own version and sector size), read by olefile.
    subprocess.run([tool, "update", path], check=True)
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    check(ole.sector_size == (512 if version == 3 else 4096), label + ": sector size kept by the update")
    check(ole.openstream("added").read() == pattern(6000, 99), label + ": olefile reads our added stream")
    check(ole.openstream("added mini").read() == pattern(100, 98), label + ": olefile reads our added mini stream")
    check(not ole.exists("a"), label + ": removed stream is gone")
    check(ole.openstream("Contents").read() == pattern(big, 24), label + ": old stream intact after update")
    check(ole.openstream("Sub/Deep/x").read() == pattern(64, 22), label + ": nested stream intact after update")
    ole.close()


def check_truncated_fixture(tool, tmp):
    """A tables-first file cut at several places: our reader refuses exactly
    the cuts that lose bytes some stream needs (STG_E_DOCFILECORRUPT), as
    olefile in strict mode does."""
    tree = fixture_tree(20000)
    data = build_cfb(3, tree)
    ole_path = os.path.join(tmp, "whole.cfb")
    with open(ole_path, "wb") as f:
        f.write(data)
    ole = olefile.OleFileIO(ole_path)
    # Where the large stream's data ends: the last byte any stream needs.
    contents_start = ole.direntries[ole._find("Contents")].isectStart
    ole.close()
    contents_end = 512 + contents_start * 512 + 20000
    cuts = [("one sector after the tables", 512 * 4), ("inside the data", len(data) // 2),
            ("one byte short of the large stream", contents_end - 1),
            ("right after the large stream's data", contents_end), ("whole", len(data))]
    for label, length in cuts:
        path = os.path.join(tmp, "cut.cfb")
        with open(path, "wb") as f:
            f.write(data[:length])
        try:
            # Strict: olefile otherwise only logs a stream shorter than declared.
            ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
            for entry in ole.listdir(streams=True, storages=False):
                ole.openstream(entry).read()
            ole.close()
            theirs = True
        except Exception:  # olefile raises several kinds for damaged files
            theirs = False
        run = subprocess.run([tool, "dump", path], capture_output=True, text=True)
        ours = run.returncode == 0
        check(ours == theirs, "cut %s (%d bytes): ours %s, olefile %s (%s)" %
              (label, length, ours, theirs, run.stdout.strip()[-40:]))
        if not ours:
            check("ERROR 80030109" in run.stdout, "cut %s: reported as corrupt (%s)" % (label, run.stdout.strip()[-40:]))


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vx410-cfb-oracle-") as tmp:
        os.environ["TMPDIR"] = tmp
        check_our_tree(tool, tmp)
        for piece in (1 << 20, 3000):
            check_our_big_file(tool, tmp, piece)
        check_independent_fixture(tool, tmp, "v3", 3, 20000)
        check_independent_fixture(tool, tmp, "v3-left", 3, 9000, chain_left=True)
        check_independent_fixture(tool, tmp, "v4", 4, 50000)
        # 110 FAT sectors of 4096 bytes: the last one is listed in a DIFAT sector.
        check_independent_fixture(tool, tmp, "v4-difat", 4, 30000, extra_fat=110, chain_left=True)
        check_independent_fixture(tool, tmp, "v3-difat", 3, 300000, extra_fat=120)
        check_truncated_fixture(tool, tmp)
        # Our tree read back by our own reader as well.
        run = subprocess.run([tool, "dump", os.path.join(tmp, "ours.cfb")], capture_output=True, text=True)
        check(run.returncode == 0 and "S /large 70000 " + fnv(pattern(70000, 5)) in run.stdout,
              "our reader reads our tree")
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all %d compound-file oracle checks passed" % checks[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
