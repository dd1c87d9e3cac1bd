/*
 * Circulates a fixed set of buffers between two queues: take hands out a free one, queue passes it
 * filled to the writer thread, and run writes it and returns it to the free queue. A short write
 * is recorded in the buffer itself and surfaces later, when take or finish draws that buffer
 * again.
 */
#include "readdata/io/AsyncWriteHelper.h"

#include <cerrno>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"

AsyncWriteHelper::AsyncWriteHelper(FILE* out_, std::string path_) : out(out_), path(std::move(path_)) {
    for (int i = 0; i < BUFFER_COUNT; ++i) {
        auto b = std::make_unique<Buffer>();
        b->data.reset(new char[BUFFER_SIZE]);
        (void)freeBuffers.push(b.get());
        buffers.push_back(std::move(b));
    }
    pool.spawn([this] { run(); });
}

AsyncWriteHelper::~AsyncWriteHelper() {
    stop();
}

void AsyncWriteHelper::run() {
    int failure = 0;
    while (Buffer* b = fullBuffers.pop()) {
        if (failure) {
            // Nothing more reaches a stream that has failed.
            b->written = 0;
            b->error = failure;
        } else {
            b->written = int(std::fwrite(b->data.get(), 1, size_t(b->length), out));
            // A short write can leave errno at 0, so EIO stands in to keep failure nonzero, which
            // is what stops the later writes.
            if (b->written != b->length) failure = b->error = errno ? errno : EIO;
        }
        (void)freeBuffers.push(b);
    }
}

AsyncWriteHelper::Buffer* AsyncWriteHelper::take() {
    Buffer* b = freeBuffers.pop();
    if (!b) throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", path.c_str(), "writer stopped"));
    if (b->written != b->length) {
        int error = b->error;
        b->written = b->length = 0;
        (void)freeBuffers.push(b);
        throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", path.c_str(), std::strerror(error)));
    }
    b->length = b->written = 0;
    return b;
}

void AsyncWriteHelper::queue(Buffer* buffer) {
    (void)fullBuffers.push(buffer);
}

void AsyncWriteHelper::giveBack(Buffer* buffer) {
    buffer->length = buffer->written = 0;
    (void)freeBuffers.push(buffer);
}

void AsyncWriteHelper::stop() {
    if (stopped) return;
    // The null lands behind the queued buffers, so run writes them first and then ends; the one
    // pushed after the join ends the loop in finish.
    stopped = true;
    (void)fullBuffers.push(nullptr);
    pool.join();
    (void)freeBuffers.push(nullptr);
}

void AsyncWriteHelper::finish() {
    stop();
    int error = 0;
    while (Buffer* b = freeBuffers.pop())
        if (b->written != b->length && !error) error = b->error ? b->error : EIO;
    if (error) throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", path.c_str(), std::strerror(error)));
}

void AsyncWriteHelper::abandon() {
    stop();
}
