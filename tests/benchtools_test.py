#!/usr/bin/env python3
"""The controller tools' package, bench/benchtools, on known values: the median's
distribution-free interval, ranks and ties, the ratio of two rows, the spread, the change from
one set of runs to another and its verdicts; Markdown cells, the CSV formula guard, the page's
embedded data and its policy, and publishing a folder's files together; and the tools'
children, which a Ctrl-C or SIGTERM ends with them."""

import copy
import hashlib
import html
import io
import json
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

from benchtools import cli, commands, model
from benchtools.analyse import change, clock, energy, judge, results, stats
from benchtools.compare import machine as compare_machine, written as compare_written
from benchtools.export import formats, page, publish
from benchtools.read import records
from folders import snapshot  # beside this file

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Each command of the entry point and the wrapper where the build, the release, the playbook and
# the README run it.
WRAPPERS = {"report": "bench/report", "compare": "bench/compare", "work-count": "bench/work_count.py",
            "proof": "bench/proofs.py", "progress": "bench/progress.py", "kit": "bench/kit",
            "deliverables": "bench/deliverables.py",
            "controller": "fleet/controller.py", "presets": "tools/presets", "kernel-overhead": "bench/kernel_overhead",
            "record-cost": "bench/record_cost", "report-cost": "bench/report_cost"}
# What the package may load from outside itself: the standard library alone.
OUTSIDE = r"""
import importlib, json, os, pkgutil, sys, sysconfig
before = set(sys.modules)  # what Python's start loaded (site-packages' .pth files too)
import benchtools
names = [found.name for found in pkgutil.walk_packages(benchtools.__path__, "benchtools.")
         if not found.name.endswith("__main__")]
for name in names:
    importlib.import_module(name)
package = os.path.dirname(os.path.realpath(benchtools.__file__)) + os.sep
places = {kind: tuple(os.path.realpath(sysconfig.get_paths()[name]) + os.sep for name in names)
          for kind, names in (("library", ("stdlib", "platstdlib")), ("installed", ("purelib", "platlib")))}
def own(path):  # the package's, or the standard library's (which holds site-packages/, the installed)
    path = os.path.realpath(path)
    return path.startswith(package) or path.startswith(places["library"]) and not path.startswith(places["installed"])
print(json.dumps({"modules": len(names), "outside": sorted(
    name for name, module in sys.modules.items()
    if name not in before and getattr(module, "__file__", None) and not own(module.__file__))}))
"""


def row(times):
    return {"times": times, "median": stats.median(times) if times else 0, "interval": stats.interval(times)}


class Statistics(unittest.TestCase):
    def test_interval_of_the_median_is_the_exact_order_statistics(self):
        # k: (j, coverage) from the binomial tables: the interval is [x(j), x(k+1-j)], the widest
        # j whose coverage 1 - 2 P(B <= j - 1), B ~ Binomial(k, 1/2), is at least 95 % (k = 10: 97.85 %,
        # k = 20: 95.86 %, k = 50: 96.72 %, k = 100: 96.48 %).
        for k, j in ((1, None), (5, None), (6, 1), (8, 1), (9, 2), (10, 2), (11, 2), (12, 3), (20, 6), (50, 18),
                     (100, 40)):
            with self.subTest(k=k):
                times = [float(value) for value in range(k, 0, -1)]  # given unsorted
                self.assertEqual(stats.interval(times), None if j is None else (j, k + 1 - j))

    def test_the_ratio_takes_each_median_at_97_5_percent(self):
        for k, j in ((6, None), (7, 1), (9, 1), (10, 2), (20, 5)):
            with self.subTest(k=k):
                interval = stats.interval(list(range(1, k + 1)), stats.RATIO_COVERAGE)
                self.assertEqual(interval, None if j is None else (j, k + 1 - j))
        self.assertEqual(stats.ratio([2.0] * 7, [1.0] * 7), (2.0, (2.0, 2.0)))
        slower, faster = [3, 4, 4, 4, 4, 4, 6], [1, 2, 2, 2, 2, 2, 4]
        self.assertEqual(stats.ratio(slower, faster), (2.0, (3 / 4, 6 / 1)))
        self.assertEqual(stats.ratio([2.0] * 6, [1.0] * 7), (2.0, None))

    def test_median_and_spread(self):
        for times, median, spread in (([1.0, 2.0, 3.0, 4.0], 2.5, 120.0), ([0.3], 0.3, 0.0), ([0.0, 0.0], 0.0, 0.0),
                                      ([1.0, 1.1, 1.05], 1.05, 9.52381)):
            with self.subTest(times=times):
                self.assertEqual((stats.median(times), stats.spread(times)), (median, spread))

    def test_ranks_count_only_rows_wholly_faster_and_show_ties(self):
        rows = {name: dict(row(times), name=name) for name, times in {
            "fast": [1.0, 1.0, 1.0, 1.0, 1.0, 1.1],
            "near": [1.05, 1.05, 1.05, 1.05, 1.05, 1.05],  # overlaps fast
            "slow": [2.0, 2.0, 2.0, 2.0, 2.0, 2.0],
            "short": [3.0, 3.0],  # no interval: apart from none
            "untimed": [0.0] * 6,
        }.items()}
        given = copy.deepcopy(rows)
        ordered = stats.ranked(list(rows.values()))
        self.assertEqual([(row["name"], row["position"], row["rank_shown"]) for row in ordered], [
            ("fast", 1, "=1"), ("near", 2, "=1"), ("slow", 3, "3"), ("short", 4, "=1"), ("untimed", 5, "-")])
        self.assertEqual(rows, given, "ranked() changed the rows it was given")
        self.assertEqual(stats.untold(ordered), [
            "- k = 2 too small for a 95 % interval (6 runs at least): row 4 cannot be told apart from any other.",
            "- Row 1 cannot be told apart from row 2: their 95 % intervals overlap or lie within the 1 % noise floor of each other."])

    def test_a_difference_within_the_noise_floor_is_a_tie_as_in_the_verdict(self):
        """The one noise rule: two rows whose intervals lie apart by no more than the 1 % floor tie
        in the rank, as the verdict on the same runs is "no change"; beyond it they rank apart, as
        the verdict is "slower"."""
        base = [7.140, 7.142, 7.143, 7.144, 7.145, 7.146, 7.147, 7.148, 7.150]
        cases = [  # what, the slower row's runs, its rank, the verdict on it against the faster
            ("0.3 % slower, intervals apart", [t + 0.027 for t in base], "=1", "no change"),
            ("within the floor to the last run", [t * 1.0095 for t in base], "=1", "no change"),
            ("2 % slower", [t * 1.02 for t in base], "2", "slower"),
            ("intervals overlap", [t + 0.001 for t in base], "=1", "no change"),
        ]
        for what, times, rank, said in cases:
            with self.subTest(what=what):
                fast, slow = dict(row(base), name="fast"), dict(row(times), name="slow")
                ordered = stats.ranked([slow, fast])
                self.assertEqual([(one["name"], one["rank_shown"]) for one in ordered],
                                 [("fast", "1" if rank == "2" else "=1"), ("slow", rank)])
                self.assertEqual(change.verdict(*stats.change(times, base)[1])[0], said)
                self.assertEqual(stats.untold(ordered), [] if rank == "2" else [
                    "- Row 1 cannot be told apart from row 2: %s." % stats.UNTOLD])

    def test_ranks_and_notes_are_those_of_every_row_against_every_other(self):
        generator = random.Random(7)
        for case in range(300):
            with self.subTest(case=case):
                # few distinct times, so that medians tie and intervals touch; some rows too short for
                # an interval, some too short to time
                scale = generator.choice((3, 10, 100))
                rows = [row([generator.randrange(scale) / 10 + (0 if generator.random() < 0.1 else 0.1)
                             for _ in range(generator.choice((2, 6, 7, 9)))])
                        for _ in range(generator.randrange(1, 40))]
                ordered = stats.ranked(rows)
                ranks, lines = pairwise_ranks_and_untold(rows)
                self.assertEqual([row["rank_shown"] for row in ordered if row["rank"] is not None], ranks)
                self.assertEqual([line for line in stats.untold(ordered) if line.startswith("- Row")], lines)

    def test_what_is_not_rankable_comes_last_by_median(self):
        rows = [dict(row([float(value)] * 6), name=name) for name, value in (("a", 3), ("b", 1), ("c", 2))]
        ordered = stats.ranked(rows, rankable=lambda row: row["name"] != "b")
        self.assertEqual([(row["name"], row["rank_shown"]) for row in ordered], [("c", "1"), ("a", "2"), ("b", "-")])
        self.assertEqual(stats.untold(ordered), [])


