#!/usr/bin/env python3
"""report.html in a real browser: headless Chromium driven by Selenium (Debian's chromium,
chromium-driver and python3-selenium; tools/install-deps test installs them). bench/report
writes the page from fixture records, hostile ones among them, and one browser, started once,
checks that it loads without a console error, sorts, filters and rebases as it should with the
ratios of benchtools.analyse.stats, runs nothing a record holds, and shows its table with scripts off; a
screenshot is left in the output folder.

    tests/page_test.py [--out FOLDER] [unittest arguments]

Exits 77 (counted as skipped) with the reason where no browser or driver is installed."""

import copy
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from benchtools import model
from benchtools.analyse import change, flags, judge, results, stats
from benchtools.analyse.clock import EMULATED
from benchtools.devtools.browser import start_browser, why_no_browser, with_selenium
from benchtools.export import formats, markdown, page
from report_test import A55, A76, BOX, I7, measured, record, runs, snapshot, variant  # beside this file

try:
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:  # why_no_browser() says so
    pass

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(HERE, "..", "bench", "report")

HOSTILE_HOST = "<script>document.title='PWNED'</script>"
HOSTILE_LABEL = '"><img src=x onerror="document.title=\'PWNED\'">'
HOSTILE_MODEL = "javascript:alert(1)"
BIDI = "\u202eevil\u202c-\u2066host\u2069"

def steady(median):
    """Nine runs within 0.8 % of median: enough for a ratio's interval, too little spread to be busy."""
    return runs(median, k=9, step=median / 1000)


# name: record; a: fastest, k = 9 so that the ratio has an interval; two rows alike; hostile texts.
RECORDS = {
    "fast.json": record("fast-board", measured(steady(0.100), cpu=4, **A76),
                        measured(steady(0.300), cpu=0, **A55)),
    "twin-a.json": record("twin-a", measured(steady(0.200), model_name=I7), deliverable="benchmark-x86_64"),
    "twin-b.json": record("twin-b", measured(steady(0.2005), model_name=I7), deliverable="benchmark-x86_64"),
    "hot.json": record("hot-board", dict(
        measured(steady(0.500), throttled=True, reasons=["clock fell"], **A55),
        before=dict(snapshot(), max_temp_c=-5.0),  # a board outdoors in winter
        sampled={"samples": 4, "min_mhz": 1200, "max_mhz": 1800, "max_temp_c": 71.5})),
    "qemu.json": record("fast-board", measured(steady(8.0), emulated=True, **A55), label="fast-board-qemu"),
    "hostile.json": record(HOSTILE_HOST, measured(steady(0.250), model_name=HOSTILE_MODEL),
                           label=HOSTILE_LABEL, kernel=BIDI, deliverable="benchmark-x86_64"),
}
# The hot board's record names a hypervisor and a cpuinfo platform, as a POWER KVM guest's does: its
# evidence shows both.
RECORDS["hot.json"]["system"].update(hypervisor="linux,kvm (device tree)", cpuinfo_platform="pSeries",
                                     cpuinfo_model="IBM pSeries (emulated by qemu)")


def file_url(path):
    """The file: URL of path, each character that a URL reads otherwise (a "#", a "?", a "%")
    escaped: the clone, and so the page, may lie in any folder."""
    return pathlib.Path(path).as_uri()


def machines_of(shown):
    return {index: machine for index, machine, _ in shown}


