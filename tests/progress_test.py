#!/usr/bin/env python3
"""The status line that long work shows on a terminal (bench/progress.py), and only there: the
line filter that shell scripts pipe their lines through, and bench/compare, each run on a
pseudo-terminal and on a pipe, as a user meets them."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from benchtools import progress
import terminal  # beside this file

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "bench")

ENVIRONMENT = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")


def on_terminal(command, lines=""):
    """Runs command with its standard error on a pseudo-terminal and lines on its standard input."""
    return terminal.on_terminal(command, env=ENVIRONMENT, stdin=lines.encode())


def filter_command(*arguments):
    return [sys.executable, os.path.join(BENCH, "progress.py"), *arguments]


class Status(unittest.TestCase):
    def test_the_status_line_says_the_step_the_time_elapsed_and_left(self):
        for step, total, elapsed, left, text in [
                (1, 16, 0.4, None, "step 1 of 16, 0:00 elapsed, time left not known yet"),
                (2, 16, 61, 59.6, "step 2 of 16, 1:01 elapsed, about 1:00 left"),
                (16, 16, 3725, 0, "step 16 of 16, 1:02:05 elapsed, about 0:00 left")]:
            with self.subTest(text):
                self.assertEqual(progress.status(step, total, elapsed, left), text)

    def test_every_progress_line_writes_its_times_alike(self):
        """The words of the status line, the fleet's (its callback plugin imports them) and the
        controller's times: m:ss, h:mm:ss from an hour, "at most" for a bound."""
        for elapsed, left, bound, text in [
                (0.4, None, False, "0:00 elapsed, time left not known yet"),
                (59.5, 60.4, False, "1:00 elapsed, about 1:00 left"),
                (3599.4, 3600, True, "59:59 elapsed, at most 1:00:00 left"),
                (90061, -3, True, "25:01:01 elapsed, at most 0:00 left"),  # a bound passed is no time left
        ]:
            with self.subTest(text):
                self.assertEqual(progress.times(elapsed, left, bound), text)

    def test_the_estimate_comes_from_the_steps_done(self):
        class Clock:
            now = 1000.0

            def __call__(self):
                return self.now

        class Terminal:
            text = ""

            def isatty(self):
                return True

            def write(self, text):
                self.text += text

            def flush(self):
                pass

        clock, terminal = Clock(), Terminal()
        steps = progress.Progress(4, stream=terminal, clock=clock)
        steps.begin("one")
        clock.now += 10
        steps.begin("two")  # one step of 10 s done, three left: 30 s
        clock.now += 4
        steps.say("a line")
        self.assertTrue(terminal.text.endswith("a line\nstep 2 of 4, 0:14 elapsed, about 0:26 left"), terminal.text)
        steps.skip(1)  # a step that will not run
        steps.say("another")
        self.assertTrue(terminal.text.endswith("step 2 of 3, 0:14 elapsed, about 0:16 left"), terminal.text)
        steps.__exit__(None, None, None)
        self.assertTrue(terminal.text.endswith("\r\033[K"), "the status line goes at the end")


class Filter(unittest.TestCase):
    LINES = "building a\nsaid by a\nbuilding b\n"

    def test_on_a_terminal_a_status_line_under_the_lines_elsewhere_the_lines_alone(self):
        # One step was done before these lines, in no time: the estimate is known from the first.
        status, out, shown = on_terminal(filter_command("--steps", "3", "--done", "1", "--step", "^building "),
                                         self.LINES)
        self.assertEqual((status, out), (0, ""))
        self.assertEqual(re.sub(r"\r\033\[K", "", shown).replace("\r", ""),
                         "building a\nstep 2 of 3, 0:00 elapsed, about 0:00 left"
                         "said by a\nstep 2 of 3, 0:00 elapsed, about 0:00 left"
                         "building b\nstep 3 of 3, 0:00 elapsed, about 0:00 left", shown)
        self.assertTrue(shown.endswith("\r\033[K"), "the status line goes at the end")
        piped = subprocess.run(filter_command("--steps", "3", "--step", "^building "), input=self.LINES,
                               capture_output=True, text=True, env=ENVIRONMENT)
        self.assertEqual((piped.returncode, piped.stdout, piped.stderr), (0, "", self.LINES))

    def test_refuses_bad_arguments(self):
        for arguments, message in [
                ([], "the following arguments are required: --steps"),
                (["--steps", "0"], "steps must be from 1 to 1000000, not 0"),
                (["--steps", "2", "--done", "-1"], "done must be from 0 to 1000000, not -1"),
                (["--steps", "2", "--step", "("], "--step '(': missing ), unterminated subpattern")]:
            with self.subTest(arguments=arguments):
                run = subprocess.run(filter_command(*arguments), input="", capture_output=True, text=True,
                                     env=ENVIRONMENT)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertTrue(run.stderr.startswith("usage: progress.py "), run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn("Traceback", run.stderr)


class Compare(unittest.TestCase):
    def test_compare_shows_where_the_whole_stands_on_a_terminal(self):
        # One build: built, counted, run once.
        with tempfile.TemporaryDirectory() as out:
            status, report, shown = on_terminal([sys.executable, os.path.join(BENCH, "compare"), "-n", "10000",
                                                 "-k", "1", "--compiler", "g++", "--flags=-O2", "--out", out])
            self.assertEqual(status, 0, shown)
            self.assertIn("| <code>g\\+\\+</code> |", report)  # Markdown escapes the + signs
            for step in [1, 2, 3]:
                self.assertRegex(shown, r"step %d of 3, \d+:\d\d elapsed, " % step)
            self.assertRegex(shown, r"step 3 of 3, \d+:\d\d elapsed, about \d+:\d\d left")
            self.assertIn("counting the divisions of g++ -O2\n", re.sub(r"\r\033\[K", "", shown))
            self.assertTrue(shown.endswith("\r\033[K"), "the status line goes at the end")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
