/*
 * Shortens or splits the region clips of reads in place, changing only the segments' bounds and
 * never the reads. One pass cuts a segment where mismatches pile up past a homopolymer, the other
 * drops the inside of long insertions and the far part of long soft clips. Either can disturb the
 * segment order, and splitting can move the vector's storage, so mate pointers are turned into
 * indexes and restored by a sort that keeps them. Reference and read bounds are half-open
 * throughout.
 */
#include "algo/vcall/helicaro/ReadClipping.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"

namespace {

struct Run {
    uint32_t start, end;
};

// Mate links as indexes into the segment vector (-1: none; -2: a mate
// outside the vector, kept as a pointer), so the vector can grow and be
// reordered.
std::vector<int32_t> mateIndexes(const std::vector<ReadSegment>& segments) {
    std::vector<int32_t> index(segments.size(), -1);
    for (size_t i = 0; i < segments.size(); ++i) {
        const ReadSegment* mate = segments[i].mate;
        if (!mate) continue;
        // This has to run while the pointers still refer to the vector's current storage, so
        // before anything is appended.
        const bool inside = mate >= segments.data() && mate < segments.data() + segments.size();
        index[i] = inside ? int32_t(mate - segments.data()) : -2;
    }
    return index;
}

// Sorts by segmentLess (ties keep their order) and points every mate link
// at its segment's new place.
void sortKeepingMates(std::vector<ReadSegment>& segments, const std::vector<int32_t>& mates) {
    // Indexes are sorted rather than segments, so that old and new places can be matched: order
    // {2, 0, 1} gives place[0] = 1, and a link to old segment 0 becomes a pointer to sorted[1].
    // `mates` goes by old index and needs one entry per segment.
    std::vector<size_t> order(segments.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return segmentLess(segments[a], segments[b]); });
    std::vector<size_t> place(segments.size());
    std::vector<ReadSegment> sorted;
    sorted.reserve(segments.size());
    for (size_t k = 0; k < order.size(); ++k) {
        place[order[k]] = k;
        sorted.push_back(segments[order[k]]);
    }
    // A second pass, because a mate may sort after its partner and its place is known only once
    // all are placed. Links marked -2 keep the pointer that was copied with the segment.
    for (size_t k = 0; k < order.size(); ++k) {
        const int32_t mate = mates[order[k]];
        if (mate >= 0) sorted[k].mate = &sorted[place[size_t(mate)]];
        if (mate == -1) sorted[k].mate = nullptr;
    }
    // Swapping vectors exchanges their storage, so the pointers into `sorted` remain valid in
    // `segments`.
    segments.swap(sorted);
}

// Runs of at least STR_MIN_RUN equal bases, reference coordinates.
std::vector<Run> homopolymerRuns(const std::vector<char>& reference, uint32_t refStart) {
    // Runs come out in ascending order without overlap, which the tie rule in clipStrErrors relies
    // on.
    std::vector<Run> runs;
    for (size_t j = 0; j < reference.size();) {
        size_t i = j;
        while (i < reference.size() && reference[i] == reference[j]) ++i;
        if (i - j >= size_t(STR_MIN_RUN)) {
            runs.push_back({refStart + uint32_t(j), refStart + uint32_t(i)});
            j = i;
        } else {
            ++j;
        }
    }
    return runs;
}

// `pos` is signed and wide because a leading soft clip laid before the read's start can fall below
// position 0; `offset` indexes the read's bases.
struct Base {
    int64_t pos;
    int32_t offset;
};

