// A bounded first-in, first-out queue of pointers between threads, closed by
// pushing a null pointer. The queue never owns the objects behind the
// pointers: its owner drains it before destroying it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// Every queue of the program is created with this capacity.
constexpr uint32_t BLOCKING_QUEUE_CAPACITY = 2147483647;

// The untyped queue behind BlockingQueue<T>.
class BlockingQueueBase {
public:
    // `capacity` is the number of items a writer may queue before it waits
    // (at least 1).
    explicit BlockingQueueBase(uint32_t capacity);
    BlockingQueueBase(const BlockingQueueBase&) = delete;
    BlockingQueueBase& operator=(const BlockingQueueBase&) = delete;

protected:
    ~BlockingQueueBase() = default;
    [[nodiscard]] bool pushPointer(void* item);
    [[nodiscard]] void* popPointer();

private:
    std::deque<void*> items_;
    std::mutex mutex_;
    std::condition_variable notFull_;   // writers wait here
    std::condition_variable notEmpty_;  // readers wait here
    uint32_t capacity_;
    bool closed_ = false;
};

template <class T>
class BlockingQueue : private BlockingQueueBase {
public:
    explicit BlockingQueue(uint32_t capacity = BLOCKING_QUEUE_CAPACITY) : BlockingQueueBase(capacity) {}

    // Appends `item`, waiting while the queue is full; a null item closes the
    // queue instead. False, with nothing added, once the queue is closed
    // (also when it was closed while this call waited for room). Any thread
    // may call.
    [[nodiscard]] bool push(T* item) { return pushPointer(item); }
    // The oldest item, waiting while the queue is open and empty; null once
    // the queue is closed and every item pushed before the close was taken.
    [[nodiscard]] T* pop() { return static_cast<T*>(popPointer()); }
};
