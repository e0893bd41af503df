# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
# Sourced by the project's shell scripts, for what they share:
#
#   . "$(dirname "$0")/../scripts/lib.sh"
#
# It sets `root`, the project's folder, and `script`, the name a script's
# messages go under (its own name; set another after sourcing).
# shellcheck shell=bash

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$(basename "$0")"

# Says what went wrong, under the script's name, and ends the script.
fail() {
	echo "$script: $*" >&2
	exit 1
}

# The bound NAME of ramsoak_tools/waiting.py, in seconds: the scripts
# wait by the suites' bounds, named for what they wait for.
bound() {
	sed -n "s/^$1 = \([0-9][0-9]*\)\$/\1/p" "$root/ramsoak_tools/waiting.py" |
	    grep . || fail "ramsoak_tools/waiting.py has no bound $1"
}

# Runs COMMAND [ARG]... until it succeeds, for at most TIMEOUT seconds
# (a whole number, a bound named as above) and once more then: first
# after a hundredth of a second, then less and less often, up to every
# tenth.  Fails where it never did.  A function runs in this shell, and
# may set its variables.
wait_until() {
	local deadline=$((${EPOCHREALTIME/[.,]/} + $1 * 1000000)) step=1
	shift
	until "$@"; do
		((${EPOCHREALTIME/[.,]/} <= deadline)) || return 1
		sleep "0.$(printf %02d "$step")"
		step=$((step < 5 ? step * 2 : 10))
	done
}

# The project's version, which VERSION alone holds.
project_version() {
	cat "$root/VERSION"
}

# The columns COLUMN... of every row of ARCHITECTURES, a row a line,
# each taken by the name its first row gives it.
arch_columns() {
	awk -v want="$*" '
		/^#/ || NF == 0 { next }
		!n {
			for (i = 1; i <= NF; i++) at[$i] = i
			n = split(want, column, " ")
			for (j = 1; j <= n; j++)
				if (!(column[j] in at)) {
					print "ARCHITECTURES: no column " column[j] >"/dev/stderr"
					exit 1
				}
			next
		}
		{
			line = $at[column[1]]
			for (j = 2; j <= n; j++) line = line " " $at[column[j]]
			print line
		}' "$root/ARCHITECTURES"
}

# The architectures ARCHITECTURES lists, by Debian's names, one a line;
# with `released`, only those the release and the image carry.
architectures() {
	arch_columns debian released |
	    awk -v only="${1:-}" 'only == "" || $2 == "yes" { print $1 }'
}

# Another name of the architecture Debian calls ARCH: uname, rpm (- for
# none), triplet, qemu or platform.
arch_name() {
	arch_columns debian "$2" | awk -v arch="$1" '$1 == arch { print $2 }'
}

# This machine's own architecture, by Debian's name.
native_architecture() {
	arch_columns debian uname |
	    awk -v machine="$(uname -m)" '$2 == machine { print $1 }'
}

# The cmake options that build for the architecture Debian calls ARCH,
# into the array `toolchain`: none for this machine's own, the cross
# toolchain (cmake/cross.cmake) for any other.
# shellcheck disable=SC2034
cross_toolchain() {
	toolchain=()
	[ "$1" = "$(native_architecture)" ] ||
		toolchain=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/cross.cmake"
		    "-DRAMSOAK_ARCH=$1")
}

# Debian's cross compiler for each architecture but this machine's, one
# a line: as COMMAND:PACKAGE for `debian-roots need`, or with `package`
# as the package alone; with `released` as well, only for those the
# release carries.
cross_compilers() {
	local arch triplet native
	native="$(native_architecture)"
	for arch in $(architectures "${2:-}"); do
		[ "$arch" != "$native" ] || continue
		triplet="$(arch_name "$arch" triplet)"
		if [ "${1:-command}" = package ]; then
			echo "g++-$triplet"
		else
			echo "$triplet-g++:g++-$triplet"
		fi
	done
}

# The packages of the clean root release/build makes the .deb files in,
# comma-separated: the tools, and the cross compilers of every
# architecture the release carries.
deb_build_packages() {
	echo "cmake,g++,make,dpkg-dev,file,python3$(cross_compilers package released |
	    sed 's/^/,/' | tr -d '\n')"
}

