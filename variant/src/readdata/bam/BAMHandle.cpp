/*
 * Implements the format-independent half of an alignment file handle and the iterator that walks
 * the records of one region. A fetch takes chunks from the index, nextChunk seeks to the next one,
 * and readInRegion reads until compareToRegion places a record inside the region or past it. The
 * record that ends a query is parked in last, so an adjoining query can start with it instead of
 * seeking. Clones borrow their parent's index and, when statistics are on, add their counters to
 * the parent's on destruction.
 */
#include "readdata/bam/BAMHandle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"

namespace {

// Guards the additions of a clone's counters into its parent's.
std::mutex bamCacheStatsMutex;

bool statsEnabled() {
    // Set once, on the first call, which the constructors make. Unset, 0 or text without a leading
    // number leaves it off.
    static const bool on = [] {
        const char* value = std::getenv("BAMCACHE_DUMPSTAT");
        return value && std::atoi(value) != 0;
    }();
    return on;
}

constexpr uint64_t NO_LIMIT = UINT64_MAX;

RuntimeError readFailure(const BAMHandle& handle) {
    return RuntimeError(errorMessage("Failed to read %s: %s\n", handle.inputPath().c_str(), handle.getError()));
}

}  // namespace

bool chunkLess(const BamChunk& a, const BamChunk& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
}

int BamIndexBase::query(int32_t tid, int32_t beg, int32_t end, BamIndexQuery& result) const {
    return queryChunks(tid, beg, end, result.chunks);
}

BAMHandle::BAMHandle(std::string path, std::string formatName)
    : path(std::move(path)), formatName(std::move(formatName)) {
    (void)statsEnabled();
}

BAMHandle::BAMHandle(std::unique_ptr<IOHandle> channel, std::string path, std::string formatName)
    : path(std::move(path)), formatName(std::move(formatName)), inputChannel(std::move(channel)) {
    (void)statsEnabled();
}

BAMHandle::~BAMHandle() {
    if (ownsIndex) delete index;
    index = nullptr;
    if (!statsEnabled()) return;
    // Clones may be destroyed on several threads at once, hence the lock; a parent prints without
    // it, so its clones must be gone by then.
    if (statsParent) {
        std::lock_guard<std::mutex> lock(bamCacheStatsMutex);
        statsParent->fills += stats.fills;
        statsParent->seeks += stats.seeks;
        statsParent->fseeks += stats.fseeks;
        statsParent->records += stats.records;
        statsParent->skipped += stats.skipped;
        statsParent->dropped += stats.dropped;
        statsParent->fetched += stats.fetched;
    } else if (stats.fills > 0) {
        fprintf(stderr, "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld records/skipped/dropped/fetched %s\n",
                long(stats.fills), long(stats.seeks), long(stats.fseeks), long(stats.records), long(stats.skipped),
                long(stats.dropped), long(stats.fetched), path.c_str());
    }
}

bool BAMHandle::setOptions(const std::map<std::string, std::string>&) {
    return true;
}

// Clones hold a bare copy of the pointer, so an owned index may be replaced only while no clone
// uses it.
void BAMHandle::setIndex(std::unique_ptr<BamIndexBase> newIndex) {
    if (ownsIndex) delete index;
    index = newIndex.release();
    ownsIndex = 1;
}

void BAMHandle::attachToParent(BAMHandle& parent) {
    index = parent.index;
    ownsIndex = 0;
    reference = parent.reference;
    statsParent = &parent.stats;
}

BamRawHeader* BAMHandle::getHeader() {
    if (header) return header;
    if (readHeader() < 0) return nullptr;
    return header;
}

bool BAMHandle::isValidRecord(const BamRecord& r) const {
    if (r.tid < -1 || r.mateTid < -1) return false;
    if (header && (r.tid >= header->targetCount || r.mateTid >= header->targetCount)) return false;
    if (r.dataLength < r.nameLength || r.nameLength == 0 || !r.data) return false;
    // The first NUL must be the last byte of the name. With nameLength 3, the bytes r, 1, NUL
    // pass; r, NUL, NUL fail because the first NUL is at offset 1, not 2.
    const void* nul = std::memchr(r.data, 0, r.nameLength);
    return nul == r.data + r.nameLength - 1;
}

