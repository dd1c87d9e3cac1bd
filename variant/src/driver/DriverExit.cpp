/*
 * Two early exits, both of which claim the exit before doing anything else. An atomic flag, set
 * around the life of the pool threads, decides whether quitRun may use exit().
 */
#include "driver/DriverExit.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/RunExit.h"

namespace {

std::atomic<bool> poolThreadsRunning{false};

}  // namespace

void setPoolThreadsRunning(bool running) {
    poolThreadsRunning.store(running, std::memory_order_release);
}

void quitRun(int status) {
    claimExit();
    // Static destructors would run under the pool threads' feet.
    if (poolThreadsRunning.load(std::memory_order_acquire)) exitAfterFailure(status);
    // Reached only while the flag is clear, so exit() can run the static destructors.
    cleanUpAfterFailure();
    exit(status);
}

std::string failureText(const std::exception& e, const std::string& where) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Error: out of memory " + where;
    return e.what();
}

void abortRun(const std::exception& e, const std::string& where) {
    claimExit();
    printFailure(failureText(e, where).c_str());
    exitAfterFailure(255);
}