// The segment's bases placed on the reference: aligned bases at their
// positions and, on the `trailing` (else leading) end, the soft clip laid
// next to the aligned bases; only bases inside [from, to) and the segment.
std::vector<Base> placedBases(const ReadSegment& seg, uint32_t from, uint32_t to, bool trailing) {
    // For a read starting at 100, a leading 5S is laid on 95 to 99 with offsets 0 to 4, and the 5S
    // of 10M5S on 110 to 114 with offsets 10 to 14. The result is in ascending position order.
    std::vector<Base> bases;
    const Read& read = *seg.read;
    int64_t ref = read.start;
    int32_t offset = 0;
    bool aligned = false;
    const auto keep = [&](int64_t pos, int32_t off) {
        if (pos >= int64_t(from) && pos < int64_t(to) && off >= seg.readStart && off < seg.readEnd)
            bases.push_back({pos, off});
    };
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        const uint32_t code = cigarOpCode(op);
        const int32_t length = int32_t(cigarOpLength(op));
        if (code == CIGAR_MATCH || code == CIGAR_EQUAL || code == CIGAR_DIFF) {
            for (int32_t b = 0; b < length; ++b) keep(ref + b, offset + b);
            aligned = true;
        } else if (code == CIGAR_SOFT_CLIP) {
            if (!aligned && !trailing)
                for (int32_t b = 0; b < length; ++b) keep(ref - length + b, offset + b);
            if (aligned && trailing)
                for (int32_t b = 0; b < length; ++b) keep(ref + b, offset + b);
        }
        // Inserted bases move only the offset and deleted ones only the position, so neither is
        // placed.
        if (cigarCodeConsumesReference(code)) ref += length;
        if (cigarCodeConsumesQuery(code)) offset += length;
    }
    return bases;
}

// Both ends of the range count as inside.
bool isProtected(const std::vector<uint32_t>* protect, int64_t low, int64_t high) {
    if (!protect) return false;
    for (uint32_t p : *protect)
        if (int64_t(p) >= low && int64_t(p) <= high) return true;
    return false;
}

}  // namespace

int32_t clipStrErrors(std::vector<ReadSegment>& segments, int32_t minErrors, int32_t qualThreshold,
                      const std::vector<char>& reference, uint32_t refStart, const std::vector<uint32_t>* protect) {
    const std::vector<Run> runs = homopolymerRuns(reference, refStart);
    if (runs.empty()) return 0;
    int32_t cut = 0;
    bool reverseCut = false;
    for (ReadSegment& seg : segments) {
        // A reverse-strand read was sequenced from right to left, so the bases past a run lie on
        // its left, and that side is examined and cut.
        const bool reverse = (seg.read->flag & BAM_FREVERSE) != 0;
        const Run* best = nullptr;
        uint32_t bestOverlap = 0;
        for (const Run& run : runs) {
            const uint32_t s = std::max(run.start, seg.refStart), e = std::min(run.end, seg.refEnd);
            if (s >= e) continue;
            const uint32_t overlap = e - s;
            // On equal overlap a forward read takes the later run and a reverse read keeps the
            // earlier one, so each gets the run furthest along its own sequencing direction.
            if (overlap > bestOverlap || (overlap == bestOverlap && !reverse)) {
                best = &run;
                bestOverlap = overlap;
            }
        }
        if (!best) continue;
        const uint32_t rs = std::max(best->start, seg.refStart), re = std::min(best->end, seg.refEnd);
        const std::vector<Base> bases =
            reverse ? placedBases(seg, seg.refStart, rs, false) : placedBases(seg, re, seg.refEnd, true);
        const char* seq = seg.read->getSeq();
        int32_t errors = 0;
        Base error{0, 0};
        for (const Base& base : bases) {
            // Placed bases may lie outside the reference at hand; they count neither as matches
            // nor as errors.
            const int64_t index = base.pos - int64_t(refStart);
            if (index < 0 || index >= int64_t(reference.size())) continue;
            const bool differs = toupper(static_cast<unsigned char>(seq[base.offset])) !=
                                 toupper(static_cast<unsigned char>(reference[size_t(index)]));
            if (!differs || ReadSegment::getQualAt(seg, base.offset) <= qualThreshold) continue;
            // Bases come in ascending position, so a forward read keeps its first error and a
            // reverse read its last, in both cases the one nearest the run. With a run ending at
            // 110, errors at 112, 115 and 120 and minErrors 3, a forward segment is cut to end at
            // 112.
            if (errors == 0 || reverse) error = base;
            ++errors;
        }
        if (errors < minErrors) continue;
        // A site in the part to be cut, or one base beyond it, spares the whole segment: for a
        // forward error at 112 and refEnd 150, any site from 111 to 150 does.
        if (reverse ? isProtected(protect, int64_t(seg.refStart) - 1, error.pos)
                    : isProtected(protect, error.pos - 1, seg.refEnd))
            continue;
        // The cut is tried on a copy, so a segment whose bounds would cross stays as it was and is
        // not counted.
        ReadSegment clipped = seg;
        if (reverse) {
            clipped.refStart = uint32_t(error.pos);
            clipped.readStart = error.offset;
        } else {
            clipped.refEnd = uint32_t(error.pos);
            clipped.readEnd = error.offset;
        }
        if (clipped.refStart > clipped.refEnd || clipped.readStart > clipped.readEnd) continue;
        seg = clipped;
        ++cut;
        reverseCut = reverseCut || reverse;
    }
    // Only cuts of reverse reads move a segment's start. After forward cuts alone the order and
    // the mate pointers are left as they are.
    if (reverseCut) sortKeepingMates(segments, mateIndexes(segments));
    return cut;
}

