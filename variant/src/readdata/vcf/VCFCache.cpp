/*
 * Keeps a moving window of parsed records from an indexed VCF file, so that nearby lookups can be
 * answered from memory. A caller picks a contig with setContig, calls advance to slide the window
 * and load records up to an end position, then calls query, which scans only what is already
 * loaded. Line text lies in a chain of blocks and a queue of events in file order points into it,
 * so blocks and events leave from the front together. A fill either reads on from the current file
 * offset or seeks through the index. Copies have their own handle and window but borrow the index
 * and statistics of their source, which must outlive them.
 */
#include "readdata/vcf/VCFCache.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "base/ByteSize.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/index/OpenGenomeIndex.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"

// allocateBlock subtracts this size to get the text capacity, so an allocation of 16384 bytes
// holds 16360 bytes of text.
static_assert(sizeof(VCFCache::Block) == 24, "block header layout");

namespace {

constexpr uint32_t MIN_BLOCK_SIZE = 4096;

struct Settings {
    int32_t maxRecordSize = 16777216;
    int32_t blockSize = 16384;
    int32_t minSkip = 2000;
    bool dumpStat = false;
};

// Written once under settingsOnce by the first constructor that opens a path and only read after
// that, so reads take no lock.
Settings settings;
std::once_flag settingsOnce;
// Grows when a block is created for a pool; reuse and freeing leave it unchanged. It is atomic
// because the pools belong to different threads.
std::atomic<uint64_t> pooledBlocksAllocated{0};
std::mutex vcfCacheStatsMutex;

// A positive size with an optional K/M/G suffix below 2^31 (text after the
// suffix is ignored); else `fallback`.
int32_t sizeFromEnvironment(const char* variable, int32_t fallback) {
    const std::optional<int64_t> bytes = parseByteSize(getenv(variable), INT32_MAX, ByteSizeTail::ANYTHING);
    return bytes && *bytes > 0 ? static_cast<int32_t>(*bytes) : fallback;
}

void readSettings() {
    settings.maxRecordSize = sizeFromEnvironment("MAX_VCF_RECORD_SIZE", settings.maxRecordSize);
    settings.blockSize = sizeFromEnvironment("VCFCACHE_BLOCKSIZE", settings.blockSize);
    // Smaller blocks would hold hardly a line beside the header.
    if (settings.blockSize < static_cast<int32_t>(MIN_BLOCK_SIZE)) settings.blockSize = MIN_BLOCK_SIZE;
    // Only positive sizes are accepted, so a value of 0 falls back to the default and 1 is the
    // smallest skip that can be set.
    settings.minSkip = sizeFromEnvironment("VCFCACHE_MINSKIP", settings.minSkip);
    settings.dumpStat = getenv("VCFCACHE_DUMPSTAT") != nullptr;
}

// The calling thread's free pooled blocks, freed when the thread ends.
struct BlockPool {
    VCFCache::Block* head = nullptr;
    // Kept so that resetWindow can link a whole window into the pool without walking it. Head and
    // tail are null together.
    VCFCache::Block* tail = nullptr;
    size_t count = 0;
    ~BlockPool() {
        while (head) {
            VCFCache::Block* next = head->next;
            free(head);
            head = next;
        }
    }
};
// One pool per thread needs no lock. A block goes to the pool of the thread that releases it,
// whichever thread allocated it.
thread_local BlockPool blockPool;

// The size includes the header. Only the capacity is set here; acquireBlock sets the other fields,
// for reused blocks as well.
VCFCache::Block* allocateBlock(uint32_t size) {
    void* memory = malloc(size);
    if (!memory) throw std::bad_alloc();
    auto* block = static_cast<VCFCache::Block*>(memory);
    block->capacity = size - static_cast<uint32_t>(sizeof(VCFCache::Block));
    return block;
}

bool textInBlock(const char* text, VCFCache::Block* block) {
    return text >= block->text() && text < block->text() + block->capacity;
}

}  // namespace

