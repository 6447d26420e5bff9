"""Removes the hosts' benchmark locks when fleet/benchmark.yml is interrupted (Ctrl-C, SIGINT, or SIGTERM):
the play's own clean-up never runs then (a lock left by a run killed otherwise is found stale). Ansible loads it by itself for any playbook in
fleet/ (it sits beside them and needs no enabling).

It tells the playbook who the controller is (this machine's name and the ansible-playbook
process id, for the lock's holder file), follows which hosts started taking a lock and which
released theirs, and when the process exits before the playbook's end it runs fleet/unlock.yml
over the hosts still holding one: that play stops this run's runner and removes the lock, but
only where the holder file names this run.

It also shows how far the run is while the hosts run for minutes: how many hosts are done of all
(their runs ran), how many were unreachable and how many failed otherwise (the lock was busy, the
run failed), each apart and never counted as done; how many runs and throughput rounds of the
benchmark were done, of as many as the hosts have, each host's counted as it goes: the playbook
follows each runner, a module run returning whenever the runner has said more, and the runner
says first how many runs and rounds it will do, then a line for each (its seconds in it). For a
host yet to say, k per core type where fleet_cpus names the CPUs, else "at least" k (one core
type, and one group of rounds with fleet_throughput), since only the host knows its core types.
Then the time since the hosts' play began and the time left: once a host has said a run, each
host that has takes as long again for each run or round left as its own took on average, and
the others as long in all as those; before, the time limit bounds it ("at most"), which is when
the hosts stop at the latest. On a terminal that is one status line, redrawn every second below
Ansible's own output; elsewhere it is a plain line each time a host says a run or a round more,
and each time a host's play ends.

It imports Ansible and the standard library alone. The playbook's tasks are recognised by name: keep these names in step with benchmark.yml.
"""

import atexit
import json
import math
import os
import re
import signal
import subprocess
import sys
import threading
import time

from ansible import context
from ansible.plugins.callback import CallbackBase

NOTE_RUN_TASK = "Note the run for the hosts"
# The tasks that may take a host's lock: the first try, and the one that clears a stale lock.
TAKE_LOCK_TASKS = ("Take the host's benchmark lock", "Clear the stale lock and take the host's benchmark lock")
RELEASE_TASK = "Remove what was copied, and the lock folder that holds it"
START_TASK = "Start the benchmark"
# Its module runs return with the follow's state line ("running", "ended STATUS", "lost") and all
# the runner has said on its standard error so far.
FOLLOW_TASK = "Follow the benchmark"
# bench/record's progress on standard error, piped: the whole before the runs, then one line per
# run and one per throughput round, each with its seconds.
PLAN_LINE = re.compile(r"(?m)^plan: ([0-9]+) runs?, ([0-9]+) throughput rounds?$")
RUN_LINE = re.compile(r"(?m)^cpu .*, run [0-9]+/[0-9]+: ([0-9]+(?:\.[0-9]+)?) s$")
ROUND_LINE = re.compile(r"(?m)^throughput .*, round [0-9]+ of [0-9]+: [0-9]+ copies, ([0-9]+(?:\.[0-9]+)?) s$")
# The task that fails on a host that could not be reached.
UNREACHED_TASK = "Stop on a host that could not be reached"
UNLOCK_PLAYBOOK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "unlock.yml")

# The ansible-playbook options that say how to reach the hosts, passed on to the unlock play.
PASSED_ON = [("remote_user", "--user"), ("private_key_file", "--private-key"), ("connection", "--connection"),
             ("timeout", "--timeout"), ("ssh_common_args", "--ssh-common-args"),
             ("ssh_extra_args", "--ssh-extra-args"), ("forks", "--forks")]


