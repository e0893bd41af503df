# SPDX-FileCopyrightText: 2026 The ramsoak authors
# SPDX-License-Identifier: MIT
"""Debian's container registry, unpacked rather than installed (its
package starts a service for the machine), serving on a free loopback
port from a folder of its own for as long as a block runs:

    from ramsoak_tools import registry
    with registry.serving(program, folder) as address:   # 127.0.0.1:PORT
        ...
"""
import contextlib
import socket
import subprocess

from ramsoak_tools.net import free_port
from ramsoak_tools.waiting import SERVER, SHUTDOWN, wait_until


@contextlib.contextmanager
def serving(program, home):
    address = "127.0.0.1:%d" % free_port()
    with open(home + "/config.yml", "w") as f:
        f.write("version: 0.1\nlog:\n  level: error\n"
                "storage:\n  filesystem:\n    rootdirectory: %s/storage\n"
                "http:\n  addr: %s\n" % (home, address))
    log = open(home + "/log", "wb")
    server = subprocess.Popen([program, "serve", home + "/config.yml"],
                              stdin=subprocess.DEVNULL, stdout=log,
                              stderr=log)
    try:
        def answers():
            try:
                socket.create_connection(address.split(":"), 1).close()
                return True
            except OSError:
                # Ended: it never will.
                return server.poll() is not None and "ended"
        if wait_until(answers, SERVER, interval=0.2) is not True:
            with open(home + "/log") as f:
                raise RuntimeError("the registry did not start: " + f.read())
        yield address
    finally:
        server.terminate()
        server.wait(timeout=SHUTDOWN)
        log.close()
