"""Compares two compound files written by the two systems' storage: what
must be the same is the content, not the layout, the system version each
property set records, or the times of writing."""

import struct

import olefile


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


def same_content(a_path, b_path, has_times):
    """Element tree, class ids and every stream's bytes, less the system's
    version word of headered streams (bytes 4..7 after the byte order mark)
    and the times in the streams has_times(path) names. (ok, detail)."""
    a, b = olefile.OleFileIO(a_path), olefile.OleFileIO(b_path)
    try:
        la = sorted(a.listdir(streams=True, storages=True))
        lb = sorted(b.listdir(streams=True, storages=True))
        if la != lb or a.root.clsid != b.root.clsid:
            return False, "trees differ: %s / %s" % (la, lb)
        streams = 0
        for p in la:
            if a.get_type(p) != b.get_type(p) or a.getclsid(p) != b.getclsid(p):
                return False, "%s: type or class id" % "/".join(p)
            if a.get_type(p) != olefile.STGTY_STREAM:
                continue
            x, y = a.openstream(p).read(), b.openstream(p).read()
            if has_times(p):
                x, y = without_times(x), without_times(y)
            if x[:2] == b"\xfe\xff" and y[:2] == b"\xfe\xff":
                x, y = x[:4] + x[8:], y[:4] + y[8:]
            if x != y:
                return False, "stream %s differs" % "/".join(p)
            streams += 1
        return streams > 0, "%d streams" % streams
    finally:
        a.close()
        b.close()
