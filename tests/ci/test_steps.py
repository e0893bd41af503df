# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The graph of CI's steps, .ci/Makefile, is the one place they are
written: .ci/run has a function for each and no other, each step needs
only steps before it, the steps that use the container tools'
machine-wide state are the ones run one at a time, and
docs/maintainers/checks.md's table is the list as .ci/run prints it.

The whole run's promises are held on a copy of .ci/run and the graph
whose steps are fakes that record when they ran and in which scheduling
class: the first steps alone first, the container steps never side by
side, each VM after what it needs, the host's steps in the idle class,
every step's times, and a failed or killed step named while the others
go on."""
import os
import re
import shutil
import signal
import subprocess

import pytest

from ramsoak_tools.project import ROOT
from ramsoak_tools.shell import sh
from ramsoak_tools.waiting import QUERY, wait_until

RUN = os.path.join(ROOT, ".ci", "run")
# What a whole run makes ahead, beside its steps.
AHEAD = ["debian-root", "vm-disk"]


def table():
    """The rows of .ci/run --table, as lists of their cells."""
    lines = sh("bash", RUN, "--table").stdout.splitlines()[2:]
    return [[cell.strip() for cell in line.strip("|").split("|")]
            for line in lines]


def steps():
    return [row[0] for row in table()]


def test_every_step_has_its_function_and_no_function_is_left_over():
    with open(RUN) as f:
        functions = re.findall(r"(?m)^step_(\w+)\(\)", f.read())
    assert functions == steps()


def test_each_step_needs_only_steps_before_it():
    seen = set()
    for name, needs, *_ in table():
        for need in needs.split():
            assert need == "-" or need in seen, (name, need)
        seen.add(name)


def test_the_steps_that_keep_the_container_state_run_one_at_a_time():
    # Each makes the folders scripts/private-state makes private where
    # they are missing and removes them after, and compares the state before and after: two at
    # once would see each other's.
    with open(RUN) as f:
        bodies = dict(re.findall(r"(?ms)^step_(\w+)\(\) \{\n(.*?)^\}", f.read()))
    keeping = {name for name in bodies if "keeping_container_state" in bodies[name]}
    apart = {name for name, _, how, _ in table()
             if how == "one container step at a time"}
    assert keeping and keeping == apart


def test_the_checks_page_gives_the_steps_as_listed():
    listed = sh("bash", RUN, "--table").stdout
    with open(os.path.join(ROOT, "docs", "maintainers", "checks.md")) as f:
        page = f.read()
    assert listed in page, "docs/maintainers/checks.md: paste the output of .ci/run --table"


def test_an_unknown_step_is_refused_with_the_list():
    done = sh("bash", RUN, "no-such-step", check=False)
    assert done.returncode == 1
    assert "no step no-such-step; the steps: tools build" in done.stderr


# A step's stand-in: it logs its start, with its scheduling class, and
# its end, as seconds since the epoch; then, as FAKE_FAIL, FAKE_HANG,
# FAKE_BURN and FAKE_SLOW name it, fails, sleeps until killed (its pid
# in FAKE_LOG.NAME.pid), spends a second and a half of processor time,
# or takes three seconds.
FAKE = r"""#!/usr/bin/env bash
set -eu
step="$1"
class="$(chrt -p $$ | sed -n 's/.*policy: //p')"
echo "$step start $(date +%s.%N) $class" >>"$FAKE_LOG"
case " ${FAKE_HANG:-} " in *" $step "*)
	echo $$ >"$FAKE_LOG.$step.pid"
	exec sleep 300
esac
case " ${FAKE_BURN:-} " in *" $step "*)
	python3 -c 'import time
while time.process_time() < 1.5: pass'
esac
case " ${FAKE_SLOW:-} " in
*" $step "*) sleep 3 ;;
*) sleep 0.2 ;;
esac
echo "$step end $(date +%s.%N)" >>"$FAKE_LOG"
case " ${FAKE_FAIL:-} " in *" $step "*)
	echo "$step failed: the cause"
	exit 3