// Checks the format line before the index is loaded, so a file of another kind fails with a format
// message and not an index error. Every failure here is thrown as OpenFailure.
VCFCache::VCFCache(const std::string& path, const GenomeIndex::Param& param) : path_(path) {
    std::call_once(settingsOnce, readSettings);
    handle = openHandleAuto(path, "r");
    if (!handle) throw OpenFailure(errorMessage("Failed to open vcf file %s: %s\n", path.c_str(), strerror(errno)));
    char head[1024];
    // One byte of the buffer is left for the terminator that sscanf needs.
    int64_t n = handle->read(head, 1023);
    if (n < 0) throw OpenFailure(errorMessage("Failed to read vcf file %s: %s\n", path.c_str(), handle->error_text()));
    if (n == 0) throw OpenFailure(errorMessage("Empty vcf file %s\n", path.c_str()));
    head[n] = '\0';
    int major = 0, minor = 0;
    if (sscanf(head, "##fileformat=VCFv%d.%d", &major, &minor) != 2) {
        throw OpenFailure(errorMessage("Unrecognized format for vcf file %s\n", path.c_str()));
    }
    // Only the major number decides: a file that says v4.1 and one that says v4.3 both pass.
    if (major != 4) {
        throw OpenFailure(errorMessage("Unsupported format v%d.%d for vcf file %s\n", major, minor, path.c_str()));
    }
    if (handle->seek(0, SEEK_SET) < 0) {
        throw OpenFailure(errorMessage("Failed to read vcf file %s: %s\n", path.c_str(), handle->error_text()));
    }
    // Nearby windows often seek back into the block just read.
    if (auto* bgzf = dynamic_cast<BGZFHandle*>(handle.get())) bgzf->setCache(true);
    ownedIndex = openGenomeIndex(path, param);
    if (!ownedIndex->load(path)) throw OpenFailure(errorMessage("Failed to load index for %s\n", path.c_str()));
    index = ownedIndex.get();
}

// Takes over the index pointer and block size but not the window or the contig, so the copy needs
// its own setContig call. The address of the source's counters is kept for the destructor, which
// adds this copy's counts to them.
VCFCache::VCFCache(const VCFCache& source)
    : path_(source.path_),
      index(source.index),
      sharedIndex(true),
      parentStats(const_cast<Stats*>(&source.stats_)),
      privateBlockSize(source.privateBlockSize) {
    handle = source.handle->dup();
    if (!handle) throw RuntimeError(errorMessage("Failed to open vcf file %s: %s\n", path_.c_str(), strerror(errno)));
    if (auto* bgzf = dynamic_cast<BGZFHandle*>(handle.get())) bgzf->setCache(true);
}

VCFCache::~VCFCache() {
    // Must come before the counters are passed on, because it still updates the dropped count and
    // the peak number of blocks.
    resetWindow();
    if (contig) index->releaseContigIndex(contig);
    contig = nullptr;
    handle.reset();
    if (settings.dumpStat) {
        // Copies may end on several threads at once while adding to the same parent. Their counts
        // appear in the parent's printed line only if they are destroyed before it.
        std::lock_guard<std::mutex> lock(vcfCacheStatsMutex);
        if (parentStats) {
            parentStats->fills += stats_.fills;
            parentStats->seeks += stats_.seeks;
            parentStats->records += stats_.records;
            parentStats->skipped += stats_.skipped;
            parentStats->dropped += stats_.dropped;
            parentStats->fetched += stats_.fetched;
            parentStats->cbs = std::max(parentStats->cbs, stats_.cbs);
            parentStats->cbn = std::max(parentStats->cbn, stats_.cbn);
        } else {
            uint64_t cbs = std::max<uint64_t>(stats_.cbs, static_cast<uint64_t>(settings.blockSize));
            fprintf(stderr,
                    "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched %lu/%lu/%lu "
                    "cbs/cbn/cbz %s\n",
                    static_cast<unsigned long>(stats_.fills), static_cast<unsigned long>(stats_.seeks),
                    static_cast<unsigned long>(stats_.records), static_cast<unsigned long>(stats_.skipped),
                    static_cast<unsigned long>(stats_.dropped), static_cast<unsigned long>(stats_.fetched),
                    static_cast<unsigned long>(cbs), static_cast<unsigned long>(stats_.cbn),
                    static_cast<unsigned long>(pooledBlocksAllocated.load()), path_.c_str());
        }
    }
    // Blocks were all handed back by resetWindow.
}

