# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Every command the Python suites run, and every wait, has a bound
named in ramsoak_tools.waiting: a hung tool then fails its case within
the bound instead of holding the whole suite until CI's own limit, and
a bound is changed in one place, by what it waits for.  Read from each
file's syntax tree: a subprocess call with no timeout, a process waited
for with none, a timeout (or a default of one) given as a number, and a
loop that sleeps or runs to a deadline of its own, which is a wait
written by hand beside wait_until."""
import ast
import glob
import os

import pytest

from ramsoak_tools.project import ROOT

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


def sleeps(loop):
    """Whether the body of LOOP calls sleep, outside functions it
    defines."""
    todo = list(loop.body)
    while todo:
        node = todo.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef,
                             ast.Lambda, ast.ClassDef)):
            continue
        if isinstance(node, ast.Call):
            f = node.func
            name = f.attr if isinstance(f, ast.Attribute) else \
                getattr(f, "id", None)
            if name == "sleep":
                return True
        todo.extend(ast.iter_child_nodes(node))
    return False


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


def suites():
    """The Python of the suites and of their package, from the top of
    the checkout."""
    paths = ["conftest.py"] + glob.glob("tests/**/*.py", root_dir=ROOT,
                                        recursive=True) + \
        glob.glob("ramsoak_tools/*.py", root_dir=ROOT)
    return sorted(paths)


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
]


@pytest.mark.parametrize("source,what", CASES, ids=[c[0] for c in CASES])
def test_the_check_finds_each_unbounded_run_and_wait_and_only_those(
        source, what):
    assert [w for _, w in unbounded(source)] == ([what] if what else [])


def test_the_loop_of_wait_until_is_the_one_allowed():
    loop = "while True:\n    time.sleep(0.1)"
    assert unbounded(loop, WAITING) == []
    assert unbounded(loop, "tests/recipes/test_x.py") != []


def test_every_command_and_wait_of_the_suites_has_a_named_bound():
    found = ["%s:%d: %s" % (path, line, what) for path in suites()
             for line, what in findings(path)]
    assert found == [], "\n".join(found)