class Browser(unittest.TestCase):
    """A page bench/report writes of the class's records, in its own folder (subfolder of --out,
    where given), and one browser for the class's tests."""
    out = None
    records = RECORDS
    subfolder = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="benchmark-page-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        cls.folder = os.path.join(cls.out or cls.scratch, *[cls.subfolder] if cls.subfolder else [])
        os.makedirs(cls.folder, exist_ok=True)
        paths = []
        for name, document in cls.records.items():
            paths.append(os.path.join(cls.scratch, name))
            with open(paths[-1], "w", encoding="utf-8") as output:
                json.dump(document, output)
        run = subprocess.run([sys.executable, REPORT, "--out", cls.folder] + paths, capture_output=True, text=True,
                             timeout=120)
        assert run.returncode == 0, run.stderr
        cls.ran = run
        cls.page = os.path.join(cls.folder, "report.html")
        cls.browser = start_browser()
        cls.addClassCleanup(cls.browser.quit)
        # a test run that is stopped takes its browser and scratch folder with it
        signal.signal(signal.SIGTERM, lambda *_: (cls.doClassCleanups(), os._exit(143)))

    def open(self, path=None):
        self.browser.get(file_url(path or self.page))
        self.browser.get_log("browser")  # only what this page logs from here on
        self.assertEqual(self.browser.title, "Benchmark report")

    def script(self, code, *arguments):
        return self.browser.execute_script(code, *arguments)

    def shown(self):
        """The rows shown, in order: (index, machine, core) of each."""
        return [tuple(row) for row in self.script(
            "return Array.from(document.querySelectorAll('#rows tbody.row')).filter(b => !b.hidden)"
            ".map(b => [Number(b.dataset.row), b.rows[0].cells[1].textContent, b.rows[0].cells[2].textContent])")]

    def heading(self, name):
        self.browser.find_element(By.XPATH, "//table[@id='rows']//th/button[.=%s]" % json.dumps(name)).click()

    def versus(self):
        """Each row's time against the baseline: {index: (verdict, ratio, low, high)}."""
        return {int(index): (verdict, ratio, low, high) for index, verdict, ratio, low, high in self.script(
            "return Array.from(document.querySelectorAll('#rows tbody.row')).map(b => { const c = "
            "b.querySelector('td.versus'); return [b.dataset.row, c.dataset.verdict, c.dataset.ratio || null, "
            "c.dataset.low || null, c.dataset.high || null]; })")}

    def assertAxisCoversEveryDot(self, svg):
        """Every dot and bar of a chart lies within its axis, from its first tick to its last, and
        each panel's ticks are at the same places with the same labels (one axis for all)."""
        ticks = self.script("""
            return Array.from(arguments[0].querySelectorAll('line[stroke="#ccc"]')).map(line =>
              [line.x1.baseVal.value, line.nextElementSibling.textContent]);""", svg)
        self.assertTrue(ticks)
        places = sorted({x for x, _ in ticks})
        self.assertEqual(len(ticks) % len(places), 0)  # each panel draws every tick
        self.assertEqual(len({tuple(map(tuple, ticks[i:i + len(places)])) for i in range(0, len(ticks), len(places))}), 1, ticks)
        drawn = self.script("""
            return Array.from(arguments[0].querySelectorAll('circle')).map(c => c.cx.baseVal.value).concat(
              Array.from(arguments[0].querySelectorAll('line[stroke-width="3"]')).flatMap(
                l => [l.x1.baseVal.value, l.x2.baseVal.value]));""", svg)
        self.assertTrue(drawn)
        for x in drawn:
            self.assertGreaterEqual(x, places[0] - 0.05)
            self.assertLessEqual(x, places[-1] + 0.05, "a dot or bar past the last tick, %s" % ticks[-1][1])

    def assertQuiet(self):
        """No console error or warning, no dialog, no element a record could have added."""
        self.assertEqual([entry for entry in self.browser.get_log("browser")
                          if entry["level"] in ("SEVERE", "WARNING")], [])
        with self.assertRaises(NoAlertPresentException):
            self.browser.switch_to.alert.text
        self.assertEqual(self.browser.title, "Benchmark report")
        self.assertEqual(self.script("return [document.images.length, document.scripts.length, "
                                     "document.querySelectorAll('iframe, object, embed, a').length]"), [0, 2, 0])


