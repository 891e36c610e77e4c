"""Tests of the package's desktop integration files as the build makes them (QL_PACKAGE_BUILD is
<build>/packaging): they pass the freedesktop and polkit validators, name each other consistently,
and the icon theme's icons are the window icon's design in every size."""

import configparser
import os
import re
import struct
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGING = os.path.join(ROOT, "packaging")
BUILD = os.environ["QL_PACKAGE_BUILD"]
DESKTOP_ID = "com.qalmex.Client"
THEME_SIZES = [16, 24, 32, 48, 64, 128, 256]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


def differing_pixels(a, b):
    """How many pixels of two same-sized images differ (ImageMagick's absolute error count)."""
    result = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True,
                            text=True)
    if result.returncode not in (0, 1):
        raise AssertionError(f"compare {a} {b}: {result.stderr}")
    return int(float(result.stderr.split()[0]))


def release_env():
    with open(os.path.join(BUILD, "release.env"), encoding="utf-8") as f:
        return dict(line.split("=", 1) for line in f.read().splitlines())


class PackageFilesTest(unittest.TestCase):
    def check(self, *command):
        result = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout + result.stderr

    def desktop_entry(self):
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str
        entry.read(os.path.join(PACKAGING, DESKTOP_ID + ".desktop"), encoding="utf-8")
        return entry["Desktop Entry"]

    def test_desktop_entry_is_valid_and_names_the_launcher_icon_and_window(self):
        self.check("desktop-file-validate", os.path.join(PACKAGING, DESKTOP_ID + ".desktop"))
        entry = self.desktop_entry()
        self.assertEqual(entry["Name"], "Qalmex")
        self.assertEqual(entry["Name[zh_CN]"], "Qalmex 招商代理平台")
        self.assertEqual(entry["Categories"], "Network;WebBrowser;")
        self.assertEqual(entry["Icon"], DESKTOP_ID)
        # The launcher the package installs as /usr/bin/qalmex.
        self.assertEqual(entry["Exec"].split()[0], "qalmex")
        # The client's X11 window class is its application name.
        self.assertEqual(entry["StartupWMClass"], "QLClient")

    def test_metainfo_is_valid_and_its_newest_release_is_the_build_version(self):
        self.check("appstreamcli", "validate", "--no-net",
                   os.path.join(PACKAGING, DESKTOP_ID + ".metainfo.xml"))
        with open(os.path.join(PACKAGING, DESKTOP_ID + ".metainfo.xml"), encoding="utf-8") as f:
            metainfo = f.read()
        self.assertIn(f"<launchable type=\"desktop-id\">{DESKTOP_ID}.desktop</launchable>",
                      metainfo)
        newest = re.search(r'<release version="([^"]+)"', metainfo).group(1)
        self.assertEqual(newest, release_env()["QL_VERSION"])

    def test_polkit_action_is_valid_and_names_the_installed_updater(self):
        policy = os.path.join(BUILD, "files", "com.qalmex.update.policy")
        self.check("xmllint", "--noout", "--nonet", "--dtdvalid",
                   "/usr/share/polkit-1/policyconfig-1.dtd", policy)
        with open(policy, encoding="utf-8") as f:
            text = f.read()
        self.assertIn('<action id="com.qalmex.update">', text)
        exec_path = re.search(
            r'<annotate key="org.freedesktop.policykit.exec.path">([^<]+)</annotate>', text)
        self.assertEqual(exec_path.group(1), release_env()["QL_PROGRAM_DIR"] + "/update")

    def test_theme_icons_are_the_window_icon_in_every_size(self):
        # Drawn by the same code as the window icon. The committed window icons were drawn on
        # another machine, whose font rasteriser put a few edge pixels differently: up to one
        # pixel in a thousand may differ.
        window_icons = {16: "IDR_MAINFRAME_16", 32: "IDR_MAINFRAME_32", 48: "IDR_MAINFRAME_48",
                        256: "IDR_MAINFRAME"}
        for size in THEME_SIZES:
            with self.subTest(size=size):
                icon = os.path.join(BUILD, "icons", f"{size}x{size}", "apps", DESKTOP_ID + ".png")
                self.assertEqual(png_size(icon), (size, size))
                if size in window_icons:
                    window = os.path.join(ROOT, "resources", "client",
                                          window_icons[size] + ".png")
                    self.assertLessEqual(differing_pixels(icon, window), size * size // 1000)
        self.assertEqual(sorted(os.listdir(os.path.join(BUILD, "icons"))),
                         sorted(f"{n}x{n}" for n in THEME_SIZES))


if __name__ == "__main__":
    unittest.main()
