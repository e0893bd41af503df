// SPDX-License-Identifier: MIT
// Runs the built programs as child processes and collects what they did.
// Every run must be bounded: by a non-negative block limit or by an
// address-space limit in the child.  An unbounded run on Linux does not
// end by a refused request; it takes the machine's memory until the OOM
// killer ends it.
#ifndef RAMSOAK_TESTS_RUN_PROGRAM_H
#define RAMSOAK_TESTS_RUN_PROGRAM_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

const std::string ramsoak_bin = RAMSOAK_BIN;
const std::string ramsoak_quiet_bin = RAMSOAK_QUIET_BIN;

constexpr uint64_t mib = uint64_t{1} << 20;

// What ramsoak prints for the blocks from..to.
std::string progress_lines(int from, int to);

// The number of lines in the text, counting an unfinished last one.
int count_lines(const std::string &text);

struct run_options {
	uint64_t as_limit = 0; // RLIMIT_AS of the child in bytes; 0: none
	double timeout_s = 60; // the child is killed after this long
	std::string cgroup_procs; // cgroup.procs file to join, if any
};

struct run_result {
	int status = -1; // as from wait4
	bool timed_out = false;
	std::string out;
	std::string err;
	size_t first_out_read = 0; // length of the first read of stdout
	struct rusage usage {};
	double seconds = 0; // from the start to the reaping of the child
};

struct child_process {
	pid_t pid = -1;
	int out_fd = -1;
	int err_fd = -1;
	double started = 0;
	double timeout_s = 60;
};

// True when a run with these arguments has a block limit of its own.
bool is_bounded(const std::vector<std::string> &args);

child_process spawn_program(const std::string &path,
    const std::vector<std::string> &args, const run_options &options = {});

// Reads stdout and stderr to their end and reaps the child.
run_result finish_program(child_process &child);

run_result run_program(const std::string &path,
    const std::vector<std::string> &args, const run_options &options = {});

// Resident memory of a running process in bytes, 0 if it is gone.
uint64_t resident_bytes(pid_t pid);

// Waits until the process holds at least bytes of resident memory; false
// if it did not within timeout_s.
bool wait_until_resident(pid_t pid, uint64_t bytes, double timeout_s = 30);

double now_seconds();

// Describes a wait status for test messages: "exit 0", "signal 9".
std::string describe_status(int status);

#endif