esac
"""


def normal_class():
    """Out of the idle class, where it may, as in the lint step, which
    runs in it."""
    try:
        os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
    except PermissionError:
        pass


@pytest.fixture
def fake(tmp_path):
    """A tree of .ci/run and .ci/Makefile as they are, whose steps are
    the stand-in above, and a run of it, as (run, log): run(*args, **env)
    gives the finished process, and log() the fakes' lines."""
    for name in (".ci/Makefile", "scripts/lib.sh", "ARCHITECTURES"):
        os.makedirs(tmp_path / os.path.dirname(name), exist_ok=True)
        shutil.copy(os.path.join(ROOT, name), tmp_path / name)
    with open(RUN) as f:
        run = re.sub(r"(?ms)^step_(\w+)\(\) \{\n.*?^\}",
                     r'step_\1() {\n\t"$FAKE_STEP" \1\n}', f.read())
    (tmp_path / ".ci" / "run").write_text(run)
    (tmp_path / "fake").write_text(FAKE)
    # The Debian root and the VMs' disk made ahead, logged as steps.
    (tmp_path / "scripts" / "debian-roots").write_text(
        '#!/bin/sh\n[ "$1" != cache ] || exec "$FAKE_STEP" debian-root\n')
    os.makedirs(tmp_path / "vm")
    (tmp_path / "vm" / "image").write_text(
        '#!/bin/sh\nexec "$FAKE_STEP" vm-disk\n')
    for script in ("fake", "scripts/debian-roots", "vm/image"):
        os.chmod(tmp_path / script, 0o755)
    log = tmp_path / "log"
    # The statuses of a whole run around this one, as the lint step's
    # tests/ci sees them: every step passed.
    outer = tmp_path / "outer"
    outer.mkdir()
    for step in steps():
        (outer / step).write_text("0\n")

    def environment(**env):
        return dict(os.environ, FAKE_STEP=str(tmp_path / "fake"),
                    FAKE_LOG=str(log), CI_RESULTS=str(outer), **env)

    def start(*args, **env):
        return subprocess.Popen(["bash", str(tmp_path / ".ci" / "run"), *args],
                                env=environment(**env), cwd=tmp_path,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, preexec_fn=normal_class)

    def run_it(*args, **env):
        return sh("bash", str(tmp_path / ".ci" / "run"), *args, check=False,
                  timeout=QUERY, env=environment(**env), preexec_fn=normal_class)

    def lines():
        if not log.exists():
            return {}
        runs = {}
        for line in log.read_text().splitlines():
            step, what, at, *class_ = line.split()
            runs.setdefault(step, {}).setdefault(what, []).append(float(at))
            if class_:
                runs[step]["class"] = class_[0]
        return runs

    run_it.start = start
    run_it.tree = tmp_path
    return run_it, lines


def test_a_whole_run_keeps_the_order_and_classes_of_its_steps(fake):
    run, log = fake
    done = run()
    assert done.returncode == 0, done.stdout + done.stderr
    runs = log()
    # Every step ran once, the first steps too, which the whole graph's
    # make calls again.
    assert sorted(runs) == sorted(steps() + AHEAD)
    for step, times in runs.items():
        assert len(times["start"]) == len(times["end"]) == 1, step
    start = {step: times["start"][0] for step, times in runs.items()}
    end = {step: times["end"][0] for step, times in runs.items()}
    # The first steps alone, one after another; the Debian root and the
    # VMs' disk made beside them from the tools' end on.
    first = ["tools", "build", "recipes"]
    for before, after in zip(first, first[1:]):
        assert end[before] <= start[after]
    for ahead in AHEAD:
        assert end["tools"] <= start[ahead], ahead
    for step in set(steps()) - set(first):
        assert end["recipes"] <= start[step], step
    # The container steps never side by side, nor the host's.
    host = {"clang", "sanitize", "static", "dist", "cross", "kubernetes",
            "newcomer", "bench", "lint"}
    for group in ({"image", "release"}, host):
        ordered = sorted(group, key=start.get)
        for before, after in zip(ordered, ordered[1:]):
            assert end[before] <= start[after], (before, after)
    # Each VM after what it needs, and the recipes' beside the image
    # and the release, which it does not need.
    for vm, needs in (("vm_recipes", ("tools", "build")),
                      ("vm_image", ("tools", "build", "image", "release"))):
        for need in needs:
            assert end[need] <= start[vm], (vm, need)
    assert start["vm_recipes"] < end["image"]
    # The host's steps in the idle class, the others in the class the
    # run was started in.
    started_in = sh("sh", "-c", "chrt -p $$ | sed -n 's/.*policy: //p'",
                    preexec_fn=normal_class).stdout.strip()
    for step in steps():
        assert runs[step]["class"] == ("SCHED_IDLE" if step in host
                                       else started_in), step
    # Several steps at a time after the first ones.
    rest = set(steps()) - set(first)
    assert any(start[a] < end[b] and start[b] < end[a]
               for a in rest for b in rest if a < b)


def test_the_vms_start_once_their_needs_end_while_the_host_steps_go_on(fake):
    # Steps that wait for a slot must not hold back the VMs, which take
    # the longest, once their needs have ended.
    run, log = fake
    done = run(FAKE_SLOW="cross newcomer")
    assert done.returncode == 0, done.stdout + done.stderr
    runs = log()
    for vm in ("vm_recipes", "vm_image"):
        for slow in ("cross", "newcomer"):
            assert runs[vm]["start"][0] < runs[slow]["end"][0], (vm, slow)


