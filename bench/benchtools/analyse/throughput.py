"""The throughput rows of a record's throughput rounds (record -a), judged here from the facts
read.records reads: per group of CPUs, its rates, their statistics, the scaling, the SMT gain,
the wall/processor ratio, each round's throttle and steal verdicts (analyse.verdicts), and flags."""

import math

from . import stats, verdicts
from ..read.records import CHOSEN, GROUPS


def throughput(facts, entries, rows, tests, user_hz, chosen=False):
    """A row per group of a record's throughput rounds: divisibility tests per second of the whole
    group (copies x T(n) over the round's wall time), its median and 95 % interval, the scaling
    (that median over the sum of each CPU's own single-core rate, from the measurement of its
    core type, in %), the SMT gain of every hardware thread over one a core (in %), the median of
    the rounds' wall time over their slowest copy's processor time, each round's copies' processor
    seconds (copy_seconds, from which analyse.results scales by processor time), each round's clock
    probe and energy readings as recorded, and flags. chosen: record -c chose the CPUs, which the "all" group's rounds ran on. facts: the rounds and the timeline
    (read.records.throughput_rounds()); entries: the record's measurements as read (the CPUs of
    each one's core type, "type_cpus"); rows: their judged rows, in that order."""
    rounds, timeline = facts
    single = {}  # CPU: divisibility tests per second alone, from its type's measurement
    kinds = []  # (a measured core type's CPUs, its name)
    for entry, row in zip(entries, rows):
        kind = entry["type_cpus"]
        kinds.append((kind, row["core"]))
        for cpu in kind:
            if row["median"] > 0 and tests:
                single.setdefault(cpu, tests / row["median"])
    names = dict(GROUPS, all=CHOSEN if chosen else GROUPS["all"])
    walls = [row["startup_wall"] for row in rows if row["startup_wall"] is not None]
    startup = stats.median(walls) if walls else None
    groups = list(dict.fromkeys((entry["group"], entry["cpus"]) for entry in rounds))
    result = []
    for group, cpus in groups:
        mine = [entry for entry in rounds if (entry["group"], entry["cpus"]) == (group, cpus)]
        copies = len(mine[0]["copies"])
        rates = [copies * tests / entry["wall"] if entry["wall"] > 0 else 0.0 for entry in mine]
        judged = [verdicts.round_throttle(timeline, entry["start"], entry["end"], entry["cpu_set"]) for entry in mine]
        steal = [verdicts.steal_share(entry["steal_ticks"], user_hz, entry["wall"], copies) for entry in mine]
        alone = [single.get(cpu) for cpu in mine[0]["cpu_set"]]
        base = math.fsum(alone) if alone and None not in alone else None
        row = dict(verdicts.statistics(rates), group=group, cpus=cpus, copies=copies, rounds=len(mine),
                   core=names[group] or next((name for kind, name in kinds if mine[0]["cpu_set"] <= kind),
                                             "CPUs %s" % cpus), rates=rates,
                   walls=[entry["wall"] for entry in mine],
                   copy_seconds=[[copy[1] for copy in entry["copies"]] for entry in mine],
                   round_throttled=[t for t, _ in judged], round_reasons=[r for _, r in judged], round_steal=steal,
                   round_clock_readings=[entry["clock_readings"] for entry in mine],
                   round_energy_readings=[entry["energy_readings"] for entry in mine], single_core_sum=base,
                   smt_gain_percent=None)
        row["scaling_percent"] = 100 * row["median"] / base if base and row["median"] > 0 else None
        # The round's wall time over its slowest copy's processor time: above 1, other work (or the
        # hypervisor) had the CPUs for a while, which the copies' own times do not show.
        # The copies' start-up is taken out as the single-core runs' is: a copy starts the
        # deliverable as a run does, so the median of the measurements' start-up walls stands for it.
        ratios = [verdicts.wall_ratio(entry["wall"], startup, 1, max(copy[1] for copy in entry["copies"]))
                  for entry in mine if max(copy[1] for copy in entry["copies"]) > 0]
        row["ratio"] = stats.median(ratios) if ratios else None
        throttled = sum(1 for t, _ in judged if t)
        shares = [share for share in steal if share is not None]
        row["steal_percent"] = 100 * max(shares) if shares else None
        row["flags"] = (["throttled in %d of %d rounds" % (throttled, len(mine))] if throttled else []) + (
            ["steal %s%%" % verdicts.above(100 * max(shares), 100 * verdicts.STEAL_SHARE, 1)]
            if shares and max(shares) > verdicts.STEAL_SHARE else []) + (
            ["too short to time"] if row["median"] <= 0 else [])
        row["throttle_reasons"] = list(dict.fromkeys(reason for _, said in judged for reason in said))
        if group == "all":
            row["timeline"] = timeline
            row["spans"] = [(entry["start"], entry["end"]) for entry in mine]
        result.append(row)
    every = next((row for row in result if row["group"] == "all"), None)
    cores = next((row for row in result if row["group"] == "cores"), None)
    if every and cores and cores["median"] > 0:
        every["smt_gain_percent"] = 100 * (every["median"] / cores["median"] - 1)
    return result


def throughput_rows(rows):
    """Every record's throughput rows, once: a record's rows all name one list."""
    lists = {id(row["throughput"]): row["throughput"] for row in rows}
    return [entry for entry in lists.values() for entry in entry]
