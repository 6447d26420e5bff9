#!/usr/bin/env python3
"""Runs tools/presets as a developer does: writing the presets, checking them, and its refusals."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

from benchtools import deliverables

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(TOP, "tools", "presets")


def presets(*arguments):
    return subprocess.run([sys.executable, TOOL, *arguments], capture_output=True, text=True)


class Presets(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.file = os.path.join(self.folder.name, "CMakePresets.json")

    def test_help_and_bad_arguments(self):
        for arguments, status, stdout, stderr in [
            (["-h"], 0, "usage: ", ""),
            (["--bogus"], 2, "", "unrecognized arguments: --bogus"),
        ]:
            with self.subTest(arguments):
                run = presets(*arguments)
                self.assertEqual(run.returncode, status)
                self.assertIn(stdout, run.stdout)
                self.assertIn(stderr, run.stderr)
                if not stdout:
                    self.assertEqual(run.stdout, "")

    def test_writes_a_workflow_for_every_deliverable_that_check_then_accepts(self):
        run = presets("--output", self.file)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))
        self.assertEqual(os.listdir(self.folder.name), ["CMakePresets.json"])
        with open(self.file) as written:
            workflows = {preset["name"]: preset for preset in json.load(written)["workflowPresets"]}
        expected = set(deliverables.NAMES) | {"sanitize", "sanitize-classic", "project"}
        expected |= {name + "-native" for name in deliverables.NAMES if name != deliverables.for_machine("x86_64")}
        self.assertEqual(set(workflows), expected)
        self.assertEqual([step["type"] for step in workflows["project"]["steps"]], ["configure", "build", "test"])
        run = presets("--check", "--output", self.file)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))

    def test_check_refuses_a_stale_or_missing_file_and_leaves_it_alone(self):
        self.assertEqual(presets("--output", self.file).returncode, 0)
        with open(self.file) as written:
            stale = json.load(written)
        stale["workflowPresets"].pop()
        stale = json.dumps(stale, indent=2) + "\n"
        with open(self.file, "w") as out:
            out.write(stale)
        for name, path in [("stale", self.file), ("missing", os.path.join(self.folder.name, "none.json"))]:
            with self.subTest(name):
                run = presets("--check", "--output", path)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, "tools/presets: %s does not match deliverables.table; run tools/presets "
                                 "to write it\n" % path)
        with open(self.file) as kept:
            self.assertEqual(kept.read(), stale)
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, "none.json")))

    def test_an_output_it_must_not_write_is_a_clear_failure_and_stays_as_it_was(self):
        link = os.path.join(self.folder.name, "link.json")
        os.symlink(os.path.join(self.folder.name, "elsewhere.json"), link)
        fifo = os.path.join(self.folder.name, "fifo")
        os.mkfifo(fifo)
        cases = [  # (output, what the refusal says)
            (os.path.join(self.folder.name, "no such folder", "CMakePresets.json"), "No such file"),
            (fifo, "is not a regular file"),  # as a device would be: never swapped for a file
            (self.folder.name, "is not a regular file"),
            (link, "is not a regular file"),
        ]
        for path, said in cases:
            with self.subTest(output=path):
                run = presets("--output", path)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, "")
                self.assertTrue(run.stderr.startswith("tools/presets: cannot write %s: " % path), run.stderr)
                self.assertIn(said, run.stderr)
                self.assertNotIn("Traceback", run.stderr)
        self.assertTrue(os.path.islink(link))
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["fifo", "link.json"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
