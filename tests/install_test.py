#!/usr/bin/env python3
"""Installs a build under a prefix, with and without DESTDIR, and runs the installed program.
Without DESTDIR a deliverable that this machine does not take is refused unless asked for. The
uninstall removes what the install put in place and nothing else.

    install_test.py BUILD_FOLDER DELIVERABLE [EMULATOR ARGS...]
"""

import os
import platform
import subprocess
import sys
import tempfile
import unittest

from benchtools import deliverables

BUILD = sys.argv.pop(1)
DELIVERABLE = sys.argv.pop(1)
EMULATOR = sys.argv[1:]
del sys.argv[1:]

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
                self.assertEqual(installed, ["bin/benchmark", "bin/clock_probe", "share/man/man1/benchmark.1",
                                             "share/man/man1/clock_probe.1"])
                program = os.path.join(root, "bin", "benchmark")
                self.assertTrue(os.access(program, os.X_OK))
                ran = subprocess.run(EMULATOR + [program, "100"], capture_output=True, text=True)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                self.assertTrue(ran.stdout.endswith("\n25 prime numbers were found between 2 and 100\n"))
                # The clock probe beside it, as installed (its measurement is its own test's).
                ran = subprocess.run(EMULATOR + [os.path.join(root, "bin", "clock_probe"), "-h"], capture_output=True,
                                     text=True)
                self.assertEqual((ran.returncode, ran.stderr), (0, ""))
                self.assertTrue(ran.stdout.startswith("usage: clock_probe [-h]\n"), ran.stdout)

    def test_the_uninstall_removes_what_was_installed_and_nothing_else(self):
        """Each case: what happens to the installed files, under a prefix holding a space with an
        unrelated file named as its first word beside it (which `xargs rm < install_manifest.txt`
        removed), before `cmake -P BUILD/uninstall.cmake`; its exit status, and what it says of
        each installed file on stdout (removed, already gone) and on stderr (left, and why)."""
        def replace_by_link(path, target):
            os.unlink(path)
            os.symlink(target, path)

        def edit(path):
            with open(path, "a") as text:
                text.write("a note\n")

        def bin_leads_elsewhere(root):  # bin/ now a link to a folder holding the same program
            os.rename(os.path.join(root, "bin"), os.path.join(root, "..", "elsewhere"))
            os.symlink(os.path.join(root, "..", "elsewhere"), os.path.join(root, "bin"))
        program, page = "bin/benchmark", "share/man/man1/benchmark.1"
        removed, gone = "Removed: {path}", "Already gone: {path}"  # on stdout; "Left ..." on stderr
        # The clock probe and its page, installed beside them, as the program and its page are
        # unless a case says otherwise.
        probe, probe_page = "bin/clock_probe", "share/man/man1/clock_probe.1"
        probe_files = {probe: removed, probe_page: removed}
        cases = [  # (case, done to the installed tree, exit status, {file: what the uninstall says})
            ("as installed", lambda root: None, 0, {program: removed, page: removed}),
            ("the program removed already", lambda root: os.unlink(os.path.join(root, program)), 0,
             {program: gone, page: removed}),
            ("the program a link to an unrelated file",
             lambda root: replace_by_link(os.path.join(root, program), os.path.join(root, "..", "my")), 1,
             {program: "Left as it is: {path}: a symbolic link now, not the file installed (not followed)",
              page: removed}),
            ("the page edited", lambda root: edit(os.path.join(root, page)), 1,
             {program: removed, page: "Left as it is: {path}: changed since it was installed"}),
            ("the program a folder", lambda root: (os.unlink(os.path.join(root, program)),
                                                   os.mkdir(os.path.join(root, program))), 1,
             {program: "Left as it is: {path}: not a regular file now", page: removed}),
            ("bin a link to a folder holding the same program", bin_leads_elsewhere, 1,
             {program: "Left as it is: {path}: its folder leads to {elsewhere} now (not followed)", page: removed,
              probe: "Left as it is: {path}: its folder leads to {elsewhere} now (not followed)"}),
        ]
        for case, change, status, said in cases:
            said = dict(probe_files, **said)
            with self.subTest(case), tempfile.TemporaryDirectory() as scratch:
                prefix = "/my prefix"
                root = scratch + prefix
                with open(os.path.join(scratch, "my"), "w") as unrelated:
                    unrelated.write("not installed\n")
                os.makedirs(os.path.join(root, "bin"))
                with open(os.path.join(root, "bin", "other"), "w") as beside:
                    beside.write("not installed either\n")
                self.assertEqual(self.install(prefix, scratch, None).returncode, 0)
                change(root)
                before = tree(scratch)
                run = subprocess.run(["cmake", "-P", os.path.join(BUILD, "uninstall.cmake")], capture_output=True,
                                     text=True)
                self.assertEqual(run.returncode, status, run.stderr)
                elsewhere = os.path.realpath(os.path.join(scratch, "elsewhere"))
                for name, what in said.items():
                    line = "-- %s\n" % what.format(path=os.path.join(root, name), elsewhere=elsewhere)
                    self.assertIn(line, run.stdout if what in (removed, gone) else run.stderr)
                went = {os.path.join(prefix[1:], name) for name, what in said.items() if what == removed}
                self.assertEqual(tree(scratch), {name: content for name, content in before.items() if name not in went},
                                 "nothing else removed or changed")
                self.assertEqual("installed file(s) left as they are (named above)" in run.stderr, status == 1)

    def test_a_prefix_the_list_of_files_cannot_hold_is_refused(self):
        for prefix in ("/a\nb", "/a;b"):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as scratch:
                run = self.install(prefix, scratch, None)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("it holds a newline or a \";\"", " ".join(run.stderr.split()))
                self.assertEqual(os.listdir(scratch), [], "nothing installed")


def tree(folder):
    """Every file and link under folder, by its path from folder: a file's content, a link's target."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in files + [name for name in folders if os.path.islink(os.path.join(parent, name))]:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                found[os.path.relpath(path, folder)] = "-> " + os.readlink(path)
            else:
                with open(path, "rb") as content:
                    found[os.path.relpath(path, folder)] = content.read()
    return found


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
