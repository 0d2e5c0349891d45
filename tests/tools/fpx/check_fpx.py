#!/usr/bin/python3
"""fpx and the container layer against olefile, an independent reader, and
fpx's answers to files it cannot read: wrong kinds, damage, huge pictures.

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
    check({k: values[11][k] for k in ("id", "type", "value")} == {"id": 11, "type": 0x1013, "value": [17, 18, 19]},
          "fpx vector %r" % values[11])
    check(values[0]["value"] == {"11": "Formats"}, "fpx dictionary")
    summary = fpx_json("props", "--json", path, "/\x05SummaryInformation")
    sv = {p["id"]: p["value"] for p in summary["sections"][0]["properties"]}
    raw_times = {p["id"]: p.get("raw") for p in summary["sections"][0]["properties"]}
    check(bytes.fromhex(sv[17]) == props[17], "fpx clipboard data as olefile sees it")
    check(raw_times[12] // 10000000 == props[12], "fpx filetime (raw count)")
    # The same time as ISO 8601 text, read back with Python's own calendar.
    import datetime
    iso = datetime.datetime.strptime(sv[12][:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    epoch1601 = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
    check(sv[12].endswith("Z") and int((iso - epoch1601).total_seconds()) == props[12], "fpx filetime as ISO 8601")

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
    got = {p["id"]: (p["type"], p.get("raw", p["value"])) for p in doc["sections"][0]["properties"]}
    # A FILETIME shows as ISO 8601 text, its raw count beside it.
    filetime = [p for p in doc["sections"][0]["properties"] if p["id"] == 6][0]
    check(filetime["value"] == "2014-11-14T11:45:50.3482351Z", "FILETIME as ISO 8601: %r" % filetime["value"])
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
    check(p.returncode != 0 and missing in p.stderr.decode() and "not found" in p.stderr.decode(), "missing file")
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
    check(p.returncode == 2 and b"fpx help tree" in p.stderr, "usage")


def bmp_picture(path, w, h):
    """A 24-bit BMP of a smooth picture, written byte by byte."""
    pad = (4 - (w * 3) % 4) % 4
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            row += bytes(((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), (x + y) % 256))
        rows.append(bytes(row) + b"\x00" * pad)
    data = b"".join(rows)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) +
                struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 0, 0, 0, 0) + data)


def leftovers(folder, stem):
    """Files a failed or interrupted output left behind (temporary files included)."""
    return [n for n in os.listdir(folder) if n.startswith(stem)]


def check_error_texts(tmp):
    """What fpx info and decode say about files they cannot read."""
    folder = os.path.join(tmp, "texts")
    os.mkdir(folder)
    samples = {"a.png": b"\x89PNG\r\n\x1a\n" + b"\x00" * 64, "empty.fpx": b"",
               "notes.txt": b"not a compound file\n" * 40}
    for name, data in samples.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        for command in (["info", path], ["decode", path, os.path.join(folder, "out.bmp")]):
            p = run(FPX, *command, ok=False)
            err = p.stderr.decode()
            want = "empty" if name == "empty.fpx" else "not a compound file"
            check(p.returncode == 1 and ": " + want in err, "%s %s: %r" % (command[0], name, err))
        check(not leftovers(folder, "out.bmp"), "no output for " + name)
    # A plain image (no view) is read below the view layer, and says what it is.
    source = os.path.join(folder, "in.bmp")
    bmp_picture(source, 150, 100)
    plain = os.path.join(folder, "plain.fpx")
    run(FPX, "encode", source, plain, "--plain")
    p = run(FPX, "info", plain)
    check("plain image" in p.stdout.decode(), "plain image: %r" % p.stdout)
    run(FPX, "decode", plain, os.path.join(folder, "plain.bmp"))
    # A tile whose stored compression type is unknown (5): code 9, in words.
    view = os.path.join(folder, "view.fpx")
    run(FPX, "encode", source, view)
    ole = olefile.OleFileIO(view, write_mode=True)
    for entry in ole.listdir(streams=True, storages=False):
        if entry[-1] == "Subimage 0000 Header":
            header = bytearray(ole.openstream(entry).read())
            struct.pack_into("<I", header, 28 + 36 + 8, 5)  # tile 0's compression type
            ole.write_stream(entry, bytes(header))
    ole.close()
    p = run(FPX, "decode", view, os.path.join(folder, "out.bmp"), ok=False)
    err = p.stderr.decode()
    check(p.returncode == 1 and "damaged (unknown tile compression" in err and "toolkit code 9" in err,
          "unknown compression: %r" % p.stderr)
    check(not leftovers(folder, "out.bmp"), "no output after a failed decode")


def tables_first_copy(path):
    """The compound file at path laid out anew by an independent writer that
    puts its tables first (as other writers do)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "oracles", "storage"))
    from check_olefile import Node, build_cfb  # noqa: E402  (the oracle's writer)
    ole = olefile.OleFileIO(path)
    def clsid_bytes(text):
        return uuid.UUID(text).bytes_le if text else b"\0" * 16

    nodes = {(): Node("Root Entry", "root", clsid=clsid_bytes(ole.root.clsid))}

    def storage(parts):
        if parts not in nodes:
            parent = storage(parts[:-1])
            clsid = ole.getclsid(list(parts))
            node = Node(parts[-1], "storage", clsid=clsid_bytes(clsid))
            parent.children.append(node)
            nodes[parts] = node
        return nodes[parts]

    for entry in ole.listdir(streams=False, storages=True):
        storage(tuple(entry))
    for entry in ole.listdir(streams=True, storages=False):
        storage(tuple(entry[:-1])).children.append(Node(entry[-1], "stream", ole.openstream(entry).read()))
    ole.close()
    return build_cfb(3, nodes[()])


