# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The newcomer's path: the README, then every user page, each block in
page order as docs.blocks() reads them, with the host it runs on and
what it needs that an earlier block or sentence must have given: a
program on PATH, a package named, a file or folder made, an image built
or pulled, a placeholder said.  walk() follows a page and names each
need left open; tests/ci holds every page to none, and tests/newcomer
plays the README's blocks for a clean root in one shell, in order."""
import collections
import fnmatch
import os
import re
import shlex

from ramsoak_tools import docs
from ramsoak_tools.project import PROGRAMS, checkout

# The hosts a block runs on.  ROOT_HOST: a clean Debian root with only
# what the page names, where tests/newcomer plays it; PODMAN, SYSTEMD:
# a host with podman, or with systemd as init and cgroup v2, as the VM
# is; CLUSTER: a Kubernetes cluster's; RELEASE: a published release's
# route, which the release suite runs from a release it serves;
# RELEASER: the machine a release is made on, where the release suite
# makes its own; CGROUP_V1: a host whose memory controller is cgroup
# v1's, as root, where tests/recipes runs the blocks (a clean root has
# no cgroup tree of its own); SHOWN: no commands, but a synopsis, a
# formula or a file's lines.
ROOT_HOST, PODMAN, SYSTEMD, CLUSTER, RELEASE, RELEASER, CGROUP_V1, SHOWN = (
    "root", "podman", "systemd", "cluster", "release", "releaser",
    "cgroup-v1", "shown")

# Each page's blocks, in order: a phrase of the block's lead paragraph
# (or its section's heading, where a block follows it at once), its
# host, and what else the play must know: "fails" for a block that
# shows a failure, "cmake>=3.20" or "cmake<3.20" for one that runs only
# with such a CMake.
role = collections.namedtuple("role", "phrase host flags")


def roles_of(*rows):
    return [role(phrase, host, set(flags)) for phrase, host, *flags in rows]


