#!/usr/bin/env python3
"""Runs bench/compare on tiny matrices: good builds, a bad flag, a missing compiler, two compiler
names that slug alike, an output folder with an apostrophe, and the refusals."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
COMPARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "compare")


def load_compare():
    loader = importlib.machinery.SourceFileLoader("compare", COMPARE)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("compare", loader))
    loader.exec_module(module)
    return module


def compare(*arguments, path=None):
    environment = dict(os.environ, PATH=path or os.environ["PATH"], PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, COMPARE, *arguments], capture_output=True, text=True, timeout=300,
                          env=environment)


class Compare(unittest.TestCase):
    def test_reports_good_builds_and_names_the_skipped_ones(self):
        with tempfile.TemporaryDirectory() as scratch:
            # "g+" and "g++" slug alike; each keeps its own build and its own row.
            tools = os.path.join(scratch, "tools")
            os.mkdir(tools)
            os.symlink(shutil.which("g++"), os.path.join(tools, "g+"))
            out = os.path.join(scratch, "it's out")
            run = compare("-n", "10000", "-k", "2", "--compiler", "g++", "--compiler", "g+",
                          "--compiler", "no-such-compiler++", "--flags=-O2", "--flags=-O2 -fno-such-flag",
                          "--out", out, path=tools + os.pathsep + os.environ["PATH"])
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("n = 10000, 2 runs each, 5775223 divisibility tests per run", run.stdout)
            rows = [line for line in run.stdout.splitlines() if line.startswith("| `g+")]
            self.assertEqual(sorted(row.split(" | ")[0] for row in rows), ["| `g++`", "| `g+`"], run.stdout)
            for row in rows:
                self.assertIn("`-O2 -static`", row)
            self.assertIn("skipped g++ -O2 -fno-such-flag: the build failed", run.stderr)
            self.assertIn("skipped no-such-compiler++: compiler not found", run.stderr)
            self.assertEqual(len(os.listdir(os.path.join(out, "builds"))), 4)
            self.assertTrue(os.path.exists(os.path.join(out, "compare.md")))
            if shutil.which("gnuplot"):
                with open(os.path.join(out, "compare.png"), "rb") as png:
                    self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")

    def test_keeps_only_builds_that_print_the_right_count(self):
        compare_module = load_compare()
        a, b, c = (compare_module.Build(name, "v", "-O2", name) for name in "abc")
        right, wrong = "168 prime numbers were found between 2 and 1000", "169 prime numbers were found between 2 and 1000"
        failed = "failed: status 139, ''"
        for counts, kept in [
            ({a: {right}, b: {right}, c: {right, wrong}}, [a, b]),  # one run of c was wrong
            ({a: {wrong}, b: {wrong}, c: {right}}, [c]),  # a wrong majority
            ({a: {wrong}}, []),  # a single build
            ({a: {failed}, b: {failed}}, []),  # builds that all failed
        ]:
            with self.subTest(counts=counts):
                self.assertEqual(compare_module.counting_right(list(counts), counts, 168, 1000), kept)

    def test_refuses_an_n_out_of_range_or_too_small_to_time(self):
        for arguments, message in [(["-n", "2147483648"], "n must be from 2 to 2147483647"),
                                   (["-n", "1"], "n must be from 2 to 2147483647"),
                                   (["-n", "x"], "not an integer"),
                                   (["-n", "20", "-k", "1", "--compiler", "g++", "--flags=-O2"], "too small to time")]:
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as out:
                run = compare(*arguments, "--out", out)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertNotIn("Traceback", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