class Page(Browser):
    def test_loads_quietly_with_flags_explained_and_a_screenshot(self):
        self.open()
        self.assertQuiet()
        self.assertTrue(self.browser.find_element(By.ID, "controls").is_displayed())
        rows = self.shown()
        self.assertEqual([index for index, _, _ in rows], list(range(1, 8)))
        # ranked within n, native before emulated: the emulated row comes last
        self.assertEqual(rows[-1][1:], ("fast-board-qemu", "Cortex-A55, cpu0"))
        marks = {mark.text: mark.get_attribute("title") for mark in self.browser.find_elements(By.CSS_SELECTOR,
                                                                                             "#rows .mark")}
        self.assertRegex(marks["throttled"], "^the clock was lowered")
        self.assertRegex(marks["emulated"], "^run under an emulator")
        legend = self.browser.find_element(By.ID, "legend").text
        for term in ("throttled", "steal", "wall/CPU", "emulated", "busy", "unknown build", "work proven at n = N"):
            self.assertIn(term, legend)
        # a row opens to its evidence
        hot = self.browser.find_element(By.CSS_SELECTOR, "tbody.row[data-row='6']")
        self.assertFalse(hot.find_element(By.TAG_NAME, "dl").is_displayed())
        hot.find_element(By.TAG_NAME, "summary").click()
        evidence = hot.find_element(By.TAG_NAME, "dl").text
        for fact in ("Cortex-A55", "implementer 0x41", "1.20 GHz to 1.80 GHz", "before -5.0 \u00b0C, hottest during 71.5",
                     "yes: clock fell", "Linux 6.1", "linux,kvm (device tree)",
                     "pSeries, IBM pSeries (emulated by qemu)", "a" * 64, "0.498 0.4985 0.499 0.4995 0.5 "):
            self.assertIn(fact, evidence)
        chart = self.browser.find_element(By.TAG_NAME, "svg")
        labels = [label.text for label in chart.find_elements(By.TAG_NAME, "text")]
        # each text from a record set apart from its neighbours' direction (FSI ... PDI)
        self.assertIn("#1 \u2068fast-board\u2069, \u2068Cortex-A76\u2069, cpu4, \u2068benchmark-aarch64\u2069", labels)
        self.assertTrue(any(label.startswith("Under an emulator") for label in labels))
        # every label fits whole: none starts left of the picture
        self.assertGreaterEqual(self.script("return Math.min(...Array.from(arguments[0].querySelectorAll('text'))"
                                            ".map(t => t.getBBox().x))", chart), 0)
        self.browser.save_screenshot(os.path.join(self.folder, "report-page.png"))
        self.assertGreater(os.path.getsize(os.path.join(self.folder, "report-page.png")), 10000)

    def test_the_headline_gives_each_machine_first(self):
        self.open()
        headline = self.browser.find_element(By.ID, "headline")
        self.assertLess(headline.location["y"], self.browser.find_element(By.ID, "rows").location["y"])
        machines = headline.find_elements(By.CSS_SELECTOR, ".machine")
        self.assertEqual([machine.find_element(By.TAG_NAME, "h2").text for machine in machines],
                         ["fast-board", "twin-a", "twin-b", HOSTILE_LABEL, "hot-board", "fast-board-qemu"])
        low, high = stats.interval(steady(0.100))
        lines = [item.text for item in machines[0].find_elements(By.TAG_NAME, "li")]
        self.assertEqual(len(lines), 2)
        self.assertRegex(lines[0], r"^Cortex-A76, cpu4: 0\.100 s \(%.3f to %.3f\), [0-9]+\.[0-9]{3} ns per test$"
                         % (low, high))
        self.assertTrue(lines[1].startswith("Cortex-A55, cpu0: 0.300 s ("), lines[1])
        hot = [item.text for item in machines[4].find_elements(By.TAG_NAME, "li")]
        self.assertTrue(hot[0].endswith("ns per test throttled"), hot)  # its one flag, as a chip
        self.assertQuiet()

    def test_the_chart_axis_covers_every_dot_on_one_scale_for_both_panels(self):
        self.open()
        chart = self.browser.find_element(By.CSS_SELECTOR, ".chart svg")
        headings = [label.text for label in chart.find_elements(By.TAG_NAME, "text") if "ns per test" in label.text]
        # the emulated row is 80 times the fastest: one log axis for the two panels
        self.assertEqual(headings, ["Native: ns per test (log axis)",
                                    "Under an emulator (measures the emulator): ns per test (log axis)"])
        self.assertAxisCoversEveryDot(chart)

    def test_sorting_by_a_column_each_way(self):
        self.open()
        self.heading("Machine")
        machines = [machine for _, machine, _ in self.shown()]
        self.assertEqual(machines, sorted(machines, key=str.lower))
        self.heading("Median (s)")
        medians = [float(self.script("return arguments[0].rows[0].cells[6].textContent",
                                     self.browser.find_element(By.CSS_SELECTOR, "tbody.row[data-row='%d']" % index)))
                   for index, _, _ in self.shown()]
        self.assertEqual(medians, sorted(medians))
        self.heading("Median (s)")
        self.assertEqual([index for index, _, _ in self.shown()][0], 7)  # the emulated row, slowest
        self.assertEqual(self.browser.find_element(By.XPATH, "//th[button='Median (s)']").get_attribute("aria-sort"),
                         "descending")
        self.assertQuiet()

    def test_filters_and_search_narrow_the_rows(self):
        self.open()
        cases = [  # (control, value, machines shown)
            ("machine", "fast-board", ["fast-board", "fast-board"]),
            ("deliverable", "benchmark-x86_64", ["twin-a", "twin-b", HOSTILE_LABEL]),
            ("core", "Cortex-A55", ["fast-board", "hot-board", "fast-board-qemu"]),
            ("flag", "throttled", ["hot-board"]),
            ("flag", "emulated", ["fast-board-qemu"]),
            ("search", "twin i7", ["twin-a", "twin-b"]),
            ("search", "<SCRIPT>", [HOSTILE_LABEL]),  # the host name, found as text
        ]
        for control, value, machines in cases:
            with self.subTest(control=control, value=value):
                field = self.browser.find_element(By.ID, control)
                if control == "search":
                    field.send_keys(value)
                else:
                    Select(field).select_by_value(value)
                self.assertEqual([machine for _, machine, _ in self.shown()], machines)
                if control == "search":
                    field.clear()
                    field.send_keys(" ")
                else:
                    Select(field).select_by_value("")
                self.assertEqual(len(self.shown()), 7)
        self.assertQuiet()

    def test_a_baseline_gives_every_row_the_ratio_that_stats_gives(self):
        self.open()
        times = {}  # index: the row's runs, from the page's own order
        for index, machine, core in self.shown():
            name = {"twin-a": "twin-a.json", "twin-b": "twin-b.json", "hot-board": "hot.json",
                    "fast-board-qemu": "qemu.json", HOSTILE_LABEL: "hostile.json"}.get(machine, "fast.json")
            measurements = RECORDS[name]["measurements"]
            times[index] = measurements[1 if core.startswith("Cortex-A55") and name == "fast.json" else 0]["times"]
        twin_a = next(index for index, machine, _ in self.shown() if machine == "twin-a")
        self.browser.find_element(By.CSS_SELECTOR, "tbody.row[data-row='%d'] button.baseline" % twin_a).click()
        shown = self.versus()
        verdicts = {}
        for index, (verdict, ratio, low, high) in shown.items():
            verdicts[index] = verdict
            if index == twin_a:
                self.assertEqual(verdict, "baseline")
                continue
            if machines_of(self.shown())[index] == "fast-board-qemu":  # emulated against native
                self.assertEqual((verdict, ratio), ("not compared", None))
                continue
            expected, interval = stats.ratio(times[index], times[twin_a])
            # the page's figures are the module's, to the last bit
            self.assertEqual((float(ratio), float(low), float(high)), (expected, *interval), index)
        machines = {index: machine for index, machine, _ in self.shown()}
        by_machine = {machines[index]: verdict for index, verdict in verdicts.items() if machines[index] != "fast-board"}
        self.assertEqual(by_machine, {"twin-a": "baseline", "twin-b": "cannot be told apart", "hot-board": "slower",
                                      HOSTILE_LABEL: "slower", "fast-board-qemu": "not compared"})
        self.assertEqual(sorted(verdict for index, verdict in verdicts.items() if machines[index] == "fast-board"),
                         ["faster", "slower"])
        twin_b = next(index for index, machine, _ in self.shown() if machine == "twin-b")
        self.assertIn("cannot be told apart", self.browser.find_element(
            By.CSS_SELECTOR, "tbody.row[data-row='%d'] td.versus" % twin_b).text)
        # sorted by the ratio: the fastest against the baseline first
        self.heading("Time against the baseline")
        self.assertEqual(self.shown()[0][1:], ("fast-board", "Cortex-A76, cpu4"))
        self.browser.find_element(By.ID, "clear-baseline").click()
        self.assertEqual({verdict for verdict, _, _, _ in self.versus().values()}, {None})
        self.assertQuiet()

    def test_hostile_texts_are_shown_as_they_are_and_run_nothing(self):
        self.open()
        cells = self.script("return Array.from(document.querySelectorAll('#rows td, #rows dd'))"
                            ".map(c => c.textContent)")
        self.assertIn(HOSTILE_LABEL, cells)
        self.assertTrue(any(HOSTILE_HOST in cell for cell in cells))
        self.assertIn(HOSTILE_MODEL, cells)
        self.assertIn(BIDI, cells)
        # the options the script made hold the texts too, as text
        self.assertIn(HOSTILE_LABEL, [option.text for option in Select(self.browser.find_element(
            By.ID, "machine")).options] + [option.get_attribute("value") for option in Select(
                self.browser.find_element(By.ID, "machine")).options])
        self.browser.find_element(By.CSS_SELECTOR, "tbody.row button.baseline").click()
        self.assertQuiet()
        # and were a text ever to reach the page as markup, its policy would still run none of it
        with open(self.page, encoding="utf-8") as source:
            injected = source.read().replace("</body>", "<script>document.title='PWNED'</script>"
                                                         "<img src=x onerror=\"document.title='PWNED'\"></body>")
        path = os.path.join(self.scratch, "injected.html")
        with open(path, "w", encoding="utf-8") as output:
            output.write(injected)
        self.browser.get(file_url(path))
        self.assertEqual(self.browser.title, "Benchmark report")
        refused = [entry["message"] for entry in self.browser.get_log("browser")]
        self.assertTrue(refused and all("Content Security Policy" in message for message in refused), refused)

    def test_with_scripts_off_the_table_and_evidence_read(self):
        self.browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
        try:
            self.open()
            self.assertFalse(self.browser.find_element(By.ID, "controls").is_displayed())
            rows = self.browser.find_elements(By.CSS_SELECTOR, "#rows tbody.row")
            self.assertEqual(len(rows), 7)
            self.assertIn("fast-board", rows[0].text)
            self.assertIn("choose a baseline (with scripts on)", rows[0].text)
            self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, "#rows details")), 7)
            self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, "svg circle")), 7)
        finally:
            self.browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})

    def test_changes_and_history_are_shown_when_given_in_the_tables_words_and_units(self):
        rows = []
        for name in ("fast.json", "twin-a.json"):
            rows += page_rows(os.path.join(self.scratch, name))
        changes = [{"machine": "fast-board", "core": "Cortex-A76", "baseline_median_ns": 7.145e9, "median_ns": 7.912e9,
                    "ratio": 1.1073, "low": 1.105, "high": 1.11, "verdict": change.SLOWER, "why": ""},
                   {"machine": HOSTILE_HOST, "core": "x", "baseline_median_ns": 1e9, "median_ns": 1e9, "ratio": None,
                    "low": None, "high": None, "verdict": change.NOT_COMPARED, "why": "n differs: 1000 and 2000"}]
        history = [{"machine": "fast-board", "core": "Cortex-A76", "points": [
            {"date": "2026-12-01T10:00:00Z", "median_ns": 7.145e9, "low_ns": 7.139e9, "high_ns": 7.150e9,
             "verdict": change.FIRST, "ratio": None, "low": None, "high": None, "against": None, "why": ""},
            {"date": "2026-12-08T10:00:00Z", "median_ns": 7.149e9, "low_ns": 7.141e9, "high_ns": 7.160e9,
             "verdict": change.SAME, "ratio": 1.0006, "low": 0.999, "high": 1.002, "against": "2026-12-01T10:00:00Z",
             "why": "the 95 % interval holds 1"},
            {"date": "2026-12-15T10:00:00Z", "median_ns": 7.912e9, "low_ns": 7.900e9, "high_ns": 7.930e9,
             "verdict": change.SLOWER, "ratio": 1.1073, "low": 1.105, "high": 1.11, "against": "2026-12-08T10:00:00Z",
             "why": ""}]}]
        path = os.path.join(self.scratch, "changes.html")
        with open(path, "w", encoding="utf-8") as output:
            output.write(page.render(results.analyse(model.build(rows))._replace(changes=changes, history=history)))
        self.open(path)
        text = self.browser.find_element(By.TAG_NAME, "body").text
        for said in (flags.WORDS["changes"], "n differs: 1000 and 2000", HOSTILE_HOST, flags.WORDS["history"],
                     "2026-12-15T10:00:00Z 7.912 7.900 to 7.930 2026-12-08T10:00:00Z 1.1073 1.1050 to 1.1100 slower",
                     "fast-board Cortex-A76 7.145 7.912 1.1073 1.1050 to 1.1100 slower"):
            self.assertIn(said, text)
        self.assertNotRegex(text, r"[0-9]e[+-]?[0-9]")  # no figure as 7.145e+09
        for word in (change.SLOWER, change.SAME, change.FIRST, change.NOT_COMPARED):
            self.assertIn("*%s*" % word if word != change.FIRST else word, text)  # the legend defines each verdict
        trend = self.browser.find_element(By.CSS_SELECTOR, "svg.history")
        # in seconds, as the table: ticks from at or below the lowest figure to at or past the highest
        ticks = self.script("""return Array.from(arguments[0].querySelectorAll('text[text-anchor="end"]')).map(
            t => [Number(t.textContent), t.y.baseVal[0].value]);""", trend)
        self.assertLessEqual(ticks[0][0], 7.139)
        self.assertGreaterEqual(ticks[-1][0], 7.930)
        self.assertLess(ticks[-1][0] - ticks[0][0], 2)  # not from 0: the points spread over the height
        dots = self.script("return Array.from(arguments[0].querySelectorAll('circle.median')).map("
                           "c => [c.cx.baseVal.value, c.cy.baseVal.value])", trend)
        bars = self.script("return Array.from(arguments[0].querySelectorAll('line.interval')).map("
                           "l => [l.y1.baseVal.value, l.y2.baseVal.value])", trend)
        self.assertEqual((len(dots), len(bars)), (3, 3))
        top, bottom = ticks[-1][1] - 4, ticks[0][1] - 4  # the tick labels' baselines sit 4 px under their lines
        for (x, y), (low, high) in zip(dots, bars):
            self.assertTrue(bottom >= low >= y >= high >= top, (low, y, high, top, bottom))
        self.assertGreater(dots[0][1] - dots[2][1], (bottom - top) / 2)  # the slowdown rises over half the height
        self.assertEqual([x for x, _ in dots], sorted(x for x, _ in dots))
        dates = [bare(label.text) for label in trend.find_elements(By.CSS_SELECTOR, 'text[text-anchor="middle"]')]
        self.assertEqual(dates, ["2026-12-01", "2026-12-08", "2026-12-15"])
        self.assertQuiet()
        self.open()  # and none of it without them
        self.assertNotIn(flags.WORDS["history"], self.browser.find_element(By.TAG_NAME, "body").text)


