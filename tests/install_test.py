#!/usr/bin/env python3
"""Installs a build under a prefix, with and without DESTDIR, and runs the installed program.
Without DESTDIR a deliverable that this machine does not take is refused unless asked for.

    install_test.py BUILD_FOLDER DELIVERABLE [EMULATOR ARGS...]
"""

import os
import platform
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1)
DELIVERABLE = sys.argv.pop(1)
EMULATOR = sys.argv[1:]
del sys.argv[1:]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import deliverables  # noqa: E402

NATIVE = deliverables.for_machine(platform.machine()) == DELIVERABLE
FOREIGN_ON = ["-DBENCHMARK_INSTALL_FOREIGN=ON"]


class Install(unittest.TestCase):
    def install(self, prefix, destdir, script_options):
        """Runs cmake --install, or the install script with the options given; returns the run."""
        env = {name: value for name, value in os.environ.items() if name != "DESTDIR"}
        if destdir is not None:
            env["DESTDIR"] = destdir
        if script_options is None:
            command = ["cmake", "--install", BUILD, "--prefix", prefix]
        else:
            command = ["cmake"] + script_options + ["-DCMAKE_INSTALL_PREFIX=" + prefix, "-P",
                                                    os.path.join(BUILD, "cmake_install.cmake")]
        return subprocess.run(command, capture_output=True, text=True, env=env)

    def test_installs_the_program_as_benchmark_with_its_man_page(self):
        # prefix (under the scratch folder where it is None), DESTDIR used, install script's
        # options (None: cmake --install), whether it installs.
        cases = [
            ("/usr/local", True, None, True),
            ("/opt/benchmark", True, None, True),
            (None, False, None, NATIVE),
            (None, False, FOREIGN_ON, True),
        ]
        for prefix, use_destdir, script_options, installs in cases:
            with self.subTest(prefix=prefix, destdir=use_destdir, options=script_options), \
                    tempfile.TemporaryDirectory() as scratch:
                if prefix is None:
                    prefix = os.path.join(scratch, "prefix")
                run = self.install(prefix, scratch if use_destdir else None, script_options)
                root = scratch + prefix if use_destdir else prefix
                installed = sorted(os.path.relpath(os.path.join(folder, name), root)
                                   for folder, _, names in os.walk(root) for name in names)
                if not installs:
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn("not installing benchmark-%s as bin/benchmark" % DELIVERABLE,
                                  " ".join(run.stderr.split()))
                    self.assertIn("-DBENCHMARK_INSTALL_FOREIGN=ON", run.stderr)
                    self.assertEqual(installed, [])
                    continue
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(installed, ["bin/benchmark", "share/man/man1/benchmark.1"])
                program = os.path.join(root, "bin", "benchmark")
                self.assertTrue(os.access(program, os.X_OK))
                ran = subprocess.run(EMULATOR + [program, "100"], capture_output=True, text=True)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                self.assertTrue(ran.stdout.endswith("\n25 prime numbers were found between 2 and 100\n"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
