"""The fleet playbook's work on the controller (fleet/benchmark.yml runs it; by hand it helps to
see what the playbook decided):

  controller.py plan [-n N] [-k K] [-c CPULIST] [-t SECONDS] [-a true|false] [--hosts] [--kit FOLDER --out FOLDER]
      checks the request before any host is touched and prints it as JSON with each host's
      time limit (-a true: with bench/record's throughput rounds, record -a); exit 2 with the
      reason on bad input; n and k default to n_default and k_default of bench/limits. With --hosts
      it reads the hosts
      inventory names (a JSON list) on stdin and refuses a name that Ansible would run as a
      template, or one longer than a record's label may be. With --kit and --out it also checks that
      the deliverables folder exists and makes the run's folder, a new one in the output folder
      (made if need be), with records/ in it; the JSON names both folders.
  controller.py kit --kit FOLDER --run FOLDER MACHINE
      chooses the deliverable a host takes by its uname -m (MACHINE) and packs it with the
      runner's kit (bench/record and what it reads) in one tar file for the host, in the run
      folder, made once for each deliverable; prints JSON: the deliverable and the tar file.
      Exit 2 where no deliverable takes the machine or the deliverables folder lacks it.
  controller.py lock [--this-run FOLDER] < HOLDER
      reads a lock's holder file (as base64, the way Ansible's slurp gives it) and prints JSON:
      whether the fleet made the lock (a folder without a well-formed holder file is not one and
      is never cleared), who holds it, since when, and whether it is stale.
  controller.py summary --run FOLDER < OUTCOMES
      writes FOLDER/summary.txt from the hosts' outcomes (JSON) and prints JSON: the summary's
      lines (one a host), the records to report (each read as bench/report reads it, and
      labelled with its host's inventory name) and how many hosts gave none. Where there are
      records, the summary ends, after a blank line, with the comparison page bench/report writes
      for them, FOLDER/report.html (and the JSON's "page" names it).

Everything read from a host (holder files, records, error texts, host names from the inventory)
is untrusted: it is parsed, never executed, and escaped wherever it is written.
"""

import argparse
import base64
import binascii
import json
import math
import os
import re
import signal
import sys
import tempfile
import time

from .. import cli, deliverables, limits, progress, rules
from .. import kit as kit_file
from ..analyse import judge
from ..export import publish
from ..read import records


# One run at n = DEFAULT_N takes 7 s on a 2020s x86-64 core; SLOWEST_RUN allows a board 30 times
# slower. The runs' cost grows about as n squared (every candidate is divided by every smaller
# number up to its first divisor).
DEFAULT_N = limits.N_DEFAULT
SLOWEST_RUN = 200
# Copying, checking the machine and fetching the record; the floor for a tiny n.
SETUP = 120
# Core types measured when no CPU list is given: the most a board has today (big, middle, little
# and a low-power type).
MOST_CORE_TYPES = 4
# Throughput rounds (record -a): k rounds on every CPU, on each core type and on one CPU a core,
# so at most MOST_CORE_TYPES + 2 groups; a round lasts as long as its slowest copy, which SMT
# siblings sharing a core, or a clock lowered under the heat of every core, may make twice as
# slow as a run alone.
THROUGHPUT_GROUPS = MOST_CORE_TYPES + 2
THROUGHPUT_ROUND_SLOWDOWN = 2
# The longest a host may take: a plan that needs longer is a mistake, not a benchmark.
LONGEST_TIME_LIMIT = 7 * 24 * 3600
# A lock outlives its run's time limit by at most this much (the record is fetched, the lock
# removed); older than that, its run is taken as gone.
LOCK_GRACE = 600
# What starts a Jinja template: Ansible would run a host name holding one as a template.
TEMPLATE_MARKERS = ("{{", "{%", "{#")


class BadInput(Exception):
    pass


