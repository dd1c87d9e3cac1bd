/*
 * Reads and writes BGZF, a chain of small gzip blocks, on top of another IOHandle called inner. A
 * position is a virtual offset: the block's compressed address shifted left by 16, plus an offset
 * inside the inflated block. Reads copy from `data` and call nextBlock when it runs out, which
 * loads a block serially, from a one-block cache or from the read-ahead queue. Writes fill `data`
 * until a block is full and then flush it. The serial paths rely on inner standing at
 * next_address, so code that moves inner elsewhere must seek it back. Faults collect in `faults`,
 * and all but USAGE_FAULT stay set and stop later reads and writes.
 */
#include "readdata/io/BGZFHandle.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/Check.h"
#include "base/ThreadCoop.h"
#include "readdata/io/BGZFAsyncInternal.h"
#include "readdata/io/BGZFReadAheadInternal.h"
#include "readdata/io/Crc32.h"

// close() appends this block after the last data, and hasEOFMarker() compares the last 28 bytes of
// an input with it.
const unsigned char BGZF_EOF_BLOCK[28] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                          0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

// A block is these 18 header bytes, a raw deflate stream, then 4 bytes of CRC-32 and 4 bytes of
// inflated size. The last two header bytes hold the total block size minus one.
constexpr int HEADER_SIZE = 18;
constexpr int FOOTER_SIZE = 8;

// Assembles the value byte by byte, so it depends neither on the host's byte order nor on the
// alignment of p.
inline uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const unsigned char* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted left by 24 would not
    // fit in a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void put32(unsigned char* p, uint32_t v) {
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    p[2] = (v >> 16) & 0xff;
    p[3] = v >> 24;
}

// The checks a reader applies to the fixed 18 header bytes of a block.
bool validHeader(const unsigned char* h) {
    // Bit 4 of the flags says that an extra field is present. Its length must be exactly 6, so a
    // gzip member that carries further subfields beside BC is rejected.
    return h[0] == 0x1f && h[1] == 0x8b && h[2] == 8 && (h[3] & 4) && le16(h + 10) == 6 && h[12] == 'B' &&
           h[13] == 'C' && le16(h + 14) == 2;
}

// Compressed bytes of the block being read or written synchronously, one
// buffer per thread for all its channels.
unsigned char* threadBlockBuffer() {
    // The next call on the same thread returns the same memory, so a block has to be inflated or
    // written out before anything else on this thread asks for the buffer.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[BGZF_MAX_BLOCK_SIZE]);
    return buffer.get();
}

bool dumpStats() {
    // The environment is looked up once, at the first call; setting the variable later has no
    // effect. Any value turns the statistics on, even an empty one.
    static const bool on = getenv("BGZF_DUMPSTAT") != nullptr;
    return on;
}

// Held while a closing channel adds its counts to its parent or prints them, since copies may be
// destroyed on different threads.
std::mutex bgzfStatsMutex;

// Maps anything outside 0 to 9 to -1, the default, so a level of 12 becomes -1.
int normalLevel(int level) {
    return level >= 0 && level <= 9 ? level : -1;
}

// Blocks loaded one after another, without a seek, before reading ahead
// starts: region queries that touch a few blocks never start it.
constexpr int READ_AHEAD_AFTER = 4;
// Default blocks in flight per pool thread, and the most in flight.
constexpr int READ_AHEAD_PER_THREAD = 2;
constexpr int READ_AHEAD_MAX = 1024;

}  // namespace

// ---- block coding ----

libdeflate_compressor* bgzfAllocCompressor(int level) {
    // Channel levels are zlib's. From 4 up each runs one libdeflate level
    // higher: the default (6) then writes files no larger than other BGZF
    // writers at their default, for about 9% more compression time.
    static constexpr int LIBDEFLATE_LEVEL[10] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
    // A level outside the table falls back to entry 6, so both -1 and 6 select libdeflate level 7.
    return libdeflate_alloc_compressor(LIBDEFLATE_LEVEL[level >= 0 && level <= 9 ? level : 6]);
}

