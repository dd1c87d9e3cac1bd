/*
 * Reads clock, CPU and memory figures from the system and keeps the named timers in one map
 * guarded by a mutex. A caller gets its record under the lock and from then on adds to the atomics
 * without it, so the map is locked only for lookup and reporting. The report takes the same lock,
 * which keeps new names out while it walks the map, but running scopes can still add to a record
 * between two of its loads.
 */
#include "base/Timer.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// Time of day in microseconds, 0 when unavailable.
int64_t nowMicros() {
    struct timeval now {};
    if (gettimeofday(&now, nullptr) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

int64_t micros(const struct timeval& tv) {
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Process baselines of the overall line: CPU times start at 0, wall time at load.
constexpr uint64_t BASE_USER_MICROS = 0;
constexpr uint64_t BASE_SYSTEM_MICROS = 0;
const int64_t LOAD_WALL_MICROS = nowMicros();

struct TimerTable {
    std::mutex mutex;
    std::map<std::string, TimerRecord> records;
};

// The function-local static is built on first use, and that construction is thread-safe, so a
// timer used from another file's static initialiser still finds a constructed table.
TimerTable& table() {
    static TimerTable instance;
    return instance;
}

// "<seconds>.<milliseconds>" arguments of one duration.
struct Seconds {
    unsigned long long whole, millis;
};
// Both divisions cut off instead of rounding: 1234567 gives whole 1 and millis 234, printed as
// 1.234, and 1999999 prints as 1.999.
Seconds seconds(uint64_t us) {
    return {us / 1000000, (us % 1000000) / 1000};
}

}  // namespace

void threadTimes(ThreadTimes& out) {
    struct rusage usage {};
    // RUSAGE_THREAD covers only the calling thread, so two readings may be subtracted only when
    // both were taken on the same thread.
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        out.userMicros = micros(usage.ru_utime);
        out.systemMicros = micros(usage.ru_stime);
    } else {
        out.userMicros = 0;
        out.systemMicros = 0;
    }
    out.wallMicros = nowMicros();
}

double threadCpuSeconds() {
    ThreadTimes times;
    threadTimes(times);
    return double(times.userMicros + times.systemMicros) * 1e-6;
}

double wallSeconds() {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 0.000001;
}

int64_t peakRss() {
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;  // Linux reports kilobytes
}

int64_t residentSize() {
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    long long total = 0, resident = 0;
    // The first two fields are counts of pages, not bytes; with 4096-byte pages a resident count
    // of 2560 becomes 10485760 bytes.
    const int fields = fscanf(statm, "%lld %lld", &total, &resident);
    fclose(statm);
    if (fields != 2) return 0;
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

TimerRecord& NamedTimer::get(const std::string& name) {
    TimerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // try_emplace builds the record in place, which the atomics need since they can be neither
    // copied nor moved, and leaves an existing record as it is. Map nodes stay put on later
    // insertions, so the reference remains good after the lock is released.
    return t.records.try_emplace(name).first->second;
}

void NamedTimer::report(FILE* out) {
    TimerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    char line[1024];
    for (const auto& [name, record] : t.records) {
        const uint64_t calls = record.calls.load();
        // A record exists from its first lookup on, but ScopedTimer counts the call only when its
        // scope ends, so a timer still inside its first scope is left out.
        if (calls == 0) continue;
        const Seconds user = seconds(record.userMicros.load());
        const Seconds sys = seconds(record.systemMicros.load());
        const Seconds wall = seconds(record.wallMicros.load());
        snprintf(line, sizeof line, "%s: %llu calls %llu.%03llu user %llu.%03llu sys %llu.%03llu real\n", name.c_str(),
                 static_cast<unsigned long long>(calls), user.whole, user.millis, sys.whole, sys.millis, wall.whole,
                 wall.millis);
        fputs(line, out);
    }

    // The zeros stand if getrusage fails, so the overall line is printed in either case.
    uint64_t userMicros = 0, systemMicros = 0, peak = 0;
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        userMicros = static_cast<uint64_t>(micros(usage.ru_utime)) - BASE_USER_MICROS;
        systemMicros = static_cast<uint64_t>(micros(usage.ru_stime)) - BASE_SYSTEM_MICROS;
        peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    }
    const int64_t now = nowMicros();
    // A time of 0 means the clock could not be read; subtracting the load time from it would wrap
    // to a huge unsigned number.
    const uint64_t wallMicros = now ? static_cast<uint64_t>(now - LOAD_WALL_MICROS) : 0;
    const Seconds user = seconds(userMicros), sys = seconds(systemMicros), wall = seconds(wallMicros);
    snprintf(line, sizeof line, "overall: %llu mem %llu.%03llu user %llu.%03llu sys %llu.%03llu real\n",
             static_cast<unsigned long long>(peak), user.whole, user.millis, sys.whole, sys.millis, wall.whole,
             wall.millis);
    fputs(line, out);
}