def cpu_count(cpu_list):
    """How many CPUs a CPU list such as "0-3,8" names (rules.cpu_ranges); BadInput when it is not
    one, names a CPU twice or one that no Linux machine has."""
    try:
        ranges = rules.cpu_ranges(cpu_list)
    except rules.NotCpuList as problem:
        if problem.form:
            raise BadInput("fleet_cpus must be a CPU list such as 0 or 0,4 or 0-3,8 (fleet_cpus=%s)"
                           % rules.shown(cpu_list[:100])) from None
        if problem.last < problem.first:
            raise BadInput("fleet_cpus: the range %s runs backwards" % problem.part) from None
        raise BadInput("fleet_cpus: CPU %d is past the last CPU a Linux machine can have (%d)"
                       % (problem.last, rules.CPU_MAX)) from None
    named = set()
    for first, last in ranges:
        cpus = set(range(first, last + 1))
        if named & cpus:
            raise BadInput("fleet_cpus names CPU %d twice" % min(named & cpus))
        named |= cpus
    return len(named)


def time_limit(n, k, core_types, throughput=False):
    """Seconds a host may take: SETUP plus, for each of the k runs of each core type, and of each
    group's throughput rounds when asked (at THROUGHPUT_ROUND_SLOWDOWN each), SLOWEST_RUN scaled
    by (n / DEFAULT_N) squared."""
    runs = core_types + (THROUGHPUT_GROUPS * THROUGHPUT_ROUND_SLOWDOWN if throughput else 0)
    return SETUP + math.ceil(k * runs * SLOWEST_RUN * (n / DEFAULT_N) ** 2)


def check_host_names(names):
    """Refuses inventory names that hold a Jinja template: Ansible would evaluate one wherever
    the name is used (a lookup in it runs commands on the controller), and the record's label
    would not be the name; and names longer than a record's label may be (bench/record -l would
    refuse it on the host, after its lock and kit). The names are checked before any host is
    touched."""
    if not isinstance(names, list) or not all(isinstance(name, str) for name in names):
        raise BadInput("--hosts takes a JSON list of host names on stdin")
    for name in names:
        size = len(name.encode("utf-8", "surrogatepass"))
        if size > limits.LABEL_BYTES_MAX:
            raise BadInput("the inventory host \"%s…\" is %d bytes long, longer than the %d bytes a record's label "
                           "may be: rename it (the name is the record's label)"
                           % (rules.shown(name[:60]), size, limits.LABEL_BYTES_MAX))
        if any(marker in name for marker in TEMPLATE_MARKERS):
            raise BadInput("the inventory host %s holds %s, which Ansible would run as a template: rename it "
                           "(the name is the record's label)"
                           % ("\"%s\"" % rules.shown(name),
                              " and ".join(marker for marker in TEMPLATE_MARKERS if marker in name)))


def plan(options, given):
    n = rules.integer(options.n, limits.N_MIN, limits.N_MAX)
    k = rules.integer(options.k, limits.K_MIN, limits.K_MAX)
    if n is None or k is None:
        raise BadInput("n must be an integer from %d to %d and k an integer from %d to %d (n=%s, k=%s)"
                       % (limits.N_MIN, limits.N_MAX, limits.K_MIN, limits.K_MAX,
                          rules.shown(options.n), rules.shown(options.k)))
    core_types = cpu_count(options.cpus) if options.cpus else MOST_CORE_TYPES
    throughput = {"": False, "false": False, "true": True}.get(options.throughput.lower())
    if throughput is None:
        raise BadInput("fleet_throughput must be true or false (fleet_throughput=%s)"
                       % rules.shown(options.throughput[:100]))
    limit = time_limit(n, k, core_types, throughput)
    if options.time_limit:
        limit = rules.integer(options.time_limit, 1, LONGEST_TIME_LIMIT)
        if limit is None:
            raise BadInput("fleet_time_limit must be a number of seconds from 1 to %d (7 days) "
                           "(fleet_time_limit=%s)" % (LONGEST_TIME_LIMIT, rules.shown(options.time_limit)))
    elif limit > LONGEST_TIME_LIMIT:
        raise BadInput("n=%d, k=%d on %d core types%s could take a slow board %d s, past the %d s (7 days) a host "
                       "may take: lower n, k or fleet_cpus, or set fleet_time_limit for faster hosts"
                       % (n, k, core_types, " with throughput rounds" if throughput else "", limit,
                          LONGEST_TIME_LIMIT))
    if options.hosts:
        try:
            names = json.loads(given)
        except (ValueError, RecursionError):
            names = None
        check_host_names(names)
    request = {"n": n, "k": k, "cpus": options.cpus or None, "core_types": core_types, "throughput": throughput,
               "time_limit": limit}
    if options.kit is not None:
        request.update(make_run_folder(options.kit, options.out))
    return request