int bgzfCompressBlock(libdeflate_compressor* compressor, const unsigned char* in, int n, unsigned char* out) {
    static const unsigned char header[HEADER_SIZE] = {0x1f, 0x8b, 8, 4,   0,   0, 0, 0, 0,
                                                      0xff, 6,    0, 'B', 'C', 2, 0, 0, 0};
    // Bytes 16 and 17, the size field, are still zero here and are filled in once the compressed
    // length is known.
    memcpy(out, header, HEADER_SIZE);
    uint32_t crc = crc32Fast(crc32Fast(0, nullptr, 0), in, n);
    size_t packed = libdeflate_deflate_compress(compressor, in, n, out + HEADER_SIZE,
                                                BGZF_MAX_BLOCK_SIZE - FOOTER_SIZE - HEADER_SIZE);
    // libdeflate returns 0 when the output does not fit. The space offered already excludes header
    // and footer, so a result above 0 leaves room for the 8 bytes written next.
    if (packed == 0) return -1;
    int total = static_cast<int>(HEADER_SIZE + packed + FOOTER_SIZE);
    put32(out + total - 8, crc);
    put32(out + total - 4, static_cast<uint32_t>(n));
    // The size field holds the total minus one, low byte first: a block of 300 bytes stores 299,
    // which is 0x2b and then 0x01.
    out[16] = (total - 1) & 0xff;
    out[17] = (total - 1) >> 8;
    return total;
}

// Returns the block's total size, 0 when the input ends exactly at a block boundary, or -1 with
// `fault` set. A header cut short is a HEADER_FAULT, while a body cut short is an IO_FAULT.
// `consumed` becomes 18 once the header is accepted, so the caller can account for those bytes if
// the body then fails.
int bgzfReadRawBlock(IOHandle& in, unsigned char* block, int& fault, int& errorCode, int& consumed) {
    consumed = 0;
    int64_t got = in.read(block, HEADER_SIZE);
    if (got == 0) return 0;
    if (got < 0) {
        fault = BGZFHandle::IO_FAULT;
        errorCode = in.error();
        return -1;
    }
    // The size field is trustworthy as data only after a full header was read; a short one gives
    // 0, which the test below rejects.
    int total = got == HEADER_SIZE ? le16(block + 16) + 1 : 0;
    // BSIZE below 25 cannot hold a header, a deflate stream and the footer.
    if (got != HEADER_SIZE || !validHeader(block) || total < 26) {
        fault = BGZFHandle::HEADER_FAULT;
        return -1;
    }
    consumed = HEADER_SIZE;
    got = in.read(block + HEADER_SIZE, total - HEADER_SIZE);
    if (got != total - HEADER_SIZE) {
        fault = BGZFHandle::IO_FAULT;
        errorCode = in.error();
        return -1;
    }
    return total;
}

// Returns the inflated length, which is 0 for an empty block, or -1. The inflated size and the CRC
// in the footer must both match what was produced.
int BGZFHandle::inflateBlock(libdeflate_decompressor* stream, unsigned char* out, const unsigned char* block,
                             int length) {
    if (length < HEADER_SIZE + FOOTER_SIZE) return -1;
    size_t produced = 0;
    if (libdeflate_deflate_decompress(stream, block + HEADER_SIZE, length - HEADER_SIZE - FOOTER_SIZE, out,
                                      BGZF_MAX_BLOCK_SIZE, &produced) != LIBDEFLATE_SUCCESS)
        return -1;
    if (le32(block + length - 4) != produced) return -1;
    if (crc32Fast(0, out, produced) != le32(block + length - 8)) return -1;
    return static_cast<int>(produced);
}

// A 'u' wins over any digit and means level 0. Otherwise the number starting at the first digit
// counts, so "w6" gives 6; a null mode or one without digits gives -1.
int bgzfLevelFromMode(const char* mode) {
    if (!mode) return -1;
    if (strchr(mode, 'u')) return 0;
    for (const char* p = mode; *p; ++p)
        if (*p >= '0' && *p <= '9') return atoi(p);
    return -1;
}

// ---- construction ----

