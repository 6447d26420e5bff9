#!/usr/bin/env python3
"""Feeds one set of malformed tables of deliverables to every reader of the table, as the tools
meet it: bench/deliverables.py (Python), tools/deliverables.sh (under dash and busybox sh) and
cmake/Deliverables.cmake. Each must refuse the table, naming the same line, and accept the
project's own table and a well-formed one.

    table_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
GOOD = "# a comment\n\nx86_64 summary x86-64\nx86_64 flags\nx86_64 target defined(a) && b; c\ni386 summary  two  spaces\n"

# (what, the table, the line each reader names)
MALFORMED = [
    ("a name with no key", GOOD + "armel\n", 7),
    ("an indented comment", "x86_64 summary x\n  # not a comment\n", 2),
    ("a blank line of spaces", "x86_64 summary x\n \n", 2),
    ("a duplicate key", GOOD + "x86_64 flags -O2\n", 7),
    ("CRLF line ends", "x86_64 summary x\r\nx86_64 flags\r\n", 1),
    ("a tab between the fields", GOOD.replace("x86_64 flags", "x86_64\tflags"), 4),
    ("two spaces after the name", "x86_64  summary x\n", 1),
    ("a capital in the name", "# c\nX86 summary x\n", 2),
    ("a key starting with a digit", "x86_64 9summary x\n", 1),
]


def readers():
    """(name, command that checks the table at a path): every reader of the table."""
    found = [("python", lambda path: [sys.executable, os.path.join(TOP, "bench", "deliverables.py"), path]),
             ("cmake", lambda path: ["cmake", "-DBENCHMARK_TABLE=" + path, "-P",
                                     os.path.join(TOP, "cmake", "Deliverables.cmake")])]
    for shell in ("dash", "busybox"):
        if shutil.which(shell):
            found.append((shell, lambda path, shell=shell: [shell] + (["sh"] if shell == "busybox" else []) + [
                "-c", 'set -eu; top=$1; deliverables_table=$2; . "$top/tools/deliverables.sh"; deliverable_names',
                "sh", TOP, path]))
    return found


class Readers(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="table_test.")
        self.addCleanup(shutil.rmtree, self.scratch)

    def table(self, content):
        path = os.path.join(self.scratch, "deliverables.table")
        with open(path, "w", newline="") as output:
            output.write(content)
        return path

    def test_every_reader_refuses_a_malformed_line_naming_it(self):
        for what, content, line in MALFORMED:
            path = self.table(content)
            for reader, command in readers():
                with self.subTest(what, reader=reader):
                    run = subprocess.run(command(path), capture_output=True, text=True)
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn("%s:%d: " % (path, line), run.stderr)
                    self.assertNotIn("Traceback", run.stderr)

    def test_every_reader_takes_a_well_formed_table(self):
        for what, path in [("the project's", os.path.join(TOP, "deliverables.table")), ("a small one", self.table(GOOD))]:
            for reader, command in readers():
                with self.subTest(what, reader=reader):
                    run = subprocess.run(command(path), capture_output=True, text=True)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