def make_run_folder(kit, out):
    """The deliverables folder and a new run folder, named by the UTC time and never one of an
    earlier run, with records/ in it. In one step, as each step the playbook takes costs it a
    module run."""
    if not os.path.isdir(kit):
        raise BadInput("no deliverables folder %s (./setup builds it)" % rules.shown(kit))
    if os.path.lexists(out) and not os.path.isdir(out):
        raise BadInput("the output folder %s is not a folder" % rules.shown(out))
    os.makedirs(out, mode=0o755, exist_ok=True)
    run = tempfile.mkdtemp(prefix=time.strftime("%Y%m%dT%H%M%SZ.", time.gmtime()), dir=out)
    os.mkdir(os.path.join(run, "records"), 0o755)
    return {"kit": os.path.abspath(kit), "run": os.path.abspath(run)}


def kit(options):
    """The deliverable for a host's uname -m, packed with the runner's kit in the run folder
    (once for each deliverable: hosts that take the same one share it)."""
    name = deliverables.for_machine(options.machine)
    if name is None:
        raise BadInput("no deliverable takes this machine (uname -m: %s)" % rules.shown(options.machine[:100]))
    executable = os.path.join(options.kit, "benchmark-" + name)
    if not os.path.isfile(executable):
        raise BadInput("no benchmark-%s in the deliverables folder %s (./setup builds it)" % (name, rules.shown(options.kit)))
    path = os.path.join(options.run, "runner-%s.tar" % name)
    if not publish.own(options.run, os.path.basename(path)):  # another file of that name is refused, never sent
        pack_runner(path, executable)
    return {"deliverable": "benchmark-" + name, "tar": path}


def pack_runner(path, executable):
    """The runner's kit and the deliverable, as a board gets them, in one tar file (kit.pack, as
    bench/kit makes it): the playbook copies one file, not five, as each copy costs a host two
    module runs. Two hosts may pack the same one at once."""
    kit_file.pack(path, [executable])


def process_is_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False  # it exists, owned by someone else
    return False


def run_has_ended(run):
    return any(os.path.exists(os.path.join(run, name)) for name in ("summary.txt", "interrupted"))


# The holder file's fields: a folder whose holder file has them all, of these types, is a lock the
# fleet made (benchmark.yml writes it with the folder, in one step).
HOLDER_FIELDS = {"controller": str, "controller_pid": int, "run": str, "started": str, "started_epoch": int,
                 "time_limit": int}


def read_holder(encoded):
    """The holder file's text and fields, or (None, None) when it is not a holder file the fleet
    wrote."""
    try:
        text = base64.b64decode(encoded.strip(), validate=True).decode("utf-8")
        holder = json.loads(text)
    except (binascii.Error, ValueError, RecursionError):
        return None, None
    if not isinstance(holder, dict) or any(
            not (rules.whole(holder.get(key)) if kind is int else isinstance(holder.get(key), kind))
            for key, kind in HOLDER_FIELDS.items()):
        return None, None
    return text.rstrip("\n"), holder


def lock_state(options, encoded):
    """What the lock is: the fleet's (its holder file well-formed) or not, who holds it, whether it
    is stale, and the holder file's text (without its final newline), which the host compares
    again before it clears the lock."""
    text, holder = read_holder(encoded)
    if holder is None:
        return {"fleet_lock": False, "held": "not a lock the fleet made (no well-formed holder file in it)",
                "stale": False, "why_stale": None, "run": None, "ours": False, "holder": None}
    age = time.time() - holder["started_epoch"]
    limit = holder["time_limit"] + LOCK_GRACE
    here = holder["controller"] == os.uname().nodename
    stale = None
    if here and holder["controller_pid"] > 0 and process_is_gone(holder["controller_pid"]):
        stale = "its controller process %d on this machine is gone" % holder["controller_pid"]
    elif here and os.path.isabs(holder["run"]) and run_has_ended(holder["run"]):
        stale = "its run %s has ended" % holder["run"]
    elif age > limit:
        stale = "it is %s old, past its limit of %s" % (progress.duration(age), progress.duration(limit))
    held = "held by %s process %s for run %s since %s" % tuple(
        rules.shown(holder[key]) for key in ("controller", "controller_pid", "run", "started"))
    return {"fleet_lock": True, "held": held, "stale": stale is not None, "why_stale": stale, "run": holder["run"],
            "ours": options.this_run is not None and holder["run"] == options.this_run, "holder": text}


