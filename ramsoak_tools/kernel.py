# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""The running kernel's version, for the cases whose claims differ from
one kernel to the next: each such case names the versions on which it
saw each behaviour, and holds the one for the kernel it runs on."""
import os
import re

RELEASE = os.uname().release


def version(release=RELEASE):
    """The major and minor numbers of RELEASE, such as (6, 18) of
    6.18.44-fc-v5939."""
    m = re.match(r"(\d+)\.(\d+)", release)
    return int(m.group(1)), int(m.group(2))


def seen(table, release=RELEASE):
    """What TABLE says was seen on RELEASE's kernel: TABLE lists
    (first, past, behaviour), FIRST the first version and PAST the
    first after, None where no row holds RELEASE."""
    running = version(release)
    for first, past, behaviour in table:
        if first <= running < past:
            return behaviour
    return None