PAGES = {
    "README.md": roles_of(
        ("build and run `ramsoak` on a bounded example", ROOT_HOST),
        ("Build and run the whole test suite", ROOT_HOST, "cmake>=3.20"),
        ("CMake before 3.20", ROOT_HOST, "cmake<3.20"),
        ("put both programs into `/usr/local/bin`", ROOT_HOST),
        ("each command runs only if the one before it", RELEASE),
        ("## Running", SHOWN),
        ("The first of these writes 500 MiB", ROOT_HOST),
        ("watch a silent run by its resident memory", ROOT_HOST),
        ("With podman, build the image", PODMAN),
        ("Run 200 blocks under a memory limit", PODMAN),
        ("on kind, load its archive", CLUSTER),
        ("make an overlay of your own once", ROOT_HOST),
        ("Apply it from the same folder", CLUSTER),
        ("With `MemoryMax=256M` a run of 200 blocks", SYSTEMD),
        ("remove them, and the one folder of the project's own", ROOT_HOST),
    ),
    "install.md": roles_of(
        ("add the repository and install the package; apt", RELEASE),
        ("install the package; dnf", RELEASE),
        ("First fetch the release's sums", RELEASE),
        ("Then fetch the programs for this", RELEASE),
        ("take the image from the release", RELEASE),
        ("As root, for every user of the", RELEASE),
        ("with no `signedIdentity`", SHOWN),
        ("For yourself alone, without root", RELEASE),
        ("Make a GNUPGHOME of its own for the release key", RELEASER),
        ("Make the key there, then print its fingerprint", RELEASER),
        ("Give the clone a commit identity", RELEASER),
        ("Then list the key in `keys/`", RELEASER),
        ("make the pair; skopeo asks twice", RELEASER),
        ("list the public half in `keys/`, commit it", RELEASER),
        ("Build every artefact, signed", RELEASER),
        ("Serve that folder as it is on this machine's loopback", RELEASER),
        ("unpack its source and rebuild the release", RELEASE),
    ),
    "containers.md": roles_of(
        ("One command builds the static programs and the image", PODMAN),
        ("## Running under a memory limit", PODMAN),
        ("`podman kube play` has no `--ulimit` flag", PODMAN),
        ("Copy the archive to your registry with skopeo", PODMAN),
        ("pin the image by the index's digest", SHOWN),
        ("load your own build into Docker", PODMAN),
        ("To remove what `container/build` left", PODMAN),
        ("the pause image podman built for the pod", PODMAN),
    ),
    "kubernetes.md": roles_of(
        ("For the loaded archive", ROOT_HOST),
        ("For your registry, `REGISTRY`", ROOT_HOST),
        ("Then apply it, from the same folder", CLUSTER),
        ("Wait for the Job to end either way", CLUSTER),
        ("For the Pod", CLUSTER),
        ("starts a bounded run in a memory group of its own", ROOT_HOST),
        ("Or it watches a group that is already there", CLUSTER),
        ("and the kubelet reads it when it starts", SHOWN),
        ("prints each of the DaemonSet's pods with its", CLUSTER),
        ("It runs on Node.js 20 or later", ROOT_HOST),
    ),
    "recipes.md": roles_of(
        ("under a memory limit of L MiB is, in the shell", SHOWN),
        ("SIGSTOP stops it", ROOT_HOST),
        ("or of a static build of your own", ROOT_HOST),
        ("`SERVICE` is the name of your service's container", PODMAN),
        ("With `kubectl`, where `POD` is the service's pod", CLUSTER),
        ("As root, a block limit below `MemoryMax`", SYSTEMD, "fails"),
        ("`MemoryHigh` throttles instead of killing", SYSTEMD),
        ("With swap, `MemorySwapMax`", SYSTEMD, "fails"),
        ("Without root, a user with a user manager", SYSTEMD, "fails"),
        ("As root, make a slice whose cgroup may be stalled", SYSTEMD),
        ("and let it swap up to a limit", SYSTEMD,
         "fails"),
        ("lower the limit to 10% in a drop-in", SYSTEMD),
        ("With swap on the host", SYSTEMD, "fails"),
        ("When done, remove the drop-in and", SYSTEMD),
        ("on a 4 GiB host with no swap:", SYSTEMD, "fails"),
        ("in the foreground of a terminal of its own", SYSTEMD),
        ("whose block limit leaves 5% of the host's memory free", SYSTEMD,
         "fails"),
        ("with earlyoom stopped; on a 4 GiB host without swap", SYSTEMD,
         "fails"),
        ("run a soak that fills the swap", SYSTEMD, "fails"),
        ("as that file says such a host needs", SYSTEMD),
        ("To have the kernel's OOM killer act on high pressure", SYSTEMD),
        ("Run the same soak in a scope of its own", SYSTEMD, "fails"),
        ("When done, remove the file and restart", SYSTEMD),
        ("As root, make the memory controller's group", CGROUP_V1),
        ("Set it to the same, after the first", CGROUP_V1),
        ("Move the shell into the group through", CGROUP_V1, "fails"),
        ("The group's own files tell what happened", CGROUP_V1),
        ("Note the group the shell is in", CGROUP_V1),
        ("move the shell back to the group it came", CGROUP_V1),
        ("So it crosses a threshold", SHOWN),
        ("starts a pair of its own beside them", ROOT_HOST),
        ("Check the rules, and run their unit test", ROOT_HOST),
        ("Then run the soak past the threshold", ROOT_HOST),
    ),
    "deciders.md": roles_of(
        ("Four commands tell what a host has", ROOT_HOST),
    ),
    "pressure.md": roles_of(
        ("Three commands tell", ROOT_HOST),
    ),
    "packaging.md": roles_of(
        ("`cpack` makes a Debian package and an RPM", ROOT_HOST),
        ("## A static build, for minimal containers", ROOT_HOST),
        ("The programs build for six other Linux architectures", ROOT_HOST),
    ),
    "benchmark.md": roles_of(
        ("prints the tables shown below", ROOT_HOST),
        ("writes the chart to `docs/rss-over-time.svg`", ROOT_HOST),
    ),
}

# What every Debian root has, and the shell's own words.
BASE = set("""
    ! [ { } ( ) . : cd echo printf kill wait export set test true false
    read exit for do done if then else fi while until source type command
    exec eval trap sleep cat cp mv rm ln mkdir rmdir ls touch chmod chown
    install tee head tail cut sort uniq wc tr seq date env nproc timeout
    mktemp sha256sum basename dirname realpath uname id stat df du grep
    sed find xargs tar gzip prlimit taskset unshare mount umount nice
    chrt ps pgrep pkill sh bash dpkg apt-get apt
    """.split())
# The packages whose commands go by other names.
PACKAGE_OF = {
    "gpg": "gnupg", "gpgconf": "gnupg", "ctest": "cmake", "cpack": "cmake",
    "systemctl": "systemd", "systemd-run": "systemd", "journalctl": "systemd",
    "loginctl": "systemd", "promtool": "prometheus", "rpmbuild": "rpm",
    "qemu-arm-static": "qemu-user-static", "npm": "Node.js",
    "node": "Node.js",
}
# The wrappers that run the command after their options, and their
# options that take a value as the next word; timeout and taskset take
# one more word before the command.
WRAPPERS = {"systemd-run": {"-p", "--property", "-u", "--unit"},
            "prlimit": set(), "xargs": {"-I", "-n", "-d", "-L"},
            "sudo": {"-u"}, "exec": set(), "env": set(), "nice": {"-n"},
            "timeout": set(), "taskset": set(), "chrt": set()}
