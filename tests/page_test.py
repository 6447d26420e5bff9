#!/usr/bin/env python3
"""report.html in a real browser: headless Chromium driven by Selenium (Debian's chromium,
chromium-driver and python3-selenium; tools/install-deps test installs them). bench/report
writes the page from fixture records, hostile ones among them, and one browser, started once,
checks that it loads without a console error, sorts, filters and rebases as it should with the
ratios of benchlib.stats, runs nothing a record holds, and shows its table with scripts off; a
screenshot is left in the output folder.

    tests/page_test.py [--out FOLDER] [unittest arguments]

Exits 77 (counted as skipped) with the reason where no browser or driver is installed."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
CHROMIUM, DRIVER, DEBIAN_PYTHON = "/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/python3"

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    webdriver = None

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(HERE, "..", "bench", "report")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
sys.path.insert(0, HERE)
from benchlib import page, stats  # noqa: E402
from report_test import A55, A76, I7, measured, record, runs, snapshot  # noqa: E402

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


def why_no_browser():
    if webdriver is None:
        return "python3-selenium is not installed (tools/install-deps test)"
    for path, package in ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return "%s is missing: %s is not installed (tools/install-deps test)" % (path, package)
    return None


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--window-size=1400,1000", "--disable-gpu", "--no-first-run",
                     "--disable-extensions", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=webdriver.ChromeService(DRIVER) if hasattr(webdriver, "ChromeService")
                            else webdriver.chrome.service.Service(DRIVER), options=options)


def file_url(path):
    """The file: URL of path, each character that a URL reads otherwise (a "#", a "?", a "%")
    escaped: the clone, and so the page, may lie in any folder."""
    return pathlib.Path(path).as_uri()


def machines_of(shown):
    return {index: machine for index, machine, _ in shown}


class Page(unittest.TestCase):
    out = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="benchmark-page-")
        cls.folder = cls.out or cls.scratch
        paths = []
        for name, document in RECORDS.items():
            paths.append(os.path.join(cls.scratch, name))
            with open(paths[-1], "w", encoding="utf-8") as output:
                json.dump(document, output)
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        run = subprocess.run([sys.executable, REPORT, "--out", cls.folder] + paths, capture_output=True, text=True,
                             timeout=120)
        assert run.returncode == 0, run.stderr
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

    def assertQuiet(self):
        """No console error or warning, no dialog, no element a record could have added."""
        self.assertEqual([entry for entry in self.browser.get_log("browser")
                          if entry["level"] in ("SEVERE", "WARNING")], [])
        with self.assertRaises(NoAlertPresentException):
            self.browser.switch_to.alert.text
        self.assertEqual(self.browser.title, "Benchmark report")
        self.assertEqual(self.script("return [document.images.length, document.scripts.length, "
                                     "document.querySelectorAll('iframe, object, embed, a').length]"), [0, 2, 0])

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
                     "yes: clock fell", "Linux 6.1", "a" * 64, "0.498 0.4985 0.499 0.4995 0.5 "):
            self.assertIn(fact, evidence)
        chart = self.browser.find_element(By.TAG_NAME, "svg")
        labels = [label.text for label in chart.find_elements(By.TAG_NAME, "text")]
        self.assertIn("#1 fast-board, Cortex-A76, cpu4, benchmark-aarch64", labels)
        self.assertTrue(any(label.startswith("Under an emulator") for label in labels))
        # every label fits whole: none starts left of the picture
        self.assertGreaterEqual(self.script("return Math.min(...Array.from(arguments[0].querySelectorAll('text'))"
                                            ".map(t => t.getBBox().x))", chart), 0)
        self.browser.save_screenshot(os.path.join(self.folder, "report-page.png"))
        self.assertGreater(os.path.getsize(os.path.join(self.folder, "report-page.png")), 10000)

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

    def versus(self):
        return {int(index): (verdict, ratio, low, high) for index, verdict, ratio, low, high in self.script(
            "return Array.from(document.querySelectorAll('#rows tbody.row')).map(b => { const c = "
            "b.querySelector('td.versus'); return [b.dataset.row, c.dataset.verdict, c.dataset.ratio || null, "
            "c.dataset.low || null, c.dataset.high || null]; })")}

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

    def test_changes_and_history_are_shown_when_given(self):
        rows = []
        for name in ("fast.json", "twin-a.json"):
            rows += page_rows(os.path.join(self.scratch, name))
        changes = [{"machine": "fast-board", "core": "Cortex-A76", "baseline_median_ns": 30.0, "median_ns": 33.0,
                    "ratio": 1.1, "low": 1.05, "high": 1.15, "verdict": "slower", "why": ""},
                   {"machine": HOSTILE_HOST, "core": "x", "baseline_median_ns": 1.0, "median_ns": 1.0, "ratio": None,
                    "low": None, "high": None, "verdict": "not compared", "why": "n differs: 1000 and 2000"}]
        history = [{"machine": "fast-board", "core": "Cortex-A76", "points": [
            {"date": "2026-12-01", "median_ns": 30.0, "low_ns": 29.0, "high_ns": 31.0, "verdict": "",
             "ratio": None, "low": None, "high": None},
            {"date": "2026-12-08", "median_ns": 33.0, "low_ns": 32.5, "high_ns": 33.5, "verdict": "slower",
             "ratio": 1.1, "low": 1.05, "high": 1.15}]}]
        path = os.path.join(self.scratch, "changes.html")
        with open(path, "w", encoding="utf-8") as output:
            output.write(page.render(rows, changes, history))
        self.open(path)
        text = self.browser.find_element(By.TAG_NAME, "body").text
        for said in ("Against the baseline records", "1.100 (1.050 to 1.150)", "n differs: 1000 and 2000", HOSTILE_HOST,
                     "History", "2026-12-08", "slower"):
            self.assertIn(said, text)
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, "svg polyline")), 1)
        self.assertQuiet()
        self.open()  # and none of it without them
        self.assertNotIn("History", self.browser.find_element(By.TAG_NAME, "body").text)


def page_rows(path):
    from benchlib import records
    return records.load(path, None, None, {})


def main():
    arguments = sys.argv[1:]
    if "--out" in arguments:
        at = arguments.index("--out")
        Page.out = os.path.abspath(arguments[at + 1])
        os.makedirs(Page.out, exist_ok=True)
        del arguments[at:at + 2]
    if webdriver is None and os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) \
            and os.access(DEBIAN_PYTHON, os.X_OK):
        # Debian's python3-selenium is installed for Debian's own Python, which may not be the one running
        if subprocess.run([DEBIAN_PYTHON, "-c", "import selenium"], capture_output=True).returncode == 0:
            os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    reason = why_no_browser()
    if reason:
        print("SKIPPED: no browser to test the page in: " + reason)
        return SKIPPED
    tests = unittest.main(argv=[sys.argv[0], "-v", *arguments], exit=False)
    return 0 if tests.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
