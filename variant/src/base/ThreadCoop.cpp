#include "base/ThreadCoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <utility>

#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include "base/Timer.h"

namespace {

// Nesting level and pool thread index of the calling thread, shared by all pools.
thread_local int32_t tlsNested = -1;
thread_local int32_t tlsThreadIndex = -1;

constexpr auto LONGEST_WAIT = std::chrono::hours(1);

// How long an idle pool thread watches for a task before it blocks, and how
// long a thread outside the pools watches its pool's outside tasks in help().
// Only one thread per pool watches, so an idle pool burns at most one
// processor for this long after its last task.
constexpr auto WATCH_TIME = std::chrono::microseconds(30);
constexpr auto OUTSIDE_WATCH_TIME = std::chrono::microseconds(30);

// Polls `done` after every pause instruction until it holds (true) or `until`
// passes (false). The scheduler often puts a woken thread on its waker's
// processor, where a loop that only paused would keep it from running, so
// the loop yields at once when the thread it waits for (`theirCpu`, published
// by that thread) last ran on this processor, and otherwise every YIELD_EVERY
// in case another thread it waits for shares the processor. A yield is a
// system call of about a microsecond, during which `done` goes unseen, so the
// loop does not yield more often than that.
constexpr auto YIELD_EVERY = std::chrono::microseconds(5);

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

template <class Done>
bool spinUntil(Done done, std::chrono::steady_clock::time_point until, std::atomic<int32_t>& ownCpu,
               const std::atomic<int32_t>& theirCpu) {
    using Clock = std::chrono::steady_clock;
    auto nextYield = Clock::now() + YIELD_EVERY;
    for (;;) {
        int32_t cpu = sched_getcpu();
        ownCpu.store(cpu, std::memory_order_relaxed);
        bool shared = cpu >= 0 && cpu == theirCpu.load(std::memory_order_relaxed);
        if (!shared) {
            for (int i = 0; i < 32; ++i) {
                cpuPause();
                if (done()) return true;
            }
        }
        auto now = Clock::now();
        if (now >= until) return done();
        if (shared || now >= nextYield) {
            std::this_thread::yield();
            if (done()) return true;
            nextYield = Clock::now() + YIELD_EVERY;
        }
    }
}

bool isReady(const std::future<void>& done) {
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Adds a reading difference; a clock that stepped back adds nothing.
void addElapsed(std::atomic<uint64_t>& total, int64_t before, int64_t after) {
    if (after > before) total.fetch_add(static_cast<uint64_t>(after - before), std::memory_order_relaxed);
}

// Invariants of correct use; never reached by input.
[[noreturn]] void fatalAssertion(const char* condition, const char* function) {
    fprintf(stderr, "thread_coop::%s: Assertion `%s' failed.\n", function, condition);
    fflush(stderr);
    abort();
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// Task exceptions travel to their waiters inside futures. The reference count
// of std::exception_ptr lives in the uninstrumented libstdc++, so when the
// running thread drops the last reference after the waiter has read the
// exception, ThreadSanitizer sees a race that the count itself orders.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
#endif

struct thread_coop::Task {
    std::function<void()> function;
    std::promise<void> promise;
    bool fromOutside = false;  // counted in outsidePending_ until it has run
    bool handed = false;       // a pool thread's task handed to the watcher: counted in handedPending_
};

struct thread_coop::Level {
    std::list<Task> tasks;  // oldest first
    // Blocked threads whose nesting level is this index (not yet picked).
    std::vector<Sleeper*> sleepers;
};

// A blocked idle pool thread: it waits on its own semaphore, listed at its
// level, and a submitter that picks it (under the pool's mutex) posts the
// semaphore after letting go of the mutex. A condition variable would make
// the submitter wait, mutex held, for earlier woken threads to run when the
// processors are oversubscribed. Each thread waits in one pool at a time,
// and a semaphore holds at most one post: the thread that posts takes the
// sleeper off its list first.
struct thread_coop::Sleeper {
    Sleeper() { sem_init(&sem, 0, 0); }
    ~Sleeper() { sem_destroy(&sem); }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    // Waits for the post until `deadline` (steady clock); true when taken.
    bool wait(std::chrono::steady_clock::time_point deadline) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        timespec until{};
        until.tv_sec = static_cast<time_t>(ns / 1000000000);
        until.tv_nsec = static_cast<long>(ns % 1000000000);
        return sem_clockwait(&sem, CLOCK_MONOTONIC, &until) == 0;
    }
    // Takes a post that is certain to come.
    void take() {
        while (sem_wait(&sem) != 0) {
        }
    }
    void post() { sem_post(&sem); }

    sem_t sem;
    bool picked = false;  // under the pool's mutex: taken off the list, a post is due
    int32_t level = 0;    // under the pool's mutex: the level list it waits on
    // Under the pool's mutex: what a thread asleep in helpUntil waits for
    // (it is on the pool's list of those too), else null.
    const std::future<void>* until = nullptr;
};

thread_coop::Sleeper& thread_coop::ownSleeper() {
    thread_local Sleeper sleeper;
    return sleeper;
}

thread_coop::thread_coop(TimerRecord* waitTimer) : taskq_(LEVELS), waitTimer_(waitTimer) {}

thread_coop::~thread_coop() = default;

void thread_coop::spawn(std::function<void()> mainFunction) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_;
    try {
        int32_t index = static_cast<int32_t>(threads_.size());
        threads_.emplace_back(&thread_coop::workerMain, this, std::move(mainFunction), index);
    } catch (...) {
        --active_;
        throw;
    }
}

void thread_coop::notifyAllLevels() {
    for (Level& level : taskq_) {
        for (Sleeper* sleeper : level.sleepers) {
            sleeper->picked = true;
            sleeper->post();
        }
        level.sleepers.clear();
    }
    for (Sleeper* sleeper : untilWaiters_) sleeper->until = nullptr;
    untilWaiters_.clear();
    untilWaiterCount_.store(0, std::memory_order_relaxed);
    if (watcherLevel_ >= 0) watcherCalled_.store(true, std::memory_order_release);
}

void thread_coop::dropUntilWaiter(Sleeper& sleeper) {
    if (!sleeper.until) return;
    sleeper.until = nullptr;
    std::erase(untilWaiters_, &sleeper);
    untilWaiterCount_.store(static_cast<int32_t>(untilWaiters_.size()), std::memory_order_relaxed);
}

void thread_coop::wakeUntilWaiters() {
    std::vector<Sleeper*> woken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < untilWaiters_.size();) {
            Sleeper* sleeper = untilWaiters_[i];
            if (!isReady(*sleeper->until)) {
                ++i;
                continue;
            }
            std::erase(taskq_[sleeper->level].sleepers, sleeper);
            sleeper->picked = true;
            dropUntilWaiter(*sleeper);
            woken.push_back(sleeper);
        }
    }
    for (Sleeper* sleeper : woken) sleeper->post();
}

