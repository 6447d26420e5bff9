#!/usr/bin/env python3
"""Runs bench/compare on a tiny matrix: a good build, a bad flag and a missing compiler."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

COMPARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "compare")


def load_compare():
    loader = importlib.machinery.SourceFileLoader("compare", COMPARE)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("compare", loader))
    loader.exec_module(module)
    return module


class Compare(unittest.TestCase):
    def test_reports_good_builds_and_names_the_skipped_ones(self):
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run([sys.executable, COMPARE, "-n", "3000", "-k", "2", "--compiler", "g++",
                                  "--compiler", "no-such-compiler++", "--flags=-O2", "--flags=-O2 -fno-such-flag",
                                  "--out", out], capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("n = 3000, 2 runs each, 601876 divisibility tests per run", run.stdout)
            rows = [line for line in run.stdout.splitlines() if line.startswith("| g++")]
            self.assertEqual(len(rows), 1, run.stdout)
            self.assertIn("`-O2 -static`", rows[0])
            self.assertIn("skipped g++ -O2 -fno-such-flag: the build failed", run.stderr)
            self.assertIn("skipped no-such-compiler++: compiler not found", run.stderr)
            self.assertTrue(os.path.exists(os.path.join(out, "compare.md")))
            if shutil.which("gnuplot"):
                with open(os.path.join(out, "compare.png"), "rb") as png:
                    self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")

    def test_leaves_out_a_build_whose_count_differs(self):
        compare = load_compare()
        builds = [compare.Build(name, "v", "-O2", name) for name in ("a", "b", "c")]
        counts = {builds[0]: {"430 primes"}, builds[1]: {"430 primes"}, builds[2]: {"430 primes", "431 primes"}}
        self.assertEqual(compare.agreeing(builds, counts), builds[:2])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