def energy_of(name):
    """The energy a record of tests/fixtures/records/clock-energy read with bench/record -E."""
    with open(os.path.join(HERE, "fixtures", "records", "clock-energy", name), encoding="utf-8") as source:
        return json.load(source)["energy"]


def with_round_energy(host, energy):
    """BOX as bench/record -a -E writes it on a machine with energy (the record's, energy_of()):
    where its counter reads, each round's readings before and after straddle the counter's wrap,
    round r using (1828850 + 100000 r) uJ; where none reads, none."""
    document = variant(BOX, host=host)
    document["energy"] = energy
    for number, entry in enumerate(document["throughput"]["rounds"]):
        entry["energy_readings"] = [[20.0 + number, 262143000000], [20.2 + number, 1500000 + 100000 * number]] \
            if energy["sources"] else []
    for entry in document["measurements"]:
        entry["energy_readings"] = [] if not energy["sources"] else [
            [1.0 + run / 10, 1000000 * run] for run in range(2 * document["runs"])]
    return document


def markdown_cells(line):
    """The cells of a row of report.md's table, as a reader sees them: Markdown's escapes undone."""
    return [re.sub(r"\\(.)", r"\1", cell).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")
            for cell in re.split(r"(?<!\\) \| ", line.strip().strip("| "))]


