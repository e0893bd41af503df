# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""An RPM apart from its signature, which is all that signing changes:

    python3 -m ramsoak_tools.rpmfile same A.rpm B.rpm

exits 0 when the two are the same package, signed or not, 1 when they
are not, and 2 when either is no RPM."""
import struct
import sys

# The lead, then the signature header's magic and its entry count and
# data size.
LEAD = 96
MAGIC = b"\x8e\xad\xe8"


def without_signature(rpm):
    """An RPM past its lead and signature header: its header and payload,
    which a signature does not touch."""
    if rpm[LEAD:LEAD + 3] != MAGIC:
        raise ValueError("not an RPM: no signature header after the lead")
    entries, size = struct.unpack(">II", rpm[LEAD + 8:LEAD + 16])
    end = LEAD + 16 + 16 * entries + size
    return rpm[end + -end % 8:]


def same(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return without_signature(f.read()) == without_signature(g.read())


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "same":
        sys.exit("usage: python3 -m ramsoak_tools.rpmfile same A.rpm B.rpm")
    try:
        sys.exit(0 if same(sys.argv[2], sys.argv[3]) else 1)
    except (OSError, ValueError) as e:
        print("rpmfile: %s" % e, file=sys.stderr)
        sys.exit(2)
