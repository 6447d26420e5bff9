"""What a measurement's raw facts say, judged here on the controller rather than on the board:
whether its clock was held back and why (throttled), whether an emulator ran the deliverable
and what showed it (emulated), which hypervisor the machine runs under, whether other work
shared the machine (busy), and the runs' statistics. bench/record gathers the facts (docs/record-schema.md); read.records checks
their types and hands them here as plain values, so that every function is a pure function of
small dumps.

The texts are the ones bench/record wrote in records of benchmark-record/2, which are read as
they are: a report over old and new records shows the same rows."""

import fnmatch
import math

from .. import deliverables, limits
from ..read.records import COUNTERS
from . import stats

# -- throttled ------------------------------------------------------------------------------------

CLOCK_SHARE = 0.95  # a clock below this share of scaling_max_freq before the runs is held back
TIME_BELOW_SHARE = 0.05  # more than this share of the policy's time below it throttled the run
# The Raspberry Pi firmware's get_throttled: a bit now, and the same bit 16 places up since boot.
FIRMWARE_BITS = ((1, "under-voltage"), (2, "arm frequency capped"), (4, "throttled"), (8, "soft temperature limit"))


def firmware_value(text):
    """get_throttled as a number (hex, "0x" or not); None where it is no such text."""
    if not isinstance(text, str):
        return None
    digits = text[2:] if text.startswith("0x") else text
    if not digits or any(c not in "0123456789abcdefABCDEF" for c in digits):
        return None
    return int(digits, 16)


