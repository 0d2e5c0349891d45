"""Prints the SummaryInformation of a compound file as olefile reads it, as JSON."""
import json
import sys

import olefile


# Python's names of the code pages a SummaryInformation section declares.
CODECS = {1252: "cp1252", 65001: "utf-8", 28591: "latin-1", 20127: "ascii", 1200: "utf-16-le"}


def plain(value, codepage):
    if isinstance(value, bytes):
        # Decoded as the file declares; a wrong declaration shows here.
        return value.decode(CODECS.get(codepage, "cp%d" % codepage))
    if hasattr(value, "strftime"):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    return value


def main():
    with olefile.OleFileIO(sys.argv[1]) as ole:
        meta = ole.get_metadata()
        # A VT_I2: olefile hands it back signed (65001 as -535).
        codepage = meta.codepage & 0xFFFF if meta.codepage is not None else 1252
        out = {name: plain(getattr(meta, name), codepage) for name in meta.SUMMARY_ATTRIBS}
        out["codepage"] = codepage
        print(json.dumps(out))


if __name__ == "__main__":
    main()
