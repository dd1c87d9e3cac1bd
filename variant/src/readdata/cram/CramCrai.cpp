// The .crai index: loading into a containment tree per reference, building
// by a walk over the containers, lookup and comparison.
#include "readdata/cram/CramInternal.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/IOHandleC.h"
#include "readdata/io/OutputFileGuard.h"

namespace {

// A slot is the root of one reference's tree. Its unlimited range makes `contains` true for
// whatever is put under it. Slot 0 stands for refId -1, so reference r is found at r + 1.
void initSlot(CramIndexEntry& slot, int32_t refId) {
    slot = CramIndexEntry{};
    slot.refId = refId;
    slot.start = INT_MIN;
    slot.end = INT_MAX;
}

// Children go first, since their own arrays are reachable through this one alone. The entry is
// left empty, so a second call on it does nothing.
void freeNested(CramIndexEntry& e) {
    for (int32_t i = 0; i < e.nestedCount; ++i) freeNested(e.nested[i]);
    free(e.nested);
    e.nested = nullptr;
    e.nestedCount = e.nestedCapacity = 0;
}

// Ranges are inclusive and equality counts, so a second entry with the same range nests under the
// first.
bool contains(const CramIndexEntry& outer, const CramIndexEntry& inner) {
    return outer.start <= inner.start && inner.end <= outer.end;
}

// Appends `e` under `parent`; the new entry's address, or null.
CramIndexEntry* appendNested(CramIndexEntry& parent, const CramIndexEntry& e) {
    // Capacity goes 16, 32, 64 and so on. realloc may move the array, which invalidates earlier
    // addresses of its entries. When it fails the old array is still in place and is released with
    // the tree.
    if (parent.nestedCount == parent.nestedCapacity) {
        int32_t cap = parent.nestedCapacity ? parent.nestedCapacity * 2 : 16;
        auto* grown = static_cast<CramIndexEntry*>(realloc(parent.nested, sizeof(CramIndexEntry) * cap));
        if (!grown) return nullptr;
        parent.nested = grown;
        parent.nestedCapacity = cap;
    }
    parent.nested[parent.nestedCount] = e;
    return &parent.nested[parent.nestedCount++];
}

// One line of the index in the units of the text: `start` is 1-based and `span` is a number of
// bases.
struct Line {
    int32_t refId, start, span;
    int64_t offset;
    int32_t landmark, size;
};

}  // namespace

