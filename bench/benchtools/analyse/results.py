"""What a report says of its results (a model.Results), worked out once before anything is
written: each n's tables ranked, native and emulated rows apart (stats.ranked, on copies), each
row's flags and the interval the page divides by, what each table cannot say in a cell, the
throughput rows' flags, the changes from the baseline and the history with their verdicts
(analyse.change), and the timelines of the throughput rounds. The exporters render an Analysed
and compute nothing of their own."""

import collections

from . import change, flags, stats, verdicts

# n, emulated, tests: T(n); rows: its rows ranked, fastest first, each ranked one after the first
# with its "vs_fastest", (the ratio of its median to the first's, its interval or None); untold: what the table cannot
# say in a cell (stats.untold), as Markdown list lines.
Table = collections.namedtuple("Table", "n emulated tests rows untold")
# results: the model; tables: the Tables, each n in order, native before emulated; rows: every
# table's rows in that order, each with its "index" on the page; throughput: the throughput rows
# with their "shared" and their scaling by processor time (throughput_judged()); comparison:
# change.against_baseline()'s Comparison, or None; changes: its
# changes, or None; history: change.history()'s, or None; timelines: (heading, timeline, spans of
# the all-core rounds) of each record with throughput rounds; machines: the Machines, in the order
# their first row comes in the tables.
Analysed = collections.namedtuple("Analysed", "results tables rows throughput comparison changes history timelines "
                                  "machines")
# What a reader sees first of a machine: name; rows: its rows in table order (each core type, at
# each n); throughput: its throughput rows on every CPU; changes: its changes from the baseline.
Machine = collections.namedtuple("Machine", "name rows throughput changes")


def judged(row):
    """A ranked row with what every exporter shows of it: its flags (flags.marks(), and those the
    Flags column shows, which have no column of their own), whether the CPU was shared, its
    deliverable's marks, and its median's interval at the coverage that stats.ratio() takes."""
    marks = flags.marks(row)
    return dict(row, marks=marks, flagged=[shown for term, shown in marks if term in flags.IN_FLAGS_COLUMN],
                shared=flags.shared(row), deliverable_marks=flags.deliverable_marks(row),
                ratio_interval=stats.interval(row["times"], stats.RATIO_COVERAGE))


def throughput_judged(entry):
    """A throughput row (read.records.throughput()'s) with what every exporter shows of it beside
    the reader's figures: "shared" (flags.shared()); "cpu_rates", each round's divisibility tests
    per second by its copies' own processor times (verdicts.processor_rate()); "cpu_scaling_percent",
    their median over the single-core sum, as "scaling_percent" is the wall-time rates' (None
    where a figure is missing or a copy used 0 s); and "wall_scaling_spoiled": whether sharing
    spoiled the scaling by wall time, where the row is shared and its processor-time scaling lies
    beyond its wall-time one by more than the noise floor (stats.beyond_floor()), so that the
    processor-time figure is the chip's. A "spoiled" mark joins the row's flags then."""
    rates = [verdicts.processor_rate(seconds, entry["tests"]) for seconds in entry["copy_seconds"]]
    base = entry["single_core_sum"]
    scaling = 100 * stats.median(rates) / base if base and rates and None not in rates else None
    shared = flags.shared(entry)
    spoiled = (shared and scaling is not None and entry["scaling_percent"] is not None
               and stats.beyond_floor(scaling, entry["scaling_percent"]))
    return dict(entry, shared=shared, cpu_rates=rates, cpu_scaling_percent=scaling, wall_scaling_spoiled=spoiled,
                flags=entry["flags"] + ([flags.SPOILED] if spoiled else []))


def tables(rows):
    """A Table for each n in order, native rows then emulated ones: an emulator's time is what it
    measures, so it is never ranked against a native one."""
    chosen = {}
    for row in rows:
        chosen.setdefault((row["n"], row["emulated"]), []).append(row)
    made = []
    for n, emulated in sorted(chosen):
        ranked = [judged(row) for row in stats.ranked(chosen[n, emulated])]
        fastest = ranked[0]
        for row in ranked:
            # how many times as fast the table's fastest is as this row: the ratio of their medians
            # with its 95 % interval (stats.ratio), for each ranked row after the first
            row["vs_fastest"] = stats.ratio(row["times"], fastest["times"]) if (
                row["rank"] is not None and row is not fastest and fastest["rank"] is not None) else None
        made.append(Table(n, emulated, ranked[0]["tests"], ranked, stats.untold(ranked)))
    return made


def machines(rows, throughput, changes):
    """A Machine for each machine of rows, in their order."""
    grouped = {}
    for kind, entries in ((0, rows), (1, [entry for entry in throughput if entry["group"] == "all"]),
                          (2, changes or [])):
        for entry in entries:
            grouped.setdefault(entry["machine"], ([], [], []))[kind].append(entry)
    return [Machine(name, *lists) for name, lists in grouped.items()]


def analyse(results):
    """The Analysed of a model.Results."""
    made = tables(results.rows)
    ordered = []
    for table in made:
        for row in table.rows:
            row["index"] = len(ordered) + 1
            ordered.append(row)
    comparison = None if results.baseline is None else change.against_baseline(results.baseline, results.rows)
    throughput = [throughput_judged(entry) for entry in results.throughput]
    changes = None if comparison is None else comparison.changes
    return Analysed(
        results, made, ordered, throughput, comparison, changes,
        None if results.history is None else change.history(results.history),
        [("%s, %s, n = %d (%s)" % (entry["machine"], entry["deliverable"], entry["n"], entry["file"]),
          entry["timeline"], entry["spans"]) for entry in results.throughput if entry["group"] == "all"],
        machines(ordered, throughput, changes))