# Whether keys/ramsoak-release-key.asc, the release keys the source
# publishes, holds the OpenPGP key FINGERPRINT.
release_key_listed() {
	gpg --batch --with-colons --show-keys "$root/keys/ramsoak-release-key.asc" \
	    2>/dev/null | awk -F: -v fpr="$1" '$1 == "fpr" && $10 == fpr { found = 1 }
		END { exit !found }'
}

# The PEM blocks of FILE, without the text around them.
pem_key() {
	sed -n '/^-----BEGIN /,/^-----END /p' "$1"
}

# The public half of the image's sigstore key PRIVATE, the file beside it
# whose name ends in .pub instead (as skopeo generate-sigstore-key and
# cosign generate-key-pair write them): its path, once it is found to be
# the key keys/ramsoak-image.pub holds.
image_public_key() {
	local public="${1%.*}.pub"
	[ -f "$1" ] || fail "RAMSOAK_SIGSTORE_KEY: no file $1"
	[ -f "$public" ] || fail "RAMSOAK_SIGSTORE_KEY: no public half $public beside it"
	image_key_listed "$public" "RAMSOAK_SIGSTORE_KEY: its public half $public"
}

# The path PUBLIC, once it is found to hold the key keys/ramsoak-image.pub
# holds; else a failure naming it as WHAT.
image_key_listed() {
	if [ -z "$(pem_key "$1")" ] ||
	    [ "$(pem_key "$1")" != "$(pem_key "$root/keys/ramsoak-image.pub")" ]; then
		fail "${2:-$1} is not the key keys/ramsoak-image.pub holds at this commit, where users look for it: commit it there first"
	fi
	echo "$1"
}

# Whether CHANGELOG.md of the tree DIR (default: this one) says its
# VERSION is released, as the tree's cmake/changelog.cmake reads it.
version_released() {
	local dir="${1:-$root}"
	cmake -DSOURCE_DIR="$dir" -P "$dir/cmake/changelog.cmake" |
	    awk -v version="$(cat "$dir/VERSION")" '
		$1 == version && $3 == "released" { found = 1 }
		END { exit !found }'
}

# The one time every timestamp of a package or an image is set to.
source_date_epoch() {
	cmake -DSOURCE_DIR="$root" -P "$root/cmake/source_date_epoch.cmake"
}

# tar --create with every entry's time (SOURCE_DATE_EPOCH), owner, mode
# and order fixed, so that one commit gives the same bytes; the format,
# the folder and the files follow.
reproducible_tar() {
	tar --create --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
	    --owner=0 --group=0 --numeric-owner --mode=u+rw,go+r,go-w "$@"
}

# The C++ compiler a configured BUILD_DIR uses, as a full path.
build_cxx() {
	sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
	    "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake
}

# Configures and builds the project in BUILD_DIR with the given cmake
# arguments.
configure_build() {
	local build="$1"
	shift
	cmake -S "$root" -B "$build" --no-warn-unused-cli "$@"
	cmake --build "$build" -j "$(nproc)"
}

# Configures, builds and tests one configuration in BUILD_DIR, as the
# README's test command does, with the given cmake arguments.
configure_build_test() {
	configure_build "$@"
	ctest --test-dir "$1" -j4 --output-on-failure --no-tests=error
}

# Runs pytest on the given suite and arguments, as pytest.ini sets it,
# with a python3 that has pytest and PyYAML (Debian's, where the first on
# PATH lacks either), and no bytecode left in the tree.
# Python with the suites' modules, pytest among them: this one, or
# Debian's, where the tools step installed them.
suite_python() {
	local python=python3
	python3 -c 'import pytest, yaml' 2>/dev/null || python=/usr/bin/python3
	PYTHONDONTWRITEBYTECODE=1 "$python" "$@"
}

run_pytest() {
	suite_python -m pytest -q "$@"
}

# Keeps podman's images, containers and state in DIR, of this run's own,
# and sets the array `podman` to use it (container/podman-settings);
# reset_podman empties it again.
scratch_podman() {
	export RAMSOAK_PODMAN_ROOT="$1"
	# shellcheck source=container/podman-settings
	. "$root/container/podman-settings"
}

reset_podman() {
	"${podman[@]}" system reset --force >/dev/null 2>&1 || true
}

