#!/usr/bin/python3
"""fpx and the container layer against olefile, an independent reader.

usage: check_fpx.py FPX FIXTURE_WRITER
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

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


def fpx_json(*args):
    return json.loads(run(FPX, *args).stdout)


def reg(guid_bytes):
    """Registry form of a GUID stored little-endian."""
    return "{" + str(uuid.UUID(bytes_le=bytes(guid_bytes))).upper() + "}"


def check_written_by_us(tmp):
    path = os.path.join(tmp, "ours.fpx")
    run(WRITER, "props", path)
    ole = olefile.OleFileIO(path)

    # tree: every element olefile sees, with size and class identifier.
    tree = fpx_json("tree", "--json", path)
    ours = {e["path"]: e for e in tree}
    check(tree[0]["path"] == "/" and tree[0]["type"] == "storage", "tree starts at the root")
    check(ours["/"]["clsid"] == "{" + ole.root.clsid + "}", "root class identifier")
    theirs = {"/" + "/".join(p): p for p in ole.listdir(streams=True, storages=True)}
    check(set(ours) - {"/"} == set(theirs), "same elements: %s vs %s" % (sorted(ours), sorted(theirs)))
    for p, parts in theirs.items():
        kind = ole.get_type(parts)
        e = ours.get(p, {})
        if kind == olefile.STGTY_STREAM:
            check(e.get("type") == "stream" and e.get("size") == ole.get_size(parts), "stream %r" % p)
        else:
            check(e.get("type") == "storage" and e.get("size") == 0, "storage %r" % p)
            check(e.get("clsid") == "{" + ole.getclsid(parts) + "}", "storage class %r" % p)
    check(ours["/Resolution 0000"]["clsid"] == "{56616100-C154-11CE-8553-00AA00A1F95B}", "substorage class")

    # SummaryInformation through olefile's own property reader.
    props = ole.getproperties("\x05SummaryInformation")
    check(props.get(1) == 1252, "code page %r" % props.get(1))
    check(props.get(2) == b"A title", "title %r" % props.get(2))
    check(props.get(4) == b"An author", "author %r" % props.get(4))
    check(props.get(12) == 132000000000000000 // 10000000, "created %r" % props.get(12))
    check(props.get(14) == (-7) & 0xFFFFFFFF, "page count %r" % props.get(14))
    check(props.get(17) == bytes.fromhex("ffffffff080000000102030405"), "thumbnail %r" % props.get(17))
    check(props.get(19) == 3000000000, "security %r" % props.get(19))
    meta = ole.get_metadata()
    check(meta.title == b"A title" and meta.author == b"An author", "metadata title/author")

    custom = ole.getproperties(["Resolution 0000", "\x05Custom"])
    check(custom.get(2) == -123, "I2 %r" % custom.get(2))
    check(custom.get(3) == 54321, "UI2 %r" % custom.get(3))
    check(custom.get(4) is True, "BOOL %r" % custom.get(4))
    check(custom.get(5) == 200, "UI1 %r" % custom.get(5))
    check(custom.get(6) == b"\x00\x10\xff", "BLOB %r" % custom.get(6))
    check(custom.get(7) == "00010000-C154-11CE-8553-00AA00A1F95B", "CLSID %r" % custom.get(7))
    # olefile keeps the terminating unit of a UTF-16 string.
    check(custom.get(8) == "wide \u00e9\x00", "LPWSTR %r" % custom.get(8))
    check(custom.get(9) == b"bstr", "BSTR %r" % custom.get(9))

    # fpx props agrees with olefile on every value olefile decodes.
    doc = fpx_json("props", "--json", path, "/Resolution 0000/\\x05Custom")
    values = {p["id"]: p for p in doc["sections"][0]["properties"]}
    check(doc["clsid"] == "{56616400-C154-11CE-8553-00AA00A1F95B}", "set class identifier")
    check(values[2]["value"] == custom[2] and values[3]["value"] == custom[3], "fpx integers")
    check(bytes.fromhex(values[6]["value"]) == custom[6], "fpx blob")
    check(values[7]["value"] == "{" + custom[7] + "}", "fpx clsid")
    check(values[8]["value"] == custom[8].rstrip("\x00"), "fpx wide string")
    check(values[9]["value"].encode() == custom[9], "fpx bstr")
    check(values[10]["value"] == 2.5, "fpx double")
    check(values[11] == {"id": 11, "type": 0x1013, "value": [17, 18, 19]}, "fpx vector %r" % values[11])
    check(values[0]["value"] == {"11": "Formats"}, "fpx dictionary")
    summary = fpx_json("props", "--json", path, "/\x05SummaryInformation")
    sv = {p["id"]: p["value"] for p in summary["sections"][0]["properties"]}
    check(bytes.fromhex(sv[17]) == props[17], "fpx clipboard data as olefile sees it")
    check(sv[12] // 10000000 == props[12], "fpx filetime")

    # The headered stream and the CompObj stream, byte by byte.
    raw = ole.openstream(["Resolution 0000", "Subimage 0000 Header"]).read()
    check(len(raw) == 28 + 36, "headered stream size")
    check(raw[:4] == b"\xfe\xff\x00\x00" and struct.unpack_from("<I", raw, 24)[0] == 1, "headered header")
    check(reg(raw[8:24]) == "{00010000-C154-11CE-8553-00AA00A1F95B}", "headered class identifier")
    check(struct.unpack_from("<9I", raw, 28)[:3] == (36, 64, 48), "subimage header fixed portion")
    co = ole.openstream("\x01CompObj").read()
    check(co[:12] == b"\x01\x00\xfe\xff\x03\x0a\x00\x00\xff\xff\xff\xff", "CompObj head")
    at = 28
    n = struct.unpack_from("<I", co, at)[0]
    check(co[at + 4:at + 4 + n] == b"Test Object\x00", "CompObj user type")
    at += 4 + n
    n = struct.unpack_from("<I", co, at)[0]
    check(n == 40 and co[at + 4:at + 4 + n] == b"{56616000-C154-11CE-8553-00AA00A1F95B}\x00\x00", "CompObj clipboard text")
    check(reg(co[12:28]) == "{56616000-C154-11CE-8553-00AA00A1F95B}", "CompObj class identifier")
    ole.close()


def section(props):
    """A section of (id, type, value bytes) with 4-byte fill, as the format lays it out."""
    table = b""
    body = b""
    offset = 8 + 8 * len(props)
    for pid, data in props:
        pad = (-len(data)) % 4
        table += struct.pack("<II", pid, offset + len(body))
        body += data + b"\x00" * pad
    return struct.pack("<II", 8 + len(table) + len(body), len(props)) + table + body


def check_hand_built(tmp):
    fmtid = uuid.UUID("11223344-5566-7788-99aa-bbccddeeff00")
    second = uuid.UUID("0a0b0c0d-0e0f-1011-1213-141516171819")
    clsid = uuid.UUID("deadbeef-0001-0002-0304-050607080910")
    t = lambda vt, fmt, *v: struct.pack("<I" + fmt, vt, *v)
    lpstr = b"hello"
    wide = "w\u00e9".encode("utf-16-le") + b"\x00\x00"
    props1 = [
        (1, t(2, "h", 1252)),
        (2, t(3, "i", -5)),
        (3, t(19, "I", 4000000000)),
        (4, t(30, "I", len(lpstr) + 1) + lpstr + b"\x00"),
        (5, t(31, "I", 3) + wide),
        (6, t(64, "II", 0x89ABCDEF, 0x01D00000)),
        (7, t(65, "I", 4) + b"\xde\xad\xbe\xef"),
        (8, t(72, "") + clsid.bytes_le),
        (9, t(5, "d", -0.125)),
        (10, t(4, "f", 0.5)),
        (11, t(0x1002, "Ihhh", 3, 1, -2, 3)),
        (12, t(0x100C, "I", 2) + struct.pack("<Ii", 3, 77) + struct.pack("<II", 30, 2) + b"x\x00\x00\x00"),
        (13, t(11, "h", -1)),
        (14, t(17, "B", 9)),
        (15, t(20, "q", -(2 ** 40))),
        (0, struct.pack("<I", 1) + struct.pack("<II", 4, 6) + b"Greet\x00"),
        (16, t(30, "I", 5) + b"Caf\xe9\x00"),  # code page 1252
    ]
    # A UTF-16 section: 8-bit strings and dictionary names are UTF-16 there,
    # a name's length counts characters and each entry is padded to 4 bytes.
    props2 = [(1, t(2, "h", 1200)), (2, t(18, "H", 65535)),
              (3, t(30, "I", 6) + "w\u00e9".encode("utf-16-le") + b"\x00\x00"),
              (0, struct.pack("<III", 1, 3, 5) + "N\u00e4me".encode("utf-16-le") + b"\x00\x00" + b"\x00\x00")]
    sec1 = section(props1)
    sec2 = section(props2)
    header = struct.pack("<HHI", 0xFFFE, 0, 0x00020005) + clsid.bytes_le + struct.pack("<I", 2)
    first_at = 28 + 2 * 20
    header += fmtid.bytes_le + struct.pack("<I", first_at)
    header += second.bytes_le + struct.pack("<I", first_at + len(sec1))
    stream = header + sec1 + sec2
    raw = os.path.join(tmp, "set.bin")
    with open(raw, "wb") as f:
        f.write(stream)
    path = os.path.join(tmp, "hand.cfb")
    run(WRITER, "wrap", path, "\x05Hand", raw)

    doc = fpx_json("props", "--json", path, "/\\x05Hand")
    check(doc["byte_order"] == 0xFFFE and doc["os_version"] == 0x00020005, "hand header")
    check(doc["clsid"] == "{DEADBEEF-0001-0002-0304-050607080910}", "hand class identifier")
    check([s["fmtid"] for s in doc["sections"]] == ["{11223344-5566-7788-99AA-BBCCDDEEFF00}",
                                                     "{0A0B0C0D-0E0F-1011-1213-141516171819}"], "hand fmtids")
    got = {p["id"]: (p["type"], p["value"]) for p in doc["sections"][0]["properties"]}
    expected = {
        1: (2, 1252), 2: (3, -5), 3: (19, 4000000000), 4: (30, "hello"), 5: (31, "w\u00e9"),
        6: (64, 0x01D0000089ABCDEF), 7: (65, "deadbeef"), 8: (72, "{DEADBEEF-0001-0002-0304-050607080910}"),
        9: (5, -0.125), 10: (4, 0.5), 11: (0x1002, [1, -2, 3]),
        12: (0x100C, [{"type": 3, "value": 77}, {"type": 30, "value": "x"}]),
        13: (11, -1), 14: (17, 9), 15: (20, -(2 ** 40)), 0: (0, {"4": "Greet"}), 16: (30, "Caf\u00e9"),
    }
    for pid, want in expected.items():
        check(got.get(pid) == want, "hand property %d: %r, expected %r" % (pid, got.get(pid), want))
    got2 = {p["id"]: (p["type"], p["value"]) for p in doc["sections"][1]["properties"]}
    check(got2 == {1: (2, 1200), 2: (18, 65535), 3: (30, "w\u00e9"), 0: (0, {"3": "N\u00e4me"})},
          "hand second section %r" % got2)

    # olefile reads the first section of the same stream: the two readers agree.
    ole = olefile.OleFileIO(path)
    theirs = ole.getproperties("\x05Hand")
    ole.close()
    check(theirs[1] == got[1][1] and theirs[3] == got[3][1], "olefile integers")
    check(theirs[2] == got[2][1] & 0xFFFFFFFF, "olefile I4 (unsigned there)")
    check(theirs[4].decode() == got[4][1] and theirs[5].rstrip("\x00") == got[5][1], "olefile strings")
    check(theirs[6] == got[6][1] // 10000000, "olefile filetime (seconds there)")
    check(theirs[7].hex() == got[7][1], "olefile blob")
    check("{" + theirs[8] + "}" == got[8][1], "olefile clsid")
    check(theirs[13] is True and theirs[14] == 9, "olefile bool and UI1")

    # The text table names every property.
    text = run(FPX, "props", path, "/\\x05Hand").stdout.decode()
    check("VT_VECTOR|VT_I2" in text and '"hello"' in text and "dictionary" in text, "text table")
    check('"Caf\u00e9"' in text and '"w\u00e9"' in text, "text table decodes each section's code page")

    # Damage: a section count the stream cannot hold is refused with a reason.
    bad = bytearray(stream)
    struct.pack_into("<I", bad, 24, 0x7FFFFFFF)
    with open(raw, "wb") as f:
        f.write(bad)
    run(WRITER, "wrap", path, "\x05Hand", raw)
    p = run(FPX, "props", path, "/\\x05Hand", ok=False)
    err = p.stderr.decode()
    check(p.returncode != 0 and path in err and "section count" in err, "damaged set: %r" % err)


def check_errors(tmp):
    missing = os.path.join(tmp, "missing.fpx")
    p = run(FPX, "tree", missing, ok=False)
    check(p.returncode != 0 and missing in p.stderr.decode() and "no such file" in p.stderr.decode(), "missing file")
    text = os.path.join(tmp, "text.txt")
    with open(text, "w") as f:
        f.write("not a compound file\n" * 100)
    p = run(FPX, "tree", "--json", text, ok=False)
    check(p.returncode != 0 and text in p.stderr.decode() and not p.stdout, "not a compound file: %r" % p.stderr)
    path = os.path.join(tmp, "ours.fpx")
    p = run(FPX, "props", path, "/Resolution 0000/Subimage 0000 Header", ok=False)
    check(p.returncode != 0 and "property set" in p.stderr.decode(), "a stream that is no property set")
    p = run(FPX, "props", path, "/Nothing/Here", ok=False)
    check(p.returncode != 0 and "Nothing" in p.stderr.decode(), "missing storage")
    p = run(FPX, "props", path, "/NoStream", ok=False)
    check(p.returncode != 0 and "no such stream" in p.stderr.decode(), "missing stream")
    p = run(FPX, "frobnicate", ok=False)
    check(p.returncode == 2, "unknown command")
    p = run(FPX, "tree", ok=False)
    check(p.returncode == 2 and b"usage" in p.stderr, "usage")


def main():
    tmp = tempfile.mkdtemp(prefix="fpx-oracle-")
    try:
        check_written_by_us(tmp)
        check_hand_built(tmp)
        check_errors(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all fpx oracle checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
