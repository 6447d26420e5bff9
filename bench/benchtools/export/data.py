"""The report's figures as data, rendered from an analyse.results.Analysed: report.csv (every
run, in the order the records were read), throughput.csv (every round) and report.json (the
throughput rows, the changes and the history, each where there are any or where asked for)."""

import os

from . import formats


def write_csv(analysed, output):
    formats.write_csv(output, [
        "file", "label", "host", "core", "cpu", "deliverable", "build", "n", "emulated", "throttled",
        "throttle_reasons", "steal_percent", "run", "seconds", "wall_seconds", "work_proven_at_n",
        "ns_per_test", "top_clock_mhz", "clock_mhz", "clock_before_mhz", "clock_after_mhz", "clock_figure",
        "cycles_per_test", "cycles_low", "cycles_high", "run_joules", "run_joules_above_idle", "energy_none"], [
        [row["file"], row["label"] or "", row["host"] or "", row["core"], "" if row["cpu"] is None else row["cpu"],
         row["deliverable"], row["build"], row["n"], "yes" if row["emulated"] else "no",
         {True: "yes", False: "no"}.get(row["throttled"], ""), "; ".join(row["throttle_reasons"]),
         "" if row["steal"] is None else "%.3f" % (row["steal"] * 100), run, repr(time),
         "" if row["wall_times"] is None else repr(row["wall_times"][run - 1]), row["proven"] or "",
         *row_figures(row, run, time)]
        for row in analysed.results.rows for run, time in enumerate(row["times"], 1)])


def blank(value):
    return "" if value is None else repr(value)


def row_figures(row, run, time):
    """report.csv's figures of a run beside its row's: its ns per test, cpufreq's top clock, the
    measured clock (its before and after readings, or why there is none), the run's own cycles per
    test and the row's interval, and the run's joules, gross and above idle, or why there are none."""
    clock, spent = row["clock"], row["energy_figures"]
    per = None if clock["mhz"] is None or not row["tests"] else clock["mhz"] * 1e6 / row["tests"]
    low, high = row["cycles_interval"] or (None, None)
    joules = spent["joules"][run - 1] if len(spent["joules"]) >= run else None
    above = spent["joules_above_idle"][run - 1] if len(spent["joules_above_idle"]) >= run else None
    return [blank(time * 1e9 / row["tests"] if row["tests"] else None), blank(row["top_mhz"]), blank(clock["mhz"]),
            blank(clock["before"]), blank(clock["after"]),
            clock["why"] or ("estimate" if clock["estimate"] else "clock"),
            blank(None if per is None else time * per), blank(low), blank(high), blank(joules), blank(above),
            spent["why"] or ""]


def round_joules(entry, number):
    """A round's joules, gross and above idle, and why there are none ("" where there are)."""
    spent = entry["energy_figures"]
    return [blank(spent[key][number - 1] if len(spent[key]) >= number else None)
            for key in ("joules", "joules_above_idle")] + [spent["why"] or ""]


def throughput_csv(analysed, output):
    formats.write_csv(output, [
        "file", "label", "host", "deliverable", "n", "group", "cpus", "core", "round", "copies", "wall_seconds",
        "tests_per_second", "cpu_tests_per_second", "throttled", "throttle_reasons", "steal_percent",
        "round_joules", "round_joules_above_idle", "energy_none"], [
        [entry["file"], entry["label"] or "", entry["host"] or "", entry["deliverable"], entry["n"], entry["group"],
         entry["cpus"], entry["core"], number, entry["copies"], repr(wall), repr(rate),
         "" if cpu_rate is None else repr(cpu_rate),
         {True: "yes", False: "no"}.get(throttled, ""), "; ".join(reasons),
         "" if steal is None else "%.3f" % (steal * 100), *round_joules(entry, number)]
        for entry in analysed.throughput
        for number, (wall, rate, cpu_rate, throttled, reasons, steal) in enumerate(zip(
            entry["walls"], entry["rates"], entry["cpu_rates"], entry["round_throttled"], entry["round_reasons"],
            entry["round_steal"]), 1)])


def throughput_json(analysed):
    """report.json's throughput rows, per record, whole chip and each core type."""
    return [{
        "file": entry["file"], "machine": entry["machine"], "label": entry["label"], "host": entry["host"],
        "deliverable": entry["deliverable"], "n": entry["n"], "group": entry["group"], "cpus": entry["cpus"],
        "core": entry["core"], "copies": entry["copies"], "rounds": entry["rounds"],
        "tests_per_second": {"median": entry["median"], "interval": entry["interval"]},
        "single_core_sum": entry["single_core_sum"], "scaling_percent": entry["scaling_percent"],
        "cpu_scaling_percent": entry["cpu_scaling_percent"], "wall_scaling_spoiled": entry["wall_scaling_spoiled"],
        "smt_gain_percent": entry["smt_gain_percent"], "steal_percent": entry["steal_percent"],
        "wall_per_cpu": entry["ratio"],
        "flags": entry["flags"], "throttle_reasons": entry["throttle_reasons"],
        "energy": energy_json(entry["energy_figures"])}
        for entry in analysed.throughput]


def energy_json(figures):
    """A row's energy figures: per run (per round), null with the reason where there are none."""
    return {"joules": figures["joules"], "joules_above_idle": figures["joules_above_idle"],
            "median_joules": figures["median_joules"], "median_joules_above_idle": figures["median_joules_above_idle"],
            "idle_watts": figures["idle_watts"], "tests_per_joule": figures["tests_per_joule"],
            "tests_per_joule_above_idle": figures["tests_per_joule_above_idle"], "none": figures["why"],
            "none_above_idle": figures["why_above_idle"]}


def rows_json(analysed):
    """report.json's rows: each measurement's clock, cycles per test and energy, in table order."""
    return [{
        "file": row["file"], "machine": row["machine"], "core": row["core"], "cpu": row["cpu"],
        "deliverable": row["deliverable"], "n": row["n"], "emulated": row["emulated"],
        "ns_per_test": row["ns_per_test"], "top_clock_mhz": row["top_mhz"],
        "clock": {"mhz": row["clock"]["mhz"], "before_mhz": row["clock"]["before"],
                  "after_mhz": row["clock"]["after"], "estimate": row["clock"]["estimate"],
                  "drift_percent": row["clock"]["drift_percent"], "none": row["clock"]["why"]},
        "cycles_per_test": {"median": row["cycles_per_test"], "interval": row["cycles_interval"]},
        "clock_flags": row["clock_flags"], "energy": energy_json(row["energy_figures"])}
        for row in analysed.rows]


def document(analysed):
    """report.json: "rows", each measurement's clock, cycles and energy; "throughput" where some record has throughput rounds, "changes" with a baseline,
    "history" with a history."""
    written = {"rows": rows_json(analysed)}
    if analysed.throughput:
        written["throughput"] = throughput_json(analysed)
    if analysed.changes is not None:
        written["changes"] = analysed.changes
    if analysed.history is not None:
        written["history"] = analysed.history
    return written


def write_json(analysed, output):
    formats.write_json(document(analysed), output)


def with_throughput(analysed, folder, name, writer):
    """Writes file name in folder with writer where some record has throughput rounds; whether it did
    (where none has, an earlier report's file goes)."""
    if not analysed.throughput:
        return False
    with open(os.path.join(folder, name), "w", newline="", encoding="utf-8") as output:
        writer(analysed, output)
    return True
