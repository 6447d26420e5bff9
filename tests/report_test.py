#!/usr/bin/env python3
"""Runs bench/report over fixture records as a user would: machines with several core types, a
hybrid laptop, a throttled board, a VM with stolen time, emulated and first-version records, two
boards with one host name, hostile texts, and records that are malformed, mistyped or wrong."""

import contextlib
import copy
import csv
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from benchtools import limits, report as report_command
from benchtools.analyse import stats
from benchtools.export.formats import cell as export_cell
from benchtools.export.publish import LIST
from benchtools.limits import N_DEFAULT
from benchtools.proof.trial_division import divisibility_tests
from benchtools.read import records
from benchtools.read.cores import core_name, names
from in_process import in_process  # beside this file
import folders
import terminal

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(HERE, "..", "bench", "report")
REPORT_MAIN = report_command.main

RELEASED = "a" * 64
UNKNOWN = "b" * 64
HOSTILE_HOST = "evil | host\n<script>alert(1)</script> `x` *y* [z](http://x)"


def snapshot(load=0.0):
    return {"load_average": [load, 0.1, 0.1], "cur_mhz": None, "max_mhz": None, "time_in_state": None,
            "total_trans": None, "core_throttle_count": None, "package_throttle_count": None, "max_temp_c": None,
            "firmware_throttled": None, "steal": None}