# Debian's container registry, unpacked into DIR rather than installed,
# since its package starts a service for the machine; the suites find it
# through RAMSOAK_REGISTRY.
fetch_registry() {
	"$root/scripts/debian-roots" fetch "$1" docker-registry
	export RAMSOAK_REGISTRY="$1/usr/bin/docker-registry"
}

# Whether this shell runs under scripts/private-state: in the mount
# namespace it made for its command, which it names in
# RAMSOAK_PRIVATE_STATE.
in_private_state() {
	[ -n "${RAMSOAK_PRIVATE_STATE:-}" ] &&
	    [ "$RAMSOAK_PRIVATE_STATE" = "$(readlink "/proc/$$/ns/mnt")" ]
}

# The folders of the container tools' state that scripts/private-state
# gives each run of its own, an empty tmpfs of the mode given: podman's
# and netavark's, runc's, and containerd's, where the runc shim keeps
# its own whatever the daemon is told.
private_folders=(/run/containers:0755 /run/runc:0700 /run/containerd:0711)
# What the container tools share with every other user of them on this
# machine: podman's and skopeo's default storage and caches, podman's
# state, and the folders above.
shared_container_state=(/var/lib/containers /run/libpod
    "${private_folders[@]%%:*}")

container_state() {
	{ find "${shared_container_state[@]}" \
	    -printf '%p %y %s %T@\n' 2>/dev/null || true; } | sort
}

# The cgroup tree, one folder a line, below RAMSOAK_CGROUP_ROOT (by
# default /sys/fs/cgroup), five deep.
cgroup_tree() {
	find "${RAMSOAK_CGROUP_ROOT:-/sys/fs/cgroup}" -mindepth 1 -maxdepth 5 \
	    -type d 2>/dev/null | sort
}

# The names that mark what this run made, one a line: its cgroup parent
# (RAMSOAK_CGROUP_PARENT), under which the suites start their
# containers, and what they list in RAMSOAK_OWN_CONTAINERS as they make
# it: their containers' and pods' IDs, their containerd namespace.
own_names() {
	[ -z "${RAMSOAK_CGROUP_PARENT:-}" ] || echo "$RAMSOAK_CGROUP_PARENT"
	[ -z "${RAMSOAK_OWN_CONTAINERS:-}" ] ||
		cat "$RAMSOAK_OWN_CONTAINERS" 2>/dev/null || true
}