void trimLargeInserts(std::vector<ReadSegment>& segments, int32_t half) {
    // Taken before the loop, since push_back may move the storage that the mate pointers refer to.
    std::vector<int32_t> mates = mateIndexes(segments);
    // The count is fixed here so that heads appended below are not walked again.
    const size_t count = segments.size();
    bool changed = false;
    for (size_t i = 0; i < count; ++i) {
        const Read& read = *segments[i].read;
        int64_t ref = read.start;
        int32_t offset = 0;
        bool aligned = false;
        for (int32_t k = 0; k < read.cigarCount; ++k) {
            const CigarOp op = cigarOpAt(read.cigar, size_t(k));
            const uint32_t code = cigarOpCode(op);
            const int32_t length = int32_t(cigarOpLength(op));
            // Fetched anew for each operation, because an append during an earlier one may have
            // moved the vector.
            ReadSegment& seg = segments[i];
            const bool inRead = offset < seg.readEnd && offset + length > seg.readStart;
            // With half 25, an insertion of 60 at offset 40 and position 1040 gives a head ending
            // at offset 65 and a tail starting at 75, both meeting at 1040; the 10 bases between
            // are dropped. More than twice `half` is required so that the two parts cannot
            // overlap. The tail stays at index i, where later operations can cut it again.
            if (code == CIGAR_INS && length > 2 * half && inRead && ref >= int64_t(seg.refStart) &&
                ref <= int64_t(seg.refEnd)) {
                ReadSegment head = seg;
                head.readEnd = offset + half;
                head.refEnd = uint32_t(ref);
                seg.readStart = offset + length - half;
                seg.refStart = uint32_t(ref);
                segments.push_back(head);  // `seg` is not used past this point
                // Keeps `mates` in step with `segments`. Head and tail both link to the same mate,
                // while a mate that linked to index i now points at the tail.
                mates.push_back(mates[i]);
                changed = true;
            } else if (code == CIGAR_SOFT_CLIP && length > half && inRead) {
                // A clip borders aligned bases on one side only, so it is measured against a
                // single `half`. With half 25, a trailing 60S at offset 90 and position 1090
                // limits the segment to offset 115 and position 1115; a leading 60S before
                // position 1000 starts it at offset 35 and position 975 at the earliest. The
                // clamps only shrink the segment and keep its start from passing its end.
                if (aligned) {
                    seg.readEnd = std::max(seg.readStart, std::min(seg.readEnd, offset + half));
                    seg.refEnd = uint32_t(std::max<int64_t>(seg.refStart, std::min<int64_t>(seg.refEnd, ref + half)));
                } else {
                    seg.readStart = std::min(seg.readEnd, std::max(seg.readStart, offset + length - half));
                    seg.refStart = uint32_t(std::min<int64_t>(seg.refEnd, std::max<int64_t>(seg.refStart, ref - half)));
                }
                changed = true;
            }
            // Set after the clip test, so a soft clip seen before any aligned base is treated as
            // leading.
            if (code == CIGAR_MATCH || code == CIGAR_EQUAL || code == CIGAR_DIFF) aligned = true;
            if (cigarCodeConsumesReference(code)) ref += length;
            if (cigarCodeConsumesQuery(code)) offset += length;
        }
    }
    if (changed) sortKeepingMates(segments, mates);
}
