# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""What the project's suites, its benchmark and its release share, in
Python: the project's own facts (project, build, artefacts), running a
command and waiting (shell, waiting, testing, containers), the
documents' commands (docs), the cgroup tree (cgroups) and a process's
/proc (proc), loopback servers (net, registry), the licence notices
(notices), an RPM apart from its signature (rpmfile) and the alert
recipe (monitoring); HACKING.md gives each.

Imported by its name from the project's folder, where pytest.ini puts it
on the path for every suite; scripts are run from there as modules:

    python3 -m bench.run --smoke
"""
