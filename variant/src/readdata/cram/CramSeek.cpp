// Range steps over the container cache, slice seeks, container copies with
// renumbered record counters.
#include "readdata/cram/CramInternal.h"

#include <cerrno>
#include <cstring>

#include "readdata/io/IOHandle.h"

namespace {

// Decides from a container's reference span whether to skip it, hand it over or stop, and
// positions the decoder at a slice inside the one chosen. Range steps, seeks and drops share the
// file's current and previous containers: a dropped container becomes the previous one, and its
// parsed slices are reused when the same offset comes up again. The writing half re-encodes slice
// headers for new record counters before any byte goes out, because the container header carries
// the resulting length and landmarks.
constexpr size_t CACHE_LIMIT = 262144;

// -1 container before the range, 1 after it, 0 overlapping.
int compareWithRange(const CramRange& r, int32_t refId, int32_t start, int32_t end) {
    // Containers without a reference (-1) sort after every mapped one. Both ends are inclusive:
    // against a range of 100 to 200 on the same reference, a container ending at 99 gives -1 and
    // one starting at 200 gives 0.
    if (refId == -1 && r.refId == -1) return 0;
    if (refId >= 0 && r.refId == -1) return -1;
    if (refId == -1 && r.refId >= 0) return 1;
    if (refId != r.refId) return refId < r.refId ? -1 : 1;
    if (end < r.start) return -1;
    if (r.end < start) return 1;
    return 0;
}

// Counts records, not slices: the sum over the slices ahead of `ordinal`, which is the
// container-wide index of that slice's first record. An ordinal past the end yields the total.
int slicesBefore(const CramContainer& c, int32_t ordinal) {
    int n = 0;
    for (int32_t i = 0; i < ordinal && i < int32_t(c.slices.size()); ++i) n += c.slices[i].records;
    return n;
}

}  // namespace

void cramCacheNote(CramFile* f, const CramContainer& c) {
    // One reference span cannot describe a container of several references, so a range step has to
    // read its header every time.
    if (c.multiRef) return;
    if (!f->cache) f->cache = std::make_unique<std::unordered_map<int64_t, ContainerCacheEntry>>();
    auto& cache = *f->cache;
    if (cache.count(c.offset)) return;
    if (cache.size() >= CACHE_LIMIT) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (const auto& kv : cache) {
            lo = std::min(lo, kv.first);
            hi = std::max(hi, kv.first);
        }
        // The cut is halfway between the lowest and highest offset, not at the median entry: with
        // offsets from 1000 to 9000, everything below 5000 goes. An evicted container only costs
        // another header read.
        int64_t mid = lo + (hi - lo) / 2;
        for (auto it = cache.begin(); it != cache.end();) it = it->first < mid ? cache.erase(it) : std::next(it);
    }
    // The end is inclusive: start 100 with span 50 is stored as 149.
    cache[c.offset] = ContainerCacheEntry{c.refId, c.start, c.start + c.span - 1, c.headerLength + int64_t(c.length),
                                          c.length};
}

// Handles one container per call. Skip moves `position` to the next container, so callers loop on
// it; Past and Found leave `position` where it was, and only Found fills `out`.
CramStepOutcome cramRangeStep(CramFile* f, int64_t& position, std::unique_ptr<CramContainer>& out) {
    out.reset();
    bool fromCache = false;
    if (f->cache) {
        auto it = f->cache->find(position);
        // A range refId of -2 means no range is set, so there is nothing to compare and the header
        // is read below.
        if (it != f->cache->end() && it->second.refId != -2 && f->range.refId != -2) {
            const ContainerCacheEntry& e = it->second;
            int cmp = compareWithRange(f->range, e.refId, e.start, e.end);
            if (e.length == 0 || cmp < 0) {
                position += e.fullSize;
                return cramSeek(f, position) < 0 ? CramStepOutcome::Error : CramStepOutcome::Skip;
            }
            if (cmp > 0) return CramStepOutcome::Past;
            fromCache = true;
        }
    }
    if (cramSeek(f, position) < 0) return CramStepOutcome::Error;
    std::unique_ptr<CramContainer> c;
    // This takes the container out of `previous`, so a Skip or Past outcome further down destroys
    // it.
    if (f->previous && f->previous->offset == position && f->previous->slicesKnown) {
        // Its slices are known: the channel goes past it, as after a body read.
        c = std::move(f->previous);
        if (cramSeek(f, position + c->headerLength + c->length) < 0) return CramStepOutcome::Error;
    } else {
        c = cramReadContainerHeader(f);
        // A null header is a plain end of data unless an error flag was raised.
        if (!c) return f->errorFlags ? CramStepOutcome::Error : CramStepOutcome::End;
    }
    if (!fromCache) cramCacheNote(f, *c);
    int64_t full = c->headerLength + int64_t(c->length);
    if (c->length == 0) {
        position += full;
        return cramSeek(f, position) < 0 ? CramStepOutcome::Error : CramStepOutcome::Skip;
    }
    if (f->range.refId == -2 || c->multiRef) {
        out = std::move(c);
        return CramStepOutcome::Found;
    }
    int cmp = compareWithRange(f->range, c->refId, c->start, c->start + c->span - 1);
    if (cmp < 0) {
        position += full;
        return cramSeek(f, position) < 0 ? CramStepOutcome::Error : CramStepOutcome::Skip;
    }
    // Reading the header moved the channel, so it goes back to the start of this container.
    if (cmp > 0) {
        (void)cramSeek(f, position);
        return CramStepOutcome::Past;
    }
    out = std::move(c);
    return CramStepOutcome::Found;
}

