#!/usr/bin/env python3
"""Feeds one set of malformed tables of deliverables to every reader of the table, as the tools
meet it: bench/deliverables.py (Python), tools/deliverables.sh (under dash and busybox sh) and
cmake/Deliverables.cmake. Each must refuse the table, naming the same line, and accept the
project's own table and a well-formed one; CMake's reader must give each build fact as the
Python one reads it.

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
    # CMake's lists do not split inside brackets nor at an escaped ";": the lines after such a
    # value must still be read one by one.
    ("a duplicate key after a value holding [", "x86_64 summary a [b\nx86_64 flags\nx86_64 flags -O2\n", 3),
    ("a duplicate key after a value holding ]", "x86_64 summary a ]\nx86_64 flags\nx86_64 flags -O2\n", 3),
    ("a duplicate key after a value ending in \\", "x86_64 summary a\\\nx86_64 flags\nx86_64 flags -O2\n", 3),
    ("a malformed line after a value holding [", "x86_64 summary [\nx86_64 flags\nx86_64 fl!ags\n", 3),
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

    def test_the_cmake_reader_takes_each_fact_as_written(self):
        """benchmark_read_deliverables, as CMakeLists.txt calls it, gives every deliverable's build
        facts as bench/deliverables.py reads them, also after a value holding what CMake's lists
        take for brackets, an escape or a list's separator, or for the marks that stand for them."""
        from benchtools import deliverables
        with open(os.path.join(TOP, "deliverables.table")) as project:
            content = project.read()
        odd = "x86_64 summary x86-64 [ <lt> <open>; a\\\n"
        self.assertIn("x86_64 summary x86-64\n", content)
        path = self.table(content.replace("x86_64 summary x86-64\n", odd, 1))
        os.mkdir(os.path.join(self.scratch, "cmake"))
        shutil.copy(os.path.join(TOP, "cmake", "Deliverables.cmake"), os.path.join(self.scratch, "cmake"))
        keys = ["summary", "flags", "edition", "target", "triplet", "qemu", "proof_n"]
        script = os.path.join(self.scratch, "facts.cmake")
        with open(script, "w") as facts:
            facts.write('include("${CMAKE_CURRENT_LIST_DIR}/cmake/Deliverables.cmake")\n'
                        'benchmark_read_deliverables("${NAME}")\n'
                        'message("known=${benchmark_deliverable_known}")\n'
                        'message("names=${benchmark_deliverables}")\n'
                        'message("triplets=${benchmark_triplets}")\n'
                        + "".join('message("%s=${deliverable_%s}")\n' % (key, key) for key in keys))
        table = deliverables.read(path)
        for name in table:
            with self.subTest(name=name):
                run = subprocess.run(["cmake", "-DNAME=" + name, "-P", script], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                expected = {"known": "TRUE", "names": ";".join(table),
                            "triplets": ";".join(facts["triplet"] for facts in table.values())}
                for key in keys:
                    value = table[name].get(key, "")
                    expected[key] = ";".join(value.split()) if key in ("flags", "qemu") else value
                self.assertEqual(dict(line.split("=", 1) for line in run.stderr.splitlines()), expected)


if __name__ == "__main__":
    unittest.main()
