#include "base/TaskWait.h"

#include <algorithm>
#include <exception>

#include "base/ThreadCoop.h"

void waitForTasks(thread_coop& pool, std::vector<std::future<void>>& done) {
    std::exception_ptr failure;
    for (auto& f : done) {
        pool.helpUntil(f);
        try {
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void forBlocks(thread_coop* pool, size_t count, size_t block, const std::function<void(size_t, size_t)>& body) {
    if (pool == nullptr || pool->threadCount() <= 1 || count <= block) {
        body(0, count);
        return;
    }
    std::vector<std::future<void>> done;
    done.reserve((count + block - 1) / block);
    for (size_t at = 0; at < count; at += block) {
        const size_t end = std::min(count, at + block);
        done.push_back(pool->submit([&body, at, end] { body(at, end); }));
    }
    waitForTasks(*pool, done);
}
