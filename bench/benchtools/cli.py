"""What the bench tools share on their command line: ranged integers (as rules.py reads them),
shell words, files given to read, Ctrl-C and SIGTERM, and children that go when the tool goes."""

import argparse
import contextlib
import os
import shlex
import signal
import stat
import subprocess
import sys

from . import rules

# The signals that end a tool, each with its exit status: 128 + its number, as a shell reports it.
STOPPING = {signal.SIGINT: 130, signal.SIGTERM: 143}


class Terminated(KeyboardInterrupt):
    """SIGTERM, raised where the tool is, like the KeyboardInterrupt of a Ctrl-C: the same
    cleanup runs for both."""


class Refused(Exception):
    """A file given to read that is not one to read: the message says why."""


def read_regular(path, limit, follow=True):
    """The bytes of the regular file at path, of at most limit bytes: every file a tool is given
    to read goes through here (a record, SHA256SUMS, BUILDINFO.json, a proof, a folder's list of
    what the tools published). A folder, a FIFO or a device is refused (Refused) before it is
    read (a FIFO could block, a device never end), and so is a larger file, of which no more
    than limit + 1 bytes are read; follow false: a symbolic link is refused too (OSError ELOOP).
    A file that cannot be opened or read raises the OSError."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (0 if follow else os.O_NOFOLLOW))
    try:
        regular = stat.S_ISREG(os.fstat(descriptor).st_mode)
    except BaseException:
        os.close(descriptor)
        raise
    if not regular:  # checked before the descriptor becomes a file object, which a folder's cannot
        os.close(descriptor)
        raise Refused("not a regular file")
    with os.fdopen(descriptor, "rb") as source:
        content = source.read(limit + 1)
    if len(content) > limit:
        raise Refused("larger than %d bytes" % limit)
    return content


def integer_in(name, low, high):
    """An argparse type: an integer from low to high, refused with the range where it is not."""
    def parse(text):
        if not rules.INTEGER.fullmatch(text):
            raise argparse.ArgumentTypeError("not an integer (decimal digits, no leading zeros): %r" % text)
        value = rules.integer(text, low, high)
        if value is None:  # a text of many digits as it is, else its value
            raise argparse.ArgumentTypeError("%s must be from %d to %d, not %s" % (
                name, low, high, text if len(text) > 20 else int(text)))
        return value
    return parse


def shell_words(text):
    """An argparse type: the words of text as a POSIX shell splits them (quotes group, no expansion)."""
    try:
        return shlex.split(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError("%r does not split into shell words: %s" % (text, error)) from None


def command_words(text):
    """An argparse type: a command and its arguments, split as shell_words does; at least the
    command."""
    words = shell_words(text)
    if not words:
        raise argparse.ArgumentTypeError("%r names no command" % text)
    return words


@contextlib.contextmanager
def uninterrupted():
    """Holds Ctrl-C and SIGTERM back while the block runs (cleaning up, or moving finished files
    into place), so that it is done whole; one that came meanwhile interrupts right after it."""
    signal.pthread_sigmask(signal.SIG_BLOCK, set(STOPPING))
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, set(STOPPING))


def _end_group(process):
    """Ends a child started by in_group with everything it started, and waits for it."""
    if process.returncode is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)  # the child is not reaped yet: its group is still its own
        except ProcessLookupError:
            pass
        process.wait()


@contextlib.contextmanager
def in_group(command, **settings):
    """Starts command (subprocess.Popen's settings) as a process group of its own, with its
    standard input closed unless settings say otherwise, and yields it: a compiler's or an
    emulator's own children go with it. When the block is left by an exception (Ctrl-C,
    SIGTERM, a time limit), the whole group is killed before the exception goes on."""
    settings.setdefault("stdin", subprocess.DEVNULL)
    # A Ctrl-C or SIGTERM while Popen waits for the child's exec would leave a child running that
    # nothing ends: they are noted meanwhile and raised once the child is known. (Blocking them
    # instead would block them in the child too, since it inherits the signal mask.)
    caught = []
    previous = {number: signal.signal(number, lambda number, frame: caught.append(number)) for number in STOPPING}
    try:
        process = subprocess.Popen(command, start_new_session=True, **settings)
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
    try:
        for number in caught:
            signal.raise_signal(number)
        yield process
    except BaseException:
        with uninterrupted():
            _end_group(process)
        raise


def run_in_group(command, timeout=None, **settings):
    """subprocess.run in a process group of its own (in_group), with output captured as text:
    the group is killed on Ctrl-C, SIGTERM or when timeout seconds have passed, which raises
    subprocess.TimeoutExpired."""
    settings.setdefault("stdout", subprocess.PIPE)
    settings.setdefault("stderr", subprocess.PIPE)
    with in_group(command, text=True, **settings) as process:
        out, err = process.communicate(timeout=timeout)
    return subprocess.CompletedProcess(process.args, process.returncode, out, err)


def summary_options(parser, what, markdown):
    """--summary and --markdown: what bench/report and bench/compare print (print_result)."""
    shown = parser.add_mutually_exclusive_group()
    shown.add_argument("--summary", dest="summary", action="store_true", default=None,
                       help="print the summary (%s) in place of %s, as on a terminal; the default where stdout is a "
                       "terminal" % (what, markdown))
    shown.add_argument("--markdown", dest="summary", action="store_false",
                       help="print %s, as where stdout is not a terminal; the default there" % markdown)


def print_result(markdown, names, out, summary, asked=None):
    """What bench/report and bench/compare print when done. On a terminal (or asked, asked True)
    the files written, then the summary's lines last, the Markdown with its legend left to its
    file; elsewhere (or asked False) the Markdown, then the files, as scripts that read standard
    output have always had it."""
    files = "files: %s" % ", ".join(rules.shown(os.path.join(out, name)) for name in names)
    if sys.stdout.isatty() if asked is None else asked:
        print("%s\n\n%s" % (files, "\n".join(summary)), end="")
    else:
        print(markdown, end="")
        print("\n" + files)


def _terminate(number, frame):
    raise Terminated()


def run(name, main):
    """Runs main() and exits with its status; Ctrl-C (status 130) and SIGTERM (status 143) end
    it with one line, after main's own cleanup, its children killed and its scratch removed."""
    signal.signal(signal.SIGTERM, _terminate)
    try:
        status = main()
    except KeyboardInterrupt as stop:
        for number in STOPPING:
            signal.signal(number, signal.SIG_IGN)
        terminated = isinstance(stop, Terminated)
        print("%s: %s" % (name, "terminated" if terminated else "interrupted"), file=sys.stderr)
        status = STOPPING[signal.SIGTERM if terminated else signal.SIGINT]
    sys.exit(status)