def cores_measured(path, name):
    """'cpu0 Cortex-A55, cpu4 Cortex-A76' from the record at path, fetched from the host of
    inventory name name, read and checked as bench/report reads it (records.Invalid says why
    not), so that no core is named for a record it skips. The record's label must be name, which
    the playbook gave its runner (record -l): the report names a machine by its label, so a
    record that says it is another host's would show and be compared as that host."""
    rows = judge.validate(records.read(path), None)
    if rows[0]["label"] != name:
        raise records.Invalid("its label is %s, not this host's inventory name" % (
            "missing" if rows[0]["label"] is None else "\"%s\"" % rows[0]["label"]))
    return rules.shown(", ".join("%s %s" % ("cpu%d" % row["cpu"] if row["cpu"] is not None else "unpinned", row["core"])
                            for row in rows))


# What ends a runner at its time limit: GNU timeout's own status (124) once it has stopped it, or
# the signal itself as the runner's status, as busybox's timeout leaves it (TERM, which the
# runner exits on with 143; KILL for one that would not stop).
TIME_LIMIT_STATUSES = {124}
TIME_LIMIT_SIGNALS = {signal.SIGTERM, signal.SIGKILL}
# How the follow on the host says how the run went: "ended STATUS", or "lost" where the watcher
# that waits for the runner is gone and left no status (fleet_lock_script in fleet/lock.yml).
ENDED = re.compile(r"ended ([0-9]{1,3})")
# The runner's own messages among what it said (its progress lines and closing table aside).
RUNNER_SAID = re.compile(r"(?m)^record: .*$")


def ended_by(status):
    """The signal that a run's status says ended it (a shell's 128 + N), or None."""
    try:
        return signal.Signals(status - 128) if status > 128 else None
    except ValueError:
        return None


def run_failure(run):
    """Why the benchmark's run gave no record, from what the playbook noted of it (run: state,
    the follow's first line; said, what the runner wrote on its standard error, its end; msg and
    module_stderr where a module run itself failed), its time limit and the seconds it took as
    the controller saw them (from before it started). A signal is the time limit's only where
    the run lasted that long: a runner killed (or terminated) two seconds in is named so, with
    its duration."""
    def number(key, kinds):
        value = run.get(key)
        return value if isinstance(value, kinds) and not isinstance(value, bool) else None

    def text(key):
        value = run.get(key)
        return value if isinstance(value, str) else ""

    limit, took = number("time_limit", int), number("seconds", (int, float))
    # What the runner said of itself (its progress and closing table aside), or a failed module.
    told = " ".join(RUNNER_SAID.findall(text("said")))[-300:] or text("module_stderr")[-300:]
    told = " ".join(told.split())
    it_said = "; it said: " + told if told else ""
    ended = ENDED.fullmatch(text("state"))
    status = int(ended.group(1)) if ended else None
    stopped = ended_by(status) if status is not None else None
    past_limit = took is not None and limit is not None and took >= limit
    if past_limit and (status in TIME_LIMIT_STATUSES or stopped in TIME_LIMIT_SIGNALS):
        return "took longer than %s (the time limit; -e fleet_time_limit=SECONDS sets it)" % progress.duration(limit)
    after = " after %s" % progress.duration(took) if took is not None else ""
    within = ", within its time limit of %s" % progress.duration(limit) if limit is not None and not past_limit else ""
    if text("state") == "lost":
        return "Run the benchmark: the shell waiting for the runner was stopped%s%s, and left no status%s" % (
            after, within, it_said)
    if status is None:
        return "Run the benchmark: %s%s" % (run.get("msg") or "failed", it_said)
    if stopped is None:
        return "Run the benchmark: the runner exited with status %d%s%s" % (status, after, it_said)
    return "Run the benchmark: the runner was stopped by %s%s%s (status %d)%s" % (
        stopped.name, after, within, status, it_said)