def throttle(before, after, clocks_khz):
    """(throttled, reasons) from the snapshots before and after the runs and the sampled clocks.

    before, after: dicts (or None) with max_khz (scaling_max_freq), time_in_state (a list of
    [kHz, ticks]), core_throttle_count, package_throttle_count (integers) and firmware_throttled
    (get_throttled as written), each None where unread; clocks_khz: each sample's
    scaling_cur_freq, None where unread. throttled is None when none of scaling_max_freq, the
    counters and the firmware could be read, else whether a reason was seen."""
    before, after = before or {}, after or {}
    reasons = []
    readable = False
    top, top_after = before.get("max_khz"), after.get("max_khz")
    if top is not None:
        readable = True
        seen = [clock for clock in clocks_khz or () if clock is not None]
        if seen and min(seen) < CLOCK_SHARE * top:
            reasons.append("clock fell to %d MHz of %d MHz" % (min(seen) // 1000, top // 1000))
        if top_after is not None and top_after < top:
            reasons.append("scaling_max_freq lowered from %d to %d MHz" % (top // 1000, top_after // 1000))
        was = dict(map(tuple, before.get("time_in_state") or ()))
        every = below = 0
        for clock, ticks in after.get("time_in_state") or ():
            spent = ticks - was.get(clock, 0)
            every += spent
            if clock < CLOCK_SHARE * top:
                below += spent
        if every > 0 and below > TIME_BELOW_SHARE * every:
            reasons.append("time_in_state: %d%% of the run below %d MHz" % (int(100 * below / every), top // 1000))
    for counter in COUNTERS:
        was, now = before.get(counter), after.get(counter)
        if was is None or now is None:
            continue
        readable = True
        if now > was:
            reasons.append("%s rose by %d" % (counter, now - was))
    was, now = firmware_value(before.get("firmware_throttled")), firmware_value(after.get("firmware_throttled"))
    if was is not None and now is not None:
        readable = True
        for bit, name in FIRMWARE_BITS:
            if now & bit:
                reasons.append("firmware: %s" % name)
            if (now ^ was) & (bit << 16):
                reasons.append("firmware: %s occurred during the run" % name)
    if not readable:
        return None, []
    return bool(reasons), reasons


# -- emulated -------------------------------------------------------------------------------------

def native(machine):
    """The deliverables a kernel of machine (uname -m) runs itself: its own, and those the table
    says it also runs (64-bit x86 and ARM kernels run their 32-bit forebears)."""
    own = deliverables.for_machine(machine or "")
    return (own, *deliverables.words(own, "also_runs")) if own else ()


def kernel_machine(kernel_arch, cpu_type):
    """(machine, what showed it): the kernel's own machine, from /proc/sys/kernel/arch where it
    names one, else the type of the CPU's modalias in sysfs; (None, None) when neither tells."""
    if kernel_arch and deliverables.for_machine(kernel_arch):
        return kernel_arch, "kernel.arch: %s" % kernel_arch
    if cpu_type and cpu_type.startswith("x86,"):
        return "x86_64", "modalias: x86"
    if cpu_type in ("aarch64", "aarch64_be"):
        return "aarch64", "modalias: aarch64"
    return None, None


def cpuinfo_of_another(machine, signals):
    """Whether /proc/cpuinfo shows lines that the kernel of machine (uname -m) does not write
    itself, which a root under qemu-user shows when the emulator passes the host's through
    (qemu 7.2). Each signal applies to the deliverables whose table names it: ARM's CPU
    implementer lines (cpuinfo_implementer), a vendor_id line (cpuinfo_vendor_id: its values;
    x86 and IBM Z kernels both write one). signals: cpuinfo_implementer and cpuinfo_vendor_id
    (whether there are such lines) and cpuinfo_vendor (the first vendor_id as written; None in
    records written before it was kept, where a vendor_id line is judged by its presence alone)."""
    own = deliverables.for_machine(machine or "")
    if own is None:
        return False
    if signals.get("cpuinfo_implementer") and deliverables.fact(own, "cpuinfo_implementer") != "yes":
        return True
    if not signals.get("cpuinfo_vendor_id"):
        return False
    patterns = deliverables.words(own, "cpuinfo_vendor_id")
    vendor = signals.get("cpuinfo_vendor")
    if not vendor:
        return not patterns
    return not any(fnmatch.fnmatchcase(vendor, pattern) for pattern in patterns)


def emulation(machine, deliverable, emulator, signals):
    """The first signal that shows the deliverable runs under an emulator, or None.

    machine: uname -m; deliverable: its name (x86_64, ...); emulator: what -e gave, or None;
    signals: kernel_arch, cpu_type (the modalias's type), code (the deliverable whose code the
    executable holds), binfmt_misc (a matching enabled entry), cpuinfo_vendor_id,
    cpuinfo_implementer and cpuinfo_vendor (cpuinfo_of_another()'s), each None where not shown.
    In this order: the kernel's own machine does not run the code; -e; a binfmt_misc entry hands
    the deliverable to its interpreter; uname -m does not take the deliverable; /proc/cpuinfo
    holds lines that the kernel of uname -m's machine does not write (the host's, passed through
    by qemu 7.2)."""
    ours, shown_by = kernel_machine(signals.get("kernel_arch"), signals.get("cpu_type"))
    code = signals.get("code")
    if shown_by and code and code not in native(ours):
        return shown_by
    if emulator:
        return "-e"
    if signals.get("binfmt_misc"):
        return "binfmt_misc: %s" % signals["binfmt_misc"]
    if deliverable not in native(machine):
        return "foreign architecture"
    if cpuinfo_of_another(machine, signals):
        return "cpuinfo of another architecture"
    return None


# -- virtualised ----------------------------------------------------------------------------------

def dmi_virtual(vendor, product):
    """Whether DMI's system vendor and product name are those of a virtual machine, as the
    hypervisors and clouds write them (docs/record-schema.md lists the sources). An EC2 bare-metal
    instance (m6g.metal) is Amazon EC2 too, and no guest."""
    vendor, product = vendor or "", product or ""
    if product.endswith(".metal"):
        return False
    if "Virtual Machine" in product or "KVM" in product or product.startswith(("OpenStack ", "Apple Virtualization")) \
            or product in ("HVM domU", "VirtualBox", "Google Compute Engine", "Alibaba Cloud ECS"):
        return True
    return vendor in ("QEMU", "Amazon EC2", "VMware, Inc.", "innotek GmbH", "Xen", "Bochs") or \
        vendor.startswith("Parallels")


def hypervisor(signals):
    """The hypervisor the machine runs under, as a text that says what showed it, or None: the first
    of /sys/hypervisor/type; the x86 CPU flag; the device tree's hypervisor node, by its first
    compatible; IBM Z's sysinfo, the control program of the level the kernel runs in, else its
    logical partition; POWER's lparcfg, by the system type it names; DMI naming a virtual machine.

    signals: a record's system.virtualisation (hypervisor_type, cpuinfo_hypervisor_flag,
    device_tree_hypervisor, device_tree_compatible, sysinfo_control_program, sysinfo_lpar,
    sysinfo_lpar_name, lparcfg, lparcfg_system_type, dmi_sys_vendor, dmi_product_name), each None
    or false where not shown."""
    if signals.get("hypervisor_type"):
        return signals["hypervisor_type"]
    if signals.get("cpuinfo_hypervisor_flag"):
        return "present (type not shown)"
    if signals.get("device_tree_hypervisor"):
        return "%s (device tree)" % (signals.get("device_tree_compatible") or "node without compatible")
    if signals.get("sysinfo_control_program"):
        return "%s (sysinfo)" % signals["sysinfo_control_program"]
    if signals.get("sysinfo_lpar"):
        name = signals.get("sysinfo_lpar_name")
        return "LPAR %s (sysinfo)" % name if name else "LPAR (sysinfo)"
    if signals.get("lparcfg"):
        return "LPAR on %s (lparcfg)" % (signals.get("lparcfg_system_type") or "a system whose type is not shown")
    vendor, product = signals.get("dmi_sys_vendor"), signals.get("dmi_product_name")
    if dmi_virtual(vendor, product):
        return "%s %s (DMI)" % (vendor or "", product or "")
    return None


# -- busy and the statistics ----------------------------------------------------------------------

# bench/limits, which bench/record reads for its warning and closing summary too.
BUSY_LOAD_PER_CPU = limits.BUSY_LOAD_PERCENT / 100  # a 1-minute load average above this share of the CPUs before the runs
BUSY_SPREAD_PERCENT = limits.BUSY_SPREAD_PERCENT  # (max - min) / median above this share, in %


def above(value, limit, decimals):
    """value, which is above limit, with the fewest decimals (decimals at least) that show it above
    limit: a flag never shows a figure that its threshold would not flag."""
    for places in range(decimals, 18):
        shown = "%.*f" % (places, value)
        if float(shown) > limit:
            return shown
    return repr(value)


def busy(load, logical_cpus, times):
    """What shows that other work shared the machine: the 1-minute load average before the runs
    (load: three numbers or None) above BUSY_LOAD_PER_CPU of the CPUs, the runs spread more than
    BUSY_SPREAD_PERCENT."""
    shown = []
    most = BUSY_LOAD_PER_CPU * (logical_cpus or 1)
    if load is not None and load[0] > most:
        shown.append("load %s before" % above(load[0], most, 2))
    spread = stats.spread(times)
    if spread > BUSY_SPREAD_PERCENT:
        shown.append("spread %s%%" % above(spread, BUSY_SPREAD_PERCENT, 0))
    return shown


def statistics(times):
    """The runs' median, min, max, 95 % interval of the median and spread (in %)."""
    return {"median": stats.median(times), "min": min(times), "max": max(times), "interval": stats.interval(times),
            "spread_percent": stats.spread(times)}


# -- throughput rounds ----------------------------------------------------------------------------

STEAL_SHARE = 0.01  # stolen time above this share of a round's CPU time: the host gave the CPUs away


def round_throttle(timeline, start, end, cpus):
    """(throttled, reasons) of a throughput round from start to end (seconds on the timeline's
    clock) on the CPUs of the set cpus, judged as a single-core measurement is (throttle()): each
    core type the round ran on, its clocks sampled during the round against its scaling_max_freq
    before the rounds; the throttle counters and the firmware from the last sample at or before
    the start to the first at or after the end (else the last one taken). timeline: the record's,
    as read.records reads it; None when the record has none."""
    if timeline is None or not timeline["seconds"]:
        return None, []
    seconds = timeline["seconds"]
    before = max((i for i, t in enumerate(seconds) if t <= start), default=None, key=lambda i: seconds[i])
    after = min((i for i, t in enumerate(seconds) if t >= end), default=None, key=lambda i: seconds[i])
    if after is None:
        after = max(range(len(seconds)), key=lambda i: seconds[i])
    during = [i for i, t in enumerate(seconds) if start <= t <= end]

    def counters(i):
        facts = {"firmware_throttled": None if i is None else timeline["firmware_throttled"][i]}
        for counter in COUNTERS:
            facts[counter] = None if i is None else timeline[counter][i]
        return facts

    throttled, reasons = throttle(counters(before), counters(after), [])
    types = [kind for kind in timeline["core_types"] if kind["cpu_set"] & cpus]
    for kind in types:
        clocks = [kind["lowest_khz"][i] for i in during]
        judged, said = throttle({"max_khz": kind["scaling_max_khz"]}, {}, clocks)
        if judged is not None:
            throttled = bool(throttled) or judged
        reasons += ["cpus %s: %s" % (kind["cpus"], reason) if len(types) > 1 else reason for reason in said]
    return throttled, reasons


def steal_share(ticks, user_hz, seconds, copies):
    """The share of a round's CPU time (copies x its wall seconds) that the hypervisor gave to
    others; None where the ticks or their rate are not known."""
    if ticks is None or not user_hz or seconds <= 0 or copies <= 0:
        return None
    return min(1.0, ticks / user_hz / (seconds * copies))


def processor_rate(seconds, tests):
    """A round's divisibility tests per second by its copies' own processor times: the sum over
    its copies of T(n) over the processor seconds each used, what the group did while each copy
    had its CPU, whatever else ran beside it; None where a copy used 0 s (too short to time)."""
    if not seconds or min(seconds) <= 0:
        return None
    return math.fsum(tests / used for used in seconds)


def wall_ratio(wall, startup, runs, processor):
    """Wall over processor seconds of runs whose walls sum to wall: each run's start-up wall time
    (startup, where known) taken out first, as it is no other work sharing the CPU; None where
    there is no wall time or no processor time."""
    if wall is None or processor <= 0:
        return None
    return max(wall - runs * (startup or 0), 0) / processor