BGZFHandle::BGZFHandle(std::unique_ptr<IOHandle> inner_, int level_, bool checkEnd)
    : IOHandle(inner_ && inner_->rw_mode),
      inner(std::move(inner_)),
      level(normalLevel(level_)),
      data(new unsigned char[BGZF_MAX_BLOCK_SIZE]) {
    // Even data that deflate cannot shrink has to fit the block buffer, so the two constants may
    // not be changed independently.
    VARIANT_CHECK(compressBound(BGZF_BLOCK_SIZE) < BGZF_MAX_BLOCK_SIZE,
                  "compressBound(BGZF_BLOCK_SIZE) < BGZF_MAX_BLOCK_SIZE");
    if (rw_mode)
        compressor = bgzfAllocCompressor(level);
    else
        decompressor = libdeflate_alloc_decompressor();
    // A constructor has no return value, so a failed allocation is recorded as a fault, which
    // makes the first read or write return -1.
    if (rw_mode ? !compressor : !decompressor) faults |= ZLIB_FAULT;
    if (inner && inner->set_buffer_size(65536) < 0) innerFault(*inner);
    if (!rw_mode && checkEnd) warnIfNoEOF();
}

void BGZFHandle::warnIfNoEOF() {
    // Only a local file, opened by path, is checked: a missing end-of-file
    // block there is a sign of a cut file. Copies made by dup skip it.
    auto* local = dynamic_cast<POSIXIOHandle*>(inner.get());
    if (!local || local->shared || local->size() < 0 || hasEOFMarker()) return;
    if (local->path().empty())
        fprintf(stderr, "Warning: BGZF input has no end-of-file block; it may be truncated\n");
    else
        fprintf(stderr, "Warning: BGZF input %s has no end-of-file block; it may be truncated\n",
                local->path().c_str());
}

BGZFHandle::~BGZFHandle() {
    (void)BGZFHandle::close();
    // The parallel state goes before the compressor and decompressor are freed, as its work may
    // still involve them.
    async.reset();
    ahead.reset();
    if (compressor) libdeflate_free_compressor(compressor);
    if (decompressor) libdeflate_free_decompressor(decompressor);
    if (dumpStats()) {
        std::lock_guard<std::mutex> lock(bgzfStatsMutex);
        // A copy made by dup adds its counts to the channel it came from, which must still exist
        // at this point; a channel without a parent prints its totals if it ever did a seek.
        if (statsParent) {
            statsParent->stats_.seeks += stats_.seeks;
            statsParent->stats_.reads += stats_.reads;
            statsParent->stats_.caches += stats_.caches;
            statsParent->stats_.hits += stats_.hits;
        } else if (stats_.seeks) {
            fprintf(stderr, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n",
                    static_cast<unsigned long>(stats_.seeks), static_cast<unsigned long>(stats_.reads),
                    static_cast<unsigned long>(stats_.caches), static_cast<unsigned long>(stats_.hits),
                    static_cast<long>(size()));
        }
    }
}

// Works for readers only. The copy gets its own inner channel, decompressor and empty cache; the
// cache and read-ahead settings carry over, but no loaded blocks do.
std::unique_ptr<IOHandle> BGZFHandle::dup() {
    if (rw_mode || !inner) {
        faults |= USAGE_FAULT;
        return nullptr;
    }
    auto innerCopy = inner->dup();
    if (!innerCopy) {
        innerFault(*inner);
        return nullptr;
    }
    auto copy = std::make_unique<BGZFHandle>(std::move(innerCopy), level);
    copy->shared = true;
    copy->statsParent = this;
    copy->setCache(cacheData != nullptr);
    copy->setReadAhead(aheadPool, aheadDepth);
    return copy;
}

std::unique_ptr<IOHandle> BGZFHandle::open(const std::string& path, const char* mode) {
    if (!inner) return nullptr;
    auto opened = inner->open(path, mode);
    if (!opened) return nullptr;
    // A mode without a digit or 'u' says nothing about compression, so the new channel takes over
    // this one's level.
    bool hasLevel = mode && (strchr(mode, 'u') || strpbrk(mode, "0123456789"));
    // "rp": a part file that its writer is still extending, whose end has
    // no end-of-file block yet.
    const bool growing = mode && mode[0] == 'r' && strchr(mode, 'p');
    return std::make_unique<BGZFHandle>(std::move(opened), hasLevel ? bgzfLevelFromMode(mode) : level, !growing);
}

void BGZFHandle::innerFault(IOHandle& channel) {
    faults |= IO_FAULT;
    errorCode = channel.error();
}

