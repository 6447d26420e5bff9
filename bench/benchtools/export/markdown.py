"""report.md: the tables of bench/report, a section per n, the throughput tables, the changes
from a baseline and the history, with their legends; rendered from an analyse.results.Analysed,
as it is."""

from ..analyse import change, flags, stats
from ..analyse.energy import NOT_ASKED
from ..read.records import NOT_CHECKED
from . import formats
from .formats import ghz, millions, percent, ratio, seconds


LEGEND = (
    "Top clock: the measured CPU's highest clock as cpufreq gives it (cpuinfo_max_freq); clock seen: the lowest "
    "to highest clock sampled while its runs ran. Clock measured: the clock probe's, pinned to the CPU just before "
    "the first run and just after the last (the mean of the two where both read; \"(estimate)\" where the probe's "
    "one-cycle add is unconfirmed for the instruction set; under an emulator none: the probe measures the host). "
    "Cycles per test: processor time x measured clock / T(n), the median and its 95 %% interval from the runs' times, "
    "the clock taken as measured; time = T(n) x cycles per test / clock. Flags: %s. "
    "\"-\": not recorded; \"n/a\": not applicable (n = 2 takes no divisibility tests). %s"
    % ("; ".join("*%s*: %s" % meaning for meaning in flags.MEANINGS), stats.LEGEND))


def heading(*words):
    """A table's heading row, each column by its word of flags.WORDS."""
    return "| %s |" % " | ".join(flags.WORDS[word] for word in words)


def flag_cell(row):
    """The Flags column: the flags that have no column of their own (steal, wall/CPU and the
    build's marks have)."""
    return ", ".join(row["flagged"]) or "no"


def table(rows):
    lines = [heading("row", "rank", "machine", "core", "top", "seen", "deliverable", "median", "interval", "min", "max",
                     "ns", "clock", "cycles", "steal", "ratio", "flags"),
             "|---:|---:|---|---|---:|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for row in rows:
        deliverable = formats.cell(row["deliverable"]) + ("".join(" (%s)" % mark for mark in row["deliverable_marks"]))
        core = "%s, %s" % (row["core"], "cpu%d" % row["cpu"] if row["cpu"] is not None else "not pinned")
        lines.append("| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            row["position"], row["rank_shown"], formats.cell(row["machine"]), formats.cell(core), ghz(row["top_mhz"]),
            "%.2f to %s" % (row["seen_mhz"][0] / 1000, ghz(row["seen_mhz"][1])) if row["seen_mhz"] else "-",
            deliverable, seconds(row["median"]),
            "%s to %s" % tuple(map(seconds, row["interval"])) if row["interval"] else "none",
            seconds(row["min"]), seconds(row["max"]),
            "%.3f" % row["ns_per_test"] if row["ns_per_test"] is not None else "n/a",
            formats.cell(formats.measured_clock(row)), formats.cell(formats.cycles(row)),
            "%.1f%%" % (row["steal"] * 100) if row["steal"] is not None else "-",
            flags.wall_cpu(row["ratio"], row["shared"]), formats.cell(flag_cell(row))))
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
        spent = energy_markdown(chosen.rows, analysed.throughput, n)
        if spent and (emulated or (n, True) not in kinds):
            parts.append(spent)
        rates = throughput_markdown(analysed.throughput, n)
        if rates and (emulated or (n, True) not in kinds):  # after n's last table
            parts.append(rates)
    if any(row["build"] == NOT_CHECKED for row in analysed.rows):
        parts.append("Builds not checked: no SHA256SUMS was given (--sums).\n")
    parts.append(LEGEND + "\n")
    if analysed.throughput:
        parts.append(flags.THROUGHPUT_LEGEND + "\n")
    return "\n".join(parts)


def report(analysed):
    """report.md, as bench/report prints it too: the tables, then the changes from the baseline and
    the history where asked for, with their legend."""
    sections = ([change_section(analysed.comparison)] if analysed.comparison is not None else []) + (
        [history_section(analysed.history)] if analysed.history is not None else [])
    return "\n".join([markdown(analysed)] + sections + ([change.LEGEND + "\n"] if sections else []))


def change_section(comparison):
    """The changes from the baseline (a change.Comparison), a row each, and the machines and core
    types only one side has."""
    found = comparison.changes
    lines = ["## %s\n" % flags.WORDS["changes"],
             heading("machine", "core", "baseline median", "median", "change", "change interval", "verdict", "why"),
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
    parts = ["## %s\n" % flags.WORDS["history"]]
    for line in lines:
        parts.append("### %s\n" % formats.cell("%s, %s" % (line["machine"], line["core"])))
        table = [heading("date", "median", "interval", "against", "change", "change interval", "verdict", "why"),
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

def throughput_table(entries):
    lines = [heading("row", "machine", "cpus", "copies", "rounds", "rate", "rate interval", "single-core sum", "scaling",
                     "cpu scaling", "smt", "steal", "ratio", "flags"),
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
            flags.wall_cpu(entry["ratio"], entry["shared"]),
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


# -- energy --------------------------------------------------------------------------------------

ENERGY_LEGEND = (
    "Energy per run (bench/record -E): the record's powercap package zones (a counter that went down wrapped once "
    "past its max_energy_range_uj; nested zones never added), hwmon energy counters, and hwmon power sensors "
    "integrated by trapezoids over their readings (the sampler's, about once a second). The median over the runs "
    "(over the rounds, for a throughput row), gross and above the idle power (measured over the idle window before "
    "the runs), and millions of divisibility tests per gross joule.")


ENERGY_COLUMNS = ("joules", "above idle", "idle", "per joule", "energy why")  # words of flags.WORDS


def energy_cells(figures, shown=formats.cell):
    """The cells of ENERGY_COLUMNS of a row's or a throughput row's energy figures, each text
    from a record as shown() gives it (a Markdown cell here, HTML on the page)."""
    if figures["median_joules"] is None:
        return ["-", "-", "-", "-", shown(figures["why"] or "-")]
    return [formats.joules(figures["median_joules"]), formats.joules(figures["median_joules_above_idle"]),
            formats.joules(figures["idle_watts"]),
            millions(figures["tests_per_joule"]) if figures["tests_per_joule"] else "-",
            shown(figures["why_above_idle"] or "-")]


def energy_asked(entries):
    """The rows or throughput rows whose record was made with -E, which the energy table shows."""
    return [entry for entry in entries if entry["energy_figures"]["why"] != NOT_ASKED]


def round_core(entry):
    """What the energy table calls a throughput row, whose figures are a round's."""
    return "throughput: %s (%s), a round" % (entry["core"], entry["cpus"])


def energy_markdown(rows, throughput, n):
    """The energy table of n's rows and throughput rows, where some record was made with -E."""
    asked = energy_asked(rows)
    rounds = energy_asked([entry for entry in throughput if entry["n"] == n])
    if not asked and not rounds:
        return None
    lines = [heading("row", "machine", "core", *ENERGY_COLUMNS),
             "|---:|---|---|---:|---:|---:|---:|---|"]
    for row in asked:
        lines.append("| %d | %s | %s | %s |" % (row["position"], formats.cell(row["machine"]), formats.cell(row["core"]),
                                                " | ".join(energy_cells(row["energy_figures"]))))
    for entry in rounds:
        lines.append("| - | %s | %s | %s |" % (formats.cell(entry["machine"]), formats.cell(round_core(entry)),
                                                " | ".join(energy_cells(entry["energy_figures"]))))
    return "%s:\n\n%s\n\n%s\n" % (flags.WORDS["energy"], "\n".join(lines), ENERGY_LEGEND)
