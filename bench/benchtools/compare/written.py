"""The run records bench/compare writes, one per ranked build, so that bench/report reads them as
a machine's (docs/record-schema.md); read back, like every record, by read.records."""

import math

from ..analyse import stats
from ..read.records import SCHEMAS


def of_runs(host, deliverable, n, count, times, cpu, loads, recorded_at):
    """A benchmark-record/2 of runs timed on this machine (host: machine.this_machine() with
    machine.host_and_cpus()), one measurement, holding what is known here and nothing guessed.
    loads: machine.load_averages() before and after the runs."""
    return {
        "schema": SCHEMAS[1], "recorded_at": recorded_at, "label": None, "host": host["host"],
        "kernel": host["kernel"], "machine": host["architecture"],
        "system": {"logical_cpus": host["logical_cpus"], "user_hz": None},
        "deliverable": deliverable, "emulator": None, "n": n, "count": count, "runs": len(times),
        "measurements": [{
            "cpu": cpu, "core": {"model_name": host["cpu"]}, "emulated": False, "times": times, "wall_times": None,
            "mean": math.fsum(times) / len(times), "median": stats.median(times), "min": min(times), "max": max(times),
            "before": {"load_average": loads[0]}, "after": {"load_average": loads[1]},
        }],
    }
