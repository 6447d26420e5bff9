"""What the bench tools share on their command line: ranged integers, shell words, Ctrl-C."""

import argparse
import contextlib
import shlex
import signal
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree


def integer_in(name, low, high):
    """An argparse type: an integer from low to high, refused with the range where it is not."""
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not an integer: %r" % text) from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("%s must be from %d to %d, not %d" % (name, low, high, value))
        return value
    return parse


def shell_words(text):
    """An argparse type: the words of text as a POSIX shell splits them (quotes group, no expansion)."""
    try:
        return shlex.split(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError("%r does not split into shell words: %s" % (text, error)) from None


@contextlib.contextmanager
def uninterrupted():
    """Holds Ctrl-C back while the block runs (cleaning up, or moving finished files into place),
    so that it is done whole; a Ctrl-C that came meanwhile interrupts right after it."""
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})


def run(name, main):
    """Runs main() and exits with its status; Ctrl-C ends it with one line and status 130, after
    main's own cleanup."""
    try:
        status = main()
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        print("%s: interrupted" % name, file=sys.stderr)
        status = 130
    sys.exit(status)
