"""The clock a measured core ran at, as the clock probe measured it beside the runs, and the cycles
one divisibility test took there: processor time x measured clock / T(n), with its 95 % interval.

The rule: of the measurement's two readings, "before" (just before its first run) and "after"
(just after its last), the good ones are those the probe printed a clock in MHz for, as a
"clock" or an "estimate", with no problem; the clock is their mean where both are good, else the
one that is. The interval of cycles per test is the interval of the runs' times, each times that
clock over T(n): the clock is taken as measured, its own error is not in it (the before/after
difference, flagged beyond the noise floor below, shows how far it moved).

Under an emulator the probe measures the host running the emulator, not the machine: no clock and
no cycles are given then, and why is said."""

from ..limits import CLOCK_BELOW_PERCENT, CLOCK_DRIFT_PERCENT

EMULATED = "emulated: the probe measures the host"
NO_PROBE = "no clock probe reading"
# The probe's figure where its one-cycle add is unconfirmed for the instruction set.
ESTIMATE = "estimate"
# The row flags of the measured clock (analyse.flags.MEANINGS says what each means).
DRIFTED = "clock moved"
BELOW = "clock below cpufreq's"


def good(reading):
    """Whether a reading gives the machine's clock (or an estimate of it), in MHz."""
    return (reading["problem"] is None and reading["figure"] in ("clock", ESTIMATE)
            and isinstance(reading["clock_mhz"], int) and reading["clock_mhz"] > 0)


def measured(readings, emulated):
    """The measured clock of a measurement's readings (or a round's): a dict of "mhz" (None where
    there is none), "before", "after" (each reading's MHz or None), "estimate" (some reading used
    is the probe's estimate), "drift_percent" (their difference over their mean, where both are
    good) and "why" (why there is no figure, else None). emulated: the row was judged emulated."""
    readings = readings or []
    if emulated or any(reading["figure"] == "emulated" or reading["emulated"] == "yes" for reading in readings):
        return {"mhz": None, "before": None, "after": None, "estimate": False, "drift_percent": None, "why": EMULATED}
    taken = {reading["taken"]: reading for reading in readings if reading["taken"] in ("before", "after")}
    used = [taken[side] for side in ("before", "after") if side in taken and good(taken[side])]
    figures = {side: taken[side]["clock_mhz"] if side in taken and good(taken[side]) else None
               for side in ("before", "after")}
    if not used:
        said = [reading["problem"] for reading in taken.values() if reading["problem"]]
        return dict(figures, mhz=None, estimate=False, drift_percent=None,
                    why="the clock probe: %s" % said[0] if said else NO_PROBE)
    mhz = sum(reading["clock_mhz"] for reading in used) / len(used)
    drift = (100 * abs(figures["before"] - figures["after"]) / mhz if len(used) == 2 else None)
    return dict(figures, mhz=mhz, estimate=any(reading["figure"] == ESTIMATE for reading in used),
                drift_percent=drift, why=None)


def cycles(clock, median, interval, tests):
    """Cycles per divisibility test at the measured clock (measured()'s): (figure, (low, high) or
    None), or (None, None) where there is no clock or n takes no tests."""
    if clock["mhz"] is None or not tests:
        return None, None
    per = clock["mhz"] * 1e6 / tests
    return median * per, None if interval is None else (interval[0] * per, interval[1] * per)


def flags(clock, top_mhz):
    """The measured clock's flags: it moved between before and after beyond the noise floor, or it
    lies well below cpufreq's top clock (top_mhz, None where cpufreq gives none)."""
    shown = []
    if clock["drift_percent"] is not None and clock["drift_percent"] > CLOCK_DRIFT_PERCENT:
        shown.append("%s %.0f %%" % (DRIFTED, clock["drift_percent"]))
    if clock["mhz"] is not None and top_mhz and clock["mhz"] < top_mhz * (1 - CLOCK_BELOW_PERCENT / 100):
        shown.append("%s (%.0f of %.0f MHz)" % (BELOW, clock["mhz"], top_mhz))
    return shown


def figures(row, tests):
    """What a measurement's row gives of its clock: "clock" (measured()), "cycles_per_test" and
    "cycles_interval", and "clock_flags"."""
    clock = measured(row["clock_readings"], row["emulated"])
    per_test, interval = cycles(clock, row["median"], row["interval"], tests)
    return {"clock": clock, "cycles_per_test": per_test, "cycles_interval": interval,
            "clock_flags": flags(clock, row["top_mhz"])}