// Each getContigIndex call is paired with one releaseContigIndex call. A null name, or one the
// index does not know, leaves no contig, and later fills then load nothing.
void VCFCache::setContig(const char* name) {
    GenomeIndex::ContigIndex* next = name ? index->getContigIndex(name) : nullptr;
    if (next != contig) {
        // Runs while filledTo still has its old value, which the dropped count depends on.
        resetWindow();
        GenomeIndex::ContigIndex* previous = contig;
        contig = next;
        windowStart = filledTo = 0;
        positioned = false;
        if (previous) index->releaseContigIndex(previous);
    } else if (next) {
        // The contig is unchanged, so the window stays and only the second hold on the index is
        // given back.
        index->releaseContigIndex(next);
    }
}

// The number of held blocks only falls in advance and resetWindow, so sampling it there, before
// any release, catches each peak.
void VCFCache::noteBlocksHeld() {
    stats_.cbn = std::max<uint64_t>(stats_.cbn, static_cast<uint64_t>(blocksHeld));
}

VCFCache::Block* VCFCache::acquireBlock() {
    Block* block;
    if (privateBlockSize) {
        block = allocateBlock(privateBlockSize);
        stats_.cbs = std::max<uint64_t>(stats_.cbs, privateBlockSize);
    } else if (blockPool.head) {
        block = blockPool.head;
        blockPool.head = block->next;
        if (!blockPool.head) blockPool.tail = nullptr;
        --blockPool.count;
    } else {
        block = allocateBlock(static_cast<uint32_t>(settings.blockSize));
        ++pooledBlocksAllocated;
    }
    block->next = nullptr;
    block->used = 0;
    // Neutral starting values for the running minimum and maximum that takeLine keeps.
    block->minPos = UINT32_MAX;
    block->maxEnd = 0;
    return block;
}

void VCFCache::releaseBlock(Block* block) {
    // The capacity leaves out the header, so with the default setting a block of 16384 bytes
    // (capacity 16360) goes to the pool, while one of 32768 bytes (capacity 32744) is freed.
    if (block->capacity > static_cast<uint32_t>(settings.blockSize)) {
        free(block);
        return;
    }
    block->next = blockPool.head;
    blockPool.head = block;
    if (!blockPool.tail) blockPool.tail = block;
    ++blockPool.count;
}

void VCFCache::appendBlock(Block* block) {
    block->next = nullptr;
    if (tail) {
        tail->next = block;
    } else {
        head = block;
    }
    tail = block;
    ++blocksHeld;
}

// Empties the window and leaves windowStart, filledTo and positioned to the caller. With no
// private block size all held blocks are of the pool's size and can be spliced in at once;
// otherwise sizes may be mixed and releaseBlock decides for each.
void VCFCache::resetWindow() {
    noteBlocksHeld();
    if (privateBlockSize == 0 && head) {
        // Pooled blocks go back in one splice.
        if (blockPool.tail) {
            blockPool.tail->next = head;
        } else {
            blockPool.head = head;
        }
        blockPool.tail = tail;
        blockPool.count += static_cast<size_t>(blocksHeld);
    } else {
        while (head) {
            Block* next = head->next;
            releaseBlock(head);
            head = next;
        }
    }
    head = tail = nullptr;
    blocksHeld = 0;
    for (const Event& event : events)
        if (event.pos >= 0 && static_cast<uint32_t>(event.pos) >= filledTo) ++stats_.dropped;
    events.clear();
    skipped = 0;
}