# The lines of standard input whose path (the first word that starts
# with /), below the folder PREFIX, names something of this run's own: a
# part of it is one of own_names, or holds one between - _ or . (as
# libpod-ID, ID.scope, PARENT.slice, machine-libpod_pod_ID.slice do).
# Another run's parent or container, or a neighbour's, is no concern of
# this run's checks, even where it shares a name's beginning.
own_paths() {
	awk -v prefix="${1:-}" '
		FILENAME == ARGV[1] { if ($0 != "") own[$0]; next }
		{
			path = ""
			for (f = 1; f <= NF; f++)
				if ($f ~ /^\//) { path = $f; break }
			if (prefix != "" && index(path, prefix "/") == 1)
				path = substr(path, length(prefix) + 1)
			n = split(path, part, "/")
			for (i = 1; i <= n; i++)
				for (name in own) {
					at = index(part[i], name)
					if (!at) continue
					before = at > 1 ? substr(part[i], at - 1, 1) : ""
					after = substr(part[i], at + length(name), 1)
					if (before ~ /^[-_.]?$/ && after ~ /^[-_.]?$/) {
						print
						next
					}
				}
		}' <(own_names) -
}

# The entries of the shared container state that changed since BEFORE
# (container_state's lines then) and name what this run made, as diff
# marks them: where a runtime of the run wrote past scripts/private-state,
# into a folder still the machine's, as podman's /run/libpod.
# A neighbour's podman or containerd writes there too, at any time.
own_state_changed() {
	diff <(echo "$1") <(container_state) | grep '^[<>] ' | own_paths || true
}

# The groups of the tree now, not in the tree BEFORE, that this run made:
# below its own cgroup parent, or named for one of its pods or
# containers, as podman names a pod's groups below its default parent,
# which kube play gives no option to change.  What other programs make
# and remove, a neighbour's containers among them, is no concern of the
# check.
cgroups_left_behind() {
	comm -13 <(echo "$1") <(cgroup_tree) |
	    own_paths "${RAMSOAK_CGROUP_ROOT:-/sys/fs/cgroup}" || true
}

no_cgroup_left() {
	[ -z "$(cgroups_left_behind "$1")" ]
}

# The folder gpg keeps the socket folders of this user's GnuPG homes in,
# wherever /run/user/UID exists (ramsoak_tools/gnupg.py), and each
# folder in it, one a line.
gnupg_state() {
	find "/run/user/$(id -u)/gnupg" -maxdepth 1 -printf '%p %y\n' \
	    2>/dev/null | sort || true
}

# What the run left of gpg's since BEFORE (gnupg_state's lines then): the
# socket folders of the homes it listed as its own, and the folder of
# them where there was none before and nothing else is in it.  A
# neighbour's socket folder, made meanwhile or there before, is no
# concern of the check.
gnupg_left_behind() {
	local folders own
	folders="/run/user/$(id -u)/gnupg"
	own="$(comm -13 <(echo "$1") <(gnupg_state) | own_paths)"
	[ -z "$own" ] || echo "$own"
	# Nothing but the run's own in a folder of them new since BEFORE.
	if [ -z "$1" ] && [ -d "$folders" ] &&
	    ! find "$folders" -mindepth 1 -maxdepth 1 |
	        grep -qvxF -f <(echo "$own" | awk 'NF { print $1 }'); then
		echo "$folders d"
	fi
}

# Runs a command that uses the container tools with their machine-wide
# state its own (scripts/private-state), under a cgroup parent of its
# own (RAMSOAK_CGROUP_PARENT, unless the caller gives one) and with a
# list of what it makes (RAMSOAK_OWN_CONTAINERS); fails where the
# command failed, where its containers changed that state all the same,
# where it left a cgroup behind, or a socket folder of gpg's for a home
# of its own (gnupg_left_behind).  Each is checked and a left group or
# folder removed whatever the command's status, and the failure names
# each.
keeping_container_state() {
	local before groups gnupg changed left status=0 problems=()
	local -x RAMSOAK_CGROUP_PARENT="${RAMSOAK_CGROUP_PARENT:-ramsoak_run_$BASHPID}"
	local -x RAMSOAK_OWN_CONTAINERS
	RAMSOAK_OWN_CONTAINERS="$(mktemp)"
	before="$(container_state)"
	groups="$(cgroup_tree)"
	gnupg="$(gnupg_state)"
	"$root/scripts/private-state" "$@" || status=$?
	[ "$status" -eq 0 ] || problems+=("$1 failed with status $status")
	changed="$(own_state_changed "$before")"
	if [ -n "$changed" ]; then
		echo "$changed" >&2
		problems+=("the run's own containers changed the shared state: $(echo "$changed" | awk '{ print $2 }' | sort -u | xargs)")
	else
		echo "$script: ${shared_container_state[*]} hold nothing of the run's own"
	fi
	# A group goes once the last process in it has been reaped.
	wait_until "$(bound STOP)" no_cgroup_left "$groups" || true
	left="$(cgroups_left_behind "$groups")"
	if [ -n "$left" ]; then
		# Removed first, deepest first, so that a failed step leaves none.
		echo "$left" | sort -r | xargs rmdir 2>/dev/null || true
		problems+=("the run left these cgroups behind: $(echo "$left" | xargs)")
	else
		echo "$script: no cgroup of the run's own is left"
	fi
	left="$(gnupg_left_behind "$gnupg")"
	if [ -n "$left" ]; then
		# The socket folders first, with any socket an agent of the
		# run's left, then the folder of them, so that a failed step
		# leaves none.
		echo "$left" | awk '$2 == "d" { print $1 }' | sort -r |
		    while read -r folder; do
			case "$folder" in
			*/d.*) rm -f "$folder"/S.* ;;
			esac
			rmdir "$folder" 2>/dev/null || true
		done
		problems+=("the run left gpg's socket folders behind: $(echo "$left" | awk '{ print $1 }' | xargs)")
	else
		echo "$script: no socket folder of gpg's of the run's own is left"
	fi
	rm -f "$RAMSOAK_OWN_CONTAINERS"
	[ "${#problems[@]}" -eq 0 ] || fail "$(printf '%s; ' "${problems[@]}" | sed 's/; $//')"
}