class Words(Browser):
    """Flags only where they flag, in report.md's words: steal within the noise of a tick or two
    and above it, a throughput record whose copies were delayed (shared), rows with no flag; a
    throughput round's joules, where a record was made with -E."""
    subfolder = "words"
    few = measured(steady(0.200), steal=1, model_name=I7)  # 1 tick of 1/100 s over 1.8 s: 0.6 %
    many = measured(steady(0.200), steal=9, model_name=I7)  # 9 ticks: 5 %
    shared = copy.deepcopy(BOX)
    for entry in shared["throughput"]["rounds"]:
        for each in entry["copies"]:
            each[1] = round(each[1] / 1.3, 6)  # the copies ran 1/1.3 of each round's wall time
    records = {"quiet-vm.json": record("quiet-vm", few, deliverable="benchmark-x86_64"),
               "stolen-vm.json": record("stolen-vm", many, deliverable="benchmark-x86_64"),
               "box.json": variant(shared, host="shared-box"),
               "energy-box.json": with_round_energy("energy-box", energy_of("powercap-wrap.json")),
               "unreadable-box.json": with_round_energy("unreadable-box", energy_of("powercap-unreadable.json"))}

    def test_flags_show_only_where_they_flag_and_every_word_is_the_legends(self):
        self.open()
        self.assertQuiet()
        cells = {machine: self.browser.find_element(By.CSS_SELECTOR, "tbody.row[data-row='%d'] td:nth-child(13)"
                                                    % index).text for index, machine, _ in self.shown()}
        self.assertEqual(cells["quiet-vm"], "")  # steal within noise is no flag, and no flag is no "no"
        self.assertEqual(cells["stolen-vm"], "steal 5.0%")
        legend = self.browser.find_element(By.ID, "legend").text
        for mark in self.browser.find_elements(By.CSS_SELECTOR, ".mark"):
            term = mark.get_attribute("title")
            self.assertIn(term, [meaning for _, meaning in flags.MEANINGS], mark.text)
            self.assertIn(next(name for name, meaning in flags.MEANINGS if meaning == term), legend)
        # the throughput rows: wall/CPU with "(shared)" as report.md gives it, no "no" for no flag;
        # the all-CPU row's copies, delayed, scale by their processor times beyond the wall time's:
        # sharing spoiled the wall-time figure, its one flag
        table = self.browser.find_element(By.XPATH, "//h2[starts-with(., 'Throughput')]/following-sibling::table[1]")
        heads = [cell.text for cell in table.find_elements(By.TAG_NAME, "th")]
        rows = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in table.find_elements(By.CSS_SELECTOR, "tbody tr")]
        every = dict(zip(heads, rows[0]))
        self.assertEqual((every[flags.WORDS["ratio"]], every[flags.WORDS["flags"]]), ("1.30 (shared)", flags.SPOILED))
        self.assertNotIn("no", [cell for row in rows for cell in row])
        headline = self.browser.find_element(By.ID, "headline").text
        self.assertRegex(headline, r"every CPU \(0-3\): [0-9.]+ M tests/s \(too few rounds for an interval\), "
                                   r"scaling by wall time [0-9]+ %, scaling by CPU time [0-9]+ %, Wall/CPU 1\.30 \(shared\)")
        self.assertNotIn("steal 0.6%", headline)
        self.browser.save_screenshot(os.path.join(self.folder, "report-page.png"))

    def test_a_throughput_rounds_joules_as_report_md_gives_them(self):
        """Each throughput row of a record made with -E, with report.md's energy cells, words and
        units: the joules a round (gross, above idle), the idle power, tests per joule, or why there
        are none; a record made without -E has no row there, as in report.md."""
        self.open()
        self.assertQuiet()
        table = self.browser.find_element(By.XPATH, "//h3[.=%s]/following-sibling::table[1]"
                                          % json.dumps(flags.WORDS["energy"]))
        self.assertEqual([cell.text for cell in table.find_elements(By.TAG_NAME, "th")],
                         [flags.WORDS[word] for word in ("machine", "deliverable", "core", "joules", "above idle",
                                                         "idle", "per joule", "energy why")])
        shown = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                 for row in table.find_elements(By.CSS_SELECTOR, "tbody tr")]
        with open(os.path.join(self.folder, "report.md"), encoding="utf-8") as source:
            written = [markdown_cells(line)[1:] for line in source if line.startswith("| - |")]
        self.assertEqual([cells[:1] + cells[2:] for cells in shown], written)
        self.assertEqual({cells[1] for cells in shown}, {"benchmark-aarch64, n = 1000"})
        figures = {(cells[0], cells[2]): cells[3:] for cells in shown}
        cases = [  # (machine, what the row is, its J per round, J above idle, idle W and why none)
            # the median of the all-CPU rounds, each straddling the counter's wrap: 1.829 to 2.229 J,
            # over an idle window that used none
            ("energy-box", "throughput: every CPU (0-3), a round", ["2.029", "2.029", "0.000", "-"]),
            ("unreadable-box", "throughput: Cortex-A76 (2-3), a round",
             ["-", "-", "-", "not readable: reading it gave no number"]),
        ]
        for machine, core, cells in cases:
            with self.subTest(machine):
                shown_cells = figures[machine, core]
                self.assertEqual(shown_cells[:3] + shown_cells[4:], cells)
        self.assertEqual(len(shown), 6)  # three groups of rounds each; none of shared-box, made without -E
        self.assertIn(markdown.ENERGY_LEGEND, self.browser.find_element(By.TAG_NAME, "body").text)


