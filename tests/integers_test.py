#!/usr/bin/env python3
"""Feeds the same texts of n and k to every tool that takes them from a user, run as a user runs
it: bench/record (-n, -k, under dash and busybox sh), the Python tools' ranged integers
(bench/work_count.py --n and --full-n), the fleet's controller (fleet/controller.py plan -n -k,
which checks what the playbook is given) and tools/release --proof-n. Each must take a text that
is written as decimal digits without leading zeros, and refuse every other one, alike.

The shell tools run as processes for every text. The Python tools' main() runs in this process
for every text, with their arguments, standard output, standard error and exit status as a
process has them, since an interpreter's start costs more than the check; a taken and a refused
text also run as real processes, which must give exactly what main() gave here.

    integers_test.py
"""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

from benchtools import kit
from benchtools.fleet import controller as fleet_controller
from benchtools.proof import work_count
from in_process import in_process  # beside this file

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

CONTROLLER = os.path.join(TOP, "fleet", "controller.py")

# (text, taken): every text is within every tool's range when read as a number (n from 2,
# k to 10000, a proof's n from 5 to 1000000), so only how it is written decides.
TEXTS = [
    ("100", True), ("1000", True), ("9999", True),
    ("0100", False), ("00100", False), ("010", False),  # leading zeros
    ("+100", False), (" 100", False), ("100 ", False), ("1 00", False), ("100\n", False),
    ("1e3", False), ("0x64", False), ("1_000", False), ("100.0", False), ("", False),
    ("\uff11\uff10\uff10", False),  # fullwidth digits, which int() takes
    ("\u0661\u0660\u0660", False),  # Arabic-Indic digits
]


def shells():
    return [["dash"]] + ([[shutil.which("busybox"), "sh"]] if shutil.which("busybox") else [])


class Integers(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark-integers-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.kit = os.path.join(self.scratch, "kit")  # the runner as a board has it, from bench/kit's tar
        packed = os.path.join(self.scratch, "kit.tar")
        kit.write(packed, [])
        with tarfile.open(packed) as unpacked:
            unpacked.extractall(self.kit)

    def validators(self):
        """(name, command for a text, the message that refuses it, the Python tool's main or None):
        every validator of n and k. A command that takes the text goes on to a later refusal of its
        own (or, for the controller, a plan), never to a run."""
        record = os.path.join(self.kit, "record")
        found = []
        for shell in shells():
            found += [("%s record -n" % shell[-1], lambda text, shell=shell: [*shell, record, "-d", "x86_64", "-n", text, "-w"],
                       "n must be an integer", None),
                      ("%s record -k" % shell[-1], lambda text, shell=shell: [*shell, record, "-d", "x86_64", "-k", text, "-w"],
                       "k must be an integer", None)]
        counter = [sys.executable, os.path.join(TOP, "bench", "work_count.py")]
        controller = [sys.executable, CONTROLLER, "plan"]
        plan = fleet_controller.main
        found += [("work_count.py --n", lambda text: [*counter, "--n", text], "argument --n", work_count.main),
                  ("work_count.py --full-n", lambda text: [*counter, "--full-n", text], "argument --full-n",
                   work_count.main),
                  ("controller.py -n", lambda text: [*controller, "-n", text, "-k", "9"], "n must be an integer", plan),
                  ("controller.py -k", lambda text: [*controller, "-n", "100", "-k", text], "n must be an integer", plan),
                  ("release --proof-n", lambda text: [os.path.join(TOP, "tools", "release"), "--proof-n", text, "a", "b"],
                   "--proof-n must be an integer", None)]
        return found

    def run_tool(self, command):
        return subprocess.run(command, capture_output=True, text=True, cwd=self.scratch,
                              env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=60)

    def test_every_validator_takes_the_same_texts(self):
        for name, command, refusal, main in self.validators():
            for text, taken in TEXTS:
                with self.subTest(validator=name, text=text):
                    run = in_process(main, command(text)) if main else self.run_tool(command(text))
                    self.assertNotIn("Traceback", run.stderr)
                    if taken:
                        self.assertNotIn(refusal, run.stderr)
                    else:
                        self.assertEqual(run.returncode, 2, run.stderr)
                        self.assertIn(refusal, run.stderr)

    def test_the_python_tools_as_processes_give_what_their_main_gives(self):
        for name, command, _, main in self.validators():
            for text in ["100", "0100"] if main else []:
                with self.subTest(validator=name, text=text):
                    ran, called = self.run_tool(command(text)), in_process(main, command(text))
                    self.assertEqual((ran.returncode, ran.stdout, ran.stderr),
                                     (called.returncode, called.stdout, called.stderr))


if __name__ == "__main__":
    unittest.main()
