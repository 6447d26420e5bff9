"""Runs a Python tool's main() in the test's own process, as the process command would run it: the
tool's arguments in sys.argv, its standard output and standard error captured, its exit status
from a return or a SystemExit. Checking many texts this way spares an interpreter's start for
each; the tests run some of the same commands as real processes too, which must agree."""

import contextlib
import io
import subprocess
import sys
import unittest.mock


def in_process(main, command):
    """main() run as command (command[0] the interpreter, command[1] the tool) runs it, as a
    subprocess.CompletedProcess with text output."""
    stdout, stderr = io.StringIO(), io.StringIO()
    with unittest.mock.patch.object(sys, "argv", command[1:]), contextlib.redirect_stdout(stdout), \
            contextlib.redirect_stderr(stderr):
        try:
            status = main()
        except SystemExit as exit:
            status = exit.code
    return subprocess.CompletedProcess(command, status, stdout.getvalue(), stderr.getvalue())
