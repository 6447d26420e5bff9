"""Verdicts on change: the rows (records.validate()'s) of one set of records against those of a
baseline, matched by machine and core type, and the records of a machine over time, each against
the one before. A pair is compared only when it ran the same deliverable (by name: the same
program for the same architecture, whatever build of it, since a change of build is what a
baseline is there to judge) at the same n, both emulated or both not, on the same core (its
identity as the record gives it); otherwise it is named with what differs. A compared pair whose
builds differ (deliverable digest) says so. The ratio and its interval are stats.change()'s."""

import collections
import re

from limits import NOISE_FLOOR_PERCENT
from benchlib import stats

FASTER, SLOWER, SAME, NOT_COMPARED, FIRST = "faster", "slower", "no change", "not compared", "first"
# A ratio within the noise floor of 1 either way is no change: from 1 / FLOOR to FLOOR.
FLOOR = 1 + NOISE_FLOOR_PERCENT / 100
# recorded_at as bench/record and bench/compare write it, which sorts as text in time order.
DATE = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")
LEGEND = ("Change: how many times the baseline's (in a history, the record before's) run times these are, "
          "the median of the ratios of every run to every baseline run (Hodges-Lehmann), with a "
          "distribution-free 95 %% interval (Moses', from the Mann-Whitney U); below 1 is faster. "
          "*no change*: the interval holds 1, or the ratio is within the noise floor of %d %% either way "
          "(from %.4f to %.2f), below which a change is not told from noise; *not compared*: the two ran "
          "different deliverables, a different n, one emulated and one not, or on a different core (its "
          "identity), or have too few runs for an interval. A change of build (deliverable digest) is "
          "compared, and named."
          % (NOISE_FLOOR_PERCENT, 1 / FLOOR, FLOOR))


def differences(base, row):
    """What keeps two rows from being compared, each named: [] when nothing does."""
    named = []
    if base["deliverable"] != row["deliverable"]:
        named.append("deliverable (%s in the baseline, %s here)" % (base["deliverable"], row["deliverable"]))
    if base["n"] != row["n"]:
        named.append("n (%d in the baseline, %d here)" % (base["n"], row["n"]))
    if base["emulated"] != row["emulated"]:
        named.append("emulated (%s in the baseline, %s here)" % tuple("yes" if one["emulated"] else "no"
                                                                      for one in (base, row)))
    # A field that one of the two records does not hold (written before it) does not tell them apart.
    fields = [name for name in base["identity"]
              if name in row["identity"] and base["identity"][name] != row["identity"][name]]
    if fields:
        named.append("core identity (%s)" % ", ".join(fields))
    return named


def compare(base, row):
    """The change from base to row, as the report gives it: machine, core, both medians in ns,
    ratio with its 95 % interval (low, high; None where not compared or too few runs), verdict
    and why (the differing keys, the reason for no change, whether the builds differ, and
    whether either side was busy or throttled)."""
    entry = {"machine": row["machine"], "core": row["core"], "baseline_median_ns": base["median"] * 1e9,
             "median_ns": row["median"] * 1e9, "ratio": None, "low": None, "high": None}
    differ = differences(base, row)
    if differ:
        return dict(entry, verdict=NOT_COMPARED, why="differs: " + "; ".join(differ))
    if min(base["times"]) <= 0 or min(row["times"]) <= 0:
        return dict(entry, verdict=NOT_COMPARED, why="a run of 0 s, too short to time")
    estimate, interval = stats.change(row["times"], base["times"])
    entry["ratio"] = estimate
    build = "" if base["sha256"] == row["sha256"] else "another build (deliverable digest %s... in the baseline, " \
        "%s... here)" % (base["sha256"][:12], row["sha256"][:12])
    if interval is None:
        return dict(entry, verdict=NOT_COMPARED, why="too few runs for a 95 %% interval (k = %d in the baseline, "
                    "%d here)" % (len(base["times"]), len(row["times"])))
    entry["low"], entry["high"] = interval
    if interval[0] <= 1 <= interval[1]:
        verdict, why = SAME, "the 95 % interval holds 1"
    elif 1 / FLOOR < estimate < FLOOR:
        verdict, why = SAME, "within the %d %% noise floor" % NOISE_FLOOR_PERCENT
    else:
        verdict, why = FASTER if estimate < 1 else SLOWER, ""
    return dict(entry, verdict=verdict, why="; ".join(filter(None, [why, build] + disturbed(base, row))))


def disturbed(base, row):
    """What may have moved a compared pair's times besides the code: other work (busy) or a
    lowered clock (throttled) on either side, so that a reader weighs the verdict."""
    said = []
    for side, one in (("in the baseline", base), ("here", row)):
        if one.get("busy"):
            said.append("busy %s (%s)" % (side, ", ".join(one["busy"])))
        if one.get("throttled"):
            said.append("throttled %s" % side)
    return said


def place(row):
    return row["machine"], row["core"]


def changes(base_rows, rows):
    """Each row of rows whose machine and core type the baseline has, compared with the baseline's
    row of the same key (the latest recorded, where there are several), else named with what
    differs from the one that differs least; by machine and core."""
    baseline = collections.defaultdict(list)
    for base in base_rows:
        baseline[place(base)].append(base)
    found = []
    for row in sorted(rows, key=place):
        candidates = baseline.get(place(row))
        if candidates:
            same = [base for base in candidates if not differences(base, row)]
            found.append(compare(max(same, key=lambda base: base["recorded_at"] or "") if same else
                                 min(candidates, key=lambda base: len(differences(base, row))), row))
    return found


def alone(base_rows, rows):
    """(machine, core) of the baseline that rows lack, and of rows that the baseline lacks."""
    theirs, ours = set(map(place, base_rows)), set(map(place, rows))
    return sorted(theirs - ours), sorted(ours - theirs)


def slower(found, percent):
    """The changes slower by more than percent with their whole interval beyond it."""
    return [entry for entry in found if entry["verdict"] == SLOWER and entry["low"] > 1 + percent / 100]


def history(rows):
    """Per machine and core type, its rows in date order (recorded_at, which DATE must match),
    each with its median and the median's 95 % interval in ns, and its verdict against the one
    before ("first" for the first)."""
    lines = collections.defaultdict(list)
    for row in sorted(rows, key=lambda row: row["recorded_at"]):
        lines[place(row)].append(row)
    found = []
    for (machine, core), line in sorted(lines.items()):
        points = []
        for before, row in zip([None] + line, line):
            low, high = (value * 1e9 for value in row["interval"]) if row["interval"] else (None, None)
            said = ({"verdict": FIRST, "ratio": None, "low": None, "high": None, "why": ""} if before is None else
                    {key: value for key, value in compare(before, row).items()
                     if key in ("verdict", "ratio", "low", "high", "why")})
            points.append(dict({"date": row["recorded_at"], "median_ns": row["median"] * 1e9, "low_ns": low,
                                "high_ns": high}, **said))
        found.append({"machine": machine, "core": core, "points": points})
    return found
