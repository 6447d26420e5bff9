#!/usr/bin/env python3
"""Tests the counting plugin (bench/benchtools/proof/count_sites.c) and bench/work_count.py's full-n
mode as their users meet them: the plugin under a stand-in for qemu that offers any interface
version and arguments (plugin_host.c), and under the real qemu; work_count.py where the emulator
cannot load plugins (qemu-without-plugins, as Debian 13's qemu-user) and where no C compiler builds it.

    plugin_test.py --objdump GNU_OBJDUMP -- EMULATOR [ARGS...] EXECUTABLE
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from benchtools import limits
from benchtools.proof import proofs, work_count

HERE = os.path.dirname(os.path.abspath(__file__))
WORK_COUNT = os.path.join(HERE, "..", "..", "bench", "work_count.py")
WITHOUT_PLUGINS = os.path.join(HERE, "qemu-without-plugins")

OBJDUMP = None
COMMAND = None  # the emulator with its arguments, then the executable


def work_count_run(*arguments, path=None, prefix=(), **variables):
    """work_count.py run as a user runs it, after the words of prefix (a wrapper that prepares
    the machine), with the environment's variables changed as given (None: removed)."""
    environment = dict(os.environ, PATH=path or os.environ["PATH"], PYTHONDONTWRITEBYTECODE="1")
    environment.pop("CC", None)
    for name, value in variables.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    return subprocess.run([*prefix, sys.executable, WORK_COUNT, "--objdump", OBJDUMP, *arguments],
                          capture_output=True, text=True, timeout=600, env=environment)


def script(path, text):
    """An executable shell script at path."""
    with open(path, "w") as file:
        file.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)
    return path


def noexec_mounts(*folders):
    """A prefix that runs a command in a mount namespace of its own where each folder is mounted
    again over itself noexec, as a hardened /tmp is: what it holds stays there, this checkout and
    its build too where they live under it (qemu reads the executable, it does not exec it); None
    where this user cannot make one."""
    prefix = ["unshare", "--mount", "sh", "-c",
              'for folder in $1; do mount --bind "$folder" "$folder" && mount -o remount,bind,noexec "$folder" '
              '|| exit 125; done; shift; exec "$@"',
              "sh", " ".join(folders)]
    try:
        works = subprocess.run(prefix + ["true"], capture_output=True).returncode == 0
    except OSError:
        works = False
    return prefix if works else None


def running(pid):
    """Whether process pid runs: one that has ended but is not yet reaped (a zombie, left to
    init once its parent is gone, which a loaded machine's init may reap late) does not."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def arguments(pid):
    """The command line of process pid, a list of its words ([] once it is gone)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as listed:
            return [word.decode(errors="replace") for word in listed.read().split(b"\0")[:-1]]
    except OSError:
        return []


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as listed:
            return listed.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return "(gone)"