int BGZFHandle::set_buffer_size(int64_t n) {
    if (!inner) return 0;
    // Pending data and blocks read ahead belong to the old buffering, so they are flushed or
    // dropped, with inner moved back to the next block, before its buffer changes.
    if (rw_mode && flush() < 0) return -1;
    if (!stopReadAhead(true)) return -1;
    return inner->set_buffer_size(n);
}

int64_t BGZFHandle::size() {
    return inner ? inner->size() : -1;
}

int64_t BGZFHandle::mtime() {
    return inner ? inner->mtime() : -1;
}

int64_t BGZFHandle::voffset() {
    // Uses the block's number instead of its compressed address, which is unknown while earlier
    // blocks are still being compressed. Block 3 at offset 100 gives 3 * 65536 + 100 = 196708.
    // This is not a position to pass to seek().
    return block_index << 16 | block_offset;
}

int BGZFHandle::error() {
    return faults;
}

const char* BGZFHandle::error_text() {
    // Several faults can be set at once, and the first match in this order is reported. An
    // IO_FAULT with error code 0 means that the input ended early without a system error.
    if (faults & IO_FAULT) {
        if (errorCode == 0) return "truncated file";
        return inner ? inner->error_text() : strerror(errorCode);
    }
    if (faults & HEADER_FAULT) return "corrupted or invalid header";
    if (faults & ZLIB_FAULT) return "zlib error";
    if (faults & USAGE_FAULT) return "usage error";
    return inner ? inner->error_text() : strerror(errorCode);
}

// Moves inner to look at the tail and puts it back. An unknown size, an input shorter than 28
// bytes or a failed seek or read all give false.
bool BGZFHandle::hasEOFMarker() {
    if (!inner) return false;
    int64_t length = inner->size();
    int64_t here = inner->seek(0, SEEK_CUR);
    if (length < 28 || here < 0) return false;
    unsigned char tail[28];
    bool same = inner->seek(length - 28, SEEK_SET) == length - 28 && inner->read(tail, 28) == 28 &&
                memcmp(tail, BGZF_EOF_BLOCK, 28) == 0;
    // The seek stands first in the condition so that the position is restored even when the tail
    // did not match.
    return inner->seek(here, SEEK_SET) == here && same;
}

void BGZFHandle::setCache(bool on) {
    if (rw_mode) return;
    if (on && !cacheData) {
        cacheData.reset(new unsigned char[BGZF_MAX_BLOCK_SIZE]);
    } else if (!on) {
        cacheData.reset();
    }
    // Any call on a reader empties the cache, including one that turns on a cache that is already
    // on.
    cacheLength = 0;
    cacheAddress = -1;
}

// ---- reading ----

void BGZFHandle::swapWithCache() {
    // Exchanges buffers and their bookkeeping without copying the bytes, so the current block
    // becomes the cached one. block_offset is left alone and is the caller's to set.
    std::swap(data, cacheData);
    std::swap(block_length, cacheLength);
    std::swap(block_address, cacheAddress);
    std::swap(next_address, cacheNext);
}

void BGZFHandle::cacheCurrent() {
    // Keeps the cached block unless the current one lies further along the file, so stepping back
    // does not push out the later block. Empty blocks are not kept.
    if (!cacheData || block_length <= 0 || block_address <= cacheAddress) return;
    // From here `data` holds the old cache buffer while block_length still describes the block
    // that moved out. Callers therefore load a block or zero the length next.
    std::swap(data, cacheData);
    cacheLength = block_length;
    cacheAddress = block_address;
    cacheNext = next_address;
    ++stats_.caches;
}

