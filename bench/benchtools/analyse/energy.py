"""Energy per run, from the raw readings bench/record -E writes: joules per run gross and above the
idle power, and divisibility tests per joule, for each measurement (its runs) and each
throughput round.

The sources are those the record lists: powercap's package zones (never their nested zones,
whose energy the package's holds, so nothing is added twice), hwmon's energy counters and its
power sensors. A counter's energy over a span is its after reading less its before one; a
powercap counter that went down wrapped once past max_energy_range_uj, so the range is added
once. More than one wrap between two readings cannot be told from one: it would need a reading at
least once a range's worth of energy (262 kJ on an i7-1260P: over 40 minutes at 100 W), which
no run of n_max reaches. An hwmon energy counter that went down gives nothing (it says no range).
A power sensor's energy is its readings integrated over time by trapezoids: the before and after
readings and the sampler's readings between them (energy.power_samples, about once a second).
The idle power is the idle window's energy over its seconds, the same way."""

import math

from . import stats

NOT_ASKED = "not asked (bench/record -E)"
NO_NUMBER = "a reading gave no number"
NO_TIME = "no wall clock to integrate power over"


def counter(kind, before, after, top):
    """A counter's µJ from before to after (top: its max_energy_range_uj), or None."""
    if before is None or after is None:
        return None
    if after >= before:
        return after - before
    return after + top - before if kind == "powercap" and top else None


def integrated(points):
    """µW readings [(seconds, µW)...] in time order integrated by trapezoids: µJ."""
    return math.fsum((t1 - t0) * (p0 + p1) / 2 for (t0, p0), (t1, p1) in zip(points, points[1:]))


def spent(energy, before, after):
    """The µJ every source gave from reading before to reading after, summed; or (None, why)."""
    total, powers = 0, 0
    for i, source in enumerate(energy["sources"], 1):
        if source["kind"] == "hwmon-power":
            powers += 1
            if before[0] is None or after[0] is None:
                return None, NO_TIME
            if before[i] is None or after[i] is None:
                return None, NO_NUMBER
            between = [(sample[0], sample[powers]) for sample in energy.get("power_samples") or []
                       if sample[0] is not None and before[0] < sample[0] < after[0] and sample[powers] is not None]
            total += integrated([(before[0], before[i])] + between + [(after[0], after[i])])
        else:
            used = counter(source["kind"], before[i], after[i], source["max_energy_range_uj"])
            if used is None:
                return None, NO_NUMBER if before[i] is None or after[i] is None else "an hwmon counter went down"
            total += used
    return total, None


def idle_watts(energy):
    """The power drawn over the idle window, W; or (None, why)."""
    if len(energy["idle"]) != 2:
        return None, NO_NUMBER
    before, after = energy["idle"]
    used, why = spent(energy, before, after)
    if used is None:
        return None, why
    if before[0] is None or after[0] is None or after[0] <= before[0]:
        return None, NO_TIME
    return used / 1e6 / (after[0] - before[0]), None


def none(energy):
    """Why a record's energy cannot be told, or None where it can be."""
    if energy is None:
        return NOT_ASKED
    return energy["none"]


def figures(energy, pairs, tests):
    """Energy of spans each from a reading before to one after (pairs), each doing tests
    divisibility tests: a dict of "joules" (each span's gross J, None where unknown), "joules_above_idle",
    "median_joules", "median_joules_above_idle", "tests_per_joule", "tests_per_joule_above_idle",
    "idle_watts", and "why" where there is no figure (None otherwise)."""
    why = none(energy)
    empty = {"joules": [], "joules_above_idle": [], "median_joules": None, "median_joules_above_idle": None,
             "tests_per_joule": None, "tests_per_joule_above_idle": None, "idle_watts": None, "why": why,
             "why_above_idle": None}
    if why is not None:
        return empty
    if not pairs:
        return dict(empty, why=NO_NUMBER)
    idle, idle_why = idle_watts(energy)
    gross, above = [], []
    for before, after in pairs:
        used, said = spent(energy, before, after)
        gross.append(None if used is None else used / 1e6)
        why = why or said
        seconds = None if before[0] is None or after[0] is None else after[0] - before[0]
        above.append(None if used is None or idle is None or seconds is None else used / 1e6 - idle * seconds)
    known = [joules for joules in gross if joules is not None]
    if not known:
        return dict(empty, why=why or NO_NUMBER, idle_watts=idle)
    made = dict(empty, joules=gross, joules_above_idle=above, idle_watts=idle, why=None)
    made["median_joules"] = stats.median(known)
    made["tests_per_joule"] = tests / made["median_joules"] if tests and made["median_joules"] > 0 else None
    lifted = [joules for joules in above if joules is not None]
    if lifted and len(lifted) == len(known):
        made["median_joules_above_idle"] = stats.median(lifted)
        made["tests_per_joule_above_idle"] = (tests / made["median_joules_above_idle"]
                                              if tests and made["median_joules_above_idle"] > 0 else None)
    else:
        made["why_above_idle"] = idle_why or NO_TIME
    return made


def of_runs(energy, readings, tests):
    """A measurement's energy per run: readings are two a run, before and after, in run order."""
    readings = readings or []
    return figures(energy, list(zip(readings[0::2], readings[1::2])), tests)


def of_rounds(energy, rounds, tests):
    """A throughput row's energy per round: each round's two readings; tests: the round's copies x T(n)."""
    return figures(energy, [tuple(readings) for readings in rounds if readings and len(readings) == 2], tests)
