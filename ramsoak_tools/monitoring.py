# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The alert recipe of docs/recipes.md, played once: process-exporter and
Prometheus started on loopback with the commands and files of the
document, then the soak run past the threshold while its resident memory
is read from /proc and the alert's state from Prometheus's API.  The
recipes' test holds the result to the document's window, and
bench/plot_alert.py draws it."""
import json
import os
import re
import shlex
import shutil
import subprocess
import time
import urllib.parse
import urllib.request

import yaml

from ramsoak_tools import docs
from ramsoak_tools.net import free_port
from ramsoak_tools.project import DEBIAN_ROOTS, ROOT
from ramsoak_tools.waiting import (ALERTING, ANSWER, INSTALL, SERVER,
                                   SHUTDOWN, STOP, wait_until)

PROMETHEUS_DOCS = os.path.join(ROOT, "docs", "prometheus")
# The ports the document gives, and the alert's name.
EXPORTER_PORT, PROMETHEUS_PORT = 19256, 19090
ALERT = "SoakResidentAbove200MiB"
# Debian's packages that give the programs.
PACKAGES = ("prometheus", "prometheus-process-exporter")
MIB = 1 << 20
# How often the soak's memory and the alert's state are read.
SAMPLE, POLL = 0.005, 0.05


def commands(lead):
    """The indented block of docs/recipes.md that first follows the
    sentence LEAD: its lines."""
    return docs.block("recipes.md", lead)


def unpack(package, where, env):
    """Debian's PACKAGE of this machine's suite, unpacked into WHERE and
    never started as a service, its usr/bin put first on env's PATH."""
    done = subprocess.run([DEBIAN_ROOTS, "fetch",
                           where, package], capture_output=True, text=True,
                          timeout=INSTALL)
    if done.returncode != 0:
        shutil.rmtree(where, ignore_errors=True)
        raise RuntimeError("%s could not be had: %s" % (package, done.stderr))
    env["PATH"] = os.path.join(where, "usr", "bin") + os.pathsep + env["PATH"]


def get(url):
    with urllib.request.urlopen(url, timeout=ANSWER) as r:
        return r.read()


