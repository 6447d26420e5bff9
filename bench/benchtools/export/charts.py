"""The report's charts: report.png, ns per divisibility test a bar per row, and timeline.png,
the clock and temperature of each record's throughput rounds."""

import sys

from ..analyse.flags import deliverable_marks, shared
from ..read.records import throughput_rows
from . import bar_chart, timeline_chart
from .markdown import flag_cell


def chart(rows, out):
    """report.png: ns per test, a bar per row, labelled with the row's number in its table (which
    markdown() gives it) and what the table flags."""
    several = len({row["n"] for row in rows}) > 1
    untestable = sorted({row["n"] for row in rows if row["ns_per_test"] is None})
    if untestable:
        print("note: the chart leaves out n = %s: no divisibility tests, so no ns per test"
              % ", ".join(map(str, untestable)), file=sys.stderr)
    rows = [row for row in rows if row["ns_per_test"] is not None]
    panels = []
    for emulated in (False, True):
        bars = []
        for row in sorted((row for row in rows if row["emulated"] == emulated),
                          key=lambda row: (row["n"], row["position"])):
            scale = 1e9 / row["tests"]
            low, high = row["interval"] or (row["min"], row["max"])
            # the table's row number, and all that the table says of the row, so no two bars read alike
            said = [flag for flag in [flag_cell(row)] if flag != "no"] + (["shared"] if shared(row) else [])
            label = "%srow %d: %s, %s%s, %s%s%s" % (
                "n = %d, " % row["n"] if several else "", row["position"], row["machine"], row["core"],
                ", cpu%d" % row["cpu"] if row["cpu"] is not None else "", row["deliverable"],
                "".join(" (%s)" % mark for mark in deliverable_marks(row)), " [%s]" % "; ".join(said) if said else "")
            bars.append((label, row["median"] * scale, low * scale, high * scale, row["interval"] is None))
        panels.append(bars)
    return bar_chart.draw(panels[0], out, "report", "ns per divisibility test", "ns per test",
                          whiskers="95 % interval of the median",
                          other_whiskers="min to max (fewer than 6 runs: no 95 % interval)",
                          heading="Native" if panels[0] else None,
                          panels=[("Under an emulator (measures the emulator)", panels[1])])


def timelines(rows):
    """(heading, timeline, spans of the all-core rounds) of each record with throughput rounds."""
    return [("%s, %s, n = %d (%s)" % (entry["machine"], entry["deliverable"], entry["n"], entry["file"]),
             entry["timeline"], entry["spans"]) for entry in throughput_rows(rows) if entry["group"] == "all"]


def timeline(rows, out):
    """timeline.png: the clock and temperature of each record's throughput rounds."""
    return timeline_chart.draw(timelines(rows), out)
