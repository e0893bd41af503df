// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
#include "run_program.h"
#include "build_under_test.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

const std::string ramsoak_bin = RAMSOAK_BIN;
const std::string ramsoak_quiet_bin = RAMSOAK_QUIET_BIN;
#ifdef RAMSOAK_STATIC_BUILD
const bool static_build = true;
#else
const bool static_build = false;
#endif

double
now_seconds()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The seconds the process has spent ready to run but not running, 0
// where the kernel does not say (no schedstat, or the process gone).
static double
run_delay_seconds(pid_t pid)
{
	std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
	uint64_t on_cpu = 0;
	uint64_t waiting = 0;
	if (!(schedstat >> on_cpu >> waiting))
		return 0;
	return double(waiting) / 1e9;
}

run_clock
start_clock(pid_t pid)
{
	return run_clock{pid, now_seconds(), run_delay_seconds(pid)};
}

double
seconds_let_run(const run_clock &clock)
{
	// The clock first: a reader kept waiting between the two would
	// otherwise count the run's waiting meanwhile as its own time.
	double now = now_seconds();
	double waited = run_delay_seconds(clock.pid) - clock.waited;
	return now - clock.started - (waited > 0 ? waited : 0);
}

std::string
progress_lines(int from, int to)
{
	std::string s;
	for (int i = from; i <= to; i++)
		s += "Allocated " + std::to_string(i) + " MB\n";
	return s;
}

int
count_lines(const std::string &text)
{
	int n = 0;
	for (char c : text)
		if (c == '\n')
			n++;
	if (!text.empty() && text.back() != '\n')
		n++;
	return n;
}

// The block limit of a run, or -1 where it has none.
static long
block_limit_of(const std::vector<std::string> &args)
{
	if (args.empty())
		return -1;
	return strtol(args[0].c_str(), nullptr, 10);
}

bool
is_bounded(const std::vector<std::string> &args)
{
	return block_limit_of(args) >= 0;
}

uint64_t
resident_bound(const std::vector<std::string> &args, const run_options &options)
{
	const uint64_t cap = options.resident_cap;
	uint64_t need = cap;
	long limit = block_limit_of(args);
	if (limit >= 0 && uint64_t(limit) < cap / mib)
		need = uint64_t(limit) * mib;
	if (options.as_limit != 0 && !emulated && options.as_limit < need)
		need = options.as_limit;
	// A quarter more for an address sanitizer's shadow and its own
	// books; the program, its C library or an emulator fit in the rest.
	need += need / 4 + 128 * mib;
	return need < cap ? need : cap;
}

std::vector<std::string>
program_command(const std::string &path, const std::vector<std::string> &args)
{
	std::vector<std::string> command;
	std::string word;
	for (const char *c = emulator_command; *c != '\0'; c++) {
		if (*c != ' ') {
			word += *c;
		} else if (!word.empty()) {
			command.push_back(word);
			word.clear();
		}
	}
	if (!word.empty())
		command.push_back(word);
	command.push_back(path);
	command.insert(command.end(), args.begin(), args.end());
	return command;
}

std::vector<char *>
exec_argv(std::vector<std::string> &command)
{
	std::vector<char *> argv;
	argv.reserve(command.size() + 1);
	for (auto &word : command)
		argv.push_back(word.data());
	argv.push_back(nullptr);
	return argv;
}

