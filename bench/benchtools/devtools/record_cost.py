"""Measures what bench/record's snapshots and clock sampler cost: runs `record -k K` at one n
with them (A) and without them (B, BENCHMARK_RECORD_PLAIN=1), interleaved ABAB..., and prints
the median of each side's processor time per run (the figure a record reports) and of the whole
record's wall time, with the differences in percent.

    bench/record_cost [-n N] [-k K] [--rounds R] [--deliverables DIR]
    (python3 -m benchtools record-cost ...)
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from .. import cli, deliverables, limits, tree
from ..deliverables import for_machine
from ..analyse import judge
from ..read import records


def arguments():
    parser = argparse.ArgumentParser(prog="record_cost", description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", type=cli.integer_in("n", limits.N_MIN, limits.N_MAX), default=limits.N_DEFAULT,
                        help="upper bound (default %d)" % limits.N_DEFAULT)
    parser.add_argument("-k", type=cli.integer_in("k", limits.K_MIN, limits.K_MAX), default=5, help="runs per record")
    parser.add_argument("--rounds", type=cli.integer_in("rounds", 1, 1000), default=6, help="records of each kind (default 6)")
    parser.add_argument("--deliverables", default=os.path.join(tree.BENCH, "..", "build", "deliverables"),
                        help="the folder holding benchmark-<name> (default: build/deliverables)")
    return parser.parse_args()


def kit(folder, built):
    """The runner as a board gets it: its kit beside the deliverable from the folder built."""
    name = "benchmark-%s" % (for_machine(platform.machine()) or platform.machine())
    program = os.path.join(built, name)
    if not os.access(program, os.X_OK):
        sys.exit("record_cost: no %s in %s: build it first (README, Building)" % (name, built))
    for name, source in deliverables.KIT.items():
        shutil.copy(source, os.path.join(folder, name))
    shutil.copy(program, folder)
    return os.path.join(folder, "record")


def one_record(runner, options, plain, out):
    environment = dict(os.environ)
    environment.pop("BENCHMARK_RECORD_PLAIN", None)
    if plain:
        environment["BENCHMARK_RECORD_PLAIN"] = "1"
    start = time.monotonic()
    run = subprocess.run(["sh", runner, *options, "-o", out], env=environment, capture_output=True, text=True)
    wall = time.monotonic() - start
    if run.returncode != 0:
        sys.exit("record_cost: record failed (%d): %s" % (run.returncode, run.stderr.strip()[-500:]))
    try:
        rows = judge.validate(records.read(out), None)
    except records.Invalid as error:
        sys.exit("record_cost: the record is not one bench/report reads: %s" % error)
    os.remove(out)
    return [t for row in rows for t in row["times"]], wall


def percent(a, b):
    return "%+.2f %%" % (100 * (a - b) / b) if b else "n/a"


def main():
    options = arguments()
    with tempfile.TemporaryDirectory(prefix="record-cost-") as folder:
        runner = kit(folder, options.deliverables)
        out = os.path.join(folder, "r.json")
        times = {True: [], False: []}
        walls = {True: [], False: []}
        for round_ in range(options.rounds):
            for plain in (False, True):
                run_times, wall = one_record(runner, ["-n", str(options.n), "-k", str(options.k)], plain, out)
                times[plain] += run_times
                walls[plain].append(wall)
                print("round %d/%d %s: median %.4f s a run, %.2f s the record" % (
                    round_ + 1, options.rounds, "plain" if plain else "full ", statistics.median(run_times), wall),
                    file=sys.stderr)
    full, plain = statistics.median(times[False]), statistics.median(times[True])
    full_wall, plain_wall = statistics.median(walls[False]), statistics.median(walls[True])
    print("n = %d, k = %d, %d records of each kind, interleaved" % (options.n, options.k, options.rounds))
    print("%-38s %12s %12s %10s" % ("", "full", "plain", "full-plain"))
    print("%-38s %12.4f %12.4f %10s" % ("processor s a run (median)", full, plain, percent(full, plain)))
    print("%-38s %12.2f %12.2f %10s" % ("wall s a record (median)", full_wall, plain_wall, percent(full_wall, plain_wall)))


def run():
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
