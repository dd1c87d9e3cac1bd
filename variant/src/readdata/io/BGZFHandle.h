// BGZF channel: the blocked gzip format of BAM, VCF.gz and their indexes,
// over another channel that it owns. Positions are virtual offsets
// (file offset of a block << 16 | offset in its uncompressed data). A writer
// can hand full blocks to a thread_coop pool for compression (set_async);
// blocks still reach the file in order, and a per-block notification maps
// voffset() positions, recorded before compressed sizes were known, to real
// virtual offsets. A sequential reader can inflate the blocks ahead of it on
// a pool (setReadAhead). Each block is deflated and inflated whole with
// libdeflate.
#pragma once

#include <cstdint>
#include <memory>

#include "readdata/io/IOHandle.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

// Most uncompressed bytes a writer puts into one block.
constexpr int BGZF_BLOCK_SIZE = 65280;
// Largest block on disk.
constexpr int BGZF_MAX_BLOCK_SIZE = 65536;
// The standard empty block that ends a BGZF file.
extern const unsigned char BGZF_EOF_BLOCK[28];

class BGZFHandle : public IOHandle {
public:
    // Fault bits returned by error().
    enum Fault : int { ZLIB_FAULT = 1, HEADER_FAULT = 2, IO_FAULT = 4, USAGE_FAULT = 8 };

    // A reader or writer by `inner`'s direction; owns `inner`. Levels 0-9 are
    // kept, anything else means the default (-1). A local reader without the
    // end-of-file block gets one warning on standard error unless
    // `checkEnd` is off.
    BGZFHandle(std::unique_ptr<IOHandle> inner, int level, bool checkEnd = true);
    ~BGZFHandle() override;

    // A second reader (shared) of the same file at position 0; null on a
    // writer or when the inner channel cannot be copied. Destroy it first.
    [[nodiscard]] std::unique_ptr<IOHandle> dup() override;
    // inner.open(path, mode) in a new BGZF channel; the level comes from the
    // mode ('u' = 0, a digit), else this channel's level; mode "rp" reads a
    // file still being written (no end-of-file check). Null on failure.
    [[nodiscard]] std::unique_ptr<IOHandle> open(const std::string& path, const char* mode) override;
    // A writer flushes, ends parallel compression and appends the end-of-file
    // block; then closes inner. 0 or -1.
    int close() override;
    [[nodiscard]] int set_buffer_size(int64_t n) override;
    [[nodiscard]] int64_t read(void* buf, int64_t n) override;
    [[nodiscard]] int64_t write(const void* buf, int64_t n) override;
    // Tell (writers sync first) or, on a reader, SEEK_SET to a virtual
    // offset (the block is loaded by the next read). Other seeks: usage error.
    [[nodiscard]] int64_t seek(int64_t pos, int whence) override;
    [[nodiscard]] int64_t read_until(void* buf, int64_t n, int delim) override;
    // Closes the current block (no empty blocks). 0 or -1.
    [[nodiscard]] int flush() override;
    [[nodiscard]] int flush_to_source() override;
    // Appends [begin, end) of another BGZF reader, copying whole blocks
    // unchanged; records in `offsetMap` (may be null) where each run landed.
    // 0; -1 when `src` is not BGZF; -2 on a read fault of `src`; -3 on a
    // write fault. Owner thread.
    [[nodiscard]] int copy_range(IOHandle& src, int64_t begin, int64_t end, OffsetMap* offsetMap) override;
    [[nodiscard]] int64_t size() override;
    [[nodiscard]] int64_t mtime() override;
    // Starts (pool given) or ends (null pool) parallel compression; syncs an
    // earlier state first. 0 on a reader, -1 when ending failed, else 1.
    // The pool must have started at least one thread. Blocks in flight: the
    // budget in 64 KB units when it is 1-1024 per pool thread, else one per
    // pool thread plus 24.
    [[nodiscard]] int set_async(thread_coop* pool, BlockDoneFn blockDone, void* context, BudgetFn budget) override;
    // (block_index << 16) | block_offset: under parallel compression a
    // position in block-number space that blockDone translates.
    [[nodiscard]] int64_t voffset() override;
    // The fault bits (0 when healthy).
    [[nodiscard]] int error() override;
    // "zlib error", "corrupted or invalid header", "truncated file",
    // "usage error" or the inner channel's text.
    [[nodiscard]] const char* error_text() override;

