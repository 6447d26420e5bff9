#!/usr/bin/env python3
"""Runs bench/compare on tiny matrices: good builds, a flag set that swaps in a kernel doing less
work, a bad flag, a missing compiler, two compiler names that slug alike, an output folder with
an apostrophe, a build that cannot be counted, and the refusals."""

import csv
import importlib.machinery
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "bench", "compare")
# Links a kernel that tries odd divisors only ahead of the real one: the right counts, half the work.
CHEAT = "-O2 -Wl,--allow-multiple-definition " + os.path.join(HERE, "work_count", "odd_divisors.cpp")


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
    def test_ranks_only_builds_that_do_the_specified_work_and_names_the_skipped_ones(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "it's out")
            run = compare("-n", "10000", "-k", "2", "--compiler", "g++", "--compiler", "no-such-compiler++",
                          "--flags=-O2", "--flags=-O2 -fno-such-flag", "--flags=" + CHEAT, "--out", out)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("n = 10000, 2 runs each, 5775223 divisibility tests per run", run.stdout)
            self.assertRegex(run.stdout, r"(?m)^Machine: .*, governor .*, kernel Linux ")
            rows = [line.split(" | ") for line in run.stdout.splitlines() if line.startswith("| <code>g++")]
            self.assertEqual(len(rows), 2, run.stdout)
            honest, cheat = rows
            self.assertEqual(honest[2:4], ["<code>-O2 -static</code>", "specified"], "the ranked build comes first")
            self.assertEqual(honest[-1], "1.00 |")
            self.assertTrue(cheat[3].startswith("**other work, not ranked**"), cheat)
            # About half the work (38,180 divisions with GCC 12, 38,678 with GCC 14).
            counted = re.search(r"(\d+) divisions at n = 1000 \(T\(n\) = 78022\)", cheat[3])
            self.assertIsNotNone(counted, cheat)
            self.assertLess(int(counted.group(1)), 77024 * 0.6)
            self.assertEqual(cheat[-1], "— |")
            self.assertIn("skipped g++ -O2 -fno-such-flag: the build failed", run.stderr)
            self.assertIn("skipped no-such-compiler++: compiler not found", run.stderr)
            self.assertEqual(len(os.listdir(os.path.join(out, "builds"))), 3)

            with open(os.path.join(out, "compare.json")) as document:
                exported = json.load(document)
            self.assertEqual((exported["n"], exported["runs"]), (10000, 2))
            self.assertEqual(set(exported["machine"]), {"cpu", "architecture", "governor", "kernel"})
            self.assertEqual([r["work"]["verdict"] for r in exported["results"]], ["specified", "other"])
            for result in exported["results"]:
                self.assertEqual(len(result["times"]), 2)
                self.assertEqual(result["median"], sorted(result["times"])[0] / 2 + sorted(result["times"])[1] / 2)
                self.assertTrue({"command", "mean", "stddev", "min", "max"} <= set(result))
            self.assertIsNone(exported["results"][1]["vs_fastest"])
            with open(os.path.join(out, "compare.csv"), newline="") as table:
                runs = list(csv.DictReader(table))
            self.assertEqual(len(runs), 4)
            self.assertEqual({run["work"] for run in runs}, {"specified", "other"})
            self.assertTrue(os.path.exists(os.path.join(out, "compare.md")))
            if shutil.which("gnuplot"):
                with open(os.path.join(out, "compare.png"), "rb") as png:
                    self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")

    def test_builds_that_cannot_be_counted_are_marked_and_not_ranked(self):
        with tempfile.TemporaryDirectory() as scratch:
            # "g+" and "g++" slug alike; each keeps its own build and its own row.
            tools = os.path.join(scratch, "tools")
            os.mkdir(tools)
            os.symlink(shutil.which("g++"), os.path.join(tools, "g+"))
            run = compare("-n", "10000", "-k", "1", "--compiler", "g++", "--compiler", "g+", "--flags=-O2",
                          "--counter", "no-such-qemu", "--out", os.path.join(scratch, "out"),
                          path=tools + os.pathsep + os.environ["PATH"])
            self.assertEqual(run.returncode, 0, run.stderr)
            rows = [line for line in run.stdout.splitlines() if line.startswith("| <code>g+")]
            self.assertEqual(sorted(row.split(" | ")[0] for row in rows), ["| <code>g++</code>", "| <code>g+</code>"])
            for row in rows:
                self.assertIn("**not counted, not ranked**: cannot run no-such-qemu", row)
                self.assertTrue(row.endswith("| — |"), row)
            self.assertEqual(len(os.listdir(os.path.join(scratch, "out", "builds"))), 2)

    def test_keeps_only_builds_that_print_the_right_count(self):
        compare_module = load_compare()
        a, b, c = (compare_module.Build(name, "v", "-O2", name, name) for name in "abc")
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
