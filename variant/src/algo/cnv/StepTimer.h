// Adds the wall and CPU time of a scope to a named timer of the run's
// resource summary (base/Timer.h): the panel steps report their times there.
// Main thread.
#pragma once

#include "base/Timer.h"

class StepTimer {
public:
    explicit StepTimer(const char* name) : record_(NamedTimer::get(name)) { threadTimes(start_); }
    ~StepTimer() {
        ThreadTimes end;
        threadTimes(end);
        record_.userMicros += uint64_t(end.userMicros - start_.userMicros);
        record_.systemMicros += uint64_t(end.systemMicros - start_.systemMicros);
        record_.wallMicros += uint64_t(end.wallMicros - start_.wallMicros);
        record_.calls += 1;
    }
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

private:
    TimerRecord& record_;
    ThreadTimes start_;
};
