#!/usr/bin/env python3
"""scripts/dosbox-play.sh checks both pictures with the picture tool before it starts DOSBox, and
says what the intro would do with pictures it would not show as they are meant.

The script runs from a copy of the checkout's layout whose install step, cmake and dosbox are
stand-ins (dosbox writes down that it was started), with the build's real intro-picture and
intro; nothing is installed, built or shown.

    dosbox_play_test.py SOURCE_DIR BIN_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, BIN = (os.path.abspath(a) for a in sys.argv[1:3])


def stand_in(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


class DosboxPlay(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="intro-dosbox-play-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "dosbox-play.sh"), os.path.join(self.root, "scripts"))
        stand_in(os.path.join(self.root, "scripts", "install-deps.sh"), "exit 0")
        os.makedirs(os.path.join(self.root, "build", "platform", "msdos"))
        with open(os.path.join(self.root, "build", "platform", "msdos", "INTRO.COM"), "wb") as f:
            f.write(b"\xc3")
        os.symlink(BIN, os.path.join(self.root, "build", "bin"))
        tools = os.path.join(self.root, "tools")
        os.makedirs(tools)
        stand_in(os.path.join(tools, "cmake"), "exit 0")
        self.started = os.path.join(self.root, "dosbox-started")
        stand_in(os.path.join(tools, "dosbox"), f"echo \"$@\" > '{self.started}'")
        self.env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"])
        self.pictures = os.path.join(self.root, "pictures")
        os.makedirs(self.pictures)

    def play(self, *args):
        return subprocess.run(["bash", os.path.join(self.root, "scripts", "dosbox-play.sh"), *args],
                              cwd=self.root, env=self.env, capture_output=True, text=True, timeout=120)

    def picture(self, name, source):
        shutil.copy(os.path.join(SOURCE, "samples", source), os.path.join(self.pictures, name))

    def test_good_pictures_start_dosbox(self):
        self.picture("KELU.DAT", "kelu.dat")
        self.picture("ra07.dat", "ra07.dat")
        run = self.play("pictures")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.exists(self.started), run.stderr)
        self.assertNotIn("would", run.stderr)

    def test_pictures_the_intro_would_not_show_are_named_and_dosbox_not_started(self):
        jpeg = os.path.join(self.root, "photo.jpg")
        subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(SOURCE, "docs", "intro.png"), jpeg], check=True)
        # Each case: the two files, what the script must say the intro would do, and why.
        cases = [
            ("a JPEG renamed kelu.dat", jpeg, "ra07.dat", "would not show both pictures", "is a JPEG image"),
            ("two JPEGs", jpeg, jpeg, "would show nothing: a black screen", "is a JPEG image"),
        ]
        for what, kelu, ra07, verdict, reason in cases:
            with self.subTest(what):
                for name, source in (("kelu.dat", kelu), ("ra07.dat", ra07)):
                    shutil.copy(source if os.path.isabs(source) else os.path.join(SOURCE, "samples", source),
                                os.path.join(self.pictures, name))
                run = self.play("pictures")
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(verdict, run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertIn("--anyway", run.stderr)
                self.assertFalse(os.path.exists(self.started), run.stderr)

                anyway = self.play("--anyway", "pictures")
                self.assertEqual(anyway.returncode, 0, anyway.stderr)
                self.assertIn(verdict, anyway.stderr)
                self.assertTrue(os.path.exists(self.started), anyway.stderr)
                os.remove(self.started)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
