"""The report's figures as data, rendered from an analyse.results.Analysed: report.csv (every
run, in the order the records were read), throughput.csv (every round) and report.json (the
throughput rows, the changes and the history, each where there are any or where asked for)."""

import os

from . import formats


def write_csv(analysed, output):
    formats.write_csv(output, [
        "file", "label", "host", "core", "cpu", "deliverable", "build", "n", "emulated", "throttled",
        "throttle_reasons", "steal_percent", "run", "seconds", "wall_seconds", "work_proven_at_n"], [
        [row["file"], row["label"] or "", row["host"] or "", row["core"], "" if row["cpu"] is None else row["cpu"],
         row["deliverable"], row["build"], row["n"], "yes" if row["emulated"] else "no",
         {True: "yes", False: "no"}.get(row["throttled"], ""), "; ".join(row["throttle_reasons"]),
         "" if row["steal"] is None else "%.3f" % (row["steal"] * 100), run, repr(time),
         "" if row["wall_times"] is None else repr(row["wall_times"][run - 1]), row["proven"] or ""]
        for row in analysed.results.rows for run, time in enumerate(row["times"], 1)])


def throughput_csv(analysed, output):
    formats.write_csv(output, [
        "file", "label", "host", "deliverable", "n", "group", "cpus", "core", "round", "copies", "wall_seconds",
        "tests_per_second", "cpu_tests_per_second", "throttled", "throttle_reasons", "steal_percent"], [
        [entry["file"], entry["label"] or "", entry["host"] or "", entry["deliverable"], entry["n"], entry["group"],
         entry["cpus"], entry["core"], number, entry["copies"], repr(wall), repr(rate),
         "" if cpu_rate is None else repr(cpu_rate),
         {True: "yes", False: "no"}.get(throttled, ""), "; ".join(reasons),
         "" if steal is None else "%.3f" % (steal * 100)]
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
        "flags": entry["flags"], "throttle_reasons": entry["throttle_reasons"]}
        for entry in analysed.throughput]


def document(analysed):
    """report.json: "throughput" where some record has throughput rounds, "changes" with a baseline,
    "history" with a history."""
    written = {}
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
