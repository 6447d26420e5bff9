"""compare.md's table and head, compare.csv, compare.json and the chart's bars: the builds as
bench/compare reports them, rendered from their summaries (compare.summaries) as they are."""

from ..analyse import clock as measured, stats
from ..limits import CLOCK_DRIFT_PERCENT
from ..export import formats


def work_cell(work):
    if work.verdict == "specified":
        return "specified"
    if work.verdict == "other":
        return "**other work, not ranked**: " + ", ".join(
            "%d divisions at n = %d (T(n) = %d)" % (c.executed, c.n, c.total) for c in work.counts if not c.honest)
    return "**not counted, not ranked**: " + formats.cell(work.detail)


def vs_fastest(summary):
    if summary["vs_fastest"] is None:
        return "—"
    if summary["position"] == 1 or summary["vs_fastest_interval"] is None:
        return "%.2f" % summary["vs_fastest"]
    return "%.2f (%.2f to %.2f)" % ((summary["vs_fastest"],) + summary["vs_fastest_interval"])


def cycles_cell(summary):
    if summary["cycles_per_test"] is None:
        return "-"
    return "%.2f%s" % (summary["cycles_per_test"], " (%.2f to %.2f)" % summary["cycles_interval"]
                       if summary["cycles_interval"] else "")


def table(summaries):
    rows = ["| Row | Rank | Compiler | Version | Flags | Work | Counted | Median (s) | 95 % interval (s) | Min (s) "
            "| Max (s) | Spread | ns per test | Cycles per test (95 %) | vs fastest |",
            "|---:|---:|---|---|---|---|---|---:|---|---:|---:|---:|---:|---:|---|"]
    for summary in summaries:
        rows.append("| %d | %s | %s | %s | %s | %s | %s | %.3f | %s | %.3f | %.3f | %.1f %% | %.3f | %s | %s |" % (
            summary["position"], summary["rank_shown"], formats.code(summary["compiler"]),
            formats.cell(summary["version"]), formats.code(summary["flags"] + " -static"), work_cell(summary["_work"]),
            summary["_work"].how or "—", summary["median"],
            "%.3f to %.3f" % summary["interval"] if summary["interval"] else "none", summary["min"], summary["max"],
            summary["spread"] * 100, summary["ns_per_test"], cycles_cell(summary), vs_fastest(summary)))
    said = stats.untold(summaries)
    return "\n".join(rows + ([""] + said if said else []))


def load_text(load):
    return "%.2f" % load[0] if load is not None else "not shown"


def clock_text(clock):
    """What the head says of the measured clock (analyse.clock.measured()'s, None without a probe)."""
    if clock is None:
        return "no clock probe (./setup builds build/deliverables/clock_probe-DELIVERABLE): no cycles per test"
    if clock["mhz"] is None:
        return "none (%s): no cycles per test" % formats.cell(clock["why"])
    moved = measured.flags(clock, None)
    return ("%.0f MHz%s, the clock probe's, pinned as the runs, before (%s) and after (%s) them, their mean where "
            "both read%s; cycles per test = processor time x clock / T(n), its interval from the times' at that "
            "clock" % (clock["mhz"], " (estimate)" if clock["estimate"] else "",
                       "-" if clock["before"] is None else "%d MHz" % clock["before"],
                       "-" if clock["after"] is None else "%d MHz" % clock["after"],
                       " (%s: beyond the %d %% noise floor)" % (moved[0], CLOCK_DRIFT_PERCENT) if moved else ""))


def header(host, n, k, tests, pin, loads, fallbacks, timeout, clock=None):
    """The report's head; fallbacks: why builds were counted at small n, each reason once."""
    return ("Machine: %s (%s), governor %s, kernel %s\n\nClock measured: %s\n\n"
            "n = %d, %d runs each, %d divisibility tests per run; runs %s; "
            "1-minute load average %s before, %s after\n\n"
            "Spread: (max - min) / median of a build's runs. %s vs fastest: the median over the "
            "fastest's, with a 95 %% interval from each median's 97.5 %% interval (7 runs at least). "
            "Counted: the n at which a build's divisions were counted exactly under qemu-user. Each build "
            "had %d s to compile; one that took longer is left out.\n%s") % (
        host["cpu"] or "CPU model not shown", host["architecture"], host["governor"] or "not shown",
        host["kernel"], clock_text(clock), n, k, tests, pin.note, load_text(loads[0]), load_text(loads[1]), stats.LEGEND, timeout,
        "".join("\nDivisions counted at small n, not at n = %d: %s.\n" % (n, formats.cell(reason))
                for reason in fallbacks))


def report(host, n, k, tests, pin, loads, timeout, summaries, clock=None):
    """compare.md, as bench/compare prints it too."""
    fallbacks = sorted({summary["_work"].fallback for summary in summaries} - {""})
    return "%s\n%s\n" % (header(host, n, k, tests, pin, loads, fallbacks, timeout, clock), table(summaries))


def document(host, n, k, tests, pin, loads, summaries, clock=None):
    """compare.json."""
    return {"machine": host, "n": n, "runs": k, "divisibility_tests": tests, "pinned_cpu": pin.cpu,
            "clock": None if clock is None else {"mhz": clock["mhz"], "before_mhz": clock["before"],
                                                 "after_mhz": clock["after"], "estimate": clock["estimate"],
                                                 "none": clock["why"]},
            "load_average_1min": {"before": loads[0] and loads[0][0], "after": loads[1] and loads[1][0]},
            "results": [{key: value for key, value in summary.items() if not key.startswith("_")}
                        for summary in summaries]}


def bars(summaries):
    """compare.png's bars: each ranked build's median with its min-max range (the unranked are not
    charted)."""
    return [("%s %s" % (s["compiler"], s["flags"]), s["median"], s["min"], s["max"])
            for s in summaries if s["rank"] is not None]


def write_csv(summaries, output):
    formats.write_csv(output, ["compiler", "version", "flags", "work", "run", "seconds"], [
        [summary["compiler"], summary["version"], summary["flags"], summary["work"]["verdict"], run, "%.3f" % seconds]
        for summary in summaries for run, seconds in enumerate(summary["times"], 1)])
