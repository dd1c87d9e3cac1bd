// The background writer of a parallel BAM output: the merge thread fills
// buffers with part-file bytes and queues them; one thread of a private
// pool writes them to the stdio stream in queue order, so reading the next
// part overlaps writing the previous one. Sixteen 256 KiB buffers bound the
// data in flight to 4 MiB.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/BlockingQueue.h"
#include "base/ThreadCoop.h"

class AsyncWriteHelper {
public:
    static constexpr int BUFFER_COUNT = 16;
    static constexpr int BUFFER_SIZE = 262144;

    struct Buffer {
        std::unique_ptr<char[]> data;
        int capacity = BUFFER_SIZE;
        int length = 0;   // bytes to write
        int written = 0;  // what the last write took
        int error = 0;    // errno of a short write
    };

    // Starts the writer thread on `out` (not owned); `path` names the output
    // in messages.
    AsyncWriteHelper(FILE* out, std::string path);
    // Stops the writer thread (as abandon) when finish was not called.
    ~AsyncWriteHelper();
    AsyncWriteHelper(const AsyncWriteHelper&) = delete;
    AsyncWriteHelper& operator=(const AsyncWriteHelper&) = delete;

    // A free buffer, waiting while all are queued. Throws RuntimeError
    // "Failed to write to file %s, %s\n" when the buffer's last write was
    // short. Filling thread only.
    [[nodiscard]] Buffer* take();
    // Queues a filled buffer (length set) for writing.
    void queue(Buffer* buffer);
    // Returns an unused buffer taken with take.
    void giveBack(Buffer* buffer);
    // Writes everything queued, stops the thread, and throws the
    // "Failed to write" RuntimeError when any write was short.
    void finish();
    // Stops the thread after the queued writes without reporting failures.
    void abandon();

private:
    void run();
    void stop();

    FILE* out;
    std::string path;
    BlockingQueue<Buffer> freeBuffers;
    BlockingQueue<Buffer> fullBuffers;
    std::vector<std::unique_ptr<Buffer>> buffers;
    thread_coop pool;
    bool stopped = false;
};