void thread_coop::join() {
    std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_-- <= 1) notifyAllLevels();
    }
    // Only the owner touches the thread list, so it is joined without the lock
    // (the workers need the lock to finish).
    for (std::thread& thread : threads_) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.clear();
    ++active_;
}

int32_t thread_coop::threadCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(threads_.size());
}

std::future<void> thread_coop::submit(std::function<void()> task) {
    Task entry{std::move(task), std::promise<void>(), tlsNested < 0};
    std::future<void> result = entry.promise.get_future();
    if (entry.fromOutside) outsidePending_.fetch_add(1, std::memory_order_relaxed);
    enqueue(std::move(entry));
    return result;
}

void thread_coop::enqueue(Task&& task) {
    int32_t nested = tlsNested;
    int32_t k = nested >= 0 ? nested : -nested - 1;
    if (k >= static_cast<int32_t>(taskq_.size())) fatalAssertion("nested < (int)taskq.size()", __func__);
    // The list entry is allocated before taking the lock and spliced in under it.
    std::list<Task> entry;
    entry.push_back(std::move(task));
    std::unique_lock<std::mutex> lock(mutex_);
    enqueued_.fetch_add(1, std::memory_order_relaxed);
    // A watching idle thread that may run the task is handed it instead: it
    // reacts within a fraction of a microsecond, where a blocked thread needs
    // a wake-up, and the submitter makes no system call.
    if (watcherLevel_ >= 0 && watcherLevel_ <= k &&
        !watcherCalled_.load(std::memory_order_relaxed)) {
        if (nested >= 0) {
            entry.front().handed = true;
            handedPending_.fetch_add(1, std::memory_order_relaxed);
        }
        watcherCalled_.store(true, std::memory_order_release);
        taskq_[k].tasks.splice(taskq_[k].tasks.end(), entry);
        return;
    }
    // Wake one thread, at the deepest level that may run the task (the
    // most recent sleeper: its caches are the warmest).
    Sleeper* woken = nullptr;
    for (int32_t j = k; j >= 0; --j) {
        std::vector<Sleeper*>& sleepers = taskq_[j].sleepers;
        if (!sleepers.empty()) {
            woken = sleepers.back();
            sleepers.pop_back();
            woken->picked = true;
            dropUntilWaiter(*woken);
            break;
        }
    }
    taskq_[k].tasks.splice(taskq_[k].tasks.end(), entry);
    lock.unlock();
    if (woken) woken->post();
}

