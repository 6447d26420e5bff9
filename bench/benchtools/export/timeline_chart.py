"""A PNG chart of the throughput rounds' timeline, drawn by gnuplot: each core type's lowest
clock and the hottest temperature, about once a second, with the all-core rounds shaded; a panel
per record. As bar_chart.py does: gnuplot runs in a temporary folder with fixed file names, the
labels reach only its script as quoted texts with quotes and control characters removed."""

import os
import shutil
import sys
import tempfile

from .bar_chart import WIDTH, fits, gnuplot_text, run_gnuplot

PANEL_PIXELS = 260
TITLE_PIXELS = 50
COLOURS = ("#4477aa", "#228833", "#aa3377", "#66ccee", "#ccbb44", "#ee6677")


def _write_data(path, timeline):
    """A line a sample: seconds, the hottest temperature, then each type's lowest clock in MHz
    ("NaN" where unread, which gnuplot leaves as a gap)."""
    with open(path, "w", encoding="utf-8") as data:
        for i, second in enumerate(timeline["seconds"]):
            clocks = [kind["lowest_khz"][i] for kind in timeline["core_types"]]
            values = [timeline["max_temp_c"][i]] + [None if clock is None else clock / 1000 for clock in clocks]
            data.write("%.3f %s\n" % (second, " ".join("NaN" if v is None else "%.3f" % v for v in values)))


def _read(values):
    return any(value is not None for value in values)


def _panel(number, heading, data, timeline, spans, size, origin):
    lines = [
        "set origin 0,%.6f" % origin,
        "set size 1,%.6f" % size,
        "set title '%s' noenhanced" % gnuplot_text(heading),
        "unset object",
    ]
    for index, (start, end) in enumerate(spans, 1):
        lines.append("set object %d rect from first %.3f, graph 0 to first %.3f, graph 1 behind "
                     "fc rgb '#dddddd' fs solid 0.5 noborder" % (index, start, end))
    plots = ["'%s' using 1:%d with linespoints pt 7 ps 0.4 lc rgb '%s' title 'cpus %s lowest clock (MHz)'"
             % (data, column + 3, COLOURS[column % len(COLOURS)], gnuplot_text(kind["cpus"]))
             for column, kind in enumerate(timeline["core_types"]) if _read(kind["lowest_khz"])]
    if _read(timeline["max_temp_c"]):
        plots.append("'%s' using 1:2 axes x1y2 with lines dt 2 lc rgb '#cc3311' title 'hottest zone (°C)'" % data)
    lines.append("plot " + ", ".join(plots))
    return lines


def draw(records, out, name="timeline"):
    """records: (heading, timeline, spans of the all-core rounds) a record, the timeline as
    read.records reads it. Writes NAME.png in out and returns its path, or None with the
    reason on standard error; None without a word when no record's timeline read a clock or a
    temperature (a VM's often shows neither)."""
    records = [(heading, timeline, spans) for heading, timeline, spans in records if timeline is not None and (
        _read(timeline["max_temp_c"]) or any(_read(kind["lowest_khz"]) for kind in timeline["core_types"]))]
    if not records:
        return None
    if shutil.which("gnuplot") is None:
        print("no timeline chart: gnuplot not found", file=sys.stderr)
        return None
    height = TITLE_PIXELS + PANEL_PIXELS * len(records)
    if not fits("timeline chart", height, "the timelines of %d records" % len(records)):
        return None
    script = [
        "set terminal pngcairo size %d,%d font 'sans,10'" % (WIDTH, height),
        "set output '%s.png'" % name,
        "set multiplot title 'Throughput rounds: clock and temperature about once a second "
        "(shaded: the rounds on every CPU at once)' noenhanced",
        "set xlabel 'seconds from the first round'",
        "set ylabel 'MHz'",
        "set y2label '°C'",
        "set ytics nomirror",
        "set y2tics",
        "set yrange [0:*]",
        "set grid xtics ytics",
        "set key outside right top vertical noenhanced",
    ]
    scratch = tempfile.mkdtemp(prefix="bench-timeline-")
    try:
        top = 1.0 - TITLE_PIXELS / height
        size = PANEL_PIXELS / height
        for number, (heading, timeline, spans) in enumerate(records):
            data = "%s-%d.dat" % (name, number)
            _write_data(os.path.join(scratch, data), timeline)
            script += _panel(number, heading, data, timeline, spans, size, max(0.0, top - size))
            top -= size
        script.append("unset multiplot")
        return run_gnuplot("\n".join(script) + "\n", scratch, name, out)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
