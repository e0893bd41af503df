// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The ways a run ends other than by its block limit: a refused request
// under an address-space limit, the OOM killer of a memory cgroup, and
// signals.
#include "build_under_test.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>

namespace {

struct program {
	const char *name;
	const std::string *path;
	bool reports;
};

const program both_programs[] = {
    {"ramsoak", &ramsoak_bin, true},
    {"ramsoak_quiet", &ramsoak_quiet_bin, false},
};

void
PrintTo(const program &p, std::ostream *os)
{
	*os << p.name;
}

// Without a limit argument, an address-space limit ends every run with
// status 0 after as many blocks as fitted, and the count is consistent.
class address_space_caps
    : public testing::TestWithParam<std::tuple<program, int>> {};

TEST_P(address_space_caps, end_the_run_cleanly)
{
	SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
	const program &p = std::get<0>(GetParam());
	const int cap_mib = std::get<1>(GetParam());
	run_options options;
	options.as_limit = uint64_t(cap_mib) * mib;
	run_result r = run_program(*p.path, {}, options);

	EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_EQ(r.err, "");
	// The program's own mappings take a few MiB of the cap; at larger
	// caps most of it must still have been written.
	uint64_t peak_mib = uint64_t(r.usage.ru_maxrss) / 1024;
	EXPECT_LT(peak_mib, uint64_t(cap_mib));
	if (cap_mib >= 16) {
		EXPECT_GE(peak_mib, uint64_t(cap_mib / 2));
	}
	if (p.reports) {
		int k = count_lines(r.out);
		EXPECT_EQ(r.out, progress_lines(1, k));
		EXPECT_LT(k, cap_mib);
		if (cap_mib >= 16) {
			EXPECT_GE(k, cap_mib / 2);
		}
	} else {
		EXPECT_EQ(r.out, "");
	}
}

INSTANTIATE_TEST_SUITE_P(caps, address_space_caps,
    testing::Combine(testing::ValuesIn(both_programs),
	testing::Values(4, 8, 16, 32, 64, 128, 256, 512)),
    [](const testing::TestParamInfo<std::tuple<program, int>> &i) {
	    return std::string(std::get<0>(i.param).name) + "_" +
		std::to_string(std::get<1>(i.param)) + "_MiB";
    });

bool
write_file(const std::string &path, const std::string &text)
{
	std::ofstream f(path);
	f << text;
	f.close();
	return !f.fail();
}

std::string
read_word(const std::string &path)
{
	std::ifstream f(path);
	std::string word;
	f >> word;
	return word;
}

bool
exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// A memory cgroup made for one test and removed after it, under the
// first hierarchy of this machine that offers the memory controller.
struct memory_group {
	std::string dir;
	std::string why_not; // set when no group could be made