// With slices of 100, 100 and 50 records, cursor 100 gives slice 1; cursor 250 gives 3, the slice
// count, meaning past the last record.
int cramSliceOfRecord(const CramContainer& c, int32_t cursor) {
    int32_t n = 0;
    for (size_t i = 0; i < c.slices.size(); ++i) {
        n += c.slices[i].records;
        if (cursor < n) return static_cast<int>(i);
    }
    return static_cast<int>(c.slices.size());
}

void cramDropCurrent(CramFile* f) {
    f->pendingRecord = false;
    if (!f->current) return;
    CramContainer& c = *f->current;
    // Only the unread rest of the open slice counts as dropped: 70 when 30 of its 100 records were
    // read.
    if (f->containerCursor < c.records && f->sliceOrdinal < int32_t(c.slices.size()))
        f->counters.dropped += c.slices[f->sliceOrdinal].records - f->sliceCursor;
    f->previous = std::move(f->current);
}

// `slice` is an ordinal, or a landmark value when bit 0 of `flags` is set. Returns 0 also when no
// container is left, with endState set to 1. A different current container is retired first, so a
// failure before the new one is installed leaves none open.
int cram_seek_to_slice(CramFile* f, int64_t offset, int32_t slice, int flags) {
    if (!f || f->mode != 'r') return -1;
    bool rewind = false;
    std::unique_ptr<CramContainer> c;
    if (f->current && f->current->offset == offset) {
        rewind = true;
    } else {
        cramDropCurrent(f);
    }
    f->outOfContainers = false;
    f->endState = 0;
    if (!rewind) {
        if (f->previous && f->previous->offset == offset && f->previous->slicesKnown) {
            c = std::move(f->previous);
        } else {
            if (cramSeek(f, offset) < 0) return -1;
            if (f->range.refId == -2) {
                c = cramReadContainerHeader(f);
                if (!c && f->errorFlags) return -1;
            } else {
                int64_t position = offset;
                CramStepOutcome o;
                do o = cramRangeStep(f, position, c);
                while (o == CramStepOutcome::Skip);
                if (o == CramStepOutcome::Error || o == CramStepOutcome::End) return -1;
                // The range steps moved on to a later container. The requested slice number
                // belonged to the skipped one, so reading starts at slice 0, taken as an ordinal.
                if (c && c->offset != offset) {
                    slice = 0;
                    flags &= ~1;
                }
            }
            // Reached at the end of data without a range, or when the range step answered Past;
            // neither is an error.
            if (!c) {
                f->outOfContainers = true;
                f->endState = 1;
                return 0;
            }
            if (!c->slicesKnown && cramReadContainerBody(f, *c, false) < 0) return -1;
        }
    }
    CramContainer& box = rewind ? *f->current : *c;
    int32_t ordinal = slice;
    if (flags & 1) {
        ordinal = -1;
        for (size_t i = 0; i < box.landmarks.size(); ++i)
            if (box.landmarks[i] == slice) ordinal = static_cast<int32_t>(i);
        if (ordinal < 0) {
            fprintf(stderr,
                    "slice offset within container does not match to numbers in landmarks: container offset %lld, "
                    "slice offset %d\n",
                    static_cast<long long>(offset), slice);
            return -1;
        }
    }
    if (ordinal < 0) return -1;
    int32_t n = static_cast<int32_t>(box.landmarks.size());
    if (n > 0 && ordinal >= n) {
        fprintf(stderr, "Cram seek to container (@%ld) slice %d, beyond the number of slices %d. Seek to slice %d instead.\n",
                static_cast<long>(offset), ordinal, n, n - 1);
        ordinal = n - 1;
    }
    if (rewind) {
        // Counts as a rewind only if records of this slice were already passed.
        if (ordinal == f->sliceOrdinal && (f->sliceCursor > 0 || f->containerCursor > slicesBefore(box, ordinal))) {
            ++f->counters.rewind_slices;
        } else if (f->containerCursor < box.records && f->sliceOrdinal < int32_t(box.slices.size())) {
            f->counters.dropped += box.slices[f->sliceOrdinal].records - f->sliceCursor;
        }
    } else {
        if (f->current) f->previous = std::move(f->current);
        f->current = std::move(c);
        ++f->counters.slices;
    }
    CramContainer& cur = *f->current;
    // The decoder starts at the container; records of earlier slices are
    // decoded and passed over.
    if (cramDecoderPosition(f, cur) < 0) return -1;
    // The loop below compares containerCursor with the target, so it must restart together with
    // the decoder.
    f->containerCursor = 0;
    f->sliceOrdinal = 0;
    f->sliceCursor = 0;
    // For ordinal 2 after two slices of 100 records, 200 records are decoded and discarded.
    int32_t target = slicesBefore(cur, ordinal);
    while (f->containerCursor < target) {
        if (cramDecoderRead(f) < 0) {
            fprintf(stderr, "failed to decode slice\n");
            return -1;
        }
    }
    f->sliceOrdinal = ordinal;
    f->sliceCursor = 0;
    if (!rewind && ordinal < int32_t(cur.slices.size())) f->counters.reads += cur.slices[ordinal].records;
    // Leaves the channel behind the container, where the next one is read.
    return cramSeek(f, cur.offset + cur.headerLength + cur.length);
}

