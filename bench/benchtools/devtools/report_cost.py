"""Measures what bench/report costs on many records, and what its page costs a browser: makes R
records in the runner's own format (bench/record run once here, with a stand-in deliverable
that prints the right count at once, its record then copied R times, each copy another
machine with runs of its own), times bench/report on them, and with --page opens each
report.html in headless Chromium (Debian's chromium, chromium-driver and python3-selenium, as
tests/page_test.py) and times its load and a sort by the median. With --against REV, a
revision of this clone is timed beside the working tree, on the same records, in the same run.

    bench/report_cost [-n N] [--records R] [--against REV] [--page]
    (python3 -m benchtools report-cost ...)

The load is from the start of the navigation to the first frame drawn after the load event; a
sort, from the click on a heading to the frame after it. Exit status: 0 with the table of times
on standard output, 1 when a measurement cannot be made (the reason on standard error), 2 for
bad options; Ctrl-C (130) and SIGTERM (143) leave nothing behind.
"""

import argparse
import copy
import json
import os
import platform
import random
import shutil
import subprocess
import sys
import tempfile
import time

from .. import cli, deliverables, limits, tree
from ..proof.trial_division import divisibility_tests
from . import browser

TOP = tree.TOP


class Unusable(Exception):
    """The measurement cannot be made; the message says why."""


def arguments():
    parser = argparse.ArgumentParser(prog="report_cost", description=__doc__.split("\n\n")[0])
    parser.add_argument("-n", type=cli.integer_in("n", limits.N_MIN, limits.N_MAX), default=20000,
                        help="the records' n (default 20000)")
    parser.add_argument("--records", type=cli.integer_in("--records", 1, 100000), default=10000,
                        help="how many records (default 10000)")
    parser.add_argument("--against", metavar="REV", help="a git revision of this clone whose bench/report (and "
                        "page) is timed beside the working tree's")
    parser.add_argument("--page", action="store_true", help="time each report.html's load and sort in headless "
                        "Chromium")
    return parser.parse_args()


