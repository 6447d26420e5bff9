"""report.md: the tables of bench/report, a section per n, the throughput tables, the changes
from a baseline and the history, with their legends; rendered from an analyse.results.Analysed,
as it is."""

from ..analyse import change, flags, stats, verdicts
from ..analyse.flags import SHARED_RATIO
from ..limits import NOISE_FLOOR_PERCENT
from ..read.records import NOT_CHECKED
from . import formats
from .formats import ghz, seconds


LEGEND = (
    "Top clock: the measured CPU's highest clock as cpufreq gives it (cpuinfo_max_freq); clock seen: the lowest "
    "to highest clock sampled while its runs ran. Flags: %s. "
    "\"-\": not recorded; \"n/a\": not applicable (n = 2 takes no divisibility tests). %s"
    % ("; ".join("*%s*: %s" % meaning for meaning in flags.MEANINGS), stats.LEGEND))


def flag_cell(row):
    """The Flags column: the flags that have no column of their own (steal, wall/CPU and the
    build's marks have)."""
    return ", ".join(row["flagged"]) or "no"


def table(rows):
    lines = ["| Row | Rank | Machine | Core | Top clock | Clock seen | Deliverable | Median (s) | 95 % interval (s) "
             "| Min (s) | Max (s) | ns per test | Steal | Wall/CPU | Flags |",
             "|---:|---:|---|---|---:|---|---|---:|---|---:|---:|---:|---:|---:|---|"]
    for row in rows:
        deliverable = formats.cell(row["deliverable"]) + ("".join(" (%s)" % mark for mark in row["deliverable_marks"]))
        core = "%s, %s" % (row["core"], "cpu%d" % row["cpu"] if row["cpu"] is not None else "not pinned")
        lines.append("| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            row["position"], row["rank_shown"], formats.cell(row["machine"]), formats.cell(core), ghz(row["top_mhz"]),
            "%.2f to %s" % (row["seen_mhz"][0] / 1000, ghz(row["seen_mhz"][1])) if row["seen_mhz"] else "-",
            deliverable, seconds(row["median"]),
            "%s to %s" % tuple(map(seconds, row["interval"])) if row["interval"] else "none",
            seconds(row["min"]), seconds(row["max"]),
            "%.3f" % row["ns_per_test"] if row["ns_per_test"] is not None else "n/a",
            "%.1f%%" % (row["steal"] * 100) if row["steal"] is not None else "-",
            "%.2f%s" % (row["ratio"], " (shared)" if row["shared"] else "")
            if row["ratio"] is not None else "-",
            formats.cell(flag_cell(row))))
    return "\n".join(lines)


def notes(table):
    """What the table (a Table) cannot say in a cell: which rows cannot be told apart, and why rows
    were flagged as throttled."""
    lines = list(table.untold)
    for row in table.rows:
        if row["throttled"]:
            lines.append("- Row %d throttled: %s." % (row["position"], formats.cell("; ".join(row["throttle_reasons"]))
                                                       or "no reason recorded"))
    return "\n".join(lines)


def markdown(analysed):
    """The tables of an Analysed, each under its n, with the throughput tables and the legends."""
    parts = []
    kinds = {(chosen.n, chosen.emulated) for chosen in analysed.tables}
    for chosen in analysed.tables:
        n, emulated = chosen.n, chosen.emulated
        if not emulated or (n, False) not in kinds:
            parts.append("## n = %d (%d divisibility tests per run)\n" % (n, chosen.tests))
        said = notes(chosen)
        parts.append("%s\n\n%s\n%s" % (
            "Under an emulator (measures the emulator, not ranked against native):" if emulated else
            "Native, fastest first:", table(chosen.rows), "\n" + said + "\n" if said else ""))
        rates = throughput_markdown(analysed.throughput, n)
        if rates and (emulated or (n, True) not in kinds):  # after n's last table
            parts.append(rates)
    if any(row["build"] == NOT_CHECKED for row in analysed.rows):
        parts.append("Builds not checked: no SHA256SUMS was given (--sums).\n")
    parts.append(LEGEND + "\n")
    if analysed.throughput:
        parts.append(THROUGHPUT_LEGEND + "\n")
    return "\n".join(parts)


def report(analysed):
    """report.md, as bench/report prints it too: the tables, then the changes from the baseline and
    the history where asked for, with their legend."""
    sections = ([change_section(analysed.comparison)] if analysed.comparison is not None else []) + (
        [history_section(analysed.history)] if analysed.history is not None else [])
    return "\n".join([markdown(analysed)] + sections + ([change.LEGEND + "\n"] if sections else []))


def ratio(value):
    return "-" if value is None else "%.4f" % value


