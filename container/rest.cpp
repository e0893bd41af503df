// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// rest: do nothing until told to stop, then exit 0.  The main container
// of a pod whose soak ran as its init container, so that the pod stays
// up and healthy after the run instead of restarting it.  It takes no
// memory to speak of and no CPU.
#include <signal.h>

int
main()
{
	sigset_t stop;

	// Blocked and waited for, the signals reach it even as a
	// container's PID 1, which the kernel spares every signal that has
	// no handler.
	sigemptyset(&stop);
	sigaddset(&stop, SIGTERM);
	sigaddset(&stop, SIGINT);
	sigaddset(&stop, SIGHUP);
	sigprocmask(SIG_BLOCK, &stop, nullptr);

	int sig = 0;
	while (sigwait(&stop, &sig) != 0)
		;
	return 0;
}