// Returns 1 when a block was loaded, 0 at the end of the input and -1 on a fault.
int BGZFHandle::readBlock() {
    // After a seek block_length is 0 and block_offset already holds the wanted place in the block
    // about to be loaded, so it must survive. After an ordinary block reading starts again at 0.
    if (block_length != 0) block_offset = 0;
    if (cacheData && cacheLength > 0 && next_address == cacheAddress) {
        int keep = block_offset;
        swapWithCache();
        block_offset = keep;
        ++stats_.hits;
        // The swap set next_address to the block after the cached one, but inner still stands
        // where the last load left it.
        if (inner->seek(next_address, SEEK_SET) != next_address) {
            innerFault(*inner);
            return -1;
        }
        return 1;
    }
    cacheCurrent();
    block_address = next_address;
    unsigned char* block = threadBlockBuffer();
    int fault = 0, code = 0, consumed = 0;
    int total = bgzfReadRawBlock(*inner, block, fault, code, consumed);
    if (total == 0) {
        block_length = 0;
        return 0;
    }
    if (total < 0) {
        next_address += consumed;
        faults |= fault;
        if (fault == IO_FAULT) errorCode = code;
        return -1;
    }
    next_address += total;
    ++stats_.reads;
    int length = inflateBlock(decompressor, data.get(), block, total);
    if (length < 0) {
        faults |= ZLIB_FAULT;
        return -1;
    }
    // An empty block gives length 0 and still returns 1. The read loops then ask for another
    // block, so an end-of-file block in the middle of joined files is passed over.
    block_length = length;
    return 1;
}

// ---- read-ahead ----

void BGZFHandle::setReadAhead(thread_coop* pool, int blocks) {
    // Blocks already read ahead are dropped and inner returns to the next block before the pool
    // changes. A depth of 0 or less selects the default.
    if (rw_mode) return;
    (void)stopReadAhead(true);
    ahead.reset();
    aheadPool = pool;
    aheadDepth = std::max(blocks, 0);
}

int BGZFHandle::blocksAhead() const {
    return ahead ? static_cast<int>(ahead->queue.size()) : 0;
}

// Read-ahead leaves inner beyond the block the reader wants next. Pass false when the caller is
// about to seek inner itself. The count of sequential blocks restarts even if nothing was running.
bool BGZFHandle::stopReadAhead(bool reposition) {
    sequentialBlocks = 0;
    if (!ahead || !ahead->running()) return true;
    ahead->stop();
    // Serial reading expects inner at the next block.
    if (reposition && inner->seek(next_address, SEEK_SET) != next_address) {
        innerFault(*inner);
        return false;
    }
    return true;
}

void BGZFHandle::startReadAhead() {
    // Inputs of unknown size (pipes) are read only as far as the reader asks.
    if (inner->size() < 0) return;
    int threads = aheadPool->threadCount();
    if (threads <= 0) return;
    // By default a pool of 4 threads gets 2 * 4 + 2 = 10 blocks. An existing queue of the same
    // depth is reused.
    int depth = aheadDepth > 0 ? aheadDepth : READ_AHEAD_PER_THREAD * threads + 2;
    depth = std::min(depth, READ_AHEAD_MAX);
    if (!ahead || ahead->depth != depth) ahead = std::make_unique<ReadAhead>(aheadPool, depth);
    ahead->start(next_address);
    ahead->fill(*inner);
}

// A block in the cache takes precedence over the queue. The queue serves a block only if its front
// has the address wanted; otherwise it is stopped and the block is read serially.
int BGZFHandle::loadBlock() {
    if (ahead && ahead->running()) {
        bool cacheHit = cacheData && cacheLength > 0 && next_address == cacheAddress;
        if (!cacheHit && ahead->front()->address == next_address) return takeAheadBlock();
        // readBlock positions inner itself on a cache hit.
        if (!stopReadAhead(!cacheHit)) return -1;
    }
    int r = readBlock();
    // Only successful serial loads count, so read-ahead starts after the fourth in a row and takes
    // over from the fifth.
    if (r > 0 && aheadPool && ++sequentialBlocks >= READ_AHEAD_AFTER) startReadAhead();
    return r;
}

// The same steps and end state as readBlock, with the block's bytes and
// faults as read ahead.
int BGZFHandle::takeAheadBlock() {
    BGZFAheadBlock* b = ahead->front();
    if (block_length != 0) block_offset = 0;
    cacheCurrent();
    block_address = b->address;
    // The end entry stays at the front of the queue, so reading again at the end finds it again
    // and returns 0 once more.
    if (b->end) {
        block_length = 0;
        return 0;
    }
    next_address = b->next;
    if (b->fault) {
        faults |= b->fault;
        if (b->fault == IO_FAULT) errorCode = b->errorCode;
        return -1;
    }
    ++stats_.reads;
    ahead->waitInflated(b, decompressor);
    if (b->length < 0) {
        faults |= ZLIB_FAULT;
        return -1;
    }
    // The inflated block is taken by swapping buffers, and the old `data` buffer goes back with
    // the entry. The pop frees its place, which fill() then uses for a further block.
    std::swap(data, b->out);
    block_length = b->length;
    ahead->popFront();
    ahead->fill(*inner);
    return 1;
}

