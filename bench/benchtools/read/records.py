"""Reading run records (bench/record), every one untrusted input: the only reader of records,
used through analyse.judge by bench/report, bench/compare's tests, bench/record_cost and the
fleet controller (the records bench/compare writes are compare.written's).

A record is read capped (a regular file of at most MAX_RECORD_BYTES, JSON without NaN or deep
nesting) and validated: its schema version (benchmark-record/4, whose facts of every CPU are
grouped into core types here and whose signals of virtualisation are kept for the controller to
say the hypervisor, then read as /3; /3, whose core types and hypervisor the board drew, read as
they are; /2, which
carries the board's verdicts, read as it is; /1 read as one measurement) and the type of every field it uses, that
its figures are plausible (every time 0 or from a microsecond to a year, no run's wall time less
than its processor time, no throughput round shorter than a copy of it ran or a copy outside its
round, a load average within the tasks Linux can run, no more steal ticks than the time they
were counted over holds), its
count against the number of primes up to n computed here, and optionally its deliverable's sha256 against a release's SHA256SUMS and BUILDINFO.json.
validate() gives the record's facts, checked and read alike from every schema: each
measurement's times, wall times, load and steal snapshots, clock snapshots and samples, core
identity and name; the emulation signals; the throughput rounds and timeline (record -a); what
every row shows. It judges nothing: analyse.judge makes a report's rows of them (the statistics,
busy, steal, throttled, emulated, the hypervisor of a /4 record, the throughput figures). A
record that fails raises Invalid with the reason."""

import collections
import functools
import hashlib
import json
import math
import os
import re
import sys

from .. import cli, rules
from ..limits import N_MIN, N_MAX, K_MIN, K_MAX, RECORD_BYTES_MAX, RECORD_LIST_MAX, RECORD_MEASUREMENTS_MAX, \
    RECORD_TEXT_MAX, CORE_TYPE_STEP_PERCENT, ENERGY_SOURCES_MAX
from ..proof import proofs
from ..proof.trial_division import divisibility_tests
from . import cores

SCHEMAS = ("benchmark-record/1", "benchmark-record/2", "benchmark-record/3", "benchmark-record/4")
SCHEMA = SCHEMAS[-1]  # the one bench/record writes, which holds no statistics
LARGEST_CHECKED_N = N_MAX  # bench/limits: the independent count takes 4 bytes and some time per number
UNKNOWN_BUILD = "unknown build"  # the digest is not the one SHA256SUMS lists
NOT_CHECKED = "unknown (not checked)"  # no SHA256SUMS given
# What a record may hold (bench/limits: bench/record refuses beforehand what would pass them).
MAX_RECORD_BYTES = RECORD_BYTES_MAX
MAX_MEASUREMENTS = RECORD_MEASUREMENTS_MAX
MAX_TEXT = RECORD_TEXT_MAX
MAX_SAMPLES = RECORD_LIST_MAX
MAX_SUMS_BYTES = 1 << 20
MAX_BUILDINFO_BYTES = 1 << 20
CPU_MAX = rules.CPU_MAX  # the last CPU Linux numbers (bench/limits)
# What a record can plausibly hold: no run takes a year; no clock a record reads (the benchmark's
# Elapsed, to the millisecond; date, to the microsecond) gives a time above 0 but under a
# microsecond; a load average counts tasks, and Linux runs at most 2^22 of them.
MAX_SECONDS = 365 * 24 * 3600
MIN_SECONDS = 1e-6
MAX_LOAD = 1 << 22
# A program on one CPU takes no less wall time than it uses processor time, as read: within the
# coarsest clocks a record reads (the wall clock of /proc/uptime in hundredths of a second, the
# Elapsed line in thousandths) and the most that NTP slews a wall clock (500 ppm), twice over.
CLOCKS_APART_SECONDS = 0.011
CLOCKS_APART_SHARE = 0.001


class Invalid(Exception):
    """A record that cannot be used; the message says why."""


# -- reading --------------------------------------------------------------------------------------

def read_regular(path, limit):
    """cli.read_regular: the bytes of a regular file of at most limit bytes; raises Invalid."""
    try:
        return cli.read_regular(path, limit)
    except OSError as error:
        raise Invalid("cannot be read: %s" % error.strerror) from None
    except cli.Refused as error:
        raise Invalid(str(error)) from None


def refuse_constant(name):
    raise Invalid("not readable as JSON: %s is not a JSON number" % name)


def parse(content):
    try:
        return json.loads(content.decode("utf-8"), parse_constant=refuse_constant)
    except RecursionError:
        raise Invalid("not readable as JSON: nested too deeply") from None
    except (UnicodeDecodeError, ValueError) as error:
        raise Invalid("not readable as JSON: %s" % error) from None


def read_sums(path):
    """{deliverable name: set of digests} from a SHA256SUMS file ("<hex>  name" a line)."""
    digests = {}
    text = read_regular(path, MAX_SUMS_BYTES).decode("utf-8", errors="replace")
    for line in text.splitlines():
        match = re.fullmatch(r"([0-9a-f]{64}) [ *](\S.*)", line)
        if match:
            digests.setdefault(os.path.basename(match.group(2)), set()).add(match.group(1))
    return digests


BUILDINFO_SCHEMA = "benchmark-buildinfo/1"