bool thread_coop::dequeue(std::list<Task>& slot, int32_t timeoutMs, const std::future<void>* done) {
    int32_t nested = tlsNested;
    if (nested < 0) fatalAssertion("nested >= 0", __func__);
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A thread waiting for a task's end does not watch for new tasks: the
    // end it waits for would go unseen while it spins.
    bool mayWatch = done == nullptr;
    for (;;) {
        if (done && isReady(*done)) return false;
        // Deepest level first, oldest task first.
        for (int32_t j = static_cast<int32_t>(taskq_.size()) - 1; j >= nested; --j) {
            std::list<Task>& tasks = taskq_[j].tasks;
            if (!tasks.empty()) {
                slot.splice(slot.end(), tasks, tasks.begin());
                return true;
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (timeoutMs >= 0 && now >= deadline) return false;
        if (active_ <= 0) return false;

        ThreadTimes before;
        if (waitTimer_) threadTimes(before);
        // Watch first; a watch that ran out rescans once and then blocks.
        Watch watched = mayWatch ? watch(lock, nested, timeoutMs < 0 ? now + LONGEST_WAIT : deadline)
                                 : Watch::REFUSED;
        if (watched == Watch::EXPIRED) mayWatch = false;
        if (watched == Watch::REFUSED) {
            Level& level = taskq_[nested];
            Sleeper& sleeper = ownSleeper();
            sleeper.picked = false;
            sleeper.level = nested;
            level.sleepers.push_back(&sleeper);
            if (done) {
                // Listed first, then looked at: a task that ends meanwhile
                // either sees the listing or made `done` ready before it.
                sleeper.until = done;
                untilWaiters_.push_back(&sleeper);
                untilWaiterCount_.store(static_cast<int32_t>(untilWaiters_.size()), std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (isReady(*done)) {
                    std::erase(level.sleepers, &sleeper);
                    dropUntilWaiter(sleeper);
                    return false;
                }
            }
            lock.unlock();
            const bool posted =
                sleeper.wait(timeoutMs < 0 ? std::chrono::steady_clock::now() + LONGEST_WAIT : deadline);
            lock.lock();
            if (!sleeper.picked) {
                std::erase(level.sleepers, &sleeper);
                dropUntilWaiter(sleeper);
            } else if (!posted) {
                // Picked as the wait ended: the post is on its way.
                lock.unlock();
                sleeper.take();
                lock.lock();
            }
        }
        if (waitTimer_) {
            ThreadTimes after;
            threadTimes(after);
            addElapsed(waitTimer_->userMicros, before.userMicros, after.userMicros);
            addElapsed(waitTimer_->systemMicros, before.systemMicros, after.systemMicros);
            addElapsed(waitTimer_->wallMicros, before.wallMicros, after.wallMicros);
            waitTimer_->calls.fetch_add(1, std::memory_order_relaxed);
        }
        // A wake-up, spurious or not, and an expired wait both rescan.
    }
}

thread_coop::Watch thread_coop::watch(std::unique_lock<std::mutex>& lock, int32_t nested,
                                      std::chrono::steady_clock::time_point deadline) {
    if (watcherLevel_ >= 0) return Watch::REFUSED;
    watcherLevel_ = nested;
    watcherCalled_.store(false, std::memory_order_relaxed);
    lock.unlock();
    auto until = std::min(deadline, std::chrono::steady_clock::now() + WATCH_TIME);
    // A called watcher goes on to run the task where it watched, so its
    // processor stays published until it watches again or gives up.
    if (!spinUntil([this] { return watcherCalled_.load(std::memory_order_acquire); }, until, watcherCpu_,
                   outsideWaiterCpu_))
        watcherCpu_.store(-1, std::memory_order_relaxed);
    lock.lock();
    watcherLevel_ = -1;
    return watcherCalled_.load(std::memory_order_relaxed) ? Watch::CALLED : Watch::EXPIRED;
}

void thread_coop::help(int32_t timeoutMs) {
    if (tlsNested < 0) {
        if (outsidePending_.load(std::memory_order_acquire) > 0) {
            auto until = std::chrono::steady_clock::now() + OUTSIDE_WATCH_TIME;
            bool done = spinUntil([this] { return outsidePending_.load(std::memory_order_acquire) == 0; }, until,
                                  outsideWaiterCpu_, watcherCpu_);
            outsideWaiterCpu_.store(-1, std::memory_order_relaxed);
            if (done) return;
        }
        std::this_thread::yield();
        return;
    }
    // The task's list entry moves from its level into this slot and is freed
    // here, outside the lock, as soon as the task has run.
    std::list<Task> slot;
    std::chrono::steady_clock::time_point watchEnd{};
    for (;;) {
        runTasks(slot, timeoutMs);
        // A task that this pool thread (or another) handed to the watcher may
        // be the one the caller is about to wait for, and a blocked get()
        // costs a wake-up: watch for a few microseconds whether the handed
        // tasks finish, and rescan when a task is queued meanwhile.
        if (timeoutMs != 0 || handedPending_.load(std::memory_order_acquire) == 0) return;
        auto now = std::chrono::steady_clock::now();
        if (watchEnd == std::chrono::steady_clock::time_point{})
            watchEnd = now + WATCH_TIME;
        else if (now >= watchEnd)
            return;
        std::atomic<int32_t> ownCpu{-1};
        uint64_t seen = enqueued_.load(std::memory_order_relaxed);
        if (!spinUntil(
                [this, seen] {
                    return handedPending_.load(std::memory_order_acquire) == 0 ||
                           enqueued_.load(std::memory_order_relaxed) != seen;
                },
                watchEnd, ownCpu, watcherCpu_))
            return;
        if (enqueued_.load(std::memory_order_relaxed) == seen) return;
    }
}

void thread_coop::helpUntil(const std::future<void>& done) {
    if (!done.valid()) return;
    if (tlsNested >= 0) {
        std::list<Task> slot;
        runTasks(slot, -1, &done);
    }
    // Ready already, or the pool has ended (nothing left that could run it
    // here), or a thread outside the pools.
    done.wait();
}

void thread_coop::runTasks(std::list<Task>& slot, int32_t timeoutMs, const std::future<void>* done) {
    while (dequeue(slot, timeoutMs, done)) {
        Task& task = slot.front();
        ++tlsNested;
        // What the task holds is released before its waiter wakes, and the
        // promise right after, so the waiter usually frees the shared state.
        try {
            task.function();
            task.function = nullptr;
            task.promise.set_value();
        } catch (...) {
            task.function = nullptr;
            task.promise.set_exception(std::current_exception());
        }
        if (task.fromOutside) outsidePending_.fetch_sub(1, std::memory_order_release);
        if (task.handed) handedPending_.fetch_sub(1, std::memory_order_release);
        --tlsNested;
        slot.clear();
        // A thread asleep in helpUntil may wait for this task's end.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (untilWaiterCount_.load(std::memory_order_relaxed) > 0) wakeUntilWaiters();
    }
}

void thread_coop::workerMain(std::function<void()> mainFunction, int32_t index) {
    tlsNested = 0;
    tlsThreadIndex = index;
    mainFunction();
    mainFunction = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_-- <= 1) notifyAllLevels();
    }
    help(-1);
}

void thread_coop::prioritize() {
    if (tlsNested >= 0) fatalAssertion("nested < 0", __func__);
    --tlsNested;
}

int32_t thread_coop::threadIndex() {
    return tlsThreadIndex;
}
