#include "driver/DriverExit.h"

#include <atomic>
#include <cstdlib>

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
    cleanUpAfterFailure();
    exit(status);
}

void abortRun(const std::exception& e) {
    claimExit();
    printFailure(e.what());
    exitAfterFailure(255);
}
