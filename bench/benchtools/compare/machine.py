"""This machine, as bench/compare describes the machine its builds were timed on: the CPU model,
architecture, governor and kernel (and for its records the host name and the number of CPUs),
the CPU the runs are pinned to, the load averages and the time, each None where the system does
not show it; and the clock its CPU ran at, from the built clock probe run pinned as the runs are,
before and after them (analyse.clock takes the figure from those readings, as for a record)."""

import collections
import os
import platform
import re
import shutil
import subprocess
import sys
import time

from .. import deliverables, tree
from ..read.records import PROBE_INTEGERS, PROBE_TEXTS, PROBE_VALUE


def read_first(path, pattern=None):
    """The first line of a system file (or the first group of pattern in it); None when absent."""
    try:
        with open(path, errors="replace") as text:
            content = text.read()
    except OSError:
        return None
    if pattern is None:
        return content.strip() or None
    match = re.search(pattern, content, re.M)
    return match.group(1).strip() if match else None


# How timed runs are placed: the CPU they are pinned to (None if not), the command prefix that
# pins, and a sentence saying so.
Pinning = collections.namedtuple("Pinning", "cpu prefix note")


def pinning():
    """Pins to the last CPU this process may use, as bench/record does, where taskset can."""
    taskset = shutil.which("taskset")
    if taskset is None:
        return Pinning(None, [], "not pinned (taskset not found)")
    cpu = max(os.sched_getaffinity(0))
    prefix = [taskset, "-c", str(cpu)]
    try:
        works = subprocess.run(prefix + [sys.executable, "-c", ""], capture_output=True, timeout=60).returncode == 0
    except (OSError, subprocess.SubprocessError):
        works = False
    if not works:
        return Pinning(None, [], "not pinned (taskset -c %d failed)" % cpu)
    return Pinning(cpu, prefix, "pinned to CPU %d with taskset" % cpu)


def this_machine():
    """What times measured here were measured on; what the system does not show is None."""
    return {
        "cpu": read_first("/proc/cpuinfo", r"^model name\s*:\s*(.*)$"),
        "architecture": platform.machine(),
        "governor": read_first("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"),
        "kernel": "%s %s" % (platform.system(), platform.release()),
    }


def host_and_cpus():
    """What a record of runs made here says besides this_machine(): the host name and the number of
    CPUs, each None where the system does not show it."""
    return {"host": platform.node() or None, "logical_cpus": os.cpu_count()}


def load_averages():
    """The 1-, 5- and 15-minute load averages, or None where the system does not show them."""
    try:
        return list(os.getloadavg())
    except OSError:
        return None


def now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def clock_probe():
    """The clock probe ./setup builds for this machine's deliverable (build/deliverables), or None."""
    name = deliverables.for_machine(platform.machine())
    path = name and tree.path("build", "deliverables", "clock_probe-" + name)
    return path if path and os.path.isfile(path) and os.access(path, os.X_OK) else None


def probe_reading(path, pin, taken):
    """A reading of the clock probe at path, pinned as the runs are, taken "before" or "after"
    them: its fields as it printed them (a text that is not one it prints is None), as bench/record
    keeps them, with what went wrong in "problem"."""
    reading = dict({name: None for name in PROBE_INTEGERS}, **{name: None for name in PROBE_TEXTS},
                   taken=taken, pinned_cpu=pin.cpu, problem=None)
    try:
        result = subprocess.run(pin.prefix + [path], capture_output=True, text=True, errors="replace", timeout=60)
    except (OSError, subprocess.SubprocessError) as error:
        return dict(reading, problem="did not run: %s" % error)
    if result.returncode != 0:
        said = result.stderr[:200].strip()
        return dict(reading, problem="exited %d%s" % (result.returncode, ": " + said if said else ""))
    fields = dict(word.split("=", 1) for word in result.stdout.split() if "=" in word)
    if not fields:
        return dict(reading, problem="printed nothing")
    for name in PROBE_INTEGERS:
        value = fields.get(name, "")
        reading[name] = int(value) if value.isdigit() and len(value) < 19 else None
    for name in PROBE_TEXTS:
        value = fields.get(name, "")
        reading[name] = value if PROBE_VALUE.fullmatch(value) else None
    return reading
