#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/ (run by hand when seeds change;
the files are kept in the repository). A few valid inputs and the edge cases each target must meet."""
import io
import pathlib
import stat
import struct
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data.encode() if isinstance(data, str) else data)


# --- the version service's answer -------------------------------------------------------------
URL = "http://www.qalmex.com/QLClient-1.4.zip"
write("version_answer", "release.json",
      '{"state":1,"data":[{"num":"1.4","explain":"修复了登录","path":"%s","size":1234,'
      '"force":"1"}]}' % URL)
write("version_answer", "two-releases.json",
      '{"state":1,"data":[{"num":"1.4","size":7},{"num":"1.3","size":null,"force":0}]}')
write("version_answer", "empty-list.json", '{"state":1,"data":[]}')
write("version_answer", "state-text.json", '{"state":"1","data":[{"num":"1.4"}]}')
write("version_answer", "force-not-text.json",
      b'{"state":1,"data":[{"num":"1.4","force":"\xff\xfe"}]}')
write("version_answer", "size-too-large.json",
      '{"state":1,"data":[{"num":"1.4","size":4294967296},{"size":-1.5}]}')
write("version_answer", "zero-byte.json", b'{"state":1,"data":[{"num":"1.4\x00"}]}')
write("version_answer", "not-json.txt", "<html>502 Bad Gateway</html>")

# --- config.nxdata ------------------------------------------------------------------------------
write("data_file", "version.json", '{"updata":"1.3"}')
write("data_file", "number.json", '{"updata":1.3}')
write("data_file", "empty-object.json", "{}")
write("data_file", "chinese.json", '{"updata":"版本\\u0031","other":[1,2,{"a":null}]}')
write("data_file", "escaped-zero.json", '{"updata":"1.\\u00003"}')
write("data_file", "not-text.json", b'{"updata":"\xc3\x28"}')
write("data_file", "nested.json", "[" * 64 + "]" * 64)
write("data_file", "empty.txt", "")

# --- the binding service's answer ---------------------------------------------------------------
for answer in ["OK", "NO", "SUCCESS", "BIND", "NOLOGIN", "NOVIP", "DBERROR", "NOCLIENT", "ERROR"]:
    write("binding_answer", answer.lower() + ".txt", answer)
write("binding_answer", "lower-case.txt", "success")
write("binding_answer", "line-break.txt", "OK\r\n")
write("binding_answer", "not-text.txt", b"OK\xff")

# --- the settings file --------------------------------------------------------------------------
# One option byte ("1": pad the file to the cap), the shortfall byte, three lines (section, key,
# value), then the file.
def ini(name, section, key, value, text, pad=False, shortfall=b"\x00"):
    head = (b"1" if pad else b"0") + shortfall
    body = text if isinstance(text, bytes) else text.encode()
    write("ini", name, head + f"{section}\n{key}\n{value}\n".encode() + body)


ini("replace.ini", "Setting", "urlType", "2", "[Setting]\nurlType=0\n")
ini("add-key.ini", "Setting", "urlType", "1", "[Other]\na=1\n\n[Setting]\nb=2\n\n[Last]\nc=3")
ini("add-section.ini", "Setting", "urlType", "2", "[Other]\r\na = \"quoted\"\r\n")
ini("case-and-blanks.ini", " setting ", " URLTYPE ", " 2 ", "[SETTING]\n  UrlType = 0 \n")
ini("twice.ini", "Setting", "urlType", "'1'", "[Setting]\nurlType=0\n[setting]\nurlType=5\n")
ini("utf8-bom.ini", "设置", "键", "值", "\ufeff[设置]\n键=旧\n")
ini("utf16.ini", "Setting", "urlType", "2", "\ufeff[Setting]\r\nurlType=0\r\n".encode("utf-16-le"))
ini("not-storable.ini", "Set]ting", "url=Type", "2", "[Setting]\nurlType=0\n")
ini("near-cap.ini", "Setting", "added", "grows", "[Setting]\nurlType=0\n", pad=True,
    shortfall=b"\x05")
ini("at-cap-replace.ini", "Setting", "urlType", "1", "[Setting]\nurlType=0\n", pad=True,
    shortfall=b"\x00")


# --- the update package -------------------------------------------------------------------------
def package(name, entries):
    """entries: (name, data, options); options: "unix" (st_mode of an entry made on Unix),
    "encoding" (name bytes without the UTF-8 flag, e.g. "gbk"). Other names are stored as UTF-8
    with the UTF-8 flag when they are not ASCII."""
    buffer = io.BytesIO()
    renames = []
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for index, (entry_name, data, options) in enumerate(entries):
            stored_name = entry_name
            if "encoding" in options:
                # zipfile writes non-ASCII names only as UTF-8: store a placeholder of the same
                # length and put the name's bytes in its place afterwards.
                raw = entry_name.encode(options["encoding"])
                stored_name = f"@{index:0{len(raw) - 1}d}"
                renames.append((stored_name.encode(), raw))
            info = zipfile.ZipInfo(stored_name, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = zipfile.ZIP_DEFLATED
            if "unix" in options:
                info.create_system = 3
                info.external_attr = options["unix"] << 16
            else:
                info.create_system = 0
            info.extra = options.get("extra", b"")
            with archive.open(info, "w", force_zip64=options.get("zip64", False)) as entry:
                entry.write(data)
    data = buffer.getvalue()
    for placeholder, raw in renames:
        data = data.replace(placeholder, raw)
    write("package_install", name, data)
    return data


valid = package("program.zip", [
    ("QLClient", b"the client of the new version\n", {"unix": stat.S_IFREG | 0o755}),
    ("update", b"the updater\n", {"unix": stat.S_IFREG | 0o755}),
    ("skin/", b"", {"unix": stat.S_IFDIR | 0o755}),
    ("skin/toolbar.png", b"\x89PNG new image", {}),
])
package("set-id-and-link.zip", [
    ("QLClient", b"set-id client\n", {"unix": stat.S_IFREG | 0o6755}),
    ("link", b"/etc/passwd", {"unix": stat.S_IFLNK | 0o777}),
    ("fifo", b"", {"unix": stat.S_IFIFO | 0o644}),
])
package("leaves-folder.zip", [
    ("ok.txt", b"inside\n", {}),
    ("../inner.txt", b"outside\n", {}),
    ("/tmp/absolute.txt", b"outside\n", {}),
    ("a\\..\\..\\b.txt", b"outside\n", {}),
    ("C:evil.txt", b"stream\n", {}),
])
package("names.zip", [
    ("皮肤/工具栏.png", b"utf-8 name\n", {}),
    ("皮肤/旧.png", b"gbk name\n", {"encoding": "gbk"}),
    ("./skin//toolbar.png", b"dot and empty segments\n", {}),
    ("skin\\back.png", b"backslash\n", {}),
    ("QLClient/", b"", {}),
    ("x" * 259, b"long name\n", {}),
])
# The extra fields the installer reads: an extended timestamp, NTFS times, an Info-ZIP Unicode
# path (one whose checksum matches the stored name, one stale), and zip64 sizes in a local header.
def extra_field(field_id, data):
    return struct.pack("<HH", field_id, len(data)) + data


def unicode_path(stored, name):
    return extra_field(0x7075, b"\x01" + struct.pack("<I", zlib.crc32(stored)) + name.encode())


package("extra-fields.zip", [
    ("QLClient", b"utc time\n", {"extra": extra_field(0x5455, struct.pack("<BI", 1, 1700000000))}),
    ("update", b"ntfs times\n", {"extra": extra_field(0x000a, bytes(4) + struct.pack(
        "<HHQQQ", 1, 24, 133444736005000007, 0, 0))}),
    ("skin/@x.png", b"unicode path\n", {"extra": unicode_path(b"skin/@x.png", "皮肤/图标.png")}),
    ("stale.txt", b"stale unicode path\n", {"extra": unicode_path(b"other", "新.txt")}),
    ("big.bin", b"zip64 sizes in the local header\n", {"zip64": True}),
])
# An entry named like the installer's own temporary files.
package("temporary-name.zip", [
    ("skin/.qlupd-AbC123", b"an ordinary file\n", {}),
])
package("same-name-twice.zip", [
    ("QLClient", b"first\n", {}),
    ("QLClient", b"second\n", {}),
])
# The client entry stored with a wrong checksum: the earlier client must stay.
stored = io.BytesIO()
with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as archive:
    for entry_name, data in [("update", b"fine\n"), ("QLClient", b"damaged client\n")]:
        archive.writestr(zipfile.ZipInfo(entry_name, date_time=(2021, 3, 4, 5, 6, 8)), data)
damaged = bytearray(stored.getvalue())
crc = struct.pack("<I", zlib.crc32(b"damaged client\n"))
for at in range(len(damaged) - 3):
    if damaged[at:at + 4] == crc:
        damaged[at] ^= 0xFF
write("package_install", "wrong-checksum.zip", bytes(damaged))
write("package_install", "empty.zip", b"PK\x05\x06" + b"\x00" * 18)
write("package_install", "truncated.zip", valid[: len(valid) // 2])
write("package_install", "not-a-zip.bin", b"<html>404</html>")

# --- the signature check --------------------------------------------------------------------------
# Mode byte, choice byte, then (even mode) key, signature and message, or (odd mode) seed and
# message, which the target signs itself.
write("package_signature", "signed-empty.bin", bytes([1, 0]) + bytes(range(32)))
write("package_signature", "signed-message.bin",
      bytes([3, 77]) + bytes(range(32, 64)) + b"QLClient-1.4.zip" * 20)
write("package_signature", "zero-key-and-signature.bin", bytes([0, 5]) + bytes(96) + b"message")
write("package_signature", "identity-key.bin",
      bytes([2, 9]) + b"\x01" + bytes(31) + b"\x01" + bytes(63) + b"m")
write("package_signature", "random-triple.bin",
      bytes([4, 200]) + bytes((i * 37 + 11) % 256 for i in range(200)))

# --- delta files and patches ----------------------------------------------------------------------
# zstd frames come from the zstd program (Debian's zstd), as the maker's library makes them.
import hashlib
import json
import subprocess
import tempfile


def zstd_frame(data, prefix=None):
    with tempfile.TemporaryDirectory() as work:
        source = pathlib.Path(work) / "new"
        source.write_bytes(data)
        args = ["zstd", "-q", "-3", "-c", "--content-size", "--no-check", str(source)]
        if prefix is not None:
            base = pathlib.Path(work) / "old"
            base.write_bytes(prefix)
            args[1:1] = ["--patch-from", str(base)]
        return subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout


OLD = b"QLClient 1.3 " * 40
NEW = b"QLClient 1.4 " * 40 + b"added"
patch = zstd_frame(NEW, OLD)
whole = zstd_frame(b"\xe4\xb8\xad\xe6\x96\x87")
def tree_file(path, data, mode=0o644):
    return {"path": path, "size": len(data), "mode": mode, "sha256": hashlib.sha256(data).hexdigest()}


manifest = {
    "format": 1, "from": "1.3", "to": "1.4",
    "old": [tree_file("QLClient", OLD, 0o755), tree_file("res/same.bin", b"same"),
            tree_file("gone.txt", b"x")],
    "new": [dict(tree_file("QLClient", NEW, 0o755), source="patch", offset=0, length=len(patch)),
            dict(tree_file("res/same.bin", b"same"), source="same"),
            dict(tree_file("lang/zh-CN.txt", b"\xe4\xb8\xad\xe6\x96\x87"), source="whole",
                 offset=len(patch), length=len(whole))],
    "removed": ["gone.txt"],
}
text = json.dumps(manifest).encode()
write("delta_manifest", "delta.bin", b"QLDELTA1" + struct.pack("<I", len(text)) + text + patch + whole)
write("delta_manifest", "manifest.json", text)
write("delta_manifest", "state-file.json", text.replace(b"gone.txt", b"config.nxdata"))
write("delta_manifest", "escape.json", text.replace(b"res/same.bin", b"../same.bin"))
write("delta_manifest", "short-data.bin", b"QLDELTA1" + struct.pack("<I", len(text)) + text + patch)
write("delta_manifest", "huge-length.bin", b"QLDELTA1\xff\xff\xff\xff{}")


def patch_input(mode, size, base, rest):
    return bytes([mode]) + struct.pack("<I", size) + struct.pack("<H", len(base)) + base + rest


write("delta_patch", "patch.bin", patch_input(0, len(NEW), OLD, patch))
write("delta_patch", "whole.bin", patch_input(0, 6, b"", whole))
write("delta_patch", "wrong-size.bin", patch_input(0, len(NEW) - 1, OLD, patch))
write("delta_patch", "trailing.bin", patch_input(0, len(NEW), OLD, patch + b"\0"))
write("delta_patch", "truncated.bin", patch_input(0, len(NEW), OLD, patch[:-4]))
write("delta_patch", "made.bin", patch_input(1, 0, OLD, NEW))