def read_buildinfo(path):
    """{(deliverable name, sha256): the n at which its work was proven, as a text ("3000", or
    "1000 and 2500" where the release counted at small n)} from a release's BUILDINFO.json, each
    proof checked again here (bench/proofs.py): a count that is not T(n) for its n, or T(n) with
    the test against 2 made a parity test, is refused. Raises Invalid."""
    content = read_regular(path, MAX_BUILDINFO_BYTES)
    if content.startswith(b"source: "):
        raise Invalid("is a readable BUILDINFO, whose proofs are not read back: give the release's BUILDINFO.json "
                      "(releases before it have none)")
    document = parse(content)
    if not isinstance(document, dict) or document.get("schema") != BUILDINFO_SCHEMA:
        raise Invalid("is not a BUILDINFO.json (schema %s)" % BUILDINFO_SCHEMA)
    entries = document.get("deliverables")
    if not isinstance(entries, list) or not entries:
        raise Invalid("names no deliverable")
    proven = {}
    for index, entry in enumerate(entries):
        where = "deliverables[%d]" % index
        if not isinstance(entry, dict) or not isinstance(entry.get("name"), str) or \
                not re.fullmatch(r"benchmark-[a-z0-9_]+", entry["name"]):
            raise Invalid("%s has no deliverable's name (benchmark-<name>)" % where)
        name = entry["name"]
        if not isinstance(entry.get("sha256"), str) or not re.fullmatch(r"[0-9a-f]{64}", entry["sha256"]):
            raise Invalid("%s has no sha256 digest" % name)
        try:
            ns = proofs.check(entry.get("work"))
        except proofs.NotAProof as error:
            raise Invalid("%s's work: %s" % (name, error)) from None
        proven[name, entry["sha256"]] = " and ".join(map(str, ns))
    return proven


# -- checking -------------------------------------------------------------------------------------

def text(value, field, optional=True):
    if value is None and optional:
        return None
    if not isinstance(value, str) or len(value) > MAX_TEXT:
        raise Invalid("%s is not a text (of at most %d characters)" % (field, MAX_TEXT))
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise Invalid("%s is not valid Unicode (it holds a lone surrogate)" % field) from None
    return value


def finite(value):
    """Whether value is a JSON number a float holds: not a bool, not infinite, and not an integer
    too large for a float (which no figure is, and which neither math nor "%g" takes)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    try:
        return math.isfinite(value)
    except OverflowError:
        return False


def number(value, field, optional=False):
    if value is None and optional:
        return None
    if not finite(value) or value < 0:
        raise Invalid("%s is not a non-negative number" % field)
    return value


def celsius(value, field):
    """A temperature in degrees Celsius, or None; a sensor may read below 0, none past 1000."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not -273.15 <= value <= 1000:
        raise Invalid("%s is not a temperature from -273.15 to 1000 degrees Celsius" % field)
    return value


def duration(value, field, optional=False):
    """A number of seconds a record can plausibly hold: 0, or from a microsecond to a year."""
    value = number(value, field, optional)
    if value is None or value == 0 or MIN_SECONDS <= value <= MAX_SECONDS:
        return value
    raise Invalid("%s is %.6g s: %s" % (field, value, "above 0 but under a microsecond, finer than any clock a "
                                        "record reads" if value < MIN_SECONDS else "more than a year"))


def fits_in(processor, wall):
    """Whether a run that used processor seconds of one CPU can have taken wall seconds."""
    return processor <= wall * (1 + CLOCKS_APART_SHARE) + CLOCKS_APART_SECONDS


def integer(value, field, low, high, optional=False):
    if value is None and optional:
        return None
    if not rules.whole(value, low, high):
        raise Invalid("%s is not an integer from %d to %d" % (field, low, high))
    return value


def member(document, name, kind, field=None, optional=False):
    value = document.get(name)
    if value is None and optional:
        return {} if kind is dict else []
    if not isinstance(value, kind):
        raise Invalid("%s is missing or not %s" % (field or name, "an object" if kind is dict else "a list"))
    return value


def numbers(values, field, count):
    if not isinstance(values, list):
        raise Invalid("%s is missing or not a list" % field)
    if len(values) != count:
        raise Invalid("%s holds %d runs, runs says %d" % (field, len(values), count))
    return [duration(value, "%s[%d]" % (field, index)) for index, value in enumerate(values)]


def load_average(snapshot, field):
    load = snapshot.get("load_average")
    if load is None:
        return None
    if not isinstance(load, list) or len(load) != 3:
        raise Invalid("%s.load_average is not three numbers" % field)
    for index, value in enumerate(load):
        name = "%s.load_average[%d]" % (field, index)
        if number(value, name) > MAX_LOAD:
            raise Invalid("%s is %.6g: more than the %d tasks Linux can run" % (name, value, MAX_LOAD))
    return load


def as_second_version(document):
    """A benchmark-record/1 document in the shape of /2: one measurement whose core is cpu.model,
    with no clock, steal or throttle facts."""
    cpu = member(document, "cpu", dict)
    return dict(document, label=None,
                system={"logical_cpus": cpu.get("logical_cpus"), "user_hz": None, "hypervisor": cpu.get("hypervisor")},
                measurements=[{
                    "cpu": document.get("pinned_cpu"), "core": {"model_name": cpu.get("model")},
                    "emulated": document.get("emulated"), "times": document.get("times"),
                    "wall_times": None, "median": document.get("median"), "min": document.get("min"),
                    "max": document.get("max"), "before": document.get("before"), "after": document.get("after"),
                    "steal_ticks": None, "throttled": None, "throttle_reasons": [],
                }])


CPU_TEXTS = ("model_name", "implementer", "part", "variant", "revision", "uarch", "isa", "machine_type", "mhz_dynamic",
             "mhz_static", "cpu", "cpu_clock", "cpu_revision", "mvendorid", "marchid", "mimpid", "hybrid", "l3_size",
             "l3_cpus")
CPU_INTEGERS = ("capacity", "amd_highest_perf", "amd_prefcore_ranking")
VIRTUALISATION_TEXTS = ("hypervisor_type", "device_tree_compatible", "sysinfo_control_program", "sysinfo_lpar_name",
                        "lparcfg_system_type", "dmi_sys_vendor", "dmi_product_name")
VIRTUALISATION_FLAGS = ("cpuinfo_hypervisor_flag", "device_tree_hypervisor", "sysinfo_lpar", "lparcfg")


