"""Tests of the release's deltas (scripts/update-package.sh --previous DIR, which
scripts/release.sh runs with its own --previous): small program folders released one after the
other, the newest with the earlier packages kept in a folder. QL_PACKAGE_BUILD is
<build>/packaging of a build with the signing and delta tools.

Each delta is applied here by an applier of its own (the file's layout read in Python, the
patches decoded by the zstd program with the old file as the reference), not by the updater, so
that a fault of the maker and the reader alike still shows."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE_BUILD = os.environ["QL_PACKAGE_BUILD"]
BUILD = os.path.dirname(PACKAGE_BUILD)
KEY = os.path.join(ROOT, "tools", "portal", "demo-signing-key")
STATE = {"config.nxdata"}  # the folder's own file that every package carries


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def noise(size, seed):
    """Bytes that do not compress, the same for the same seed."""
    out = bytearray()
    block = seed.to_bytes(8, "little")
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def program_folder(folder, version):
    """The programs of a version: a client binary that changes a little from one version to the
    next, an updater that changes a little at 1.10, a starter script that names its version."""
    number = int(version.split(".")[1])
    client = bytearray(noise(200_000, 1))
    for n in range(number):  # each version changes a few more bytes
        client[10_000 * n:10_000 * n + 16] = f"client build {n:4}".encode()
    write(os.path.join(folder, "QLClient.bin"), bytes(client), 0o755)
    updater = bytearray(noise(80_000, 2))
    if number >= 10:
        updater[40_000:40_016] = b"updater build 10"
    write(os.path.join(folder, "update"), bytes(updater), 0o755)
    write(os.path.join(folder, "QLClient"), f"#!/bin/sh\n# {version}\nexec ./QLClient.bin\n"
          .encode(), 0o755)


def tree(folder):
    """Every program file below `folder`: bytes and permission bits."""
    files = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder)
            if relative not in STATE:
                files[relative] = (read(path), os.stat(path).st_mode & 0o777)
    return files


def unpack(package, folder):
    with zipfile.ZipFile(package) as z:
        for info in z.infolist():
            path = z.extract(info, folder)
            os.chmod(path, (info.external_attr >> 16) & 0o777)


def apply_delta(delta, old, new):
    """Builds the new tree of the delta file `delta` in `new` from the folder `old`; returns the
    manifest."""
    data = read(delta)
    if data[:8] != b"QLDELTA1":
        raise AssertionError(f"{delta} does not start with the delta file's mark")
    length = int.from_bytes(data[8:12], "little")
    manifest = json.loads(data[12:12 + length])
    payload = data[12 + length:]
    for entry in manifest["new"]:
        target = os.path.join(new, entry["path"])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        frame = payload[entry.get("offset", 0):entry.get("offset", 0) + entry.get("length", 0)]
        if entry["source"] == "same":
            shutil.copyfile(os.path.join(old, entry["path"]), target)
        else:
            reference = (["--patch-from=" + os.path.join(old, entry["path"])]
                         if entry["source"] == "patch" else [])
            result = subprocess.run(["zstd", "-d", "-q", "--long=31", *reference, "-o", target],
                                    input=frame, capture_output=True)
            if result.returncode != 0:
                raise AssertionError(f"{entry['path']}: {result.stderr.decode()}")
        os.chmod(target, entry["mode"])
    return manifest


class ReleaseDeltasTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ql_release_deltas.")
        self.addCleanup(shutil.rmtree, self.work)
        with open(os.path.join(PACKAGE_BUILD, "signing-tool"), encoding="utf-8") as f:
            self.sign_package = f.read().strip()
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
            self.public_key = next(line.split("=", 1)[1].strip() for line in f
                                   if line.startswith("QL_UPDATE_PUBLIC_KEY:"))

    def release(self, version, out, *extra):
        folder = os.path.join(self.work, "programs-" + version)
        program_folder(folder, version)
        result = subprocess.run(
            ["bash", os.path.join(ROOT, "scripts", "update-package.sh"), "--build", BUILD,
             "--folder", folder, "--version", version, "--out", out, "--key", KEY, *extra],
            capture_output=True, text=True,
            env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return folder

    def test_deltas_from_the_three_newest_earlier_releases_make_the_new_tree(self):
        # Earlier releases in one folder, as their dist/ folders left them; versions compare
        # number by number (1.10 is newer than 1.9).
        previous = os.path.join(self.work, "previous")
        for version in ["1.8", "1.9", "1.10", "1.11"]:
            self.release(version, previous)
        dist = os.path.join(self.work, "dist")
        self.release("1.12", dist, "--previous", previous)

        with open(os.path.join(dist, "version-answer.json"), encoding="utf-8") as f:
            entry = json.load(f)["data"][0]
        self.assertEqual(entry["num"], "1.12")
        deltas = entry["deltas"]
        self.assertEqual(sorted(d["from"] for d in deltas), ["1.10", "1.11", "1.9"],
                         "one delta from each of the 3 newest earlier releases")
        new_tree = os.path.join(self.work, "new")
        unpack(os.path.join(dist, "QLClient-1.12.zip"), new_tree)
        package_size = os.path.getsize(os.path.join(dist, "QLClient-1.12.zip"))
        for offered in deltas:
            old_version = offered["from"]
            with self.subTest(delta_from=old_version):
                name = f"QLClient-{old_version}-1.12.delta"
                delta = os.path.join(dist, name)
                self.assertTrue(offered["path"].endswith("/download/" + name), offered["path"])
                self.assertEqual(offered["size"], os.path.getsize(delta))
                # Signed with the package's key, the signature beside the file and in the answer.
                self.assertEqual(read(delta + ".sig").decode().strip(), offered["signature"])
                verified = subprocess.run(
                    [self.sign_package, "verify", self.public_key, delta, offered["signature"]],
                    capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

                old = os.path.join(self.work, "old-" + old_version)
                unpack(os.path.join(previous, f"QLClient-{old_version}.zip"), old)
                made = os.path.join(self.work, "made-" + old_version)
                manifest = apply_delta(delta, old, made)
                self.assertEqual((manifest["from"], manifest["to"]), (old_version, "1.12"))
                self.assertEqual(tree(made), tree(new_tree), "the delta makes exactly 1.12")
                # The manifest names both trees exactly.
                for side, folder in (("old", old), ("new", new_tree)):
                    files = tree(folder)
                    self.assertEqual(
                        {f["path"]: (f["size"], f["mode"], f["sha256"]) for f in manifest[side]},
                        {path: (len(data), mode, hashlib.sha256(data).hexdigest())
                         for path, (data, mode) in files.items()}, side)
                # Small changes make a small delta; "update" is the same up to 1.9.
                self.assertLess(offered["size"], package_size / 4)
                sources = {f["path"]: f["source"] for f in manifest["new"]}
                self.assertEqual(sources["QLClient.bin"], "patch")
                self.assertEqual(sources["update"], "same" if old_version != "1.9" else "patch")
        self.assertFalse(os.path.exists(os.path.join(dist, "QLClient-1.8-1.12.delta")))

    def test_no_earlier_release_gives_no_deltas_and_a_missing_folder_fails(self):
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty)
        dist = os.path.join(self.work, "dist")
        self.release("1.4", dist, "--previous", empty)
        with open(os.path.join(dist, "version-answer.json"), encoding="utf-8") as f:
            self.assertNotIn("deltas", json.load(f)["data"][0])
        folder = os.path.join(self.work, "programs-1.4")
        result = subprocess.run(
            ["bash", os.path.join(ROOT, "scripts", "update-package.sh"), "--build", BUILD,
             "--folder", folder, "--version", "1.5", "--out", dist, "--key", KEY,
             "--previous", os.path.join(self.work, "missing")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("the earlier releases' folder", result.stderr)


if __name__ == "__main__":
    unittest.main()