def times(elapsed, left, bound):
    """"1:01 elapsed, about 1:00 left" ("at most" for a bound), with m:ss, or h:mm:ss from an hour:
    the words and times of bench/benchtools/progress.py's times(), which every tool's progress line
    writes. Written here again, as Ansible loads this file by itself, where the package is not on
    Python's path, and no tool edits that path; tests/fleet_test.py holds the lines written here to
    the same format."""
    def duration(seconds):
        seconds = max(0, int(round(seconds)))
        hours, rest = divmod(seconds, 3600)
        return "%d:%02d:%02d" % (hours, rest // 60, rest % 60) if hours else "%d:%02d" % (rest // 60, rest % 60)
    return "%s elapsed, %s %s left" % (duration(elapsed), "at most" if bound else "about", duration(left))


class Progress:
    """Where the fleet's run is: hosts done (their runs ran), unreachable and failed apart; the
    runs and rounds done of those the hosts have, each host's from what it has said so far; the
    time taken and left."""

    def __init__(self, hosts, request, forks):
        self.hosts = hosts
        self.k = int(request["k"])
        self.throughput = bool(request.get("throughput"))
        # With fleet_cpus each CPU named is measured: a host's single-core runs are known before it
        # says. Without, a host has k runs per core type, which it alone knows.
        self.known_types = int(request["core_types"]) if request.get("cpus") else None
        self.limit = int(request["time_limit"])
        self.forks = max(1, forks)
        self.began = time.monotonic()
        self.running = {}  # host: when its runner started
        self.done, self.unreachable, self.failed = set(), set(), set()
        self.over = set()  # hosts whose play ended, each shown once
        self.planned = {}  # host: the runs and rounds its runner said it will do
        self.seconds = {}  # host: the seconds of each run and round it has said so far

    def ended(self):
        return self.done | self.unreachable | self.failed

    def host_runs(self, host):
        self.running.setdefault(host, time.monotonic())

    def host_said(self, host, said):
        """What a host's runner has said so far: its plan, and its runs and rounds with their
        seconds. Whether that counted a run or round more than before."""
        said = said if isinstance(said, str) else ""
        plan = PLAN_LINE.search(said)
        if plan:
            self.planned[host] = int(plan.group(1)) + int(plan.group(2))
        seconds = [float(value) for value in RUN_LINE.findall(said) + ROUND_LINE.findall(said)]
        more = len(seconds) > len(self.seconds.get(host, []))
        if seconds or host in self.seconds:
            self.seconds[host] = seconds
        return more

    def host_ran(self, host, said, ok):
        """A host's runner ended: its runs and rounds as it said them."""
        self.host_said(host, said)
        self.running.pop(host, None)
        (self.done if ok else self.failed).add(host)

    def host_unreachable(self, host):
        self.running.pop(host, None)
        self.unreachable.add(host)

    def host_done(self, host):
        """The host's play ended: where its runner did not end well (the lock was not taken, a step
        before the run failed), it failed."""
        self.running.pop(host, None)
        if host not in self.ended():
            self.failed.add(host)

    def counted(self):
        return sum(len(seconds) for seconds in self.seconds.values())

    def runs_ahead(self):
        """(the runs and rounds the hosts yet to end have still to do, whether that is exact): as a
        host planned them, once it said; before, k a core type where fleet_cpus fixes the types,
        else at least k (one core type), and, with throughput rounds, at least k rounds."""
        ahead, exact = 0, True
        for host in self.hosts:
            if host in self.ended():
                continue
            done = len(self.seconds.get(host, []))
            if host in self.planned:
                ahead += max(0, self.planned[host] - done)
            else:
                ahead += max(0, self.k * ((self.known_types or 1) + (1 if self.throughput else 0)) - done)
                exact = exact and self.known_types is not None and not self.throughput
        return ahead, exact

    def time_left(self, now):
        """Seconds left and whether they are estimated from the runs' own times (else the time
        limit's bound). A host that said its plan and a run takes as long again as its runs so far
        for each one left; each other host as long as the hosts with an estimate take in all;
        the hosts yet to start, as many at once as forks allows, as long too. Before any host has
        said a run, the time limit bounds each host."""
        whole = {}  # host: the seconds its runs and rounds take in all, by what it said
        for host, seconds in self.seconds.items():
            if seconds and (host in self.done or host in self.planned):
                mean = math.fsum(seconds) / len(seconds)
                whole[host] = math.fsum(seconds) + mean * max(0, self.planned.get(host, len(seconds)) - len(seconds))
        per_host = math.fsum(whole.values()) / len(whole) if whole else self.limit
        running = [0.0]
        for host, began in self.running.items():
            seconds = self.seconds.get(host)
            if seconds and host in self.planned:
                running.append(math.fsum(seconds) / len(seconds) * max(0, self.planned[host] - len(seconds)))
            else:
                running.append(max(0.0, per_host - (now - began)))
        waiting = max(0, len(self.hosts) - len(self.ended()) - len(self.running))  # yet to start
        return max(running) + math.ceil(waiting / self.forks) * per_host, bool(whole)

    def line(self):
        now = time.monotonic()
        left, estimated = self.time_left(now)
        done = self.counted()
        ahead, exact = self.runs_ahead()
        apart = "".join(", %d %s" % (len(hosts), word) for hosts, word in ((self.unreachable, "unreachable"),
                                                                           (self.failed, "failed")) if hosts)
        return "fleet: %d of %d hosts done%s, %d of %s%d runs, %s" % (
            len(self.done), len(self.hosts), apart, done, "" if exact or not ahead else "at least ", done + ahead,
            times(now - self.began, left, not estimated))


class StatusLine:
    """A line at the foot of the terminal, redrawn every second: taken away before each of
    Ansible's messages (display is wrapped) and drawn again after it."""

    def __init__(self, display, text):
        self.text = text  # a function that gives the line
        self.pid = os.getpid()
        self.lock = getattr(display, "_lock", None) or threading.RLock()
        self.shown = False
        self.stopped = threading.Event()
        shown_by_ansible = display.display

        def wrapped(*arguments, **settings):
            if os.getpid() != self.pid or settings.get("log_only"):  # a worker, or not on screen
                return shown_by_ansible(*arguments, **settings)
            with self.lock:
                self.erase()
                try:
                    return shown_by_ansible(*arguments, **settings)
                finally:
                    self.draw()
        display.display = wrapped
        threading.Thread(target=self.tick, daemon=True).start()

    def erase(self):
        if self.shown:
            sys.stdout.write("\r\033[K")
            sys.stdout.flush()
            self.shown = False

    def draw(self):
        if self.stopped.is_set():
            return
        try:
            columns = os.get_terminal_size(sys.stdout.fileno()).columns
        except OSError:
            columns = 0
        width = columns - 1 if columns > 20 else 79  # a terminal that gives no size: 80 columns
        sys.stdout.write("\r\033[K" + self.text()[:width])
        sys.stdout.flush()
        self.shown = True

    def tick(self):
        while not self.stopped.wait(1):
            with self.lock:
                self.draw()

    def stop(self):
        with self.lock:
            self.stopped.set()
            self.erase()


def _part(result, name):
    """A task result's task, host or result: public attributes from ansible-core 2.19 on, private
    ones before."""
    part = getattr(result, name, None)
    return part if part is not None and not callable(part) else getattr(result, "_" + name)


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NAME = "fleet_locks"
    CALLBACK_NEEDS_ENABLED = False

    def __init__(self):
        super().__init__()
        # Workers are forked from this process: they read these when writing a holder file.
        os.environ["BENCHMARK_FLEET_CONTROLLER"] = os.uname().nodename
        os.environ["BENCHMARK_FLEET_CONTROLLER_PID"] = str(os.getpid())
        self.run = None
        self.locking = []  # hosts that started taking a lock and have not released it, in order
        self.finished = False
        self.progress = None
        self.status = None
        atexit.register(self.release_after_interruption)
        # SIGTERM is taken as Ctrl-C is (Ansible ends the play, and the locks are removed at
        # exit); then the process ends by SIGTERM itself, status 143.
        self.terminated = False
        self.main = os.getpid()
        signal.signal(signal.SIGTERM, self.on_sigterm)

    def on_sigterm(self, number, frame):
        if os.getpid() != self.main:  # a worker, forked with this handler: it ends as it would have
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            os.kill(os.getpid(), signal.SIGTERM)
            return
        if self.terminated:  # a second SIGTERM while the locks are removed: that goes on
            return
        self.terminated = True
        raise KeyboardInterrupt

    def v2_runner_on_start(self, host, task):
        if task.get_name() in TAKE_LOCK_TASKS and host.get_name() not in self.locking:
            self.locking.append(host.get_name())
        elif task.get_name() == START_TASK and self.progress:
            self.progress.host_runs(host.get_name())

    def v2_runner_on_ok(self, result):
        name = _part(result, "task").get_name()
        if name == NOTE_RUN_TASK:
            facts = _part(result, "result").get("ansible_facts", {})
            self.run = facts.get("fleet_run", self.run)
            self.follow(facts)
        elif name == RELEASE_TASK:
            self.released(_part(result, "host").get_name())
        elif name == FOLLOW_TASK:
            self.ran(result)

    def v2_runner_retry(self, result):
        """A module run of the follow returned while the runner runs: its runs and rounds so far."""
        if _part(result, "task").get_name() == FOLLOW_TASK and self.progress:
            if self.progress.host_said(_part(result, "host").get_name(), _part(result, "result").get("stdout")) \
                    and not self.status:
                self._display.display(self.progress.line())

    def v2_runner_on_failed(self, result, ignore_errors=False):
        name = _part(result, "task").get_name()
        if name == FOLLOW_TASK:
            self.ran(result)
        elif name == UNREACHED_TASK and self.progress:
            self.progress.host_unreachable(_part(result, "host").get_name())

    def v2_runner_on_unreachable(self, result):
        host = _part(result, "host").get_name()
        if _part(result, "task").get_name() in TAKE_LOCK_TASKS and host in self.locking:  # it took none
            self.locking.remove(host)
        if self.progress:
            self.progress.host_unreachable(host)

    def v2_runner_on_skipped(self, result):
        if _part(result, "task").get_name() == RELEASE_TASK:  # the host never took the lock
            self.released(_part(result, "host").get_name())

    def follow(self, facts):
        """Starts showing the progress once the request is known."""
        hosts, request = facts.get("fleet_hosts_matched"), facts.get("fleet_request")
        if not isinstance(hosts, list) or not isinstance(request, dict) or self.progress:
            return
        try:
            self.progress = Progress(hosts, request, int(context.CLIARGS.get("forks") or 5))
        except (KeyError, TypeError, ValueError):
            return
        if sys.stdout.isatty():
            self.status = StatusLine(self._display, self.progress.line)

    def ran(self, result):
        """The follow's last module run: the runner ended (well: "ended 0"), or could not be followed."""
        if self.progress:
            said = _part(result, "result").get("stdout")
            said = said if isinstance(said, str) else ""
            self.progress.host_ran(_part(result, "host").get_name(), said, said.split("\n", 1)[0] == "ended 0")

    def released(self, host):
        if host in self.locking:
            self.locking.remove(host)
        if self.progress and host not in self.progress.over:
            self.progress.over.add(host)
            self.progress.host_done(host)
            if not self.status:
                self._display.display(self.progress.line())

    def v2_playbook_on_stats(self, stats):
        self.finished = True
        if self.status:
            self.status.stop()

    def release_after_interruption(self):
        try:
            self.release_locks()
        finally:
            if self.terminated and os.getpid() == self.main:
                sys.stdout.flush()
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                os.kill(os.getpid(), signal.SIGTERM)

    def release_locks(self):
        if self.status:
            self.status.stop()
        if self.finished or not self.run or not self.locking or not os.path.isdir(self.run):
            return
        # The run folder keeps the list: it marks the run as ended (a lock naming it is stale)
        # and is the unlock play's input, for a rerun by hand should this one fail.
        marker = os.path.join(self.run, "interrupted")
        with open(marker, "w", encoding="utf-8") as out:
            json.dump({"fleet_unlock_hosts": self.locking, "fleet_unlock_run": self.run}, out)
        self._display.display("Interrupted: removing this run's locks on %d host(s)" % len(self.locking))
        command = [sys.executable, sys.argv[0], UNLOCK_PLAYBOOK]
        for source in context.CLIARGS.get("inventory") or ():
            command += ["--inventory", source]
        for extra in context.CLIARGS.get("extra_vars") or ():
            command += ["--extra-vars", extra]
        for key, option in PASSED_ON:
            if context.CLIARGS.get(key) not in (None, ""):
                command += [option, str(context.CLIARGS[key])]
        command += ["--extra-vars", "@" + marker]
        try:
            unlocked = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=600)
        except (OSError, subprocess.SubprocessError, KeyboardInterrupt) as problem:
            self._display.error("could not remove the locks (%s): run ansible-playbook %s -e @%s"
                                % (problem.__class__.__name__, UNLOCK_PLAYBOOK, marker))
            return
        if unlocked.returncode == 0:
            self._display.display("Removed the locks this run held")
        else:
            self._display.error("some locks could not be removed (see below); rerun: ansible-playbook -i INVENTORY "
                                "%s -e @%s\n%s" % (UNLOCK_PLAYBOOK, marker, unlocked.stdout[-3000:]))