child_process
spawn_program(const std::string &path, const std::vector<std::string> &args,
    const run_options &options)
{
	// Under emulation an address-space limit is no bound at all.
	bool capped = options.as_limit != 0 && !emulated;
	if (!is_bounded(args) && !capped) {
		fprintf(stderr, "refusing to run %s without a bound\n",
		    path.c_str());
		abort();
	}

	std::vector<std::string> command = program_command(path, args);
	std::vector<char *> argv = exec_argv(command);

	int out[2];
	int err[2];
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
		perror("pipe2");
		abort();
	}

	child_process child;
	child.started = now_seconds();
	child.timeout_s = options.timeout_s;
	child.resident_bound = resident_bound(args, options);
	child.pid = fork();
	if (child.pid < 0) {
		perror("fork");
		abort();
	}
	if (child.pid == 0) {
		// A test runner started in the background may ignore SIGINT;
		// the programs must meet the defaults their users give them.
		for (int sig = 1; sig < NSIG; sig++)
			signal(sig, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		if (!options.cgroup_procs.empty()) {
			char pid[32];
			int len =
			    snprintf(pid, sizeof pid, "%d\n", int(getpid()));
			int fd = open(options.cgroup_procs.c_str(), O_WRONLY);
			if (fd < 0 || write(fd, pid, size_t(len)) != len)
				_exit(125);
			close(fd);
		}
		if (options.as_limit != 0) {
			// A 32-bit rlim_t holds no more than infinity.
			rlim_t as = options.as_limit < RLIM_INFINITY
			    ? rlim_t(options.as_limit)
			    : RLIM_INFINITY;
			rlimit lim{as, as};
			if (setrlimit(RLIMIT_AS, &lim) != 0)
				_exit(126);
		}
		int devnull = open("/dev/null", O_RDONLY);
		dup2(devnull, 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	// A new process's run delay starts at 0: the clock counts from the
	// fork, as the run's timeout does.
	child.clock = run_clock{child.pid, child.started, 0};
	close(out[1]);
	close(err[1]);
	child.out_fd = out[0];
	child.err_fd = err[0];
	return child;
}

// Kills the child if it holds more memory than its run can need, and
// fails the test: a bound the test relied on did not hold.
static bool
over_resident_bound(const child_process &child)
{
	uint64_t held = resident_bytes(child.pid);
	if (held <= child.resident_bound)
		return false;
	kill(child.pid, SIGKILL);
	ADD_FAILURE() << "killed pid " << child.pid << ": it held "
		      << (held >> 20) << " MiB, more than the "
		      << (child.resident_bound >> 20)
		      << " MiB its run can need";
	return true;
}

run_result
finish_program(child_process &child)
{
	run_result r;
	bool first_read = true;
	pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
	std::string *sinks[2] = {&r.out, &r.err};
	// A test may have closed stdout's read end already.
	int open_fds =
	    (child.out_fd >= 0 ? 1 : 0) + (child.err_fd >= 0 ? 1 : 0);

	while (open_fds > 0) {
		double left = child.timeout_s - seconds_let_run(child.clock);
		if (left <= 0) {
			kill(child.pid, SIGKILL);
			r.timed_out = true;
			break;
		}
		if (over_resident_bound(child)) {
			r.over_resident_bound = true;
			break;
		}
		// Wake often enough to catch a run that grows past its
		// bound: at 100 MiB a second, 1 MiB at most goes by.
		int n = poll(fds, 2, left < 0.01 ? int(left * 1000) + 1 : 10);
		if (n < 0 && errno != EINTR)
			break;
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buf[65536];
			ssize_t got = read(fds[i].fd, buf, sizeof buf);
			if (got > 0) {
				sinks[i]->append(buf, size_t(got));
				if (i == 0 && first_read) {
					r.first_out_read = size_t(got);
					first_read = false;
				}
			} else if (got == 0 || errno != EINTR) {
				close(fds[i].fd);
				fds[i].fd = -1;
				open_fds--;
			}
		}
	}
	for (const auto &fd : fds)
		if (fd.fd >= 0)
			close(fd.fd);

	while (wait4(child.pid, &r.status, 0, &r.usage) < 0 && errno == EINTR)
		;
	r.seconds = now_seconds() - child.started;
	child.pid = -1;
	return r;
}

run_result
run_program(const std::string &path, const std::vector<std::string> &args,
    const run_options &options)
{
	child_process child = spawn_program(path, args, options);
	return finish_program(child);
}

uint64_t
resident_bytes(pid_t pid)
{
	std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
	uint64_t size = 0;
	uint64_t resident = 0;
	if (!(statm >> size >> resident))
		return 0;
	return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

std::vector<std::string>
process_stat(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)),
	    std::istreambuf_iterator<char>());
	// The command's name, in parentheses, may hold blanks and
	// parentheses itself: the fields start after the last ')'.
	std::vector<std::string> fields;
	size_t end = text.rfind(')');
	if (end == std::string::npos)
		return fields;
	std::istringstream rest(text.substr(end + 1));
	std::string field;
	while (rest >> field)
		fields.push_back(field);
	return fields;
}

std::vector<pid_t>
thread_ids(pid_t pid)
{
	std::vector<pid_t> ids;
	std::string tasks = "/proc/" + std::to_string(pid) + "/task";
	DIR *dir = opendir(tasks.c_str());
	if (dir == nullptr)
		return ids;
	// One thread reads the folder: readdir_r, which cppcheck would have
	// instead, is deprecated.
	// cppcheck-suppress readdirCalled
	while (const dirent *entry = readdir(dir)) {
		char *end = nullptr;
		long id = strtol(entry->d_name, &end, 10);
		if (*end == '\0' && id > 0)
			ids.push_back(pid_t(id));
	}
	closedir(dir);
	return ids;
}

uint64_t
cpu_ns(pid_t pid)
{
	// Every thread's time on a CPU, as the scheduler counts it: to the
	// nanosecond, where utime and stime count whole clock ticks of 10
	// ms, more than one block's write.
	uint64_t total = 0;
	for (pid_t id : thread_ids(pid)) {
		std::ifstream schedstat("/proc/" + std::to_string(pid) +
		    "/task/" + std::to_string(id) + "/schedstat");
		uint64_t on_cpu = 0;
		if (schedstat >> on_cpu)
			total += on_cpu;
	}
	return total;
}

bool
wait_until_resident(
    const child_process &child, uint64_t bytes, double timeout_s)
{
	run_clock clock = start_clock(child.pid);
	while (resident_bytes(child.pid) < bytes) {
		if (seconds_let_run(clock) >= timeout_s ||
		    over_resident_bound(child))
			return false;
		usleep(5000);
	}
	return true;
}

std::string
describe_status(int status)
{
	if (WIFEXITED(status))
		return "exit " + std::to_string(WEXITSTATUS(status));
	if (WIFSIGNALED(status))
		return "signal " + std::to_string(WTERMSIG(status));
	return "status " + std::to_string(status);
}