// Returns 0 on success and -1 on failure, writing the two outputs on success alone. A non-null
// `*index` counts as already loaded and is left untouched.
int cram_api_load_index(CramIndexEntry** index, int32_t* count, const char* name, int32_t contigLimit) {
    if (!index || !count || !name) return -1;
    if (*index) return 0;
    std::string path = std::string(name) + ".crai";
    IOHandle* ch = ioh_gzopen(path.c_str(), "r");
    if (!ch) return -1;
    // Slots are kept in a vector while loading; nested arrays grow in place,
    // so the stack holds paths of indexes rather than pointers.
    std::vector<CramIndexEntry> slots(1);
    initSlot(slots[0], -1);
    int32_t currentRef = -1;
    // The bottom path is empty and means the slot itself; the loop that pops keeps it, so a parent
    // can be found for each line.
    std::vector<std::vector<int32_t>> stack{{}};  // nested index path from the slot
    int64_t prevOffset = -1;
    int32_t prevLandmark = -1, prevOrdinal = 0;
    char line[4096];
    bool failed = false;
    // Walks from the slot on each call, because both the resize of `slots` and the realloc in
    // appendNested can move entries.
    auto resolve = [&](const std::vector<int32_t>& path) {
        CramIndexEntry* e = &slots[currentRef + 1];
        for (int32_t k : path) e = &e->nested[k];
        return e;
    };
    while (ioh_gets(line, sizeof line, ch)) {
        int refId, start, span, landmark, size;
        long offset;
        const size_t blank = std::strspn(line, " \t\r\n");
        if (line[blank] == '\0') continue;
        // Damage: a line of other text, or values no writer gives; a contig
        // past the file's would also size the table by a damaged number.
        if (sscanf(line, "%d%d%d%ld%d%d", &refId, &start, &span, &offset, &landmark, &size) != 6 || start < 0 ||
            span < 0 || int64_t(start) + span > INT32_MAX || offset < 0 || landmark < 0 || size < 0 ||
            refId > INT32_MAX - 2 || (contigLimit >= 0 && refId >= contigLimit)) {
            failed = true;
            break;
        }
        // -1 marks unplaced reads and is the lowest value with a slot. The -2 of a multi-reference
        // slice has to be split into its references before it reaches an index.
        if (refId < -1) {
            fprintf(stderr, "Malformed index file, refid %d\n", refId);
            failed = true;
            break;
        }
        CramIndexEntry e;
        e.refId = refId;
        e.start = start;
        // Inclusive end: start 101 with span 50 gives 150. A span of 0 gives an end one below the
        // start, which no position can match.
        e.end = start + span - 1;
        e.containerOffset = offset;
        e.sliceLandmark = landmark;
        e.sliceSize = size;
        // The ordinal numbers the slices of one container. Lines with equal landmarks describe one
        // slice holding several references, so landmarks 200, 200, 900 give 0, 0, 1.
        // CraiSliceCounter counts the same way, and both rely on the lines being in file order.
        if (offset != prevOffset) e.sliceOrdinal = 0;
        else e.sliceOrdinal = prevOrdinal + (landmark != prevLandmark ? 1 : 0);
        prevOffset = offset;
        prevLandmark = landmark;
        prevOrdinal = e.sliceOrdinal;
        if (refId != currentRef) {
            // Reference 3 needs 5 slots, one of them for unplaced reads. References skipped on the
            // way get empty slots of their own.
            if (int32_t(slots.size()) < refId + 2) {
                size_t old = slots.size();
                slots.resize(refId + 2);
                for (size_t i = old; i < slots.size(); ++i) initSlot(slots[i], int32_t(i) - 1);
            }
            // If a reference comes back after another one, its earlier entries are discarded and
            // the later run replaces them.
            freeNested(slots[refId + 1]);
            initSlot(slots[refId + 1], refId);
            currentRef = refId;
            stack.assign(1, {});
        }
        while (stack.size() > 1 && !contains(*resolve(stack.back()), e)) stack.pop_back();
        // Here the stack ends at the innermost open entry that covers the new one. After 1-100 and
        // 20-50, the range 60-90 pops 20-50 and becomes a second child of 1-100.
        CramIndexEntry* parent = resolve(stack.back());
        if (!appendNested(*parent, e)) {
            failed = true;
            break;
        }
        // appendNested has already counted the new entry, so its own index is nestedCount - 1.
        // `parent` is still valid, as the array below it moved and not the parent itself.
        std::vector<int32_t> path = stack.back();
        path.push_back(parent->nestedCount - 1);
        stack.push_back(std::move(path));
    }
    // The error state has to be read before the handle is closed.
    bool readError = ch->error() != 0;
    int closed = ioh_close(ch);
    if (!failed && (readError || closed < 0)) {
        fputs(errorMessage("Failed to read file %s\n", path.c_str()), stderr);
        failed = true;
    }
    if (failed) {
        for (auto& s : slots) freeNested(s);
        return -1;
    }
    // The result is malloc'd because cram_api_free_index releases it with free.
    auto* out = static_cast<CramIndexEntry*>(malloc(sizeof(CramIndexEntry) * slots.size()));
    if (!out) {
        for (auto& s : slots) freeNested(s);
        return -1;
    }
    // A byte copy hands the nested arrays over to `out`. From here on they must not be freed
    // through `slots`.
    std::memcpy(static_cast<void*>(out), slots.data(), sizeof(CramIndexEntry) * slots.size());
    *index = out;
    *count = static_cast<int32_t>(slots.size());
    return 0;
}

// `count` has to be the number the load returned, or trees are leaked or read past the end.
void cram_api_free_index(CramIndexEntry* index, int32_t count) {
    if (!index) return;
    for (int32_t i = 0; i < count; ++i) freeNested(index[i]);
    free(index);
}

