# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""An alert with a deadline: promtool passes the model's rules and their
unit test, and catches a rule that fires late; a live soak past the
threshold, under process-exporter and Prometheus on loopback, fires the
alert within the window docs/recipes.md gives, and never before the
ramp crosses the threshold.  Where Debian's packages are installed and
systemd runs their own services (the VM), the recipe runs again as
written, on its own ports, beside them."""
import os
import shutil
import subprocess

import pytest

from ramsoak_tools import monitoring
from ramsoak_tools.waiting import QUERY
from tests.recipes.shared import lacking

pytestmark = [pytest.mark.server]

# ramsoak's pause after each block, in seconds.
PAUSE = 0.020
# The programs the packages give.
PROGRAMS = ("prometheus", "promtool", "prometheus-process-exporter")
# Each package's own service, and the port it listens on.
SERVICES = {"prometheus": 9090, "prometheus-process-exporter": 9256}


@pytest.fixture(scope="module")
def tools(debian_tools):
    # Installed, as a user has them; else unpacked, never started.
    if not all(map(shutil.which, PROGRAMS)):
        debian_tools(*monitoring.PACKAGES)


def run(command, env, cwd):
    return subprocess.run(["bash", "-c", command], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=QUERY)


def test_promtool_passes_the_rules_and_their_unit_test(tools, env):
    for command in monitoring.commands("Check the rules"):
        done = run(command, env, monitoring.ROOT)
        assert done.returncode == 0, command + "\n" + done.stdout + \
            done.stderr
        assert "SUCCESS" in done.stdout, done.stdout


@pytest.mark.parametrize("change", [("for: 2s", "for: 3s"),
                                    ("> 200 *", "> 300 *")],
                         ids=["a longer for", "a higher threshold"])
def test_the_unit_test_fails_a_rule_that_fires_late(tools, env, scratch,
                                                    change):
    copy = os.path.join(scratch, "late", "docs", "prometheus")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(monitoring.PROMETHEUS_DOCS, copy)
    rules = os.path.join(copy, "soak.rules.yml")
    with open(rules) as f:
        text = f.read()
    assert change[0] in text
    with open(rules, "w") as f:
        f.write(text.replace(*change))
    unit_test = monitoring.commands("Check the rules")[1]
    done = run(unit_test, env, os.path.dirname(os.path.dirname(copy)))
    assert done.returncode != 0, done.stdout
    assert "FAILED" in done.stdout + done.stderr


@pytest.fixture
def prometheus(tools, env, scratch):
    m = monitoring.monitoring(env, os.path.join(scratch, "live"))
    yield m
    m.stop()


def test_the_alert_fires_within_the_window_and_not_before_the_crossing(
        prometheus, env):
    s = monitoring.settings()
    soak = monitoring.soak(prometheus, env, s.threshold)
    assert soak["status"] == 0
    assert not soak["others"], "other ramsoak processes ran meanwhile, " \
        "and the exporter counted them"
    crossed = soak["crossed"]
    assert crossed is not None, "the soak never crossed the threshold"
    # N blocks take at least N pauses: S is at most what the soak held
    # at its first sample, a MiB for a block perhaps written by then.
    held = soak["samples"][0][1]
    blocks = (s.threshold - held) // monitoring.MIB - 1
    assert crossed >= blocks * PAUSE
    pending, firing = (monitoring.first(soak, state)
                       for state in ("pending", "firing"))
    assert firing is not None, soak["states"]
    # The crossing lies between the last sample below and the first
    # above; the poll sees a state up to POLL after it is taken.
    early, late = s.window(soak["below"])[0], s.window(crossed)[1]
    assert early <= firing <= late + monitoring.POLL, \
        (soak["below"], crossed, soak["states"])
    assert pending is None or pending >= soak["below"]


def active(unit):
    return subprocess.run(["systemctl", "is-active", unit],
                          capture_output=True, text=True,
                          timeout=QUERY).stdout.strip()


@pytest.mark.vm
def test_the_recipe_runs_as_written_beside_the_packages_own_services(
        tools, env, scratch):
    if not os.path.isdir("/run/systemd/system"):
        lacking("systemd is not init here: no package service runs")
    for unit in SERVICES:
        if active(unit) != "active":
            lacking("%s is not installed with its service running" % unit)
    m = monitoring.monitoring(env, os.path.join(scratch, "beside"),
                              as_written=True)
    try:
        soak = monitoring.soak(m, env, monitoring.settings().threshold)
    finally:
        m.stop()
    assert soak["status"] == 0
    assert monitoring.first(soak, "firing") is not None, soak["states"]
    # The packages' services went on, each answering on its own port.
    for unit, port in SERVICES.items():
        assert active(unit) == "active", unit
        assert monitoring.get("http://127.0.0.1:%d/metrics" % port)