// A new counter can change the size of an encoded slice header, which moves everything after it.
// If each of three headers grows by 2 bytes, the landmarks shift by 0, 2 and 4 and the length by
// 6.
void cramRenumber(const CramFile* f, CramContainer& c, int64_t counter) {
    c.counter = counter;
    int64_t delta = 0;
    for (size_t i = 0; i < c.slices.size(); ++i) {
        CramSlice& s = c.slices[i];
        // Applied before this slice's own growth is added, since that growth moves only what
        // follows its landmark.
        if (i < c.landmarks.size()) c.landmarks[i] += static_cast<int32_t>(delta);
        s.landmark += static_cast<int32_t>(delta);
        s.counter = counter;
        counter += s.records;
        std::string block = cramEncodeSliceHeaderBlock(f, s);
        delta += int64_t(block.size()) - int64_t(s.headerBlock.size());
        s.headerBlock = std::move(block);
    }
    c.length += static_cast<int32_t>(delta);
}

namespace {

int copyBytes(CramFile* f, IOHandle* source, int64_t n) {
    char buf[16384];
    while (n > 0) {
        int64_t want = n < int64_t(sizeof buf) ? n : int64_t(sizeof buf);
        int64_t got = source ? source->read(buf, want) : -1;
        // A source that ends early is a failure too, as is a null source when bytes are still due;
        // n of 0 succeeds without a source.
        if (got <= 0) {
            errno = source && source->errorCode ? source->errorCode : EIO;
            return cramFail(f, CRAM_ERR_IO);
        }
        if (cramWriteBytes(f, buf, got) < 0) return -1;
        n -= got;
    }
    return 0;
}

}  // namespace

// Each part comes from memory when held there, else from `source`, which must already stand at the
// compression header and is consumed strictly in order.
int cramWriteContainerFrom(CramFile* f, CramContainer& c, IOHandle* source) {
    std::string header = cramEncodeContainerHeader(f, c);
    c.offset = f->channel->seek(0, SEEK_CUR);
    c.headerLength = static_cast<int32_t>(header.size());
    if (cramWriteBytes(f, header.data(), header.size()) < 0) return -1;
    if (!c.compressionHeader.empty()) {
        if (cramWriteBytes(f, c.compressionHeader.data(), c.compressionHeader.size()) < 0) return -1;
    } else if (copyBytes(f, source, c.compressionHeaderSize) < 0) {
        return -1;
    }
    for (CramSlice& s : c.slices) {
        if (cramWriteBytes(f, s.headerBlock.data(), s.headerBlock.size()) < 0) return -1;
        if (!s.data.empty()) {
            if (cramWriteBytes(f, s.data.data(), s.data.size()) < 0) return -1;
            continue;
        }
        // The source's slice header is passed over because the one in memory, with its current
        // counter, has just been written.
        if (c.sourceHasHeaders && source && source->seek(s.sourceHeaderSize, SEEK_CUR) < 0) {
            errno = source->errorCode;
            return cramFail(f, CRAM_ERR_IO);
        }
        if (copyBytes(f, source, s.dataSize) < 0) return -1;
    }
    if (f->channel->flush() < 0) {
        errno = f->channel->errorCode;
        return cramFail(f, CRAM_ERR_IO);
    }
    return 0;
}

int cram_api_copy_container(CramFile* f, CramContainer* c, int64_t sourceOffset, IOHandle* source) {
    if (!f || !c || f->mode != 'w') return -1;
    // Renumbering and the counter advance come before the seek, so a failed copy has already
    // changed both. With the counter at 1000 and 250 records, the next container starts at 1250.
    cramRenumber(f, *c, f->recordCounter);
    f->recordCounter += c->records;
    // A negative offset reads on from the source's present position.
    if (sourceOffset >= 0 && source && source->seek(sourceOffset, SEEK_SET) < 0) {
        errno = source->errorCode;
        return cramFail(f, CRAM_ERR_IO);
    }
    return cramWriteContainerFrom(f, *c, source);
}
