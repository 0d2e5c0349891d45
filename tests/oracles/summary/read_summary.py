"""Prints the SummaryInformation of a compound file as olefile reads it, as JSON."""
import json
import sys

import olefile


def plain(value):
    if isinstance(value, bytes):
        return value.decode("cp1252")
    if hasattr(value, "strftime"):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    return value


def main():
    with olefile.OleFileIO(sys.argv[1]) as ole:
        meta = ole.get_metadata()
        print(json.dumps({name: plain(getattr(meta, name)) for name in meta.SUMMARY_ATTRIBS}))


if __name__ == "__main__":
    main()