// Stores the pointer and the count without copying; an index attached earlier is not freed here.
void cram_api_attach_index(CramFile* f, CramIndexEntry* index, int32_t count) {
    if (!f) return;
    f->index = index;
    f->indexCount = count;
}

// Returns where a scan should begin, not a sure hit. `pos` is 1-based and the slot's direct
// children are searched in order. With 1-100 and 201-300, position 50 gives the first; 150 lies in
// the gap and gives the entry before it, again the first; 400 gives the last. Callers must test
// the overlap themselves.
const CramIndexEntry* cram_index_query(const CramIndexEntry* index, int32_t count, int32_t refId, int32_t pos) {
    if (!index || refId < -1 || refId + 1 >= count) return nullptr;
    const CramIndexEntry& slot = index[refId + 1];
    if (slot.nestedCount == 0) return nullptr;
    for (int32_t i = 0; i < slot.nestedCount; ++i) {
        const CramIndexEntry& e = slot.nested[i];
        if (e.start <= pos && pos <= e.end) return &e;
        if (e.start > pos) return i == 0 ? &e : &slot.nested[i - 1];
    }
    return &slot.nested[slot.nestedCount - 1];
}

const CramIndexEntry* cram_api_query_index(const CramIndexEntry* index, int32_t count, int32_t refId,
                                           int32_t position) {
    // Positions are 0-based on this side and 1-based in the index.
    return cram_index_query(index, count, refId, position + 1);
}

// Both arrays must hold at least `count` slots. The comparison covers the direct children of each
// slot and returns 0 or -1.
int cram_api_compare_index(const CramIndexEntry* a, const CramIndexEntry* b, int32_t count, FILE* out) {
    const char* all = getenv("bam_index_cmp_print_all");
    bool printAll = all && atoi(all) != 0;
    bool haveShift = false;
    int64_t shift = 0;
    int result = 0;
    for (int32_t s = 0; s < count; ++s) {
        const CramIndexEntry& sa = a[s];
        const CramIndexEntry& sb = b[s];
        if (sa.nestedCount != sb.nestedCount) {
            fprintf(out, "< index[%d] slice size %d\n", s, sa.nestedCount);
            fprintf(out, "> index[%d] slice size %d\n", s, sb.nestedCount);
            return -1;
        }
        for (int32_t i = 0; i < sa.nestedCount; ++i) {
            const CramIndexEntry& x = sa.nested[i];
            const CramIndexEntry& y = sb.nested[i];
            int64_t d = x.containerOffset - y.containerOffset;
            // Container offsets may differ by one constant amount, as when two files have headers
            // of different length. The first pair sets it: 1000 against 1200 gives -200, and later
            // pairs must show the same difference.
            if (!haveShift) {
                haveShift = true;
                shift = d;
            }
            if (d != shift || x.refId != y.refId || x.start != y.start || x.end != y.end ||
                x.sliceLandmark != y.sliceLandmark || x.sliceSize != y.sliceSize) {
                fprintf(out, "< index[%d][%d] %d\t%d\t%d\t%ld\t%d\t%d\n", s, i, x.refId, x.start, x.end,
                        long(x.containerOffset), x.sliceLandmark, x.sliceSize);
                fprintf(out, "> index[%d][%d] %d\t%d\t%d\t%ld\t%d\t%d\n", s, i, y.refId, y.start, y.end,
                        long(y.containerOffset), y.sliceLandmark, y.sliceSize);
                // With the environment variable set to a non-zero number, the walk goes on to list
                // further differences, yet the result stays -1.
                if (!printAll) return -1;
                result = -1;
            }
        }
    }
    return result;
}

