"""Runs a command as a user at a terminal meets it: its standard error (and, when asked, its
standard output) on a pseudo-terminal, so that it shows what it shows only there."""

import fcntl
import os
import struct
import subprocess
import termios
import threading


def on_terminal(command, env=None, cwd=None, stdin=b"", stdout_too=False, timeout=600):
    """Runs command with stdin (bytes, or None for none) as its input; returns its exit status, its
    standard output ("" when that went to the terminal too) and what the terminal showed, with
    the terminal's line ends as "\\n". The terminal is 50 lines of 200 columns, so that no status
    line is cut at its width (one of a terminal that gives no size is cut at 80 columns)."""
    terminal, inside = os.openpty()
    fcntl.ioctl(inside, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    process = subprocess.Popen(command, env=env, cwd=cwd,
                               stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                               stdout=inside if stdout_too else subprocess.PIPE, stderr=inside)
    os.close(inside)
    chunks = []

    def read():  # all along: a terminal holds only a few kilobytes unread
        while True:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # EIO: every process that had the terminal has ended
                return
            if not chunk:
                return
            chunks.append(chunk)
    reader = threading.Thread(target=read)
    reader.start()
    out = process.communicate(stdin, timeout=timeout)[0]
    reader.join()
    os.close(terminal)
    return process.returncode, (out or b"").decode(), b"".join(chunks).decode().replace("\r\n", "\n")