TAKES_ONE_MORE = {"timeout", "taskset", "chrt"}
# The folder a lead's words send the reader to, relative to the top of
# the checkout; a block whose lead says none runs where the one before
# it did.
FOLDERS = (("in the folder that holds the checkout", ".."),
           ("from the top of", "."))
# An image reference, once its transport prefix is gone.
IMAGE = re.compile(r"^(?:[\w.-]+(?::\d+)?/)+ramsoak(?::[\w.-]+|@sha256:[\w-]+)$")
TRANSPORTS = re.compile(r"^(?:docker://|containers-storage:|docker-daemon:)")
# A placeholder: a word in capitals that the reader must replace.
PLACEHOLDER = re.compile(r"(?<![\w$/{-])[A-Z][A-Z0-9]*(?:[-_][A-Z0-9]+)+(?![\w=])"
                         r"|(?<![\w${-])[A-Z]{3,}(?![\w=])")
NOT_PLACEHOLDERS = {"EOF", "DEB", "RPM", "ON", "OFF", "GPG"}
# A relative path a command reads or runs.
PATH_WORD = re.compile(r"^[\w.][\w.+-]*/[\w./*+-]*$")


class state:
    """What the reader has by a point of the path: programs on PATH, the
    files and folders made (relative to the top of the checkout), the
    images in podman's storage or a registry, and the prose read."""

    def __init__(self):
        self.programs = set()
        self.paths = set()
        self.images = set()
        self.prose = ""
        self.page = ""

    def copy(self):
        other = state()
        other.programs = set(self.programs)
        other.paths = set(self.paths)
        other.images = set(self.images)
        other.prose = self.prose
        other.page = self.page
        return other


def roles(page, rows=None):
    """Each block of PAGE with its role, of ROWS or else of PAGES: a
    list of (block, role).  A
    block that no role names, or that two name, and a role that names no
    block, raise ValueError naming it."""
    found, used = [], set()
    rows = PAGES[page] if rows is None else rows
    for b in docs.blocks(page):
        where = b.lead if b.lead else b.section
        matched = [r for r in rows if r.phrase in where]
        if len(matched) != 1:
            raise ValueError("%s:%d: %s role for the block after %r"
                             % (docs.where(page), b.line, "no" if not matched else
                                "more than one", where[-80:]))
        found.append((b, matched[0]))
        used.add(matched[0].phrase)
    for r in rows:
        if r.phrase not in used:
            raise ValueError("%s: no block follows %r"
                             % (docs.where(page), r.phrase))
    return found


def folder(lead, before):
    for words, where in FOLDERS:
        if words in lead.lower():
            return where
    return before


def commands(lines):
    """The simple commands of a block's lines, each a list of words,
    and the words of its heredocs' bodies, which are data: (commands,
    data).  A line that ends in a backslash goes on on the next; $(...)
    stands as one word, and comments are left out."""
    found, data, body = [], [], None
    joined = []
    for line in lines:
        if joined and joined[-1].endswith("\\") and body is None:
            joined[-1] = joined[-1][:-1] + " " + line.strip()
        else:
            joined.append(line)
    for line in joined:
        if body is not None:
            if line.strip() == body:
                body = None
            else:
                data += line.split("#", 1)[0].split()
            continue
        line = re.sub(r"\$\(cat VERSION\)", "VERSION", line)
        line = re.sub(r"\$\(\([^()]*\)\)|\$\([^()]*\)", "_substituted_", line)
        heredoc = re.search(r"<<-?\s*'?([A-Za-z_]\w*)'?", line)
        if heredoc:
            body = heredoc.group(1)
            line = line[:heredoc.start()]
        lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|()<>")
        lexer.whitespace_split = True
        try:
            words = list(lexer)
        except ValueError:
            words = line.split()
        current = []
        for word in words + [";"]:
            if word and set(word) <= set(";&|()"):
                if current:
                    found.append(current)
                current = []
            else:
                current.append(word)
    return found, data