def cpu_facts(document):
    """A /4 record's cpus table, checked: each set of facts once, with the CPUs that show it; as a
    list of {"cpu": number, "cpuinfo_max_khz": ..., "core": {...}}, one a CPU, in their order."""
    entries = member(document, "cpus", list)
    if not 1 <= len(entries) <= CPU_MAX + 1:
        raise Invalid("cpus holds %d entries, not 1 to %d" % (len(entries), CPU_MAX + 1))
    of = {}
    for i, entry in enumerate(entries):
        where = "cpus[%d]" % i
        if not isinstance(entry, dict):
            raise Invalid("%s is not an object" % where)
        numbers = cpu_list(entry.get("cpus"), where + ".cpus")
        top = integer(entry.get("cpuinfo_max_khz"), where + ".cpuinfo_max_khz", 0, CLOCK_LIMIT * 1000, optional=True)
        core = member(entry, "core", dict, where + ".core")
        facts = {name: text(core.get(name), "%s.core.%s" % (where, name)) for name in CPU_TEXTS}
        facts.update((name, integer(core.get(name), "%s.core.%s" % (where, name), 0, 1 << 62, optional=True))
                     for name in CPU_INTEGERS)
        if facts["hybrid"] not in (None, "core", "atom", "lowpower"):
            raise Invalid("%s.core.hybrid is not \"core\", \"atom\", \"lowpower\" or null" % where)
        twice = numbers & set(of)
        if twice:
            raise Invalid("%s.cpus names CPU %d, which an entry before it names too" % (where, min(twice)))
        of.update((cpu, {"cpu": cpu, "cpuinfo_max_khz": top, "core": facts}) for cpu in numbers)
    return [of[cpu] for cpu in sorted(of)]


def as_third_version(document):
    """A benchmark-record/4 document in the shape of /3: the core types grouped again from the
    facts of every CPU (cores.core_types), each measurement's core that of its CPU with its type's
    CPUs, the signals of virtualisation checked (system.virtualisation; the hypervisor, None here,
    is the controller's to say: analyse.verdicts.hypervisor), and the sampled clocks' and
    temperatures' extremes."""
    system = member(document, "system", dict)
    signals = member(system, "virtualisation", dict, "system.virtualisation")
    facts = {name: text(signals.get(name), "system.virtualisation." + name) for name in VIRTUALISATION_TEXTS}
    facts.update((name, flag(signals.get(name), "system.virtualisation." + name)) for name in VIRTUALISATION_FLAGS)
    chosen = text(system.get("chosen_cpus"), "system.chosen_cpus")
    if chosen is not None:
        cpu_list(chosen, "system.chosen_cpus")
    cpus = cpu_facts(document)
    types, by = cores.core_types(cpus, CORE_TYPE_STEP_PERCENT)
    type_of = {cpu: kind for kind in types for cpu in kind}
    of = {cpu["cpu"]: cpu for cpu in cpus}
    entries = []
    for index, entry in enumerate(member(document, "measurements", list)):
        where = "measurements[%d]" % index
        if not isinstance(entry, dict):
            raise Invalid("%s is not an object" % where)
        cpu = integer(entry.get("cpu"), where + ".cpu", 0, CPU_MAX, optional=True)
        if cpu is not None and cpu not in of:
            raise Invalid("%s.cpu is CPU %d, which the record's cpus table does not hold" % (where, cpu))
        # Not pinned: the allowed CPUs' core where they are one type.
        shown = cpu if cpu is not None else types[0][0] if len(types) == 1 else None
        core = dict(of[shown]["core"], cpus=cores.cpu_list(type_of[shown])) if shown is not None else {
            "cpus": cores.cpu_list(sorted(of))}
        sampled = entry.get("sampled")
        if isinstance(sampled, dict):
            where_sampled = where + ".sampled"
            clocks = [clock for clock in sampled_clocks(sampled, where_sampled) if clock is not None]
            temperatures = sampled.get("temps_c")
            if not isinstance(temperatures, list) or len(temperatures) > MAX_SAMPLES:
                raise Invalid("%s.temps_c is not a list of at most %d temperatures" % (where_sampled, MAX_SAMPLES))
            temperatures = [value for i, value in enumerate(temperatures)
                            if celsius(value, "%s.temps_c[%d]" % (where_sampled, i)) is not None]
            sampled = dict(sampled, min_mhz=min(clocks) // 1000 if clocks else None,
                           max_mhz=max(clocks) // 1000 if clocks else None,
                           max_temp_c=max(temperatures) if temperatures else None)
        entries.append(dict(entry, core=core, sampled=sampled))
    # The hypervisor is the controller's to say from the signals (analyse.verdicts.hypervisor).
    return dict(document, system=dict(system, core_types=len(types), virtualisation=facts, hypervisor=None,
                                      core_types_by="chosen" if chosen is not None else ",".join(by) or "none"),
                measurements=entries)


def flag(value, field):
    if value is not None and not isinstance(value, bool):
        raise Invalid("%s is not true, false or null" % field)
    return value


COUNTERS = ("core_throttle_count", "package_throttle_count")  # a snapshot's and the timeline's throttle counters


def clock_facts(snapshot, field):
    """A /3 snapshot's clock and throttle facts, checked, as analyse.verdicts takes them."""
    if snapshot is None:
        return None
    if not isinstance(snapshot, dict):
        raise Invalid("%s is not an object" % field)
    table = snapshot.get("time_in_state")
    if table is not None:
        if not isinstance(table, list) or len(table) > MAX_TEXT or not all(
                isinstance(pair, list) and len(pair) == 2 for pair in table):
            raise Invalid("%s.time_in_state is not a list of [kHz, ticks]" % field)
        table = [[integer(khz, "%s.time_in_state[%d][0]" % (field, i), 0, CLOCK_LIMIT * 1000),
                  integer(ticks, "%s.time_in_state[%d][1]" % (field, i), 0, 1 << 62)] for i, (khz, ticks) in enumerate(table)]
    facts = {"max_khz": integer(snapshot.get("max_khz"), field + ".max_khz", 0, CLOCK_LIMIT * 1000, optional=True),
             "time_in_state": table,
             "firmware_throttled": text(snapshot.get("firmware_throttled"), field + ".firmware_throttled")}
    for counter in COUNTERS:
        facts[counter] = integer(snapshot.get(counter), "%s.%s" % (field, counter), 0, 1 << 62, optional=True)
    return facts