def outcome_line(name, outcome):
    """One host's summary line and its record's path (None without one)."""
    if not isinstance(outcome, dict):
        return "%s: NO RECORD: the host stopped answering during the run" % rules.shown(name), None
    record = outcome.get("record")
    left = "; LEFT BEHIND: %s" % rules.shown(outcome["left_behind"]) if outcome.get("left_behind") else ""
    reason = run_failure(outcome["run"]) if isinstance(outcome.get("run"), dict) else outcome.get("reason", "failed")
    reason = " ".join(str(reason).split())
    if isinstance(record, str) and record:
        try:
            measured = cores_measured(record, name)
        except records.Invalid as problem:
            reason = "the record %s: %s" % (os.path.basename(record), problem)
        else:
            return "%s: record %s (%s), measured: %s%s" % (
                rules.shown(name), rules.shown(os.path.basename(record)), rules.shown(outcome.get("deliverable", "")),
                measured, left), record
    return "%s: NO RECORD: %s%s" % (rules.shown(name), rules.shown(reason), left), None


def summary(options, data):
    try:
        given = json.loads(data)
        hosts, outcomes = given["hosts"], given["outcomes"]
    except (ValueError, KeyError, TypeError, RecursionError):
        raise BadInput("the outcomes must be JSON: {\"hosts\": [...], \"outcomes\": [...]}")
    if not isinstance(hosts, list) or not isinstance(outcomes, list) or len(hosts) != len(outcomes):
        raise BadInput("hosts and outcomes must be lists of one length")
    lines, records = [], []
    for name, outcome in zip(hosts, outcomes):
        line, record = outcome_line(name, outcome)
        lines.append(line)
        if record:
            records.append(record)
    # The playbook's next step reports the records, its page beside the summary, which names it
    # after a blank line: a line of its own, never taken for a host's (one may be named so).
    page = rules.shown(os.path.join(os.path.abspath(options.run), "report.html")) if records else None
    text = "".join(line + "\n" for line in lines) + ("\ncomparison page: %s\n" % page if page else "")
    publish.publish(options.run, [("summary.txt", lambda out: out.write(text))], hidden=".summary.")
    return {"lines": lines, "page": page, "records": records, "without_record": len(hosts) - len(records)}


def arguments():
    parser = argparse.ArgumentParser(prog="controller.py", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    planned = commands.add_parser("plan", help="check n, k, the CPU list and the time limit")
    planned.add_argument("-n", default=str(limits.N_DEFAULT), help="default: n_default of bench/limits, %(default)s")
    planned.add_argument("-k", default=str(limits.K_DEFAULT), help="default: k_default of bench/limits, %(default)s")
    planned.add_argument("-c", dest="cpus", default="")
    planned.add_argument("-t", dest="time_limit", default="")
    planned.add_argument("-a", dest="throughput", default="", help="true: bench/record's throughput rounds too")
    planned.add_argument("--hosts", action="store_true", help="check the host names given on stdin (JSON)")
    planned.add_argument("--kit", help="the deliverables folder, which must exist")
    planned.add_argument("--out", help="the output folder, in which the run's folder is made")
    packed = commands.add_parser("kit", help="pack the runner with the deliverable a machine takes")
    packed.add_argument("--kit", required=True, help="the deliverables folder")
    packed.add_argument("--run", required=True, help="the run's folder, where the tar file is made")
    packed.add_argument("machine", help="the host's uname -m")
    lock = commands.add_parser("lock", help="describe a lock from its holder file (base64 on stdin)")
    lock.add_argument("--this-run", default=None)
    summarised = commands.add_parser("summary", help="write summary.txt from the outcomes (JSON on stdin)")
    summarised.add_argument("--run", required=True)
    return parser.parse_args()


def main():
    options = arguments()
    if options.command == "plan" and (options.kit is None) != (options.out is None):
        print("controller.py: plan takes --kit and --out together", file=sys.stderr)
        return 2
    try:
        if options.command == "plan":
            result = plan(options, sys.stdin.read() if options.hosts else "")
        elif options.command == "kit":
            result = kit(options)
        elif options.command == "lock":
            result = lock_state(options, sys.stdin.read())
        else:
            result = summary(options, sys.stdin.read())
    except (BadInput, kit_file.BadInput) as problem:
        print("controller.py: %s" % problem, file=sys.stderr)
        return 2
    except publish.NotOurs as problem:  # its message shows each name on one line already
        print("controller.py: %s" % problem, file=sys.stderr)
        return 1
    except OSError as problem:
        print("controller.py: %s" % rules.shown(problem), file=sys.stderr)
        return 1
    json.dump(result, sys.stdout)
    print()
    return 0


def run():
    cli.run("controller.py", main)