	explicit memory_group(uint64_t limit)
	{
		if (geteuid() != 0) {
			why_not = "not running as root";
			return;
		}
		std::string v1 = "/sys/fs/cgroup/memory";
		if (exists(v1 + "/memory.limit_in_bytes")) {
			make(v1, "memory.limit_in_bytes", limit);
			// Where swap is accounted, keep the group out of it
			// too.
			if (why_not.empty() &&
			    exists(dir + "/memory.memsw.limit_in_bytes"))
				write_file(dir + "/memory.memsw.limit_in_bytes",
				    std::to_string(limit));
			return;
		}
		for (std::string v2 :
		    {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
			std::ifstream control(v2 + "/cgroup.subtree_control");
			std::string controllers(
			    (std::istreambuf_iterator<char>(control)),
			    std::istreambuf_iterator<char>());
			if (controllers.find("memory") == std::string::npos)
				continue;
			make(v2, "memory.max", limit);
			if (why_not.empty() && exists(dir + "/memory.swap.max"))
				write_file(dir + "/memory.swap.max", "0");
			return;
		}
		why_not =
		    "no cgroup hierarchy here offers the memory controller";
	}

	~memory_group()
	{
		if (dir.empty())
			return;
		// The group can be removed once its last task is gone.
		double deadline = now_seconds() + 5;
		while (rmdir(dir.c_str()) != 0 && errno == EBUSY &&
		    now_seconds() < deadline)
			usleep(10000);
	}

	memory_group(const memory_group &) = delete;
	memory_group &operator=(const memory_group &) = delete;

	std::string
	procs() const
	{
		return dir + "/cgroup.procs";
	}

	// Makes the group below root and sets its limit.
	void
	make(const std::string &root, const char *limit_file, uint64_t limit)
	{
		std::string path = root;
		path += "/ramsoak-test-";
		path += std::to_string(getpid());
		if (mkdir(path.c_str(), 0755) != 0) {
			why_not =
			    "cannot make " + path + ": " + strerror(errno);
			return;
		}
		dir = path;
		std::string file = dir + "/" + limit_file;
		if (!write_file(file, std::to_string(limit)) ||
		    read_word(file) != std::to_string(limit))
			why_not = "cannot set " + file;
	}
};

class memory_cgroup : public testing::TestWithParam<program> {};

// A cgroup does not refuse requests: the kernel's OOM killer ends the run
// once the group is full.  Peak memory near the limit shows the blocks
// were really written.
TEST_P(memory_cgroup, oom_killer_ends_a_run_far_above_the_limit)
{
	const uint64_t limit = 48 * mib;
	memory_group group(limit);
	// A host that must prove the cgroup case says so; elsewhere it
	// skips where no group can be made.
	if (!group.why_not.empty() &&
	    getenv("RAMSOAK_REQUIRE_MEMORY_CGROUP") != nullptr)
		FAIL() << "no memory cgroup for this test: " << group.why_not;
	if (!group.why_not.empty())
		GTEST_SKIP()
		    << "no memory cgroup for this test: " << group.why_not;

	const program &p = GetParam();
	run_options options;
	options.cgroup_procs = group.procs();
	// The block limit is far above the group's limit but bounded,
	// should the group fail to hold the program.
	run_result r = run_program(*p.path, {"512"}, options);

	// A kill by the test's own timeout would look the same.
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(describe_status(r.status), "signal 9");
	EXPECT_EQ(r.err, "");
	// The progress lines were still in the buffer when the kill came.
	EXPECT_EQ(r.out, "");
	uint64_t peak = uint64_t(r.usage.ru_maxrss) * 1024;
	EXPECT_GE(peak, limit - 8 * mib);
	EXPECT_LE(peak, limit + 16 * mib);
}

INSTANTIATE_TEST_SUITE_P(programs, memory_cgroup,
    testing::ValuesIn(both_programs),
    [](const testing::TestParamInfo<program> &i) {
	    return std::string(i.param.name);
    });

// No handler is installed: a signal mid-run ends the process by that
// signal, silently.
class signals : public testing::TestWithParam<std::tuple<program, int>> {};

// The cases' names; sigabbrev_np came only with glibc 2.32.
const char *
signal_abbreviation(int sig)
{
	switch (sig) {
	case SIGTERM:
		return "TERM";
	case SIGINT:
		return "INT";
	case SIGHUP:
		return "HUP";
	default:
		return "other";
	}
}

TEST_P(signals, end_the_run_by_that_signal)
{
	const program &p = std::get<0>(GetParam());
	const int sig = std::get<1>(GetParam());
	child_process child = spawn_program(*p.path, {"500"});
	// Under way: 10 MiB beyond what the process first had.
	wait_until_resident(child, 1);
	wait_until_resident(child, resident_bytes(child.pid) + 10 * mib);
	kill(child.pid, sig);
	run_result r = finish_program(child);

	EXPECT_EQ(describe_status(r.status), "signal " + std::to_string(sig));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(mid_run, signals,
    testing::Combine(testing::ValuesIn(both_programs),
	testing::Values(SIGTERM, SIGINT, SIGHUP)),
    [](const testing::TestParamInfo<std::tuple<program, int>> &i) {
	    return std::string(std::get<0>(i.param).name) + "_" +
		signal_abbreviation(std::get<1>(i.param));
    });

} // namespace
