"""The report's charts, rendered from an analyse.results.Analysed: report.png, ns per
divisibility test a bar per row, and timeline.png, the clock and temperature of each record's
throughput rounds."""

import sys

from . import bar_chart, timeline_chart


def chart(analysed, out):
    """report.png: ns per test, a bar per row, labelled with the row's number in its table and what
    the table flags."""
    rows = analysed.rows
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
            said = ([", ".join(row["flagged"])] if row["flagged"] else []) + (["shared"] if row["shared"] else [])
            label = "%srow %d: %s, %s%s, %s%s%s" % (
                "n = %d, " % row["n"] if several else "", row["position"], row["machine"], row["core"],
                ", cpu%d" % row["cpu"] if row["cpu"] is not None else "", row["deliverable"],
                "".join(" (%s)" % mark for mark in row["deliverable_marks"]), " [%s]" % "; ".join(said) if said else "")
            bars.append((label, row["median"] * scale, low * scale, high * scale, row["interval"] is None))
        panels.append(bars)
    return bar_chart.draw(panels[0], out, "report", "ns per divisibility test", "ns per test",
                          whiskers="95 % interval of the median",
                          other_whiskers="min to max (fewer than 6 runs: no 95 % interval)",
                          heading="Native" if panels[0] else None,
                          panels=[("Under an emulator (measures the emulator)", panels[1])])


def timeline(analysed, out):
    """timeline.png: the clock and temperature of each record's throughput rounds."""
    return timeline_chart.draw(analysed.timelines, out)