def sampled_clocks(sampled, field):
    """A /3 measurement's sampled clocks (kHz, None where unread), checked."""
    clocks = sampled.get("clocks_khz")
    if clocks is None:
        return []
    if not isinstance(clocks, list) or len(clocks) > MAX_SAMPLES:
        raise Invalid("%s.clocks_khz is not a list of at most %d clocks" % (field, MAX_SAMPLES))
    return [integer(clock, "%s.clocks_khz[%d]" % (field, i), 0, CLOCK_LIMIT * 1000, optional=True)
            for i, clock in enumerate(clocks)]


# cpuinfo_vendor is absent from records written before it was kept.
EMULATION_TEXTS = ("kernel_arch", "cpu_type", "code", "binfmt_misc", "cpuinfo_vendor")
EMULATION_FLAGS = ("cpuinfo_vendor_id", "cpuinfo_implementer")


def emulation_facts(document):
    """What a /3 record tells of whether its deliverable ran under an emulator, checked, as
    analyse.verdicts.emulation() takes it: {"machine": uname -m, "deliverable": its name without
    "benchmark-", "emulator": what -e gave, "signals": the signals the board gathered}."""
    signals = member(document, "emulation", dict, optional=True)
    facts = {name: text(signals.get(name), "emulation." + name) for name in EMULATION_TEXTS}
    facts.update((name, flag(signals.get(name), "emulation." + name)) for name in EMULATION_FLAGS)
    name = text(member(document, "deliverable", dict).get("name"), "deliverable.name", optional=False)
    return {"machine": text(document.get("machine"), "machine"),
            "deliverable": name[len("benchmark-"):] if name.startswith("benchmark-") else name,
            "emulator": text(document.get("emulator"), "emulator"), "signals": facts}


def snapshots(entry, where):
    """A /3 measurement with its clock and throttle facts checked, as analyse.verdicts.throttle()
    takes them: {"before": ..., "after": ..., "clocks_khz": the sampled clocks} under "snapshots"."""
    if not isinstance(entry, dict):
        raise Invalid("%s is not an object" % where)
    sampled = member(entry, "sampled", dict, where + ".sampled", optional=True)
    return dict(entry, snapshots={"before": clock_facts(entry.get("before"), where + ".before"),
                                  "after": clock_facts(entry.get("after"), where + ".after"),
                                  "clocks_khz": sampled_clocks(sampled, where + ".sampled")})


CORE_TEXTS = ("model_name", "implementer", "part", "variant", "revision", "uarch", "isa")
CORE_LATER_TEXTS = ("cpus", "l3_size", "l3_cpus")  # not in records of the first version of /2
# Each ISA's own cpuinfo lines (IBM Z, POWER, RISC-V), absent from records written before them.
CORE_ISA_TEXTS = ("machine_type", "mhz_dynamic", "mhz_static", "cpu", "cpu_clock", "cpu_revision", "mvendorid",
                  "marchid", "mimpid")
# What tells one core from another, so that runs on two are never taken for a change of the code:
# all but where it sits (its CPUs, its cache's size and sharing, which a kernel may show or not)
# and its clocks. The ISA fields are the identity only where the record has them, so that a record
# written before them is compared with one written since.
CORE_IDENTITY = CORE_TEXTS + ("hybrid",)
CORE_ISA_IDENTITY = ("machine_type", "cpu", "cpu_revision", "mvendorid", "marchid", "mimpid")
CLOCK_LIMIT = 1 << 20  # MHz


def measurement(entry, where, runs, user_hz, summed=True, board=True):
    """One measurement's facts, checked; where names it in messages ("" at the top). summed: the
    record gives the runs' median, min and max (every schema before /4), checked too. board: the
    record holds the board's verdicts (emulated, throttled and their reasons: /1 and /2), read as
    they are; else they are None, the controller's to give (analyse.judge) from the facts."""
    if not isinstance(entry, dict):
        raise Invalid("%s is not an object" % where)
    field = where + "." if where else ""
    cpu = integer(entry.get("cpu"), field + "cpu", 0, CPU_MAX, optional=True)
    core = member(entry, "core", dict, field + "core", optional=True)
    for name in CORE_TEXTS:
        text(core.get(name), "%score.%s" % (field, name))
    for name in CORE_LATER_TEXTS + CORE_ISA_TEXTS:
        text(core.get(name), "%score.%s" % (field, name))
    if core.get("hybrid") not in (None, "core", "atom", "lowpower"):
        raise Invalid("%score.hybrid is not \"core\", \"atom\", \"lowpower\" or null" % field)
    for name in ("amd_highest_perf", "amd_prefcore_ranking"):
        integer(core.get(name), "%score.%s" % (field, name), 0, CLOCK_LIMIT, optional=True)
    clock = member(entry, "clock", dict, field + "clock", optional=True)
    sampled = member(entry, "sampled", dict, field + "sampled", optional=True)
    top = integer(clock.get("max_mhz"), field + "clock.max_mhz", 0, CLOCK_LIMIT, optional=True)
    seen = [integer(sampled.get(name), "%ssampled.%s" % (field, name), 0, CLOCK_LIMIT, optional=True)
            for name in ("min_mhz", "max_mhz")]
    if board and not isinstance(entry.get("emulated"), bool):
        raise Invalid("%semulated is not true or false" % field)
    times = numbers(entry.get("times"), field + "times", runs)
    wall = entry.get("wall_times")
    wall = None if wall is None else numbers(wall, field + "wall_times", runs)
    for index, (used, took) in enumerate(zip(times, wall or ())):
        if not fits_in(used, took):
            raise Invalid("%swall_times[%d] is %.6g s, less than the %.6g s of processor time its run used: a run "
                          "takes no less time than that" % (field, index, took, used))
    startup = startup_runs(entry, field)
    for name in ("median", "min", "max") if summed else ():
        duration(entry.get(name), "%s%s" % (field, name))
    load = load_average(member(entry, "before", dict, field + "before", optional=True), field + "before")
    steal = integer(entry.get("steal_ticks"), field + "steal_ticks", 0, 1 << 62, optional=True)
    span = duration(entry.get("span_seconds"), field + "span_seconds", optional=True)
    # The hottest thermal zone before, during and after the runs (what a page shows as evidence).
    temperatures = [celsius(snapshot.get("max_temp_c"), "%s%s.max_temp_c" % (field, name))
                    for name, snapshot in (("before", member(entry, "before", dict, field + "before", optional=True)),
                                           ("sampled", sampled),
                                           ("after", member(entry, "after", dict, field + "after", optional=True)))]
    throttled, reasons = entry.get("throttled") if board else None, []
    if throttled is not None and not isinstance(throttled, bool):
        raise Invalid("%sthrottled is not true, false or null" % field)
    if board:
        reasons = member(entry, "throttle_reasons", list, field + "throttle_reasons", optional=True)
        reasons = [text(reason, "%sthrottle_reasons[%d]" % (field, i), optional=False)
                   for i, reason in enumerate(reasons)]
    # The counter moves in whole ticks: one more than the span holds is rounding, more is absurd.
    if steal is not None and user_hz and steal > ((span or MAX_SECONDS) * user_hz) + 1:
        raise Invalid("%ssteal_ticks is %d ticks of 1/%d s, more than the %s it was counted over" % (
            field, steal, user_hz, "%.6g s" % span if span else "year"))
    return {
        "cpu": cpu, "core": cores.core_name(core),
        "identity": dict({name: core.get(name) for name in CORE_IDENTITY},
                         **{name: core[name] for name in CORE_ISA_IDENTITY if name in core}),
        "top_mhz": top, "temperatures": temperatures, "seen_mhz": seen if None not in seen else None,
        "emulated": entry["emulated"] if board else None,
        "emulated_by": text(entry.get("emulated_by"), field + "emulated_by") if board else None,
        "times": times, "wall_times": wall, "load_average": load, "steal_ticks": steal, "span_seconds": span,
        "throttled": throttled, "throttle_reasons": reasons, "snapshots": None if board else entry["snapshots"],
        # The start-up runs right before the runs (bench/record's runs at the smallest n), as recorded.
        "startup_times": startup[0], "startup_wall_times": startup[1],
        # The clock probe's readings before and after the runs, as the record holds them.
        "clock_readings": clock_readings(entry.get("clock_readings"), where or "measurement", ("before", "after"), 2),
    }


