"""Removes the hosts' benchmark locks when fleet/benchmark.yml is interrupted (Ctrl-C, SIGINT):
the play's own clean-up never runs then (a lock left by a run killed otherwise is found stale). Ansible loads it by itself for any playbook in
fleet/ (it sits beside them and needs no enabling).

It tells the playbook who the controller is (this machine's name and the ansible-playbook
process id, for the lock's holder file), follows which hosts started taking a lock and which
released theirs, and when the process exits before the playbook's end it runs fleet/unlock.yml
over the hosts still holding one: that play stops this run's runner and removes the lock, but
only where the holder file names this run.

The playbook's tasks are recognised by name: keep these names in step with benchmark.yml.
"""

import atexit
import importlib.util
import json
import os
import subprocess
import sys

from ansible import context
from ansible.plugins.callback import CallbackBase

NOTE_RUN_TASK = "Note the run for the hosts"
TAKE_LOCK_TASK = "Take the host's benchmark lock"
RELEASE_TASK = "Remove what was copied, and the lock folder that holds it"
UNLOCK_PLAYBOOK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "unlock.yml")


def _remove_own_bytecode():
    """Ansible imports this file with bytecode caching on: keep the source tree free of it."""
    cached = importlib.util.cache_from_source(os.path.abspath(__file__))
    try:
        os.remove(cached)
        os.rmdir(os.path.dirname(cached))
    except OSError:
        pass  # not written, or the folder holds more


_remove_own_bytecode()
# The ansible-playbook options that say how to reach the hosts, passed on to the unlock play.
PASSED_ON = [("remote_user", "--user"), ("private_key_file", "--private-key"), ("connection", "--connection"),
             ("timeout", "--timeout"), ("ssh_common_args", "--ssh-common-args"),
             ("ssh_extra_args", "--ssh-extra-args"), ("forks", "--forks")]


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
        atexit.register(self.release_after_interruption)

    def v2_runner_on_start(self, host, task):
        if task.get_name() == TAKE_LOCK_TASK and host.get_name() not in self.locking:
            self.locking.append(host.get_name())

    def v2_runner_on_ok(self, result):
        name = _part(result, "task").get_name()
        if name == NOTE_RUN_TASK:
            self.run = _part(result, "result").get("ansible_facts", {}).get("fleet_run", self.run)
        elif name == RELEASE_TASK:
            self.released(_part(result, "host").get_name())

    def v2_runner_on_skipped(self, result):
        if _part(result, "task").get_name() == RELEASE_TASK:  # the host never took the lock
            self.released(_part(result, "host").get_name())

    def released(self, host):
        if host in self.locking:
            self.locking.remove(host)

    def v2_playbook_on_stats(self, stats):
        self.finished = True

    def release_after_interruption(self):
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