// Picks the smallest power of two above n, and uses it only if it exceeds the pooled size: with
// the default of 16384, n = 40000 gives 65536, while n = 16000 gives 16384 and so keeps the pool.
// The call has no effect while blocks are held, because resetWindow judges the whole window by
// this one setting.
void VCFCache::setCacheBlockSize(uint32_t n) {
    if (head) return;
    uint64_t size = 1;
    while (size <= n) size <<= 1;
    privateBlockSize =
        size > static_cast<uint64_t>(settings.blockSize) && size <= 0x80000000u ? static_cast<uint32_t>(size) : 0;
}

// Makes the window cover [start, end). Moving back discards everything, since earlier records may
// already have been released; moving forward releases blocks only from the front.
void VCFCache::advance(uint32_t start, uint32_t end) {
    if (start < windowStart) {
        resetWindow();
        windowStart = start;
        filledTo = 0;
        positioned = false;
    } else if (start > windowStart) {
        noteBlocksHeld();
        // A block can go once its furthest event end is at or before start. The loop stops at the
        // first block still needed, so later blocks with finished events stay, and query filters
        // those out.
        while (head && static_cast<int64_t>(start) >= head->maxEnd) {
            Block* block = head;
            head = block->next;
            if (!head) tail = nullptr;
            --blocksHeld;
            // The events of a released block are the front of the queue.
            while (!events.empty() && textInBlock(events.front().text, block)) {
                events.pop_front();
                // This is an index counted from the front of the queue, so it shifts with each
                // event removed.
                if (skipped > 0) --skipped;
            }
            releaseBlock(block);
        }
        if (!head) {
            events.clear();
            skipped = 0;
        }
        windowStart = start;
    }
    if (filledTo >= end) return;
    uint32_t d = filledTo;
    // Reading through a short gap is preferred to a seek. With filledTo at 10000 and a skip of
    // 2000, a start of 11500 reads on from 10000, while a start of 12500 makes the fill begin
    // there through the index.
    uint32_t from = d != 0 && static_cast<int64_t>(start) < static_cast<int64_t>(d) + settings.minSkip ? d : start;
    fill(from, end, d);
    filledTo = end;
    // A fill also keeps the record that made it stop, so everything starting before that record is
    // loaded. If end is 5000 and the last record starts at 5600, filledTo becomes 5600 and a later
    // request up to 5600 reads nothing.
    if (!events.empty() && events.back().pos > 0 && static_cast<uint32_t>(events.back().pos) > filledTo) {
        filledTo = static_cast<uint32_t>(events.back().pos);
    }
}

// Where a fill reads: the chunks of the index (or the rest of the contig
// when reading on), the current one and the file offset, the start of the
// first chunk, the position of the last record taken, and whether to go on.
struct VCFCache::FillCursor {
    ChunkList chunks;
    size_t chunk = 0;
    int64_t cur = 0;
    bool readOn = false;
    int64_t firstChunkBegin = 0;
    int64_t prevPos = 0;
    bool more = true;
};

// Returns false when the index has nothing for the range; advance still marks the range as filled,
// so it is not looked up again while the window moves forward.
bool VCFCache::startFill(uint32_t from, uint32_t to, uint32_t prev, FillCursor& c) {
    c.cur = handle->seek(0, SEEK_CUR);
    // Reading on needs both a fill that starts where the last one ended and a handle that stands
    // just after a taken record. Other calls to the handle must therefore restore its offset.
    c.readOn = prev == from && positioned;
    if (c.readOn) {
        c.chunks.push_back(Chunk{c.cur, contig->lastOffset});
    } else {
        positioned = false;
        // After a jump the queue would have a gap, so the old window is dropped before anything
        // new is added.
        resetWindow();
        if (!contig->query(from, to, c.chunks) || c.chunks.empty()) return false;
        if (handle->seek(c.chunks[0].begin, SEEK_SET) < 0) {
            throw RuntimeError(errorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), handle->error_text()));
        }
        ++stats_.seeks;
        c.cur = c.chunks[0].begin;
    }
    c.firstChunkBegin = c.chunks[0].begin;
    c.prevPos = from;
    return true;
}

