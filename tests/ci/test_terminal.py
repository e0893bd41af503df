# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The one way the suites run a command at a terminal: its lines as they
come, not at its end; its status as a shell gives it; a run past its
bound killed, not waited for; and a prompt answered where it asks."""
import time

import pytest

from ramsoak_tools.terminal import terminal
from ramsoak_tools.waiting import QUERY


@pytest.mark.parametrize("script, seconds, status, printed", [
    ("printf 'one\\ntwo\\n'", QUERY, 0, ["one", "two"]),
    ("echo gone; exit 3", QUERY, 3, ["gone"]),
    ("echo gone; kill -TERM $$", QUERY, 143, ["gone"]),
    # Past its bound: killed, not waited for, as a shell tells SIGKILL.
    ("echo slow; exec sleep 600", 1, 137, ["slow"]),
])
def test_the_status_and_the_lines(script, seconds, status, printed):
    run = terminal(["bash", "-c", script])
    started = time.monotonic()
    assert run.status(seconds) == status
    assert time.monotonic() - started < 300
    assert run.printed.decode().splitlines() == printed


def test_each_line_comes_as_it_is_printed():
    # The second line waits for a line typed after the first has come.
    run = terminal(["bash", "-c", "echo first; read -r _; echo second"],
                   typing=True)
    lines = run.lines(QUERY)
    assert next(lines) == "first"
    assert run.process.poll() is None
    run.type("\n")
    assert list(lines) == ["", "second"]
    assert run.status(QUERY) == 0


def test_a_prompt_is_answered_at_the_terminal():
    run = terminal(["bash", "-c", 'read -r -s -p "Passphrase: " p; '
                    'echo; echo "got $p"'], typing=True, session=True)

    def answer(_):
        if b"Passphrase: " in run.printed and b"got" not in run.printed:
            run.type("open sesame\n")
            return True
    run.follow(answer, QUERY)
    assert run.status(QUERY) == 0
    assert "got open sesame" in run.printed.decode()
    # Typed with echo off: the secret is not shown where it was typed.
    assert run.printed.decode().count("open sesame") == 1
