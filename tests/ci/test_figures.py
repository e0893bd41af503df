# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Each figure a page works out is worked out again here from the page's
own inputs: the largest block limit under a memory limit, wherever a
page or a manifest gives one, by the rule of ramsoak_tools.charge, which
the manifest check computes too; the eviction thresholds and the
DaemonSet's worked example in kubernetes.md; the README's resident
memory after 5 s, from benchmark.md's time a block."""
import json
import math
import os
import re
import subprocess

import pytest

from ramsoak_tools import charge
from ramsoak_tools.project import ROOT
from ramsoak_tools.waiting import QUERY

MIB = 1 << 20
UNITS = {"MiB": MIB, "Mi": MIB, "GiB": 1 << 30, "Gi": 1 << 30}
PAGES_WITH_LIMITS = [
    "README.md", "docs/recipes.md", "docs/containers.md",
    "docs/kubernetes.md", "docs/ramsoak.1.in", "docs/ramsoak-quiet.1.in",
    "container/kubernetes/pod/pod.yaml", "container/kubernetes/job/job.yaml",
    "container/kubernetes/every-node/daemonset.yaml"]


def text(name):
    with open(os.path.join(ROOT, name)) as f:
        # As a reader reads it: lines joined, a comment's marks gone.
        return re.sub(r"\s+#?\s*", " ", f.read())


def test_the_rule_counts_the_header_page_and_the_page_tables():
    # At 4 KiB pages: the MiB, the header's page, and 2 KiB of tables
    # (an entry of 8 bytes a page); at 64 KiB, the page and 136 bytes.
    assert charge.per_block(4096) == MIB + 6152
    assert charge.per_block(65536) == MIB + 65536 + 136
    # The largest ends under the limit; one more would not.
    for limit in (64 * MIB, 256 * MIB, 4 << 30, 16 << 30):
        n = charge.largest(limit)
        assert charge.charged(n) <= limit < charge.charged(n + 1)


@pytest.mark.parametrize("name", PAGES_WITH_LIMITS)
def test_every_largest_block_limit_a_page_gives_is_the_rules(name):
    said = []
    for sentence in re.split(r"\. ", text(name)):
        # A sentence about 64 KiB pages gives the rule at those.
        page = 65536 if "64 KiB pages" in sentence else 4096
        said += [(int(n), int(limit) * UNITS[unit], page) for n, limit, unit
                 in re.findall(r"\b(\d+) under (\d+) ?(MiB|GiB|Mi|Gi)\b",
                               sentence)]
    wrong = [(n, limit // MIB, page) for n, limit, page in said
             if n != charge.largest(limit, page)]
    assert wrong == []
    if name in ("README.md", "docs/recipes.md"):
        assert said


def test_the_recipes_table_and_formulas_are_the_rules():
    page = text("docs/recipes.md")
    with open(os.path.join(ROOT, "docs/recipes.md")) as f:
        rows = {row.split("|")[1].strip(): row.split("|")[2:-1]
                for row in f.read().splitlines() if row.startswith("| ")}
    limits, largest = rows["Memory limit"], rows["Largest block limit"]
    cells = [c.split() for c in limits]
    given = [int(c) for c in largest]
    assert given == [charge.largest(int(n) * UNITS[u]) for n, u in cells]
    formulas = re.findall(r"\(L \* 1048576 - (\d+)\) / (\d+)", page)
    assert [(int(a), int(b)) for a, b in formulas] == [
        (page_size + charge.rest(page_size), charge.per_block(page_size))
        for page_size in (4096, 65536)]


def test_the_manifest_check_computes_the_same_rule():
    limits = [1, 64, 127, 128, 255, 256, 1000, 1024, 3072, 4096, 5760,
              16384, 65536]
    script = ("import { largestBlocks } from './container/kubernetes/rules.mjs';"
              "console.log(JSON.stringify(%s.map((m) => largestBlocks(m * 2 ** 20))));"
              % json.dumps(limits))
    done = subprocess.run(["node", "--input-type=module", "-e", script],
                          cwd=ROOT, capture_output=True, text=True,
                          timeout=QUERY, check=True)
    assert json.loads(done.stdout) == [charge.largest(m * MIB, 4096)
                                       for m in limits]


def paces():
    """Blocks a second at most, by each program's pause, from
    benchmark.md."""
    row = re.search(r"\| pause after each block \| (\d+) ms \| (\d+) ms \|",
                    text("docs/benchmark.md"))
    return {"ramsoak": 1000 // int(row.group(1)),
            "ramsoak-quiet": 1000 // int(row.group(2))}


def test_the_eviction_thresholds_are_ten_seconds_of_pace_and_the_margin():
    page = text("docs/kubernetes.md")
    margin = int(re.search(r"reserve, say (\d+) MiB", page).group(1))
    for program, pace in paces().items():
        threshold = re.search(r"`memory.available<(\d+)Mi` for `%s`" %
                              re.escape(program), page)
        assert int(threshold.group(1)) == pace * 10 + margin, program


def test_the_daemonsets_worked_example_adds_up():
    page = text("docs/kubernetes.md")
    m = re.search(r"For A = (\d+) and T = (\d+) with `ramsoak-quiet`: "
                  r"crossed after (\d+) blocks, a block limit of (\d+) keeps "
                  r"it past the threshold for 10 s and ends about (\d+) MiB "
                  r"short of none; its memory limit then at least (\d+)Mi",
                  page)
    a, t, crossed, blocks, short, limit = map(int, m.groups())
    pace = paces()["ramsoak-quiet"]
    # The block whose charge first takes the working set to A - T.
    assert crossed == math.ceil(((a - t) * MIB - charge.rest())
                                / charge.per_block())
    assert crossed + 10 * pace <= blocks <= charge.largest(a * MIB)
    assert abs(a - charge.charged(blocks) / MIB - short) < 5
    # The least limit under which the block limit is the largest.
    assert charge.largest(limit * MIB) >= blocks > charge.largest(
        (limit - 1) * MIB)


def test_the_readmes_resident_memory_after_5_s_is_benchmark_pace():
    readme = text("README.md")
    m = re.search(r"ramsoak-quiet (\d+) & pid=\$! sleep (\d+); grep VmRSS "
                  r"\S+ VmRSS: about (\d+) kB", readme)
    blocks, seconds, said = map(int, m.groups())
    wall = float(re.search(r"\| wall time a block \| [\d.]+ ms \| ([\d.]+) ms",
                           text("docs/benchmark.md")).group(1))
    written = min(blocks, seconds * 1000 / wall)
    # Resident: each block and its header's page, and the program's own.
    start_kib = int(re.search(r"`ramsoak 0` least peak resident set, KiB, "
                              r"[^|]*\| (\d+)", text("docs/benchmark.md"))
                    .group(1))
    expected = written * 1028 + start_kib
    assert abs(said - expected) <= 0.05 * expected, expected


@pytest.mark.parametrize("name", PAGES_WITH_LIMITS)
def test_every_charge_a_block_a_page_gives_is_the_rules(name):
    said = []
    for sentence in re.split(r"\. ", text(name)):
        page = 65536 if "64 KiB pages" in sentence else 4096
        said += [(int(n), page) for n in
                 re.findall(r"\b1 MiB and (\d+) bytes\b", sentence)]
    assert [(n, page) for n, page in said
            if MIB + n != charge.per_block(page)] == []
