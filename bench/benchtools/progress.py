"""Where a long piece of work of known steps stands. On a terminal, a status line under the
tools' own lines, rewritten in place every second: the step running, the time elapsed and about
how long is left, estimated from the steps done. Elsewhere (a log, a pipe) only the tools' own
lines, unchanged. A tool imports Progress; a shell script pipes its lines through this program:

    ... 2>&1 | bench/progress.py --steps M [--done D] [--since EPOCH] [--step REGEX]
              (python3 -m benchtools progress ...)

which passes every line through to standard error and counts those that match REGEX (default:
every line) as the start of a step, after D steps done before (of M in all) since EPOCH (the
whole's start, in seconds since 1970; default now). It ignores Ctrl-C and ends when its input
does.
"""

import argparse
import re
import signal
import sys
import threading
import time

from . import cli

REFRESH_SECONDS = 1.0


def duration(seconds):
    """m:ss, or h:mm:ss from an hour: the tools' one way of writing a time elapsed, left or
    allowed (the fleet's controller and its callback plugin write theirs with it)."""
    seconds = max(0, int(round(seconds)))
    hours, rest = divmod(seconds, 3600)
    return "%d:%02d:%02d" % (hours, rest // 60, rest % 60) if hours else "%d:%02d" % (rest // 60, rest % 60)


def times(elapsed, left, bound=False):
    """"1:01 elapsed, about 1:00 left": the words of every progress line; "at most" where left is
    a bound, not an estimate; "time left not known yet" where left is None."""
    return "%s elapsed, %s" % (duration(elapsed), "time left not known yet" if left is None else "%s %s left" % (
        "at most" if bound else "about", duration(left)))


def status(step, total, elapsed, left):
    """The status line's text; left is None while no step has ended."""
    return "step %d of %d, %s" % (step, total, times(elapsed, left))


class Progress:
    """The steps of a piece of work: begin(message) starts the next one with a line, say(message)
    writes a line. Use it as a context manager: the status line goes when the block ends."""

    def __init__(self, total, stream=None, done=0, since=None, clock=time.time):
        self.stream = stream or sys.stderr
        self.total, self.done, self.clock = total, done, clock
        self.start = since if since is not None else clock()
        self.step_start = None  # when the step running began
        self.terminal = self.stream.isatty()
        self.lock = threading.Lock()
        self.shown = False
        self.stopped = threading.Event()
        self.ticker = None

    def __enter__(self):
        if self.terminal:
            self.ticker = threading.Thread(target=self._tick, daemon=True)
            self.ticker.start()
        return self

    def __exit__(self, *exception):
        self.stopped.set()
        with self.lock:
            self._clear()
            self.stream.flush()

    def _tick(self):
        while not self.stopped.wait(REFRESH_SECONDS):
            with self.lock:
                if self.step_start is not None:
                    self._show()

    def _clear(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.shown = False

    def _show(self):
        now = self.clock()
        running = self.done + (1 if self.step_start is not None else 0)
        left = None
        if self.done > 0 and self.step_start is not None:
            per_step = (self.step_start - self.start) / self.done
            left = max(0.0, per_step * (self.total - self.done) - (now - self.step_start))
        self._clear()
        self.stream.write(status(min(running, self.total), self.total, now - self.start, left))
        self.stream.flush()
        self.shown = True

    def say(self, message):
        """A line of the tool's own, above the status line."""
        with self.lock:
            self._clear()
            self.stream.write(message + "\n")
            if self.terminal and self.step_start is not None:
                self._show()
            else:
                self.stream.flush()

    def begin(self, message):
        """The next step starts, with its line; the one before it has ended."""
        with self.lock:
            if self.step_start is not None:
                self.done += 1
            self.step_start = self.clock()
        self.say(message)

    def skip(self, steps):
        """Steps that will not run after all (a build that failed has nothing to count)."""
        with self.lock:
            self.total = max(self.done + 1, self.total - steps)


def main():
    parser = argparse.ArgumentParser(prog="progress.py", description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=cli.integer_in("steps", 1, 10 ** 6), required=True,
                        help="the steps of the whole")
    parser.add_argument("--done", type=cli.integer_in("done", 0, 10 ** 6), default=0,
                        help="the steps done before these lines")
    parser.add_argument("--since", type=cli.integer_in("since", 0, 2 ** 63), help="when the whole started (epoch seconds)")
    parser.add_argument("--step", default="", help="the lines that start a step (a Python regular expression)")
    options = parser.parse_args()
    try:
        pattern = re.compile(options.step)
    except re.error as error:
        parser.error("--step %r: %s" % (options.step, error))
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the lines of an interrupted whole still pass
    with Progress(options.steps, done=options.done, since=options.since) as progress:
        for line in sys.stdin:
            line = line.rstrip("\n")
            (progress.begin if pattern.search(line) else progress.say)(line)
    return 0


def run():
    cli.run("progress", main)
