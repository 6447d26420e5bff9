#!/usr/bin/env python3
"""bench/kit as its users run it: the board kit it writes (the runner, what it reads and the
deliverables, in one ustar file that busybox's tar unpacks, the same bytes each time), what it
refuses, what it never replaces, and Ctrl-C.

    kit_test.py
"""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

from benchtools import deliverables, kit
from folders import snapshot  # beside this file

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
KIT = [sys.executable, os.path.join(TOP, "bench", "kit")]
LIST = ".published.json"


def run(*arguments, cwd=None, env=None):
    return subprocess.run([*KIT, *arguments], capture_output=True, text=True, cwd=cwd, env=env, timeout=120)


def write(path, content):
    with open(path, "w", encoding="utf-8") as out:
        out.write(content)


def read(path):
    with open(path, "rb") as source:
        return source.read()


class Kit(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark kit ")  # a path with a space
        self.addCleanup(shutil.rmtree, self.scratch)
        self.folder = os.path.join(self.scratch, "deliverables")
        os.mkdir(self.folder)
        # Two deliverables, named out of the table's order, and a file that is none.
        for name in ("riscv64", "x86_64"):
            write(os.path.join(self.folder, "benchmark-" + name), "#!/bin/sh\necho %s\n" % name)
        write(os.path.join(self.folder, "notes.txt"), "not a deliverable\n")
        # x86_64's clock probe beside it, as ./setup builds one; riscv64 without its own.
        write(os.path.join(self.folder, "clock_probe-x86_64"), "#!/bin/sh\necho probe\n")

    def members(self, path):
        with tarfile.open(path) as packed:
            return [(member.name, member.mode, member.uid, member.gid, member.uname, member.gname, member.mtime,
                     packed.extractfile(member).read()) for member in packed.getmembers()]

    def expected(self, names, mtime=0):
        own = [(name, 0o755 if name in kit.RUNNABLE else 0o644, read(source)) for name, source in kit.FILES.items()]
        # Each deliverable, followed by its clock probe where the folder has one.
        given = [(prefix + name, 0o755, read(os.path.join(self.folder, prefix + name))) for name in names
                 for prefix in ("benchmark-", "clock_probe-") if os.path.isfile(os.path.join(self.folder, prefix + name))]
        return [(name, mode, 0, 0, "", "", mtime, content) for name, mode, content in own + given]

    def test_the_kit_holds_the_runner_its_files_and_the_deliverables(self):
        cases = [  # (what the case shows, arguments, the deliverables in the kit, SOURCE_DATE_EPOCH)
            ("every deliverable of the folder, in the table's order", [], ["x86_64", "riscv64"], None),
            ("the ones named, by either name", ["benchmark-riscv64"], ["riscv64"], None),
            ("named twice, once", ["x86_64", "riscv64", "benchmark-x86_64"], ["x86_64", "riscv64"], None),
            ("dated as a release is", [], ["x86_64", "riscv64"], "1700000000"),
        ]
        for case, arguments, names, epoch in cases:
            with self.subTest(case):
                out = tempfile.mkdtemp(dir=self.scratch)
                env = dict(os.environ, SOURCE_DATE_EPOCH=epoch) if epoch else {
                    key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
                made = run("-d", self.folder, *arguments, cwd=out, env=env)
                self.assertEqual((made.returncode, made.stdout, made.stderr), (0, "kit.tar\n", ""))
                path = os.path.join(out, "kit.tar")
                self.assertEqual(read(path)[257:265], b"ustar\x0000", "POSIX ustar, which busybox's tar unpacks")
                self.assertEqual(self.members(path), self.expected(names, int(epoch or 0)))
                self.assertEqual(sorted(os.listdir(out)), [LIST, "kit.tar"], "nothing else left")

    def test_the_same_files_make_the_same_bytes(self):
        first = os.path.join(self.scratch, "first.tar")
        self.assertEqual(run("-d", self.folder, "-o", first).returncode, 0)
        os.utime(os.path.join(self.folder, "benchmark-x86_64"), (1, 1))  # another date, owner or mode: the same kit
        os.chmod(os.path.join(self.folder, "benchmark-x86_64"), 0o600)
        second = os.path.join(self.scratch, "elsewhere", "second.tar")
        os.mkdir(os.path.dirname(second))
        self.assertEqual(run("-d", self.folder, "-o", second).returncode, 0)
        self.assertEqual(hashlib.sha256(read(first)).hexdigest(), hashlib.sha256(read(second)).hexdigest())
        # And made again in place, it replaces the kit it wrote there.
        write(os.path.join(self.folder, "benchmark-x86_64"), "#!/bin/sh\necho another build\n")
        again = run("-d", self.folder, "-o", first)
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        self.assertEqual(dict((member[0], member[-1]) for member in self.members(first))["benchmark-x86_64"],
                         b"#!/bin/sh\necho another build\n")

    def test_the_list_is_the_kits_and_a_board_runs_what_it_unpacks(self):
        listed = run("--list")
        self.assertEqual((listed.returncode, listed.stderr), (0, ""))
        self.assertEqual(listed.stdout, "".join(name + "\n" for name in kit.FILES) + "benchmark-DELIVERABLE\nclock_probe-DELIVERABLE\n")
        path = os.path.join(self.scratch, "kit.tar")
        self.assertEqual(run("-d", self.folder, "-o", path).returncode, 0)
        tars = [["tar"]] + ([[shutil.which("busybox"), "tar"]] if shutil.which("busybox") else [])
        for tar in tars:
            with self.subTest(tar[-1] if len(tar) == 1 else "busybox tar"):
                board = tempfile.mkdtemp(dir=self.scratch)
                unpacked = subprocess.run([*tar, "-x", "-f", path, "-C", board], capture_output=True, text=True)
                self.assertEqual((unpacked.returncode, unpacked.stderr), (0, ""))
                self.assertEqual(sorted(os.listdir(board)), sorted(list(kit.FILES) + [
                    "benchmark-riscv64", "benchmark-x86_64", "clock_probe-x86_64"]))
                for name in ("record", "capture"):
                    self.assertEqual(os.stat(os.path.join(board, name)).st_mode & 0o111, 0o111)
                # The runner finds what it reads beside it: the deliverable -d names, from the table.
                told = subprocess.run(["dash", os.path.join(board, "record"), "-d", "riscv64", "-w"],
                                      capture_output=True, text=True)
                self.assertEqual((told.returncode, told.stdout, told.stderr), (0, "benchmark-riscv64\n", ""))

    def test_bad_input_is_refused_with_a_message_and_nothing_written(self):
        empty = os.path.join(self.scratch, "empty")
        os.mkdir(empty)
        users = os.path.join(self.scratch, "users")
        os.mkdir(users)
        write(os.path.join(users, "kit.tar"), "the user's own\n")
        os.symlink("kit.tar", os.path.join(users, "link.tar"))
        missing = os.path.join(self.scratch, "missing")
        cases = [  # (arguments, run in, exit status, stderr)
            (["-d", missing], users, 2, "kit: no deliverables folder %s (./setup builds it; -d names another)\n" % missing),
            (["-d", empty, "-o", "new.tar"], users, 2,
             "kit: no deliverable in the deliverables folder %s (./setup builds them)\n" % empty),
            (["-d", self.folder, "-o", "new.tar", "mips"], users, 2,
             "kit: mips is not a deliverable: one of %s\n" % ", ".join(deliverables.NAMES)),
            (["-d", self.folder, "-o", "new.tar", "benchmark-"], users, 2,
             "kit: benchmark- is not a deliverable: one of %s\n" % ", ".join(deliverables.NAMES)),
            (["-d", self.folder, "-o", "new.tar", "x86_64", "aarch64", "s390x"], users, 2,
             "kit: no benchmark-aarch64, benchmark-s390x in the deliverables folder %s (./setup builds them)\n"
             % self.folder),
            (["-d", self.folder], users, 1, "kit: ./kit.tar: not written by benchmark's tools (or changed since "
             "they wrote it); left as it is and nothing written: move it away or choose another folder\n"),
            (["-d", self.folder, "-o", "link.tar"], users, 1, "kit: ./link.tar: not written by benchmark's tools "
             "(or changed since they wrote it); left as it is and nothing written: move it away or choose another "
             "folder\n"),
            (["-d", self.folder, "-o", self.folder], users, 2, "kit: -o %s is a folder: name the kit's file\n"
             % self.folder),
            (["-d", self.folder, "-o", os.path.join(missing, "kit.tar")], users, 2,
             "kit: no folder %s for the kit\n" % missing),
            (["-d", self.folder, "-x"], users, 2, None),
        ]
        before = snapshot(self.scratch)
        for arguments, where, status, said in cases:
            with self.subTest(arguments):
                refused = run(*arguments, cwd=where)
                self.assertEqual((refused.returncode, refused.stdout), (status, ""), refused.stderr)
                if said is None:
                    self.assertRegex(refused.stderr, r"^usage: kit .*\nkit: error: unrecognized arguments: -x\n$")
                else:
                    self.assertEqual(refused.stderr, said)
                self.assertEqual(snapshot(self.scratch), before, "nothing written, nothing replaced")
        epoch = run("-d", self.folder, "-o", "new.tar", cwd=users, env=dict(os.environ, SOURCE_DATE_EPOCH="yesterday"))
        self.assertEqual((epoch.returncode, epoch.stdout, epoch.stderr), (
            2, "", "kit: SOURCE_DATE_EPOCH must be a whole number of seconds from 0 to %d, not yesterday\n" % (2 ** 33 - 1)))
        helped = run("-h")
        self.assertEqual((helped.returncode, helped.stderr), (0, ""))
        self.assertTrue(helped.stdout.startswith("usage: kit [-h]"), helped.stdout)

    def test_ctrl_c_leaves_nothing(self):
        """Interrupted while it writes (a deliverable large enough to take a while, its blocks
        unwritten so that it costs no disk): status 130, no kit and no partial file."""
        big = os.path.join(self.folder, "benchmark-aarch64")
        with open(big, "wb") as out:
            out.truncate(1 << 30)
        out = os.path.join(self.scratch, "out")
        os.mkdir(out)
        process = subprocess.Popen([*KIT, "-d", self.folder, "aarch64"], cwd=out, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not os.listdir(out) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout, stderr), (130, "", "kit: interrupted\n"))
        self.assertEqual(os.listdir(out), [], "no kit, no partial file")


if __name__ == "__main__":
    unittest.main(verbosity=2)