def startup_runs(entry, field):
    """A measurement's start-up runs (the deliverable run for the smallest n as each run is, right
    before them: what every run's wall time holds besides its counting): (processor times, wall
    times), each None where the record has none; their lists checked, as many processor as wall
    times, no wall time below its processor time."""
    times, walls = entry.get("startup_times"), entry.get("startup_wall_times")
    if times is None:
        if walls is not None:
            raise Invalid("%sstartup_wall_times is given without startup_times" % field)
        return None, None
    if not isinstance(times, list) or not 1 <= len(times) <= K_MAX:
        raise Invalid("%sstartup_times is not a list of 1 to %d times" % (field, K_MAX))
    times = numbers(times, field + "startup_times", len(times))
    if walls is None:
        return times, None
    if not isinstance(walls, list) or len(walls) != len(times):
        raise Invalid("%sstartup_wall_times is not a list of %d times, one a start-up run" % (field, len(times)))
    walls = numbers(walls, field + "startup_wall_times", len(times))
    for index, (used, took) in enumerate(zip(times, walls)):
        if not fits_in(used, took):
            raise Invalid("%sstartup_wall_times[%d] is %.6g s, less than the %.6g s of processor time its run used"
                          % (field, index, took, used))
    return times, walls


# -- the clock probe's readings and the energy counters ---------------------------------------------

# A reading of the clock probe (bench/record runs clock_probe-<deliverable> before and after each
# measurement's runs and after each throughput round): its fields as it printed them, each checked.
PROBE_TAKEN = ("before", "after", "round")
PROBE_INTEGERS = {"clock_mhz": CLOCK_LIMIT, "cpu": CPU_MAX, "adds": 1 << 62, "runs": 1 << 30}
PROBE_TEXTS = ("figure", "isa", "timer", "assumed", "assumption", "source", "emulated")
PROBE_VALUE = re.compile(r"[A-Za-z0-9._-]{1,64}")
UTC_TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")


def clock_readings(value, where, taken, most):
    """The clock probe's readings of a measurement (taken "before" and "after") or a round
    ("round"), checked and kept as they are: at most most of them; [] in records without them."""
    field = where + ".clock_readings"
    if value is None:
        return []
    if not isinstance(value, list) or len(value) > most:
        raise Invalid("%s is not a list of at most %d readings" % (field, most))
    for i, reading in enumerate(value):
        at = "%s[%d]" % (field, i)
        if not isinstance(reading, dict):
            raise Invalid("%s is not an object" % at)
        if reading.get("taken") not in taken:
            raise Invalid("%s.taken is not %s" % (at, " or ".join('"%s"' % name for name in taken)))
        integer(reading.get("pinned_cpu"), at + ".pinned_cpu", 0, CPU_MAX, optional=True)
        if not isinstance(reading.get("at"), str) or not UTC_TIME.fullmatch(reading["at"]):
            raise Invalid("%s.at is not a UTC time YYYY-MM-DDTHH:MM:SSZ" % at)
        for name, high in PROBE_INTEGERS.items():
            integer(reading.get(name), "%s.%s" % (at, name), 0, high, optional=True)
        for name in PROBE_TEXTS:
            got = reading.get(name)
            if got is not None and not (isinstance(got, str) and PROBE_VALUE.fullmatch(got)):
                raise Invalid("%s.%s is not null or 1 to 64 letters, digits, dots, dashes and underscores" % (at, name))
        text(reading.get("problem"), at + ".problem")
    return value


def clock_probe(value):
    """The record's clock_probe: the probe that ran beside the deliverable (its path and digest),
    or why none did; None in records without it."""
    if value is None:
        return None
    if not isinstance(value, dict):
        raise Invalid("clock_probe is not an object")
    path, digest = text(value.get("path"), "clock_probe.path"), text(value.get("sha256"), "clock_probe.sha256")
    absent = text(value.get("absent"), "clock_probe.absent")
    if (path is None) == (absent is None) or (digest is None) != (path is None):
        raise Invalid("clock_probe holds neither a path with its sha256 nor why there is none")
    if digest is not None and not re.fullmatch(r"[0-9a-f]{64}", digest):
        raise Invalid("clock_probe.sha256 is not a sha256 digest")
    return value


