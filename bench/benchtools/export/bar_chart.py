"""A PNG chart of medians as horizontal bars with whiskers, drawn by gnuplot, for the bench tools.

gnuplot runs in a temporary folder with fixed file names, so no path enters its script, and the
labels reach only its data files, with quotes, backslashes and control characters removed. A long
label is wrapped, never cut short where two labels could then read alike. The folder goes,
whatever happens; the output folder only ever gets the finished PNG.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

from . import formats

WIDTH = 1100
ROW_PIXELS = 22  # one bar and a label of one line
LINE_PIXELS = 16  # each further line of a label
PANEL_PIXELS = 90  # a panel's heading, axis and tics
TITLE_PIXELS = 40
LINE_CHARACTERS = 60  # a label is wrapped at this width
LABEL_LINES = 8  # and a hostile one cut after this many lines, marked with "..."
STYLES = ("lc rgb 'black'", "lc rgb '#cc3311' dt 2")  # the whiskers of bars of the first kind, of the other
GNUPLOT_SECONDS = 120
# The tallest picture gnuplot's pngcairo terminal draws: Cairo's image surfaces end at 32767 px a
# side, and gnuplot, asked for more, fails with "Cairo is unhappy" and writes nothing.
MOST_PIXELS = 32767


def _lines(text):
    """The label's lines: quotes, backslashes and control characters gone, wrapped."""
    lines = textwrap.wrap(re.sub(r'[\x00-\x1f\x7f"\\\s]+', " ", text).strip(), LINE_CHARACTERS,
                          break_on_hyphens=False) or ["?"]
    return lines if len(lines) <= LABEL_LINES else lines[:LABEL_LINES - 1] + [lines[LABEL_LINES - 1] + " ..."]


def gnuplot_text(text):
    """A text for a single-quoted gnuplot string: quotes and control characters cannot end it."""
    return re.sub(r"[\x00-\x1f\x7f'\\]+", " ", text)


def _write_data(path, bars):
    with open(path, "w", encoding="utf-8") as data:
        for row, (label, median, low, high, *other) in enumerate(bars):
            # gnuplot reads "\n" in a quoted data string as a new line
            data.write('%d "%s" %.9g %.9g %.9g %d\n' % (row, "\\n".join(_lines(label)), median, low, high,
                                                         bool(other and other[0])))


def _heights(title, panels):
    """(each panel's height, the picture's) in pixels for a title of so many lines and panels of
    labels: a panel gets a height in proportion to its bars, and its bars room for its longest
    label."""
    heights = [PANEL_PIXELS + (ROW_PIXELS + LINE_PIXELS * (max(len(_lines(label)) for label in labels) - 1))
               * len(labels) for labels in panels]
    return heights, TITLE_PIXELS + LINE_PIXELS * (title - 1) + sum(heights)


def fits(what, height, count):
    """Whether a picture height px tall can be drawn; where not, says so on standard error (what:
    "chart", count: the bars or panels it was to hold, in words)."""
    if height <= MOST_PIXELS:
        return True
    print("no %s: %s need a picture %d px tall, and gnuplot's pngcairo draws at most %d px" % (
        what, count, height, MOST_PIXELS), file=sys.stderr)
    return False