// Chunks already read past are passed over, and one that begins behind the current offset is
// continued without a seek: at offset 210, a chunk from 180 to 260 goes on at 210.
bool VCFCache::nextChunk(FillCursor& c) {
    size_t next = c.chunk + 1;
    while (next < c.chunks.size() && c.chunks[next].end <= c.cur) ++next;
    if (next >= c.chunks.size()) return false;
    c.chunk = next;
    if (c.chunks[c.chunk].begin > c.cur) {
        if (handle->seek(c.chunks[c.chunk].begin, SEEK_SET) < 0) {
            throw RuntimeError(errorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), handle->error_text()));
        }
        ++stats_.seeks;
        c.cur = c.chunks[c.chunk].begin;
    }
    return true;
}

// Reads one line into the free end of the block and returns its length with the terminator, or 0
// at the end of the file. It does not advance the used count, so a line that takeLine rejects is
// overwritten by the next. If the line does not fit, block and inQueue are changed to describe a
// fresh block.
int64_t VCFCache::readLine(Block*& block, bool& inQueue, uint32_t room) {
    char* dst = block->text() + block->used;
    int64_t pending = 0;
    int64_t carried = 0;
    for (;;) {
        int64_t n = handle->read_until(dst + pending, room - pending, '\n');
        if (n < 0) {
            throw RuntimeError(errorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), handle->error_text()));
        }
        if (n == 0) {
            if (pending) throw RuntimeError(errorMessage("Truncated vcf file %s\n", path_.c_str()));
            return 0;
        }
        pending += n;
        if (dst[pending - 1] == '\n') break;
        // A read that ends without a newline although room was left has hit the end of the file.
        if (pending < room) throw RuntimeError(errorMessage("Truncated vcf file %s\n", path_.c_str()));
        // The line does not fit: a fresh block, grown when even an
        // empty one was too small.
        if (block->used == 0) {
            uint32_t size = privateBlockSize ? privateBlockSize : static_cast<uint32_t>(settings.blockSize);
            if (size >= static_cast<uint32_t>(settings.maxRecordSize)) {
                throw RuntimeError(errorMessage("Cannot handle vcf lines longer than %d in file %s\n",
                                                static_cast<int>(room + carried), path_.c_str()));
            }
            // The larger size stays in force for later blocks. By default a line of 40000 bytes
            // goes from 16384 through 32768 to 65536, and growth ends at the record size limit.
            privateBlockSize = std::min<uint32_t>(2 * size, static_cast<uint32_t>(settings.maxRecordSize));
        }
        Block* fresh = acquireBlock();
        memcpy(fresh->text(), dst, static_cast<size_t>(pending));
        if (block->used > 0) {
            // The full block joins the window before the fresh one, which keeps blocks in the same
            // order as their events.
            if (!inQueue) appendBlock(block);
        } else if (!inQueue) {
            releaseBlock(block);
        }
        block = fresh;
        inQueue = false;
        carried = pending;
        dst = block->text();
        room = block->capacity - 1;
    }
    dst[pending - 1] = '\0';
    return pending;
}

