"""A record's rows, judged once from the facts read.records reads: for each measurement the runs'
statistics, busy, the steal share, the wall/processor ratio and ns per divisibility test, and
where the board left them to the controller (/3 and /4) throttled and emulated with what showed
them, and the hypervisor of a /4 record (analyse.verdicts); its throughput rows
(analyse.throughput). rows() gives what model.build() and everything after it read; validate()
and load() read and judge a record in one call, for bench/report, the fleet controller,
bench/record_cost and the tests."""

import math

from ..read import records
from . import clock, energy, stats, throughput, verdicts


def measurement(facts, logical_cpus, user_hz, emulated_by, tests, spent=None):
    """The row of a measurement's facts (records.measurement()'s): its figures and verdicts.
    emulated_by: what showed the record's deliverable ran under an emulator (verdicts.emulation()),
    for a record that left it to the controller. spent: the record's energy facts (None without -E)."""
    if facts["snapshots"] is not None:
        throttled, reasons = verdicts.throttle(**facts["snapshots"])
        emulated = emulated_by is not None
    else:  # the board's verdicts, as it wrote them
        throttled, reasons, emulated, emulated_by = (facts[name] for name in (
            "throttled", "throttle_reasons", "emulated", "emulated_by"))
    times, wall, steal = facts["times"], facts["wall_times"], facts["steal_ticks"]
    # Sums of floats correctly rounded (math.fsum), so that every Python gives the same figures:
    # its sum() rounds otherwise since 3.12.
    wall_sum = math.fsum(wall) if wall is not None else None
    # Steal is counted from snapshot to snapshot; records that do not give that span have the runs'.
    covered = facts["span_seconds"] or wall_sum
    # The median wall time of the start-up runs, where the record has them: what each run's wall
    # time holds besides its counting, taken out before wall/CPU is judged.
    startup = stats.median(facts["startup_wall_times"]) if facts["startup_wall_times"] else None
    row = {
        # as read, the clock probe's and the energy readings too, which later figures are made of
        **{name: facts[name] for name in ("cpu", "core", "identity", "top_mhz", "temperatures", "seen_mhz",
                                          "clock_readings", "energy_readings")},
        "emulated": emulated, "emulated_by": emulated_by,
        "times": times, "wall_times": wall, **verdicts.statistics(times),
        "busy": verdicts.busy(facts["load_average"], logical_cpus, times), "throttled": throttled,
        "throttle_reasons": reasons,
        "steal": (min(1.0, steal / user_hz / covered) if steal is not None and user_hz and covered else None),
        "startup_wall": startup,
        "ratio": verdicts.wall_ratio(wall_sum, startup, len(times), math.fsum(times)),
        "core_key": facts["core_key"],
    }
    # n = 2 takes no divisibility tests: no time per test to give
    row["ns_per_test"] = row["median"] * 1e9 / tests if tests else None
    # the measured clock and cycles per test (analyse.clock), the energy per run (analyse.energy)
    row.update(clock.figures(row, tests))
    row["energy_figures"] = energy.of_runs(spent, facts["energy_readings"], tests)
    return row


def rows(record):
    """The rows of a record's facts (records.validate()'s), one per measurement, each naming the
    record's throughput rows (one list)."""
    shared = dict(record["shared"])
    if record["virtualisation"] is not None:  # a /4 record: the hypervisor is said here
        shared["hypervisor"] = verdicts.hypervisor(record["virtualisation"])
    emulation = record["emulation"]
    emulated_by = None if emulation is None else verdicts.emulation(
        emulation["machine"], emulation["deliverable"], emulation["emulator"], emulation["signals"])
    tests = shared["tests"]
    made = [measurement(facts, record["logical_cpus"], record["user_hz"], emulated_by, tests, shared["energy"])
            for facts in record["measurements"]]
    # The record's throughput rows, one list that each of its measurements' rows names.
    shared["throughput"] = [dict(row, energy_figures=energy.of_rounds(
        shared["energy"], row["round_energy_readings"], row["copies"] * tests), **shared)
        for row in throughput.throughput(record["throughput"], record["measurements"], made, tests,
                                         record["user_hz"], record["chosen"])] if record["throughput"] else []
    made = [dict(row, **shared) for row in made]
    if record["file"] is not None:
        for row in made + shared["throughput"]:
            row["file"] = record["file"]
    return made


def validate(document, sums, proofs=None):
    """The rows of a record's document, read and checked (records.validate(); raises
    records.Invalid), then judged."""
    return rows(records.validate(document, sums, proofs))


def load(path, sums, proofs, seen):
    """The rows of the record at path (records.load()), or [] when the same record was already read."""
    record = records.load(path, sums, proofs, seen)
    return [] if record is None else rows(record)