def _script(name, title, xlabel, panels, ticks=None, logarithmic=False):
    """title: its lines. panels: (heading, data file, labels), drawn as _heights() says. ticks:
    the one axis of every panel (formats.axis()), logarithmic or from 0; None: gnuplot's own,
    from 0 to a tic past the longest bar."""
    heights, height = _heights(len(title), [labels for _, _, labels in panels])
    longest = max(len(line) for _, _, labels in panels for label in labels for line in _lines(label))
    left = min(0.55, (longest * 7 + 30) / WIDTH)  # room for the longest label, in screen units
    lines = [
        "set terminal pngcairo size %d,%d font 'sans,10'" % (WIDTH, height),
        "set output '%s.png'" % name,
        "set multiplot title %s noenhanced" % '."\\n".'.join("'%s'" % gnuplot_text(line) for line in title),
        "set style fill solid 0.6 border -1",
        "set xlabel '%s' noenhanced" % gnuplot_text(xlabel),
        "set xrange [0:*]" if ticks is None else "set xrange [%r:%r]" % (ticks[0], ticks[-1]),
        "set grid xtics",
        "set ytics noenhanced nomirror scale 0",
        "set lmargin at screen %.4f" % left,
        "set rmargin at screen 0.97",
        "unset key",
    ]
    if ticks is not None:
        lines += (["set logscale x 10"] if logarithmic else []) + [
            "set xtics (%s)" % ", ".join("%r" % tick for tick in ticks)]
    base = ticks[0] if ticks is not None and logarithmic else 0  # a bar starts where the axis does
    top = 1.0 - (height - sum(heights)) / height
    for (heading, data, labels), pixels in zip(panels, heights):
        count = len(labels)
        size = pixels / height
        lines += [
            "set origin 0,%.6f" % max(0.0, top - size),
            "set size 1,%.6f" % size,
            "set title '%s' noenhanced" % gnuplot_text(heading or ""),
            "set yrange [%f:-0.6]" % (count - 0.4),  # the first bar on top
            "plot '%s' using 3:1:(%r):3:($1-0.35):($1+0.35):ytic(2) with boxxyerror lc rgb '#4477aa',"
            " '' using 3:($6 == 0 ? $1 : NaN):4:5 with xerrorbars %s pt 0,"
            " '' using 3:($6 == 1 ? $1 : NaN):4:5 with xerrorbars %s pt 0" % ((data, base) + STYLES),
        ]
        top -= size
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n"


def run_gnuplot(script, scratch, name, out):
    """Runs gnuplot in scratch, then copies the PNG into out, a folder export.publish stages
    (so never half a picture in view).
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
    try:
        shutil.copyfile(picture, target)
    except OSError as error:
        print("no chart: cannot write %s: %s" % (target, error), file=sys.stderr)
        return None
    return target


def draw(bars, out, name, title, ylabel, whiskers="min to max", heading=None, panels=(), other_whiskers=None):
    """bars: (label, median, low, high) in plot order, drawn as one horizontal bar each, the first
    on top; ylabel names the bars' unit; whiskers says what low to high is. A bar given as
    (label, median, low, high, True) has whiskers of another kind, which other_whiskers names,
    drawn dashed and in another colour. panels: more (heading, bars) drawn under the first in the
    same PNG, e.g. rows that must not be compared with the first ones, all on one axis
    (formats.axis(): logarithmic where the figures span more than ten times); empty ones are left
    out.
    Writes NAME.png in out and returns its path, or None with the reason on standard error."""
    shown = [(heading, list(bars))] + [(h, list(b)) for h, b in panels]
    shown = [(h, b) for h, b in shown if b]
    if not shown:
        print("no chart: nothing to draw", file=sys.stderr)
        return None
    if shutil.which("gnuplot") is None:
        print("no chart: gnuplot not found", file=sys.stderr)
        return None
    count = sum(len(panel_bars) for _, panel_bars in shown)
    if not fits("chart", _heights(2, [[bar[0] for bar in panel_bars] for _, panel_bars in shown])[1],
                "its %d bars" % count):
        return None
    scratch = tempfile.mkdtemp(prefix="bench-chart-")
    try:
        files = []
        for number, (panel_heading, panel_bars) in enumerate(shown):
            data = "%s-%d.dat" % (name, number)
            _write_data(os.path.join(scratch, data), panel_bars)
            files.append((panel_heading, data, [bar[0] for bar in panel_bars]))
        kinds = {bool(bar[4:] and bar[4]) for _, panel_bars in shown for bar in panel_bars}
        if len(kinds) == 1:
            caption = "bars: median; whiskers: %s" % (other_whiskers if True in kinds else whiskers)
        else:
            caption = "bars: median; solid black whiskers: %s; dashed red whiskers: %s" % (whiskers, other_whiskers)
        # panels side by side on one axis, so that one x is one figure in each
        drawn = [value for _, panel_bars in shown for bar in panel_bars for value in bar[1:4] if value > 0]
        ticks, logarithmic = formats.axis(drawn) if len(shown) > 1 and drawn else (None, False)
        script = _script(name, [title, caption], ylabel, files, ticks, logarithmic)
        return run_gnuplot(script, scratch, name, out)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