def check_truncated(tmp):
    """A view laid out tables first and cut short: tree, info and decode say the
    file is damaged; none of them returns a picture."""
    folder = os.path.join(tmp, "cut")
    os.mkdir(folder)
    source = os.path.join(folder, "in.bmp")
    bmp_picture(source, 300, 200)
    ours = os.path.join(folder, "ours.fpx")
    run(FPX, "encode", source, ours)
    data = tables_first_copy(ours)
    whole = os.path.join(folder, "whole.fpx")
    with open(whole, "wb") as f:
        f.write(data)
    run(FPX, "tree", whole)
    run(FPX, "decode", ours, os.path.join(folder, "a.ppm"))
    run(FPX, "decode", whole, os.path.join(folder, "b.ppm"))
    with open(os.path.join(folder, "a.ppm"), "rb") as a, open(os.path.join(folder, "b.ppm"), "rb") as b:
        check(a.read() == b.read(), "the tables-first copy decodes like the original")
    # The file ends with the data of a stream of 4096 bytes or more (8 sectors
    # at least): 600 bytes before the end lie inside it, whatever its padding.
    for label, length in (("middle", len(data) // 2), ("near the end", len(data) - 600)):
        cut = os.path.join(folder, "cut.fpx")
        with open(cut, "wb") as f:
            f.write(data[:length])
        # Cut short: "truncated (N of M bytes)", M from the file's own tables.
        said = ": truncated (%d of " % length
        p = run(FPX, "tree", cut, ok=False)
        check(p.returncode == 1 and said in p.stderr.decode(), "tree, cut %s: %r" % (label, p.stderr))
        p = run(FPX, "info", cut, ok=False)
        check(p.returncode == 1 and said in p.stderr.decode(), "info, cut %s: %r" % (label, p.stderr))
        p = run(FPX, "decode", cut, os.path.join(folder, "out.bmp"), ok=False)
        check(p.returncode == 1 and said in p.stderr.decode(), "decode, cut %s: %r" % (label, p.stderr))
        check(not leftovers(folder, "out.bmp"), "no picture from a cut file")


def check_large_pictures(tmp):
    """A small file may declare a huge picture: decode refuses it above the
    limit, and past the limit (--max-pixels) writes it in bands, in little memory."""
    folder = os.path.join(tmp, "large")
    os.mkdir(folder)
    huge = os.path.join(folder, "huge.fpx")
    run(WRITER, "flat", huge, "8192", "8192")
    check(os.path.getsize(huge) < 400000, "a small file")
    out = os.path.join(folder, "out.bmp")
    p = run(FPX, "decode", huge, out, ok=False)
    err = p.stderr.decode()
    check(p.returncode == 1 and "8192 x 8192" in err and "--max-pixels" in err, "over the limit: %r" % err)
    check(not leftovers(folder, "out.bmp"), "nothing written over the limit")
    big = os.path.join(folder, "big.fpx")
    run(WRITER, "flat", big, "4096", "4096")
    env = dict(os.environ)
    # Freed memory kept for checking would count as in use under AddressSanitizer.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4").lstrip(":")
    child = subprocess.Popen([FPX, "decode", big, out, "--max-pixels", "0"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = status
    check(os.waitstatus_to_exitcode(status) == 0, "decode past the limit: %r" % child.stderr.read())
    child.stderr.close()
    peak_mb = usage.ru_maxrss / 1024
    print("decode of 4096 x 4096 (48 MiB of pixels): peak resident %.1f MiB" % peak_mb)
    check(peak_mb < 40, "decode streams its output: peak resident %.1f MiB" % peak_mb)
    with open(out, "rb") as f:
        head = f.read(60)
        f.seek(-3, os.SEEK_END)
        last = f.read()
    check(os.path.getsize(out) == 54 + 4096 * 3 * 4096, "BMP size")
    check(head[54:60] == bytes((0x60, 0x40, 0x20)) * 2 and last == bytes((0x60, 0x40, 0x20)), "BMP pixels")
    check(leftovers(folder, "out.bmp") == ["out.bmp"], "no temporary file left")
    os.remove(out)


def main():
    tmp = tempfile.mkdtemp(prefix="fpx-oracle-")
    try:
        check_written_by_us(tmp)
        check_hand_built(tmp)
        check_errors(tmp)
        check_error_texts(tmp)
        check_truncated(tmp)
        check_large_pictures(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all fpx oracle checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
