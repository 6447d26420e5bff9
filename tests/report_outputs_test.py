#!/usr/bin/env python3
"""bench/report over the committed records of tests/fixtures/records, each case as a user runs
it, against the outputs committed under tests/fixtures/reports/CASE/: its exit status, stdout and
stderr apart, and every file it writes in --out byte for byte (report.md, report.csv,
report.json, report.html (its script, page.js as it is, kept as its name), throughput.csv, and
the charts' gnuplot input: a stand-in gnuplot,
tests/fixtures/reports/gnuplot, writes what it was given in place of each PNG).

    PYTHONPATH=bench python3 tests/report_outputs_test.py [--regenerate]

--regenerate rewrites the expected files from what bench/report writes now: only for a change
of the outputs that is meant, and its diff read before it is committed."""

import copy
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

from benchtools import model
from benchtools.analyse import judge, results
from benchtools.export import charts, data, markdown, page

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(HERE, "..", "bench", "report")
RECORDS = os.path.join(HERE, "fixtures", "records")
EXPECTED = os.path.join(HERE, "fixtures", "reports")
OUT = "$OUT"  # where stdout and stderr name the --out folder
SHOWN = {"report.png": "report.png.gnuplot", "timeline.png": "timeline.png.gnuplot"}  # expected under these names
with open(os.path.join(HERE, "..", "bench", "benchtools", "export", "page.js"), encoding="utf-8") as source:
    SCRIPT = "<script>%s</script>" % source.read()
# report.html's own script is page.js as it is, whatever the case: kept once, in the tree
SCRIPT_KEPT = "<script>(bench/benchtools/export/page.js)</script>"

# case: bench/report's arguments, run in tests/fixtures/records (tests/fixtures/records/README.md
# says what each record is)
CASES = {
    "single-core": ["pi4.json"],
    "big-little": ["rk3588.json"],
    "emulated": ["rk3588.json", "rk3588-armhf.json"],
    "throughput": ["rk3588-all.json"],
    "older-schemas": ["old-pc.json", "laptop.json", "hot-board.json", "vm.json"],
    "release": ["--sums", "SHA256SUMS", "--buildinfo", "BUILDINFO.json", "rk3588.json", "laptop.json",
                "hot-board.json", "kvm-ci/before.json"],
    "baseline": ["kvm-ci/after.json", "--baseline", "kvm-ci/before.json", "--fail-if-slower", "5"],
    "history": ["--history", "kvm-ci"],
    # what a terminal shows, asked for where stdout is not one
    "summary": ["--summary", "--baseline", "kvm-ci/before.json", "--", "rk3588.json", "rk3588-armhf.json",
                "rk3588-all.json", "vm.json", "kvm-ci/after.json"],
    # the clock probe's clock below cpufreq's, a powercap counter that wraps, a power sensor, an
    # unreadable counter: the report's clock, cycles and energy figures, and the terminal's
    "clock-energy": ["clock-energy/probe-below-cpufreq.json", "clock-energy/powercap-wrap.json",
                     "clock-energy/ina226.json", "clock-energy/powercap-unreadable.json"],
    "clock-energy-summary": ["--summary", "clock-energy/probe-below-cpufreq.json", "clock-energy/powercap-wrap.json",
                             "clock-energy/ina226.json"],
    "everything": ["pi4.json", "rk3588.json", "rk3588-armhf.json", "rk3588-all.json", "old-pc.json", "laptop.json",
                   "hot-board.json", "vm.json", "kvm-ci/after.json"],
}


def run(case, scratch):
    """(status, stdout, stderr, {name: content}) of bench/report on the case, out in scratch."""
    out = os.path.join(scratch, "out")
    environment = dict(os.environ, PATH=os.path.join(EXPECTED) + os.pathsep + os.environ["PATH"])
    result = subprocess.run([sys.executable, REPORT, "--out", out] + CASES[case], cwd=RECORDS, env=environment,
                            capture_output=True, text=True, timeout=120)
    files = {}
    for name in sorted(os.listdir(out)) if os.path.isdir(out) else ():
        with open(os.path.join(out, name), encoding="utf-8", newline="") as written:
            files[SHOWN.get(name, name)] = written.read()
    if "report.html" in files:
        if files["report.html"].count(SCRIPT) != 1:
            raise AssertionError("report.html does not hold page.js once, as it is")
        files["report.html"] = files["report.html"].replace(SCRIPT, SCRIPT_KEPT)
    return result.returncode, result.stdout.replace(out, OUT), result.stderr.replace(out, OUT), files