int cram_api_build_index(CramFile* f, const char* name) {
    if (!f || !name || f->mode != 'r') return -1;
    if (strlen(name) > 1018) return -1;
    std::string path = std::string(name) + ".crai";
    // Written under a temporary name and moved into place on success, so a
    // failed build never leaves a partial index behind.
    auto guard = std::make_unique<OutputFileGuard>(path);
    std::unique_ptr<IOHandle> channel = guard->openChannel();
    if (!channel) {
        fputs(errorMessage("Failed to open file %s, %s\n", path.c_str(), strerror(errno)), stderr);
        return -1;
    }
    // From here on failures set `failed` and leave the loops instead of returning, so that `out`
    // is closed on each path.
    IOHandle* out = new GzipHandle(std::move(channel), gzipLevelFromMode("wb"));
    const char* checkEnv = getenv("cram_check_record_counter");
    // The presence of the variable is enough; its value is not looked at.
    bool check = checkEnv != nullptr;
    int64_t seen = 0;
    bool failed = false;
    std::vector<CramRecordSpan> spans;
    auto emit = [&](const Line& l) {
        char buf[128];
        int n = snprintf(buf, sizeof buf, "%d\t%d\t%d\t%lld\t%d\t%d\n", l.refId, l.start, l.span,
                         static_cast<long long>(l.offset), l.landmark, l.size);
        if (ioh_write(buf, 1, n, out) != n) failed = true;
    };
    if (cramSeek(f, f->firstContainerOffset) < 0) failed = true;
    while (!failed) {
        auto c = cramReadContainerHeader(f);
        // A null header means either the end of the file or an error, and errorFlags tells them
        // apart.
        if (!c) {
            if (f->errorFlags) failed = true;
            break;
        }
        if (cramReadContainerBody(f, *c, false) < 0) {
            failed = true;
            break;
        }
        bool eof = c->refId == -1 && c->records == 0 && c->start == CRAM_EOF_START;
        if (check && !eof && c->counter != seen) {
            errno = 0;
            cramFail(f, CRAM_ERR_IO);
            failed = true;
            break;
        }
        for (size_t i = 0; i < c->slices.size() && !failed; ++i) {
            const CramSlice& s = c->slices[i];
            int32_t size = static_cast<int32_t>(s.headerBlock.size() + s.dataSize);
            seen += s.records;
            // A slice on one reference, or of unplaced reads, gets its line from the slice header
            // without decoding. -2 marks a slice that mixes references, whose ranges come from its
            // records.
            if (s.refId != -2) {
                emit(Line{s.refId, s.start, s.span, c->offset, s.landmark, size});
                continue;
            }
            if (f->refNames.empty() || f->referencePath.empty()) {
                cramFail(f, CRAM_ERR_NO_REF);
                failed = true;
                break;
            }
            if (cramDecodeSlice(f, *c, static_cast<int32_t>(i), spans) < 0) {
                failed = true;
                break;
            }
            // One line per run of equal tid. The first record gives the start, so the records of a
            // run must be sorted by position. The end needs a maximum, since an early read can
            // reach furthest: 0-based 99-150 and 120-200 become start 100, span 101. Lines of one
            // slice share landmark and size.
            for (size_t k = 0; k < spans.size();) {
                size_t j = k;
                int64_t first = spans[k].pos + 1, last = spans[k].end;
                while (j < spans.size() && spans[j].tid == spans[k].tid) {
                    if (spans[j].end > last) last = spans[j].end;
                    ++j;
                }
                emit(Line{spans[k].tid, int32_t(first), int32_t(last - first + 1), c->offset, s.landmark, size});
                k = j;
            }
        }
    }
    // Closing writes out what is still buffered, so a full disk may show up here first; hence the
    // result counts as a write error.
    int closed = ioh_close(out);
    if (!failed && closed < 0) {
        fputs(errorMessage("Failed to write to file %s, %s\n", path.c_str(), strerror(errno)), stderr);
        errno = 0;
        cramFail(f, CRAM_ERR_IO);
        failed = true;
    }
    if (failed || f->errorFlags) return -1;
    // keep() reports failure by an exception, which is turned into the error code that callers of
    // this function expect.
    try {
        guard->keep();
    } catch (const Exception& e) {
        fputs(e.what(), stderr);
        return cramFail(f, CRAM_ERR_IO);
    }
    return 0;
}
