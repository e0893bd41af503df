// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The built programs, run as a user runs them.
#include "build_under_test.h"
#include "run_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ramsoak, three_blocks_print_three_lines_and_take_three_pauses)
{
	run_result r = run_program(ramsoak_bin, {"3"});
	EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_EQ(r.out, "Allocated 1 MB\nAllocated 2 MB\nAllocated 3 MB\n");
	EXPECT_EQ(r.err, "");
	EXPECT_GE(r.seconds, 3 * 0.020);
}

TEST(ramsoak, only_the_first_argument_counts)
{
	run_result r = run_program(ramsoak_bin, {"2", "9", "--help"});
	EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_EQ(r.out, progress_lines(1, 2));
	EXPECT_EQ(r.err, "");
}

class ramsoak_writes_nothing : public testing::TestWithParam<const char *> {};

TEST_P(ramsoak_writes_nothing, for_an_argument_that_reads_as_0)
{
	run_result r = run_program(ramsoak_bin, {GetParam()});
	EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(arguments, ramsoak_writes_nothing,
    testing::Values("0", "abc", "--help", "-0", "", "--version"));

struct quiet_case {
	std::vector<std::string> args;
	uint64_t as_limit;
};

void
PrintTo(const quiet_case &c, std::ostream *os)
{
	*os << "args";
	for (const auto &a : c.args)
		*os << " \"" << a << '"';
	if (c.as_limit != 0)
		*os << " under RLIMIT_AS " << (c.as_limit >> 20) << " MiB";
}

class ramsoak_quiet_is_silent : public testing::TestWithParam<quiet_case> {};

TEST_P(ramsoak_quiet_is_silent, whatever_the_argument)
{
	run_options options;
	options.as_limit = GetParam().as_limit;
	if (options.as_limit != 0)
		SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
	run_result r = run_program(ramsoak_quiet_bin, GetParam().args, options);
	EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(arguments, ramsoak_quiet_is_silent,
    testing::Values(quiet_case{{"0"}, 0}, quiet_case{{"5"}, 0},
	quiet_case{{"abc"}, 0}, quiet_case{{"--help"}, 0},
	quiet_case{{"12abc"}, 0}, quiet_case{{"3", "7"}, 0},
	quiet_case{{}, 64 * mib}, quiet_case{{"-5"}, 64 * mib}));

TEST(ramsoak_quiet, blocks_take_at_least_their_pauses)
{
	run_result r = run_program(ramsoak_quiet_bin, {"10"});
	EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_GE(r.seconds, 10 * 0.010);
}

// The writes must reach memory: an optimiser that saw them as dead
// stores would leave the resident set near its start-up size.
TEST(resident_memory, peak_is_at_least_the_blocks_written)
{
	const int blocks = 64;
	for (const std::string &program : {ramsoak_bin, ramsoak_quiet_bin}) {
		run_result r = run_program(program, {std::to_string(blocks)});
		EXPECT_EQ(describe_status(r.status), "exit 0") << program;
		uint64_t peak = uint64_t(r.usage.ru_maxrss) * 1024;
		EXPECT_GE(peak, blocks * mib) << program;
	}
}

// Whether every thread of the process has stopped: its state letter in
// /proc/PID/task/TID/stat is 'T'.  The main thread may stop before the
// others, such as an emulator's own, have reached their stop.
bool
all_threads_stopped(pid_t pid)
{
	std::vector<pid_t> ids = thread_ids(pid);
	for (pid_t id : ids) {
		std::vector<std::string> fields = process_stat(id);
		if (fields.empty() || fields[0] != "T")
			return false;
	}
	return !ids.empty();
}

// Stops the process and waits until all its threads have stopped; false
// if they did not within ten seconds of its own clock.  A thread that an
// emulator starts as the stop is delivered can miss it and run on, so the
// stop is sent again every 100 ms until none runs.
bool
stop_process(pid_t pid)
{
	run_clock clock = start_clock(pid);
	double resend = 0;
	while (!all_threads_stopped(pid) && seconds_let_run(clock) < 10) {
		if (now_seconds() >= resend) {
			kill(pid, SIGSTOP);
			resend = now_seconds() + 0.1;
		}
		usleep(1000);
	}
	return all_threads_stopped(pid);
}

// What a stopped run may still gain: two blocks' worth of holes, filled.
const uint64_t stopped_growth_bytes = 4 * mib;

// The address sanitizer hands shadow pages back as it unpoisons a block,
// and on a busy host the kernel's reclaim takes clean file pages (under
// qemu-user, the emulator's) and the zero-filled pages of huge pages it
// splits, so a run's resident set may dip by a fraction of a MiB, even
// stopped: the stop waits for this much above the mark the held memory
// is held to, and the stopped run may hold this much less.
const uint64_t resident_dip_bytes = 8 * mib;

// kill -STOP holds a run where it stands, its memory resident, and
// kill -CONT lets it finish as if nothing had happened.
TEST(holding, a_stopped_run_keeps_its_memory_and_then_ends_with_0)
{
	const int blocks = 150;
	for (const std::string &program : {ramsoak_bin, ramsoak_quiet_bin}) {
		child_process child =
		    spawn_program(program, {std::to_string(blocks)});
		ASSERT_TRUE(
		    wait_until_resident(child, 40 * mib + resident_dip_bytes))
		    << program;
		EXPECT_TRUE(stop_process(child.pid)) << program;
		uint64_t held = resident_bytes(child.pid);
		uint64_t cpu = cpu_ns(child.pid);
		usleep(500 * 1000);
		// Stopped: no CPU time at all.  Its memory stays; where THP is
		// "always", khugepaged may yet fill the unwritten rest of the
		// block being written, and of one requested and not written,
		// with huge pages, while a run that went on would add MiB by
		// the ten.
		EXPECT_EQ(cpu_ns(child.pid), cpu) << program;
		uint64_t now = resident_bytes(child.pid);
		EXPECT_GE(now + resident_dip_bytes, held) << program;
		EXPECT_LE(now, held + stopped_growth_bytes) << program;
		EXPECT_GE(held, 40 * mib) << program;
		EXPECT_LT(held, uint64_t(blocks) * mib) << program;
		kill(child.pid, SIGCONT);
		run_result r = finish_program(child);
		EXPECT_EQ(describe_status(r.status), "exit 0") << program;
		EXPECT_EQ(r.out,
		    program == ramsoak_bin ? progress_lines(1, blocks)
					   : std::string())
		    << program;
	}
}

// The stopped run's CPU check must see a single block, which costs less
// than a clock tick: let go until it holds one MiB more, a stopped run's
// CPU time has moved.
TEST(holding, one_block_written_moves_the_cpu_time)
{
	for (const std::string &program : {ramsoak_bin, ramsoak_quiet_bin}) {
		child_process child = spawn_program(program, {"150"});
		ASSERT_TRUE(wait_until_resident(child, 8 * mib)) << program;
		ASSERT_TRUE(stop_process(child.pid)) << program;
		uint64_t before = cpu_ns(child.pid);
		uint64_t held = resident_bytes(child.pid);
		kill(child.pid, SIGCONT);
		EXPECT_TRUE(wait_until_resident(child, held + mib)) << program;
		ASSERT_TRUE(stop_process(child.pid)) << program;
		EXPECT_GT(cpu_ns(child.pid), before) << program;
		kill(child.pid, SIGKILL);
		finish_program(child);
	}
}

// Into a pipe the lines stay in the C library's buffer until the end:
// the first read brings the whole output of a short run at once.
TEST(output_buffering, into_a_pipe_lines_are_held_until_the_end)
{
	run_result r = run_program(ramsoak_bin, {"100"});
	EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_EQ(r.out, progress_lines(1, 100));
	EXPECT_EQ(r.first_out_read, r.out.size());
}

TEST(output_buffering, a_kill_mid_run_into_a_pipe_leaves_nothing_written)
{
	child_process child = spawn_program(ramsoak_bin, {"200"});
	// Wait until the run is well under way, with lines in the buffer.
	EXPECT_TRUE(wait_until_resident(child, 20 * mib));
	kill(child.pid, SIGKILL);
	run_result r = finish_program(child);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(describe_status(r.status), "signal 9");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
}

// A reader that has gone, as `| head` goes after its lines, does not
// stop the run at once: the lines wait in the buffer, and the next write
// of them ends it with SIGPIPE (141 in the shell).  The C library sizes
// a pipe's buffer by the pipe's block size, a page: 4 KiB, some 250
// lines, or with 64 KiB pages more lines than this run prints, which
// then ends by the same signal at its last write, as it exits.
TEST(output_buffering, a_pipe_whose_reader_has_gone_ends_the_run_by_sigpipe)
{
	const int blocks = 500;
	child_process child =
	    spawn_program(ramsoak_bin, {std::to_string(blocks)});
	close(child.out_fd);
	child.out_fd = -1;
	run_result r = finish_program(child);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(describe_status(r.status), "signal 13");
	// Lines of 15 to 17 bytes: killed at the first write, with most of
	// its blocks not yet written, where a buffer holds fewer lines.
	const long lines_in_buffer = sysconf(_SC_PAGESIZE) / 15;
	if (lines_in_buffer + 50 < blocks) {
		EXPECT_LT(r.usage.ru_maxrss, (lines_in_buffer + 50) * 1024);
	}
	EXPECT_EQ(r.err, "");
}

// On a terminal standard output is line buffered: the first line shows
// while the run is still going.
TEST(output_buffering, on_a_terminal_the_first_line_shows_at_once)
{
	termios raw{};
	cfmakeraw(&raw);
	int master = -1;
	pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
	ASSERT_GE(pid, 0) << "forkpty failed";
	if (pid == 0) {
		std::vector<std::string> command =
		    program_command(ramsoak_bin, {"100"});
		std::vector<char *> argv = exec_argv(command);
		execvp(argv[0], argv.data());
		_exit(127);
	}

	std::string seen;
	const std::string first = "Allocated 1 MB\n";
	run_clock clock = start_clock(pid);
	while (seen.size() < first.size() && seconds_let_run(clock) < 30) {
		pollfd p{master, POLLIN, 0};
		if (poll(&p, 1, 100) <= 0)
			continue;
		char buf[256];
		ssize_t got = read(master, buf, sizeof buf);
		if (got <= 0)
			break;
		seen.append(buf, size_t(got));
	}
	// 99 pauses of 20 ms are still to come when the first line is out.
	int status = 0;
	EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0)
	    << "the first line came only at the end";
	EXPECT_EQ(seen.substr(0, first.size()), first);

	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	close(master);
}

// Loading the C++ runtime library would cost a start-up as small as a
// minimal C program's.
TEST(linking, the_programs_load_the_c_library_only)
{
	if (any_sanitizer)
		GTEST_SKIP() << "the sanitizer runtimes bring the C++ runtime "
				"library with them";
	const std::string readelf = RAMSOAK_READELF;
	if (readelf.empty())
		GTEST_SKIP() << "no readelf was found at configure time";
	for (const std::string &program : {ramsoak_bin, ramsoak_quiet_bin}) {
		std::string command = readelf;
		command += " --dynamic ";
		command += program;
		// Both paths come from the build, not from outside input.
		FILE *p = popen(command.c_str(), "r"); // NOLINT(cert-env33-c)
		ASSERT_NE(p, nullptr);
		std::string needed;
		char line[512];
		while (fgets(line, sizeof line, p) != nullptr)
			if (strstr(line, "(NEEDED)") != nullptr)
				needed += line;
		EXPECT_EQ(pclose(p), 0) << command;
		if (static_build)
			EXPECT_EQ(needed, "")
			    << program << " is linked statically";
		else
			EXPECT_NE(needed.find("[libc.so.6]"), std::string::npos)
			    << program << " needs:\n"
			    << needed;
		for (const char *lib :
		    {"libstdc++", "libc++", "libgcc_s", "libm."})
			EXPECT_EQ(needed.find(lib), std::string::npos)
			    << program << " needs:\n"
			    << needed;
	}
}

// The second bound of every run: where a limit the test relied on does
// not hold, the harness kills the child before it takes the machine.
TEST(harness, kills_a_child_that_passes_its_resident_bound)
{
	child_process child = spawn_program(ramsoak_quiet_bin, {"300"});
	child.resident_bound = 32 * mib;
	run_result r;
	EXPECT_NONFATAL_FAILURE(
	    r = finish_program(child), "more than the 32 MiB");
	EXPECT_TRUE(r.over_resident_bound);
	EXPECT_EQ(describe_status(r.status), "signal 9");
	EXPECT_LT(uint64_t(r.usage.ru_maxrss) * 1024, 64 * mib);
}

// Binds PID to one processor in the idle scheduling class and starts a
// spinner that keeps that processor busy for the given seconds in the
// normal class: PID waits for its turn, as a CI step's run does beside a
// busy VM.  False where this could not be done.
bool
keep_waiting(pid_t pid, double seconds, pid_t *spinner)
{
	cpu_set_t all;
	if (sched_getaffinity(0, sizeof all, &all) != 0)
		return false;
	size_t cpu = 0;
	while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &all))
		cpu++;
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	sched_param idle{};
	if (sched_setaffinity(pid, sizeof one, &one) != 0 ||
	    sched_setscheduler(pid, SCHED_IDLE, &idle) != 0)
		return false;
	*spinner = fork();
	if (*spinner < 0)
		return false;
	if (*spinner == 0) {
		// Out of the idle class, where the suite itself runs in it.
		sched_param normal{};
		if (sched_setaffinity(0, sizeof one, &one) != 0 ||
		    sched_setscheduler(0, SCHED_OTHER, &normal) != 0)
			_exit(1);
		double until = now_seconds() + seconds;
		while (now_seconds() < until)
			;
		_exit(0);
	}
	return true;
}

