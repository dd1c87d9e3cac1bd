// The cooperative task pool on which all parallel work runs.
//
// Tasks nest: a task may submit sub-tasks and wait for them. Every thread has a
// nesting level (thread-local, shared by all pools): -1 outside the pools, 0 in
// a pool thread's main function, one more inside each task that help() runs.
// Tasks go to the level of the submitting thread (level 0 for threads outside
// the pools, level 1 after prioritize()). A pool thread that waits runs queued
// tasks of its own level or deeper, deepest first, oldest first within a level,
// so nested waits cannot deadlock; threads that no pool started never run
// tasks. The way to wait for a task is
//     auto done = pool.submit(work); pool.help(0); done.get();
// An idle pool thread watches for new tasks for a few microseconds before it
// blocks (one per pool at a time), so back-to-back tasks cost no wake-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

struct TimerRecord;

class thread_coop {
public:
    static constexpr int LEVELS = 8;

    // An empty pool without threads. `waitTimer` (not owned, may be null)
    // collects the CPU and wall time of every idle wait of this pool's threads.
    explicit thread_coop(TimerRecord* waitTimer = nullptr);
    // Destroys queued tasks without running them (their futures report a
    // broken promise). join() must have been called after any spawn().
    ~thread_coop();
    thread_coop(const thread_coop&) = delete;
    thread_coop& operator=(const thread_coop&) = delete;

    // Starts a pool thread that runs `mainFunction` at nesting level 0 and then
    // runs queued tasks until every main function has returned, the owner has
    // called join() and the queues are empty. Owner thread only. An empty
    // function, or an exception leaving it, ends the process.
    void spawn(std::function<void()> mainFunction);
    // Waits until every spawned thread has finished its main function and the
    // queues are drained, then joins them; the pool can spawn again afterwards
    // (thread indexes restart at 0). Owner thread only.
    void join();

    // Queues `task` at the calling thread's level; any thread may call. The
    // future becomes ready when the task has run; an exception thrown by the
    // task (std::bad_function_call for an empty function) is stored in it and
    // rethrown by get(). Dropping the future drops that exception too.
    [[nodiscard]] std::future<void> submit(std::function<void()> task);
    // Runs queued tasks of the calling thread's level or deeper. timeoutMs 0:
    // until nothing is runnable (then, while tasks that pool threads handed to
    // an idle watching thread still run, it watches them for a few
    // microseconds); > 0: until nothing runnable turned up for that
    // long; < 0: until the queues are empty and every thread has finished its
    // main function. Outside the pools it never runs tasks: while tasks that
    // threads outside the pools submitted to this pool are queued or running,
    // it watches them for a few microseconds (most such waits are short, and a
    // blocked get() costs a wake-up), else it yields the processor once.
    void help(int32_t timeoutMs);

    // Runs queued tasks of the calling thread's level or deeper until `done`
    // is ready; while none is runnable it sleeps until a task is queued or a
    // task of this pool ends, so the wait ends as soon as `done`'s task
    // does, and the thread runs what its wait makes runnable (the chunks of
    // the task it waits for, say) instead of blocking. A thread outside the
    // pools waits for `done` without running tasks. Does not rethrow what
    // `done` holds: get() does. Any thread.
    void helpUntil(const std::future<void>& done);

    // Moves the calling thread, which must be outside every pool, one level
    // down, so its tasks are taken ahead of level-0 tasks (the merge thread).
    static void prioritize();
    // Number of threads spawned and not yet joined; any thread may call.
    [[nodiscard]] int32_t threadCount();

    // The calling thread's index in its pool, in start order; -1 outside.
    [[nodiscard]] static int32_t threadIndex();

private:
    struct Task;
    struct Level;
    struct Sleeper;
    // The calling thread's sleeper (one per thread, for every pool).
    static Sleeper& ownSleeper();

    void enqueue(Task&& task);
    // Moves the list entry of the next runnable task into the empty `slot`;
    // false once nothing turned up within timeoutMs (< 0: once nothing is
    // queued and no thread is active), or, with `done`, once it is ready (a
    // sleep then also ends when a task of the pool ends).
    bool dequeue(std::list<Task>& slot, int32_t timeoutMs, const std::future<void>* done = nullptr);
    // Wakes the threads asleep in helpUntil whose task has ended.
    void wakeUntilWaiters();
    // Takes `sleeper` off the helpUntil list when it is on it. Caller holds mutex_.
    void dropUntilWaiter(Sleeper& sleeper);
    void workerMain(std::function<void()> mainFunction, int32_t index);
    // Runs tasks from dequeue(slot, timeoutMs, done) until it returns false.
    void runTasks(std::list<Task>& slot, int32_t timeoutMs, const std::future<void>* done = nullptr);
    // Caller holds mutex_.
    void notifyAllLevels();
    // Lets an idle thread at `nested` watch for a task for a few microseconds
    // before it blocks, unless another thread of the pool is watching
    // (REFUSED). CALLED: a submitter handed it a task (or the pool ends);
    // EXPIRED: the time ran out. Either way the caller rescans. Called and
    // returns with `lock` held.
    enum class Watch { REFUSED, CALLED, EXPIRED };
    Watch watch(std::unique_lock<std::mutex>& lock, int32_t nested, std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_;
    std::vector<Level> taskq_;
    std::vector<std::thread> threads_;
    int32_t active_ = 1;
    TimerRecord* waitTimer_;
    // The watching idle thread (at most one): its nesting level, -1 when none,
    // and the flag a submitter sets to hand it a task instead of notifying.
    int32_t watcherLevel_ = -1;
    std::atomic<bool> watcherCalled_{false};
    // Tasks submitted by threads outside the pools, queued or running; tasks
    // that pool threads handed to the watcher, queued or running; tasks ever
    // queued (raised under mutex_, read by spinning helpers without it).
    std::atomic<int32_t> outsidePending_{0};
    std::atomic<int32_t> handedPending_{0};
    std::atomic<uint64_t> enqueued_{0};
    // Processors on which the watcher and a thread outside the pools waiting
    // in help() last ran, -1 when none is spinning: a spinner that shares its
    // processor with the other yields to it at once.
    std::atomic<int32_t> watcherCpu_{-1};
    std::atomic<int32_t> outsideWaiterCpu_{-1};
    // Threads asleep in helpUntil (also listed at their level, unpicked):
    // the end of any task wakes them. The count mirrors the list for the
    // ending task's check without the mutex.
    std::vector<Sleeper*> untilWaiters_;
    std::atomic<int32_t> untilWaiterCount_{0};
};