def change_section(comparison):
    """The changes from the baseline (a change.Comparison), a row each, and the machines and core
    types only one side has."""
    found = comparison.changes
    lines = ["## Change from the baseline\n",
             "| Machine | Core | Baseline median (s) | Median (s) | Change | 95 % interval | Verdict | Why |",
             "|---|---|---:|---:|---:|---|---|---|"]
    for entry in found:
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            formats.cell(entry["machine"]), formats.cell(entry["core"]), seconds(entry["baseline_median_ns"] / 1e9),
            seconds(entry["median_ns"] / 1e9), ratio(entry["ratio"]),
            "%s to %s" % (ratio(entry["low"]), ratio(entry["high"])) if entry["low"] is not None else "none",
            entry["verdict"], formats.cell(entry["why"])))
    if not found:
        lines.append("\nNo machine and core type is in both the baseline and these records.")
    for places, side in ((comparison.only_baseline, "the baseline"), (comparison.only_here, "these records")):
        if places:
            lines.append("%s- Only in %s: %s." % ("" if lines[-1].startswith("- ") else "\n", side,
                                                  "; ".join(formats.cell("%s, %s" % place) for place in places)))
    return "\n".join(lines) + "\n"


def history_section(lines):
    """Each machine and core type's records in date order, each against the last comparable one before."""
    parts = ["## History\n"]
    for line in lines:
        parts.append("### %s\n" % formats.cell("%s, %s" % (line["machine"], line["core"])))
        table = ["| Date | Median (s) | 95 % interval (s) | Against | Change | 95 % interval | Verdict | Why |",
                 "|---|---:|---|---|---:|---|---|---|"]
        for point in line["points"]:
            table.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                point["date"], seconds(point["median_ns"] / 1e9),
                "%s to %s" % (seconds(point["low_ns"] / 1e9), seconds(point["high_ns"] / 1e9))
                if point["low_ns"] is not None else "none", point["against"] or "-", ratio(point["ratio"]),
                "%s to %s" % (ratio(point["low"]), ratio(point["high"])) if point["low"] is not None else "none",
                point["verdict"], formats.cell(point["why"])))
        parts.append("\n".join(table) + "\n")
    return "\n".join(parts)


# -- throughput ----------------------------------------------------------------------------------

THROUGHPUT_LEGEND = (
    "Throughput: a copy pinned to each CPU of the group, all started together, k rounds; divisibility tests per "
    "second of the whole group (copies x T(n) over the round's wall time), in millions: the median and its 95 %% "
    "interval over the rounds. Scaling by wall time: that median over the sum of each CPU's own single-core rate "
    "(its core type's measurement above). Scaling by CPU time: the same from the copies' own processor seconds "
    "(each round's sum over its copies of T(n) over the copy's processor time), which other work on the CPUs does "
    "not lower; where a row is shared and that figure lies beyond the wall-time one by more than the %d %% noise "
    "floor, *%s* says which figure sharing spoiled. SMT gain: every hardware thread over one CPU a core. Flags: *throttled in r of k "
    "rounds*: the clock fell or a throttle counter rose during a round, judged as for a single core (reasons in "
    "the notes); *steal*: the most of a round's CPU time the hypervisor gave to others, above %d %%. Wall/CPU: "
    "the median of the rounds' wall seconds over their slowest copy's processor seconds; above %.2f other work "
    "shared the CPUs with the copies (a low scaling by wall time is then not the chip's)."
    % (NOISE_FLOOR_PERCENT, flags.SPOILED, round(100 * verdicts.STEAL_SHARE), SHARED_RATIO))


def millions(value):
    """Millions, to two decimals, or to three significant digits where below one (small n)."""
    value /= 1e6
    return "%.2f" % value if value >= 1 else "%.3g" % value


def percent(value):
    return "-" if value is None else "%.0f %%" % value


def throughput_table(entries):
    lines = ["| Row | Machine | CPUs | Copies | Rounds | Median (M tests/s) | 95 % interval | Single-core sum "
             "| Scaling by wall time | Scaling by CPU time | SMT gain | Steal | Wall/CPU | Flags |",
             "|---:|---|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---|"]
    notes = []
    for position, entry in enumerate(entries, 1):
        lines.append("| %d | %s | %s | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            position, formats.cell(entry["machine"]), formats.cell("%s (%s)" % (entry["core"], entry["cpus"])),
            entry["copies"], entry["rounds"], millions(entry["median"]),
            "%s to %s" % tuple(map(millions, entry["interval"])) if entry["interval"] else "none",
            millions(entry["single_core_sum"]) if entry["single_core_sum"] else "-",
            percent(entry["scaling_percent"]), percent(entry["cpu_scaling_percent"]),
            percent(entry["smt_gain_percent"]),
            "-" if entry["steal_percent"] is None else "%.1f%%" % entry["steal_percent"],
            "%.2f%s" % (entry["ratio"], " (shared)" if entry["shared"] else "") if entry["ratio"] is not None else "-",
            formats.cell(", ".join(entry["flags"]) or "no")))
        if entry["throttle_reasons"]:
            notes.append("- Row %d throttled: %s." % (position, formats.cell("; ".join(entry["throttle_reasons"]))))
    return "\n".join(lines) + ("\n\n" + "\n".join(notes) if notes else "")


def throughput_markdown(throughput, n):
    entries = [entry for entry in throughput if entry["n"] == n]
    if not entries:
        return None
    return "Throughput, every CPU at once (rounds of copies on all, on each core type, on one CPU a core):\n\n%s\n" \
        % throughput_table(entries)