// A run that the host keeps waiting for a processor, longer than its
// timeout, is not a hung one: its timeout counts only the time it was let
// run.
TEST(harness, does_not_time_out_a_run_kept_waiting_for_a_processor)
{
	// Long beside the 2 s that 100 blocks take let run, emulated too.
	const double timeout = 15;
	run_options options;
	options.timeout_s = timeout;
	child_process child =
	    spawn_program(ramsoak_quiet_bin, {"100"}, options);
	pid_t spinner = -1;
	bool waiting = keep_waiting(child.pid, timeout, &spinner);
	int errno_was = errno;
	run_result r = finish_program(child);
	int spun = -1;
	if (spinner > 0)
		waitpid(spinner, &spun, 0);
	if (!waiting || spun != 0)
		GTEST_SKIP() << "the run could not be kept waiting here: "
			     << strerror(errno_was);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(describe_status(r.status), "exit 0");
	// Kept waiting longer than the timeout, or the case showed nothing.
	if (r.seconds <= timeout)
		GTEST_SKIP() << "the run took " << r.seconds
			     << " s: the host did not keep it waiting";
}

// A run that hangs, here stopped, is still ended at its timeout.
TEST(harness, times_out_a_stopped_run)
{
	run_options options;
	options.timeout_s = 1;
	child_process child =
	    spawn_program(ramsoak_quiet_bin, {"300"}, options);
	ASSERT_TRUE(wait_until_resident(child, 2 * mib));
	kill(child.pid, SIGSTOP);
	run_result r = finish_program(child);
	EXPECT_TRUE(r.timed_out);
	EXPECT_EQ(describe_status(r.status), "signal 9");
	EXPECT_LT(r.seconds, 30);
}

} // namespace
