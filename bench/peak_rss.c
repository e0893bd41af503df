/* SPDX-FileCopyrightText: 2026 The ramsoak authors */
/* SPDX-License-Identifier: MIT */
/*
 * peak_rss PROGRAM [ARG...]: runs PROGRAM and prints to standard error,
 * as one JSON line, its peak resident set, CPU time and wall time.
 *
 * The peak has to be read by the program's own exit: a child's ru_maxrss
 * from wait4 also counts the memory of the process it was forked from,
 * before the exec, so it says more about the launcher than the program.
 * Traced, the program stops once at the exec and once as it exits, and
 * VmHWM in /proc/PID/status is read at that last stop.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double
now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static long
vm_hwm_kib(pid_t pid)
{
	char path[64];
	char line[256];
	long kib = -1;
	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	FILE *f = fopen(path, "r");
	if (f == NULL)
		return -1;
	while (fgets(line, sizeof line, f) != NULL)
		if (strncmp(line, "VmHWM:", 6) == 0) {
			kib = strtol(line + 6, NULL, 10);
			break;
		}
	fclose(f);
	return kib;
}

int
main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: peak_rss PROGRAM [ARG...]\n");
		return 2;
	}

	double start = now();
	pid_t pid = fork();
	if (pid < 0) {
		perror("fork");
		return 1;
	}
	if (pid == 0) {
		ptrace(PTRACE_TRACEME, 0, NULL, NULL);
		execv(argv[1], argv + 1);
		_exit(127);
	}

	int status;
	long hwm = -1;
	/* The first stop is the exec. */
	if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status)) {
		fprintf(stderr, "peak_rss: %s did not start\n", argv[1]);
		return 1;
	}
	/* ptrace takes its options and signals in a pointer argument. */
	ptrace(PTRACE_SETOPTIONS, pid, NULL,
	    (void *)PTRACE_O_TRACEEXIT); /* NOLINT(performance-no-int-to-ptr) */
	ptrace(PTRACE_CONT, pid, NULL, NULL);

	struct rusage usage;
	for (;;) {
		if (wait4(pid, &status, 0, &usage) < 0) {
			perror("wait4");
			return 1;
		}
		if (WIFEXITED(status) || WIFSIGNALED(status))
			break;
		int sig = 0;
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
			hwm = vm_hwm_kib(pid);
		else if (WIFSTOPPED(status))
			sig = WSTOPSIG(status); /* pass signals on untouched */
		ptrace(PTRACE_CONT, pid, NULL,
		    (void *)(long)sig); /* NOLINT(performance-no-int-to-ptr) */
	}
	double wall = now() - start;

	double cpu = (double)usage.ru_utime.tv_sec +
	    (double)usage.ru_utime.tv_usec / 1e6 +
	    (double)usage.ru_stime.tv_sec +
	    (double)usage.ru_stime.tv_usec / 1e6;
	/* Standard output is the program's; the figures go to stderr. */
	fprintf(stderr,
	    "{\"status\": %d, \"hwm_kib\": %ld, \"cpu\": %.6f, \"wall\": "
	    "%.6f}\n",
	    status, hwm, cpu, wall);
	return 0;
}
