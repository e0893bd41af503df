# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The commands the documents give, as the suites that run them read
them: the indented block that follows the paragraph of a sentence.

    python3 -m ramsoak_tools.docs PAGE LEAD

prints block(PAGE, LEAD), a line each, for the suites in JavaScript, so
that they read a page by the same rule."""
import collections
import os
import re
import sys

from ramsoak_tools.project import ROOT, VERSION


def where(name):
    """The path of page NAME from the top of the checkout: README.md, or
    a page of docs/."""
    return name if name == "README.md" else os.path.join("docs", name)


def page(name):
    """The text of README.md or of a page of docs/."""
    with open(os.path.join(ROOT, where(name))) as f:
        return f.read()


def block(name, lead):
    """The lines of the indented block of page NAME that follows the
    paragraph holding the sentence LEAD, without their indent; the lead's
    words may wrap across lines.  A heading as LEAD ("## ...") takes the
    first block of its section.  A block anywhere else, past another
    paragraph or under another heading, is not the lead's: that raises
    ValueError naming the lead, as a missing lead does."""
    text = page(name)
    at = re.search(r"\s+".join(map(re.escape, lead.split())), text)
    if not at:
        raise ValueError("%s: no sentence %r" % (where(name), lead))
    rest = text[at.end():]
    if lead.startswith("#"):
        section = re.split(r"\n#+ ", rest, maxsplit=1)[0]
        found = re.search(r"\n\n((?:    .*\n)+)", section)
        place = "in its section"
    else:
        # The rest of the lead's paragraph, its blank line, the block.
        found = re.match(r"[^\n]*(?:\n[^\n]*\S[^\n]*)*\n[ \t]*\n"
                         r"((?:    .*\n)+)", rest)
        place = "right after its paragraph"
    if not found:
        raise ValueError("%s: no indented block %s for %r"
                         % (where(name), place, lead))
    return [line[4:] for line in found.group(1).splitlines()]


# One indented block: the line it starts on, the paragraph right before
# it (its lead, its words a space apart; empty where a heading or another
# block comes first), the heading of its section, and its lines without
# their indent.
shown = collections.namedtuple("shown", "line lead section lines")


def blocks(name):
    """Every indented block of page NAME, in page order, by the same
    rule as block(): four spaces on each line, a blank line before."""
    found, section, paragraph = [], "", []
    lines = page(name).split("\n")
    at = 0
    while at < len(lines):
        line = lines[at]
        if line.startswith("    ") and (at == 0 or not lines[at - 1].strip()):
            start = at
            while at < len(lines) and lines[at].startswith("    "):
                at += 1
            found.append(shown(start + 1, " ".join(" ".join(paragraph).split()),
                               section, [l[4:] for l in lines[start:at]]))
            paragraph = []
            continue
        if line.startswith("#"):
            section, paragraph = line, []
        elif not line.strip():
            pass
        elif at > 0 and not lines[at - 1].strip():
            paragraph = [line]
        else:
            paragraph.append(line)
        at += 1
    return found


def fill(text, **names):
    """TEXT with each placeholder of NAMES (RELEASE, REGISTRY,
    FINGERPRINT...) put in its value's place, and VERSION in any case:
    the pages name no version of their own."""
    names.setdefault("VERSION", VERSION)
    for placeholder, value in names.items():
        text = re.sub(r"\b%s\b" % placeholder, lambda _: value, text)
    return text


def script(name, lead, **names):
    """block(), as one shell script, filled in as fill() does."""
    return fill("\n".join(block(name, lead)) + "\n", **names)


def main(args):
    if len(args) != 2:
        sys.exit("usage: python3 -m ramsoak_tools.docs PAGE LEAD")
    try:
        lines = block(*args)
    except (OSError, ValueError) as e:
        sys.exit(str(e))
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main(sys.argv[1:])