# The energy counters a record read with bench/record -E: each source's kind and the unit of its
# readings; a reading is [seconds, value of each source...], the seconds from the first reading.
ENERGY_UNITS = {"powercap": "uJ", "hwmon-energy": "uJ", "hwmon-power": "uW"}
ENERGY_VALUE_MAX = 1 << 63  # a counter of µJ the kernel writes as an unsigned 64-bit number
ENERGY_IDLE_MAX = 24 * 3600


def energy_readings(value, field, width, counts):
    """A list of energy readings, each [seconds, value...] of width values, as many as one of
    counts says (None: any number up to a list's most); kept as they are."""
    if not isinstance(value, list) or len(value) > MAX_SAMPLES or (counts is not None and len(value) not in counts):
        raise Invalid("%s is not a list of %s readings" % (field, " or ".join(map(str, counts)) if counts
                                                           else "at most %d" % MAX_SAMPLES))
    for i, reading in enumerate(value):
        at = "%s[%d]" % (field, i)
        if not isinstance(reading, list) or len(reading) != 1 + width:
            raise Invalid("%s is not [seconds, and a value of each of the %d sources]" % (at, width))
        number(reading[0], at + "[0]", optional=True)
        for j, each in enumerate(reading[1:], 1):
            integer(each, "%s[%d]" % (at, j), 0, ENERGY_VALUE_MAX, optional=True)
    return value


def objects(value, name, most):
    """energy's list name: at most most objects; raises Invalid."""
    listed = member(value, name, list, "energy." + name)
    if len(listed) > most:
        raise Invalid("energy.%s holds more than %d entries" % (name, most))
    for i, entry in enumerate(listed):
        if not isinstance(entry, dict):
            raise Invalid("energy.%s[%d] is not an object" % (name, i))
    return listed


def energy(value):
    """The record's energy facts (bench/record -E), checked and kept as they are: its sources, the
    files that could not be read, why none can be told where none is, the idle window's readings
    and the power sensors' samples; None without -E. Joules are bench/report's to compute."""
    if value is None:
        return None
    if not isinstance(value, dict):
        raise Invalid("energy is not an object")
    sources = objects(value, "sources", ENERGY_SOURCES_MAX)
    for at, source in zip(("energy.sources[%d]" % i for i in range(len(sources))), sources):
        if source.get("kind") not in ENERGY_UNITS:
            raise Invalid("%s.kind is not %s" % (at, ", ".join('"%s"' % kind for kind in ENERGY_UNITS)))
        if source.get("unit") != ENERGY_UNITS[source["kind"]]:
            raise Invalid('%s.unit is not "%s", the unit of a %s source' % (at, ENERGY_UNITS[source["kind"]],
                                                                           source["kind"]))
        text(source.get("path"), at + ".path", optional=False)
        for name in ("name", "scope"):
            text(source.get(name), "%s.%s" % (at, name))
        integer(source.get("max_energy_range_uj"), at + ".max_energy_range_uj", 1, ENERGY_VALUE_MAX, optional=True)
    for i, entry in enumerate(objects(value, "unreadable", MAX_SAMPLES)):
        at = "energy.unreadable[%d]" % i
        text(entry.get("path"), at + ".path", optional=False)
        text(entry.get("reason"), at + ".reason", optional=False)
    none = text(value.get("none"), "energy.none")
    if (none is None) != bool(sources):
        raise Invalid("energy.none says why no energy can be told, so it is null exactly where there are sources")
    integer(value.get("idle_seconds"), "energy.idle_seconds", 1, ENERGY_IDLE_MAX)
    energy_readings(value.get("idle"), "energy.idle", len(sources), (2,) if sources else (0,))
    powers = sum(1 for source in sources if source["kind"] == "hwmon-power")
    energy_readings(value.get("power_samples"), "energy.power_samples", powers, None if powers else (0,))
    return value


# -- throughput ------------------------------------------------------------------------------------

GROUPS = {"all": "every CPU", "type": None, "cores": "one CPU a core"}  # None: the core type's name
CHOSEN = "the CPUs chosen"  # "all" where record -c chose the CPUs (system.core_types_by "chosen")


def cpu_list(value, field):
    """The CPUs of a CPU list as the kernel writes one ("0-3,8"), a set (rules.cpus); raises Invalid."""
    try:
        return rules.cpus(value)
    except rules.NotCpuList as problem:
        if problem.form:
            raise Invalid("%s is not a CPU list such as 0-3,8" % field) from None
        raise Invalid("%s holds the range %s, which runs backwards or past CPU %d" % (
            field, problem.part, CPU_MAX)) from None


def same_length(values, field, length, check):
    if not isinstance(values, list) or len(values) != length:
        raise Invalid("%s is not a list of %d values, one a sample" % (field, length))
    return [check(value, "%s[%d]" % (field, i)) for i, value in enumerate(values)]


def timeline_facts(timeline):
    """The throughput timeline (docs/record-schema.md), checked; None when there is none."""
    if timeline is None:
        return None
    if not isinstance(timeline, dict):
        raise Invalid("throughput.timeline is not an object")
    field = "throughput.timeline."
    seconds = timeline.get("seconds")
    if not isinstance(seconds, list) or len(seconds) > MAX_SAMPLES:
        raise Invalid("%sseconds is not a list of at most %d times" % (field, MAX_SAMPLES))
    count = len(seconds)
    khz = lambda value, where: integer(value, where, 0, CLOCK_LIMIT * 1000, optional=True)  # noqa: E731
    facts = {"seconds": same_length(seconds, field + "seconds", count, lambda v, w: duration(v, w)),
             "max_temp_c": same_length(timeline.get("max_temp_c"), field + "max_temp_c", count, celsius),
             "firmware_throttled": same_length(timeline.get("firmware_throttled"), field + "firmware_throttled",
                                               count, text)}
    later = next((i for i in range(1, count) if seconds[i] < seconds[i - 1]), None)
    if later is not None:  # samples are taken one after another
        raise Invalid("%sseconds[%d] is %.6g s, before the sample ahead of it (%.6g s)" % (
            field, later, seconds[later], seconds[later - 1]))
    for counter in COUNTERS:
        facts[counter] = same_length(timeline.get(counter), field + counter, count,
                                     lambda v, w: integer(v, w, 0, 1 << 62, optional=True))
    kinds = member(timeline, "core_types", list, field + "core_types")
    if len(kinds) > MAX_MEASUREMENTS:
        raise Invalid("%score_types holds more than %d types" % (field, MAX_MEASUREMENTS))
    facts["core_types"] = []
    for i, kind in enumerate(kinds):
        where = "%score_types[%d]" % (field, i)
        if not isinstance(kind, dict):
            raise Invalid("%s is not an object" % where)
        facts["core_types"].append({
            "cpus": kind.get("cpus"), "cpu_set": cpu_list(kind.get("cpus"), where + ".cpus"),
            "scaling_max_khz": khz(kind.get("scaling_max_khz"), where + ".scaling_max_khz"),
            "lowest_khz": same_length(kind.get("lowest_khz"), where + ".lowest_khz", count, khz),
            "highest_khz": same_length(kind.get("highest_khz"), where + ".highest_khz", count, khz)})
    return facts