void BGZFHandle::advanceIfConsumed() {
    // The position after the last byte of a block is expressed as offset 0 of the next one. The
    // end of a 65536-byte block would not fit in the 16 offset bits. The block is offered to the
    // cache first, because clearing its length makes it unavailable.
    if (block_length > 0 && block_offset == block_length) {
        cacheCurrent();
        block_address = next_address;
        block_length = 0;
        block_offset = 0;
    }
}

int64_t BGZFHandle::read(void* buf, int64_t n) {
    // An earlier usage error does not block this call; I/O, header and zlib faults do.
    faults &= ~USAGE_FAULT;
    if (faults) return -1;
    if (n == 0) return 0;
    VARIANT_CHECK(rw_mode == 0, "rw_mode == 0");
    if (!inner) return -1;
    unsigned char* out = static_cast<unsigned char*>(buf);
    int64_t done = 0;
    while (done < n) {
        // The count returned is smaller than n only at the end of the input. A fault returns -1
        // even if some bytes were already copied to buf.
        if (block_offset >= block_length) {
            int r = nextBlock();
            if (r < 0) return -1;
            if (r == 0) break;
            continue;
        }
        int64_t piece = std::min<int64_t>(block_length - block_offset, n - done);
        memcpy(out + done, data.get() + block_offset, piece);
        block_offset += static_cast<int>(piece);
        done += piece;
    }
    advanceIfConsumed();
    return done;
}

int BGZFHandle::nextBlock() {
    // An offset past the block comes from a bad virtual offset.
    if (block_length > 0 && block_offset > block_length) {
        faults |= USAGE_FAULT;
        return -1;
    }
    // A seek stores its offset unchecked, so it can be compared with the block's length only now.
    // An offset equal to the length is accepted and reading goes on in the following block.
    int r = loadBlock();
    if (r > 0 && block_offset > block_length) {
        faults |= USAGE_FAULT;
        return -1;
    }
    return r;
}

// Copies up to and including the first `delim`, at most n bytes, and adds no terminator: "ab\ncd"
// with '\n' returns 3. When the delimiter is not within n bytes, the next call continues from
// there, so the caller checks the last byte to tell the cases apart.
int64_t BGZFHandle::read_until(void* buf, int64_t n, int delim) {
    faults &= ~USAGE_FAULT;
    if (faults) return -1;
    if (n == 0) return 0;
    VARIANT_CHECK(rw_mode == 0, "rw_mode == 0");
    if (!inner) return -1;
    unsigned char* out = static_cast<unsigned char*>(buf);
    int64_t done = 0;
    bool found = false;
    while (done < n && !found) {
        if (block_offset >= block_length) {
            int r = nextBlock();
            if (r < 0) return -1;
            if (r == 0) break;
            continue;
        }
        int64_t piece = std::min<int64_t>(block_length - block_offset, n - done);
        const unsigned char* from = data.get() + block_offset;
        if (const void* hit = memchr(from, delim, piece)) {
            piece = static_cast<const unsigned char*>(hit) - from + 1;
            found = true;
        }
        memcpy(out + done, from, piece);
        block_offset += static_cast<int>(piece);
        done += piece;
    }
    advanceIfConsumed();
    return done;
}

int64_t BGZFHandle::seek(int64_t pos, int whence) {
    if (pos == 0 && whence == SEEK_CUR) {
        // block_address moves only when blocks are written, so a writer waits for its submitted
        // blocks first. Address 1000 with offset 40 is then reported as 65536040.
        if (rw_mode && sync() < 0) return -1;
        return block_address << 16 | block_offset;
    }
    if (rw_mode || whence != SEEK_SET || !inner || pos < 0) {
        faults |= USAGE_FAULT;
        return -1;
    }
    int64_t address = pos >> 16;
    int offset = static_cast<int>(pos & 0xffff);
    ++stats_.seeks;
    // The block is loaded already or is the next to load, so inner and any read-ahead stay as they
    // are.
    if (address == block_address) {
        block_offset = offset;
        return pos;
    }
    // Positions inner below, so the blocks read ahead are only dropped.
    (void)stopReadAhead(false);
    int64_t target;
    if (cacheData && cacheLength > 0 && cacheAddress == address) {
        swapWithCache();
        ++stats_.hits;
        // The swap made next_address the block after the cached one, which is where inner has to
        // stand for serial reading to continue.
        target = next_address;
    } else {
        // Must run before block_address and block_length are overwritten. The target block is not
        // read here: length 0 makes the next read load it and keep the offset set below.
        cacheCurrent();
        next_address = block_address = address;
        block_length = 0;
        target = address;
    }
    block_offset = offset;
    if (inner->seek(target, SEEK_SET) != target) {
        innerFault(*inner);
        return -1;
    }
    return pos;
}

