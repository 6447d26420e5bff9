"""bench/compare's builds judged once, before anything is written: each build's runs summarised
(mean, standard deviation, median with its distribution-free 95 % interval, spread, ns per
test), ranked as bench/report ranks (stats.ranked: only builds doing the specified work), and
each ranked build's ratio to the fastest with its interval. compare/tables.py renders them."""

import statistics

from ..analyse import clock as measured, stats


def of_builds(builds, times, work, tests, clock=None):
    """Per build, in table order (ranked as bench/report ranks, then the unranked by median): the
    summary of its runs, with its position and rank, and its cycles per test at the measured clock
    (clock: analyse.clock.measured()'s of the probe's readings here; None without a probe). work:
    each build's compare.command.Work."""
    summaries = [{
        "command": build.command, "compiler": build.compiler, "version": build.version, "flags": build.flags,
        "times": times[build], "mean": statistics.mean(times[build]),
        "stddev": statistics.stdev(times[build]) if len(times[build]) > 1 else None,
        "median": stats.median(times[build]),
        "min": min(times[build]), "max": max(times[build]), "spread": stats.spread(times[build]) / 100,
        "interval": stats.interval(times[build]), "ns_per_test": stats.median(times[build]) * 1e9 / tests,
        "work": {"verdict": work[build].verdict, "detail": work[build].detail, "how": work[build].how or None,
                 "fallback": work[build].fallback or None,
                 "counts": [{"n": c.n, "specified": c.total, "divisions": c.executed} for c in work[build].counts]},
        "_work": work[build], "_build": build,  # for the table and the records; not exported
    } for build in builds]
    for summary in summaries:
        summary["cycles_per_test"], summary["cycles_interval"] = measured.cycles(
            clock, summary["median"], summary["interval"], tests) if clock else (None, None)
    ranked = stats.ranked(summaries, rankable=lambda summary: summary["_work"].verdict == "specified")
    fastest = ranked[0]["times"]
    for summary in ranked:
        shown, interval = stats.ratio(summary["times"], fastest) if summary["rank"] is not None else (None, None)
        summary.update(vs_fastest=shown, vs_fastest_interval=interval)
    return ranked