def throughput_rounds(document, runs):
    """The throughput rounds of a /3 record and its timeline, checked: every group has k rounds,
    every round a copy on each of its CPUs; None when the record has none (no -a)."""
    value = document.get("throughput")
    if value is None:
        return None
    if not isinstance(value, dict):
        raise Invalid("throughput is not an object")
    rounds, listed = [], member(value, "rounds", list, "throughput.rounds")
    if len(listed) > MAX_SAMPLES:
        raise Invalid("throughput.rounds holds more than %d rounds" % MAX_SAMPLES)
    for i, entry in enumerate(listed):
        where = "throughput.rounds[%d]" % i
        if not isinstance(entry, dict):
            raise Invalid("%s is not an object" % where)
        if not isinstance(entry.get("group"), str) or entry["group"] not in GROUPS:
            raise Invalid("%s.group is not %s" % (where, ", ".join('"%s"' % name for name in GROUPS)))
        cpus = cpu_list(entry.get("cpus"), where + ".cpus")
        start, end = (duration(entry.get(name), "%s.%s" % (where, name)) for name in ("start_s", "end_s"))
        if end < start:
            raise Invalid("%s ends before it starts" % where)
        copies = member(entry, "copies", list, where + ".copies")
        if not all(isinstance(copy, list) and len(copy) == 4 for copy in copies):
            raise Invalid("%s.copies is not a list of [CPU, seconds, start, end]" % where)
        seen = [integer(copy[0], "%s.copies[%d][0]" % (where, j), 0, CPU_MAX) for j, copy in enumerate(copies)]
        if sorted(seen) != sorted(cpus):
            raise Invalid("%s.copies ran on CPUs %s, not one on each of %s" % (
                where, ",".join(map(str, sorted(seen)[:20])), entry["cpus"]))
        for j, copy in enumerate(copies):
            for place, name in ((1, "seconds"), (2, "start"), (3, "end")):
                duration(copy[place], "%s.copies[%d] %s" % (where, j, name))
        # What no round can be: shorter than a copy of it ran, or a copy outside it, or one that
        # used more processor time than passed between its own start and end.
        slowest = max(copies, key=lambda copy: copy[1])
        if not fits_in(slowest[1], end - start):
            raise Invalid("%s lasted %.6g s, less than the %.6g s of processor time its copy on CPU %d used: a "
                          "round lasts as long as its copies at least" % (where, end - start, slowest[1], slowest[0]))
        for j, (cpu, used, begun, ended) in enumerate(copies):
            if not start - CLOCKS_APART_SECONDS <= begun <= ended <= end + CLOCKS_APART_SECONDS:
                raise Invalid("%s.copies[%d] ran from %.6g to %.6g s, not within its round (%.6g to %.6g s)" % (
                    where, j, begun, ended, start, end))
            if not fits_in(used, ended - begun):
                raise Invalid("%s.copies[%d] used %.6g s of processor time in the %.6g s from its start to its end"
                              % (where, j, used, ended - begun))
        readings = clock_readings(entry.get("clock_readings"), where, ("round",), len(cpus))
        spent = entry.get("energy_readings")  # checked against the record's sources in validate()
        rounds.append({"group": entry["group"], "cpus": entry["cpus"], "cpu_set": cpus, "start": start, "end": end,
                       "wall": round(end - start, 6), "copies": copies, "clock_readings": readings, "energy_readings": spent,
                       "steal_ticks": integer(entry.get("steal_ticks"), where + ".steal_ticks", 0, 1 << 62,
                                              optional=True)})
    counted = collections.Counter((entry["group"], entry["cpus"]) for entry in rounds)
    for (group, cpus), count in counted.items():
        if count != runs:
            raise Invalid("throughput holds %d rounds of %s (cpus %s), runs says %d" % (count, group, cpus, runs))
    return rounds, timeline_facts(value.get("timeline"))


# The machine's facts a row shows as evidence: the hypervisor, and POWER's cpuinfo platform,
# model and machine (absent from records written before them).
SYSTEM_TEXTS = ("hypervisor", "cpuinfo_platform", "cpuinfo_model", "cpuinfo_machine")


@functools.lru_cache(maxsize=None)
def counted(n):
    """T(n) and the primes up to n, counted once per n however many records give it (a count up
    to n_max takes seconds)."""
    return divisibility_tests(n)


