"""Tests of the launcher /usr/bin/qalmex (the build's configured copy, QL_LAUNCHER): it runs
against a fake pristine folder (QALMEX_SYSTEM_DIR) whose QLClient is a small script that records
where and how it was started, in a temporary XDG_DATA_HOME."""

import glob
import json
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

LAUNCHER = os.environ["QL_LAUNCHER"]
STAMP = "package-version"

# The stand-in client: records its folder, arguments and umask, then ends.
FAKE_CLIENT = """#!/bin/sh
printf '%s\\n' "$(pwd)" "$(umask)" "$#" "$@" > "$QL_CLIENT_RECORD"
"""


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="launcher-test-")
        self.system = os.path.join(self.dir, "opt", "qalmex")
        self.home = os.path.join(self.dir, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.folder = os.path.join(self.data_home, "qalmex")
        self.record = os.path.join(self.dir, "client-record")
        self.stubs = os.path.join(self.dir, "stubs")
        os.makedirs(self.home)
        os.makedirs(self.stubs)
        self.install_package("1.3-1", client_extra="")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def install_package(self, version, client_extra):
        """Lays out the pristine folder as a package of `version` would."""
        shutil.rmtree(self.system, ignore_errors=True)
        write(os.path.join(self.system, "QLClient"), FAKE_CLIENT + client_extra, 0o755)
        write(os.path.join(self.system, "update"), "#!/bin/sh\n# updater " + version + "\n", 0o755)
        write(os.path.join(self.system, "config.nxdata"), '{"updata":"%s"}' % version.split("-")[0])
        write(os.path.join(self.system, STAMP), version + "\n")

    def run_launcher(self, *args, env_extra=None, path_first=None, expect=0):
        env = {
            "PATH": os.environ["PATH"],
            "HOME": self.home,
            "QALMEX_SYSTEM_DIR": self.system,
            "QL_CLIENT_RECORD": self.record,
        }
        if path_first:
            env["PATH"] = path_first + ":" + env["PATH"]
        env.update(env_extra or {})
        if os.path.exists(self.record):
            os.remove(self.record)
        result = subprocess.run(["sh", "-c", "umask 022; exec \"$0\" \"$@\"", LAUNCHER, *args],
                                env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, expect, result.stderr)
        return result

    def client_run(self):
        """(folder, umask, arguments) of the last start of the stand-in client."""
        lines = read(self.record).split("\n")
        count = int(lines[2])
        return lines[0], lines[1], lines[3:3 + count]

    def leftovers(self):
        return sorted(n for n in os.listdir(self.data_home) if n.startswith(".qalmex."))

    def stub(self, name, script):
        """A command of the same name earlier in PATH, for one fault."""
        write(os.path.join(self.stubs, name), "#!/bin/sh\n" + script, 0o755)

    def test_first_start_copies_the_folder_and_runs_the_client_there(self):
        self.run_launcher("--a", "two words", "")
        self.assertEqual(self.client_run(), (self.folder, "0022", ["--a", "two words", ""]))
        for name in ("QLClient", "update", "config.nxdata", STAMP):
            mine, pristine = os.path.join(self.folder, name), os.path.join(self.system, name)
            self.assertEqual(read(mine), read(pristine), name)
            self.assertEqual(stat.S_IMODE(os.stat(mine).st_mode),
                             stat.S_IMODE(os.stat(pristine).st_mode), name)
        # The folder holds the browser's cookies: the user's alone.
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)
        self.assertEqual(self.leftovers(), [".qalmex.lock"])

    def test_same_package_keeps_the_folder_as_the_updater_left_it(self):
        self.run_launcher()
        # A self-update replaced the programs and recorded its version.
        write(os.path.join(self.folder, "update"), "#!/bin/sh\n# updater 1.4\n", 0o755)
        write(os.path.join(self.folder, "config.nxdata"), '{"updata":"1.4"}')
        write(os.path.join(self.folder, "download", "QLClient-1.4.zip"), "zip")
        self.run_launcher()
        self.assertEqual(read(os.path.join(self.folder, "update")), "#!/bin/sh\n# updater 1.4\n")
        self.assertEqual(read(os.path.join(self.folder, "config.nxdata")), '{"updata":"1.4"}')
        self.assertTrue(os.path.exists(os.path.join(self.folder, "download", "QLClient-1.4.zip")))

    def make_user_state(self):
        write(os.path.join(self.folder, "NXconfig.ini"), "[Setting]\nurlType=2\n")
        write(os.path.join(self.folder, "Cookies", "Cookies"), "cookie database")
        write(os.path.join(self.folder, "logs", "QLClient.log"), "earlier run\n")
        write(os.path.join(self.folder, "download", "QLClient-1.4.zip"), "partial")
        write(os.path.join(self.folder, "check2.txt"), "")
        write(os.path.join(self.folder, "update"), "#!/bin/sh\n# updater 1.4\n", 0o755)

    def assert_refreshed_with_user_state(self, version):
        for name in ("QLClient", "update", "config.nxdata", STAMP):
            self.assertEqual(read(os.path.join(self.folder, name)),
                             read(os.path.join(self.system, name)), name)
        self.assertEqual(read(os.path.join(self.folder, STAMP)), version + "\n")
        self.assertEqual(read(os.path.join(self.folder, "NXconfig.ini")), "[Setting]\nurlType=2\n")
        self.assertEqual(read(os.path.join(self.folder, "Cookies", "Cookies")), "cookie database")
        self.assertEqual(read(os.path.join(self.folder, "logs", "QLClient.log")), "earlier run\n")
        # The updater's work on the replaced program files is gone, and so is its probe.
        self.assertFalse(os.path.exists(os.path.join(self.folder, "download")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "check2.txt")))
        self.assertEqual(self.leftovers(), [".qalmex.lock"])

    def test_newer_package_refreshes_the_program_files_and_keeps_the_users_files(self):
        self.run_launcher()
        self.make_user_state()
        self.install_package("1.3-2", client_extra="# 1.3-2\n")
        self.run_launcher("x")
        self.assertEqual(self.client_run(), (self.folder, "0022", ["x"]))
        self.assert_refreshed_with_user_state("1.3-2")

    def test_a_running_program_of_the_folder_postpones_the_refresh(self):
        self.run_launcher()
        self.make_user_state()
        # A real process whose program file lies in the folder, like a client still open.
        sleeper = os.path.join(self.folder, "sleeper")
        shutil.copy("/bin/sleep", sleeper)
        process = subprocess.Popen([sleeper, "600"])  # (killed below; outlasts any slow run)
        try:
            self.install_package("1.3-2", client_extra="")
            result = self.run_launcher()
            self.assertIn("still runs", result.stderr)
            self.assertEqual(self.client_run()[0], self.folder)
            self.assertEqual(read(os.path.join(self.folder, STAMP)), "1.3-1\n")
            self.assertEqual(read(os.path.join(self.folder, "update")),
                             "#!/bin/sh\n# updater 1.4\n")
        finally:
            process.kill()
            process.wait()
        self.run_launcher()
        self.assert_refreshed_with_user_state("1.3-2")

    def test_a_copy_that_fails_before_its_rename_changes_nothing_and_is_made_again(self):
        # The flush before the rename fails: the copy never becomes the folder.
        self.stub("sync", "exit 1\n")
        self.run_launcher(path_first=self.stubs, expect=1)
        self.assertFalse(os.path.exists(self.record))
        self.assertFalse(os.path.exists(self.folder))
        self.run_launcher()
        self.assertEqual(self.client_run()[0], self.folder)
        self.assertEqual(self.leftovers(), [".qalmex.lock"])

        self.make_user_state()
        self.install_package("1.3-2", client_extra="")
        self.run_launcher(path_first=self.stubs, expect=1)
        self.assertEqual(read(os.path.join(self.folder, STAMP)), "1.3-1\n")
        self.run_launcher()
        self.assert_refreshed_with_user_state("1.3-2")

    def test_a_refresh_stopped_between_its_renames_is_redone_with_the_users_files(self):
        self.run_launcher()
        self.make_user_state()
        self.install_package("1.3-2", client_extra="")
        # The user's folder is moved aside, then the start ends before the copy takes its place.
        self.stub("mv", 'case "$4" in */qalmex) exit 1 ;; esac\nexec /bin/mv "$@"\n')
        self.run_launcher(path_first=self.stubs, expect=1)
        self.assertFalse(os.path.exists(self.folder))
        self.assertIn(".qalmex.old", self.leftovers())
        self.run_launcher()
        self.assertEqual(self.client_run()[0], self.folder)
        self.assert_refreshed_with_user_state("1.3-2")

    def test_folder_location(self):
        cases = [
            ("XDG_DATA_HOME", os.path.join(self.dir, "xdg"), os.path.join(self.dir, "xdg", "qalmex")),
            ("relative XDG_DATA_HOME is ignored", "relative/share", self.folder),
            ("empty XDG_DATA_HOME is ignored", "", self.folder),
        ]
        for label, value, expected in cases:
            with self.subTest(label):
                self.run_launcher(env_extra={"XDG_DATA_HOME": value})
                self.assertEqual(self.client_run()[0], expected)

    def moved_aside(self):
        """The places of what the launcher moved aside from the folder's place."""
        return sorted(glob.glob(os.path.join(self.data_home, "qalmex.moved-aside.*", "qalmex")))

    def test_something_that_is_no_folder_in_the_folders_place_is_moved_aside(self):
        gone = os.path.join(self.dir, "gone")
        cases = [
            ("a file", lambda: write(self.folder, "the member's notes"),
             lambda path: self.assertEqual(read(path), "the member's notes")),
            ("an empty file", lambda: write(self.folder, ""),
             lambda path: self.assertEqual(read(path), "")),
            ("a link to nothing", lambda: os.symlink(gone, self.folder),
             lambda path: self.assertEqual(os.readlink(path), gone)),
        ]
        for label, make, kept in cases:
            with self.subTest(label):
                for path in self.moved_aside():
                    shutil.rmtree(os.path.dirname(path))
                make()
                result = self.run_launcher("x")
                self.assertEqual(self.client_run(), (self.folder, "0022", ["x"]))
                moved = self.moved_aside()
                self.assertEqual(len(moved), 1, moved)
                kept(moved[0])
                self.assertIn(f"qalmex: {self.folder} was not a folder; it was moved to {moved[0]}",
                              result.stderr)
                self.assertEqual(read(os.path.join(self.folder, "QLClient")),
                                 read(os.path.join(self.system, "QLClient")))
                shutil.rmtree(self.folder)

    def test_what_cannot_be_moved_aside_is_named_for_the_member_to_remove(self):
        write(self.folder, "the member's notes")
        self.stub("mktemp", "exit 1\n")
        result = self.run_launcher(path_first=self.stubs, expect=1)
        self.assertIn(f"{self.folder} is not a folder and cannot be moved aside; remove it "
                      f"(rm -- '{self.folder}') and start qalmex again", result.stderr)
        self.assertFalse(os.path.exists(self.record))
        self.assertEqual(read(self.folder), "the member's notes")
        self.assertEqual(self.moved_aside(), [])
        # Once it is gone, the next start makes the folder.
        os.remove(self.folder)
        self.run_launcher()
        self.assertEqual(self.client_run()[0], self.folder)

    def test_without_an_installed_folder_it_says_so(self):
        os.remove(os.path.join(self.system, STAMP))
        result = self.run_launcher(expect=1)
        self.assertIn("is not an installed program folder", result.stderr)
        self.assertFalse(os.path.exists(self.folder))

    def test_two_starts_at_once_make_one_folder(self):
        self.install_package("1.3-1", client_extra="sleep 1\n")
        env = dict(os.environ, HOME=self.home, QALMEX_SYSTEM_DIR=self.system,
                   QL_CLIENT_RECORD=os.devnull)
        starts = [subprocess.Popen([LAUNCHER], env=env, stderr=subprocess.PIPE, text=True)
                  for _ in range(3)]
        for start in starts:
            _, err = start.communicate(timeout=60)
            self.assertEqual(start.returncode, 0, err)
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(["QLClient", "update", "config.nxdata", STAMP]))
        self.assertEqual(self.leftovers(), [".qalmex.lock"])


if __name__ == "__main__":
    unittest.main()