# A label that would turn its neighbours around, were it not set apart: (name, label).
FSI, PDI, RLO, RLI = "\u2068", "\u2069", "\u202e", "\u2067"
AROUND = [
    ("an override left open at its end", "override-left-open" + RLO),
    ("a PDI of its own, then an override", "stray-close" + PDI + RLO + "evil"),
    ("an isolate left open", RLI + "isolate-left-open"),
    ("a right-to-left script ending in digits", "\u05e9\u05dc\u05d5\u05dd 12"),
]
LONGEST = "x" * 4096  # the longest text a record may hold
def bare(text):
    """text without isolates, which page.balanced() closes or drops."""
    return re.sub("[\u2066-\u2069]", "", text)


# The characters of an element's text in their order, each with where it is drawn from the left.
LEFTS = """
const out = [];
const walk = document.createTreeWalker(arguments[0], NodeFilter.SHOW_TEXT);
for (let node = walk.nextNode(); node; node = walk.nextNode()) {
  for (let i = 0; i < node.length; i++) {
    const range = document.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    out.push([node.data[i], range.getBoundingClientRect().left]);
  }
}
return out;"""


class Directions(Browser):
    """Labels and host names that hold direction controls or a right-to-left script, and the
    longest label, beside good records: nothing around them is turned, and none widens the page."""
    subfolder = "directions"
    records = dict({name: RECORDS[name] for name in ("fast.json", "twin-a.json")}, **{
        "around-%d.json" % i: record(label, measured(steady(0.4 + i / 100), **A76), label=label)
        for i, (_, label) in enumerate(AROUND + [("the longest label", LONGEST)])})

    def assertReadsLeftToRight(self, element, text):
        """text, which element holds (isolates aside), is drawn left to right, character after
        character."""
        drawn = [(character, left) for character, left in self.script(LEFTS, element) if bare(character)]
        start = "".join(character for character, _ in drawn).index(bare(text))
        places = [left for _, left in drawn[start:start + len(bare(text))]]
        self.assertEqual(places, sorted(set(places)), text)

    def test_no_label_turns_what_follows_it_and_none_widens_the_page(self):
        # the report says nothing of them: they are texts like any other
        self.assertEqual((self.ran.returncode, self.ran.stderr),
                         (0, "" if shutil.which("gnuplot") else "no chart: gnuplot not found\n"))
        self.assertIn("files: ", self.ran.stdout)
        self.open()
        self.assertQuiet()
        rows = {bare(machine): index for index, machine, _ in self.shown()}
        chart = self.browser.find_element(By.CSS_SELECTOR, ".chart svg")
        labels = {label.text.split(" ")[0]: label for label in chart.find_elements(By.TAG_NAME, "text")
                  if label.text.startswith("#")}
        for name, label in AROUND:
            with self.subTest(name):
                index = rows[bare(label)]
                # in the chart: the record's texts each in an isolate of its own, what follows read as written
                drawn = labels["#%d" % index]
                self.assertReadsLeftToRight(drawn, "Cortex-A76%s, cpu0, " % PDI)
                self.assertEqual(self.script("return arguments[0].textContent", drawn), "#%d %s%s%s, %sCortex-A76%s, "
                                 "cpu0, %sbenchmark-aarch64%s" % (index, FSI, page.balanced(label), PDI, FSI, PDI, FSI,
                                                                  PDI))
                # in the table: the host and label in the evidence, and what follows each
                body = self.browser.find_element(By.CSS_SELECTOR, "tbody.row[data-row='%d']" % index)
                self.script("arguments[0].querySelector('details').open = true", body)
                host = next(fact for fact in body.find_elements(By.TAG_NAME, "dd") if "(label" in fact.text)
                self.assertReadsLeftToRight(host, " (label ")
        # the longest label: whole in the table, cut in the chart to LABEL_COLUMNS columns, whole in
        # its dot's title; the page no wider than the window, the chart as wide as a cut label makes it
        index = rows[bare(LONGEST)]
        shown = self.script("return arguments[0].textContent", labels["#%d" % index])
        self.assertEqual(shown, "#%d %s%s%s\u2026" % (index, FSI, "x" * (page.LABEL_COLUMNS - 1 - len("#%d " % index)),
                                                     PDI))
        self.assertIn(LONGEST, self.script("return arguments[0].nextSibling.nextSibling.textContent",
                                           labels["#%d" % index]))
        self.assertLessEqual(int(chart.get_attribute("width")),
                             page.LABEL_COLUMNS * page.CHAR_WIDTH + 12 + page.PLOT_WIDTH + 30)
        self.assertEqual(self.script("return document.documentElement.scrollWidth <= window.innerWidth"), True)
        self.assertAxisCoversEveryDot(chart)  # a linear axis, the figures within five times each other
        self.browser.save_screenshot(os.path.join(self.folder, "report-page.png"))