def programs(words):
    """The programs a simple command runs: its first word past its
    assignments and the shell's keywords, and what each wrapper runs."""
    keywords = {"!", "{", "}", "do", "then", "else", "if", "while", "until"}
    words = [w for w in words]
    while words and (words[0] in keywords or
                     re.match(r"^\w+=", words[0])):
        words = words[1:]
    if not words or words[0] in ("for", "done", "fi"):
        return []
    run = [words[0]]
    rest = words[1:]
    while run[-1] in WRAPPERS:
        takes = WRAPPERS[run[-1]]
        extra = 1 if run[-1] in TAKES_ONE_MORE else 0
        while rest and (rest[0].startswith("-") or extra or
                        (run[-1] == "env" and "=" in rest[0])):
            if not rest[0].startswith("-") and run[-1] != "env":
                extra -= 1
            elif rest[0] in takes:
                rest = rest[1:]
            rest = rest[1:]
        if not rest:
            break
        run.append(rest[0])
        rest = rest[1:]
    return run


def named(prose, program):
    words = {program, PACKAGE_OF.get(program, program)}
    return any(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(w), prose,
                         re.I) for w in words)


def image_words(words):
    return [TRANSPORTS.sub("", w) for w in words
            if IMAGE.match(TRANSPORTS.sub("", w))]


def placeholders(words, had):
    """The placeholders among WORDS that no sentence before, on the same
    page, has said."""
    missing = []
    for word in sorted({p for w in words for p in PLACEHOLDER.findall(w)}
                       - NOT_PLACEHOLDERS):
        if not re.search(r"`[^`]*\b%s\b[^`]*`" % re.escape(word), had.page):
            missing.append("%s: no sentence before it says what it stands "
                           "for" % word)
    return missing


def path_words(words, run):
    """The words of a simple command that name a file or folder here:
    for kubectl, only what -k and -f take; never an address or a name
    that a placeholder begins."""
    if run[-1] == "kubectl":
        words = [w for i, w in enumerate(words[1:], 1)
                 if words[i - 1] in ("-k", "-f")]
    else:
        words = words[1:]
    return [w for w in words if PATH_WORD.match(w) and not IMAGE.match(w)
            and not re.match(r"^[A-Z][A-Z_]*/", w)]


def follow(block, where, had):
    """What the block's commands need that HAD lacks, each as a line
    that names it; HAD takes what each command gives, as it runs."""
    found, data = commands(block.lines)
    missing = placeholders([w for c in found for w in c] + data, had)
    for words in found:
        run = programs(words)
        if not run:
            continue
        for program in run:
            if "/" in program:
                if not present(program, where, had):
                    missing.append("%s: no earlier block makes it, and the "
                                   "checkout has none" % program)
            elif program in PROGRAMS:
                if program not in had.programs:
                    missing.append("%s: not on PATH: no earlier block "
                                   "installs it" % program)
            elif program not in BASE and program not in had.programs and \
                    not named(had.prose, program):
                missing.append("%s: no sentence names it, nor its package"
                               % program)
        made = {os.path.normpath(p) for p in made_by(words, run)}
        for word in path_words(words, run):
            if os.path.normpath(word) not in made and \
                    not present(word, where, had):
                missing.append("%s: no earlier block makes it, and the "
                               "checkout has none" % word)
        pulled = gives_images(words, run)
        for image in image_words(words[1:]):
            if image not in pulled and image not in had.images:
                missing.append("%s: no earlier block builds, loads or pulls "
                               "this image" % image)
        give(words, run, where, had)
    return missing


def present(path, where, had):
    """Whether PATH, from the folder WHERE, is made by then, or is in the
    checkout as it is cloned: what a build left here does not count."""
    path = os.path.normpath(os.path.join(where, path))
    if any(path == p or path.startswith(p + "/") for p in had.paths):
        return True
    return any(fnmatch.fnmatch(p, path) or p.startswith(path + "/")
               for p in checkout())


def made_by(words, run):
    """The paths a simple command makes, as its words give them."""
    made = set()
    for i, word in enumerate(words):
        if word in (">", ">>") and i + 1 < len(words):
            made.add(words[i + 1])
        if word in ("-B", "--build", "--keep") and i + 1 < len(words):
            made.add(words[i + 1])
    if run and run[-1] == "mkdir":
        made.update(w for w in words[1:] if not w.startswith("-"))
    if run and run[-1] == "tar" and any("x" in w for w in words[1:2]):
        made.update(re.sub(r"\.tar(\.gz)?$", "", os.path.basename(w))
                    for w in words[2:] if w.endswith((".tar.gz", ".tar")))
    if run and run[-1] == "container/build":
        made.add("build-container")
    if run and run[-1] == "release/build":
        made.add("build-release")
    return made


def gives_images(words, run):
    if not run:
        return set()
    if run[-1] == "container/build":
        return {"localhost/ramsoak:latest", "localhost/ramsoak:VERSION"}
    images = image_words(words[1:])
    if run[-1] in ("podman", "docker") and len(words) > 1 and \
            words[1] in ("pull", "tag", "load"):
        return set(images[-1:])
    if run[-1] == "skopeo" and images:
        return set(images[-1:])
    return set()


