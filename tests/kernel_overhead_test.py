#!/usr/bin/env python3
"""Runs bench/kernel_overhead briefly against a build, also one whose cache names no C compiler.

    kernel_overhead_test.py BUILD_FOLDER
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1)
TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "kernel_overhead")


class KernelOverhead(unittest.TestCase):
    def test_compares_with_plain_c_with_or_without_a_c_compiler_in_the_build(self):
        with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
            entries = cache.read()
        without_c = re.sub(r"(?m)^CMAKE_C_COMPILER:.*\n", "", entries)
        for name, text in [("as built", entries), ("no C compiler", without_c)]:
            with self.subTest(name), tempfile.TemporaryDirectory() as build:
                with open(os.path.join(build, "CMakeCache.txt"), "w") as cache:
                    cache.write(text)
                run = subprocess.run([sys.executable, TOOL, "--build", build, "-n", "20000", "-k", "1"],
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertRegex(run.stdout, r"n = 20000, 1 runs each: .* ratio \d+\.\d{3}\n")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
