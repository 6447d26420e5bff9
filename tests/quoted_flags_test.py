#!/usr/bin/env python3
"""Builds the deliverable with flags that hold quotes and checks the recorded build line.

    quoted_flags_test.py SOURCE_FOLDER BUILD_FOLDER DELIVERABLE CXX_COMPILER
"""

import os
import shutil
import subprocess
import sys
import unittest

SOURCE, BUILD, DELIVERABLE, COMPILER = sys.argv[1:5]
del sys.argv[1:5]


class QuotedFlags(unittest.TestCase):
    def test_quotes_in_the_flags_reach_the_recorded_build_line(self):
        shutil.rmtree(BUILD, ignore_errors=True)
        self.addCleanup(shutil.rmtree, BUILD, ignore_errors=True)
        flags = '-DQUOTED="y" -DBENCHMARK_UNUSED="a\\\\b"'
        subprocess.run(["cmake", "-S", SOURCE, "-B", BUILD, "-DCMAKE_CXX_COMPILER=" + COMPILER,
                        "-DCMAKE_CXX_FLAGS=" + flags, "-DBENCHMARK_DELIVERABLE=" + DELIVERABLE, "-DBENCHMARK_TESTS=OFF", "-DBENCHMARK_DELIVERABLE_DIR=" + BUILD],
                       check=True, capture_output=True)
        build = subprocess.run(["cmake", "--build", BUILD, "--target", "benchmark"], capture_output=True, text=True)
        self.assertEqual(build.returncode, 0, build.stdout + build.stderr)
        executable = os.path.join(BUILD, "benchmark-" + DELIVERABLE)
        recorded = subprocess.run(["readelf", "-p", ".benchmark.build", executable], capture_output=True, text=True,
                                  check=True).stdout
        self.assertIn(" with %s -O3" % flags, recorded)
        run = subprocess.run([executable, "100"], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertTrue(run.stdout.endswith("\n25 prime numbers were found between 2 and 100\n"), run.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
