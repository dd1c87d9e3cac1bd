// Waiting for a batch of pool tasks that all read the caller's frame.
#pragma once

#include <future>
#include <vector>

class thread_coop;

// Helps `pool` with queued tasks (a thread outside the pools only watches),
// then waits for every future in `done` and rethrows the first failure once
// all have ended, so no task outlives what it reads. Any thread may call.
void waitForTasks(thread_coop& pool, std::vector<std::future<void>>& done);
