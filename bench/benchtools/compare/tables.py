"""compare.md's table and head, compare.csv, compare.json and the chart's bars: the builds as
bench/compare reports them, rendered from their summaries (compare.summaries) as they are."""

from ..analyse import stats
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


def table(summaries):
    rows = ["| Row | Rank | Compiler | Version | Flags | Work | Counted | Median (s) | 95 % interval (s) | Min (s) "
            "| Max (s) | Spread | ns per test | vs fastest |",
            "|---:|---:|---|---|---|---|---|---:|---|---:|---:|---:|---:|---|"]
    for summary in summaries:
        rows.append("| %d | %s | %s | %s | %s | %s | %s | %.3f | %s | %.3f | %.3f | %.1f %% | %.3f | %s |" % (
            summary["position"], summary["rank_shown"], formats.code(summary["compiler"]),
            formats.cell(summary["version"]), formats.code(summary["flags"] + " -static"), work_cell(summary["_work"]),
            summary["_work"].how or "—", summary["median"],
            "%.3f to %.3f" % summary["interval"] if summary["interval"] else "none", summary["min"], summary["max"],
            summary["spread"] * 100, summary["ns_per_test"], vs_fastest(summary)))
    said = stats.untold(summaries)
    return "\n".join(rows + ([""] + said if said else []))


def load_text(load):
    return "%.2f" % load[0] if load is not None else "not shown"


def header(host, n, k, tests, pin, loads, fallbacks, timeout):
    """The report's head; fallbacks: why builds were counted at small n, each reason once."""
    return ("Machine: %s (%s), governor %s, kernel %s\n\n"
            "n = %d, %d runs each, %d divisibility tests per run; runs %s; "
            "1-minute load average %s before, %s after\n\n"
            "Spread: (max - min) / median of a build's runs. %s vs fastest: the median over the "
            "fastest's, with a 95 %% interval from each median's 97.5 %% interval (7 runs at least). "
            "Counted: the n at which a build's divisions were counted exactly under qemu-user. Each build "
            "had %d s to compile; one that took longer is left out.\n%s") % (
        host["cpu"] or "CPU model not shown", host["architecture"], host["governor"] or "not shown",
        host["kernel"], n, k, tests, pin.note, load_text(loads[0]), load_text(loads[1]), stats.LEGEND, timeout,
        "".join("\nDivisions counted at small n, not at n = %d: %s.\n" % (n, formats.cell(reason))
                for reason in fallbacks))


def report(host, n, k, tests, pin, loads, timeout, summaries):
    """compare.md, as bench/compare prints it too."""
    fallbacks = sorted({summary["_work"].fallback for summary in summaries} - {""})
    return "%s\n%s\n" % (header(host, n, k, tests, pin, loads, fallbacks, timeout), table(summaries))


def document(host, n, k, tests, pin, loads, summaries):
    """compare.json."""
    return {"machine": host, "n": n, "runs": k, "divisibility_tests": tests, "pinned_cpu": pin.cpu,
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
