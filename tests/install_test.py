#!/usr/bin/env python3
"""Installs a build under a prefix and DESTDIR and runs the installed program.

    install_test.py BUILD_FOLDER [EMULATOR ARGS...]
"""

import os
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1)
EMULATOR = sys.argv[1:]
del sys.argv[1:]


class Install(unittest.TestCase):
    def test_installs_the_program_as_benchmark_with_its_man_page(self):
        for prefix in ["/usr/local", "/opt/benchmark"]:
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as destdir:
                subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True,
                               env=dict(os.environ, DESTDIR=destdir))
                root = destdir + prefix
                program = os.path.join(root, "bin", "benchmark")
                self.assertTrue(os.access(program, os.X_OK))
                self.assertTrue(os.path.isfile(os.path.join(root, "share", "man", "man1", "benchmark.1")))
                installed = sorted(os.path.relpath(os.path.join(folder, name), root)
                                   for folder, _, names in os.walk(root) for name in names)
                self.assertEqual(installed, ["bin/benchmark", "share/man/man1/benchmark.1"])
                run = subprocess.run(EMULATOR + [program, "100"], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(run.stdout.endswith("\n25 prime numbers were found between 2 and 100\n"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
