#!/usr/bin/env python3
"""Tests the counting plugin (bench/count_sites.c) and bench/work_count.py's full-n mode as their
users meet them: the plugin under a stand-in for qemu that offers any interface version and
arguments (plugin_host.c), and under the real qemu; work_count.py where the emulator cannot load
plugins (qemu-without-plugins, as Debian 13's qemu-user) and where no C compiler builds it.

    plugin_test.py --objdump GNU_OBJDUMP -- EMULATOR [ARGS...] EXECUTABLE
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
WORK_COUNT = os.path.join(HERE, "..", "..", "bench", "work_count.py")
WITHOUT_PLUGINS = os.path.join(HERE, "qemu-without-plugins")
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import work_count  # noqa: E402

OBJDUMP = None
COMMAND = None  # the emulator with its arguments, then the executable


def work_count_run(*arguments, path=None):
    environment = dict(os.environ, PATH=path or os.environ["PATH"], PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, WORK_COUNT, "--objdump", OBJDUMP, *arguments],
                          capture_output=True, text=True, timeout=600, env=environment)


class Host(unittest.TestCase):
    """The plugin installed by plugin_host, which stands for qemu."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="plugin_test.")
        cls.host = os.path.join(cls.scratch, "plugin_host")
        compiler = next(filter(None, map(shutil.which, work_count.PLUGIN_COMPILERS)), None)
        if compiler is None:
            raise unittest.SkipTest("no C compiler to build the stand-in for qemu")
        # Warnings as errors: the plugin is to build cleanly wherever work_count.py builds it.
        subprocess.run([compiler, "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-o", cls.host,
                        os.path.join(HERE, "plugin_host.c")], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def install(self, versions, *arguments):
        return subprocess.run([self.host, *map(str, versions), *arguments], capture_output=True, text=True)

    def test_interface_versions(self):
        # (qemu's oldest, qemu's newest) -> whether the plugin, written for version 1, installs.
        for versions, installs in [((1, 1), True), ((0, 1), True), ((0, 2), True),
                                   ((2, 3), False), ((0, 0), False)]:
            with self.subTest(versions=versions):
                run = self.install(versions, "site=0x1000")
                if installs:
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertIn("count_sites: loaded with 1 site, plugin interface 1 (qemu offers %d to %d)\n"
                                  % versions, run.stdout)
                else:
                    self.assertEqual((run.returncode, run.stdout), (1, ""))
                    self.assertEqual(run.stderr, "count_sites: this qemu offers plugin interface versions %d to %d; "
                                     "the plugin is written for version 1\n" % versions)

    def test_bad_arguments_are_refused(self):
        too_many = ["site=0x%x" % address for address in range(1, 258)]
        for arguments, message in [
                ([], "no site=0xADDR given: nothing to count"),
                (["site=1000"], "site=1000: the site must be a hexadecimal address such as site=0x40188d"),
                (["site=0x"], "site=0x: the site must be a hexadecimal address"),
                (["site=0x10g0"], "site=0x10g0: the site must be a hexadecimal address"),
                (["site=0x-1"], "site=0x-1: the site must be a hexadecimal address"),
                (["site= 0x10"], "site= 0x10: the site must be a hexadecimal address"),
                (["site=0x10000000000000000"], "site=0x10000000000000000: the address does not fit in 64 bits"),
                (["site=0x1000", "site=0x01000"], "site=0x01000: the site is given twice"),
                (["site=0x1000", "sites=0x1004"], "unknown argument sites=0x1004 (only site=0xADDR)"),
                (too_many, "more than 256 sites")]:
            with self.subTest(arguments=arguments[:3]):
                run = self.install((1, 1), *arguments)
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertTrue(run.stderr.startswith("count_sites: " + message), run.stderr)

    def test_every_translation_counts(self):
        # The host translates 0x1000 and 0x1004 twice and runs the translations 3 and 2 times;
        # 0x2000 is never translated.
        run = self.install((1, 1), "site=0x1004", "site=0x2000", "site=0x1000")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout.splitlines()[1:], [
            "count_sites: site 0x1004 executed 5 translated 2",
            "count_sites: site 0x2000 executed 0 translated 0",
            "count_sites: site 0x1000 executed 5 translated 2"])


