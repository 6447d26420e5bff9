"""Verdicts on change: the rows (judge.validate()'s) of one set of records against those of a
baseline, and the records of a machine over time, each against the last one before it that can
be compared with it.

Rows are matched by machine and core type (place()): the machine by its label and host name as
the record gives them (identity(): two records that share a label but not a host name are two
machines, which name_machines() names apart), the core type by its key (the records' core_key:
its name without anything read from a clock, which a boost setting moves). A pair is compared
only when it ran the same deliverable (by name: the same program for the same architecture,
whatever build of it, since a change of build is what a baseline is there to judge) at the same
n, both emulated or both not, on the same core (its identity as the record gives it), each with
enough runs above 0 s for an interval; otherwise it is named with what differs. A compared pair
whose builds differ (deliverable digest) or whose top clocks differ says so.

The ratio and its interval are stats.change()'s; verdict() is the one rule that reads them, and
gate() what --fail-if-slower makes of the verdicts."""

import collections
import re

from ..limits import NOISE_FLOOR_PERCENT
from . import stats

FASTER, SLOWER, SAME, NOT_COMPARED, FIRST = "faster", "slower", "no change", "not compared", "first"
MAY_BE_FASTER, MAY_BE_SLOWER = "may be faster", "may be slower"
# Within the noise floor of 1 either way a change is not told from noise: from 1 / FLOOR to FLOOR
# (stats.beyond_floor(), the rule that the ranks read too).
FLOOR = stats.FLOOR
# recorded_at as bench/record and bench/compare write it, which sorts as text in time order.
DATE = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")
# The side a row is compared with, as the reasons name it.
BASELINE, BEFORE = "in the baseline", "in the record before"
LEGEND = ("Change: how many times the baseline's (in a history, the last comparable record before's) run times "
          "these are, the median of the ratios of every run to every baseline run (Hodges-Lehmann), with a "
          "distribution-free 95 %% interval (Moses', from the Mann-Whitney U); below 1 is faster. The verdict "
          "reads the interval against 1 and the noise floor of %d %% either way (from %.4f to %.2f), within which "
          "a change is not told from noise: *no change*: the interval holds 1, or lies wholly within the floor; "
          "*slower*, *faster*: it lies wholly beyond the floor; *may be slower*, *may be faster*: it lies above "
          "(below) 1 but reaches into the floor, so that more runs would tell; *not compared*: the two ran "
          "different deliverables, a different n, one emulated and one not, or on a different core (its "
          "identity), or have too few runs for an interval, or a run of 0 s. Rows are matched by machine (its "
          "label and host name) and core type (its name without its clock). A change of build (deliverable "
          "digest) or of the top clock is compared, and named."
          % (NOISE_FLOOR_PERCENT, 1 / FLOOR, FLOOR))


def identity(row):
    """What tells one machine from another across records: its label and host name, as the record
    gives them (a fleet's records are labelled with the inventory name they were fetched from,
    fleet/controller.py's summary checks)."""
    return row["label"], row["host"]


def place(row):
    """What matches a row to another record's: its machine and its core type's key."""
    return identity(row) + (row["core_key"],)


def shown(row):
    """The row's machine and core as the report names them."""
    return row["machine"], row["core"]


def name_machines(rows):
    """Gives every machine of rows (and of their throughput rows) one name of its own: its label,
    else its host name, as read.records names it, with " (host H)" after a label that
    another machine of rows (identity()) also goes by, so that no record shows as another machine."""
    machines = collections.defaultdict(set)
    for row in rows:
        machines[row["machine"]].add(identity(row))
    for row in [row for row in rows if len(machines[row["machine"]]) > 1 and row["label"] is not None]:
        name = "%s (host %s)" % (row["label"], row["host"] if row["host"] is not None else "not shown")
        for one in [row] + row.get("throughput", []):
            one["machine"] = name


def differences(base, row, side=BASELINE):
    """What keeps two rows from being compared, each named: [] when nothing does."""
    named = []
    if base["deliverable"] != row["deliverable"]:
        named.append("deliverable (%s %s, %s here)" % (base["deliverable"], side, row["deliverable"]))
    if base["n"] != row["n"]:
        named.append("n (%d %s, %d here)" % (base["n"], side, row["n"]))
    if base["emulated"] != row["emulated"]:
        named.append("emulated (%s %s, %s here)" % ("yes" if base["emulated"] else "no", side,
                                                      "yes" if row["emulated"] else "no"))
    # A field that one of the two records does not hold (written before it) does not tell them apart.
    fields = [name for name in base["identity"]
              if name in row["identity"] and base["identity"][name] != row["identity"][name]]
    if fields:
        named.append("core identity (%s)" % ", ".join(fields))
    return named