def outputs(case, scratch):
    """Every output of the case as {expected file's name: content}."""
    status, stdout, stderr, files = run(case, scratch)
    return dict(files, status="%d\n" % status, stdout=stdout, stderr=stderr)


def expected(case):
    folder = os.path.join(EXPECTED, case)
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8", newline="") as kept:
            found[name] = kept.read()
    return found


class Outputs(unittest.TestCase):
    def test_each_case_writes_what_is_committed(self):
        for case in CASES:
            with self.subTest(case=case), tempfile.TemporaryDirectory(prefix="report outputs ") as scratch:
                now, kept = outputs(case, scratch), expected(case)
                self.assertEqual(sorted(now), sorted(kept), "the files written differ")
                for name in kept:
                    self.assertEqual(now[name], kept[name], "%s/%s differs" % (case, name))

    def test_every_case_has_its_outputs_and_no_other_folder_lies_there(self):
        self.assertEqual(sorted(name for name in os.listdir(EXPECTED)
                                if os.path.isdir(os.path.join(EXPECTED, name))), sorted(CASES))


# Each exporter alone, as (the file it writes, how): on a model analysed afresh, so that none needs
# what another left on the rows.
def in_folder(draw):
    def written(analysed, output, name):
        with tempfile.TemporaryDirectory(prefix="chart ") as folder:
            if draw(analysed, folder):
                with open(os.path.join(folder, name), encoding="utf-8", newline="") as picture:
                    output.write(picture.read())
    return written


EXPORTERS = [
    ("report.png.gnuplot", in_folder(charts.chart), "report.png"),
    ("timeline.png.gnuplot", in_folder(charts.timeline), "timeline.png"),
    ("report.html", lambda analysed, output: output.write(page.render(analysed).replace(SCRIPT, SCRIPT_KEPT))),
    ("report.csv", data.write_csv),
    ("throughput.csv", lambda analysed, output: analysed.throughput and data.throughput_csv(analysed, output)),
    ("report.json", data.write_json),
    ("report.md", lambda analysed, output: output.write(markdown.report(analysed))),
]


class Exporters(unittest.TestCase):
    def test_each_exporter_alone_renders_what_the_report_writes_and_leaves_the_rows_read_alone(self):
        """The cases of records alone, read here; each exporter given a model built and analysed
        for it only, the chart first."""
        plain = [case for case, arguments in CASES.items() if all(name.endswith(".json") for name in arguments)]
        self.assertIn("everything", plain)
        path = os.path.join(EXPECTED) + os.pathsep + os.environ["PATH"]  # the stand-in gnuplot
        for case in plain:
            kept, seen = expected(case), {}
            rows = [row for name in CASES[case] for row in judge.load(os.path.join(RECORDS, name), None, None, seen)]
            read = copy.deepcopy(rows)
            for name, export, *picture in EXPORTERS:
                with self.subTest(case=case, file=name), unittest.mock.patch.dict(os.environ, PATH=path):
                    output = io.StringIO(newline="")
                    export(results.analyse(model.build(rows)), output, *picture)
                    self.assertEqual(output.getvalue(), kept.get(name, ""))
            self.assertEqual(rows, read, "building or analysing the model changed the rows read")


def regenerate():
    for case in CASES:
        folder = os.path.join(EXPECTED, case)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with tempfile.TemporaryDirectory(prefix="report outputs ") as scratch:
            for name, content in outputs(case, scratch).items():
                with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as kept:
                    kept.write(content)
        print("wrote %s" % os.path.relpath(folder))


if __name__ == "__main__":
    if sys.argv[1:] == ["--regenerate"]:
        regenerate()
    else:
        unittest.main()