// ---- FetchState ----

BAMHandle::FetchState::FetchState(BAMHandle* handle) : handle(handle) {}

BAMHandle::FetchState::~FetchState() = default;

void BAMHandle::FetchState::fetch(int32_t tid, int32_t beg, int32_t end, int32_t minimum) {
    ++handle->stats.fills;
    if (tid < 0) {
        if (last) std::swap(rec, last);
        // Seeks only when the previous query was for a contig; queryTid starts at 0, so a first
        // query for unplaced records seeks too.
        if (queryTid >= 0) {
            if (handle->seekUnmapped() < 0) {
                checkIndexPointsAtUnplaced(*handle);
                throw RuntimeError(
                    errorMessage("Failed to read %s: %s\n", handle->inputPath().c_str(), "corrupted or truncated"));
            }
            // Where the index puts the unplaced records, an unplaced record or
            // the end of the file follows.
            bool read;
            try {
                read = readNext();
            } catch (const RuntimeError&) {
                checkIndexPointsAtUnplaced(*handle);
                throw;
            }
            if (!read) {
                clear();
            } else if (rec->tid >= 0) {
                checkIndexPointsAtRecord(*handle);
            }
        }
        queryTid = tid;
        queryBeg = queryEnd = minStart = 0;
        chunkIndex = -1;
        return;
    }
    // An adjoining query: after [100, 200), a fetch of [200, 300) with minimum 200 reads on from
    // the current offset. inRegion must be set, because only then has the previous query begun to
    // read in sequence.
    if (queryTid == tid && beg == minimum && queryEnd == minimum && inRegion) {
        chunks.clear();
        chunks.push_back({uint64_t(handle->tell()), NO_LIMIT});
    } else {
        chunks.clear();
        queryIndex(tid, beg, end, chunks);
        inRegion = 0;
    }
    queryTid = tid;
    queryBeg = beg;
    queryEnd = end;
    minStart = minimum;
    chunkIndex = -1;
    if (last) {
        std::swap(rec, last);
        // The file position is already behind the parked record, so it is tested before anything
        // new is read. After an index lookup inRegion is 0 and the record serves only as a buffer.
        if (inRegion && rec && rec->tid != -1) {
            int c = compareToRegion(*rec);
            if (c == 0) {
                chunkIndex = 0;
                return;
            }
            if (c > 0) {
                clear();
                return;
            }
        }
    }
    if (!nextChunk()) clear();
}

int BAMHandle::FetchState::seekTo(uint64_t v) {
    const uint64_t old = uint64_t(handle->tell());
    if (old == v) return 0;
    ++handle->stats.seeks;
    if (handle->seek(int64_t(v)) < 0)
        throw RuntimeError(
            errorMessage("Failed to read %s: %s\n", handle->inputPath().c_str(), "corrupted or truncated"));
    // The low 16 bits of a virtual offset are the position inside a block. From 0x50010, a move to
    // 0x50200 counts only as a seek, one to 0x60000 also as an fseek.
    if ((old ^ uint64_t(handle->tell())) >= 0x10000) ++handle->stats.fseeks;
    return 0;
}

int BAMHandle::FetchState::queryIndex(int32_t tid, int32_t beg, int32_t end, BamChunkList& out) {
    BamIndexBase* idx = handle->getIndex();
    if (!idx) throw RuntimeError(errorMessage("Index not loaded for BAM file %s\n", handle->inputPath().c_str()));
    return idx->queryChunks(tid, beg, end, out);
}

bool BAMHandle::FetchState::nextChunk() {
    ++chunkIndex;
    if (chunkIndex >= int32_t(chunks.size())) return false;
    seekTo(chunks[size_t(chunkIndex)].begin);
    return readInRegion();
}