def measured(times, cpu=0, wall=None, emulated=False, load=0.0, steal=None, throttled=False, reasons=(), **core):
    ordered = sorted(times)
    return {
        "cpu": cpu, "core": dict({"cpus": None, "model_name": None, "implementer": None, "part": None,
                                  "variant": None, "revision": None, "uarch": None, "isa": None, "hybrid": None,
                                  "capacity": None}, **core),
        "clock": {"driver": None, "governor": None, "min_mhz": None, "max_mhz": None, "cur_mhz": None},
        "emulated": emulated, "emulated_by": "-e" if emulated else None, "times": times,
        "wall_times": wall if wall is not None else list(times), "mean": sum(times) / len(times),
        "median": ordered[len(ordered) // 2], "min": ordered[0], "max": ordered[-1],
        "before": snapshot(load), "after": snapshot(), "sampled": None, "steal_ticks": steal,
        "throttled": throttled, "throttle_reasons": list(reasons),
    }


def record(host, *measurements, label=None, deliverable="benchmark-aarch64", sha256=RELEASED, user_hz=100, **fields):
    document = {
        "schema": "benchmark-record/2", "recorded_at": "2026-12-15T10:00:00Z", "label": label, "host": host,
        "kernel": "Linux 6.1", "machine": "aarch64",
        "system": {"board": None, "logical_cpus": 8, "allowed_cpus": "0-7", "core_types": len(measurements),
                   "core_types_by": "cpu_capacity", "boost": None, "hypervisor": None, "user_hz": user_hz},
        "deliverable": {"name": deliverable, "sha256": sha256}, "emulator": None,
        "n": 1000, "count": 168, "runs": len(measurements[0]["times"]), "measurements": list(measurements),
    }
    document.update(fields)
    return document


def runs(median, k=5, step=0.001):
    """k run times around median, one step apart."""
    return [round(median + step * (i - k // 2), 6) for i in range(k)]


FIRST_VERSION = {
    "schema": "benchmark-record/1", "recorded_at": "2026-12-15T10:00:00Z", "host": "old-pc", "kernel": "Linux 6.1",
    "machine": "x86_64",
    "cpu": {"model": "Some CPU", "board": None, "logical_cpus": 4, "current_mhz": None, "max_mhz": None,
            "governor": None, "boost": None, "hypervisor": None},
    "deliverable": {"name": "benchmark-x86_64", "sha256": RELEASED},
    "emulated": False, "emulator": None, "pinned_cpu": 3, "n": 1000, "count": 168, "runs": 3,
    "mean": 0.101, "median": 0.101, "min": 0.1, "max": 0.102, "times": [0.1, 0.101, 0.102],
    "before": {"load_average": [0.0, 0.1, 0.1]}, "after": {"load_average": [0.5, 0.2, 0.1]},
}

A55 = {"implementer": "0x41", "part": "0xd05", "variant": "0x2", "revision": "0"}
A76 = {"implementer": "0x41", "part": "0xd0b", "variant": "0x4", "revision": "0"}
A72 = {"implementer": "0x41", "part": "0xd08", "variant": "0x0", "revision": "3"}
I7 = "12th Gen Intel(R) Core(TM) i7-1260P"

# name: the record; the valid ones, reported together in one run
VALID = {
    "rk3588.json": record("rock-5b", measured(runs(0.300), cpu=0, **A55), measured(runs(0.120), cpu=4, **A76)),
    "laptop.json": record("laptop", measured(runs(0.050, step=0.0005), cpu=0, model_name=I7, hybrid="core"),
                          measured(runs(0.080), cpu=12, model_name=I7, hybrid="atom"),
                          deliverable="benchmark-x86_64"),
    "hot.json": record("hot-board", measured(runs(0.400), cpu=2, throttled=True, reasons=[
        "clock fell to 1200 MHz of 1800 MHz", "firmware: arm frequency capped"], **A72)),
    "vm.json": record("vm", measured([0.09] * 5, wall=[0.1] * 5, steal=5, model_name="QEMU Virtual CPU"),
                      deliverable="benchmark-x86_64"),
    # Steal counted over the span from snapshot to snapshot, here twice the runs' wall time.
    "vm-span.json": record("vm-span", dict(measured([0.09] * 5, wall=[0.1] * 5, steal=5, model_name="QEMU Virtual CPU"),
                                           span_seconds=1.0), deliverable="benchmark-x86_64"),
    "emulated.json": record("laptop", measured(runs(2.0), emulated=True, cpu=None, **A55), label="laptop-qemu"),
    "first.json": FIRST_VERSION,
    "pi-kitchen.json": record("raspberrypi", measured(runs(0.600, k=7), **A72), label="pi-kitchen"),
    "pi-garage.json": record("raspberrypi", measured(runs(0.604, k=7), **A72), label="pi-garage"),
    "pi-far.json": record("raspberrypi", measured(runs(0.700, k=6), **A72), label="pi-far",
                          sha256=UNKNOWN),
    "zero.json": record("tiny", measured([0.0] * 5, **A76)),
    "hostile.json": record(HOSTILE_HOST, measured(runs(0.900), model_name="CPU | with\tcontrol\x07 & <b>"),
                           label="=HYPERLINK(\"http://x\")", deliverable="benchmark-x86_64"),
}

# Each row: the machine and core cells, then the cells expected (the rest is left unchecked).
EXPECTED_ROWS = [
    ("laptop", I7 + " (P-core), cpu0", {"Rank": "=1", "Steal": "-", "Wall/CPU": "1.00", "Flags": "no",
                                           "95 % interval (s)": "none"}),
    ("laptop", I7 + " (E-core), cpu12", {"Rank": "=1", "Median (s)": "0.080"}),
    ("vm", "QEMU Virtual CPU, cpu0", {"Steal": "10.0%", "Wall/CPU": "1.11 (shared)", "Flags": "no"}),
    ("vm-span", "QEMU Virtual CPU, cpu0", {"Steal": "5.0%"}),
    ("old-pc", "Some CPU, cpu3", {"Steal": "-", "Wall/CPU": "-", "Median (s)": "0.101"}),
    ("rock-5b", "Cortex-A76, cpu4", {"Median (s)": "0.120", "Deliverable": "benchmark-aarch64"}),
    ("rock-5b", "Cortex-A55, cpu0", {"Median (s)": "0.300"}),
    ("hot-board", "Cortex-A72, cpu2", {"Flags": "throttled"}),
    ("pi-kitchen", "Cortex-A72, cpu0", {"Rank": "=1", "95 % interval (s)": "0.597 to 0.603", "Flags": "no"}),
    ("pi-garage", "Cortex-A72, cpu0", {"Rank": "=1", "95 % interval (s)": "0.601 to 0.607"}),
    ("pi-far", "Cortex-A72, cpu0", {"Rank": "3", "95 % interval (s)": "0.697 to 0.702",
                                      "Deliverable": "benchmark-aarch64 (unknown build)"}),
    ("=HYPERLINK(\"http://x\")", None, {"Flags": "no"}),
    ("tiny", "Cortex-A76, cpu0", {"Rank": "-", "Flags": "too short to time"}),
]


def variant(base, **changes):
    """base with the changes, each a path of keys joined by "__". New run times come with wall
    times as long, as measured() gives them, unless the changes give those too."""
    document = copy.deepcopy(base)
    for path, value in changes.items():
        target = document
        keys = path.split("__")
        for key in keys[:-1]:
            target = target[int(key)] if isinstance(target, list) else target[key]
        if isinstance(target, list):
            target[int(keys[-1])] = value
            continue
        target[keys[-1]] = value
        if keys[-1] == "times" and isinstance(target.get("wall_times"), list) and \
                "__".join(keys[:-1] + ["wall_times"]) not in changes:
            target["wall_times"] = copy.deepcopy(value)
    return document


ONE = record("lab", measured(runs(0.1), **A76))


def rounds(group, cpus, wall, first, count=5):
    """count throughput rounds of group on cpus, from first (a second apart), each of wall seconds."""
    listed = {"0-3": [0, 1, 2, 3], "0-1": [0, 1], "2-3": [2, 3]}[cpus]
    return [{"group": group, "cpus": cpus, "start_s": first + i, "end_s": first + i + wall, "steal_ticks": 0,
             "copies": [[cpu, wall, first + i, first + i + wall] for cpu in listed]} for i in range(count)]


def with_throughput(host):
    """A record made with record -a on a board of two core types: 5 throughput rounds on every CPU
    and on each type's, and a timeline of its clock and temperature."""
    clocks = [1800000] * 11
    return dict(record(host, measured(runs(0.300), cpu=0, cpus="0-1", **A55),
                       measured(runs(0.120), cpu=2, cpus="2-3", **A76)), schema="benchmark-record/3",
                throughput={"rounds": rounds("all", "0-3", 0.2, 0) + rounds("type", "0-1", 0.3, 5)
                            + rounds("type", "2-3", 0.12, 10),
                            "timeline": {"seconds": [i * 1.5 for i in range(11)], "max_temp_c": [60.0] * 11,
                                         "core_throttle_count": [None] * 11,
                                         "package_throttle_count": [None] * 11,
                                         "firmware_throttled": ["0x0"] * 11,
                                         "core_types": [{"cpus": "0-3", "scaling_max_khz": 1800000,
                                                         "lowest_khz": clocks, "highest_khz": clocks}]}})


BOX = with_throughput("bench-box")
# name: (the record, or its raw text; the reason it is skipped)
SKIPPED = {
    "malformed.json": ('{"schema": "benchmark-record/2", "n": ', "not readable as JSON"),
    "not-an-object.json": ("[1, 2]", "not a JSON object"),
    "old-schema.json": (variant(ONE, schema="benchmark-record/0"), 'schema is "benchmark-record/0"'),
    "wrong-type.json": (variant(ONE, measurements__0__times=["fast"] * 5),
                        "measurements[0].times[0] is not a non-negative number"),
    "wrong-count.json": (variant(ONE, count=169), "count is 169, but there are 168 primes up to 1000"),
    "short-times.json": (variant(ONE, runs=6), "measurements[0].times holds 5 runs, runs says 6"),
    "short-wall.json": (variant(ONE, measurements__0__wall_times=[0.1]), "measurements[0].wall_times holds 1 runs"),
    "no-measurement.json": (variant(ONE, measurements=[]), "measurements holds 0 entries"),
    "bad-digest.json": (variant(ONE, deliverable__sha256="$(reboot)"), "deliverable.sha256 is not a sha256 digest"),
    "first-wrong-type.json": (variant(FIRST_VERSION, times=[0.1, "x", 0.1]), "times[1] is not a non-negative number"),
    "nan.json": ('{"schema": "benchmark-record/2", "times": [NaN]}', "NaN is not a JSON number"),
    "surrogate.json": (variant(ONE, host="\ud800"), "host is not valid Unicode"),
    "surrogate-core.json": (variant(ONE, measurements__0__core__part="\udfff"), "core.part is not valid Unicode"),
    "deep.json": ("[" * 200000 + "]" * 200000, "nested too deeply"),
    "huge.json": (" " * records.MAX_RECORD_BYTES + "{}", "larger than %d bytes" % limits.RECORD_BYTES_MAX),
    "n-too-large.json": (variant(ONE, n=10000001), "n is not an integer from 2 to 10000000"),
    "k-too-large.json": (variant(ONE, runs=10001), "runs is not an integer from 1 to 10000"),
    "throttled-text.json": (variant(ONE, measurements__0__throttled="yes"), "throttled is not true, false or null"),
    "hybrid-text.json": (variant(ONE, measurements__0__core__hybrid="big"), "core.hybrid is not"),
    "temperature-text.json": (variant(ONE, measurements__0__before__max_temp_c="hot"),
                              "measurements[0].before.max_temp_c is not a temperature"),
    "temperature-absurd.json": (variant(ONE, measurements__0__after__max_temp_c=-300),
                                "measurements[0].after.max_temp_c is not a temperature"),
    "steal-negative.json": (variant(ONE, measurements__0__steal_ticks=-1), "steal_ticks is not an integer"),
    # Absurd figures, which would show as 309-digit medians or "inf%"
    "time-1e308.json": (variant(ONE, measurements__0__times=[1e308] * 5),
                        "measurements[0].times[0] is 1e+308 s: more than a year"),
    "time-infinite.json": (json.dumps(ONE).replace('"times": [0.098', '"times": [1e999'),
                           "measurements[0].times[0] is not a non-negative number"),
    "time-denormal.json": (variant(ONE, measurements__0__times=[5e-324] * 5),
                           "measurements[0].times[0] is 4.94066e-324 s: above 0 but under a microsecond"),
    "wall-negative.json": (variant(ONE, measurements__0__wall_times=[-0.1] * 5),
                           "measurements[0].wall_times[0] is not a non-negative number"),
    "wall-1e308.json": (variant(ONE, measurements__0__wall_times=[1e308] * 5),
                        "measurements[0].wall_times[0] is 1e+308 s: more than a year"),
    "median-1e308.json": (variant(ONE, measurements__0__median=1e308), "measurements[0].median is 1e+308 s"),
    "span-denormal.json": (variant(ONE, measurements__0__span_seconds=1e-320, measurements__0__steal_ticks=0),
                           "measurements[0].span_seconds is 9.99989e-321 s: above 0 but under a microsecond"),
    "load-1e308.json": (variant(ONE, measurements__0__before__load_average=[0.5, 1e308, 0.1]),
                        "measurements[0].before.load_average[1] is 1e+308: more than the 4194304 tasks"),
    "steal-beyond-span.json": (variant(ONE, measurements__0__span_seconds=1.0, measurements__0__steal_ticks=102),
                               "measurements[0].steal_ticks is 102 ticks of 1/100 s, more than the 1 s it was "
                               "counted over"),
    # Types a record cannot hold in a place: each a record skipped with the reason, the others kept.
    "group-a-list.json": (variant(BOX, throughput__rounds__0__group=[]),
                          'throughput.rounds[0].group is not "all", "type", "cores"'),
    "group-an-object.json": (variant(BOX, throughput__rounds__3__group={}), "throughput.rounds[3].group is not"),
    "median-beyond-a-float.json": (variant(ONE, measurements__0__median=10 ** 400),
                                   "measurements[0].median is not a non-negative number"),
    "load-beyond-a-float.json": (variant(ONE, measurements__0__before__load_average=[10 ** 400, 0, 0]),
                                 "measurements[0].before.load_average[0] is not a non-negative number"),
    # Figures no run or round can give: less wall time than processor time, a round shorter than
    # a copy of it ran (its "scaling" millions of %), a copy outside its round.
    "wall-0.json": (variant(ONE, measurements__0__wall_times=[0.0] * 5),
                    "measurements[0].wall_times[0] is 0 s, less than the 0.098 s of processor time its run used"),
    "wall-short.json": (variant(ONE, measurements__0__wall_times=[0.1, 0.1, 0.1, 0.1, 0.05]),
                        "measurements[0].wall_times[4] is 0.05 s, less than the 0.102 s of processor time"),
    "round-of-1us.json": (variant(BOX, throughput__rounds__0__end_s=1e-6),
                          "throughput.rounds[0] lasted 1e-06 s, less than the 0.2 s of processor time its copy on "
                          "CPU 0 used"),
    "copy-before-its-round.json": (variant(BOX, throughput__rounds__1__copies__2=[2, 0.2, 0.5, 0.7]),
                                   "throughput.rounds[1].copies[2] ran from 0.5 to 0.7 s, not within its round "
                                   "(1 to 1.2 s)"),
    "copy-faster-than-time.json": (variant(BOX, throughput__rounds__1__copies__2=[2, 0.2, 1.1, 1.15]),
                                   "throughput.rounds[1].copies[2] used 0.2 s of processor time in the 0.05 s"),
    "timeline-backwards.json": (variant(BOX, throughput__timeline__seconds__3=2),
                                "throughput.timeline.seconds[3] is 2 s, before the sample ahead of it (3 s)"),
    "steal-beyond-a-year.json": (variant(ONE, measurements__0__steal_ticks=1 << 62),
                                 "steal_ticks is 4611686018427387904 ticks of 1/100 s, more than the year"),
    "startup-walls-alone.json": (variant(ONE, measurements__0__startup_wall_times=[0.003] * 3),
                                 "measurements[0].startup_wall_times is given without startup_times"),
    "startup-none.json": (variant(ONE, measurements__0__startup_times=[]),
                          "measurements[0].startup_times is not a list of 1 to"),
    "startup-walls-short.json": (variant(ONE, measurements__0__startup_times=[0.0] * 3,
                                         measurements__0__startup_wall_times=[0.003] * 2),
                                 "measurements[0].startup_wall_times is not a list of 3 times, one a start-up run"),
    "startup-wall-negative.json": (variant(ONE, measurements__0__startup_times=[0.0] * 3,
                                           measurements__0__startup_wall_times=[0.003, -1, 0.003]),
                                   "measurements[0].startup_wall_times[1] is not a non-negative number"),
    "startup-wall-below-time.json": (variant(ONE, measurements__0__startup_times=[0.0, 0.5, 0.0],
                                             measurements__0__startup_wall_times=[0.003] * 3),
                                     "measurements[0].startup_wall_times[1] is 0.003 s, less than the 0.5 s"),
}

# BOX with every fact a board can give filled in: snapshots, sampled clocks, emulation signals.
FULL = variant(BOX, emulation={"kernel_arch": "aarch64", "cpu_type": "aarch64", "code": "aarch64", "binfmt_misc": None,
                               "cpuinfo_vendor_id": False, "cpuinfo_implementer": True},
               measurements__0__clock={"driver": "cpufreq-dt", "governor": "schedutil", "min_mhz": 408,
                                       "max_mhz": 1800, "cur_mhz": 1800},
               measurements__0__before=dict(snapshot(0.5), max_khz=1800000, cur_khz=1800000, max_temp_c=41.5,
                                            time_in_state=[[408000, 10], [1800000, 900]], core_throttle_count=0,
                                            package_throttle_count=0, firmware_throttled="0x0", steal=10),
               measurements__0__after=dict(snapshot(), max_khz=1800000, cur_khz=1800000, max_temp_c=45.0,
                                           time_in_state=[[408000, 12], [1800000, 1000]], core_throttle_count=1,
                                           package_throttle_count=0, firmware_throttled="0x50005", steal=12),
               measurements__0__sampled={"samples": 3, "min_mhz": 1416, "max_mhz": 1800, "max_temp_c": 44.0,
                                         "clocks_khz": [1800000, None, 1416000]},
               measurements__0__span_seconds=2.0, measurements__0__steal_ticks=2)


def places(value, path=()):
    """Every place in a document, as a path of keys: each member of an object, and of a list its
    first and last element (the others are checked as these are)."""
    if path:
        yield path
    if isinstance(value, dict):
        for key, item in value.items():
            yield from places(item, path + (key,))
    elif isinstance(value, list):
        for index in sorted({0, len(value) - 1}) if value else ():
            yield from places(value[index], path + (index,))


# What a broken or hostile record may hold in any place: every JSON type, and numbers that no
# figure can be (an integer too large for a float, a float beyond a year, a negative one).
MISTYPED = [[], {}, None, "x", "", True, 0.5, -1, 10 ** 400, 1 << 64, 1e300, [None], {"x": 1}]


def mutants(document):
    """(where, the document with one place replaced by each of MISTYPED, or taken out)."""
    for path in places(document):
        for value in MISTYPED + [KeyError]:
            mutant = copy.deepcopy(document)
            target = mutant
            for key in path[:-1]:
                target = target[key]
            if value is KeyError:
                del target[path[-1]]
            else:
                target[path[-1]] = value
            shown = "(taken out)" if value is KeyError else repr(value)[:20]
            yield "%s = %s" % (".".join(map(str, path)), shown), mutant


def proof(counts, asked=N_DEFAULT, fallback=None, **changes):
    """A proof as bench/work_count.py --json prints it: counts are (n, divisions, form), each
    divisions None for what the parity form gives at n."""
    entries = []
    for n, divisions, form in counts:
        total = divisibility_tests(n)[0]
        entries.append({"n": n, "divisions": total - (n - 2) if divisions is None else divisions, "tests": total,
                        "tests_with_parity": total - (n - 2), "form": form})
    return dict({"schema": "benchmark-proof/1", "asked_n": asked, "counts": entries, "verdict": "specified",
                 "fallback": fallback}, **changes)


PARITY = "the test against 2 as a parity test"
FULL_N = proof([(N_DEFAULT, None, PARITY)])
SMALL_N = proof([(1000, None, PARITY), (2417, None, PARITY)],
                fallback="qemu-aarch64 here cannot load plugins (qemu: unknown option 'plugin')")


def buildinfo(*entries):
    """A release's BUILDINFO.json as tools/release writes it: (deliverable, sha256, proof or None)."""
    return json.dumps({"schema": "benchmark-buildinfo/1", "source": "c" * 40, "deliverables": [
        {"name": name, "sha256": sha256, "package": "benchmark_1.0.0_arm64.deb", "package_sha256": "d" * 64,
         "work": work} for name, sha256, work in entries]})


def write(path, content):
    with open(path, "w", encoding="utf-8") as output:
        output.write(content if isinstance(content, str) else json.dumps(content))


def markdown_tables(report):
    """{heading line before the table: [{column: cell as shown}]} for every table in the report."""
    tables, heading, header = {}, None, None
    for line in report.splitlines():
        if not line.startswith("|"):
            if line.strip():
                heading, header = line, None
            continue
        # as a reader sees them: the escapes that keep texts from being markup undone
        cells = [re.sub(r"\\(.)", r"\1", c.strip()) for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        if header is None:
            header = cells
            tables[heading] = []
        elif not set(line) <= set("|-: "):
            tables[heading].append(dict(zip(header, cells)))
    return tables



class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark-report-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.out = os.path.join(self.scratch, "it's out")
        self.tmp = os.path.join(self.scratch, "tmp")  # the report's own temporary files go here
        os.mkdir(self.tmp)
        self.env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", TMPDIR=self.tmp)

    def fixture(self, name, content):
        path = os.path.join(self.scratch, name)
        write(path, content)
        return path

    def report(self, *arguments, out=True, **popen):
        command = [sys.executable, REPORT] + (["--out", self.out] if out else []) + list(arguments)
        return subprocess.run(command, capture_output=True, text=True, timeout=120, env=self.env, **popen)

    def refused(self, number, *arguments):
        """report's main() run here with the arguments, for an option it refuses before reading any
        record; the first case of a table (number 0) also as a process, which must agree."""
        command = [sys.executable, REPORT, *arguments]
        run = in_process(REPORT_MAIN, command)
        if number == 0:
            ran = self.report(*arguments, out=False)
            self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (run.returncode, run.stdout, run.stderr))
        return run

    def fake_gnuplot(self, script):
        folder = os.path.join(self.scratch, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "gnuplot")
        write(path, "#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        self.env["PATH"] = folder + os.pathsep + self.env["PATH"]

    def assertNothingLeft(self):
        self.assertEqual(os.listdir(self.tmp), [])
        if os.path.isdir(self.out):
            self.assertEqual([name for name in os.listdir(self.out) if name != LIST and (name.startswith(".")
                                                                                      or name.endswith(".dat"))], [])


class Report(Scratch):
    def setUp(self):
        super().setUp()
        self.sums = self.fixture("SHA256SUMS", "%s  benchmark-x86_64\n%s  benchmark-aarch64\n%s  benchmark-armhf\n"
                                 % (RELEASED, RELEASED, UNKNOWN))
        self.paths = [self.fixture(name, content) for name, content in VALID.items()]

    def test_one_row_per_machine_and_core_type_checked_cell_by_cell(self):
        run = self.report("--sums", self.sums, *self.paths)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        with open(os.path.join(self.out, "report.md"), encoding="utf-8") as text:
            report = text.read()
        self.assertEqual(report, run.stdout.split("\nfiles: ")[0])
        self.assertIn("## n = 1000 (78022 divisibility tests per run)", report)
        tables = markdown_tables(report)
        native = tables["Native, fastest first:"]
        emulated = next(rows for heading, rows in tables.items() if heading.startswith("Under an emulator"))
        self.assertEqual([row["Row"] for row in native], [str(i) for i in range(1, len(native) + 1)])
        self.assertEqual(len(native), len(EXPECTED_ROWS))
        for (machine, core, cells), row in zip(EXPECTED_ROWS, native):
            with self.subTest(machine=machine, core=core):
                self.assertEqual(row["Machine"], machine)
                if core:
                    self.assertEqual(row["Core"], core)
                for column, value in cells.items():
                    self.assertEqual(row[column], value, column)
        self.assertEqual([(row["Machine"], row["Core"], row["Rank"], row["Flags"]) for row in emulated],
                         [("laptop-qemu", "Cortex-A55, not pinned", "1", "emulated")])

        notes = report.split("Native, fastest first:")[1].split("Under an emulator")[0]
        self.assertIn("k = 3, 5 too small for a 95 % interval (6 runs at least): rows 1, 2, 3, 4, 5, 6, 7, 8, 12 "
                      "cannot be told apart from any other.", notes)
        self.assertIn("Row 9 cannot be told apart from row 10: their 95 % intervals overlap or lie within the 1 % noise floor of each other.", notes)
        self.assertNotIn("Row 10 cannot", notes)  # said once, on the faster row
        self.assertIn("Row 8 throttled: clock fell to 1200 MHz of 1800 MHz; firmware: arm frequency capped.", notes)
        self.assertEqual(report.count("Flags: *throttled*"), 1)

    def test_hostile_texts_stay_one_escaped_cell(self):
        run = self.report(*self.paths)
        with open(os.path.join(self.out, "report.md"), encoding="utf-8") as text:
            report = text.read()
        hostile = next(line for line in report.splitlines() if "HYPERLINK" in line)
        self.assertEqual(len(re.split(r"(?<!\\)\|", hostile)), 19, hostile)  # seventeen cells
        for absent in ("<script>", "<b>", "\x07", "\t"):
            self.assertNotIn(absent, report)
        self.assertIn("CPU \\| with control &amp; &lt;b&gt;", hostile)
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_csv_keeps_every_run_as_text_never_a_formula(self):
        odd = os.path.join(os.fsencode(self.scratch), b"odd-\xff.json")  # a name that is not UTF-8
        with open(odd, "w", encoding="utf-8") as output:
            json.dump(ONE, output)
        run = self.report(*self.paths, os.fsdecode(odd))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
            lines = list(csv.DictReader(table))
        self.assertEqual(len(lines), 5 + sum(len(m["times"]) for r in VALID.values()
                                             for m in r.get("measurements", [r])))
        self.assertIn("odd-\ufffd.json", {line["file"] for line in lines})
        hostile = next(line for line in lines if line["file"] == "hostile.json")
        self.assertEqual(hostile["label"], "'=HYPERLINK(\"http://x\")")
        self.assertEqual(hostile["host"], HOSTILE_HOST)
        vm = [line for line in lines if line["file"] == "vm.json"]
        self.assertEqual([(line["seconds"], line["wall_seconds"], line["steal_percent"]) for line in vm],
                         [("0.09", "0.1", "10.000")] * 5)
        hot = next(line for line in lines if line["file"] == "hot.json")
        self.assertEqual((hot["core"], hot["cpu"], hot["throttled"]), ("Cortex-A72", "2", "yes"))
        self.assertEqual(hot["throttle_reasons"], "clock fell to 1200 MHz of 1800 MHz; firmware: arm frequency capped")
        first = next(line for line in lines if line["file"] == "first.json")
        self.assertEqual((first["core"], first["cpu"], first["wall_seconds"], first["throttled"]),
                         ("Some CPU", "3", "", ""))

    def test_each_rounds_joules_in_throughput_csv(self):
        """With the energy counters read around each round (bench/record -a -E), throughput.csv
        gives each round's joules, gross and above idle: a package zone that counts 4000000 uJ in
        a round of 0.2 s, after an idle window of 20000000 uJ in 10 s (2 W, so 0.4 J of the round's)."""
        document = copy.deepcopy(BOX)
        zone = {"kind": "powercap", "path": "class/powercap/intel-rapl:0/energy_uj", "name": "package-0",
                "scope": "package", "max_energy_range_uj": 262143328850, "unit": "uJ"}
        document["energy"] = {"sources": [zone], "unreadable": [], "none": None, "idle_seconds": 10,
                              "idle": [[0.0, 1000000], [10.0, 21000000]], "power_samples": []}
        for number, entry in enumerate(document["throughput"]["rounds"]):
            entry["energy_readings"] = [[20.0 + number, 100000000 + number * 10000000],
                                        [20.2 + number, 104000000 + number * 10000000]]
        for entry in document["measurements"]:
            entry["energy_readings"] = [[1.0 + run / 100, 50000000 + run] for run in range(2 * document["runs"])]
        run = self.report(self.fixture("box-energy.json", json.dumps(document)))
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        with open(os.path.join(self.out, "throughput.csv"), newline="", encoding="utf-8") as text:
            rounds = list(csv.DictReader(text))
        self.assertEqual(len(rounds), len(document["throughput"]["rounds"]))
        for entry in rounds:
            self.assertEqual((float(entry["round_joules"]), entry["energy_none"]), (4.0, ""))
            self.assertAlmostEqual(float(entry["round_joules_above_idle"]), 3.6)

    def test_throughput_rows_files_and_timeline(self):
        """A record made with record -a: a throughput table per n, throughput.csv with every round,
        report.json with the rows, timeline.png; a later report without throughput leaves none."""
        path = self.fixture("box.json", json.dumps(BOX))
        run = self.report(path)
        self.assertEqual(run.returncode, 0, run.stderr)
        table = next(rows for heading, rows in markdown_tables(run.stdout).items() if heading.startswith("Throughput"))
        # 4 copies of 78022 tests in 0.2 s against 2 / 0.3 s + 2 / 0.12 s alone: 86 %
        self.assertEqual([(row["CPUs"], row["Copies"], row["Rounds"], row["Median (M tests/s)"],
                           row["Scaling by wall time"], row["Scaling by CPU time"], row["Wall/CPU"], row["Flags"])
                          for row in table],
                         [("every CPU (0-3)", "4", "5", "1.56", "86 %", "86 %", "1.00", "no"),
                          ("Cortex-A55 (0-1)", "2", "5", "0.52", "100 %", "100 %", "1.00", "no"),
                          ("Cortex-A76 (2-3)", "2", "5", "1.30", "100 %", "100 %", "1.00", "no")])
        with open(os.path.join(self.out, "report.json"), encoding="utf-8") as text:
            rows = json.load(text)["throughput"]
        self.assertEqual([(row["group"], row["copies"], round(row["tests_per_second"]["median"])) for row in rows],
                         [("all", 4, 1560440), ("type", 2, 520147), ("type", 2, 1300367)])
        with open(os.path.join(self.out, "throughput.csv"), newline="", encoding="utf-8") as text:
            self.assertEqual(len(list(csv.DictReader(text))), 15)
        with open(os.path.join(self.out, "report.html"), encoding="utf-8") as text:
            page = text.read()
        # The page has the same rows, and the timeline drawn in it: the clock and the temperature.
        section = page[page.index("<h2>Throughput"):]
        self.assertEqual(re.findall(r"<td>([0-9]+ %)</td>", section), ["86 %", "86 %", "100 %", "100 %", "100 %",
                                                                       "100 %"])
        self.assertIn("<svg", section)
        self.assertEqual(section.count("<polyline"), 2)
        expected = ["report.csv", "report.html", "report.json", "report.md", "report.png", "throughput.csv",
                    "timeline.png"]
        if not shutil.which("gnuplot"):
            expected = [name for name in expected if not name.endswith(".png")]
        self.assertEqual(sorted(os.listdir(self.out)), [LIST] + expected)
        self.assertEqual(self.report(self.paths[0]).returncode, 0)
        self.assertEqual(sorted(os.listdir(self.out)), [LIST] + [name for name in expected if name.startswith("report.")])
        with open(os.path.join(self.out, "report.json"), encoding="utf-8") as text:
            self.assertNotIn("throughput", json.load(text))  # no earlier run's throughput beside this report
        self.assertNothingLeft()

    def test_throughput_scales_by_processor_time_beside_wall_time_and_names_what_sharing_spoiled(self):
        """Each throughput row's scaling by its copies' own processor times beside that by the
        rounds' wall times, in report.md, report.json, throughput.csv and the page; where other
        work shared the CPUs (wall/CPU above 1.05) and the processor-time figure lies beyond the
        wall-time one by more than the noise floor, the row's flags say that sharing spoiled the
        wall-time figure. The every-CPU group of BOX: 4 copies of 78022 tests against 2 / 0.3 s +
        2 / 0.12 s alone."""
        spoiled = "shared: scaling by wall time spoiled, by CPU time is the chip's"
        cases = [  # what, the rounds' wall seconds, each copy's processor seconds, report.md's cells, JSON's
            ("an idle machine", 0.2, [0.2] * 4, ("86 %", "86 %", "1.00", "no"), (85.7, 85.7, False)),
            ("others delayed the copies", 0.3, [0.2] * 4, ("57 %", "86 %", "1.50 (shared)", spoiled),
             (57.1, 85.7, True)),
            ("the copies slowed each other: the chip's", 0.3, [0.3] * 4, ("57 %", "57 %", "1.00", "no"),
             (57.1, 57.1, False)),
            ("one copy held back, the rest had their CPUs", 0.3, [0.2, 0.2, 0.2, 0.29],
             ("57 %", "79 %", "1.03", "no"), (57.1, 79.1, False)),
            ("copies of 0 s", 0.2, [0.0] * 4, ("86 %", "-", "-", "no"), (85.7, None, False)),
            # and the start-up runs' median wall (a round's copies start as a run does), taken out of
            # each round's wall time before wall/CPU is judged
            ("an idle machine, 0.02 s of start-up a round", 0.22, [0.2] * 4, ("78 %", "86 %", "1.00", "no"),
             (77.9, 85.7, False), 0.02),
            ("others delayed the copies, 0.02 s of start-up a round", 0.32, [0.2] * 4,
             ("54 %", "86 %", "1.50 (shared)", spoiled), (53.6, 85.7, True), 0.02),
        ]
        for number, (what, wall, used, cells, figures, *startup) in enumerate(cases):
            with self.subTest(what=what):
                document = copy.deepcopy(BOX)
                for entry in document["measurements"] if startup else ():
                    entry.update(startup_times=[0.0] * 3, startup_wall_times=[startup[0], 0.5, startup[0]])
                for entry in document["throughput"]["rounds"]:
                    if entry["group"] == "all":
                        entry["end_s"] = entry["start_s"] + wall
                        entry["copies"] = [[cpu, seconds, entry["start_s"], entry["start_s"] + seconds]
                                           for cpu, seconds in zip(range(4), used)]
                run = self.report(self.fixture("box-%d.json" % number, json.dumps(document)))
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                table = next(rows for heading, rows in markdown_tables(run.stdout).items()
                             if heading.startswith("Throughput"))
                self.assertEqual((table[0]["Scaling by wall time"], table[0]["Scaling by CPU time"],
                                  table[0]["Wall/CPU"], table[0]["Flags"]), cells)
                with open(os.path.join(self.out, "report.json"), encoding="utf-8") as text:
                    row = json.load(text)["throughput"][0]
                self.assertEqual((round(row["scaling_percent"], 1),
                                  None if row["cpu_scaling_percent"] is None else round(row["cpu_scaling_percent"], 1),
                                  row["wall_scaling_spoiled"]), figures)
                self.assertEqual(spoiled in row["flags"], figures[2])
                with open(os.path.join(self.out, "throughput.csv"), newline="", encoding="utf-8") as text:
                    shown = [line["cpu_tests_per_second"] for line in csv.DictReader(text) if line["group"] == "all"]
                tests = divisibility_tests(1000)[0]
                self.assertEqual(shown, [""] * 5 if 0.0 in used else
                                 [repr(sum(tests / seconds for seconds in used))] * 5)
                with open(os.path.join(self.out, "report.html"), encoding="utf-8") as text:
                    page = text.read()
                self.assertIn("<td>%s</td><td>%s</td>" % (cells[0], cells[1]), page)

    def test_chart_is_one_png_and_no_data_file_is_left(self):
        if not shutil.which("gnuplot"):
            self.skipTest("gnuplot not installed")
        run = self.report(*self.paths)
        with open(os.path.join(self.out, "report.png"), "rb") as png:
            self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(sorted(os.listdir(self.out)), [LIST, "report.csv", "report.html", "report.json", "report.md",
                                                        "report.png"])
        self.assertNothingLeft()
        self.assertIn("report.png", run.stdout)

    def test_chart_labels_say_what_the_table_says_whole(self):
        # What gnuplot is given, kept by a stand-in: its script and data files.
        given = os.path.join(self.scratch, "given")
        os.mkdir(given)
        self.fake_gnuplot("cp report.gp report-*.dat %s\nexit 1\n" % shlex.quote(given))
        long = "rack-12-shelf-3-slot-4-the-board-by-the-window-with-a-label-longer-than-a-line-"
        extra = [self.fixture("long-a.json", record("h", measured(runs(0.5), load=5.0, **A76), label=long + "A")),
                 self.fixture("long-b.json", record("h", measured(runs(0.5), **A76), label=long + "B")),
                 self.fixture("huge.json", record("h", measured(runs(0.5), **A76), label="word " * 800))]
        run = self.report("--sums", self.sums, *self.paths, *extra)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(given, "report.gp"), encoding="utf-8") as script:
            self.assertIn("'ns per divisibility test'.\"\\n\".'bars: median; solid black whiskers: 95 % interval of "
                          "the median; dashed red whiskers: min to max (fewer than 6 runs: no 95 % interval)'",
                          script.read())
        bars = {}  # label as read, its lines joined: (panel, whiskers min to max)
        for panel in (0, 1):
            with open(os.path.join(given, "report-%d.dat" % panel), encoding="utf-8") as data:
                for line in data:
                    label, other = re.fullmatch(r'[0-9]+ "(.*)" \S+ \S+ \S+ ([01])\n', line).groups()
                    bars[label.replace("\\n", " ")] = (panel, other == "1")
        # each bar: its label whole, the panel, whether its whiskers are min to max
        cases = [
            ("row 4: vm-span, QEMU Virtual CPU, cpu0, benchmark-x86_64 [shared]", 0, True),
            ("row 8: hot-board, Cortex-A72, cpu2, benchmark-aarch64 [throttled]", 0, True),
            ("row 9: %sA, Cortex-A76, cpu0, benchmark-aarch64 [busy: load 5.00 before]" % long, 0, True),
            ("row 10: %sB, Cortex-A76, cpu0, benchmark-aarch64" % long, 0, True),
            ("row 12: pi-kitchen, Cortex-A72, cpu0, benchmark-aarch64", 0, False),
            ("row 14: pi-far, Cortex-A72, cpu0, benchmark-aarch64 (unknown build)", 0, False),
            ("row 16: tiny, Cortex-A76, cpu0, benchmark-aarch64 [too short to time]", 0, True),
            ("row 1: laptop-qemu, Cortex-A55, benchmark-aarch64 [emulated]", 1, True),
        ]
        for label, panel, min_to_max in cases:
            with self.subTest(label):
                shown = [bar for bar in bars if bar.replace(" ", "") == label.replace(" ", "")]
                self.assertEqual([bars[bar] for bar in shown], [(panel, min_to_max)])
        self.assertEqual(len(bars), 17)  # every row, and no two alike
        huge = next(bar for bar in bars if "word word" in bar)
        self.assertTrue(huge.startswith("row ") and huge.endswith(" ..."), huge)

    def test_a_chart_not_drawn_is_told_in_a_line_of_its_own(self):
        # A stand-in for gnuplot notes each picture it is asked for and draws it, or fails.
        asked = os.path.join(self.scratch, "asked")
        self.fake_gnuplot('echo "${1%%.gp}" >> "%s"\n[ "$FAIL" = no ] || exit 1\n'
                          'printf "\\211PNG" > "${1%%.gp}.png"\n' % asked)
        tall = [self.fixture("tall-%d.json" % i, record("h", measured(runs(0.5), **A76), label="word%d " % i * 150))
                for i in range(250)]  # 250 bars whose labels take 8 lines each
        boards = [self.fixture("box-%d.json" % i, json.dumps(with_throughput("box-%d" % i))) for i in range(130)]
        cases = [  # (what is reported, gnuplot fails, the pictures asked for, the line on stderr, the pictures written)
            ("a failing gnuplot", self.paths, True, ["report"], "no chart: gnuplot failed (exit status 1)\n", []),
            ("more bars than a picture can be tall", tall, False, [],
             "no chart: its 250 bars need a picture 33646 px tall, and gnuplot's pngcairo draws at most 32767 px\n",
             []),
            ("more timelines than a picture can be tall", boards, False, ["report"],
             "no timeline chart: the timelines of 130 records need a picture 33850 px tall, and gnuplot's pngcairo "
             "draws at most 32767 px\n", ["report.png"]),
        ]
        for what, paths, fails, pictures, said, written in cases:
            with self.subTest(what):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(asked)
                self.env["FAIL"] = "yes" if fails else "no"
                run = self.report(*paths)
                self.assertEqual((run.returncode, run.stderr), (0, said))
                with contextlib.suppress(FileNotFoundError), open(asked, encoding="utf-8") as names:
                    self.assertEqual(names.read().split(), pictures)
                self.assertEqual(sorted(name for name in os.listdir(self.out) if name.endswith(".png")), written)
                self.assertEqual(run.stdout.rsplit("\nfiles: ", 1)[1].count(".png"), len(written))
                self.assertNothingLeft()

    def test_the_same_record_twice_is_reported_once(self):
        copied = self.fixture("copy-of-rk3588.json", VALID["rk3588.json"])
        for given in ([self.paths[0], self.paths[0]], [self.paths[0], copied]):
            with self.subTest(given=given):
                run = self.report(*given)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("note: %s is the same record as %s; reported once" % (given[1], given[0]), run.stderr)
                self.assertEqual(len(markdown_tables(run.stdout)["Native, fastest first:"]), 2)

    def test_a_reader_that_stops_early_ends_it_quietly(self):
        # The pipe's reading end is closed before the report writes a byte, as `| head -1` does
        # sooner or later: no traceback, the files written whole all the same.
        process = subprocess.Popen([sys.executable, REPORT, "--out", self.out] + self.paths, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=self.env)
        process.stdout.close()
        stderr = process.communicate(timeout=120)[1]
        self.assertEqual(process.returncode, -signal.SIGPIPE)
        self.assertEqual(stderr, "")
        self.assertTrue(os.path.exists(os.path.join(self.out, "report.md")))
        self.assertNothingLeft()


    def test_each_row_shows_its_top_clock_and_the_clocks_seen(self):
        """Two A76 pairs of one board at different clocks, one whose clock fell, and a record
        written before records held clocks: visible in the table, not only in the notes."""
        def clocked(times, cpu, cpus, top, seen, **core):
            entry = measured(times, cpu=cpu, cpus=cpus, **core)
            entry["clock"]["max_mhz"] = top
            entry["sampled"] = {"samples": 3, "min_mhz": seen[0], "max_mhz": seen[1], "max_temp_c": None}
            return entry

        board = record("rock-5b", clocked(runs(0.120), 4, "4-5", 2352, (1416, 2352), **A76),
                       clocked(runs(0.125), 6, "6-7", 2256, (2256, 2256), **A76))
        run = self.report(self.fixture("board.json", board), self.fixture("first.json", FIRST_VERSION))
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = markdown_tables(run.stdout)["Native, fastest first:"]
        self.assertEqual([(row["Core"], row["Top clock"], row["Clock seen"]) for row in rows], [
            ("Some CPU, cpu3", "-", "-"),
            ("Cortex-A76, 2.35 GHz, cpu4", "2.35 GHz", "1.42 to 2.35 GHz"),
            ("Cortex-A76, 2.26 GHz, cpu6", "2.26 GHz", "2.26 to 2.26 GHz")])
        bad = variant(board, measurements__0__clock__max_mhz="fast")
        run = self.report(self.fixture("bad.json", bad))
        self.assertEqual(run.returncode, 1)
        self.assertIn("measurements[0].clock.max_mhz is not an integer", run.stderr)


class Faults(Scratch):
    def test_every_place_mistyped_is_skipped_by_name_or_reported(self):
        """Each place of a record of each schema (the throughput rounds, the timeline, the snapshots
        and the emulation signals among them) holding each of MISTYPED, or taken out, a record
        each, all in one report beside a good one: each is reported or skipped with its reason,
        never a crash that loses the others."""
        self.fake_gnuplot("exit 1\n")  # the charts' data are made all the same; drawing them is not the point
        given, written = {}, set()
        for name, document in (("v3", FULL), ("v2", VALID["hot.json"]), ("v1", FIRST_VERSION)):
            for where, mutant in mutants(document):
                text = json.dumps(mutant)
                if text not in written:  # one record for a change that changes nothing
                    written.add(text)
                    given[self.fixture("%s-%d.json" % (name, len(given)), text)] = "%s: %s" % (name, where)
        good = self.fixture("good.json", variant(ONE, host="good"))
        run = self.report(good, *given)
        self.assertEqual(run.returncode, 3, run.stderr[-2000:])
        self.assertNotIn("Traceback", run.stderr)
        skipped = {line.split(": ", 1)[0][len("skipped "):] for line in run.stderr.splitlines()
                   if line.startswith("skipped ")}
        with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
            reported = {os.path.join(self.scratch, line["file"]) for line in csv.DictReader(table)}
        self.assertIn(good, reported)
        for path, where in given.items():
            with self.subTest(where):
                self.assertEqual((path in skipped) + (path in reported), 1)
        self.assertGreater(len(skipped), len(given) / 2)
        for name in ("report.md", "report.html", "report.json", "throughput.csv"):
            self.assertTrue(os.path.exists(os.path.join(self.out, name)), name)

    def test_skipped_records_are_named_with_the_reason(self):
        good = self.fixture("good.json", ONE)
        paths = [self.fixture(name, content) for name, (content, _) in SKIPPED.items()]
        for name, path in (("dev-zero", "/dev/zero"), ("missing", os.path.join(self.scratch, "missing.json"))):
            paths.append(path)
        fifo = os.path.join(self.scratch, "fifo.json")
        os.mkfifo(fifo)  # nothing ever writes to it
        run = self.report(good, fifo, *paths)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        reasons = dict((os.path.join(self.scratch, name), reason) for name, (_, reason) in SKIPPED.items())
        reasons.update({fifo: "not a regular file", "/dev/zero": "not a regular file",
                        os.path.join(self.scratch, "missing.json"): "cannot be read: No such file or directory"})
        lines = run.stderr.splitlines()
        for path, reason in reasons.items():
            with self.subTest(path=os.path.basename(path)):
                line = next((line for line in lines if line.startswith("skipped %s: " % path)), "")
                self.assertIn(reason, line)
        self.assertEqual(len(lines), len(reasons))
        self.assertEqual(len(markdown_tables(run.stdout)["Native, fastest first:"]), 1)

    def test_figures_within_the_clocks_resolution_are_reported(self):
        """What the clocks a record reads can give: a run timed 0.00 s by /proc/uptime's hundredths
        beside 0.009 s of processor time, a copy read a hundredth outside its round."""
        cases = [
            ("a run faster than the wall clock's hundredth", {"measurements__0__times": [0.009] * 5,
                                                             "measurements__0__wall_times": [0.0] * 5}),
            ("a run as long as its wall time", {"measurements__0__wall_times": [0.298, 0.299, 0.3, 0.301, 0.302]}),
            ("a copy stamped a hundredth before its round", {"throughput__rounds__1__copies__2": [2, 0.2, 0.99, 1.2]}),
            ("a round of 0 s of copies too short to time", {"throughput__rounds__1__end_s": 1.0,
                                                            "throughput__rounds__1__copies": [[cpu, 0.0, 1.0, 1.0]
                                                                                              for cpu in range(4)]}),
        ]
        paths = [self.fixture("case-%d.json" % number, variant(BOX, host="case-%d" % number, **changes))
                 for number, (_, changes) in enumerate(cases)]
        run = self.report(*paths)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
            self.assertEqual({line["host"] for line in csv.DictReader(table)},
                             {"case-%d" % number for number in range(len(cases))})

    def test_n_2_takes_no_tests_so_has_no_ns_per_test_and_the_other_records_stay(self):
        # T(2) = 0: "ns per test" is not applicable, never a division by zero that loses every record.
        tiny = self.fixture("tiny.json", variant(ONE, n=2, count=1))
        good = self.fixture("good.json", variant(ONE, host="good"))
        run = self.report(tiny, good)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        tables = re.split(r"^## ", run.stdout, flags=re.M)[1:]
        self.assertEqual([table.splitlines()[0] for table in tables],
                         ["n = 2 (0 divisibility tests per run)", "n = 1000 (78022 divisibility tests per run)"])
        shown = [[(row["Machine"], row["ns per test"]) for row in markdown_tables(table)["Native, fastest first:"]]
                 for table in tables]
        self.assertEqual(shown, [[("lab", "n/a")], [("good", "1281.690")]])
        self.assertIn('"n/a": not applicable (n = 2 takes no divisibility tests)', run.stdout)
        with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
            self.assertEqual({line["n"] for line in csv.DictReader(table)}, {"2", "1000"})
        if shutil.which("gnuplot"):
            self.assertIn("note: the chart leaves out n = 2: no divisibility tests, so no ns per test", run.stderr)
            self.assertTrue(os.path.exists(os.path.join(self.out, "report.png")))

    def test_a_flag_shows_a_figure_its_threshold_flags(self):
        # The legend says "above 0.25 per CPU" (8 CPUs: 2) and "spread more than 5 %".
        cases = [
            ("spread of exactly 5 %", {"times": [0.95, 1.0, 1.0]}, "Flags", "no"),
            ("spread of 5.04 %", {"times": [1.0, 1.0, 1.0504]}, "Flags", "busy: spread 5.04%"),
            ("spread of 5.4 %", {"times": [1.0, 1.0, 1.054]}, "Flags", "busy: spread 5.4%"),
            ("spread of 9 %", {"times": [1.0, 1.0, 1.09]}, "Flags", "busy: spread 9%"),
            ("load of exactly 2", {"before__load_average": [2.0, 0, 0]}, "Flags", "no"),
            ("load of 2.001", {"before__load_average": [2.001, 0, 0]}, "Flags", "busy: load 2.001 before"),
            ("load of 3.5", {"before__load_average": [3.5, 0, 0]}, "Flags", "busy: load 3.50 before"),
            # a tick more than the span holds is the counter's rounding: shown as all of it, never more
            ("steal a tick over the span", {"span_seconds": 1.0, "steal_ticks": 101}, "Steal", "100.0%"),
            ("steal within the span", {"span_seconds": 1.0, "steal_ticks": 5}, "Steal", "5.0%"),
            # Wall over processor time, each run's start-up (the median of the start-up runs' walls)
            # taken out first where the record measured it.
            ("wall 10 % over, no start-up measured", {"wall_times": [1.1] * 3}, "Wall/CPU", "1.10 (shared)"),
            ("wall 10 % over, all of it start-up", {"wall_times": [1.1] * 3, "startup_times": [0.0] * 3,
                                                    "startup_wall_times": [0.09, 0.5, 0.1]}, "Wall/CPU", "1.00"),
            ("wall 20 % over, half of it start-up", {"wall_times": [1.2] * 3, "startup_times": [0.0] * 3,
                                                     "startup_wall_times": [0.1] * 3}, "Wall/CPU", "1.10 (shared)"),
            ("start-up without its wall times", {"wall_times": [1.1] * 3, "startup_times": [0.0] * 3,
                                                 "startup_wall_times": None}, "Wall/CPU", "1.10 (shared)"),
        ]
        # One report of every case, each a machine of its own: a row's flags are its own figures'.
        base = record("lab", measured([1.0, 1.0, 1.0], **A76))
        paths = [self.fixture("case-%d.json" % number, variant(
            base, host="case-%d" % number, **{"measurements__0__" + key: value for key, value in changes.items()}))
            for number, (_, changes, _, _) in enumerate(cases)]
        run = self.report(*paths)
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = markdown_tables(run.stdout)["Native, fastest first:"]
        self.assertEqual(len(rows), len(cases))
        for number, (case, _, column, shown) in enumerate(cases):
            with self.subTest(case):
                [row] = [row for row in rows if row["Machine"] == "case-%d" % number]
                self.assertEqual(row[column], shown)

    def test_no_valid_record_is_a_failure(self):
        run = self.report(self.fixture("malformed.json", "{"), os.path.join(self.scratch, "missing.json"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("report: no valid record", run.stderr)
        self.assertFalse(os.path.exists(self.out))

    def test_bad_options_exit_2_with_a_message(self):
        good = self.fixture("good.json", ONE)
        a_file = self.fixture("a-file", "x")
        cases = [
            (["--out", a_file, good], "--out %s is not a folder" % a_file),
            (["--out", "/proc", good], "--out /proc cannot be written"),
            (["--out", os.path.join(a_file, "below"), good], "cannot write to %s" % os.path.join(a_file, "below")),
            (["--out", self.out, "--sums", self.fixture("empty-sums", "no digests here\n"), good], "lists no digests"),
            (["--out", self.out, "--sums", os.path.join(self.scratch, "none"), good], "cannot be read"),
            (["--out", self.out, "--sums", "/dev/zero", good], "not a regular file"),
            # the SHA256SUMS beside a release's bundle and packages, not the one inside the bundle
            (["--out", self.out, "--sums", self.fixture("outer-sums", "%s  benchmark-1.0.0-linux.tar.gz\n%s  "
                                                         "benchmark_1.0.0_amd64.deb\n%s  benchmark_1.0.0_arm64.deb\n%s  "
                                                         "benchmark_1.0.0_armel.deb\n" % ((RELEASED,) * 4)), good],
             "lists no deliverable (it lists benchmark-1.0.0-linux.tar.gz, benchmark_1.0.0_amd64.deb, "
             "benchmark_1.0.0_arm64.deb, ...): give the SHA256SUMS inside the release's bundle"),
            (["--out", self.out], "the following arguments are required"),
        ]
        for number, (arguments, message) in enumerate(cases):
            with self.subTest(arguments=arguments):
                run = self.refused(number, *arguments)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                self.assertEqual(run.stdout, "")
        self.assertFalse(os.path.exists(self.out))

    def test_a_folder_given_for_a_file_is_named_and_the_rest_reported(self):
        good = self.fixture("good.json", ONE)
        folder = os.path.join(self.scratch, "folder.json")
        history = os.path.join(self.scratch, "history")
        os.makedirs(os.path.join(history, "dir.json"))
        write(os.path.join(history, "a.json"), ONE)
        cases = [  # (what is a folder, the arguments, exit status, the line on stderr)
            ("a record", [folder, good], 3, "skipped %s: not a regular file" % folder),
            ("a baseline's record", ["--baseline", folder, good, "--", good], 3,
             "skipped in the baseline %s: not a regular file" % folder),
            ("a record in --history", ["--history", history], 3,
             "skipped %s: not a regular file" % os.path.join(history, "dir.json")),
            ("--sums", ["--sums", folder, good], 2, "report: error: --sums %s: not a regular file" % folder),
            ("--buildinfo", ["--buildinfo", folder, good], 2,
             "report: error: --buildinfo %s: not a regular file" % folder),
        ]
        os.mkdir(folder)
        for case, arguments, status, said in cases:
            with self.subTest(case):
                run = self.report(*arguments)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(run.stderr.splitlines()[-1], said)
                self.assertNotIn("Traceback", run.stderr)
                self.assertEqual(len(markdown_tables(run.stdout).get("Native, fastest first:", [])), status == 3)

    def test_an_output_folder_holding_what_the_report_did_not_write_is_refused(self):
        """Each case: what --out holds when the report runs (put there by a function of the
        folder, after an earlier report into it where the case says so), and the names the
        report must refuse to replace or remove (exit status 2, before any record is read, the
        folder left byte for byte), or none: its own earlier files replaced."""
        good, other = self.fixture("good.json", ONE), self.fixture("other.json", variant(ONE, host="other"))
        cases = [  # (case, after an earlier report, what is put in --out, what is refused)
            ("the user's report.md", False, lambda out: write(os.path.join(out, "report.md"), "mine"), ["report.md"]),
            # this report has no throughput rounds: an earlier report's throughput.csv would go
            ("the user's throughput.csv", False, lambda out: write(os.path.join(out, "throughput.csv"), "mine"),
             ["throughput.csv"]),
            ("a link where the page goes", False,
             lambda out: os.symlink(os.path.join(out, "mine.html"), os.path.join(out, "report.html")), ["report.html"]),
            ("a folder where the CSV goes", False, lambda out: os.mkdir(os.path.join(out, "report.csv")),
             ["report.csv"]),
            ("the report's JSON edited", True, lambda out: write(os.path.join(out, "report.json"), "{}"),
             ["report.json"]),
            ("the report's own earlier files", True, lambda out: None, []),
        ]
        for case, earlier, put, refused in cases:
            with self.subTest(case):
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                if earlier:
                    self.assertEqual(self.report(good, other).returncode, 0)
                put(self.out)
                before = folders.snapshot(self.out)
                run = self.report(good)
                if refused:
                    self.assertEqual((run.returncode, run.stdout), (2, ""), run.stderr)
                    self.assertTrue(run.stderr.endswith(
                        "report: error: --out %s cannot be written: %s: not written by benchmark's tools (or changed "
                        "since they wrote it); left as it is and nothing written: move it away or choose another "
                        "folder\n" % (self.out, ", ".join(os.path.join(self.out, name) for name in refused))),
                        run.stderr)
                    self.assertEqual(folders.snapshot(self.out), before)
                else:
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertEqual(len(markdown_tables(run.stdout)["Native, fastest first:"]), 1)
                    with open(os.path.join(self.out, "report.md"), encoding="utf-8") as written:
                        self.assertEqual(written.read(), run.stdout[:run.stdout.index("\nfiles: ")])

    def test_help_exits_0(self):
        run = self.report("-h", out=False)
        self.assertEqual(run.returncode, 0)
        self.assertIn("usage:", run.stdout)

    def test_sums_must_list_the_digest_for_the_records_deliverable(self):
        good = self.fixture("good.json", ONE)
        not_checked = "Builds not checked: no SHA256SUMS was given (--sums)."
        # SHA256SUMS, or None for none given; the deliverable as shown; report.csv's build
        cases = [
            ("%s  benchmark-aarch64\n" % RELEASED, "benchmark-aarch64", "release"),
            ("%s *dist/benchmark-aarch64\n" % RELEASED, "benchmark-aarch64", "release"),
            ("%s  benchmark-x86_64\n%s  benchmark-aarch64\n" % (RELEASED, UNKNOWN), "benchmark-aarch64 (unknown build)",
             "unknown build"),
            (None, "benchmark-aarch64", "unknown (not checked)"),
        ]
        for sums, shown, build in cases:
            with self.subTest(sums=sums):
                run = self.report(*(["--sums", self.fixture("SHA256SUMS", sums)] if sums else []), good)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(markdown_tables(run.stdout)["Native, fastest first:"][0]["Deliverable"], shown)
                self.assertEqual(not_checked in run.stdout, sums is None)
                with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
                    self.assertEqual({line["build"] for line in csv.DictReader(table)}, {build})

    def test_buildinfo_marks_the_builds_whose_work_the_release_proved(self):
        good = self.fixture("good.json", ONE)  # benchmark-aarch64, digest RELEASED
        sums = "%s  benchmark-aarch64\n" % UNKNOWN
        cases = [
            ("proven at full n", [("benchmark-aarch64", RELEASED, FULL_N)], None,
             "benchmark-aarch64 (work proven at n = %d)" % N_DEFAULT, str(N_DEFAULT)),
            ("proven at small n", [("benchmark-aarch64", RELEASED, SMALL_N)], None,
             "benchmark-aarch64 (work proven at n = 1000 and 2417)", "1000 and 2417"),
            ("another digest proven", [("benchmark-aarch64", UNKNOWN, FULL_N)], None, "benchmark-aarch64", ""),
            ("the digest proven under another name", [("benchmark-x86_64", RELEASED, FULL_N)], None,
             "benchmark-aarch64", ""),
            ("every test a division, at n = 5", [("benchmark-aarch64", RELEASED,
                                                   proof([(5, 5, "every test a division")], asked=5))],
             None, "benchmark-aarch64 (work proven at n = 5)", "5"),
            ("proven, but not the build SHA256SUMS lists", [("benchmark-aarch64", RELEASED, FULL_N)], sums,
             "benchmark-aarch64 (unknown build) (work proven at n = %d)" % N_DEFAULT, str(N_DEFAULT)),
        ]
        for case, entries, sums_text, shown, exported in cases:
            with self.subTest(case):
                given = ["--sums", self.fixture("SHA256SUMS", sums_text)] if sums_text else []
                run = self.report("--buildinfo", self.fixture("BUILDINFO.json", buildinfo(*entries)), *given, good)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertEqual(markdown_tables(run.stdout)["Native, fastest first:"][0]["Deliverable"], shown)
                with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
                    self.assertEqual({line["work_proven_at_n"] for line in csv.DictReader(table)}, {exported})

    def test_a_buildinfo_not_as_a_release_writes_it_is_refused(self):
        good = self.fixture("good.json", ONE)
        proven = buildinfo(("benchmark-aarch64", RELEASED, FULL_N))
        # A count each: T(n) - (n - 2) with the parity test at n_default.
        counted = FULL_N["counts"][0]
        cases = [
            ("a readable BUILDINFO", "source: commit %s\nbenchmark-aarch64\n  sha256: %s\n  work: 5 divisions at n = "
             "%d, the specified work (every test a division)\n" % ("c" * 40, RELEASED, N_DEFAULT),
             "is a readable BUILDINFO, whose proofs are not read back: give the release's BUILDINFO.json"),
            ("not JSON", proven + "rm -rf /\n", "not readable as JSON"),
            ("another schema", proven.replace("benchmark-buildinfo/1", "benchmark-buildinfo/9"),
             "is not a BUILDINFO.json (schema benchmark-buildinfo/1)"),
            ("no deliverable", buildinfo(), "names no deliverable"),
            ("a name that is not a deliverable's", buildinfo(("$(reboot)", RELEASED, FULL_N)),
             "deliverables[0] has no deliverable's name"),
            ("no digest", buildinfo(("benchmark-aarch64", "$(reboot)", FULL_N)), "benchmark-aarch64 has no sha256 digest"),
            ("no proof", buildinfo(("benchmark-aarch64", RELEASED, None)),
             "benchmark-aarch64's work: not a proof (schema benchmark-proof/1)"),
            ("a count no kernel doing the work gives", buildinfo(("benchmark-aarch64", RELEASED, proof(
                [(N_DEFAULT, 5, "every test a division")]))),
             "benchmark-aarch64's work: counts[0]: 5 divisions at n = %d is not the specified work (%d, %s or "
             "%d, every test a division)" % (N_DEFAULT, counted["divisions"], PARITY, counted["tests"])),
            ("one count off", buildinfo(("benchmark-aarch64", RELEASED, proof(
                [(1000, None, PARITY), (2417, divisibility_tests(2417)[0] + 1, "every test a division")]))),
             "benchmark-aarch64's work: counts[1]: %d divisions at n = 2417 is not the specified work" %
             (divisibility_tests(2417)[0] + 1)),
            ("the other form named", buildinfo(("benchmark-aarch64", RELEASED, proof(
                [(N_DEFAULT, None, "every test a division")]))),
             "benchmark-aarch64's work: counts[0]: its form is not %r" % PARITY),
            ("other work", buildinfo(("benchmark-aarch64", RELEASED, dict(FULL_N, verdict="other"))),
             "benchmark-aarch64's work: the verdict is not the specified work"),
            ("an n that is not a number", buildinfo(("benchmark-aarch64", RELEASED,
                                                     dict(FULL_N, counts=[dict(counted, n="3O45OO")]))),
             "benchmark-aarch64's work: counts[0].n is not an integer from 5 to 10000000"),
            ("an n beyond what is checked", buildinfo(("benchmark-aarch64", RELEASED,
                                                       dict(FULL_N, counts=[dict(counted, n=10 ** 8)]))),
             "benchmark-aarch64's work: counts[0].n is not an integer from 5 to 10000000"),
            ("no count", buildinfo(("benchmark-aarch64", RELEASED, dict(FULL_N, counts=[]))),
             "benchmark-aarch64's work: counts is not a list of 1 to 16 counts"),
            ("not UTF-8", proven.encode() + b"\xff\n", "not readable as JSON"),
            ("too large", proven + " " * (1 << 20), "larger than 1048576 bytes"),
        ]
        # Each through the one reader, which report calls; some as report runs, which must say it
        # as the reader does, exit 2 and write nothing.
        run_as_report = {"a readable BUILDINFO", "a name that is not a deliverable's", "not UTF-8", "too large"}
        for case, content, message in cases:
            with self.subTest(case):
                path = os.path.join(self.scratch, "BUILDINFO.json")
                with open(path, "wb") as output:
                    output.write(content if isinstance(content, bytes) else content.encode())
                with self.assertRaises(records.Invalid) as refused:
                    records.read_buildinfo(path)
                self.assertIn(message, str(refused.exception))
                if case not in run_as_report:
                    continue
                run = self.report("--buildinfo", path, good)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertIn("report: error: --buildinfo %s: %s" % (path, message), run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                self.assertFalse(os.path.exists(self.out))
        for path, message in [("/dev/zero", "not a regular file"),
                              (os.path.join(self.scratch, "none"), "cannot be read: No such file or directory")]:
            with self.subTest(path):
                run = self.report("--buildinfo", path, good)
                self.assertEqual(run.returncode, 2)
                self.assertIn("--buildinfo %s: %s" % (path, message), run.stderr)

    def test_interrupt_exits_130_and_leaves_no_half_report(self):
        started = os.path.join(self.scratch, "gnuplot-started")
        self.fake_gnuplot("touch %s\nexec sleep 60\n" % shlex.quote(started))
        process = subprocess.Popen([sys.executable, REPORT, "--out", self.out, self.fixture("good.json", ONE)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130)
        self.assertEqual(stderr, "report: interrupted\n")
        self.assertEqual(stdout, "")
        self.assertEqual(os.listdir(self.out), [])
        self.assertNothingLeft()


def nine(median, step=0.0004):
    """Nine runs around median, given in no order, spread too little to be flagged busy."""
    times = runs(median, k=9, step=step)
    return times[1::2] + times[::2]


BASELINE = record("lab", measured(nine(0.100), **A76), measured(nine(0.300), cpu=4, **A55))


class Change(Scratch):
    def changes(self, *arguments):
        run = self.report(*arguments)
        with open(os.path.join(self.out, "report.json"), encoding="utf-8") as written:
            document = json.load(written)
        return run, document

    def test_the_same_build_twice_is_no_change_and_a_slower_one_fails_ci(self):
        base = self.fixture("base.json", BASELINE)
        again = self.fixture("again.json", variant(BASELINE, recorded_at="2026-12-16T10:00:00Z",
                                                   measurements__0__times=sorted(nine(0.100))))
        run, document = self.changes(again, "--baseline", base)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(list(document), ["rows", "changes"])
        self.assertEqual([(entry["core"], entry["verdict"], entry["why"]) for entry in document["changes"]],
                         [("Cortex-A55", "no change", "the 95 % interval holds 1"),
                          ("Cortex-A76", "no change", "the 95 % interval holds 1")])
        shown = markdown_tables(run.stdout)["## Change from the baseline"]
        self.assertEqual([(row["Core"], row["Change"], row["Verdict"]) for row in shown],
                         [("Cortex-A55", "1.0000", "no change"), ("Cortex-A76", "1.0000", "no change")])
        self.assertIn("noise floor of 1 %", run.stdout)
        run, document = self.changes(again)
        self.assertEqual((run.returncode, list(document)), (0, ["rows"]), "no earlier run's changes are left")

        slower = self.fixture("slower.json", variant(BASELINE, deliverable__sha256=UNKNOWN,
                                                     measurements__0__times=nine(0.120)))
        for percent, status in (("10", 4), ("25", 0)):
            with self.subTest(percent=percent):
                run, document = self.changes("--fail-if-slower", percent, "--baseline", base, "--", slower)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual([entry["verdict"] for entry in document["changes"]], ["no change", "slower"])
                entry = document["changes"][1]
                self.assertEqual((entry["baseline_median_ns"], entry["median_ns"]), (100e6, 120e6))
                self.assertTrue(1.1 < entry["low"] < entry["ratio"] < entry["high"] < 1.3, entry)
                self.assertIn("another build", entry["why"])
                self.assertEqual(run.stderr, "report: lab, Cortex-A76 is 20.0 %% slower (95 %% interval %.1f to "
                                 "%.1f %%), more than %s %%\nreport: --fail-if-slower %s failed: 1 of 2 changes slower "
                                 "by more than %s %%\n" % ((entry["low"] - 1) * 100, (entry["high"] - 1) * 100,
                                                          percent, percent, percent) if status else
                                 "report: --fail-if-slower %s passed: the baseline's 2 machine and core types "
                                 "compared, none slower by more than %s %%\n" % (percent, percent))
                self.assertIn("## Change from the baseline", run.stdout)
        # a machine's name from a record reaches the terminal on one line, with no control characters
        hostile = variant(BASELINE, label="lab\x1b]0;owned\x07\nx")
        run = self.report("--fail-if-slower", "10", "--baseline", self.fixture("hostile-base.json", hostile), "--",
                          self.fixture("hostile.json", variant(hostile, measurements__0__times=nine(0.120))))
        self.assertEqual(run.returncode, 4, run.stderr)
        self.assertRegex(run.stderr, r"\Areport: lab ]0;owned x, Cortex-A76 is 20.0 % slower [^\x00-\x1f]*\n"
                                     r"report: --fail-if-slower 10 failed: [^\x00-\x1f]*\n\Z")

    def test_a_gate_fails_on_what_it_cannot_compare_and_says_what_it_did(self):
        """--fail-if-slower as CI meets it: its status, and its lines on stderr, one a finding and
        the last what it found."""
        lab = lambda times, **fields: record("lab", measured(times, **A76), **fields)  # noqa: E731
        hx = "AMD Ryzen AI 9 HX 370 w/ Radeon 890M"

        def zen(top, times):  # two kinds of core told apart by their top clock, which moves with boost
            kinds = [measured(times, cpu=0, model_name=hx, cpus="0-3,12-15"),
                     measured(times, cpu=4, model_name=hx, cpus="4-11,16-23")]
            for kind, clock in zip(kinds, (top, 3300)):
                kind["clock"]["max_mhz"] = clock
            return record("zen", *kinds, deliverable="benchmark-x86_64")

        same = [0.1] * 9
        # 4 of 9 runs 20 % slower: the change's interval is 1.005 to 1.200
        four = [0.1005] * 5 + [0.12] * 4
        # a measured 0.32 % slowdown, interval 1.0008 to 1.0062: within the noise floor
        small = [0.1, 0.10008, 0.1002, 0.1003, 0.10032, 0.1004, 0.1005, 0.10062, 0.1007]
        fast = "report: --fail-if-slower %d passed: the baseline's %d machine and core types compared, none slower " \
               "by more than %d %%"
        failed = "report: --fail-if-slower 5 failed: 1 of the baseline's 1 machine and core types not compared"
        cases = [  # what, the baseline's records, the new ones, PCT, status, stderr's lines, (core, verdict) each
            ("k = 1 on both sides, twice as slow", [lab([0.1])], [lab([0.2])], 5, 5,
             ["report: the baseline's lab, Cortex-A76 was not compared: too few runs for a 95 % interval (k = 1 in "
              "the baseline, 1 here)", failed], [("Cortex-A76", "not compared")]),
            ("another n", [lab(same)], [lab([0.4] * 9, n=2000, count=303)], 5, 5,
             ["report: the baseline's lab, Cortex-A76 was not compared: differs: n (1000 in the baseline, 2000 here)",
              failed], [("Cortex-A76", "not compared")]),
            ("another deliverable", [lab(same)], [lab(same, deliverable="benchmark-armhf")],
             5, 5, ["report: the baseline's lab, Cortex-A76 was not compared: differs: deliverable (benchmark-aarch64 "
                    "in the baseline, benchmark-armhf here)", failed], [("Cortex-A76", "not compared")]),
            ("another label", [lab(same)], [lab([0.2] * 9, label="lab2")], 5, 5,
             ["report: the baseline's lab, Cortex-A76 was not compared: not in these records", failed], []),
            ("a baseline of runs of 0 s", [lab([0.0] * 9)], [lab(same)], 5, 5,
             ["report: the baseline's lab, Cortex-A76 was not compared: a run of 0 s, too short to time", failed],
             [("Cortex-A76", "not compared")]),
            ("another host's record with lab's label", [lab(same)], [record("evil", measured(same, **A76), label="lab")],
             5, 5, ["report: the baseline's lab, Cortex-A76 was not compared: not in these records", failed], []),
            ("a machine the baseline lacks", [lab(same)], [lab(same), record("new", measured([0.5] * 9, **A76))], 5, 0,
             [fast % (5, 1, 5)], [("Cortex-A76", "no change")]),
            ("the top clock moved from 5157 to 5100 MHz, twice as slow", [zen(5157, same)], [zen(5100, [0.2] * 9)], 5,
             4, ["report: zen, %s (%s) is 100.0 %% slower (95 %% interval 100.0 to 100.0 %%), more than 5 %%"
                 % (hx, name) for name in ("Zen 5, 5.10 GHz", "Zen 5c, 3.30 GHz")]
             + ["report: --fail-if-slower 5 failed: 2 of 2 changes slower by more than 5 %"],
             [(hx + " (Zen 5, 5.10 GHz)", "slower"), (hx + " (Zen 5c, 3.30 GHz)", "slower")]),
            ("4 of 9 runs 20 % slower", [lab(same)], [lab(four)], 5, 0,
             ["report: note: lab, Cortex-A76 may be slower by more than 5 %: its 95 % interval, 0.5 to 20.0 %, "
              "starts within it (more runs would tell)", fast % (5, 1, 5)], [("Cortex-A76", "may be slower")]),
            # PCT at the noise floor: a gate as tight as the floor lets one be
            ("4 of 9 runs 20 % slower, PCT 1", [lab(same)], [lab(four)], 1, 0,
             ["report: note: lab, Cortex-A76 may be slower by more than 1 %: its 95 % interval, 0.5 to 20.0 %, "
              "starts within it (more runs would tell)", fast % (1, 1, 1)], [("Cortex-A76", "may be slower")]),
            ("0.32 % slower, PCT 1", [lab(same)], [lab(small)], 1, 0, [fast % (1, 1, 1)],
             [("Cortex-A76", "no change")]),
            ("20 % slower, PCT 1", [lab(same)], [lab([0.12] * 9)], 1, 4,
             ["report: lab, Cortex-A76 is 20.0 % slower (95 % interval 20.0 to 20.0 %), more than 1 %",
              "report: --fail-if-slower 1 failed: 1 of 1 changes slower by more than 1 %"], [("Cortex-A76", "slower")]),
        ]
        for what, baseline, documents, percent, status, said, verdicts in cases:
            with self.subTest(what=what):
                folder = tempfile.mkdtemp(dir=self.scratch)
                paths = {side: [os.path.join(folder, "%s-%d.json" % (side, number)) for number in range(len(given))]
                         for side, given in (("base", baseline), ("new", documents))}
                for path, document in zip(paths["base"] + paths["new"], baseline + documents):
                    write(path, document)
                run, written = self.changes("--fail-if-slower", str(percent), "--baseline", *paths["base"], "--",
                                            *paths["new"])
                self.assertEqual((run.returncode, run.stderr.splitlines()), (status, said))
                self.assertEqual([(entry["core"], entry["verdict"]) for entry in written["changes"]], verdicts)
                self.assertIn("## Change from the baseline", run.stdout)

    def test_rows_whose_key_differs_are_named_not_compared(self):
        base = self.fixture("base.json", BASELINE)
        cases = [
            (variant(BASELINE, n=2000, count=303), "differs: n (1000 in the baseline, 2000 here)"),
            (variant(BASELINE, deliverable__name="benchmark-armhf"),
             "differs: deliverable (benchmark-aarch64 in the baseline, benchmark-armhf here)"),
            (variant(BASELINE, measurements__0__core__variant="0x1"), "differs: core identity (variant)"),
            (variant(BASELINE, measurements__0__emulated=True, measurements__1__emulated=True),
             "differs: emulated (no in the baseline, yes here)"),
        ]
        for document, why in cases:
            with self.subTest(why=why):
                run, written = self.changes(self.fixture("new.json", document), "--baseline", base)
                self.assertEqual(run.returncode, 0, run.stderr)
                entry = [entry for entry in written["changes"] if entry["core"] == "Cortex-A76"][0]
                self.assertEqual((entry["verdict"], entry["why"], entry["ratio"]), ("not compared", why, None))
                self.assertIn("| not compared | %s |" % export_cell(why), run.stdout)
        # An ISA's own identity field tells two records apart where both hold it; a record written
        # before the field was kept is compared with one written since.
        pvr = variant(BASELINE, measurements__0__core__cpu_revision="2.2 (pvr 004e 1202)")
        for name, baseline, document, verdict in [
                ("held by the new record alone", BASELINE, pvr, "no change"),
                ("held by the baseline alone", pvr, BASELINE, "no change"),
                ("held by both, the same", pvr, pvr, "no change"),
                ("held by both, another", pvr, variant(pvr, measurements__0__core__cpu_revision="2.3 (pvr 004e 1203)"),
                 "not compared")]:
            with self.subTest(name):
                run, written = self.changes(self.fixture("new.json", document), "--baseline",
                                            self.fixture("isa-base.json", baseline))
                self.assertEqual(run.returncode, 0, run.stderr)
                entry = [entry for entry in written["changes"] if entry["core"] == "Cortex-A76"][0]
                self.assertEqual(entry["verdict"], verdict, entry["why"])
                if verdict == "not compared":
                    self.assertEqual(entry["why"], "differs: core identity (cpu_revision)")

    def test_history_shows_each_record_against_the_one_before_in_date_order(self):
        folder = os.path.join(self.scratch, "history")
        os.mkdir(folder)
        for name, document in (("a.json", variant(BASELINE, recorded_at="2026-12-03T00:00:00Z",
                                                  measurements__0__times=nine(0.120))),
                               ("b.json", BASELINE),
                               ("c.json", variant(BASELINE, recorded_at="2026-12-16T00:00:00Z",
                                                  measurements__0__times=sorted(nine(0.100)))),
                               ("undated.json", variant(BASELINE, recorded_at="yesterday")),
                               ("notes.txt", "not a record")):
            write(os.path.join(folder, name), document)
        run, document = self.changes("--history", folder)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn("skipped %s: recorded_at is not a UTC time" % os.path.join(folder, "undated.json"), run.stderr)
        self.assertEqual(list(document), ["rows", "history"])
        self.assertEqual([(line["core"], [(point["date"], point["verdict"]) for point in line["points"]])
                          for line in document["history"]],
                         [(core, [("2026-12-03T00:00:00Z", "first"),
                                  ("2026-12-15T10:00:00Z", "faster" if core == "Cortex-A76" else "no change"),
                                  ("2026-12-16T00:00:00Z", "no change")]) for core in ("Cortex-A55", "Cortex-A76")])
        shown = markdown_tables(run.stdout)["### lab, Cortex-A76"]
        self.assertEqual([(row["Date"], row["Median (s)"], row["Verdict"]) for row in shown],
                         [("2026-12-03T00:00:00Z", "0.120", "first"), ("2026-12-15T10:00:00Z", "0.100", "faster"),
                          ("2026-12-16T00:00:00Z", "0.100", "no change")])

    def test_a_history_compares_each_record_with_the_last_comparable_one(self):
        first = record("lab", measured(nine(0.100), **A76), recorded_at="2026-12-01T00:00:00Z")
        later = variant(first, recorded_at="2026-12-03T00:00:00Z", measurements__0__times=nine(0.110))
        between = "2026-12-02T00:00:00Z"
        cases = [  # what lies between two records 10 % apart; the verdict, against, why of each point
            ("a record of another n", variant(first, recorded_at=between, n=2000, count=303,
                                              measurements__0__times=nine(0.4)),
             [("first", "-", ""), ("not compared", "2026-12-01T00:00:00Z",
                                   "differs: n (1000 in the record before, 2000 here)"),
              ("slower", "2026-12-01T00:00:00Z", "")]),
            ("a record of one run", variant(first, recorded_at=between, runs=1, measurements__0__times=[0.2],
                                            measurements__0__wall_times=[0.2]),
             [("first", "-", ""), ("not compared", "2026-12-01T00:00:00Z",
                                   "too few runs for a 95 % interval (k = 9 in the record before, 1 here)"),
              ("slower", "2026-12-01T00:00:00Z", "")]),
        ]
        for what, middle, points in cases:
            with self.subTest(what=what):
                folder = tempfile.mkdtemp(dir=self.scratch)
                for name, document in (("a.json", first), ("b.json", middle), ("c.json", later)):
                    write(os.path.join(folder, name), document)
                run, document = self.changes("--history", folder)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                shown = markdown_tables(run.stdout)["### lab, Cortex-A76"]
                self.assertEqual([(row["Verdict"], row["Against"], row["Why"]) for row in shown], points)
                line, = document["history"]
                self.assertEqual([(point["verdict"], point["against"] or "-", point["why"])
                                  for point in line["points"]], points)

    def test_bad_options_exit_2_with_a_message(self):
        good = self.fixture("good.json", BASELINE)
        empty = os.path.join(self.scratch, "empty")
        os.mkdir(empty)
        cases = [
            (["--fail-if-slower", "5", good], "--fail-if-slower needs --baseline"),
            (["--baseline", good, "--fail-if-slower", "x", good],
             "not an integer (decimal digits, no leading zeros): 'x'"),
            (["--baseline", good, "--fail-if-slower", "1.5", good], "not an integer"),
            (["--baseline", good, "--fail-if-slower", "05", good], "not an integer"),
            (["--baseline", good, "--fail-if-slower", "-1", good], "--fail-if-slower must be from 0 to 1000, not -1"),
            (["--baseline", good, "--fail-if-slower", "1001", good], "must be from 0 to 1000, not 1001"),
            # below the noise floor a gate would fail on noise alone: refused, with why, before any record is read
            (["--baseline", good, "--fail-if-slower", "0", good],
             "argument --fail-if-slower: 0 is below the 1 % noise floor (noise_floor_percent in bench/limits): a "
             "smaller change is not told from noise, so a gate on it would fail on noise alone; give 1 to 1000"),
            (["--baseline", good], "RECORD.json (or --history FOLDER); put them after --baseline's records, or after"),
            (["--history", os.path.join(self.scratch, "none")], "--history %s cannot be read: No such file"
             % os.path.join(self.scratch, "none")),
            (["--history", empty], "--history %s holds no record (*.json)" % empty),
        ]
        for number, (arguments, message) in enumerate(cases):
            with self.subTest(arguments=arguments):
                run = self.refused(number, "--out", self.out, *arguments)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                self.assertEqual(run.stdout, "")
        self.assertFalse(os.path.exists(self.out))


class Summary(Scratch):
    """What a user at a terminal sees last: the summary, with report.md left to its file."""

    def setUp(self):
        super().setUp()
        # two core types of nine runs each (an interval of the ratio), a name with Markdown's
        # characters, a record with throughput rounds, and a later record of one of them
        self.lab = self.fixture("lab.json", record("g++ (lab) *1*", measured(nine(0.100), **A76),
                                                   measured(nine(0.300), cpu=4, **A55)))
        self.box = self.fixture("box.json", BOX)
        self.later = self.fixture("later.json", variant(
            record("g++ (lab) *1*", measured(nine(0.102), **A76), measured(nine(0.300), cpu=4, **A55)),
            recorded_at="2026-12-16T10:00:00Z"))

    def on_terminal(self, *arguments):
        return terminal.on_terminal([sys.executable, REPORT, "--out", self.out, *arguments], env=self.env,
                                    stdin=None, stdout_too=True, timeout=120)

    def test_a_terminal_shows_the_summary_last_and_report_md_holds_the_tables(self):
        status, _, shown = self.on_terminal(self.lab, self.box)
        self.assertEqual(status, 0, shown)
        with open(os.path.join(self.out, "report.md"), encoding="utf-8") as written:
            markdown = written.read()
        self.assertIn("| Row | Rank | Machine |", markdown)
        self.assertIn("g\\+\\+ \\(lab\\) \\*1\\*", markdown)  # the file escapes for Markdown
        for said in ("| Row |", "Top clock:", "\\+", "Throughput: a copy"):  # no table, no legend, no escape
            self.assertNotIn(said, shown)
        files, summary = shown.split("\n\n", 1)
        self.assertTrue(files.startswith("files: %s" % os.path.join(self.out, "report.md")), files)
        tests = divisibility_tests(1000)[0]
        ns = lambda seconds: seconds * 1e9 / tests  # noqa: E731
        (fast_low, fast_high), (slow_low, slow_high) = stats.interval(nine(0.100)), stats.interval(nine(0.300))
        ratio, (low, high) = stats.ratio(nine(0.300), nine(0.100))
        # every CPU: four copies of T(n) in 0.2 s, against the sum of the two core types' own rates
        scaling = 100 * (4 * tests / 0.2) / (2 * tests / 0.300 + 2 * tests / 0.120)
        self.assertEqual(summary.splitlines(), [
            "n = 1000, native:",
            "  g++ (lab) *1*, Cortex-A76   0.100 s (%.3f to %.3f), %.3f ns per test" % (fast_low, fast_high, ns(0.1)),
            "  bench-box, Cortex-A76       0.120 s (too few runs for an interval), %.3f ns per test" % ns(0.12),
            "  g++ (lab) *1*, Cortex-A55   0.300 s (%.3f to %.3f), %.3f ns per test" % (slow_low, slow_high, ns(0.3)),
            "  bench-box, Cortex-A55       0.300 s (too few runs for an interval), %.3f ns per test" % ns(0.3),
            # the copies ran the whole of each round: the same scaling by their processor times
            "  bench-box, every CPU (0-3)  %.2f M tests/s (too few rounds for an interval), scaling %.0f %% by wall "
            "time, %.0f %% by CPU time" % (4 * tests / 0.2 / 1e6, scaling, scaling),
            "  g++ (lab) *1*, Cortex-A76 is 1.20 times as fast as bench-box, Cortex-A76 (too few runs for an interval)",
            "  g++ (lab) *1*, Cortex-A76 is %.2f (%.2f to %.2f) times as fast as g++ (lab) *1*, Cortex-A55" % (
                ratio, low, high),
            "  g++ (lab) *1*, Cortex-A76 is 3.00 times as fast as bench-box, Cortex-A55 (too few runs for an interval)",
        ])
        self.assertTrue(summary.endswith("\n"), summary)

    def test_an_all_core_rate_with_an_interval_gives_it_in_millions(self):
        # nine runs and nine rounds: every CPU's rounds of 0.2 s, four copies of T(n) each
        nine_rounds = dict(record("nine-box", measured(nine(0.300), cpu=0, cpus="0-1", **A55),
                                  measured(nine(0.120), cpu=2, cpus="2-3", **A76)),
                           schema="benchmark-record/3", throughput=dict(BOX["throughput"], rounds=rounds(
                               "all", "0-3", 0.2, 0, 9) + rounds("type", "0-1", 0.3, 0, 9)
                               + rounds("type", "2-3", 0.12, 0, 9)))
        status, _, shown = self.on_terminal(self.fixture("nine-box.json", nine_rounds))
        self.assertEqual(status, 0, shown)
        rate = "%.2f" % (4 * divisibility_tests(1000)[0] / 0.2 / 1e6)
        self.assertRegex(shown, r"\n  nine-box, every CPU \(0-3\) +%s M tests/s \(%s to %s\), scaling [0-9]+ %% by wall time, [0-9]+ %% by CPU time\n" % (
            re.escape(rate), re.escape(rate), re.escape(rate)))

    def test_a_baseline_adds_each_verdict_and_an_interval_holding_1_is_not_told_apart(self):
        status, _, shown = self.on_terminal(self.later, "--baseline", self.lab)
        self.assertEqual(status, 0, shown)
        summary = shown.split("\n\n", 1)[1]
        self.assertIn("\nAgainst the baseline (its time over the baseline's):\n", summary)
        self.assertRegex(summary, r"\n  g\+\+ \(lab\) \*1\*, Cortex-A76 +1\.0[0-9]{3} \([0-9.]+ to [0-9.]+\): "
                                  r"may be slower \(the 95 % interval lies above 1 but starts within the 1 % noise floor\)\n")
        self.assertRegex(summary, r"\n  g\+\+ \(lab\) \*1\*, Cortex-A55 +1\.0000 \([0-9.]+ to [0-9.]+\): no change \(the 95 % "
                                  r"interval holds 1\)\n")
        # a history: each record named by its date, each against the one before with its verdict
        folder = os.path.join(self.scratch, "history")
        os.mkdir(folder)
        for path in (self.lab, self.later):
            shutil.copy(path, folder)
        status, _, shown = self.on_terminal("--history", folder)
        self.assertEqual(status, 0, shown)
        self.assertIn("\n  g++ (lab) *1*, Cortex-A76 (2026-12-15T10:00:00Z)  0.100 s (", shown)
        self.assertIn("\n  g++ (lab) *1*, Cortex-A76 (2026-12-16T10:00:00Z)  0.102 s (", shown)
        self.assertIn("\nHistory (each record's time over the last comparable one's before):\n", shown)
        self.assertRegex(shown, r"\n  g\+\+ \(lab\) \*1\*, Cortex-A76, 2026-12-15T10:00:00Z +-: first\n")
        self.assertRegex(shown, r"\n  g\+\+ \(lab\) \*1\*, Cortex-A76, 2026-12-16T10:00:00Z +1\.0200 \([0-9.]+ to "
                                r"[0-9.]+\): may be slower \(")
        twins = self.fixture("twins.json", record("twins", measured(nine(0.100), **A76),
                                                  measured(nine(0.1002), cpu=4, **A55)))
        status, _, shown = self.on_terminal(twins)
        self.assertRegex(shown, r"twins, Cortex-A76 is 1\.00 \(0\.[0-9]+ to 1\.[0-9]+\) times as fast as twins, "
                                r"Cortex-A55: not told apart\n")

    def test_what_goes_to_stdout_where_it_is_a_terminal_or_not_and_as_asked(self):
        cases = [  # (on a terminal, option, what stdout holds)
            (False, None, "markdown"), (False, "--summary", "summary"),
            (True, None, "summary"), (True, "--markdown", "markdown"),
        ]
        for on_terminal, option, holds in cases:
            with self.subTest(on_terminal=on_terminal, option=option):
                arguments = ([option] if option else []) + [self.lab]
                if on_terminal:
                    status, _, out = self.on_terminal(*arguments)
                else:
                    run = self.report(*arguments)
                    status, out = run.returncode, run.stdout
                    self.assertEqual(run.stderr, "")
                self.assertEqual(status, 0, out)
                with open(os.path.join(self.out, "report.md"), encoding="utf-8") as written:
                    markdown = written.read()
                files = "files: " + ", ".join(os.path.join(self.out, name) for name in (
                    "report.md", "report.csv", "report.html", "report.json", "report.png"))
                if holds == "markdown":
                    self.assertEqual(out, markdown + "\n" + files + "\n")
                else:
                    self.assertTrue(out.startswith(files + "\n\nn = 1000, native:\n"), out)
                    self.assertNotIn("| Row |", out)
        run = self.report("--summary", "--markdown", self.lab)
        self.assertEqual((run.returncode, run.stdout), (2, ""))
        self.assertIn("not allowed with argument", run.stderr)


class CoreNames(unittest.TestCase):
    def test_names(self):
        cases = [
            ({"implementer": "0x41", "part": "0xd0b"}, "Cortex-A76"),
            ({"implementer": "0x41", "part": "0xD05", "variant": "0x2"}, "Cortex-A55"),
            ({"implementer": "0x41", "part": "0xb76"}, "ARM1176"),
            ({"implementer": "0x41", "part": "0xd4f"}, "Neoverse-V2"),
            ({"implementer": "0x41", "part": "0xfff"}, "ARM implementer 0x41 part 0xfff"),
            ({"implementer": "0x51", "part": "0x804"}, "Qualcomm Kryo 4xx Gold"),
            ({"implementer": "0x51", "part": "0x999"}, "ARM implementer 0x51 (Qualcomm) part 0x999"),
            # Snapdragon X: QCOM_CPU_PART_ORYON_X1 in arch/arm64/include/asm/cputype.h.
            ({"implementer": "0x51", "part": "0x001", "variant": "0x1", "revision": "1"}, "Qualcomm Oryon X1"),
            ({"implementer": "0x41", "part": "0xd8c"}, "C1-Ultra"),
            ({"implementer": "0x6d", "part": "0xd49"}, "Microsoft Azure Cobalt 100"),
            ({"implementer": "0x61", "part": "0x023"}, "Apple M1 Firestorm"),
            ({"implementer": "0x7f", "part": None}, "ARM implementer 0x7f part not shown"),
            ({"implementer": "0x41", "part": "0xd03", "model_name": "ARMv7 Processor rev 4 (v7l)"}, "Cortex-A53"),
            ({"uarch": "sifive,u74-mc", "isa": "rv64imafdc_zicntr"}, "sifive,u74-mc"),
            ({"isa": "rv64imafdc"}, "RISC-V rv64imafdc"),
            # RISC-V by mvendorid and marchid, the uarch beside; unknown ids shown as read.
            ({"uarch": "sifive,u74-mc", "mvendorid": "0x489", "marchid": "0x8000000000000007"},
             "SiFive Bullet (sifive,u74-mc)"),
            ({"isa": "rv64imafdc", "mvendorid": "0x5b7", "marchid": "0x0"}, "T-Head C900"),
            ({"uarch": "spacemit,x60", "mvendorid": "0x710", "marchid": "0x8000000058000001"}, "spacemit,x60"),
            ({"isa": "rv64gc", "mvendorid": "0x710", "marchid": "0x8000000058000001"},
             "RISC-V mvendorid 0x710 marchid 0x8000000058000001"),
            ({"isa": "rv64gc", "mvendorid": "489", "marchid": "0x7"}, "RISC-V rv64gc"),
            # IBM Z by machine type, POWER by the generation its cpu line names.
            ({"machine_type": "8561", "mhz_static": "5200"}, "IBM z15 (8561)"),
            ({"machine_type": "3932"}, "IBM z16 (3932)"),
            ({"machine_type": "9175"}, "IBM z17 (9175)"),
            ({"machine_type": "1234"}, "IBM Z machine 1234"),
            ({"cpu": "POWER9 (raw), altivec supported", "cpu_revision": "2.2 (pvr 004e 1202)"}, "IBM POWER9"),
            ({"cpu": "POWER8 (architected), altivec supported"}, "IBM POWER8 (architected)"),
            ({"cpu": "POWER10, altivec supported"}, "IBM POWER10"),
            ({"cpu": "Power11 (architected), altivec supported"}, "IBM Power11 (architected)"),
            ({"cpu": "PPC970MP, altivec supported"}, "PPC970MP, altivec supported"),
            ({"model_name": I7, "hybrid": "core"}, I7 + " (P-core)"),
            ({"model_name": I7, "hybrid": "atom"}, I7 + " (E-core)"),
            ({"model_name": "two\nlines\x07"}, "two lines"),
            ({"model_name": 7, "part": ["x"]}, "core not shown"),
            ({}, "core not shown"),
            (None, "core not shown"),
        ]
        for core, name in cases:
            with self.subTest(core=core):
                self.assertEqual(core_name(core), name)

    def test_no_two_core_types_of_a_machine_share_a_name(self):
        """names() over one record's measurements: (core, top clock MHz) each, and the names."""
        hx, mtl, other = "AMD Ryzen AI 9 HX 370 w/ Radeon 890M", "Intel(R) Core(TM) Ultra 7 155H", "AMD Ryzen 9 9999X"
        oryon = {"implementer": "0x51", "part": "0x001", "variant": "0x1", "revision": "1"}
        cases = [
            ([({"cpus": "0-3,12-15", "model_name": hx, "amd_highest_perf": 196}, 5156),
              ({"cpus": "4-11,16-23", "model_name": hx, "amd_highest_perf": 131}, 3300)],
             [hx + " (Zen 5, 5.16 GHz)", hx + " (Zen 5c, 3.30 GHz)"]),
            # One nominal clock on every CPU: highest perf alone tells the kinds.
            ([({"cpus": "4-11,16-23", "model_name": hx, "amd_highest_perf": 131}, 2000),
              ({"cpus": "0-3,12-15", "model_name": hx, "amd_highest_perf": 196}, 2000)],
             [hx + " (Zen 5c)", hx + " (Zen 5)"]),
            # A part no published fact ties to Zen 5 and Zen 5c: the class by top clock.
            ([({"cpus": "0-7", "model_name": other}, 5200), ({"cpus": "8-15", "model_name": other}, 3500)],
             [other + " (fast cores, 5.20 GHz)", other + " (compact cores, 3.50 GHz)"]),
            ([({"cpus": "0-11", "model_name": mtl, "hybrid": "core", "l3_size": "24576K", "l3_cpus": "0-19"}, 4800),
              ({"cpus": "12-19", "model_name": mtl, "hybrid": "atom", "l3_size": "24576K", "l3_cpus": "0-19"}, 3800),
              ({"cpus": "20-21", "model_name": mtl, "hybrid": "atom", "l3_size": "none"}, 2500)],
             [mtl + " (P-core)", mtl + " (E-core)", mtl + " (LP E-core)"]),
            ([({"cpus": "20-21", "model_name": mtl, "hybrid": "lowpower"}, 2500)], [mtl + " (LP E-core)"]),
            ([(dict(oryon, cpus="0-3"), 3417), (dict(oryon, cpus="4-11"), 4320)],
             ["Qualcomm Oryon X1, 3.42 GHz", "Qualcomm Oryon X1, 4.32 GHz"]),
            ([(dict(A76, cpus="4-5"), 2352), (dict(A76, variant="0x3", cpus="6-7"), 2352)],
             ["Cortex-A76 r4p0", "Cortex-A76 r3p0"]),
            ([(dict(A55, cpus="0-3"), 1800), (dict(A76, cpus="4-7"), 2352)], ["Cortex-A55", "Cortex-A76"]),
            # Two CPUs of one type (record -c 5,4): one name. Nothing else tells: the CPUs do.
            ([(dict(A76, cpus="4-7"), 2352), (dict(A76, cpus="4-7"), 2352)], ["Cortex-A76", "Cortex-A76"]),
            ([({"cpus": "0", "model_name": "X"}, None), ({"cpus": "1", "model_name": "X"}, None)],
             ["X, CPUs 0", "X, CPUs 1"]),
            ([("not an object", "fast"), ({"model_name": "X"}, None)], ["core not shown", "X"]),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(names([{"core": core, "clock": {"max_mhz": top}} for core, top in given]), expected)


    def test_the_key_of_a_core_type_holds_no_clock(self):
        """names(clocks=False), which matches a core type to another record's: one key whatever the
        top clocks, and still one a type."""
        hx, mtl = "AMD Ryzen AI 9 HX 370 w/ Radeon 890M", "Intel(R) Core(TM) Ultra 7 155H"
        oryon = {"implementer": "0x51", "part": "0x001", "variant": "0x1", "revision": "1"}
        cases = [  # the types, each (core, its top clocks in two records); their keys
            ([({"cpus": "0-3,12-15", "model_name": hx, "amd_highest_perf": 196}, (5157, 5100)),
              ({"cpus": "4-11,16-23", "model_name": hx, "amd_highest_perf": 131}, (3300, 2000))],
             [hx + " (Zen 5)", hx + " (Zen 5c)"]),
            # without highest perf, the clocks would tell the kinds: the CPUs do
            ([({"cpus": "0-3,12-15", "model_name": hx}, (5157, 2000)), ({"cpus": "4-11,16-23", "model_name": hx},
                                                                         (3300, 2000))],
             [hx + ", CPUs 0-3,12-15", hx + ", CPUs 4-11,16-23"]),
            ([(dict(oryon, cpus="0-3"), (3417, 3400)), (dict(oryon, cpus="4-11"), (4320, 3400))],
             ["Qualcomm Oryon X1, CPUs 0-3", "Qualcomm Oryon X1, CPUs 4-11"]),
            ([({"cpus": "12-19", "model_name": mtl, "hybrid": "atom"}, (3800, 2500)),
              ({"cpus": "20-21", "model_name": mtl, "hybrid": "atom"}, (2500, 2500))],
             [mtl + " (E-core), CPUs 12-19", mtl + " (E-core), CPUs 20-21"]),
            ([({"cpus": "20-21", "model_name": mtl, "hybrid": "atom", "l3_size": "none"}, (2500, 2400)),
              ({"cpus": "12-19", "model_name": mtl, "hybrid": "atom", "l3_size": "24576K"}, (3800, 3700))],
             [mtl + " (LP E-core)", mtl + " (E-core)"]),
            ([(dict(A55, cpus="0-3"), (1800, 1800)), (dict(A76, cpus="4-7"), (2352, 1800))],
             ["Cortex-A55", "Cortex-A76"]),
        ]
        for given, keys in cases:
            with self.subTest(keys=keys):
                for record_index in (0, 1):
                    self.assertEqual(names([{"core": core, "clock": {"max_mhz": tops[record_index]}}
                                            for core, tops in given], clocks=False), keys)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
