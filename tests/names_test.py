#!/usr/bin/env python3
"""Every tool that prints a name or a path from its input prints it on one line: a file name, a
folder, a compiler or an executable holding a newline, an escape sequence and a backslash
followed by n (which dash's echo would turn into a newline) is named, and can neither forge a
line of the tool's messages nor send the terminal a command."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
NAME = "x\nforged: \x1b[2J\\n"
# How each kind of tool shows NAME: the Python tools unambiguously (rules.shown), compare's progress
# lines and a record's texts with each control character as a space (rules.line), the sh tools
# with each control character as "?", as ls shows it on a terminal.
SHOWN = "x\\nforged: \\u001b[2J\\\\n"
LINE = "x forged:  [2J\\n"
SH = "x?forged: ?[2J\\n"


def tool(*words):
    return [sys.executable, os.path.join(TOP, *words)]


def shells(scratch):
    """dash, and busybox's sh where busybox is installed, with its applets first on PATH."""
    busybox = shutil.which("busybox")
    if not busybox:
        return [["dash"]]
    applets = os.path.join(scratch, "busybox")
    os.mkdir(applets)
    for applet in subprocess.run([busybox, "--list"], capture_output=True, text=True, check=True).stdout.split():
        os.symlink(busybox, os.path.join(applets, applet))
    return [["dash"], ["env", "PATH=%s%s%s" % (applets, os.pathsep, os.environ["PATH"]), busybox, "sh"]]


class Names(unittest.TestCase):
    def test_a_name_from_input_is_shown_on_one_line(self):
        scratch = tempfile.mkdtemp(prefix="benchmark names ")
        self.addCleanup(shutil.rmtree, scratch)
        a_file = os.path.join(scratch, "a file")
        open(a_file, "w").close()
        missing = os.path.join(scratch, NAME)  # nothing of that name exists
        a_file_named = os.path.join(scratch, NAME + "-file")
        open(a_file_named, "w").close()
        cases = [  # (command, exit status, what stderr says about the name)
            (tool("bench", "report") + ["--out", os.path.join(scratch, "out"), missing + ".json"], 1,
             "skipped %s.json: cannot be read" % os.path.join(scratch, SHOWN)),
            (tool("bench", "report") + ["--sums", missing, missing], 2, "--sums %s: cannot be read"
             % os.path.join(scratch, SHOWN)),
            (tool("bench", "report") + ["--out", a_file_named, missing], 2,
             "--out %s is not a folder" % os.path.join(scratch, SHOWN + "-file")),
            (tool("bench", "report") + ["--history", missing], 2, "--history %s cannot be read"
             % os.path.join(scratch, SHOWN)),
            (tool("bench", "compare") + ["--out", os.path.join(a_file, NAME)], 2,
             "compare: cannot use %s: " % os.path.join(a_file, SHOWN)),
            (tool("bench", "compare") + ["--out", os.path.join(scratch, "compare"), "--compiler", NAME], 1,
             "skipped %s: compiler not found" % LINE),
            (tool("bench", "work_count.py") + ["--objdump", "objdump", NAME, "program"], 2,
             "the command must start with a qemu-user emulator, not %s" % SHOWN),
            (tool("bench", "proofs.py") + [missing], 1, "proofs: %s: No such file" % os.path.join(scratch, SHOWN)),
            (tool("tools", "presets") + ["--output", os.path.join(missing, "presets.json")], 1,
             "tools/presets: cannot write %s" % os.path.join(scratch, SHOWN, "presets.json")),
            (tool("fleet", "controller.py") + ["plan", "-n", "100", "-k", "1", "--kit", missing, "--out", scratch], 2,
             "no deliverables folder %s" % os.path.join(scratch, SHOWN)),
            (tool("bench", "kit") + ["-d", missing], 2, "kit: no deliverables folder %s" % os.path.join(scratch, SHOWN)),
            (tool("bench", "kit") + ["-d", scratch, "-o", a_file_named], 2,
             "kit: no deliverable in the deliverables folder %s" % scratch),
        ] + [  # the runner and the capture under each shell a board may have, busybox's with its own tools
            case for shell in shells(scratch) for case in [
                (shell + [os.path.join(TOP, "bench", "record"), "-x", missing], 2,
                 "record: -x %s is not an executable file" % os.path.join(scratch, SH)),
                (shell + [os.path.join(TOP, "bench", "capture"), "-o", a_file_named], 2,
                 "capture: %s exists: it is left as it is" % os.path.join(scratch, SH + "-file")),
                (shell + [os.path.join(TOP, "bench", "capture"), "-o", os.path.join(missing, "dump")], 2,
                 "capture: cannot make the folder %s" % os.path.join(scratch, SH, "dump"))]
        ] + [
            (["sh", os.path.join(TOP, "tools", "release"), "--proof-n", NAME], 2,
             "release: --proof-n must be an integer from "),
            (["sh", os.path.join(TOP, "tools", "package-deb"), missing, missing, "amd64", scratch], 1,
             "package-deb: no executable %s" % os.path.join(scratch, SH)),
            (["sh", os.path.join(TOP, "tools", "package-deb"), os.path.join(TOP, "LICENSE"), missing, "amd64",
              scratch], 1, "package-deb: no clock probe %s" % os.path.join(scratch, SH)),
        ]
        for command, status, said in cases:
            with self.subTest(command=command[1:]):
                run = subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=scratch,
                                     env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
                self.assertEqual((run.returncode, run.stdout), (status, ""), run.stderr)
                self.assertIn(said, run.stderr)
                self.assertNotIn("\x1b", run.stderr)
                self.assertNotIn("\nforged", run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                if command[-2:] == ["--proof-n", NAME]:
                    self.assertIn("not '%s'" % SH, run.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