def verdict(low, high):
    """(verdict, why) of a change whose 95 % interval is low to high: "no change" where the
    interval holds 1 or lies wholly within the noise floor (1 / FLOOR to FLOOR); "slower"
    ("faster") where it lies wholly above FLOOR (below 1 / FLOOR); "may be slower" ("may be
    faster") where it lies above (below) 1 but reaches into the floor: a change, but perhaps one
    too small to tell from noise."""
    if low <= 1 <= high:
        return SAME, "the 95 % interval holds 1"
    slower, faster = stats.beyond_floor(low, 1), stats.beyond_floor(1, high)
    if not stats.beyond_floor(1, low) and not stats.beyond_floor(high, 1):
        return SAME, "the 95 %% interval lies within the %d %% noise floor" % NOISE_FLOOR_PERCENT
    if slower:
        return SLOWER, ""
    if faster:
        return FASTER, ""
    return (MAY_BE_SLOWER, "the 95 %% interval lies above 1 but starts within the %d %% noise floor"
            % NOISE_FLOOR_PERCENT) if low > 1 else (
        MAY_BE_FASTER, "the 95 %% interval lies below 1 but ends within the %d %% noise floor" % NOISE_FLOOR_PERCENT)


def compare(base, row, side=BASELINE):
    """The change from base to row, as the report gives it: machine, core, both medians in ns,
    ratio with its 95 % interval (low, high; None where not compared or too few runs), verdict
    and why (the differing keys, the reason for no change, whether the builds or the top clocks
    differ, and whether either side was busy or throttled). side names base in the reasons."""
    entry = {"machine": row["machine"], "core": row["core"], "baseline_median_ns": base["median"] * 1e9,
             "median_ns": row["median"] * 1e9, "ratio": None, "low": None, "high": None}
    differ = differences(base, row, side)
    if differ:
        return dict(entry, verdict=NOT_COMPARED, why="differs: " + "; ".join(differ))
    if min(base["times"]) <= 0 or min(row["times"]) <= 0:
        return dict(entry, verdict=NOT_COMPARED, why="a run of 0 s, too short to time")
    estimate, interval = stats.change(row["times"], base["times"])
    entry["ratio"] = estimate
    if interval is None:
        return dict(entry, verdict=NOT_COMPARED, why="too few runs for a 95 %% interval (k = %d %s, %d here)"
                    % (len(base["times"]), side, len(row["times"])))
    entry["low"], entry["high"] = interval
    said, why = verdict(*interval)
    build = "" if base["sha256"] == row["sha256"] else "another build (deliverable digest %s... %s, %s... here)" % (
        base["sha256"][:12], side, row["sha256"][:12])
    tops = base.get("top_mhz"), row.get("top_mhz")
    clock = "" if None in tops or tops[0] == tops[1] else "top clock %d MHz %s, %d MHz here" % (tops[0], side, tops[1])
    return dict(entry, verdict=said, why="; ".join(filter(None, [why, build, clock] + disturbed(base, row, side))))


def disturbed(base, row, side=BASELINE):
    """What may have moved a compared pair's times besides the code: other work (busy) or a
    lowered clock (throttled) on either side, so that a reader weighs the verdict."""
    said = []
    for where, one in ((side, base), ("here", row)):
        if one.get("busy"):
            said.append("busy %s (%s)" % (where, ", ".join(one["busy"])))
        if one.get("throttled"):
            said.append("throttled %s" % where)
    return said


def against(candidates, row, side=BASELINE):
    """(the row of candidates that row is compared with, the entry): the latest (candidates are
    in date order) that it can be compared with, a verdict other than "not compared"; where
    none can, the latest of those that differ from it least, "not compared" with why."""
    for base in reversed(candidates):
        if not differences(base, row, side):
            entry = compare(base, row, side)
            if entry["verdict"] != NOT_COMPARED:
                return base, entry
    base = min(reversed(candidates), key=lambda base: len(differences(base, row, side)))
    return base, compare(base, row, side)