def children(pid):
    """The process numbers of pid's children."""
    with open("/proc/%d/task/%d/children" % (pid, pid)) as listed:
        return [int(child) for child in listed.read().split()]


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

    def test_json_is_the_proof_alone_and_checks_as_report_checks_it(self):
        # (what, the command, the n counted, why it fell back to them)
        for what, command, ns, fallback in [
                ("counted at the n asked", COMMAND, [5000], None),
                ("counted at small n", [WITHOUT_PLUGINS] + COMMAND, [200, 300],
                 "qemu-without-plugins here cannot load plugins (qemu: unknown option 'plugin')")]:
            with self.subTest(what):
                run = work_count_run("--full-n", "5000", "--n", "200", "--second-n", "300", "--json", "--", *command)
                self.assertEqual(run.returncode, 0, run.stderr)
                proof = json.loads(run.stdout)
                self.assertEqual(proofs.check(proof), ns)
                self.assertEqual((proof["asked_n"], proof["fallback"], proof["verdict"]), (5000, fallback, "specified"))
                for count in proof["counts"]:
                    self.assertIn(count["divisions"], (count["tests"], count["tests_with_parity"]))
                # What it says goes to stderr: each count's line, and why it fell back.
                self.assertEqual(re.findall(r"(?m)^n = ([0-9]+): [0-9]+ divisions, the specified work", run.stderr),
                                 [str(n) for n in ns])

    def test_ctrl_c_and_sigterm_exit_at_once_and_leave_nothing(self):
        # Ctrl-C as the terminal sends it, to the whole group; SIGTERM as kill or a service
        # manager sends it, to work_count.py alone. The count is the longest there is, a minute
        # and more on any machine (at n_default it takes 9 s on a fast one, within the bound
        # below): ending within the bound shows that it was not waited for.
        n = str(limits.PROOF_N_MAX)
        for what, send, status, said in [
                ("Ctrl-C", lambda pid: os.killpg(pid, signal.SIGINT), 130, "interrupted"),
                ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM), 143, "terminated")]:
            with self.subTest(what), tempfile.TemporaryDirectory() as temporary:
                process = subprocess.Popen(
                    [sys.executable, WORK_COUNT, "--objdump", OBJDUMP, "--full-n", n, "--", *COMMAND],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                    env=dict(os.environ, TMPDIR=temporary, PYTHONDONTWRITEBYTECODE="1"))
                # Interrupted once the emulator counts with the plugin at n, not while the brief
                # run before it checks that qemu loads plugins at all.
                deadline = time.monotonic() + 120
                emulators = []
                while process.poll() is None and time.monotonic() < deadline and not emulators:
                    time.sleep(0.05)
                    emulators = [child for child in children(process.pid)
                                 if "-plugin" in arguments(child) and arguments(child)[-2:] == [COMMAND[-1], n]]
                self.assertTrue(emulators, "no emulator counted at n = %s" % n)
                started = time.monotonic()
                send(process.pid)
                stdout, stderr = process.communicate(timeout=120)
                self.assertLess(time.monotonic() - started, 10, "not after the count")
                self.assertEqual((process.returncode, stdout, stderr), (status, "", "work_count: %s\n" % said))
                self.assertEqual(os.listdir(temporary), [])
                for emulator in emulators:  # the emulator went too
                    self.assertFalse(running(emulator), "emulator %d still runs: %s" % (emulator, command_line(emulator)))

    def test_plugin_folder_anywhere_and_a_compiler_named_by_cc(self):
        # Where TMPDIR's path holds what qemu's options or its log file's name would read
        # otherwise, or is mounted noexec (a shared library there cannot be loaded), and where
        # $CC names the compiler and the first cc on the PATH fails: the count is exact at n.
        with tempfile.TemporaryDirectory() as scratch:
            broken = os.path.join(scratch, "broken")
            os.mkdir(broken)
            script(os.path.join(broken, "cc"), "exit 1\n")
            marker = os.path.join(scratch, "used")
            compiler = next(filter(None, map(shutil.which, work_count.PLUGIN_COMPILERS)))
            named = script(os.path.join(scratch, "named cc"),
                           ': > %s\nexec %s "$@"\n' % (shlex.quote(marker), shlex.quote(compiler)))
            hardened = os.path.join(scratch, "hardened")
            os.mkdir(hardened)
            cases = [("a comma and an equals sign", os.path.join(scratch, "a,b=c"), (), {}),
                     ("a percent sign", os.path.join(scratch, "100%d"), (), {}),
                     ("$CC, with the first cc on the PATH failing", os.path.join(scratch, "cc"), (),
                      {"CC": shlex.quote(named), "PATH": broken + os.pathsep + os.environ["PATH"]})]
            prefix = noexec_mounts(hardened)
            if prefix:
                cases.append(("a noexec mount", hardened, prefix, {}))
            # Without $CC, the next compiler on the PATH builds it.
            cases.append(("no $CC, the first cc on the PATH failing", os.path.join(scratch, "next"), (),
                          {"PATH": broken + os.pathsep + os.environ["PATH"]}))
            for what, temporary, prefix, variables in cases:
                with self.subTest(what):
                    os.makedirs(temporary, exist_ok=True)
                    run = work_count_run("--full-n", "5000", "--require-full", "--", *COMMAND, prefix=prefix,
                                         TMPDIR=temporary, **variables)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertRegex(run.stdout, r"\nn = 5000: [0-9]+ divisions, the specified work \(.*\)\n$")
                    self.assertEqual(os.listdir(temporary), [])
            self.assertTrue(os.path.exists(marker), "built with $CC")

    def test_a_plugin_that_does_not_load_for_a_local_reason_is_an_error_not_a_fallback(self):
        # A qemu that loads plugins but not this one (as from a noexec folder), and a machine
        # where no folder allows loading it: no verdict at small n, status 2, with the reason.
        with tempfile.TemporaryDirectory() as scratch:
            stand_in = script(os.path.join(scratch, "qemu-stand-in"), """
for argument in "$@"; do
    if [ "$argument" = -plugin ]; then
        echo "qemu-x86_64: Could not load plugin count_sites.so: failed to map segment from shared object" >&2
        exit 1
    fi
done
exec "$0.real" "$@"
""")
            os.symlink(shutil.which(COMMAND[0]), stand_in + ".real")
            cases = [("a plugin qemu does not load", [stand_in] + COMMAND[1:], (),
                      r"qemu-stand-in did not load the counting plugin built in \S+: qemu-x86_64: Could not load "
                      r"plugin count_sites\.so: failed to map segment from shared object")]
            prefix = noexec_mounts("/tmp", "/var/tmp")
            if prefix:
                cases.append(("every folder noexec", COMMAND, prefix,
                              r"no folder to build the counting plugin in allows loading code from it \(/tmp, "
                              r"/var/tmp: missing or mounted noexec\)"))
            for what, command, prefix, reason in cases:
                for require_full in [[], ["--require-full"]]:
                    with self.subTest(what, require_full=require_full):
                        run = work_count_run("--full-n", "5000", *require_full, "--", *command, prefix=prefix,
                                             TMPDIR="/tmp")
                        self.assertEqual((run.returncode, run.stdout), (2, ""))
                        self.assertRegex(run.stderr, r"\Acannot count the work: %s\n\Z" % reason)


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
        # Every C compiler work_count.py looks for, each failing.
        cls.broken = os.path.join(cls.scratch, "broken")
        os.mkdir(cls.broken)
        for name in work_count.PLUGIN_COMPILERS:
            script(os.path.join(cls.broken, name), "echo '%s: fatal error: out of order' >&2\nexit 1\n" % name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def cases(self):
        """(what, command, PATH, $CC, the reason work_count.py gives)"""
        emulator = [shutil.which(COMMAND[0])] + COMMAND[1:-1]
        broken_cc = os.path.join(self.broken, "cc")
        return [
            ("qemu without plugins", [WITHOUT_PLUGINS] + COMMAND, None, None,
             "qemu-without-plugins here cannot load plugins (qemu: unknown option 'plugin')"),
            ("no C compiler", emulator + [COMMAND[-1]], self.empty, None,
             "no C compiler to build the counting plugin (cc, gcc, clang)"),
            # The compiler named as shell words, in CC and in what is said: the scratch folder's path
            # may hold a blank.
            ("every C compiler failing", emulator + [COMMAND[-1]], self.broken, None,
             "the counting plugin did not build with " + "; nor with ".join(
                 "%s: %s: fatal error: out of order" % (shlex.quote(os.path.join(self.broken, name)), name)
                 for name in work_count.PLUGIN_COMPILERS)),
            ("$CC naming a failing C compiler", COMMAND, None, shlex.quote(broken_cc) + " -O1",
             "the counting plugin did not build with %s -O1: cc: fatal error: out of order" % shlex.quote(broken_cc)),
            ("$CC naming no compiler", COMMAND, None, "no-such-cc",
             "no C compiler to build the counting plugin: CC names no-such-cc, which is not found"),
            ("$CC not shell words", COMMAND, None, "'cc",
             "CC=\"'cc\" does not split into shell words: No closing quotation")]

    def test_says_why_and_counts_at_small_n(self):
        for what, command, path, compiler, reason in self.cases():
            with self.subTest(what):
                # Small n given: each case counts by single-stepping, whose cost grows with n.
                run = work_count_run("--full-n", str(limits.N_DEFAULT), "--n", "200", "--second-n", "300", "--",
                                     *command, path=path, CC=compiler)
                self.assertEqual(run.stderr, reason + ": counting exactly at n = 200 and 300 instead\n")
                self.assertEqual(run.returncode, 0)
                self.assertEqual(re.findall(r"(?m)^n = ([0-9]+): [0-9]+ divisions, the specified work", run.stdout),
                                 ["200", "300"])

    def test_require_full_gives_up(self):
        for what, command, path, compiler, reason in self.cases():
            with self.subTest(what):
                run = work_count_run("--full-n", str(limits.N_DEFAULT), "--require-full", "--", *command, path=path, CC=compiler)
                self.assertEqual((run.returncode, run.stdout), (77, ""))
                self.assertEqual(run.stderr, "cannot count at n = %d: %s\n" % (limits.N_DEFAULT, reason))

    def test_require_full_needs_full_n(self):
        run = work_count_run("--require-full", "--", *COMMAND)
        self.assertEqual((run.returncode, run.stdout), (2, ""))
        self.assertIn("--require-full needs --full-n", run.stderr)

    def test_refuses_what_cannot_be_counted_before_running_anything(self):
        # Below 5 a kernel testing 2 by parity divides nothing; above 1000000 a count outgrows its hour.
        full_n = "argument --full-n: n must be from 5 to 1000000, not %d"
        for arguments, message in [
                (["--full-n", "4", "--", *COMMAND], full_n % 4),
                (["--full-n", "1000001", "--", *COMMAND], full_n % 1000001),
                (["--full-n", "2147483647", "--", *COMMAND], full_n % 2147483647),
                (["--", COMMAND[0]], "the command must end with the executable to count, after the emulator"),
                (["--", COMMAND[-1]], "the command must start with a qemu-user emulator")]:
            with self.subTest(arguments=arguments):
                run = work_count_run(*arguments)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertTrue(run.stderr.startswith("usage: work_count.py "), run.stderr)
                self.assertIn("work_count.py: error: " + message, run.stderr)


class TimeLimit(unittest.TestCase):
    """A kernel that never ends (never_ends.c) is ended at the time limit on every path the count
    takes, the emulator with it, and nothing is left in the temporary folder."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="plugin_test.")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        compiler = next(filter(None, map(shutil.which, work_count.PLUGIN_COMPILERS)), None)
        if compiler is None:
            raise unittest.SkipTest("no C compiler to build a kernel that never ends")
        # Built for this machine, whose deliverable the emulator runs (the test runs in the native build).
        cls.kernels = {}
        for name, definitions in [("divides", []), ("writes", ["-DWRITES"])]:
            cls.kernels[name] = os.path.join(cls.scratch, name)
            subprocess.run([compiler, "-O2", "-no-pie", *definitions, "-o", cls.kernels[name],
                            os.path.join(HERE, "never_ends.c")], check=True)
        # Every emulator started notes its process number (the stand-in execs it).
        cls.started = os.path.join(cls.scratch, "started")
        cls.noting = script(os.path.join(cls.scratch, "qemu-noting"), 'echo "$$" >> "%s"\nexec "$@"\n' % cls.started)

    def test_a_kernel_that_never_ends_is_ended_at_the_time_limit(self):
        emulator = COMMAND[:-1]
        cases = [  # (what, arguments, the command after the stand-in that notes the emulator)
            ("at small n, where qemu cannot load plugins", ["--full-n", "5000"],
             [WITHOUT_PLUGINS, *emulator, self.kernels["divides"]]),
            ("at small n, asked for", [], [*emulator, self.kernels["divides"]]),
            ("at small n, writing on and on", [], [*emulator, self.kernels["writes"]]),
        ]
        if work_count.plugins_unavailable(emulator) is None:
            cases.append(("with the counting plugin", ["--full-n", "5000", "--require-full"],
                          [*emulator, self.kernels["divides"]]))
        for what, arguments, command in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as temporary:
                if os.path.exists(self.started):
                    os.remove(self.started)
                run = work_count_run("--time-limit", "2", *arguments, "--", self.noting, *command, TMPDIR=temporary)
                self.assertEqual((run.returncode, run.stdout), (2, ""), run.stderr)
                # The command as shell words: the scratch folder's path may hold a blank.
                ran = shlex.join([self.noting, *command])
                self.assertRegex(run.stderr.splitlines()[-1], r"^cannot count the work: %s [0-9]+ "
                                 r"did not finish within 2 s \(the time limit; --time-limit sets it\)$" % re.escape(ran))
                self.assertEqual(os.listdir(temporary), [])
                with open(self.started) as started:
                    emulators = [int(pid) for pid in started.read().split()]
                self.assertTrue(emulators)
                for pid in emulators:
                    self.assertFalse(running(pid), "emulator %d still runs: %s" % (pid, command_line(pid)))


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