def test_each_step_says_its_time_and_processor_time(fake):
    run, _ = fake
    done = run(FAKE_BURN="bench")
    assert done.returncode == 0, done.stdout + done.stderr
    times = dict(re.findall(r"(?m)^== (\w+): (\d+ s, \d+) s of processor time$",
                            done.stdout))
    assert sorted(times) == sorted(steps())
    wall, processor = (int(n) for n in times["bench"].split(" s, "))
    assert wall >= 1 and processor >= 1, times["bench"]


# A failed step, the steps that need it, left out, and the run failing
# after all the others have run.
FAILURES = [
    ("clang", {"lint"}),
    ("build", {"recipes", "dist", "vm_recipes", "vm_image"}),
    ("image", {"vm_image"}),
]


@pytest.mark.parametrize("failing, left_out", FAILURES)
def test_a_failed_step_is_named_and_the_others_go_on(fake, failing, left_out):
    run, log = fake
    done = run(FAKE_FAIL=failing)
    assert done.returncode == 1
    assert sorted(log()) == sorted(set(steps()) - left_out | set(AHEAD))
    summary = done.stdout[done.stdout.rindex("\n== " + failing + ": failed\n"):]
    for step in left_out:
        assert "== " + step + ": not run" in summary
    assert "== " + failing + ": failed, with status 3" in done.stdout
    # Its cause again at the very end, where the reader of a long run's
    # last lines looks.
    assert re.search(r"\n== %s: the last \d+ lines of its output\n"
                     r"(.*\n)*%s failed: the cause\n\Z" % (failing, failing),
                     done.stdout), done.stdout[-2000:]


def processes():
    """Every process, as {pid: (parent pid, command name)}."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/" + pid + "/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        found[int(pid)] = (int(stat[stat.rindex(")") + 2:].split()[1]), name)
    return found


# A step killed whole, from the process make started for it down: the
# run ends, failing, naming it, where a scheduler that waits for a
# step's word would wait for ever.
@pytest.mark.parametrize("killed, left_out", [
    ("release", {"vm_image"}),
    ("build", {"recipes", "dist", "vm_recipes", "vm_image"}),
])
def test_a_killed_step_fails_the_run_instead_of_hanging_it(fake, killed, left_out):
    run, log = fake
    running = run.start(FAKE_HANG=killed)
    pid_file = run.tree / ("log." + killed + ".pid")
    written = lambda: pid_file.exists() and pid_file.read_text().strip()
    assert wait_until(lambda: written() or running.poll() is not None,
                      QUERY) and written()
    fake_pid = int(pid_file.read_text())
    table_ = processes()
    step = fake_pid
    while table_[table_[step][0]][1] != "make":
        step = table_[step][0]
    doomed, pid = [], fake_pid
    while pid != step:
        doomed.append(pid)
        pid = table_[pid][0]
    for pid in [step] + doomed[::-1]:
        os.kill(pid, signal.SIGKILL)
    output, _ = running.communicate(timeout=QUERY)
    assert running.returncode == 1
    assert "== " + killed + ": failed, its process killed" in output
    ran = set(log())
    assert ran == set(steps()) - left_out | set(AHEAD)
    for step in left_out:
        assert "== " + step + ": not run" in output


# `.ci/run STEP` runs the steps it needs whose folders are not all
# there yet, then STEP, even where its own folder is there.
@pytest.mark.parametrize("folders, step, ran", [
    ([], "dist", ["tools", "build", "static", "dist"]),
    (["build"], "dist", ["tools", "static", "dist"]),
    (["build", "build-static"], "dist", ["tools", "dist"]),
    (["build", "build-container", "build-release"], "vm_image",
     ["tools", "vm_image"]),
    (["build"], "vm_recipes", ["tools", "vm_recipes"]),
    (["build-clang"], "clang", ["tools", "clang"]),
])
def test_one_step_runs_after_the_needs_whose_folders_are_missing(
        fake, folders, step, ran):
    run, log = fake
    for folder in folders:
        os.mkdir(run.tree / folder)
    done = run(step)
    assert done.returncode == 0, done.stdout + done.stderr
    runs = log()
    assert sorted(runs, key=lambda name: runs[name]["start"]) == ran


def test_one_step_stops_at_a_failed_need(fake):
    run, log = fake
    done = run("dist", FAKE_FAIL="static")
    assert done.returncode != 0
    assert "dist" not in log()
    assert "== static: failed, with status 3" in done.stdout