// Decides whether a line joins the window and whether the fill goes on. A true result does not
// mean that the line was stored: header lines and records that end before the window also return
// true.
bool VCFCache::takeLine(FillCursor& c, Block* block, int64_t pending, int64_t lineAt, uint32_t to) {
    char* line = block->text() + block->used;
    const int64_t after = handle->seek(0, SEEK_CUR);
    if (line[0] == '#') {
        c.cur = after;
        return true;
    }
    ++stats_.records;
    Event event;
    if (parseVcfEventLine(event, line) != 0) {
        throw RuntimeError(errorMessage("Corrupted vcf file %s\n", path_.c_str()));
    }
    if (contig->name != event.text) throw RuntimeError(errorMessage("Corrupted index for %s\n", path_.c_str()));
    // The first record after a seek is special. If it already starts at or past the end, it is
    // dropped and the next fill must seek again. Otherwise the chunk list gives way to one chunk
    // reaching to the contig's last offset, so that this and later fills read straight on and stop
    // by position.
    if (!positioned) {
        if (static_cast<int64_t>(event.pos) >= static_cast<int64_t>(to)) {
            ++stats_.dropped;
            return false;
        }
        c.chunks.assign(1, Chunk{after, contig->lastOffset});
        c.chunk = 0;
        // When reading on, prevPos still holds the fill's start here. If that is 8000, a first
        // record ending at 7000 belongs before records that were already passed.
        positioned = true;
    } else if (c.readOn && event.end <= c.prevPos && lineAt == c.firstChunkBegin) {
        throw RuntimeError(errorMessage("Unsorted vcf file %s\n", path_.c_str()));
    }
    c.prevPos = event.pos;
    c.cur = after;
    if (event.end <= static_cast<int64_t>(windowStart)) {
        ++stats_.skipped;
        return true;
    }
    if (event.pos >= 0) block->minPos = std::min(block->minPos, static_cast<uint32_t>(event.pos));
    block->maxEnd = std::max(block->maxEnd, event.end);
    events.push_back(event);
    // Claims the text for the event just queued, which points into it; without this the next line
    // would overwrite it.
    block->used += static_cast<uint32_t>(pending);
    // A record at or past the end is kept although it stops the fill, because the handle has
    // already moved beyond it and the next fill will not read it again.
    return static_cast<int64_t>(event.pos) < static_cast<int64_t>(to);
}

void VCFCache::fillBlock(FillCursor& c, uint32_t to, Block*& block, bool& inQueue) {
    for (;;) {
        // A line takes at most this many bytes, so the used count stays below the capacity and the
        // subtraction cannot wrap. A result of 0 returns with more still true, which makes fill
        // continue in another block.
        const uint32_t room = block->capacity - block->used - 1;
        if (room == 0) return;
        if (c.cur >= c.chunks[c.chunk].end && !nextChunk(c)) {
            c.more = false;
            return;
        }
        // Saved before reading, since takeLine compares it with the first chunk's start after the
        // handle has moved.
        const int64_t lineAt = c.cur;
        const int64_t pending = readLine(block, inQueue, room);
        if (pending == 0 || !takeLine(c, block, pending, lineAt, to)) {
            c.more = false;
            return;
        }
    }
}

void VCFCache::fill(uint32_t from, uint32_t to, uint32_t prev) {
    if (!contig) return;
    ++stats_.fills;
    // 1. Where to read: on from the last fill, or the index's chunks.
    FillCursor c;
    if (!startFill(from, to, prev, c)) return;
    // Read only after startFill, which may have emptied the window. When reading on, new lines
    // first use up the space left in the last block.
    Block* block = tail;
    bool inQueue = block != nullptr;
    // The block being filled joins the window (or the pool when empty) on a
    // failure as well, so a throw leaks none and its events stay valid.
    struct SettleBlock {
        // Holds references to the locals, so it acts on the block in use at the time of a throw,
        // even after readLine has exchanged it.
        VCFCache& cache;
        Block*& block;
        const bool& inQueue;
        ~SettleBlock() {
            if (!block || inQueue) return;
            if (block->used > 0) {
                cache.appendBlock(block);
            } else {
                cache.releaseBlock(block);
            }
        }
    } settle{*this, block, inQueue};
    if (!block) block = acquireBlock();
    // 2. Block by block: the lines of the records up to `to` into it, then
    // the block into the window.
    while (c.more) {
        fillBlock(c, to, block, inQueue);
        if (block->used > 0) {
            if (!inQueue) appendBlock(block);
        } else if (!inQueue) {
            releaseBlock(block);
        }
        // The block now belongs to the window or the pool, so the guard must not settle it a
        // second time.
        block = nullptr;
        if (!c.more || c.prevPos >= static_cast<int64_t>(to)) break;
        block = acquireBlock();
        inQueue = false;
    }
}

