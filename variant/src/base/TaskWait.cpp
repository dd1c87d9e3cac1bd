#include "base/TaskWait.h"

#include <exception>

#include "base/ThreadCoop.h"

void waitForTasks(thread_coop& pool, std::vector<std::future<void>>& done) {
    pool.help(0);
    std::exception_ptr failure;
    for (auto& f : done) {
        try {
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}
