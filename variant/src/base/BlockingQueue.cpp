#include "base/BlockingQueue.h"

#include <algorithm>

BlockingQueueBase::BlockingQueueBase(uint32_t capacity) : capacity_(std::max<uint32_t>(capacity, 1)) {}

bool BlockingQueueBase::pushPointer(void* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (!item) {
        closed_ = true;
        notEmpty_.notify_all();
        return true;
    }
    // The close wakes readers only. A writer that waited for room while the
    // queue was closed adds nothing: the reader may already have seen the end.
    notFull_.wait(lock, [this] { return items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(item);
    notEmpty_.notify_one();
    return true;
}

void* BlockingQueueBase::popPointer() {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return !items_.empty() || closed_; });
    if (items_.empty()) return nullptr;
    void* item = items_.front();
    items_.pop_front();
    notFull_.notify_one();
    return item;
}