// Appends the loaded events that overlap [start, end) and reads no file, so advance must have
// covered the range first. For 100 to 200, an event ending at 100 is left out and one ending at
// 101 is included. The pointers refer to the cache's own events and are good only until the window
// drops them.
void VCFCache::query(uint32_t start, uint32_t end, std::vector<Event*>& list) {
    // A window held from far back (long reads) would otherwise be scanned
    // from its front by every query.
    if (start < skipStart) skipped = 0;
    skipStart = start;
    while (skipped < events.size() && events[skipped].end <= static_cast<int64_t>(start)) ++skipped;
    for (size_t i = skipped; i < events.size(); ++i) {
        Event& event = events[i];
        // Events are queued in position order, so none behind this one can overlap.
        if (static_cast<int64_t>(event.pos) >= static_cast<int64_t>(end)) break;
        if (event.end > static_cast<int64_t>(start)) {
            list.push_back(&event);
            ++stats_.fetched;
        }
    }
}

// Restores the offset afterwards, because a later fill may read on from it.
void VCFCache::getHeader(VCFHeader& header) {
    int64_t position = handle->seek(0, SEEK_CUR);
    if (handle->seek(0, SEEK_SET) >= 0) (void)header.read(*handle);
    (void)handle->seek(position, SEEK_SET);
}

// Places the event at the front of the caller's buffer and its text right behind it, so the result
// lives only as long as that buffer is neither resized nor destroyed, and must not be deleted.
// Returns null when the file ends without a record.
VCFCache::Event* VCFCache::peekFirstRecord(VCFHeader& header, std::vector<char>& buffer) {
    int64_t saved = handle->seek(0, SEEK_CUR);
    // Puts the offset back on every way out, throws included, so that reading on still works.
    struct Restore {
        IOHandle& handle;
        int64_t position;
        ~Restore() { (void)handle.seek(position, SEEK_SET); }
    } restore{*handle, saved};
    if (handle->seek(0, SEEK_SET) < 0) {
        throw RuntimeError(errorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), handle->error_text()));
    }
    (void)header.read(*handle);
    int64_t lineStart = handle->seek(0, SEEK_CUR);
    int64_t size = settings.blockSize;
    if (settings.maxRecordSize < size) return nullptr;
    const int64_t eventSize = static_cast<int64_t>(sizeof(Event));
    for (;;) {
        buffer.resize(static_cast<size_t>(size));
        char* text = buffer.data() + eventSize;
        int64_t room = size - eventSize;
        int64_t n = handle->read_until(text, room, '\n');
        if (n < 0) {
            throw RuntimeError(errorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), handle->error_text()));
        }
        if (n == 0) return nullptr;
        if (text[n - 1] == '\n') {
            text[n - 1] = '\0';
            if (text[0] == '#') {
                // Moves the restart point past this header line, so that a retry with a larger
                // buffer begins at the line being read.
                lineStart = handle->seek(0, SEEK_CUR);
                continue;
            }
            Event* event = new (buffer.data()) Event();
            if (parseVcfEventLine(*event, text) != 0) {
                throw RuntimeError(errorMessage("Corrupted vcf file %s\n", path_.c_str()));
            }
            return event;
        }
        if (n < room) throw RuntimeError(errorMessage("Truncated vcf file %s\n", path_.c_str()));
        if (size >= settings.maxRecordSize) {
            throw RuntimeError(errorMessage("Cannot handle vcf lines longer than %d in file %s\n",
                                            static_cast<int>(room), path_.c_str()));
        }
        // The partial line is not kept; it is read again from its start into a buffer of twice the
        // size, up to the record size limit.
        if (handle->seek(lineStart, SEEK_SET) < 0) {
            throw RuntimeError(errorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), handle->error_text()));
        }
        size = std::min<int64_t>(settings.maxRecordSize, 2 * size);
    }
}

