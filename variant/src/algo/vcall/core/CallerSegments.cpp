/*
 * Cuts reads into segments for a calling window and pairs up reads that share a name. A segment
 * ties a range of read offsets to a padded reference range. Mates are then joined in one of three
 * ways: by an index parallel to the segments, by whole-read mate segments held in a deque, or by
 * moving overlapping pairs out of the read list. Pairing goes by read name alone, so the order of
 * the input decides which reads meet when a name occurs more than twice.
 */
#include "algo/vcall/core/CallerSegments.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/read/ReadSegmentLayout.h"

using namespace segment_layout;

// Narrows the read in stages: adaptor bounds, window, then base quality. seg is written only after
// the last test, so a false return leaves it untouched.
bool initGenotyper(const Read* read, uint32_t ws, uint32_t we, uint32_t locus, int32_t distance, int threshold,
                   ReadSegment& seg) {
    const Read& r = *read;
    const int64_t n = readLength(r);
    const int64_t s = r.start, e = r.end;
    const ClipLayout c = clipLayout(r);
    // Bases are laid out without gaps from the soft start: position p holds
    // read offset p - softStart + skipped.
    const int64_t skipped = c.dropped;
    int64_t startBound = c.softStart, startSkip = skipped;
    int64_t usableLength = n, usableEnd = c.softEnd;
    // With a usable fragment, a reverse read loses the bases before its mate's start, and a
    // forward read ends at start + |insertSize|, capped at its own end. The cap also drops the
    // trailing clip.
    if (fragmentDefined(r, s, e)) {
        if (r.flag & BAM_FREVERSE) {
            if (int64_t(r.mateStart) > s) {
                startSkip = skipped + int64_t(r.mateStart) - c.softStart;
                startBound = r.mateStart;
            }
        } else {
            const int64_t adaptorEnd = std::min<int64_t>(s + std::abs(int64_t(r.insertSize)), e);
            int64_t unused;
            usableLength = adaptorEnd >= e ? n - (c.softEnd - e) : endOffsetOf(r, s, adaptorEnd, unused);
            usableEnd = adaptorEnd;
        }
    }
    usableLength = std::clamp<int64_t>(usableLength, 0, n);

    int64_t candEnd, endOffset;
    // A window edge inside the usable bases is turned into a read offset by the gapless layout:
    // softStart 100, nothing skipped and we 110 give offset 10. refPositionOf then maps that
    // offset back, so candEnd can differ from we.
    if (we > c.softStart + 1 && we < c.softStart + usableLength - skipped) {
        endOffset = we - c.softStart + skipped;
        candEnd = refPositionOf(r, endOffset, c, s, e);
    } else {
        candEnd = usableEnd;
        endOffset = usableLength;
    }

    int64_t candStart, startOffset;
    if (ws <= c.softStart + 1 || ws >= candEnd) {
        candStart = startBound, startOffset = startSkip;
    } else if (ws < s || ws < startBound) {
        // Inside the leading clip, or before the adaptor start: keep that
        // start, skipping what lies before the window.
        candStart = startBound;
        // With softStart 95, s 100, ws 98 and nothing skipped, the first 3 clipped bases are
        // passed over. The max keeps an adaptor cut that reaches further.
        startOffset = std::max(startSkip, ws < s ? ws - c.softStart + skipped : startSkip);
    } else {
        candStart = ws;
        if (candStart >= we) return false;
        int64_t unused;
        startOffset = startOffsetOf(r, s, ws, unused);
    }
    endOffset = std::min(endOffset, usableLength);
    startOffset = std::clamp<int64_t>(startOffset, 0, n);

    // Quality trim inside [startOffset, endOffset).
    const uint8_t* q = r.getQual();
    // Only the ends are trimmed, and a base equal to the threshold goes too. Qualities 5, 30, 8,
    // 30, 10 with threshold 10 keep offsets [1, 4), including the 8 inside.
    int64_t ts = startOffset, te = endOffset;
    while (ts < te && q[ts] <= threshold) ++ts;
    while (te > ts && q[te - 1] <= threshold) --te;
    if (ts >= te) return false;
    const int64_t mappedStart = refPositionOf(r, ts, c, s, e);
    const int64_t mappedEnd = refPositionOf(r, te, c, s, e);

    if (candEnd <= candStart) candStart = candEnd = mappedEnd;
    const int64_t cl = locus, d = distance;
    // For locus 100 and distance 10, a start counts as near in 90..101 and an end in 101..111.
    // Either one keeps the whole trimmed read instead of cutting it at the window.
    const bool startsNear = candStart >= cl - d && candStart <= cl + 1;
    const bool endsNear = candEnd > cl && candEnd <= cl + d + 1;
    int64_t refStart, refEnd, readStart, readEnd;
    if (!startsNear && !endsNear) {
        // The window edges, but never the low-quality ends trimmed above.
        refStart = std::max(candStart, mappedStart), refEnd = std::min(candEnd, mappedEnd);
        readStart = ts + (refStart - mappedStart);
        readEnd = te + (refEnd - mappedEnd);
        // The shift above treats one reference base as one read base. An indel breaks that
        // equality, so the clamps hold the offsets inside the trimmed range and in order.
        readStart = std::clamp(readStart, ts, te);
        readEnd = std::clamp(readEnd, readStart, te);
    } else {
        refStart = mappedStart, refEnd = mappedEnd;
        readStart = ts, readEnd = te;
    }
    if (readStart >= readEnd) return false;

    const int64_t pad = std::abs(d);
    // The floor at 0 matters because the result is stored unsigned, where a negative start would
    // wrap to a huge position.
    refStart = std::max<int64_t>(refStart - pad, 0);
    refEnd += pad;
    if (r.cigarCount > 0) {
        Op first = opAt(r, 0), last = opAt(r, r.cigarCount - 1);
        // An insertion at the very edge of the alignment takes up no reference, so the range is
        // widened by its length, but only where trimming left that edge in place.
        if (mappedStart == s && first.code == CIGAR_INS) refStart = std::max<int64_t>(refStart - first.len, 0);
        if (mappedEnd == e && last.code == CIGAR_INS) refEnd += last.len;
    }
    seg.read = read;
    seg.readStart = int32_t(readStart);
    seg.readEnd = int32_t(readEnd);
    seg.refStart = uint32_t(refStart);
    seg.refEnd = uint32_t(refEnd);
    seg.mate = nullptr;
    seg.overlapOffset = 0;
    seg.overlapLength = 0;
    return true;
}