def fixture(name):
    """A committed record of tests/fixtures/records (its README says what each is)."""
    with open(os.path.join(HERE, "fixtures", "records", name), encoding="utf-8") as source:
        return json.load(source)


class Width(Browser):
    """Native rows with a measured clock and cycles per test beside emulated ones, which have
    neither: the page's table fits a window 1400 px wide (start_browser()'s), with scripts off and
    on, a baseline chosen, and says once per emulated row why it has no clock."""
    subfolder = "width"
    records = {name.replace("/", "-"): fixture(name) for name in (
        "clock-energy/probe-below-cpufreq.json", "rk3588.json", "rk3588-armhf.json")}
    FITS = ("const table = document.getElementById('rows'); return [table.getBoundingClientRect().right, "
            "document.documentElement.scrollWidth, window.innerWidth]")

    def cells(self):
        """Each row's cells of figures, as (text, columns it spans), the baseline cell left out."""
        return self.script("""
            return Array.from(document.querySelectorAll('#rows tbody.row')).map(b =>
              Array.from(b.rows[0].cells).slice(1, -1).map(c => [c.textContent, c.colSpan]));""")

    def assertFits(self):
        right, scrolled, window = self.script(self.FITS)
        self.assertEqual(window, 1400)
        self.assertLessEqual(right, window)
        self.assertLessEqual(scrolled, window)

    def test_the_table_fits_its_window_and_says_emulated_once_a_row(self):
        clock = [name for name, _, _ in page.COLUMNS].index(flags.WORDS["clock"]) - 1  # cells() drops the first
        self.browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
        try:
            self.open()
            self.assertFits()
            written = self.cells()
        finally:
            self.browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})
        self.assertEqual(len(written), 5)  # the Pi's core, the board's two natively and under qemu-arm
        for cells in written:
            self.assertEqual(sum(span for _, span in cells), len(page.COLUMNS) - 2)
            said = [text for text, _ in cells].count(EMULATED)
            if cells[clock][1] == 2:  # the emulated row: its one cell across clock and cycles
                self.assertEqual((cells[clock][0], said), (EMULATED, 1))
            else:
                self.assertEqual(said, 0)
        self.assertEqual([span for cells in written for _, span in cells if span > 1], [2, 2])
        self.assertIn((formats.ghz(1295), 1), [tuple(cell) for cell in written[0]])  # the Pi's probe read 1295 MHz
        self.open()
        self.browser.find_element(By.CSS_SELECTOR, "tbody.row[data-row='1'] button.baseline").click()
        self.assertQuiet()
        self.assertFits()  # with every row's time against the baseline
        # the script's table is the page's own: the same cells, the baseline's column filled in
        self.assertEqual(self.cells(), written)
        verdicts = {index: verdict for index, (verdict, _, _, _) in self.versus().items()}
        self.assertEqual((verdicts[1], len(verdicts), None in verdicts.values()), ("baseline", 5, False))
        self.browser.save_screenshot(os.path.join(self.folder, "report-page.png"))


