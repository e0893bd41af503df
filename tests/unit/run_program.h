// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// Runs the built programs as child processes and collects what they did.
// Every run must be bounded: by a non-negative block limit or by an
// address-space limit in the child.  An unbounded run on Linux does not
// end by a refused request; it takes the machine's memory until the OOM
// killer ends it.  A second bound holds wherever the first may not: a
// child whose resident memory passes what its run can need is killed,
// and the test fails.
#ifndef RAMSOAK_TESTS_RUN_PROGRAM_H
#define RAMSOAK_TESTS_RUN_PROGRAM_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The built programs, and whether they are linked statically: kept out
// of the header, so that the tests that include it compile the same in
// every build folder.
extern const std::string ramsoak_bin;
extern const std::string ramsoak_quiet_bin;
extern const bool static_build;

constexpr uint64_t mib = uint64_t{1} << 20;

// What ramsoak prints for the blocks from..to.
std::string progress_lines(int from, int to);

// The number of lines in the text, counting an unfinished last one.
int count_lines(const std::string &text);

// No run of a test may hold more memory than this.
constexpr uint64_t most_resident_bytes = 1024 * mib;

struct run_options {
	uint64_t as_limit = 0; // RLIMIT_AS of the child in bytes; 0: none
	// The child is killed once it has been let run this long (see
	// run_clock).
	double timeout_s = 60;
	std::string cgroup_procs; // cgroup.procs file to join, if any
	// The most the run may hold; only a test that fills a whole 32-bit
	// address space asks for more.
	uint64_t resident_cap = most_resident_bytes;
};

// The resident memory a run with these arguments and options can need:
// its blocks or its address-space limit, with room for the program
// itself, a sanitizer's shadow or an emulator; never more than the
// options' resident_cap.
uint64_t resident_bound(
    const std::vector<std::string> &args, const run_options &options);

struct run_result {
	int status = -1; // as from wait4
	bool timed_out = false;
	bool over_resident_bound = false; // killed for holding too much
	std::string out;
	std::string err;
	size_t first_out_read = 0; // length of the first read of stdout
	struct rusage usage {};
	double seconds = 0; // from the start to the reaping of the child
};

// A process's own clock: the seconds gone by since it was started,
// less those the process spent ready to run but kept waiting for a
// processor (the kernel's run delay, /proc/PID/schedstat).  A bound on
// how long a run may take is counted in it: where others keep every
// processor busy, as beside a VM on two cores, a run in the idle
// scheduling class may wait minutes for its turn, and a wall-clock bound
// would end it for the host's load, not for its own hang.  Where the
// kernel keeps no run delay, it is the wall clock.
struct run_clock {
	pid_t pid = -1;
	double started = 0;
	double waited = 0; // the process's run delay when started
};

run_clock start_clock(pid_t pid);
double seconds_let_run(const run_clock &clock);

struct child_process {
	pid_t pid = -1;
	int out_fd = -1;
	int err_fd = -1;
	double started = 0;
	run_clock clock;
	double timeout_s = 60;
	uint64_t resident_bound = most_resident_bytes;
};

// True when a run with these arguments has a block limit of its own.
bool is_bounded(const std::vector<std::string> &args);

// The command line that runs the program with these arguments: through
// the emulator, where the programs are built for another machine.
std::vector<std::string> program_command(
    const std::string &path, const std::vector<std::string> &args);

// The argument vector for execvp, pointing into command.
std::vector<char *> exec_argv(std::vector<std::string> &command);

child_process spawn_program(const std::string &path,
    const std::vector<std::string> &args, const run_options &options = {});

// Reads stdout and stderr to their end and reaps the child, killing it
// if it outlives its timeout or passes its resident bound; the latter
// fails the test.
run_result finish_program(child_process &child);

run_result run_program(const std::string &path,
    const std::vector<std::string> &args, const run_options &options = {});

// Resident memory of a running process in bytes, 0 if it is gone.
uint64_t resident_bytes(pid_t pid);

// The fields of /proc/PID/stat after the command's name, from the state
// letter on; empty if the process is gone.
std::vector<std::string> process_stat(pid_t pid);

// The ids of a process's threads, from /proc/PID/task; empty if it is
// gone.
std::vector<pid_t> thread_ids(pid_t pid);

// The CPU time all threads of a process have used, in nanoseconds.
uint64_t cpu_ns(pid_t pid);

// Waits until the process holds at least bytes of resident memory; false
// if it did not within timeout_s of its own clock.  A process that passes
// its resident bound on the way is killed, and the test fails.
bool wait_until_resident(
    const child_process &child, uint64_t bytes, double timeout_s = 30);

double now_seconds();

// Describes a wait status for test messages: "exit 0", "signal 9".
std::string describe_status(int status);

#endif