class RealQemu(unittest.TestCase):
    """The plugin loaded by the real emulator, where it can load plugins."""

    def setUp(self):
        reason = work_count.plugins_unavailable(COMMAND[:-1])
        if reason:
            self.skipTest(reason)

    def test_bad_site_stops_qemu(self):
        plugin = work_count.build_plugin() + ",site=0x40zz"
        run = subprocess.run(COMMAND[:-1] + ["-plugin", plugin, COMMAND[-1], "100"], capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(run.stdout, "")
        self.assertIn("count_sites: site=0x40zz: the site must be a hexadecimal address", run.stderr)

    def test_full_n_counts_at_the_n_asked(self):
        run = work_count_run("--full-n", "5000", "--require-full", "--", *COMMAND)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertRegex(run.stdout, r"\n669 prime numbers were found between 2 and 5000\n"
                         r"n = 5000: [0-9]+ divisions, the specified work \(.*\)\n$")

    def test_ctrl_c_exits_130_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as temporary:
            process = subprocess.Popen(
                [sys.executable, WORK_COUNT, "--objdump", OBJDUMP, "--full-n", "304500", "--", *COMMAND],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                env=dict(os.environ, TMPDIR=temporary, PYTHONDONTWRITEBYTECODE="1"))
            # Interrupted once the full count runs: its log is in the plugin's folder.
            while process.poll() is None and not any(name.startswith("plugin.") for _, _, names in
                                                     os.walk(temporary) for name in names):
                time.sleep(0.05)
            os.killpg(process.pid, signal.SIGINT)  # as the terminal sends it: to the whole group
            stdout, stderr = process.communicate(timeout=120)
            self.assertEqual((process.returncode, stdout, stderr), (130, "", "work_count: interrupted\n"))
            self.assertEqual(os.listdir(temporary), [])
            with self.assertRaises(ProcessLookupError):  # the emulator went too
                os.killpg(process.pid, 0)


    def test_ctrl_c_while_the_plugin_builds_leaves_nothing(self):
        # A compiler stopped half way leaves its temporary files (gcc's ccXXXXXX.s): a stand-in
        # that makes one in $TMPDIR and waits shows where they go.
        with tempfile.TemporaryDirectory() as temporary, tempfile.TemporaryDirectory() as stand_in:
            with open(os.path.join(stand_in, "cc"), "w") as script:
                script.write('#!/bin/sh\n: > "${TMPDIR:-/tmp}/ccstandin.s"\nexec sleep 60\n')
            os.chmod(os.path.join(stand_in, "cc"), 0o755)
            process = subprocess.Popen(
                [sys.executable, WORK_COUNT, "--objdump", OBJDUMP, "--full-n", "5000", "--", *COMMAND],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                env=dict(os.environ, TMPDIR=temporary, PYTHONDONTWRITEBYTECODE="1",
                         PATH=stand_in + os.pathsep + os.environ["PATH"]))
            while process.poll() is None and not any("ccstandin.s" in names for _, _, names in os.walk(temporary)):
                time.sleep(0.05)
            os.killpg(process.pid, signal.SIGINT)
            stdout, stderr = process.communicate(timeout=120)
            self.assertEqual((process.returncode, stdout, stderr), (130, "", "work_count: interrupted\n"))
            self.assertEqual(os.listdir(temporary), [])


class Fallback(unittest.TestCase):
    """work_count.py --full-n where the emulator cannot count with the plugin."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="plugin_test.")
        # Nothing on the PATH: no C compiler; the emulator and objdump named by their paths.
        cls.empty = os.path.join(cls.scratch, "empty")
        os.mkdir(cls.empty)
        # First on the PATH: a C compiler that fails.
        cls.broken = os.path.join(cls.scratch, "broken")
        os.mkdir(cls.broken)
        with open(os.path.join(cls.broken, "cc"), "w") as script:
            script.write("#!/bin/sh\necho 'cc: fatal error: out of order' >&2\nexit 1\n")
        os.chmod(os.path.join(cls.broken, "cc"), 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def cases(self):
        """(what, command, PATH, the reason work_count.py gives)"""
        emulator = [shutil.which(COMMAND[0])] + COMMAND[1:-1]
        return [
            ("qemu without plugins", [WITHOUT_PLUGINS] + COMMAND, None,
             "qemu-without-plugins here cannot load plugins (qemu: unknown option 'plugin')"),
            ("no C compiler", emulator + [COMMAND[-1]], self.empty,
             "no C compiler to build the counting plugin (cc, gcc, clang)"),
            ("a failing C compiler", COMMAND, self.broken + os.pathsep + os.environ["PATH"],
             "the counting plugin did not build with %s/cc: cc: fatal error: out of order" % self.broken)]

    def test_says_why_and_counts_at_small_n(self):
        for what, command, path, reason in self.cases():
            with self.subTest(what):
                run = work_count_run("--full-n", "304500", "--second-n", "1500", "--", *command, path=path)
                self.assertEqual(run.stderr, reason + ": counting exactly at n = 1000 and 1500 instead\n")
                self.assertEqual(run.returncode, 0)
                self.assertEqual(re.findall(r"(?m)^n = ([0-9]+): [0-9]+ divisions, the specified work", run.stdout),
                                 ["1000", "1500"])

    def test_require_full_gives_up(self):
        for what, command, path, reason in self.cases():
            with self.subTest(what):
                run = work_count_run("--full-n", "304500", "--require-full", "--", *command, path=path)
                self.assertEqual((run.returncode, run.stdout), (77, ""))
                self.assertEqual(run.stderr, "cannot count at n = 304500: %s\n" % reason)

    def test_require_full_needs_full_n(self):
        run = work_count_run("--require-full", "--", *COMMAND)
        self.assertEqual((run.returncode, run.stdout), (2, ""))
        self.assertIn("--require-full needs --full-n", run.stderr)


def main():
    global OBJDUMP, COMMAND
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("command", nargs="+")
    options, rest = parser.parse_known_args()
    OBJDUMP, COMMAND = shutil.which(options.objdump) or options.objdump, options.command
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
