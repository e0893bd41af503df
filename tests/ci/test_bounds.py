# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Every command the Python of the tree runs, and every wait, has a
bound named in ramsoak_tools.waiting: a hung tool then fails its case within
the bound instead of holding the whole suite until CI's own limit, and
a bound is changed in one place, by what it waits for.  Read from each
file's syntax tree: a subprocess call with no timeout, a process waited
for with none, a timeout (or a default of one) given as a number, and a
loop that sleeps or runs to a deadline of its own, which is a wait
written by hand beside wait_until."""
import ast
import os
import re

import pytest

from ramsoak_tools.project import ROOT, checkout

# subprocess's calls that wait for the command to end.
RUNS = {"run", "call", "check_call", "check_output"}
# The one loop that sleeps: wait_until's own.
WAITING = "ramsoak_tools/waiting.py"
def numeric(node):
    """Whether NODE is a number or None as written, or sums and products
    of them: no name of a bound in it."""
    return not any(isinstance(n, (ast.Name, ast.Attribute, ast.Call))
                   for n in ast.walk(node))


def clocked(loop):
    """Whether LOOP is a while loop whose test reads the clock: a
    deadline of its own."""
    return isinstance(loop, ast.While) and any(
        isinstance(n, ast.Call) and isinstance(n.func, ast.Attribute) and
        n.func.attr in ("monotonic", "time") for n in ast.walk(loop.test))


def calls(loop, wanted):
    """Whether the body of LOOP calls a function WANTED(call) picks,
    outside functions it defines."""
    todo = list(loop.body)
    while todo:
        node = todo.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef,
                             ast.Lambda, ast.ClassDef)):
            continue
        if isinstance(node, ast.Call) and wanted(ast.unparse(node.func)):
            return True
        todo.extend(ast.iter_child_nodes(node))
    return False


def sleeps(loop):
    return calls(loop, lambda f: f == "sleep" or f.endswith(".sleep"))


def reads(loop):
    """Whether LOOP reads a file descriptor, which blocks until a pty
    or pipe gives something, or for ever."""
    return calls(loop, lambda f: f == "os.read")


def unbounded(source, path="<source>"):
    """What SOURCE runs or waits for without a named bound, each as
    (line, what)."""
    found = []
    for node in ast.walk(ast.parse(source, path)):
        if isinstance(node, (ast.While, ast.For)) and path != WAITING:
            if sleeps(node):
                found.append((node.lineno, "a loop that sleeps: wait "
                              "through wait_until"))
            elif clocked(node):
                found.append((node.lineno, "a loop to a deadline of its "
                              "own: wait through wait_until"))
            elif reads(node):
                found.append((node.lineno, "a loop of blocking reads: "
                              "read through ramsoak_tools.terminal"))
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            args = node.args
            named = list(zip(args.args[len(args.args) - len(args.defaults):],
                             args.defaults)) + \
                list(zip(args.kwonlyargs, args.kw_defaults))
            for arg, default in named:
                if arg.arg in ("timeout", "seconds") and \
                        default is not None and numeric(default):
                    found.append((node.lineno, "%s=%s by default: name it "
                                  "in ramsoak_tools.waiting"
                                  % (arg.arg, ast.unparse(default))))
        if not isinstance(node, ast.Call):
            continue
        keywords = {k.arg: k.value for k in node.keywords}
        if "timeout" in keywords and numeric(keywords["timeout"]):
            found.append((node.lineno, "timeout=%s: name it in "
                          "ramsoak_tools.waiting"
                          % ast.unparse(keywords["timeout"])))
        f = node.func
        if not isinstance(f, ast.Attribute) or "timeout" in keywords:
            continue
        call = ast.unparse(f)
        if f.attr in RUNS and call.startswith("subprocess."):
            found.append((node.lineno, "%s with no timeout" % call))
        elif f.attr == "communicate" or f.attr == "wait" and not node.args:
            found.append((node.lineno, "%s() with no timeout" % call))
    return sorted(found)


def python_files():
    """Every Python file of the checkout, as the lint step finds them:
    by its name, or by the interpreter its first line names (vm/run, the
    VM's job)."""
    found = []
    for path in checkout():
        full = os.path.join(ROOT, path)
        if not os.path.isfile(full) or os.path.islink(full):
            continue
        if path.endswith(".py"):
            found.append(path)
            continue
        with open(full, "rb") as f:
            first = f.readline()
        if re.match(rb"#!.*\bpython3?\b", first):
            found.append(path)
    return sorted(found)


def findings(path):
    with open(os.path.join(ROOT, path)) as f:
        return unbounded(f.read(), path)


CASES = [
    ("subprocess.run(['true'])", "subprocess.run with no timeout"),
    ("subprocess.check_output(['true'], text=True)",
     "subprocess.check_output with no timeout"),
    ("subprocess.run(['true'], timeout=QUERY)", None),
    ("subprocess.run(['true'], timeout=2 * QUERY)", None),
    ("subprocess.run(['true'], timeout=120)",
     "timeout=120: name it in ramsoak_tools.waiting"),
    ("subprocess.run(['true'], timeout=None)",
     "timeout=None: name it in ramsoak_tools.waiting"),
    ("sh('make', timeout=60 * 60)",
     "timeout=60 * 60: name it in ramsoak_tools.waiting"),
    ("process.wait()", "process.wait() with no timeout"),
    ("self.process.wait(timeout=STOP)", None),
    ("out, err = p.communicate(data)", "p.communicate() with no timeout"),
    # A method of the suites' own, given what it waits for.
    ("runtime.wait('soak')", None),
    ("def run(self, script, timeout=900): pass",
     "timeout=900 by default: name it in ramsoak_tools.waiting"),
    ("def quiet(m, *, seconds=120): pass",
     "seconds=120 by default: name it in ramsoak_tools.waiting"),
    ("def run(self, script, timeout=COMMAND): pass", None),
    ("while p.poll() is None:\n    time.sleep(0.1)",
     "a loop that sleeps: wait through wait_until"),
    ("for _ in range(5):\n    if done():\n        break\n    sleep(0.2)",
     "a loop that sleeps: wait through wait_until"),
    ("while True:\n    def later():\n        time.sleep(1)\n    break", None),
    ("while time.monotonic() < deadline:\n    select.select([f], [], [], 1)",
     "a loop to a deadline of its own: wait through wait_until"),
    ("while time.monotonic() - started < seconds:\n    time.sleep(0.1)",
     "a loop that sleeps: wait through wait_until"),
    ("while run.poll() is None:\n    run.communicate(timeout=STOP)", None),
    ("time.sleep(1)", None),
    ("while True:\n    chunk = os.read(master, 4096)\n    if not chunk:\n"
     "        return",
     "a loop of blocking reads: read through ramsoak_tools.terminal"),
    ("for _ in range(3):\n    data += os.read(fd, 1)",
     "a loop of blocking reads: read through ramsoak_tools.terminal"),
    ("def look():\n    return os.read(fd, 65536)", None),
    ("for line in f:\n    lines.append(f.read())", None),
]


@pytest.mark.parametrize("source,what", CASES, ids=[c[0] for c in CASES])
def test_the_check_finds_each_unbounded_run_and_wait_and_only_those(
        source, what):
    assert [w for _, w in unbounded(source)] == ([what] if what else [])


def test_the_loop_of_wait_until_is_the_one_allowed():
    loop = "while True:\n    time.sleep(0.1)"
    assert unbounded(loop, WAITING) == []
    assert unbounded(loop, "tests/recipes/test_x.py") != []


def test_the_files_checked_are_every_python_file_of_the_tree():
    files = python_files()
    for path in ("conftest.py", "ramsoak_tools/waiting.py", "vm/run",
                 "vm/guest/ramsoak-vm-job", "bench/run.py", "release/sbom.py",
                 "container/digests", "tests/ci/test_bounds.py"):
        assert path in files, path
    assert not [p for p in files if p.startswith(("build", "node_modules"))]


def test_every_command_and_wait_of_the_tree_has_a_named_bound():
    found = ["%s:%d: %s" % (path, line, what) for path in python_files()
             for line, what in findings(path)]
    assert found == [], "\n".join(found)