    // Flushes when n more bytes would not fit into the current block, so a
    // record never straddles blocks unless it is larger than one. 0 or -1.
    [[nodiscard]] int flushTry(int n);
    // Waits for every block under parallel compression, reports each and then
    // the current position through blockDone. 0, or -1 when a fault is set.
    [[nodiscard]] int sync();
    // Readers only: turns the one-block read cache on or off.
    void setCache(bool on);
    // Readers only: with a pool, once a few blocks were read one after
    // another, the next blocks are read ahead and inflated on the pool's
    // threads (at most `blocks` in flight, 0 = two per pool thread plus two);
    // positions, faults and their texts stay those of serial reading, each
    // fault raised at its own block. A seek drops the blocks read ahead. A
    // block still queued when reading reaches it is inflated by the reader,
    // so a busy pool never stalls it. Inputs of unknown size (pipes) are not
    // read ahead. A null pool turns it off. The pool must outlive the
    // reading; copies made by dup read ahead on the same pool. Owner thread.
    void setReadAhead(thread_coop* pool, int blocks = 0);
    // Blocks read ahead and not yet reached (0 while reading serially).
    [[nodiscard]] int blocksAhead() const;
    // True when inner ends with the end-of-file block; keeps the position.
    [[nodiscard]] bool hasEOFMarker();
    // Inflates one complete block (header included) of `length` bytes into
    // `out` (65,536 bytes); returns ISIZE, or -1 when it fails to inflate or
    // its ISIZE or CRC-32 does not match.
    [[nodiscard]] static int inflateBlock(libdeflate_decompressor* stream, unsigned char* out,
                                          const unsigned char* block, int length);

    struct Stats {
        uint64_t seeks = 0, reads = 0, caches = 0, hits = 0;
    };
    const Stats& stats() const { return stats_; }

    struct AsyncState;
    struct ReadAhead;

private:
    // 1 loaded, 0 end of data, -1 fault.
    int readBlock();
    // Loads the next block once the current one is used up: 1 loaded, 0 at
    // the end, -1 on a fault (an in-block offset past the block included).
    int nextBlock();
    // Loads the next block, from the blocks read ahead when they are running,
    // and starts reading ahead after READ_AHEAD_AFTER serial loads.
    int loadBlock();
    int takeAheadBlock();
    void startReadAhead();
    // Drops the blocks read ahead; `reposition` puts inner back at
    // next_address for serial reading. False when that seek failed.
    [[nodiscard]] bool stopReadAhead(bool reposition);
    // Leaves a fully consumed block: block_address moves to next_address.
    void advanceIfConsumed();
    // Keeps the current block in the cache when it holds data and lies after
    // the cached one.
    void cacheCurrent();
    void swapWithCache();
    // Compresses data[0, block_offset) and writes it to inner.
    int writeBlock();
    // Sets IO_FAULT with the inner error (0 when inner just ended).
    void innerFault(IOHandle& channel);
    void warnIfNoEOF();

    std::unique_ptr<IOHandle> inner;
    int level;
    int faults = 0;
    libdeflate_compressor* compressor = nullptr;
    libdeflate_decompressor* decompressor = nullptr;
    std::unique_ptr<unsigned char[]> data;
    int block_length = 0;
    int block_offset = 0;
    int64_t block_address = 0;
    int64_t next_address = 0;
    int64_t block_index = 0;
    int64_t block_async = 0;
    bool closed = false;

    std::unique_ptr<AsyncState> async;
    BlockDoneFn blockDone = nullptr;
    BudgetFn budget = nullptr;
    void* context = nullptr;

    std::unique_ptr<ReadAhead> ahead;
    thread_coop* aheadPool = nullptr;
    int aheadDepth = 0;
    // Blocks loaded serially since the last seek.
    int sequentialBlocks = 0;

    Stats stats_;
    // The channel this copy was made from (dup), which gets the counters.
    BGZFHandle* statsParent = nullptr;

    std::unique_ptr<unsigned char[]> cacheData;
    int cacheLength = 0;
    int64_t cacheAddress = -1;
    int64_t cacheNext = 0;
};

// Level from a mode text: 0 when it contains 'u'; else the number at its first
// decimal digit; else -1.
[[nodiscard]] int bgzfLevelFromMode(const char* mode);
