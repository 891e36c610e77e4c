"""Writes windows-gbk.zip byte for byte: a package as a zip tool of a Chinese Windows (the
built-in "compressed folder" and most tools there) stores it - names in GBK (code page 936)
without the UTF-8 flag and without a Unicode path field, "made by" MS-DOS (no Unix modes, DOS
attributes instead), a DOS time in the local time of the machine and no extra fields; one older
tool's backslash between folders is kept in one name. The installer's tests read the file; run
this script to make it again (the same bytes every time):

    python3 tests/updater/data/make_windows_gbk_zip.py tests/updater/data/windows-gbk.zip
"""

import struct
import sys
import zlib

# (name, data, deflated); a name ending in "/" is a folder entry.
ENTRIES = [
    ("皮肤/", b"", False),
    ("皮肤/按钮.png", b"\x89PNG button", False),
    ("说明.txt", "新版特性：更快的下载。\r\n".encode("gbk") * 4, True),
    ("资源\\图标.ico", b"\x00\x00\x01\x00 icon", False),
]
# 2024-05-06 07:08:10 local time, as DOS stores it (2-second steps).
DOS_TIME = (7 << 11) | (8 << 5) | (10 // 2)
DOS_DATE = ((2024 - 1980) << 9) | (5 << 5) | 6
MADE_BY = (0 << 8) | 20      # MS-DOS, zip 2.0
NEEDED = 20
ATTRIBUTE_ARCHIVE = 0x20
ATTRIBUTE_FOLDER = 0x10


def main(path):
    body = b""
    directory = b""
    for name, data, deflated in ENTRIES:
        stored_name = name.encode("gbk")
        if deflated:
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = packer.compress(data) + packer.flush()
        else:
            packed = data
        method = 8 if deflated else 0
        crc = zlib.crc32(data)
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, NEEDED, 0, method, DOS_TIME, DOS_DATE,
                            crc, len(packed), len(data), len(stored_name), 0)
        body += stored_name + packed
        attributes = ATTRIBUTE_FOLDER if name.endswith("/") else ATTRIBUTE_ARCHIVE
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, MADE_BY, NEEDED, 0, method,
                                 DOS_TIME, DOS_DATE, crc, len(packed), len(data),
                                 len(stored_name), 0, 0, 0, 0, attributes, offset)
        directory += stored_name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(ENTRIES), len(ENTRIES), len(directory),
                      len(body), 0)
    with open(path, "wb") as f:
        f.write(body + directory + end)


if __name__ == "__main__":
    main(sys.argv[1])