class ManyRows(Browser):
    """More rows than the page draws (page.DRAWN_ROWS), the slowest a hostile one: without scripts
    the first rows and a word on the rest; with them every row, a page of rows at a time, sorted,
    searched and rebased over all of them."""
    subfolder = "many"
    records = dict({"board-%04d.json" % i: record("host-%04d" % i, measured(steady(0.1 + i / 10000), **A76),
                                                  label="board-%04d" % i) for i in range(1, page.DRAWN_ROWS + 31)},
                   **{"hostile.json": dict(RECORDS["hostile.json"], measurements=[
                       measured(steady(9.0), model_name=HOSTILE_MODEL)])})
    last = page.DRAWN_ROWS + 31  # the hostile row, the slowest

    def pager(self):
        return self.browser.find_element(By.CSS_SELECTOR, ".pager .shown").text

    def test_without_scripts_the_rows_drawn_and_a_word_on_the_rest(self):
        self.browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
        try:
            self.open()
            count = "return document.querySelectorAll(arguments[0]).length"
            self.assertEqual(self.script(count, "#rows tbody.row"), page.DRAWN_ROWS)
            self.assertEqual(self.browser.find_element(By.ID, "held").text,
                             "Without scripts this page shows rows #1 to #%d of its %d, in the table and the chart; "
                             "report.md and report.csv hold every row. With scripts on, the table shows every row, "
                             "a page of rows at a time." % (page.DRAWN_ROWS, self.last))
            self.assertEqual(self.script(count, "svg circle"), page.DRAWN_ROWS)
            self.assertIn("and the 31 rows after #%d, past the %d a chart draws" % (page.DRAWN_ROWS, page.DRAWN_ROWS),
                          self.script("return document.querySelector('.chart').nextElementSibling.textContent"))
        finally:
            self.browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})

    def test_with_scripts_every_row_is_a_page_away(self):
        self.open()
        self.assertFalse(self.browser.find_element(By.ID, "held").is_displayed())
        self.assertEqual(self.pager(), "Rows 1 to 100 of %d." % self.last)
        self.assertEqual([index for index, _, _ in self.shown()], list(range(1, 101)))
        cases = [  # (what the reader does, the rows shown, what the pager says)
            ("next", list(range(101, 201)), "Rows 101 to 200 of %d." % self.last),
            ("previous", list(range(1, 101)), "Rows 1 to 100 of %d." % self.last),
            ("Median (s)", list(range(1, 101)), "Rows 1 to 100 of %d." % self.last),
            ("Median (s)", list(range(self.last, self.last - 100, -1)), "Rows 1 to 100 of %d." % self.last),
            ("search board-1020", [1020], "Rows 1 to 1 of 1 matching (of %d)." % self.last),
            ("search <script>", [self.last], "Rows 1 to 1 of 1 matching (of %d)." % self.last),
            ("search zzz", [], "No row matches (of %d)." % self.last),
            ("search", list(range(self.last, self.last - 100, -1)), "Rows 1 to 100 of %d." % self.last),
        ]
        search = self.browser.find_element(By.ID, "search")
        for done, indexes, said in cases:
            with self.subTest(done):
                if done in ("next", "previous"):
                    self.browser.find_element(By.CSS_SELECTOR, ".pager button." + done).click()
                elif done.startswith("search"):
                    search.clear()
                    search.send_keys(done[len("search "):] or " ")
                else:
                    self.heading(done)
                self.assertEqual([index for index, _, _ in self.shown()], indexes)
                self.assertEqual(self.pager(), said)
        # the slowest row, held in the template until now: its texts as text, its evidence a click away
        body = self.browser.find_element(By.CSS_SELECTOR, "tbody.row[data-row='%d']" % self.last)
        self.assertEqual(body.find_elements(By.TAG_NAME, "td")[1].text, HOSTILE_LABEL)
        body.find_element(By.TAG_NAME, "summary").click()
        self.assertIn(HOSTILE_HOST, body.find_element(By.TAG_NAME, "dl").text)
        # a held row against a drawn one, as stats.ratio() gives it
        body.find_element(By.CSS_SELECTOR, "button.baseline").click()
        self.browser.save_screenshot(os.path.join(self.folder, "report-page.png"))
        search.clear()
        search.send_keys("board-0001")
        self.assertIn("faster", self.browser.find_element(By.CSS_SELECTOR, "tbody.row[data-row='1'] td.versus").text)
        search.clear()
        search.send_keys(" ")
        Select(self.browser.find_element(By.ID, "page-size")).select_by_value("1000")
        self.assertEqual([index for index, _, _ in self.shown()], list(range(self.last, self.last - 1000, -1)))
        self.assertEqual(self.pager(), "Rows 1 to 1000 of %d." % self.last)
        self.assertQuiet()


def page_rows(path):
    return judge.load(path, None, None, {})


def main():
    arguments = sys.argv[1:]
    if "--out" in arguments:
        at = arguments.index("--out")
        Browser.out = os.path.abspath(arguments[at + 1])
        os.makedirs(Browser.out, exist_ok=True)
        del arguments[at:at + 2]
    with_selenium()
    reason = why_no_browser()
    if reason:
        print("SKIPPED: no browser to test the page in: " + reason)
        return SKIPPED
    tests = unittest.main(argv=[sys.argv[0], "-v", *arguments], exit=False)
    return 0 if tests.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
