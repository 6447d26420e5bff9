"""The summary bench/report and bench/compare print last on a terminal, a few lines a result as
hyperfine gives them: per machine and core type its median with its 95 % interval, ns per test
and its flags; per machine its all-core rate with its scaling, where a record has throughput
rounds; then how many times as fast the fastest of each table is as each other row, from the
ratio of their medians with its 95 % interval (stats.ratio), and each verdict against a
baseline and in a history. Rendered from what was judged (an analyse.results.Analysed, compare's summaries) as it
is: every text from a record on one line (rules.line), with no Markdown escape."""

import collections

from .. import rules
from ..analyse import flags
from ..analyse.clock import EMULATED
from . import formats
from .formats import millions, seconds


def span(low, high, form="%.3f"):
    return "(%s to %s)" % (form % low, form % high)


def as_fast(faster, slower, shown, interval):
    """"A is 1.23 (1.21 to 1.25) times as fast as B": shown, interval the ratio of the slower's
    median to the faster's and its 95 % interval (stats.ratio), None where it has none."""
    if interval is None:
        return "%s is %.2f times as fast as %s (too few runs for an interval)" % (faster, shown, slower)
    return "%s is %.2f %s times as fast as %s%s" % (faster, shown, span(*interval, form="%.2f"), slower,
                                                    ": not told apart" if interval[0] <= 1 else "")


def aligned(lines):
    """(name, figures) pairs as lines, the figures of every line starting in one column."""
    width = max(len(name) for name, _ in lines)
    return ["  %-*s  %s" % (width, name, figures) for name, figures in lines]


def report(analysed):
    """The summary of an Analysed, as lines: a block per table (n, native or emulated)."""
    lines = []
    for table in analysed.tables:
        deliverables = len({row["deliverable"] for row in table.rows}) > 1
        # a machine's records of one core type (a history's): each named by when it was made too
        alike = collections.Counter((row["machine"], row["core"], row["deliverable"]) for row in table.rows)
        several = collections.Counter(entry["machine"] for entry in analysed.throughput
                                      if entry["n"] == table.n and entry["group"] == "all")

        def name(row):
            return rules.line("%s, %s%s%s" % (
                row["machine"], row["core"], ", " + row["deliverable"] if deliverables else "",
                " (%s)" % (row["recorded_at"] or row["file"])
                if alike[row["machine"], row["core"], row["deliverable"]] > 1 else ""))
        lines.append("n = %d, %s:" % (table.n, "under an emulator (measures the emulator)" if table.emulated
                                      else "native"))
        shown = []
        for row in table.rows:
            figures = "%s s %s" % (seconds(row["median"]), span(*row["interval"]) if row["interval"]
                                   else "(too few runs for an interval)")
            if row["ns_per_test"] is not None:
                figures += ", %.3f ns per test" % row["ns_per_test"]
            if row["cycles_per_test"] is not None:
                figures += ", %s cycles per test at %s" % (formats.cycles(row), formats.measured_clock(row))
            elif row["clock"]["why"] == EMULATED:
                figures += ", no cycles per test (%s)" % EMULATED
            if row["energy_figures"]["median_joules"] is not None:
                spent = row["energy_figures"]
                figures += ", %s J per run%s" % (formats.joules(spent["median_joules"]), "" if spent[
                    "median_joules_above_idle"] is None else " (%s above idle)" % formats.joules(
                        spent["median_joules_above_idle"]))
            said = [rules.line(text) for term, text in row["marks"] if term != "emulated"]
            shown.append((name(row), figures + ("; " + ", ".join(said) if said else "")))
        for entry in analysed.throughput:
            if entry["n"] == table.n and not table.emulated and entry["group"] == "all":
                figures = "%s M tests/s %s" % (millions(entry["median"]), "(%s to %s)" % tuple(
                    map(millions, entry["interval"])) if entry["interval"] else "(too few rounds for an interval)")
                if entry["scaling_percent"] is not None:
                    figures += ", scaling %.0f %% by wall time" % entry["scaling_percent"]
                if entry["cpu_scaling_percent"] is not None:
                    figures += ", %.0f %% by CPU time" % entry["cpu_scaling_percent"]
                if entry["energy_figures"]["median_joules"] is not None:
                    figures += ", %s J a round" % formats.joules(entry["energy_figures"]["median_joules"])
                others = [flag for flag in entry["flags"] if flag != flags.SPOILED]
                if entry["shared"]:
                    # said once: the sharing, and which scaling it spoiled where it did
                    figures += "; shared (wall/CPU %.2f)%s" % (entry["ratio"], flags.SPOILED[len("shared"):]
                                                               if flags.SPOILED in entry["flags"] else "")
                if others:
                    figures += "; " + ", ".join(rules.line(flag) for flag in others)
                shown.append((rules.line("%s, %s (%s)%s" % (
                    entry["machine"], entry["core"], entry["cpus"],
                    " (%s)" % (entry.get("recorded_at") or entry["file"]) if several[entry["machine"]] > 1 else "")),
                    figures))
        lines += aligned(shown)
        for row in table.rows:
            if row["vs_fastest"] is not None:
                lines.append("  " + as_fast(name(table.rows[0]), name(row), *row["vs_fastest"]))
        lines.append("")
    if analysed.changes:
        lines.append("Against the baseline (its time over the baseline's):")
        lines += aligned([(rules.line("%s, %s" % (entry["machine"], entry["core"])), "%s%s: %s" % (
            "%.4f" % entry["ratio"] if entry["ratio"] is not None else "-",
            " " + span(entry["low"], entry["high"], "%.4f") if entry["low"] is not None else "",
            rules.line(entry["verdict"] + (" (%s)" % entry["why"] if entry["why"] else ""))))
            for entry in analysed.changes])
        lines.append("")
    if analysed.history:
        lines.append("History (each record's time over the last comparable one's before):")
        lines += aligned([(rules.line("%s, %s, %s" % (series["machine"], series["core"], point["date"])), "%s%s: %s" % (
            "%.4f" % point["ratio"] if point["ratio"] is not None else "-",
            " " + span(point["low"], point["high"], "%.4f") if point["low"] is not None else "",
            rules.line(point["verdict"] + (" (%s)" % point["why"] if point["why"] else ""))))
            for series in analysed.history for point in series["points"]])
        lines.append("")
    return lines


def compare(summaries):
    """The summary of compare's builds (compare.summaries.of_builds), as lines."""
    def name(summary):
        return rules.line("%s %s" % (summary["compiler"], summary["flags"]))
    shown = []
    for summary in summaries:
        figures = "%s s %s, %.3f ns per test" % (
            seconds(summary["median"]), span(*summary["interval"]) if summary["interval"]
            else "(too few runs for an interval)", summary["ns_per_test"])
        if summary.get("cycles_per_test") is not None:
            figures += ", %.2f%s cycles per test" % (summary["cycles_per_test"], " " + span(
                *summary["cycles_interval"], form="%.2f") if summary["cycles_interval"] else "")
        if summary["rank"] is None:
            figures += "; not ranked: %s" % ("other work" if summary["_work"].verdict == "other"
                                             else "its work was not counted")
        shown.append((name(summary), figures))
    lines = aligned(shown)
    for summary in summaries[1:]:
        if summary["vs_fastest"] is not None:
            lines.append("  " + as_fast(name(summaries[0]), name(summary), summary["vs_fastest"],
                                        summary["vs_fastest_interval"]))
    return lines + [""]
