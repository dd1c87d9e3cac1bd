// Waiting for a batch of pool tasks that all read the caller's frame.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <vector>

class thread_coop;

// Waits for every future in `done`, helping `pool` with queued tasks until
// each is ready (thread_coop::helpUntil; a thread outside the pools only
// waits), and rethrows the first failure once all have ended, so no task
// outlives what it reads. Any thread may call.
void waitForTasks(thread_coop& pool, std::vector<std::future<void>>& done);

// Runs body(begin, end) over [0, count) in pieces of `block` items, one pool
// task each, and waits as waitForTasks does; in one piece on the calling
// thread without a pool, with a one-thread pool or when one piece holds
// everything. Any thread may call.
void forBlocks(thread_coop* pool, size_t count, size_t block, const std::function<void(size_t, size_t)>& body);
