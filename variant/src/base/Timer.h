// Wall-clock, memory and per-thread CPU readings, and the process-wide named
// timers whose totals the driver prints at the end of a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// Accumulated times of one named timer; writers add with atomic adds. A
// record never moves once created.
struct TimerRecord {
    std::atomic<uint64_t> userMicros{0};
    std::atomic<uint64_t> systemMicros{0};
    std::atomic<uint64_t> wallMicros{0};
    std::atomic<uint64_t> calls{0};
};

// CPU times of the calling thread and the time of day, in microseconds.
struct ThreadTimes {
    int64_t userMicros = 0;
    int64_t systemMicros = 0;
    int64_t wallMicros = 0;
};

// Fills `out` for the calling thread (CPU times 0 when the query fails,
// wall 0 when unavailable). Safe from any thread.
void threadTimes(ThreadTimes& out);
// User plus system CPU time of the calling thread in seconds (0 when the
// query fails).
double threadCpuSeconds();
// Current time of day in seconds.
double wallSeconds();
// Peak resident set size of the process in bytes.
int64_t peakRss();
// Current resident set size in bytes, 0 when it cannot be read.
int64_t residentSize();

class NamedTimer {
public:
    // The record of that name, created with zero counters when absent; valid
    // for the rest of the run. Thread-safe.
    static TimerRecord& get(const std::string& name);
    // Writes one line per timer with calls, then the "overall:" line.
    static void report(FILE* out);
};

// Adds the calling thread's CPU and wall time over its scope, one call, to
// the named timer `name`.
class ScopedTimer {
public:
    explicit ScopedTimer(const std::string& name) : record_(NamedTimer::get(name)) { threadTimes(start_); }
    ~ScopedTimer() {
        ThreadTimes end;
        threadTimes(end);
        record_.userMicros += uint64_t(end.userMicros - start_.userMicros);
        record_.systemMicros += uint64_t(end.systemMicros - start_.systemMicros);
        record_.wallMicros += uint64_t(end.wallMicros - start_.wallMicros);
        record_.calls += 1;
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    TimerRecord& record_;
    ThreadTimes start_;
};
