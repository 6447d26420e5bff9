#!/usr/bin/env python3
"""Runs bench/kernel_overhead briefly against a build, also one whose cache names no C compiler,
one found where ./setup builds, and where there is none; its refusals and Ctrl-C.

    kernel_overhead_test.py BUILD_FOLDER
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from benchtools.limits import N_MIN, N_MAX, K_MIN, K_MAX

BUILD = sys.argv.pop(1)
BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")
TOOL = os.path.join(BENCH, "kernel_overhead")

RESULT = r"n = 20000, 1 runs each: .* ratio \d+\.\d{3}\n"


def run_tool(*arguments, tool=TOOL, **environment):
    return subprocess.run([sys.executable, tool, *arguments], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1", **environment))


def cache_text():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        return cache.read()


def build_folder(parent, text):
    os.makedirs(parent, exist_ok=True)
    with open(os.path.join(parent, "CMakeCache.txt"), "w") as cache:
        cache.write(text)
    return parent


def checkout(scratch, build=None):
    """A copy of bench/ in a checkout of its own, with the build's cache at build (a path in it)."""
    root = os.path.join(scratch, "checkout")
    shutil.copytree(BENCH, os.path.join(root, "bench"), ignore=shutil.ignore_patterns("__pycache__"))
    if build is not None:
        build_folder(os.path.join(root, build), cache_text())
    return os.path.join(root, "bench", "kernel_overhead")


class KernelOverhead(unittest.TestCase):
    def test_compares_with_plain_c_with_or_without_a_c_compiler_in_the_build(self):
        without_c = re.sub(r"(?m)^CMAKE_C_COMPILER:.*\n", "", cache_text())
        for name, text in [("as built", cache_text()), ("no C compiler", without_c)]:
            with self.subTest(name), tempfile.TemporaryDirectory() as build:
                run = run_tool("--build", build_folder(build, text), "-n", "20000", "-k", "1")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertRegex(run.stdout, RESULT)

    def test_without_build_named_takes_the_preset_build_or_the_one_setup_made(self):
        for build in [os.path.join("build", "x86_64"), os.path.join("build", "setup", "x86_64")]:
            with self.subTest(build), tempfile.TemporaryDirectory() as scratch:
                run = run_tool("-n", "20000", "-k", "1", tool=checkout(scratch, build))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertRegex(run.stdout, RESULT)

    def test_says_what_to_run_where_the_build_is_not_there(self):
        missing_deliverable = re.sub(r"(?m)^(BENCHMARK_DELIVERABLE_DIR:[A-Z]+=).*$", r"\1/nonexistent", cache_text())
        with tempfile.TemporaryDirectory() as scratch:
            no_build = checkout(scratch)
            empty = os.path.join(scratch, "empty")
            os.mkdir(empty)
            for name, arguments, tool, message in [
                    ("no build at all", [], no_build, "neither build/x86_64 nor build/setup/x86_64 in "),
                    ("a folder that is no build", ["--build", empty], TOOL, "%s is not a CMake build folder" % empty),
                    ("a build not built", ["--build", build_folder(os.path.join(scratch, "unbuilt"),
                                                                   missing_deliverable)], TOOL,
                     "/nonexistent/benchmark-"),
            ]:
                with self.subTest(name):
                    run = run_tool(*arguments, tool=tool)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertEqual(run.stdout, "")
                    self.assertIn(message, run.stderr)
                    self.assertRegex(run.stderr, r"^kernel_overhead: .*(run \./setup first|cmake --build )")
                    self.assertEqual(run.stderr.count("\n"), 1, "one line, no traceback")

    def test_refuses_n_and_k_out_of_their_limits(self):
        n_range, k_range = "n must be from %d to %d" % (N_MIN, N_MAX), "k must be from %d to %d" % (K_MIN, K_MAX)
        for arguments, message in [(["-k", str(K_MIN - 1)], k_range), (["-k", str(K_MAX + 1)], k_range),
                                   (["-n", str(N_MIN - 1)], n_range), (["-n", str(N_MAX + 1)], n_range),
                                   (["-n", "1e5"], "not an integer"), (["--no-such-option"], "unrecognized")]:
            with self.subTest(arguments=arguments):
                run = run_tool("--build", BUILD, *arguments)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertIn(message, run.stderr)
        run = run_tool("-h")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertTrue(run.stdout.startswith("usage: kernel_overhead "))

    def test_ctrl_c_exits_130_with_one_line_and_leaves_no_scratch_folder(self):
        with tempfile.TemporaryDirectory() as temporary:
            process = subprocess.Popen([sys.executable, TOOL, "--build", BUILD, "-n", "100000", "-k", "50"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                       start_new_session=True,
                                       env=dict(os.environ, TMPDIR=temporary, PYTHONDONTWRITEBYTECODE="1"))
            first_round = process.stderr.readline()
            os.killpg(process.pid, signal.SIGINT)  # as the terminal sends it: to the whole group
            _, stderr = process.communicate(timeout=60)
            self.assertTrue(first_round.startswith("round 1/50: "), first_round)
            self.assertEqual((process.returncode, stderr), (130, "kernel_overhead: interrupted\n"))
            self.assertEqual(os.listdir(temporary), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