def pairwise_ranks_and_untold(rows):
    """The ranks and notes of ranked() and untold() as they were first written, every row set
    against every other: what the faster ones must give."""
    timed = sorted((row for row in rows if row["median"] > 0), key=lambda row: row["median"])
    ranks = [1 + sum(1 for other in timed if stats.apart(other, row)) for row in timed]
    shown = [("=%d" if ranks.count(rank) > 1 else "%d") % rank for rank in ranks]
    lines = []
    for position, row in enumerate(timed, 1):
        alike = [other_position for other_position, other in enumerate(timed, 1) if other is not row
                 and row["interval"] is not None and other["interval"] is not None
                 and not stats.apart(other, row) and not stats.apart(row, other)]
        if alike and min(alike) > position:
            lines.append("- Row %d cannot be told apart from row%s %s: %s." % (
                position, "s" if len(alike) > 1 else "", ", ".join(map(str, alike)), stats.UNTOLD))
    return shown, lines


class Change(unittest.TestCase):
    def test_mann_whitney_critical_values_are_the_published_ones(self):
        # Two-sided 5 % critical values of U (U <= C rejects): from 9 runs a side as tabled in
        # S. Siegel, Nonparametric Statistics for the Behavioral Sciences (1956), Table K, and in
        # J. H. Zar, Biostatistical Analysis, Table B.11 (which lists the upper value, m n - C);
        # below, from the exact probabilities of Siegel's Table J: for 3 and 3, U = 0 in 1 of the
        # C(6, 3) = 20 orders, 5 % > 2.5 %, so no U rejects (None); for 2 and 8, 1 of 45, 2.2 %.
        for m, n, critical in ((3, 3, None), (2, 7, None), (2, 8, 0), (3, 5, 0), (4, 4, 0), (4, 8, 4), (5, 5, 2),
                               (6, 6, 5), (7, 7, 8), (8, 8, 13), (9, 9, 17), (5, 10, 8), (10, 10, 23), (10, 20, 55),
                               (20, 20, 127)):
            with self.subTest(m=m, n=n):
                self.assertEqual(stats.u_critical(m, n), critical)
                self.assertEqual(stats.u_critical(n, m), critical)
        # U's distribution for 2 and 2: of the 6 orders, U = 0, 1, 2, 3, 4 in 1, 1, 2, 1, 1.
        self.assertEqual(stats.u_lower_tail(2, 2, 4), [1, 1, 2, 1, 1])

    def test_the_normal_approximation_takes_over_where_it_agrees(self):
        exact = {size: stats.u_critical(*size) for size in ((50, 50), (40, 62), (30, 83))}
        self.assertEqual(exact, {(50, 50): 965, (40, 62): 953, (30, 83): 943})
        original = stats.EXACT_PAIRS
        self.addCleanup(setattr, stats, "EXACT_PAIRS", original)
        stats.EXACT_PAIRS = 0
        self.assertEqual({size: stats.u_critical(*size) for size in exact}, exact)

    def test_hodges_lehmann_ratio_and_moses_interval(self):
        # Each ratio of 1.1 ... 1.5 to five runs of 1.0 comes 5 times: the 13th of 25 is 1.3, and
        # with C = 2 (5 and 5) the interval is the 3rd to the 23rd.
        self.assertEqual(stats.change([1.1, 1.2, 1.3, 1.4, 1.5], [1.0] * 5), (1.3, (1.1, 1.5)))
        # An even count of ratios (2, 2, 4, 4): the geometric mean of the middle two; too few runs
        # for an interval.
        self.assertEqual(stats.change([2.0, 4.0], [1.0, 1.0]), (math.sqrt(8), None))
        same = [0.229, 0.228, 0.229, 0.226, 0.231, 0.231, 0.234, 0.234, 0.229]
        estimate, (low, high) = stats.change(same, list(reversed(same)))
        self.assertTrue(estimate == 1 and low < 1 < high)

    def test_the_ratios_of_each_order_are_those_of_all_pairs_sorted(self):
        generator = random.Random(7)
        for _ in range(40):
            times = [round(generator.uniform(0.5, 2), 3) for _ in range(generator.randint(5, 12))]
            base = [round(generator.uniform(0.5, 2), 3) for _ in range(generator.randint(5, 12))]
            ratios = sorted(x / y for x in times for y in base)
            critical = stats.u_critical(len(times), len(base))
            estimate, interval = stats.change(times, base)
            middle = (ratios[(len(ratios) - 1) // 2], ratios[len(ratios) // 2])
            self.assertAlmostEqual(estimate, math.sqrt(middle[0] * middle[1]), delta=1e-12)
            self.assertEqual(interval, (ratios[critical], ratios[-1 - critical]))


def measured_row(times, **changes):
    """A row as judge.validate() gives it, with what the verdicts read."""
    return dict({"machine": "lab", "label": None, "host": "lab", "core": "Cortex-A76", "core_key": "Cortex-A76",
                 "times": times, "median": stats.median(times), "interval": stats.interval(times),
                 "deliverable": "benchmark-aarch64", "sha256": "a" * 64, "n": 1000, "emulated": False,
                 "identity": {"part": "0xd0b", "variant": "0x4"}, "recorded_at": "2026-12-15T10:00:00Z"}, **changes)


class Verdicts(unittest.TestCase):
    BASE = [0.100, 0.101, 0.099, 0.100, 0.102, 0.098, 0.100, 0.101, 0.099]

    def test_the_verdict_reads_the_interval_against_1_and_the_noise_floor(self):
        floor = "the 95 % interval lies within the 1 % noise floor"
        cases = [  # low, high: the verdict, why
            (0.97, 1.03, "no change", "the 95 % interval holds 1"),
            (0.8, 1.3, "no change", "the 95 % interval holds 1"),
            (1.0008, 1.0062, "no change", floor),  # a measured 0.3 % slowdown, too small to tell from noise
            (1 / 1.01, 0.999, "no change", floor),
            (1.0101, 1.2, "slower", ""),
            (0.8, 0.99, "faster", ""),
            # 4 of 9 runs 20 % slower: wholly above 1, but reaching into the floor
            (1.005, 1.2, "may be slower", "the 95 % interval lies above 1 but starts within the 1 % noise floor"),
            (1.01, 1.0101, "may be slower", "the 95 % interval lies above 1 but starts within the 1 % noise floor"),
            (0.8, 0.995, "may be faster", "the 95 % interval lies below 1 but ends within the 1 % noise floor"),
        ]
        for low, high, verdict, why in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(change.verdict(low, high), (verdict, why))

    def test_verdicts_on_a_change(self):
        base = measured_row(self.BASE)
        cases = [  # the new row, its verdict, what why says
            (measured_row(list(reversed(self.BASE))), "no change", "the 95 % interval holds 1"),
            (measured_row([0.1005] * 9), "no change", "the 95 % interval lies within the 1 % noise floor",
             measured_row([0.1] * 9)),
            (measured_row([t * 1.2 for t in self.BASE]), "slower", ""),
            (measured_row([t * 1.2 for t in self.BASE], busy=["load 9.60 before"], throttled=True), "slower",
             "busy here (load 9.60 before); throttled here"),
            (measured_row([t * 0.8 for t in self.BASE], sha256="c" * 64), "faster",
             "another build (deliverable digest aaaaaaaaaaaa... in the baseline, cccccccccccc... here)"),
            (measured_row([t * 2 for t in self.BASE], top_mhz=5100), "slower",
             "top clock 5157 MHz in the baseline, 5100 MHz here", measured_row(self.BASE, top_mhz=5157)),
            (measured_row([0.1] * 5 + [0.12] * 4), "may be slower",
             "the 95 % interval lies above 1 but starts within the 1 % noise floor", measured_row([0.0995] * 9)),
            (measured_row(self.BASE, n=2000), "not compared", "differs: n (1000 in the baseline, 2000 here)"),
            (measured_row(self.BASE, emulated=True, deliverable="benchmark-x86_64"), "not compared",
             "differs: deliverable (benchmark-aarch64 in the baseline, benchmark-x86_64 here); "
             "emulated (no in the baseline, yes here)"),
            (measured_row(self.BASE, identity={"part": "0xd0b", "variant": "0x1"}), "not compared",
             "differs: core identity (variant)"),
            (measured_row(self.BASE[:1]), "not compared", "too few runs for a 95 % interval (k = 9 in the baseline, "
             "1 here)"),
            (measured_row([0.0] * 9), "not compared", "a run of 0 s, too short to time"),
        ]
        for row, verdict, why, *other in cases:
            with self.subTest(why=why):
                found = change.compare(other[0] if other else base, row)
                self.assertEqual((found["verdict"], found["why"]), (verdict, why))
                self.assertEqual(found["low"] is None, verdict == "not compared")
                if found["low"] is not None:
                    self.assertTrue(found["low"] <= found["ratio"] <= found["high"])
                    self.assertEqual(change.verdict(found["low"], found["high"])[0], verdict)

    def test_rows_are_matched_by_machine_and_core_key_to_the_latest_comparable(self):
        base = [measured_row(self.BASE, recorded_at="2026-12-01T00:00:00Z"),
                measured_row([t * 2 for t in self.BASE], recorded_at="2026-12-02T00:00:00Z"),
                measured_row(self.BASE, n=2000, recorded_at="2026-12-03T00:00:00Z"),
                measured_row([0.2], recorded_at="2026-12-04T00:00:00Z"),  # too few runs to compare
                measured_row(self.BASE, core="Cortex-A55", core_key="Cortex-A55"),
                measured_row(self.BASE, core="X, 5.16 GHz", core_key="X", machine="pc", host="pc"),
                measured_row(self.BASE, core="Cortex-A78", core_key="Cortex-A78", machine="gone", host="gone")]
        rows = [measured_row(self.BASE), measured_row(self.BASE, machine="other", host="other"),
                # the clock in a name is not what matches it
                measured_row(self.BASE, core="X, 5.10 GHz", core_key="X", machine="pc", host="pc"),
                # a record of another host that takes lab's label is another machine
                measured_row(self.BASE, machine="lab (host evil)", label="lab", host="evil"),
                measured_row(self.BASE, n=2000, core="Cortex-A55", core_key="Cortex-A55")]
        found = change.against_baseline(base, rows)
        self.assertEqual([(entry["machine"], entry["core"], entry["verdict"], entry["baseline_median_ns"])
                          for entry in found.changes],
                         [("lab", "Cortex-A55", "not compared", 100e6), ("lab", "Cortex-A76", "faster", 200e6),
                          ("pc", "X, 5.10 GHz", "no change", 100e6)])
        self.assertEqual((found.only_baseline, found.only_here),
                         ([("gone", "Cortex-A78")], [("lab (host evil)", "Cortex-A76"), ("other", "Cortex-A76")]))
        self.assertEqual(found.uncovered, [("gone", "Cortex-A78", "not in these records"),
                                           ("lab", "Cortex-A55", "differs: n (1000 in the baseline, 2000 here)")])
        self.assertEqual(found.places, 4)

    def test_the_gate_fails_beyond_pct_and_names_what_may_be(self):
        base = measured_row([0.1] * 9)
        cases = [  # new runs, PCT: the % it fails beyond, (beyond, unsure)
            ([0.12] * 9, 10, 10, (1, 0)),
            ([0.12] * 9, 20, 20, (0, 0)),
            ([0.1005] * 5 + [0.12] * 4, 10, 10, (0, 1)),  # 1.005 to 1.2: may be slower by more than 10 %
            ([0.1005] * 5 + [0.12] * 4, 30, 30, (0, 0)),
            ([0.1005] * 9, 1, 1, (0, 0)),  # 0.5 % slower: within the 1 % floor
            ([0.102] * 9, 1, 1, (1, 0)),
        ]
        for times, percent, limit, (beyond, unsure) in cases:
            with self.subTest(times=times, percent=percent):
                found = change.gate(change.against_baseline([base], [measured_row(times)]), percent)
                self.assertEqual((found.percent, len(found.beyond), len(found.unsure), found.uncovered),
                                 (limit, beyond, unsure, []))
        with self.assertRaisesRegex(ValueError, "below the 1 % noise floor"):  # bench/report refuses it first
            change.gate(change.against_baseline([base], [measured_row([0.102] * 9)]), 0)

    def test_machines_that_share_a_name_are_named_apart(self):
        rows = [measured_row(self.BASE, label="lab", host="a", machine="lab", throughput=[{"machine": "lab"}]),
                measured_row(self.BASE, label="lab", host="b", machine="lab"),
                measured_row(self.BASE, label="lab", host=None, machine="lab"),
                measured_row(self.BASE, label=None, host="lab", machine="lab"),
                measured_row(self.BASE, label="pi", host="raspberrypi", machine="pi"),
                measured_row(self.BASE, label="pi", host="raspberrypi", machine="pi")]
        change.name_machines(rows)
        self.assertEqual([row["machine"] for row in rows],
                         ["lab (host a)", "lab (host b)", "lab (host not shown)", "lab", "pi", "pi"])
        self.assertEqual(rows[0]["throughput"][0]["machine"], "lab (host a)")

    def test_history_is_in_date_order_each_against_the_last_comparable_before(self):
        rows = [measured_row([t * 1.2 for t in self.BASE], recorded_at="2026-12-03T00:00:00Z"),
                measured_row(self.BASE, recorded_at="2026-12-01T00:00:00Z"),
                measured_row(self.BASE[:5], core="Cortex-A55", core_key="Cortex-A55"),
                measured_row(list(reversed(self.BASE)), recorded_at="2026-12-02T00:00:00Z"),
                # between them, records of another n and of too few runs hide nothing
                measured_row([t * 4 for t in self.BASE], n=2000, recorded_at="2026-12-04T00:00:00Z"),
                measured_row([0.2], recorded_at="2026-12-05T00:00:00Z"),
                measured_row([t * 1.32 for t in self.BASE], recorded_at="2026-12-06T00:00:00Z"),
                measured_row([t * 4.4 for t in self.BASE], n=2000, recorded_at="2026-12-07T00:00:00Z")]
        lines = change.history(rows)
        self.assertEqual([(line["core"], [(point["date"][:10], point["verdict"], (point["against"] or "-")[:10],
                                           point["why"]) for point in line["points"]]) for line in lines],
                         [("Cortex-A55", [("2026-12-15", "first", "-", "")]),
                          ("Cortex-A76", [("2026-12-01", "first", "-", ""),
                                          ("2026-12-02", "no change", "2026-12-01", "the 95 % interval holds 1"),
                                          ("2026-12-03", "slower", "2026-12-02", ""),
                                          ("2026-12-04", "not compared", "2026-12-03",
                                           "differs: n (1000 in the record before, 2000 here)"),
                                          ("2026-12-05", "not compared", "2026-12-03",
                                           "too few runs for a 95 % interval (k = 9 in the record before, 1 here)"),
                                          ("2026-12-06", "slower", "2026-12-03", ""),
                                          ("2026-12-07", "slower", "2026-12-04", "")])])
        first, *_, last = lines[1]["points"]
        self.assertEqual((first["median_ns"], first["low_ns"], first["high_ns"], first["ratio"]),
                         (100e6, 99e6, 101e6, None))
        self.assertAlmostEqual(lines[1]["points"][2]["ratio"], 1.2)
        self.assertAlmostEqual(last["ratio"], 1.1)
        self.assertEqual(lines[0]["points"][0]["low_ns"], None, "5 runs: no interval of the median")


class Records(unittest.TestCase):
    def test_a_record_written_here_is_read_back_by_the_one_reader(self):
        host = {"cpu": "AMD EPYC", "architecture": "x86_64", "governor": None, "kernel": "Linux 6.1",
                "host": "epyc-1", "logical_cpus": 64}
        times = [0.5, 0.25, 0.75, 0.5, 0.5, 0.5]
        written = compare_written.of_runs(host, {"name": "g++ -O2", "sha256": "c" * 64, "flags": "-O2"}, 1000, 168,
                                          times, 3, [[0.5, 0.4, 0.3], None], compare_machine.now())
        row, = judge.validate(written, None)
        self.assertEqual({key: row[key] for key in ("deliverable", "n", "cpu", "core", "times", "median", "interval",
                                                    "host", "machine")},
                         {"deliverable": "g++ -O2", "n": 1000, "cpu": 3, "core": "AMD EPYC", "times": times,
                          "median": 0.5, "interval": (0.25, 0.75), "host": "epyc-1", "machine": "epyc-1"})
        self.assertEqual(written["system"]["logical_cpus"], 64)
        with self.assertRaisesRegex(records.Invalid, "count is 169, but there are 168 primes up to 1000"):
            judge.validate(dict(written, count=169), None)


    def test_each_n_is_counted_once_however_many_records_give_it(self):
        counts = []
        count_of = records.divisibility_tests
        counting = lambda n: counts.append(n) or count_of(n)  # noqa: E731
        records.counted.cache_clear()
        self.addCleanup(records.counted.cache_clear)
        host = {"cpu": "AMD EPYC", "architecture": "x86_64", "governor": None, "kernel": "Linux 6.1", "host": None,
                "logical_cpus": None}
        with unittest.mock.patch.object(records, "divisibility_tests", counting):
            for n, count in ((1000, 168), (2000, 303), (1000, 168), (1000, 168), (2000, 303)):
                row, = judge.validate(compare_written.of_runs(host, {"name": "d", "sha256": "c" * 64}, n, count,
                                                                [0.5] * 6, 0, [None, None], compare_machine.now()), None)
                self.assertEqual(row["tests"], count_of(n)[0])
        self.assertEqual(counts, [1000, 2000])


class Export(unittest.TestCase):
    def test_a_markdown_cell_shows_the_text_as_it_is(self):
        for given, cell in (("plain -O2", "plain -O2"), ("a|b", "a\\|b"), ("x\ny\r\tz", "x y z"),
                            ("<b>&", "&lt;b&gt;&amp;"), ("*[a](b)* `c` _d_ #e", "\\*\\[a\\]\\(b\\)\\* \\`c\\` \\_d\\_ \\#e")):
            with self.subTest(given=given):
                self.assertEqual(formats.cell(given), cell)
        self.assertEqual(formats.code("-O2 '-DX=a|b'"), "<code>-O2 '-DX=a\\|b'</code>")

    def test_page_data_cannot_end_its_script_element_and_reads_back_whole(self):
        hostile = ["</script><script>alert(1)</script>", "<!--", "]]>", "a&amp;b", "\u2028\u2029", "\u202e\x00"]
        encoded = page.embedded({"texts": hostile})
        self.assertFalse(re.search("[<>&\u2028\u2029]", encoded), encoded)
        self.assertEqual(json.loads(encoded), {"texts": hostile})

    def test_a_records_text_closes_what_it_opens_and_no_isolate_around_it(self):
        pdi, fsi, rli, rlo = "\u2069", "\u2068", "\u2067", "\u202e"
        for given, kept in (("plain", "plain"), ("\u05e9\u05dc\u05d5\u05dd", "\u05e9\u05dc\u05d5\u05dd"),
                            ("evil" + rlo, "evil" + rlo),  # an override ends with the isolate around it
                            ("a" + pdi + rlo + "evil", "a" + rlo + "evil"),  # a PDI it did not open goes
                            (rli + "x", rli + "x" + pdi),  # an isolate it opens is closed
                            (fsi + "a" + pdi + pdi + "b" + rli + rli + "c" + pdi, fsi + "a" + pdi + "b" + rli + rli
                             + "c" + pdi + pdi)):
            with self.subTest(given=given):
                self.assertEqual(page.balanced(given), kept)
                self.assertEqual(page.text(given), "<bdi>%s</bdi>" % html.escape(kept))
                self.assertEqual(page.isolated(given), fsi + kept + pdi)

    def test_a_chart_label_is_cut_to_its_columns_closing_the_isolates_it_cuts(self):
        fsi, pdi, ellipsis = "\u2068", "\u2069", "\u2026"
        for label, most, shown in (("#1 " + fsi + "board" + pdi, 10, "#1 " + fsi + "board" + pdi),
                                   ("#1 " + fsi + "a-long-name" + pdi + ", core", 10, "#1 " + fsi + "a-long" + pdi
                                    + ellipsis),
                                   ("#2 " + "\u4e2d" * 10, 10, "#2 \u4e2d\u4e2d\u4e2d" + ellipsis),  # two columns each
                                   ("#3 e\u0301" * 3, 12, "#3 e\u0301" * 3)):  # a combining accent takes none
            with self.subTest(label=label):
                self.assertEqual(page.cut(label, most), shown)
                self.assertLessEqual(page.columns(shown), most)

    def test_the_chart_axis_covers_every_figure_and_is_logarithmic_only_past_ten_times(self):
        # (values, logarithmic, the ticks): the last tick at or past the largest figure, where the
        # ticks once stopped below it (1.5 under dots at 1.87)
        cases = [
            ([1.85, 1.87], False, [0, 0.5, 1, 1.5, 2]),
            ([1.0, 5.0], False, [0, 1, 2, 3, 4, 5]),
            ([2.0, 20.0], False, [0, 5, 10, 15, 20]),
            ([0.9, 2.4, 9.0], False, [0, 2, 4, 6, 8, 10]),
            ([17652.0, 44130.0], False, [0, 10000, 20000, 30000, 40000, 50000]),
            ([1.0, 10.5], True, [1, 2, 5, 10, 20]),
            ([0.03, 2.4, 95.0], True, [0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100]),
        ]
        for values, logarithmic, expected in cases:
            with self.subTest(values=values):
                position, ticks, log = page.scale(values)
                self.assertEqual((log, ticks), (logarithmic, expected))
                places = [position(value) for value in sorted(values)]
                self.assertEqual(places, sorted(places))
                self.assertTrue(all(0 <= place <= 1 for place in places + [position(tick) for tick in ticks]), places)
                self.assertLessEqual(ticks[0], min(values))  # the axis starts at or below the smallest figure
                self.assertGreaterEqual(ticks[-1], max(values))  # and ends at or past the largest
                self.assertAlmostEqual(position(ticks[-1]), 1)

    def test_the_history_axis_spans_the_figures_from_below_the_lowest_to_past_the_highest(self):
        cases = [  # (lowest, highest, most ticks, the ticks)
            (7.139, 7.150, 4, [7.135, 7.14, 7.145, 7.15]),
            (7.139, 7.920, 4, [7.0, 7.2, 7.4, 7.6, 7.8, 8.0]),
            (0.010, 0.160, 4, [0, 0.05, 0.1, 0.15, 0.2]),
            (2.5, 2.5, 4, [2.0, 3.0]),  # one figure: a tick either side
        ]
        for low, high, most, expected in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(formats.steps(low, high, most), expected)

    def test_page_policy_allows_its_own_style_and_script_and_nothing_else(self):
        times = [0.1] * 6
        rendered = page.render(results.analyse(model.build([dict(
            row(times), n=1000, tests=10, emulated=False, machine="m", core="c", cpu=None, deliverable="d",
            ns_per_test=1.0, top_mhz=None, seen_mhz=None, throttled=None, throttle_reasons=[], steal=None,
            ratio=None, busy=[], build=records.NOT_CHECKED, proven=None, identity={}, temperatures=[None] * 3,
            wall_times=None, min=0.1, max=0.1, file="f", recorded_at=None, host=None, label=None, kernel=None,
            sha256="a" * 64, emulated_by=None, throughput=[], clock=clock.measured([], False), clock_flags=[],
            cycles_per_test=None, cycles_interval=None, energy_figures=energy.of_runs(None, None, 10))])))
        policy = html.unescape(re.search('http-equiv="Content-Security-Policy" content="([^"]*)"', rendered).group(1))
        style = re.search("<style>(.*?)</style>", rendered, re.S).group(1)
        code = re.search("<script>(.*?)</script>", rendered, re.S).group(1)
        self.assertEqual(policy, "default-src 'none'; style-src %s; script-src %s; img-src 'none'; base-uri 'none'; "
                                 "form-action 'none'" % (page.digest(style), page.digest(code)))
        # nothing that would load from elsewhere, were the policy absent
        self.assertEqual(re.findall(r"https?://\S*|\s(?:src|href)=|url\(|@import", rendered.replace(
            'xmlns="http://www.w3.org/2000/svg"', "")), [])

    def test_csv_text_never_reaches_a_spreadsheet_as_a_formula(self):
        output = io.StringIO()
        formats.write_csv(output, ["flags", "run", "seconds"],
                         [["-O2", 1, "0.5"], ["=1+1", 2, 0.25], ["+x", 3, "@y"], ["\tz", 4, "ok"]])
        self.assertEqual(output.getvalue().splitlines(), [
            "flags,run,seconds", "'-O2,1,0.5", "'=1+1,2,0.25", "'+x,3,'@y", "'\tz,4,ok"])

    def test_publish_moves_every_file_in_together_or_none(self):
        out = tempfile.mkdtemp(prefix="benchtools-publish-")
        self.addCleanup(shutil.rmtree, out)

        def drawn(folder):
            with open(os.path.join(folder, "old.png"), "w") as picture:
                picture.write("png")
            return True
        names = publish.publish(out, [("a.md", lambda output: output.write("a\n")),
                                     ("b.json", lambda output: formats.write_json({"x": [1]}, output))], ("old.png", drawn))
        self.assertEqual(names, ["a.md", "b.json", "old.png"])
        self.assertEqual(sorted(os.listdir(out)), [publish.LIST] + names)
        with open(os.path.join(out, "b.json")) as written:
            self.assertEqual(written.read(), '{\n  "x": [\n    1\n  ]\n}\n')
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(os.stat(os.path.join(out, "a.md")).st_mode & 0o777, 0o666 & ~umask)

        def fails(output):
            raise OSError("disk full")
        with self.assertRaises(OSError):
            publish.publish(out, [("a.md", lambda output: output.write("new\n")), ("c.csv", fails)])
        self.assertEqual(sorted(os.listdir(out)), [publish.LIST] + names, "nothing moved in, no staging folder left")
        with open(os.path.join(out, "a.md")) as kept:
            self.assertEqual(kept.read(), "a\n")
        self.assertEqual(publish.publish(out, [("a.md", lambda output: output.write("b\n"))], ("old.png", lambda _: False)),
                         ["a.md"])
        self.assertEqual(sorted(os.listdir(out)), [publish.LIST, "a.md", "b.json"], "the chart this run did not draw went")
        for run in (["1-x.json", "2-y.json"], ["1-y.json"]):  # a folder is replaced whole
            publish.publish(out, [("records/" + name, lambda output: output.write("{}")) for name in run])
            self.assertEqual(sorted(os.listdir(os.path.join(out, "records"))), run)
        self.assertEqual(sorted(os.listdir(out)), [publish.LIST, "a.md", "b.json", "records"], "no staging folder left")
        self.assertEqual(os.stat(os.path.join(out, "records")).st_mode & 0o777, 0o777 & ~umask)
        with open(os.path.join(out, publish.LIST)) as listed:
            self.assertEqual(json.load(listed), {
                "schema": "benchmark-published/1", "folders": ["records"],
                "files": {name: [hashlib.sha256(content).hexdigest()] for name, content in [
                    ("a.md", b"b\n"), ("b.json", b'{\n  "x": [\n    1\n  ]\n}\n'), ("records/1-y.json", b"{}")]}})

    def test_publish_replaces_only_what_the_tools_wrote(self):
        """Each case: what is in the way of an earlier publish's a.md, chart.png and records/1.json
        (a function of the folder), and the names that publish must refuse, or [] where it may
        replace them; what it refuses is left byte for byte, and nothing moves in."""
        def write(path, text="mine\n"):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as output:
                output.write(text)

        def replaced_by_link(path):
            os.rename(path, path + ".kept")
            os.symlink(os.path.basename(path) + ".kept", path)  # to the very file the tools wrote

        def copied_elsewhere(out):  # cp -r of a whole earlier output: still the tools' own
            shutil.rmtree(out + "-copy", ignore_errors=True)
            shutil.copytree(out, out + "-copy", symlinks=True)
            shutil.rmtree(out)
            os.rename(out + "-copy", out)
        cases = [
            ("nothing changed since", lambda out: None, []),
            ("the whole folder copied", copied_elsewhere, []),
            ("a.md edited", lambda out: write(os.path.join(out, "a.md"), "a\nmy notes\n"), ["a.md"]),
            ("a.md replaced by a link", lambda out: replaced_by_link(os.path.join(out, "a.md")), ["a.md"]),
            ("a.md replaced by a folder", lambda out: (os.unlink(os.path.join(out, "a.md")),
                                                       os.mkdir(os.path.join(out, "a.md"))), ["a.md"]),
            ("a user's file in the tools' folder", lambda out: write(os.path.join(out, "records", "mine.json")),
             ["records/mine.json"]),
            ("a user's folder in the tools' folder", lambda out: os.mkdir(os.path.join(out, "records", "sub")),
             ["records/sub"]),
            # this publish draws no chart: a chart.png not the tools' is not removed either
            ("a user's file where the chart was", lambda out: write(os.path.join(out, "chart.png")), ["chart.png"]),
            ("the list changed", lambda out: write(os.path.join(out, publish.LIST), '{"schema": "other"}'),
             [publish.LIST]),
            ("the list a link", lambda out: replaced_by_link(os.path.join(out, publish.LIST)), [publish.LIST]),
            ("the list larger than its cap", lambda out: write(os.path.join(out, publish.LIST),
                                                               " " * (publish.MAX_LIST_BYTES + 1)), [publish.LIST]),
        ]
        writers = [("a.md", lambda output: output.write("new\n")), ("records/2.json", lambda output: output.write("{}"))]
        for case, change_it, refused in cases:
            with self.subTest(case):
                out = tempfile.mkdtemp(prefix="benchtools-publish-")
                self.addCleanup(shutil.rmtree, out)
                self.addCleanup(shutil.rmtree, out + "-copy", ignore_errors=True)

                def chart(folder):
                    write(os.path.join(folder, "chart.png"), "png")
                    return True
                publish.publish(out, [("a.md", lambda output: output.write("a\n")),
                                     ("records/1.json", lambda output: output.write("{}"))], ("chart.png", chart))
                if not refused:
                    write(os.path.join(out, "records", "1.json"), "{}")  # the same content, written again
                change_it(out)
                before = snapshot(out)
                try:
                    publish.publish(out, writers, ("chart.png", lambda folder: False))
                except publish.NotOurs as error:
                    self.assertTrue(refused, error)
                    shown = [os.path.join(out, name) for name in refused]
                    self.assertTrue(str(error).startswith(", ".join(shown) + ": not written by benchmark's tools"),
                                    error)
                    self.assertEqual(snapshot(out), before, "nothing moved, nothing removed")
                else:
                    self.assertFalse(refused, "publish replaced what the tools did not write")
                    self.assertEqual(sorted(snapshot(out)), [publish.LIST, "a.md", "records", "records/2.json"])

    def test_publish_refuses_at_once_what_a_long_run_could_not_replace_at_its_end(self):
        out = tempfile.mkdtemp(prefix="benchtools-publish-")
        self.addCleanup(shutil.rmtree, out)
        publish.check(os.path.join(out, "missing"), ["a.md"])  # a folder to be made holds nothing
        publish.publish(out, [("a.md", lambda output: output.write("a\n"))])
        publish.check(out, ["a.md", "b.md"])
        self.assertEqual((publish.own(out, "a.md"), publish.own(out, "b.md")), (True, False))
        with open(os.path.join(out, "b.md"), "w") as mine:
            mine.write("mine")
        with self.assertRaisesRegex(publish.NotOurs, "^%s: not written" % re.escape(os.path.join(out, "b.md"))):
            publish.check(out, ["a.md", "b.md"])
        with self.assertRaises(publish.NotOurs):
            publish.own(out, "b.md")

    def test_a_publish_stopped_while_files_move_leaves_only_files_the_next_one_may_replace(self):
        # Killed between two moves (SIGKILL, a power cut: Ctrl-C and SIGTERM wait for the moves),
        # the folder holds the new a.md beside the earlier b.md: the list names both, as each is.
        out = tempfile.mkdtemp(prefix="benchtools-publish-")
        self.addCleanup(shutil.rmtree, out)
        publish.publish(out, [("a.md", lambda output: output.write("a\n")), ("b.md", lambda output: output.write("b\n"))])
        real, moves = os.replace, []

        def replace(source, target):
            if os.path.basename(target) == "b.md":
                raise SystemExit("killed")
            moves.append(target)
            return real(source, target)
        with unittest.mock.patch.object(publish.os, "replace", replace), self.assertRaises(SystemExit):
            publish.publish(out, [("a.md", lambda output: output.write("A\n")), ("b.md", lambda output: output.write("B\n"))])
        self.assertEqual([os.path.basename(target) for target in moves], [publish.LIST, "a.md"])
        self.assertEqual([read(os.path.join(out, name)) for name in ("a.md", "b.md")], ["A\n", "b\n"])
        publish.publish(out, [("a.md", lambda output: output.write("2\n")), ("b.md", lambda output: output.write("2\n"))])
        self.assertEqual([read(os.path.join(out, name)) for name in ("a.md", "b.md")], ["2\n", "2\n"])

    def test_a_file_its_user_named_is_replaced_and_no_list_kept(self):
        out = tempfile.mkdtemp(prefix="benchtools-publish-")
        self.addCleanup(shutil.rmtree, out)
        with open(os.path.join(out, "presets.json"), "w") as given:
            given.write("the user's\n")
        publish.publish(out, [("presets.json", lambda output: output.write("new\n"))], named=True)
        self.assertEqual((os.listdir(out), read(os.path.join(out, "presets.json"))), (["presets.json"], "new\n"))
        os.mkdir(os.path.join(out, "folder"))
        with self.assertRaisesRegex(OSError, "folder is not a regular file"):
            publish.publish(out, [("folder", lambda output: output.write("new\n"))], named=True)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        return text.read()


class Children(unittest.TestCase):
    def test_a_stop_while_a_child_starts_ends_the_child_too(self):
        # The signal arrives while Popen still waits for the child's exec: the child's own first
        # act sends it. Nothing would end a child that Popen had started but not yet handed over.
        signal.signal(signal.SIGTERM, cli._terminate)  # as cli.run sets it
        self.addCleanup(signal.signal, signal.SIGTERM, signal.SIG_DFL)
        for stop, raised in [(signal.SIGINT, KeyboardInterrupt), (signal.SIGTERM, cli.Terminated)]:
            with self.subTest(signal=stop.name):
                started = []
                real = subprocess.Popen

                def popen(*arguments, **settings):
                    started.append(real(*arguments, **settings))
                    return started[-1]
                with self.assertRaises(raised), unittest.mock.patch.object(cli.subprocess, "Popen", popen):
                    with cli.in_group(["sleep", "60"], preexec_fn=lambda stop=stop: os.kill(os.getppid(), stop)):
                        self.fail("the stop was not raised")
                self.assertEqual(len(started), 1, "the stop came out of Popen: its child is left running")
                self.assertEqual(started[0].returncode, -signal.SIGKILL, "the child was not ended and reaped")


class Package(unittest.TestCase):
    def run_in(self, folder, command, **environment):
        return subprocess.run(command, capture_output=True, text=True, cwd=folder, timeout=60,
                              env=dict(os.environ, **environment))

    def test_the_package_imports_from_any_folder_and_loads_nothing_from_outside_itself(self):
        with tempfile.TemporaryDirectory() as elsewhere:
            run = self.run_in(elsewhere, [sys.executable, "-c", OUTSIDE], PYTHONPATH=os.path.join(TOP, "bench"))
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        loaded = json.loads(run.stdout)
        self.assertGreater(loaded["modules"], 30)
        self.assertEqual(loaded["outside"], [])

    def test_every_command_runs_alike_from_the_entry_point_and_from_its_wrapper(self):
        """python3 -m benchtools COMMAND -h, from another folder, gives what the wrapper gives, which
        finds the package by itself, with nothing on Python's path."""
        self.assertEqual(sorted(commands.COMMANDS), sorted(WRAPPERS))
        bare = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
        with tempfile.TemporaryDirectory() as elsewhere:
            for name, wrapper in WRAPPERS.items():
                with self.subTest(name):
                    by_entry = self.run_in(elsewhere, [sys.executable, "-m", "benchtools", name, "-h"],
                                           PYTHONPATH=os.path.join(TOP, "bench"))
                    by_wrapper = subprocess.run([sys.executable, os.path.join(TOP, wrapper), "-h"], capture_output=True,
                                                text=True, cwd=elsewhere, env=bare, timeout=60)
                    self.assertEqual((by_entry.returncode, by_entry.stderr), (0, ""))
                    self.assertIn("usage: ", by_entry.stdout)
                    self.assertEqual((by_wrapper.returncode, by_wrapper.stdout, by_wrapper.stderr),
                                     (0, by_entry.stdout, ""))

    def test_the_entry_point_lists_its_commands_and_refuses_any_other(self):
        bench = os.path.join(TOP, "bench")
        with tempfile.TemporaryDirectory() as elsewhere:
            listed = self.run_in(elsewhere, [sys.executable, "-m", "benchtools", "-h"], PYTHONPATH=bench)
            self.assertEqual((listed.returncode, listed.stderr), (0, ""))
            self.assertEqual(re.findall(r"(?m)^  (\S+) ", listed.stdout), list(commands.COMMANDS))
            for given, said in [([], "the command must be one of report, "),
                                (["reprot"], ", report-cost, not 'reprot'\n"),
                                (["x\n\x1b[2J"], ", not 'x\\n\\u001b[2J'\n")]:
                with self.subTest(given=given):
                    run = self.run_in(elsewhere, [sys.executable, "-m", "benchtools", *given], PYTHONPATH=bench)
                    self.assertEqual((run.returncode, run.stdout), (2, ""))
                    self.assertTrue(run.stderr.startswith("usage: python3 -m benchtools COMMAND"), run.stderr)
                    self.assertIn(said, run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
