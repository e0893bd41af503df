// SPDX-FileCopyrightText: 2026 The ramsoak authors
// SPDX-License-Identifier: MIT
// The fills on a block that is already resident, against one memset of
// 1 MiB; and the parts of one block's cost in the programs: the fill on
// fresh pages (first-touch faults included), the progress line, and the
// time a pause takes beyond what it asks for.
#include "ramsoak.h"
#include "ramsoak_quiet.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t mib = size_t{1} << 20;
// The size of the mapping malloc makes for a block: the block and its
// chunk header, rounded up to a page.
constexpr size_t mapping = mib + 4096;

void *
fresh_mapping()
{
	void *p = mmap(nullptr, mapping, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		abort();
	return p;
}

// A block whose pages are all present before the timing starts.
struct resident_block {
	void *start = fresh_mapping();
	resident_block()
	{
		memset(start, 0x5a, mapping);
	}
	~resident_block()
	{
		munmap(start, mapping);
	}
	resident_block(const resident_block &) = delete;
	resident_block &operator=(const resident_block &) = delete;
};

void
memset_1mib(void *block, size_t length, int32_t ordinal)
{
	memset(block, ordinal & 0xff, length);
}

template <void (*fill)(void *, size_t, int32_t)>
void
resident(benchmark::State &state)
{
	resident_block b;
	int32_t ordinal = 0;
	for (auto _ : state) {
		fill(b.start, mib, ++ordinal);
		benchmark::DoNotOptimize(b.start);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mib));
}

// As in the programs: a new mapping per block, its pages found by the
// kernel on the first write.  Mapping and unmapping are not timed.
template <void (*fill)(void *, size_t, int32_t)>
void
first_touch(benchmark::State &state)
{
	int32_t ordinal = 0;
	for (auto _ : state) {
		state.PauseTiming();
		void *p = fresh_mapping();
		state.ResumeTiming();
		fill(static_cast<char *>(p) + 16, mib, ++ordinal);
		benchmark::DoNotOptimize(p);
		benchmark::ClobberMemory();
		state.PauseTiming();
		munmap(p, mapping);
		state.ResumeTiming();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mib));
}

// Where standard output goes decides this cost; run.py sends it to
// /dev/null, as it does for the programs' runs.
void
report(benchmark::State &state)
{
	int32_t total = 0;
	for (auto _ : state)
		report_total(++total);
}

double
now_us()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// The kernel's timer slack and wake-up latency make a sleep return later
// than asked: that overshoot comes on top of every block's pause.
void
pause_overshoot(benchmark::State &state)
{
	auto us = static_cast<useconds_t>(state.range(0));
	double over = 0;
	for (auto _ : state) {
		double t0 = now_us();
		usleep(us);
		double took = now_us() - t0;
		state.SetIterationTime(took / 1e6);
		over += took - double(us);
	}
	state.counters["overshoot_us"] =
	    benchmark::Counter(over / double(state.iterations()));
	state.counters["pause_us"] = benchmark::Counter(double(us));
}

} // namespace

BENCHMARK(resident<memset_1mib>)->Name("resident/memset_1mib");
BENCHMARK(resident<fill_whole_block>)->Name("resident/fill_whole_block");
BENCHMARK(resident<fill_block_strips>)->Name("resident/fill_block_strips");
BENCHMARK(first_touch<fill_whole_block>)->Name("first_touch/fill_whole_block");
BENCHMARK(first_touch<fill_block_strips>)
    ->Name("first_touch/fill_block_strips");
BENCHMARK(report)->Name("report/report_total");
// Each program's own pause, which bench/run.py takes from here.
BENCHMARK(pause_overshoot)
    ->Name("pause/ramsoak")
    ->Arg(ramsoak_pause_us)
    ->UseManualTime();
BENCHMARK(pause_overshoot)
    ->Name("pause/ramsoak-quiet")
    ->Arg(ramsoak_quiet_pause_us)
    ->UseManualTime();

BENCHMARK_MAIN();