// ---- writing ----

int64_t BGZFHandle::write(const void* buf, int64_t n) {
    faults &= ~USAGE_FAULT;
    if (faults) return -1;
    if (!rw_mode) {
        faults |= USAGE_FAULT;
        return -1;
    }
    const unsigned char* in = static_cast<const unsigned char*>(buf);
    int64_t done = 0;
    while (done < n) {
        int64_t piece = std::min<int64_t>(BGZF_BLOCK_SIZE - block_offset, n - done);
        memcpy(data.get() + block_offset, in + done, piece);
        block_offset += static_cast<int>(piece);
        done += piece;
        // Flushes as soon as a block is full instead of waiting for more data. A partly filled
        // block stays in `data` until a later write or flush.
        if (block_offset == BGZF_BLOCK_SIZE && flush() < 0) return -1;
    }
    return n;
}

// Keeps n bytes about to be written together in one block. With 100 bytes of room left, 100 stay
// in the block and 101 start a new one; more than BGZF_BLOCK_SIZE is still split by write().
int BGZFHandle::flushTry(int n) {
    if (block_offset + n > BGZF_BLOCK_SIZE) return flush();
    return 0;
}

int BGZFHandle::writeBlock() {
    unsigned char* block = threadBlockBuffer();
    int total = bgzfCompressBlock(compressor, data.get(), block_offset, block);
    if (total < 0) {
        faults |= ZLIB_FAULT;
        return -1;
    }
    if (inner->write(block, total) != total) {
        innerFault(*inner);
        return -1;
    }
    // The address and block counts move only after the whole block was written, so positions
    // reported later match the output.
    block_address += total;
    ++block_index;
    ++block_async;
    block_offset = 0;
    return 0;
}

// A second call returns 0, even if the first one failed.
int BGZFHandle::close() {
    if (closed || !inner) return 0;
    closed = true;
    int result = 0;
    if (rw_mode) {
        // Parallel compression always ends here, so no task still uses inner.
        int flushed = flush();
        // Runs even if the flush failed, and before the end-of-file block, which must follow all
        // data blocks.
        int ended = set_async(nullptr, nullptr, nullptr, nullptr);
        if (flushed < 0 || ended < 0) {
            result = -1;
        } else if (inner->write(BGZF_EOF_BLOCK, 28) != 28 || inner->flush() < 0) {
            innerFault(*inner);
            result = -1;
        } else {
            block_address += 28;
            ++block_index;
            ++block_async;
            block_offset = 0;
        }
    } else {
        // Read-ahead ends before inner is closed, because it reads through that channel.
        ahead.reset();
        aheadPool = nullptr;
        faults &= ~USAGE_FAULT;
        // A fault from earlier reads makes closing fail too, so a caller that checks only close()
        // still learns of it.
        if (faults) result = -1;
    }
    // inner is closed whatever happened before, but its error is recorded only if there was no
    // earlier one.
    if (inner->close() < 0 && result == 0) {
        innerFault(*inner);
        result = -1;
    }
    return result;
}

// ---- raw block copy ----