def validate(document, sums, proofs=None):
    """The record's facts, checked and read alike from every schema; raises Invalid. proofs:
    read_buildinfo()'s. A dict: "measurements", each one's facts (measurement()'s, with its core's
    name "core", what matches it to another record's "core_key", and where the record has
    throughput rounds the CPUs of its core type "type_cpus"); "shared", what every row of the
    record shows (its machine, deliverable, build, n, T(n) as "tests", ...; "hypervisor" the
    board's, None in a /4 record); "logical_cpus", "user_hz"; "emulation" (emulation_facts(), for
    /3 and /4: the board left emulated to the controller); "virtualisation" (a /4 record's signals
    of a hypervisor, else None); "throughput", the rounds and timeline (throughput_rounds()) or
    None; "chosen", whether record -c chose the CPUs; "file", the name load() read it under.
    analyse.judge makes the rows a report shows of them."""
    if not isinstance(document, dict):
        raise Invalid("not a JSON object")
    schema = document.get("schema")
    if schema not in SCHEMAS:
        raise Invalid("schema is %s, not %s" % (json.dumps(schema, ensure_ascii=True)[:80], " or ".join(SCHEMAS)))
    if schema == SCHEMAS[0]:
        document = as_second_version(document)
    if schema == SCHEMAS[3]:
        document = as_third_version(document)
    system = member(document, "system", dict, optional=True)
    deliverable = member(document, "deliverable", dict)
    n = integer(document.get("n"), "n", N_MIN, N_MAX)
    runs = integer(document.get("runs"), "runs", K_MIN, K_MAX)
    entries = member(document, "measurements", list)
    if not 1 <= len(entries) <= MAX_MEASUREMENTS:
        raise Invalid("measurements holds %d entries, not 1 to %d" % (len(entries), MAX_MEASUREMENTS))
    logical_cpus = integer(system.get("logical_cpus"), "system.logical_cpus", 1, CPU_MAX + 1, optional=True)
    machine_facts = {name: text(system.get(name), "system." + name) for name in SYSTEM_TEXTS}
    user_hz = integer(system.get("user_hz"), "system.user_hz", 1, 1 << 30, optional=True)
    wheres = ["measurements[%d]" % index if schema != SCHEMAS[0] else "" for index in range(len(entries))]
    emulation = None
    if schema in SCHEMAS[2:]:  # the board's facts, which the controller judges
        emulation = emulation_facts(document)
        entries = [snapshots(entry, where) for entry, where in zip(entries, wheres)]
    rows = [measurement(entry, where, runs, user_hz, schema != SCHEMA, schema in SCHEMAS[:2])
            for entry, where in zip(entries, wheres)]
    for row, name in zip(rows, cores.names(entries)):  # two core types of a machine never share a name
        row["core"] = name
    for row, key in zip(rows, cores.names(entries, clocks=False)):  # what matches it to another record's
        row["core_key"] = key
    if n > LARGEST_CHECKED_N:
        raise Invalid("n = %d is above %d, where the count cannot be checked here" % (n, LARGEST_CHECKED_N))
    tests, primes = counted(n)
    count = integer(document.get("count"), "count", 0, N_MAX)
    if count != primes:
        raise Invalid("count is %d, but there are %d primes up to %d" % (count, primes, n))
    name = text(deliverable.get("name"), "deliverable.name", optional=False)
    sha256 = text(deliverable.get("sha256"), "deliverable.sha256", optional=False)
    if not re.fullmatch(r"[0-9a-f]{64}", sha256):
        raise Invalid("deliverable.sha256 is not a sha256 digest")
    label = text(document.get("label"), "label")
    recorded_at = text(document.get("recorded_at"), "recorded_at")
    host = text(document.get("host"), "host")
    shared = {
        "label": label, "host": host, "machine": label or host or "(not shown)", "deliverable": name, "sha256": sha256,
        "recorded_at": recorded_at,
        "build": NOT_CHECKED if sums is None else "release" if sha256 in sums.get(name, ()) else UNKNOWN_BUILD,
        "proven": (proofs or {}).get((name, sha256)),
        "n": n, "tests": tests, "kernel": text(document.get("kernel"), "kernel"), **machine_facts,
        "clock_probe": clock_probe(document.get("clock_probe")), "energy": energy(document.get("energy")),
    }
    # Each run's energy readings, before and after it, of the record's sources; none without -E.
    width = len(shared["energy"]["sources"]) if shared["energy"] else 0
    for row, entry, where in zip(rows, entries, wheres):
        spent = entry.get("energy_readings")
        if spent is not None and shared["energy"] is None:
            raise Invalid("%s.energy_readings holds readings, but the record has no energy sources" % where)
        row["energy_readings"] = spent if spent is None else energy_readings(
            spent, where + ".energy_readings", width, (2 * runs,) if width else (0,))
    facts = throughput_rounds(document, runs) if schema in SCHEMAS[2:] else None
    for i, entry in enumerate(facts[0] if facts else ()):
        if entry["energy_readings"] is not None:
            if shared["energy"] is None:
                raise Invalid("throughput.rounds[%d].energy_readings holds readings, but the record has no energy "
                              "sources" % i)
            energy_readings(entry["energy_readings"], "throughput.rounds[%d].energy_readings" % i, width,
                            (2,) if width else (0,))
    for entry, row in zip(entries, rows) if facts else ():  # the CPUs of each measured core type
        core = entry.get("core") if isinstance(entry.get("core"), dict) else {}
        row["type_cpus"] = cpu_list(core["cpus"], "core.cpus") if isinstance(core.get("cpus"), str) else {row["cpu"]}
    return {"measurements": rows, "shared": shared, "logical_cpus": logical_cpus, "user_hz": user_hz,
            "emulation": emulation, "virtualisation": system["virtualisation"] if schema == SCHEMAS[3] else None,
            "throughput": facts, "chosen": system.get("core_types_by") == "chosen", "file": None}


def read(path):
    """The JSON document of the record at path, read with every cap (size, regular file, nesting,
    no NaN); raises Invalid. Not yet checked: validate() checks it."""
    return parse(read_regular(path, MAX_RECORD_BYTES))


def load(path, sums, proofs, seen):
    """The facts of the record at path (validate()'s, with the name of its file), or None when the
    same record was already read."""
    content = read_regular(path, MAX_RECORD_BYTES)
    real, digest = os.path.realpath(path), hashlib.sha256(content).hexdigest()
    earlier = seen.get(real) or seen.get(digest)
    if earlier:
        print("note: %s is the same record as %s; reported once" % (rules.shown(path), rules.shown(earlier)), file=sys.stderr)
        return None
    facts = validate(parse(content), sums, proofs)
    seen[real] = seen[digest] = path
    # a file name need not be UTF-8 (Python holds such bytes as lone surrogates)
    facts["file"] = os.path.basename(path).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return facts
