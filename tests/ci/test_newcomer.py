# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The README and each user page, followed in page order as a newcomer
follows them: no block needs what no earlier block or sentence gave,
and every block has its host.  The small pages below show the walk
naming each kind of gap: a program not yet on PATH, an image never
built or pulled, an overlay not yet made or used from another folder, a
tool never named, a placeholder never said."""
import pytest

from ramsoak_tools import docs, newcomer


@pytest.mark.parametrize("page", list(newcomer.PAGES))
def test_each_block_has_what_it_needs_from_the_blocks_and_sentences_before(
        page):
    start = None if page == "README.md" else newcomer.readers_state()
    found, _ = newcomer.walk(page, start)
    gaps = ["%s:%d: %s" % (docs.where(page), block.line, need)
            for block, _, _, missing in found for need in missing]
    assert gaps == []


def test_the_readme_plays_its_own_quick_start_first_and_installs_before_it_runs_by_name():
    hosts = [(r.host, block.lines[0])
             for block, r, _, _ in newcomer.walk("README.md")[0]]
    assert hosts[0] == (newcomer.ROOT_HOST, docs.block(
        "README.md", "build and run `ramsoak` on a bounded example")[0])
    first_by_name = next(i for i, (_, line) in enumerate(hosts)
                         if line.startswith("ramsoak "))
    assert any(line.startswith("cmake --install")
               for _, line in hosts[:first_by_name])


BUILD = "Build it with `cmake`:\n\n    cmake -S . -B build && cmake --build build\n\n"
INSTALL = "Install it:\n\n    cmake --install build\n\n"
PODMAN_RUN = "With podman, run it:\n\n    podman run --rm {image} 3\n\n"
IMAGE_BUILD = "With podman, build the image:\n\n    container/build\n\n"
OVERLAY = ("In the folder that holds the checkout, make an overlay:\n\n"
           "    mkdir -p soak/job\n\n")
APPLY = "Then, {where}, apply it with kubectl:\n\n    kubectl apply -k soak/job\n\n"
ROWS = newcomer.roles_of(
    ("Build it", newcomer.ROOT_HOST), ("Install it", newcomer.ROOT_HOST),
    ("Run it", newcomer.ROOT_HOST), ("run it", newcomer.PODMAN),
    ("build the image", newcomer.PODMAN),
    ("make an overlay", newcomer.ROOT_HOST),
    ("apply it", newcomer.CLUSTER), ("Fetch it", newcomer.ROOT_HOST))
CASES = [
    ("run by name, never installed",
     BUILD + "Run it:\n\n    ramsoak 3\n\n",
     "ramsoak: not on PATH: no earlier block installs it"),
    ("installed, then run by name", BUILD + INSTALL + "Run it:\n\n    ramsoak 3\n\n",
     None),
    ("the built program by its path", BUILD + "Run it:\n\n    build/bin/ramsoak 3\n\n",
     None),
    ("a path no block made", "Run it:\n\n    build/bin/ramsoak 3\n\n",
     "build/bin/ramsoak: no earlier block makes it"),
    ("a release's image never pulled",
     "`REGISTRY` is yours. " + PODMAN_RUN.format(image="REGISTRY/ramsoak:VERSION"),
     "REGISTRY/ramsoak:VERSION: no earlier block builds, loads or pulls"),
    ("the image the build leaves",
     IMAGE_BUILD + PODMAN_RUN.format(image="localhost/ramsoak:latest"), None),
    ("an overlay never made", APPLY.format(where="from the same folder"),
     "soak/job: no earlier block makes it"),
    ("an overlay applied from another folder",
     OVERLAY + APPLY.format(where="from the top of the checkout"),
     "soak/job: no earlier block makes it"),
    ("an overlay applied where it was made",
     OVERLAY + APPLY.format(where="from the same folder"), None),
    ("a tool no sentence names", "Fetch it:\n\n    wget https://example.org/x\n\n",
     "wget: no sentence names it, nor its package"),
    ("a placeholder never said",
     "Fetch it, with `curl`:\n\n    curl -fsSLO RELEASE/SHA256SUMS\n\n",
     "RELEASE: no sentence before it says what it stands for"),
]


@pytest.mark.parametrize("text, gap", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_the_walk_names_what_no_earlier_block_or_sentence_gave(
        monkeypatch, text, gap):
    monkeypatch.setattr(docs, "page", lambda name: "# A page\n\n" + text)
    found, _ = newcomer.walk("page.md", rows=[
        r for r in ROWS if any(r.phrase in b.lead
                               for b in docs.blocks("page.md"))])
    missing = [need for _, _, _, needs in found for need in needs]
    if gap is None:
        assert missing == []
    else:
        assert any(need.startswith(gap) for need in missing), missing


@pytest.mark.parametrize("rows, error", [
    (newcomer.roles_of(("Build it", newcomer.ROOT_HOST)), "no role for the block"),
    (newcomer.roles_of(("Build it", newcomer.ROOT_HOST),
                       ("Install it", newcomer.ROOT_HOST),
                       ("Deploy it", newcomer.CLUSTER)), "no block follows"),
], ids=["a block with no host", "a host for a block gone"])
def test_every_block_has_one_host_and_every_host_a_block(monkeypatch, rows,
                                                         error):
    monkeypatch.setattr(docs, "page",
                        lambda name: "# A page\n\n" + BUILD + INSTALL)
    with pytest.raises(ValueError, match=error):
        newcomer.walk("page.md", rows=rows)