static std::vector<std::string> contigNames(const GenomeIndex& index) {
    std::vector<std::string> names;
    for (const Contig& contig : index.contigs) names.emplace_back(contig.name ? contig.name : "");
    return names;
}

// An index whose first contig has length 0 gets its lengths from the header, matched by name; a
// contig not found there keeps its length. Copies skip this because they share the index, so call
// it on the owner first if they need the lengths.
const std::vector<Contig>& VCFCache::getContigs() {
    if (!sharedIndex && !index->contigs.empty() && index->contigs.front().length == 0) {
        VCFHeader header;
        getHeader(header);
        VCFHeader::ContigGroups groups = header.getContigs();
        const std::vector<Contig>* group = selectHeaderContigs(contigNames(*index), groups);
        if (group) {
            std::vector<Contig> list = index->contigs;
            for (Contig& contig : list) {
                for (const Contig& known : *group) {
                    if (known.name && contig.name && strcmp(known.name, contig.name) == 0) contig.length = known.length;
                }
            }
            index->setContigs(list);
        }
    }
    return index->contigs;
}

// A length that differs from the reference always fails the check, while a contig unknown to the
// reference fails it only when strict. If no header group can be selected there is nothing to
// compare and the result is true.
bool VCFCache::checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& reference,
                                  const std::map<std::string, int32_t>& nameMap, bool strict) {
    VCFHeader::ContigGroups groups = header.getContigs();
    const std::vector<Contig>* group = selectHeaderContigs(contigNames(*index), groups);
    if (!group) return true;
    bool failed = false;
    int matches = 0;
    for (const Contig& contig : *group) {
        const char* name = contig.name ? contig.name : "";
        auto entry = nameMap.find(name);
        // The map gives a position in the reference list; a negative or too large one is treated
        // like an unknown name.
        if (entry == nameMap.end() || entry->second < 0 || static_cast<size_t>(entry->second) >= reference.size()) {
            if (strict) {
                fprintf(stderr, "Contig %s from the vcf file %s is not present in the reference\n", name,
                        path_.c_str());
                failed = true;
            }
            continue;
        }
        // A header length of -1 counts as a match whatever the reference says.
        if (contig.length == -1 || contig.length == reference[static_cast<size_t>(entry->second)].length) {
            ++matches;
        } else {
            fprintf(stderr, "Contig %s has a different size in the vcf file %s than in the reference\n", name,
                    path_.c_str());
            failed = true;
        }
    }
    // Warns without failing, so a file that shares no contig with the reference still passes when
    // not strict.
    if (matches == 0 && !group->empty()) {
        fprintf(stderr, "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n",
                path_.c_str());
    }
    return !failed;
}

bool VCFCache::checkContigs(const std::vector<Contig>& reference, const std::map<std::string, int32_t>& nameMap,
                            bool strict) {
    VCFHeader header;
    getHeader(header);
    return checkHeaderContigs(header, reference, nameMap, strict);
}

// Without a reference the answer is true and the file is not opened. Otherwise a temporary cache
// is built, so an unreadable file or an index that fails to load throws instead of returning
// false.
bool checkVcfContigs(FAHandle* reference, const std::string& path, bool strict) {
    if (!reference) return true;
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> nameMap;
    reference->getContigs(contigs, nameMap);
    VCFCache cache(path, GenomeIndex::Param{});
    return cache.checkContigs(contigs, nameMap, strict);
}