def give(words, run, where, had):
    """HAD, once the simple command WORDS has run."""
    for path in made_by(words, run):
        had.paths.add(os.path.normpath(os.path.join(where, path)))
    had.images.update(gives_images(words, run))
    line = " ".join(words)
    if re.search(r"cmake --install|(apt-get|dnf) .*install .*\bramsoak\b|"
                 r"dpkg -i|rpm -i", line):
        had.programs.update(PROGRAMS)
    if re.search(r"\brm\b.*install_manifest\.txt", line):
        had.programs.difference_update(PROGRAMS)


def walk(page, start=None, rows=None):
    """Each block of PAGE in order, with its role, the folder it runs in,
    and what it needs that no earlier block or sentence gave: a list of
    (block, role, folder, missing), and the state at the end.  The
    README's lead sentences and blocks come before every other page's:
    START, the state its reader has, by default none.  ROWS are the
    page's roles, by default its row of PAGES."""
    had = start.copy() if start else state()
    had.page = ""
    text = docs.page(page)
    lines = text.split("\n")
    where, found, read = ".", [], 0
    for block, r in roles(page, rows):
        # The prose up to the block, the lead's paragraph with it.
        prose = "\n".join(l for l in lines[read:block.line - 1]
                           if not l.startswith("    ")) + "\n"
        had.prose += prose
        had.page += prose
        read = block.line - 1 + len(block.lines)
        where = folder(block.lead, where)
        if r.host == SHOWN:
            missing = []
        elif r.host == RELEASE:
            # Another route, from a published release: what it gives
            # stays with its own block.
            missing = follow(block, where, had.copy())
        else:
            missing = follow(block, where, had)
        found.append((block, r, where, missing))
    return found, had


def readers_state():
    """What a reader of a user page has: all that the README's blocks
    give, as one who followed it has, however its last section ends."""
    found, had = walk("README.md")
    had.programs.update(PROGRAMS)
    return had


def cmake_allows(flags, version):
    """Whether a block of FLAGS runs with a CMake of VERSION, (3, 25)."""
    if "cmake>=3.20" in flags:
        return version >= (3, 20)
    if "cmake<3.20" in flags:
        return version < (3, 20)
    return True


def play(page, hosts, top, cmake=(99,), start=None):
    """A bash script that plays PAGE's blocks of HOSTS in page order, in
    one shell, as a reader types them, from the checkout at TOP: each in
    the folder its lead names, each stopping the play at its first
    failed command (a block that shows a failure, at its success), and
    a line before each, "== block N (PAGE:LINE)", that played() reads.
    The blocks of other hosts, and those for another CMake than CMAKE,
    are named and left out."""
    out = ["set -e", "cd %s" % shlex.quote(top)]
    for n, (block, r, where, _) in enumerate(walk(page, start)[0], 1):
        mark = "== block %d (%s:%d)" % (n, docs.where(page), block.line)
        if r.host not in hosts:
            out.append("echo %s" % shlex.quote("%s: left to the %s host"
                                               % (mark, r.host)))
            continue
        if not cmake_allows(r.flags, cmake):
            out.append("echo %s" % shlex.quote("%s: for another CMake"
                                               % mark))
            continue
        body = docs.fill("\n".join(block.lines))
        out += ["echo %s" % shlex.quote(mark),
                "cd %s" % shlex.quote(os.path.normpath(
                    os.path.join(top, where)))]
        if "fails" in r.flags:
            out.append("if (\n%s\n); then echo '%s: did not fail'; exit 1; fi"
                       % (body, mark))
        else:
            out.append(body)
    out.append("echo '== played'")
    return "\n".join(out) + "\n"


def played(page, output):
    """What a play's OUTPUT says: None once every block has played, else
    the block it stopped in, with its lead and each command not found."""
    if output.rstrip().endswith("== played"):
        return None
    marks = re.findall(r"^== block (\d+) \(([^)]*)\)$", output, re.M)
    # The last block begun: one left out says more after its mark.
    if not marks:
        return "%s: the play stopped before its first block" % docs.where(page)
    n, where = marks[-1]
    block = walk(page)[0][int(n) - 1][0]
    lost = re.findall(r"^.*(?:command not found|No such file or directory).*$",
                      output, re.M)
    return "%s: the play stopped in block %s, after %r: %s%s" % (
        where, n, block.lead[-80:], block.lines[0],
        "".join("\n  " + line for line in lost))