int BGZFHandle::copy_range(IOHandle& source, int64_t begin, int64_t end, OffsetMap* offsetMap) {
    auto* src = dynamic_cast<BGZFHandle*>(&source);
    if (!src || src->rw_mode) {
        errorCode = EINVAL;
        return -1;
    }
    OffsetMap unused;
    if (!offsetMap) offsetMap = &unused;
    // Blocks are read from src's inner channel below, at src's position.
    if (!src->stopReadAhead(true)) return -2;
    if (src->seek(begin, SEEK_SET) < 0) return -2;
    const int64_t endAddress = end >> 16;
    const int endOffset = static_cast<int>(end & 0xffff);

    // A partial first block goes through this channel.
    if (src->block_offset > 0) {
        // The seek loads nothing unless the block was current or cached, so a length of 0 means it
        // still has to be read.
        if (src->block_length == 0) {
            int keep = src->block_offset;
            if (src->readBlock() <= 0) return -2;
            src->block_offset = keep;
        }
        if (src->block_offset > src->block_length) {
            src->faults |= USAGE_FAULT;
            return -2;
        }
        bool endsHere = src->block_address == endAddress;
        int stop = endsHere ? std::min(endOffset, src->block_length) : src->block_length;
        // For a range from offset 100 to 300 of one block m is 200. The clamp gives 0 when the end
        // lies before the start.
        int m = std::max(0, stop - src->block_offset);
        // The piece must land in a single block so that one map entry covers it: if source offset
        // 100 goes to offset 20, then 150 goes to 70. The sync comes before the entry is made
        // because block_address has to be final.
        if (block_offset + m > BGZF_BLOCK_SIZE && flush() < 0) return -3;
        if (sync() < 0) return -3;
        offsetMap->emplace(begin, block_address << 16 | block_offset);
        if (write(src->data.get() + src->block_offset, m) != m) return -3;
        if (endsHere) {
            src->block_offset += m;
            return 0;
        }
        // Steps the source to the start of its next block, and `begin` becomes that block's
        // virtual offset, the key of the second map entry.
        src->block_address = src->next_address;
        src->block_length = src->block_offset = 0;
        begin = src->block_address << 16;
    }

    // Whole blocks are copied unchanged.
    if (flush() < 0 || sync() < 0) return -3;
    // After the flush the output starts a new block, so its offset is 0. Blocks keep their
    // compressed size, so one entry serves for the whole run: if address 5000 goes to 8000, then
    // 5300 goes to 8300. A partial last block starts at the same distance.
    offsetMap->emplace(begin, block_address << 16);
    if (src->inner->seek(src->block_address, SEEK_SET) != src->block_address) {
        src->faults |= IO_FAULT;
        src->errorCode = errno;
        return -2;
    }
    // Leaves the source as if it had been sought to `end`. The loop below moves block_address up
    // to that address, and length 0 makes a later read load the block there.
    src->next_address = endAddress;
    src->block_offset = endOffset;
    src->block_length = 0;
    unsigned char* block = threadBlockBuffer();
    while (src->block_address < endAddress) {
        int64_t got = src->inner->read(block, HEADER_SIZE);
        // The range is not finished yet, so the end of the input is a fault here as well; code 0
        // makes error_text() report a truncated file.
        if (got <= 0) {
            src->faults |= IO_FAULT;
            src->errorCode = got < 0 ? src->inner->error() : 0;
            return -2;
        }
        int total = got == HEADER_SIZE ? le16(block + 16) + 1 : 0;
        if (got != HEADER_SIZE || !validHeader(block) || total < 26) {
            src->faults |= HEADER_FAULT;
            return -2;
        }
        if (src->inner->read(block + HEADER_SIZE, total - HEADER_SIZE) != total - HEADER_SIZE) {
            src->innerFault(*src->inner);
            return -2;
        }
        src->block_address += total;
        if (inner->write(block, total) != total) {
            innerFault(*inner);
            return -3;
        }
        block_address += total;
        ++block_index;
        ++block_async;
    }
    // These blocks raised block_index without passing through the slots. The parallel writer must
    // skip their numbers too, or it would wait for blocks that are not going to be submitted.
    if (async) async->nextWrite.store(block_index);

    // A partial last block goes through this channel too.
    if (endOffset > 0) {
        src->block_address = src->next_address = endAddress;
        src->block_length = 0;
        src->block_offset = 0;
        if (src->readBlock() <= 0) return -2;
        // The part wanted is the first endOffset bytes, so the block must hold at least that many.
        if (endOffset > src->block_length) {
            src->faults |= USAGE_FAULT;
            return -2;
        }
        if (write(src->data.get(), endOffset) != endOffset) return -3;
        src->block_offset = endOffset;
    }
    return 0;
}
