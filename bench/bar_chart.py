"""A PNG chart of medians as horizontal bars with whiskers, drawn by gnuplot, for the bench tools.

gnuplot runs in a temporary folder with fixed file names, so no path enters its script, and the
labels reach only its data files, with quotes, backslashes and control characters removed. The
folder goes, whatever happens; the output folder only ever gets the finished PNG.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

WIDTH = 1100
ROW_PIXELS = 22  # one bar and its label
PANEL_PIXELS = 90  # a panel's heading, axis and tics
TITLE_PIXELS = 40
LABEL_CHARACTERS = 80
GNUPLOT_SECONDS = 120


def _label(text):
    return re.sub(r'[\x00-\x1f\x7f"\\\s]+', " ", text).strip()[:LABEL_CHARACTERS] or "?"


def _gnuplot_text(text):
    """A text for a single-quoted gnuplot string: quotes and control characters cannot end it."""
    return re.sub(r"[\x00-\x1f\x7f'\\]+", " ", text)


def _write_data(path, bars):
    with open(path, "w", encoding="utf-8") as data:
        for row, (label, median, low, high) in enumerate(bars):
            data.write('%d "%s" %.9g %.9g %.9g\n' % (row, _label(label), median, low, high))


def _script(name, title, xlabel, panels):
    """panels: (heading, data file, labels); each gets a height in proportion to its bars."""
    heights = [PANEL_PIXELS + ROW_PIXELS * len(labels) for _, _, labels in panels]
    height = TITLE_PIXELS + sum(heights)
    longest = max(len(_label(label)) for _, _, labels in panels for label in labels)
    left = min(0.55, (longest * 7 + 30) / WIDTH)  # room for the longest label, in screen units
    lines = [
        "set terminal pngcairo size %d,%d font 'sans,10'" % (WIDTH, height),
        "set output '%s.png'" % name,
        "set multiplot title '%s' noenhanced" % _gnuplot_text(title),
        "set style fill solid 0.6 border -1",
        "set xlabel '%s' noenhanced" % _gnuplot_text(xlabel),
        "set xrange [0:*]",
        "set grid xtics",
        "set ytics noenhanced nomirror scale 0",
        "set lmargin at screen %.4f" % left,
        "set rmargin at screen 0.97",
        "unset key",
    ]
    top = 1.0 - TITLE_PIXELS / height
    for (heading, data, labels), pixels in zip(panels, heights):
        count = len(labels)
        size = pixels / height
        lines += [
            "set origin 0,%.6f" % max(0.0, top - size),
            "set size 1,%.6f" % size,
            "set title '%s' noenhanced" % _gnuplot_text(heading or ""),
            "set yrange [%f:-0.6]" % (count - 0.4),  # the first bar on top
            "plot '%s' using 3:1:(0):3:($1-0.35):($1+0.35):ytic(2) with boxxyerror lc rgb '#4477aa',"
            " '' using 3:1:4:5 with xerrorbars lc rgb 'black' pt 0" % data,
        ]
        top -= size
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n"


def _run(script, scratch, name, out):
    """Runs gnuplot in scratch, then moves the PNG into out in one step (never half a picture).
    The script goes in a file, not a pipe: a gnuplot that ends before reading it all would
    otherwise end the caller that restored SIGPIPE's default (report, for `| head`)."""
    with open(os.path.join(scratch, name + ".gp"), "w", encoding="utf-8") as file:
        file.write(script)
    try:
        result = subprocess.run(["gnuplot", name + ".gp"], stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, cwd=scratch, timeout=GNUPLOT_SECONDS)
    except (OSError, subprocess.TimeoutExpired) as error:
        print("no chart: gnuplot could not be run: %s" % error, file=sys.stderr)
        return None
    picture = os.path.join(scratch, name + ".png")
    if result.returncode != 0 or not os.path.isfile(picture):
        detail = result.stderr.strip().splitlines()
        print("no chart: gnuplot failed (exit status %d)%s" % (
            result.returncode, ": " + detail[-1] if detail else ""), file=sys.stderr)
        return None
    target = os.path.join(out, name + ".png")
    staged = None
    try:
        with tempfile.NamedTemporaryFile(dir=out, prefix="." + name + "-", delete=False) as staged, \
                open(picture, "rb") as source:
            shutil.copyfileobj(source, staged)
        umask = os.umask(0)  # a temporary file is private; the picture gets the usual mode
        os.umask(umask)
        os.chmod(staged.name, 0o666 & ~umask)
        os.replace(staged.name, target)
    except BaseException as error:
        if staged is not None and os.path.exists(staged.name):
            os.unlink(staged.name)
        if not isinstance(error, OSError):
            raise
        print("no chart: cannot write %s: %s" % (target, error), file=sys.stderr)
        return None
    return target


def draw(bars, out, name, title, ylabel, whiskers="min to max", heading=None, panels=()):
    """bars: (label, median, low, high) in plot order, drawn as one horizontal bar each, the first
    on top; ylabel names the bars' unit; whiskers says what low to high is. panels: more
    (heading, bars) drawn under the first in the same PNG, e.g. rows that must not be compared
    with the first ones; empty ones are left out. Writes NAME.png in out and returns its path, or
    None with the reason on standard error."""
    shown = [(heading, list(bars))] + [(h, list(b)) for h, b in panels]
    shown = [(h, b) for h, b in shown if b]
    if not shown:
        print("no chart: nothing to draw", file=sys.stderr)
        return None
    if shutil.which("gnuplot") is None:
        print("no chart: gnuplot not found", file=sys.stderr)
        return None
    scratch = tempfile.mkdtemp(prefix="bench-chart-")
    try:
        files = []
        for number, (panel_heading, panel_bars) in enumerate(shown):
            data = "%s-%d.dat" % (name, number)
            _write_data(os.path.join(scratch, data), panel_bars)
            files.append((panel_heading, data, [bar[0] for bar in panel_bars]))
        script = _script(name, "%s (bars: median; whiskers: %s)" % (title, whiskers), ylabel, files)
        return _run(script, scratch, name, out)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