bool BAMHandle::FetchState::readInRegion() {
    // Marks the old contents as stale: if the loop reads nothing, the test after it must not take
    // them for a record of this contig.
    if (rec) rec->tid = -1;
    while (uint64_t(handle->tell()) < chunks[size_t(chunkIndex)].end) {
        // Before the region is reached, the position is a chunk begin of the
        // index, where a record of the queried contig must start.
        const uint64_t at = uint64_t(handle->tell());
        const bool chunkBegin = !inRegion && at == chunks[size_t(chunkIndex)].begin;
        int n = handle->readRecord(rec);
        const bool failed = handle->getErrno() != 0 || n < 0;
        // The order of the tests matters: rec is looked at only after a successful read.
        if (chunkBegin && (failed || n == 0 || rec->tid != queryTid))
            checkIndexPointsAtRecord(*handle, failed ? int64_t(at) : -1);
        if (failed) throw readFailure(*handle);
        if (n == 0) {
            rec.reset();
            return false;
        }
        if (uint64_t(handle->tell()) > chunks[size_t(chunkIndex)].end) break;
        ++handle->stats.records;
        int c = compareToRegion(*rec);
        if (c < 0) {
            ++handle->stats.skipped;
            continue;
        }
        if (c > 0) {
            ++handle->stats.dropped;
            return false;
        }
        // The file is sorted, so after the first accepted record starting at or after queryBeg the
        // rest follow in sequence. Later chunks are dropped and the current one loses its end: a
        // hit in chunk 1 of 0 to 3 leaves chunks 0 and 1.
        if (!inRegion && rec->pos >= queryBeg) {
            chunks.resize(size_t(chunkIndex) + 1);
            chunks.back().end = NO_LIMIT;
            inRegion = 1;
        }
        return true;
    }
    // In sorted order no later chunk can hold a match once a record starts at or past queryEnd.
    if (rec && rec->tid == queryTid && rec->pos >= queryEnd) {
        ++handle->stats.dropped;
        return false;
    }
    return nextChunk();
}

bool BAMHandle::FetchState::readNext() {
    int n = handle->readRecord(rec);
    if (n > 0) {
        ++handle->stats.records;
        return true;
    }
    if (handle->getErrno() != 0 || n < 0) throw readFailure(*handle);
    rec.reset();
    return false;
}

int BAMHandle::FetchState::compareToRegion(const BamRecord& r) const {
    // Unplaced records sort after the contigs: a placed record lies before an unplaced query, an
    // unplaced record past a placed one.
    if (r.tid < 0 || queryTid < 0) {
        if (r.tid >= 0) return -1;
        if (queryTid >= 0) return 1;
        return 0;
    }
    if (r.tid != queryTid) return r.tid - queryTid;
    int64_t end = r.end;
    if (end == 0) end = r.cigarCount ? bamRecordEnd(r, bamCigar(r)) : int64_t(r.pos) + 1;
    // A record placed before the contig start counts as covering its first
    // base, so the query of the contig's start hands it on (the read cache
    // refuses it) instead of passing over it.
    const int32_t pos = std::max(r.pos, 0);
    if (r.pos < 0) end = std::max<int64_t>(end, 1);
    // For [100, 200) with minStart 100, a record at 200 is past. One covering [90, 100) passes the
    // end test, since 100 is not below 100, but is skipped for starting before minStart; with
    // minStart 0 it would be returned.
    if (pos >= queryEnd) return 1;
    if (end < queryBeg) return -1;
    if (pos < minStart) return -1;
    return 0;
}

void BAMHandle::FetchState::next() {
    VARIANT_CHECK(!last, "!last");
    if (!handle) return;
    if (queryTid < 0) {
        if (!readNext()) clear();
    } else {
        if (!readInRegion()) clear();
    }
}

void BAMHandle::FetchState::clear() {
    // Parking over a record already in last would lose it.
    VARIANT_CHECK(!last, "!last");
    last = std::move(rec);
}