class server:
    """A command that runs until it is stopped, in a process group of
    its own, ready once URL answers."""

    def __init__(self, command, env, cwd, url, log):
        self.command = command
        self.log = open(log, "w")
        self.process = subprocess.Popen(
            ["bash", "-c", "exec " + command], env=env, cwd=cwd,
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        def answers():
            try:
                get(url)
                return True
            except OSError:
                # Ended: it never will.
                return self.process.poll() is not None and "ended"
        if wait_until(answers, SERVER) is not True:
            self.stop()
            with open(log) as f:
                raise RuntimeError("%s did not start: %s" % (command, f.read()))

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            try:
                self.process.wait(timeout=SHUTDOWN)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait(timeout=STOP)
        self.log.close()


class settings:
    """The figures of the model's files: the threshold and for: of the
    rule, the scrape and evaluation intervals."""

    def __init__(self, folder=PROMETHEUS_DOCS):
        with open(os.path.join(folder, "soak.rules.yml")) as f:
            rule = yaml.safe_load(f)["groups"][0]["rules"][0]
        with open(os.path.join(folder, "prometheus.yml")) as f:
            config = yaml.safe_load(f)["global"]
        self.threshold = eval_bytes(rule["expr"].split(">", 1)[1])
        self.hold = seconds(rule["for"])
        self.scrape = seconds(config["scrape_interval"])
        self.evaluation = seconds(config["evaluation_interval"])

    def window(self, crossed):
        """When the alert must fire, for a crossing at CROSSED."""
        return (crossed + self.hold,
                crossed + self.scrape + 2 * self.evaluation + self.hold)


def eval_bytes(expression):
    """A product of integers, as the rule writes its threshold."""
    value = 1
    for factor in expression.split("*"):
        value *= int(factor)
    return value


def seconds(duration):
    found = re.fullmatch(r"(\d+)s", duration)
    assert found, duration
    return int(found.group(1))


class monitoring:
    """process-exporter and Prometheus as the document starts them, on
    free ports, with a copy of the model's files that names those ports,
    in WORK; AS_WRITTEN, on the document's own ports, as a user runs
    them.  stop() ends both."""

    def __init__(self, env, work, as_written=False):
        self.exporter_port, self.port = (EXPORTER_PORT, PROMETHEUS_PORT) \
            if as_written else (free_port(), free_port())
        self.cwd = work
        docs = os.path.join(work, "docs", "prometheus")
        shutil.rmtree(docs, ignore_errors=True)
        shutil.copytree(PROMETHEUS_DOCS, docs)
        config = os.path.join(docs, "prometheus.yml")
        with open(config) as f:
            text = f.read()
        with open(config, "w") as f:
            f.write(self.ported(text))
        self.url = "http://127.0.0.1:%d" % self.port
        # The storage that the document's mktemp makes, in WORK too.
        env = dict(env, TMPDIR=work)
        exporter, prometheus = commands("starts a pair of its own beside them")
        self.servers = []
        self.servers.append(server(
            self.ported(exporter.rstrip(" &")), env, work,
            "http://127.0.0.1:%d/metrics" % self.exporter_port,
            os.path.join(work, "exporter.log")))
        self.servers.append(server(
            self.ported(prometheus.rstrip(" &")), env, work,
            self.url + "/-/ready", os.path.join(work, "prometheus.log")))
        self.wait_for_target()

    def ported(self, text):
        return text.replace("127.0.0.1:%d" % EXPORTER_PORT,
                            "127.0.0.1:%d" % self.exporter_port).replace(
            "127.0.0.1:%d" % PROMETHEUS_PORT, "127.0.0.1:%d" % self.port)

    def api(self, path, **query):
        url = self.url + "/api/v1/" + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        body = json.loads(get(url))
        assert body["status"] == "success", body
        return body["data"]

    def wait_for_target(self):
        def up():
            targets = self.api("targets")["activeTargets"]
            return targets and all(t["health"] == "up" for t in targets)
        if not wait_until(up, SERVER, interval=0.2):
            raise RuntimeError("Prometheus never scraped process-exporter")

    def alert_state(self):
        for alert in self.api("alerts")["alerts"]:
            if alert["labels"].get("alertname") == ALERT:
                return alert["state"]
        return None

    def stop(self):
        for s in reversed(self.servers):
            s.stop()


def resident(pid):
    """VmRSS of a process, in bytes, or None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def soaks(but=None):
    """The pids of the ramsoak processes here, but one: process-exporter
    counts every one in its group."""
    found = set()
    for pid in os.listdir("/proc"):
        if pid.isdigit() and int(pid) != but:
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if f.read().strip() == "ramsoak":
                        found.add(int(pid))
            except OSError:
                pass
    return found


def quiet(m, seconds=ALERTING):
    """Waits until no other ramsoak runs and the alert is inactive."""
    if not wait_until(lambda: not soaks() and m.alert_state() is None,
                      seconds, interval=0.5):
        raise RuntimeError("other ramsoak processes run here (%s): the "
                           "exporter would count them" % sorted(soaks()))


def soak(m, env, threshold):
    """The document's soak, run under M: its exit status, and the
    seconds from its start of each sample of its resident memory, of
    the last sample at or below THRESHOLD and the first above it (the
    crossing lies between), and of each change of the alert's state; and
    any other ramsoak seen meanwhile."""
    quiet(m)
    command = commands("Then run the soak")[0]
    argv = shlex.split(command.split(">")[0])
    argv[0] = shutil.which(argv[0], path=env["PATH"])
    started = time.monotonic()
    wall = time.time()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, env=env)
    run = {"started": wall, "samples": [], "below": 0.0, "crossed": None,
           "states": [], "others": set()}
    polled = 0.0
    state = None

    def over():
        # Every SAMPLE, until the soak has ended past the threshold and
        # the alert is inactive again.
        nonlocal polled, state
        now = time.monotonic() - started
        rss = resident(process.pid) if process.poll() is None else None
        if rss is not None:
            run["samples"].append((now, rss))
            if run["crossed"] is None:
                if rss > threshold:
                    run["crossed"] = now
                else:
                    run["below"] = now
        if now - polled >= POLL:
            polled = now
            run["others"] |= soaks(but=process.pid)
            seen = m.alert_state()
            if seen != state:
                state = seen
                run["states"].append((time.monotonic() - started, seen))
        return process.poll() is not None and state is None and \
            run["crossed"] is not None
    if not wait_until(over, ALERTING, interval=SAMPLE):
        process.kill()
    run["status"] = process.wait(timeout=STOP)
    run["ended"] = time.time()
    return run


def first(run, state):
    return next((t for t, s in run["states"] if s == state), None)