# changes: an entry a row of the records whose place the baseline has (compare()'s); only_baseline,
# only_here: (machine, core) of the places only one side has; uncovered: (machine, core, why) of
# each place of the baseline that no row of the records was compared with; places: how many
# places the baseline has.
Comparison = collections.namedtuple("Comparison", "changes only_baseline only_here uncovered places")


def against_baseline(base_rows, rows):
    """The Comparison of rows with the baseline's: each row whose place the baseline has, against
    the latest baseline row of its place that it can be compared with (against()); by machine
    and core."""
    baseline = collections.defaultdict(list)
    for base in sorted(base_rows, key=lambda base: base["recorded_at"] or ""):
        baseline[place(base)].append(base)
    found, here, why = [], {}, collections.defaultdict(list)
    for row in sorted(rows, key=shown):
        key = place(row)
        here.setdefault(key, row)
        if key in baseline:
            entry = against(baseline[key], row)[1]
            found.append(entry)
            why[key].append(None if entry["verdict"] != NOT_COMPARED else entry["why"])
    uncovered = [shown(line[-1]) + ("; ".join(dict.fromkeys(why[key])) if key in here else "not in these records",)
                 for key, line in baseline.items() if None not in why[key]]
    return Comparison(found, sorted(shown(line[-1]) for key, line in baseline.items() if key not in here),
                      sorted(shown(row) for key, row in here.items() if key not in baseline), sorted(uncovered),
                      len(baseline))


# percent: the change in % that --fail-if-slower PCT fails beyond (PCT itself: the report refuses
# a PCT below the noise floor, since a smaller change is not told from noise); beyond: the changes
# slower by more, their whole interval beyond it; unsure: those slower or maybe slower whose
# interval reaches beyond it but starts within it; uncovered: as the Comparison's.
Gate = collections.namedtuple("Gate", "percent beyond unsure uncovered")


def gate(comparison, percent):
    """What --fail-if-slower PCT finds in a Comparison: it fails on a change whose whole interval
    lies beyond PCT (bench/report's status 4) and on a place of the baseline that nothing was
    compared with (status 5); a change that may be beyond it is named without failing. PCT is at
    least the noise floor (NOISE_FLOOR_PERCENT), which bench/report checks before reading a record."""
    if percent < NOISE_FLOOR_PERCENT:
        raise ValueError("--fail-if-slower %d is below the %d %% noise floor" % (percent, NOISE_FLOOR_PERCENT))
    limit = 1 + percent / 100
    slow = [entry for entry in comparison.changes if entry["verdict"] in (SLOWER, MAY_BE_SLOWER)]
    return Gate(percent, [entry for entry in slow if entry["low"] > limit],
                [entry for entry in slow if entry["low"] <= limit < entry["high"]], comparison.uncovered)


def history(rows):
    """Per machine and core type, its rows in date order (recorded_at, which DATE must match),
    each with its median and the median's 95 % interval in ns, and its verdict against the last
    row before it that it can be compared with (against(): of the same deliverable, n and
    emulated; where there is none, the one just before, "not compared" with why), whose date it
    names ("against"); "first" for the first. By machine and core."""
    lines = collections.defaultdict(list)
    for row in sorted(rows, key=lambda row: row["recorded_at"]):
        lines[place(row)].append(row)
    found = []
    for line in lines.values():
        points, alike = [], collections.defaultdict(list)  # the rows so far of each deliverable, n and emulated
        for before, row in zip([None] + line, line):
            low, high = (value * 1e9 for value in row["interval"]) if row["interval"] else (None, None)
            kind = alike[row["deliverable"], row["n"], row["emulated"]]
            if before is None:
                base, said = None, {"verdict": FIRST, "ratio": None, "low": None, "high": None, "why": ""}
            else:
                base, entry = against(kind, row, BEFORE) if kind else (before, compare(before, row, BEFORE))
                said = {key: entry[key] for key in ("verdict", "ratio", "low", "high", "why")}
            kind.append(row)
            points.append(dict({"date": row["recorded_at"], "median_ns": row["median"] * 1e9, "low_ns": low,
                                "high_ns": high, "against": None if base is None else base["recorded_at"]}, **said))
        found.append({"machine": line[-1]["machine"], "core": line[-1]["core"], "points": points})
    return sorted(found, key=lambda line: (line["machine"], line["core"]))