void buildMateReadSegmentsTN(uint32_t ws, uint32_t we, const std::vector<Read*>& reads, std::vector<ReadSegment>& segs,
                             std::vector<int32_t>& mateIndex) {
    buildPlainReadSegments(ws, we, reads, segs);
    linkMatesByName(segs, mateIndex);
}

void linkMatesByName(const std::vector<ReadSegment>& segs, std::vector<int32_t>& mateIndex) {
    // Entries are positions in segs, so the result holds only while segs keeps its order; -1 means
    // no partner. Three segments of one name give {2, 0, 0}: each later one points to the first,
    // which points to the latest.
    mateIndex.assign(segs.size(), -1);
    NameTable<int32_t> first;
    first.reserve(segs.size());
    for (size_t i = 0; i < segs.size(); ++i) {
        auto [it, fresh] = first.try_emplace(segs[i].read->name, int32_t(i));
        if (fresh) continue;
        mateIndex[i] = it->second;
        mateIndex[size_t(it->second)] = int32_t(i);
    }
}

void buildMateReadSegmentsTN2(std::vector<ReadSegment>& window, const std::vector<Read*>& reads,
                              std::deque<ReadSegment>& mates, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
    std::unordered_map<const Read*, size_t> segmentOf;
    segmentOf.reserve(window.size());
    for (size_t i = 0; i < window.size(); ++i) segmentOf.emplace(window[i].read, i);
    std::vector<const Read*> candidates;
    for (const Read* r : reads)
        if (hasMateBefore(*r, r->end)) candidates.push_back(r);
    // Sorting brings equal names together, so comparing neighbours is enough to find mates. The
    // stable sort keeps reads of one name in input order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Read* a, const Read* b) { return std::strcmp(a->name, b->name) < 0; });
    auto wholeRead = [](const Read* r) {
        ReadSegment seg;
        store(seg, r, 0, readLength(*r), r->start, r->end, r->start, r->end);
        return seg;
    };
    for (size_t i = 1; i < candidates.size(); ++i) {
        const Read* r1 = candidates[i - 1];
        const Read* r2 = candidates[i];
        if (std::strcmp(r1->name, r2->name) != 0) continue;
        // Either read of a pair, or both, may have a segment in the window, and each such segment
        // gets its own copy of the other read. A deque's push_back leaves references to earlier
        // elements valid, which a vector's would not.
        if (auto it = segmentOf.find(r1); it != segmentOf.end()) {
            mates.push_back(wholeRead(r2));
            ReadSegment::setMateOverlapByCigar(window[it->second], mates.back(), capAgree, capDisagree, capIndel);
        }
        if (auto it = segmentOf.find(r2); it != segmentOf.end()) {
            mates.push_back(wholeRead(r1));
            ReadSegment::setMateOverlapByCigar(window[it->second], mates.back(), capAgree, capDisagree, capIndel);
        }
    }
}

void removeMateOverlapsVErad(std::vector<Read*>& reads, std::vector<Read*>& pairs) {
    NameTable<size_t> waiting;
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i];
        if (!(r.flag & BAM_FPAIRED)) continue;
        auto [it, fresh] = waiting.try_emplace(r.name, i);
        if (fresh) continue;
        // Compares only with the waiting read's end, which relies on reads arriving by ascending
        // start. If the waiting read ends at 150, a start of 140 makes a pair, while 150 makes the
        // new read the waiting one.
        if (r.start < reads[it->second]->end) {
            found.emplace_back(it->second, i);
            waiting.erase(it);
        } else {
            // The key points at the waiting read's name: replace both.
            waiting.erase(it);
            waiting.emplace(r.name, i);
        }
    }
    // The pairs hold indexes into reads, so nothing is moved until the scan is over.
    movePairs(reads, pairs, found);
}