def template(folder, n):
    """A record as bench/record writes it on this machine, of a stand-in deliverable that prints
    the count for n at once."""
    kit = os.path.join(folder, "kit")
    os.mkdir(kit)
    for name, source in deliverables.KIT.items():
        shutil.copy(source, os.path.join(kit, name))
    name = "benchmark-%s" % (deliverables.for_machine(platform.machine()) or platform.machine())
    stand_in = os.path.join(kit, name)
    with open(stand_in, "w", encoding="ascii") as script:
        script.write("#!/bin/sh\ncase $1 in 2) echo 'Elapsed:  0.000s'; echo '1 prime numbers were found between 2 "
                     "and 2' ;; *) echo 'Elapsed:  0.100s'; echo '%d prime numbers were found between 2 and '\"$1\" "
                     ";; esac\n" % divisibility_tests(n)[1])
    os.chmod(stand_in, 0o755)
    out = os.path.join(folder, "template.json")
    run = subprocess.run(["sh", os.path.join(kit, "record"), "-n", str(n), "-k", "9", "-o", out],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise Unusable("bench/record failed (status %d): %s" % (run.returncode, run.stderr.strip()[-500:]))
    with open(out, encoding="utf-8") as source:
        return json.load(source)


def made(document, index, generator):
    """Copy index of the record: another machine, whose runs centre on a median of its own."""
    copied = copy.deepcopy(document)
    copied["label"], copied["host"] = "machine-%05d" % index, "host-%05d" % index
    for measurement in copied["measurements"]:
        middle = generator.uniform(0.05, 0.5)
        times = [round(middle * generator.uniform(0.99, 1.01), 3) for _ in range(document["runs"])]
        ordered = sorted(times)
        measurement.update(times=times, wall_times=[round(time * 1.002, 6) for time in times],
                           mean=round(sum(times) / len(times), 6), median=ordered[len(ordered) // 2],
                           min=ordered[0], max=ordered[-1])
    return copied


def write_records(folder, options):
    document = template(folder, options.n)
    generator = random.Random(1)
    paths = []
    records = os.path.join(folder, "records")
    os.mkdir(records)
    for index in range(1, options.records + 1):
        paths.append(os.path.join(records, "record-%05d.json" % index))
        with open(paths[-1], "w", encoding="utf-8") as output:
            json.dump(made(document, index, generator), output, indent=1)
    return paths


def tree_of(revision, folder):
    """The tree of a git revision of this clone (a name git resolves to a commit, never taken for
    an option), unpacked in folder."""
    resolved = subprocess.run(["git", "-C", TOP, "rev-parse", "--verify", "--quiet", "--end-of-options",
                               revision + "^{commit}"], capture_output=True, text=True)
    if resolved.returncode != 0:
        raise Unusable("--against %s is not a commit of the clone in %s" % (revision, TOP))
    commit = resolved.stdout.strip()
    unpacked = os.path.join(folder, "at-" + commit)
    os.mkdir(unpacked)
    archive = subprocess.run(["git", "-C", TOP, "archive", "--format=tar", commit], capture_output=True)
    if archive.returncode != 0:
        raise Unusable("git archive %s failed: %s" % (commit, archive.stderr.decode(errors="replace").strip()))
    subprocess.run(["tar", "-x", "-C", unpacked], input=archive.stdout, check=True)
    return unpacked


def time_report(tree, paths, out):
    start = time.monotonic()
    run = subprocess.run([sys.executable, os.path.join(tree, "bench", "report"), "--out", out] + paths,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if run.returncode != 0:
        raise Unusable("bench/report of %s exited with %d: %s" % (tree, run.returncode, run.stderr.strip()[-500:]))
    return seconds, run.stderr.strip()


LOADED = ("const done = arguments[arguments.length - 1];"
          "requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));")
SORTED = ("const done = arguments[arguments.length - 1];"
          "const button = Array.from(document.querySelectorAll('#rows th button'))"
          ".find(b => b.textContent === 'Median (s)');"
          "const start = performance.now(); button.click();"
          "requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));")


def time_page(chromium, path):
    """(seconds to load, seconds of a sort by the median, the same again the other way) of a page."""
    chromium.get("file://" + path)
    loaded = chromium.execute_async_script(LOADED) / 1000
    sorts = [chromium.execute_async_script(SORTED) / 1000 for _ in range(2)]
    errors = [entry["message"] for entry in chromium.get_log("browser") if entry["level"] == "SEVERE"]
    if errors:
        raise Unusable("%s logged: %s" % (path, errors[0]))
    return loaded, sorts


def main():
    options = arguments()
    if options.page:
        browser.with_selenium()
        reason = browser.why_no_browser()
        if reason:
            sys.exit("report_cost: no browser for --page: " + reason)
    with tempfile.TemporaryDirectory(prefix="report-cost-") as folder:
        try:
            trees = [("working tree", TOP)]
            if options.against:
                trees.insert(0, (options.against, tree_of(options.against, folder)))
            print("report_cost: making %d records at n = %d..." % (options.records, options.n), file=sys.stderr)
            paths = write_records(folder, options)
            results = []
            for name, root in trees:
                out = os.path.join(folder, "out-%d" % len(results))
                print("report_cost: bench/report of %s..." % name, file=sys.stderr)
                seconds, said = time_report(root, paths, out)
                if said:
                    print("  its standard error: %s" % said.replace("\n", "\n  "), file=sys.stderr)
                page = os.path.join(out, "report.html")
                results.append([name, seconds, os.path.getsize(page), page])
            if options.page:
                chromium = browser.start_browser()
                try:
                    chromium.set_page_load_timeout(600)
                    chromium.set_script_timeout(600)
                    for result in results:
                        print("report_cost: the page of %s in Chromium..." % result[0], file=sys.stderr)
                        result += time_page(chromium, result[3])
                finally:
                    chromium.quit()
        except Unusable as error:
            sys.exit("report_cost: %s" % error)
        print("%d records, n = %d, one measurement each (%s)" % (options.records, options.n, platform.node()))
        print("%-24s %10s %12s %10s %18s" % ("", "report (s)", "page (MB)", "load (s)", "sort up, down (s)"))
        for result in results:
            name, seconds, size = result[:3]
            print("%-24s %10.2f %12.1f %10s %18s" % (name[:24], seconds, size / 1e6, "%.2f" % result[4]
                                                     if options.page else "-", "%.2f, %.2f" % tuple(result[5])
                                                     if options.page else "-"))


def run():
    cli.run("report_cost", main)
