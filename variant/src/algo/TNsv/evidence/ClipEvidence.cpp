/*
 * Finds the places where tumor reads stop following the reference and reduces them to at most one
 * consensus per side of a breakpoint. The inserted or soft-clipped ends of tumor reads become
 * events, clustered by nearby position, while normal reads and tumor reads without such ends are
 * kept as plain reads. Each side of a cluster is re-cut at one breakpoint and searched for its
 * best supported seed. The plain reads are then tested against every consensus, on the pool if
 * there is enough work, before the survivors are filtered and sorted by position. Events point
 * straight into the read sequences, so the reads must stay in place until the records are built.
 */
#include "algo/TNsv/evidence/ClipEvidence.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <string_view>

#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "base/TaskWait.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"

namespace {

// The two sides index the cluster arrays and the extents, so they have to stay 0 and 1.
constexpr int LEADING = 0;
constexpr int TRAILING = 1;
// Anchor bases two clips must share outside the synthetic mode.
constexpr uint32_t ANCHOR_COMPARE_CAP = 25;
// Share of a consensus's reads, and of its clip length, that reads following
// the reference reach before the consensus counts as reference-like.
constexpr double REFERENCE_LIKE_SHARE = 0.8;

using Cluster = std::array<std::vector<ClipEvent>, 2>;

// A read without a read group counts as normal.
bool isTumor(const Read& read, int32_t tumorSampleIndex) {
    return read.readGroup && read.readGroup->sampleIndex == tumorSampleIndex;
}

// A negative setting counts as 0, so the cast cannot turn it into a huge length.
uint32_t minMutLen(const SvEvidenceParams& p) {
    return uint32_t(std::max(p.min_mut_len, 0));
}

// The read's blocks of the kinds in `mask` over [start, end], limited to the
// sequenced fragment of a pair whose ends face each other.
void beginFragmentWalk(const Read& read, AlignmentBlockIterator& it, uint32_t mask) {
    AlignmentBlockIterator::init(read, it, read.start, read.end, mask);
    clipShortFragment(read, it, INT32_MAX);
}

// Offset just after the last 'N' of seq[from, to), or `from`.
uint32_t afterLastN(const char* seq, uint32_t from, uint32_t to) {
    // Scans from the end: in "ACNGT" over 0 to 5 the result is 3, which leaves "GT".
    for (uint32_t i = to; i > from; --i)
        if (seq[i - 1] == 'N') return i;
    return from;
}

// Offset of the first 'N' of seq[from, to), or `to`.
uint32_t firstN(const char* seq, uint32_t from, uint32_t to) {
    // Needs from <= to, or the unsigned length wraps; callers cap their offsets at the read
    // length. An empty range gives `to`.
    const void* n = memchr(seq + from, 'N', to - from);
    return n ? uint32_t(static_cast<const char*>(n) - seq) : to;
}

// The clip events of one tumor read (step by step: leading or trailing
// blocks, the region, 'N' cuts, the length rule). Returns the number of
// leading and trailing events, kept or not.
int readClipEvents(const Read& read, const ClipWindow& w, std::vector<ClipEvent>& kept) {
    const char* seq = read.getSeq();
    const uint32_t length = uint32_t(std::max(read.length, 0));
    int events = 0;
    AlignmentBlockIterator it;
    beginFragmentWalk(read, it, ALIGN_BLOCK_INS | ALIGN_BLOCK_SOFT_CLIP);
    while (AlignmentBlockIterator::next(read, it)) {
        // No block before this one makes it leading, no block after it makes it trailing.
        // Insertions with blocks on both sides are passed over.
        const bool leading = it.prevBit == 0;
        if (!leading && it.nextBit != 0) {
            if (it.opBit == ALIGN_BLOCK_SOFT_CLIP) fprintf(stderr, "Read %s has soft clips in the middle!", read.name);
            continue;
        }
        // Counted before the checks below, so that the caller can tell a read without clips from
        // one whose clips were rejected.
        ++events;
        uint32_t clipped = uint32_t(it.readEnd - it.readStart);
        ClipEvent e;
        if (leading) {
            // An insertion right after the leading clip belongs to the clip, and the extra step
            // takes it out of the walk: 10S3I40M gives 13 clipped bases.
            if (it.nextBit == ALIGN_BLOCK_INS && AlignmentBlockIterator::next(read, it))
                clipped += uint32_t(it.readEnd - it.readStart);
            if (read.start < w.regionStart) continue;
            // Keeps the offsets below inside the sequence.
            clipped = std::min(clipped, length);
            // Only the part of the clip next to the breakpoint counts: it starts after the last
            // 'N', and the anchor stops before the first one.
            const uint32_t clipFrom = afterLastN(seq, 0, clipped);
            e.clip = seq + clipFrom;
            e.clipLength = clipped - clipFrom;
            e.anchor = seq + clipped;
            e.anchorLength = firstN(seq, clipped, length) - clipped;
            e.position = read.start;
            e.side = LEADING;
        } else {
            // The walk has already passed an insertion in front of the trailing clip as a middle
            // block, so its length is read back from the CIGAR: 40M3I10S gives 13 clipped bases.
            if (it.prevBit == ALIGN_BLOCK_INS && it.opIndex >= 2)
                clipped += cigarOpLength(cigarOpAt(read.cigar, size_t(it.opIndex - 2)));
            if (read.end > w.regionEnd) continue;
            clipped = std::min(clipped, length);
            // Mirror image of the leading case: the clip ends before its first 'N' and the anchor
            // starts after its last one. Clip and anchor stay adjacent in the read, which
            // alignSide relies on.
            const uint32_t clipFrom = length - clipped;
            e.clip = seq + clipFrom;
            e.clipLength = firstN(seq, clipFrom, length) - clipFrom;
            const uint32_t anchorFrom = afterLastN(seq, 0, clipFrom);
            e.anchor = seq + anchorFrom;
            e.anchorLength = clipFrom - anchorFrom;
            e.position = read.end;
            e.side = TRAILING;
        }
        // A clip of 1.5 anchors or more is no evidence.
        if (e.clipLength == 0 || e.anchorLength == 0 || uint64_t(e.clipLength) * 2 >= uint64_t(e.anchorLength) * 3)
            continue;
        e.mapqSum = read.mapq;
        kept.push_back(e);
    }
    return events;
}

// The key an event at `position` joins: the smallest existing key within
// the gap, else the position itself.
uint32_t clusterKey(const std::map<uint32_t, Cluster>& clusters, uint32_t position, int64_t gap) {
    // A position smaller than the gap is not matched against the existing keys.
    if (int64_t(position) < gap) return position;
    // With keys 100 and 108 and a gap of 5, position 104 searches from 99 and joins 100, although
    // 108 is just as near. Keys are set by the first event that finds none, so the grouping
    // depends on the order of the reads.
    auto found = clusters.lower_bound(uint32_t(std::max<int64_t>(int64_t(position) - gap, 0)));
    if (found != clusters.end() && int64_t(found->first) <= int64_t(position) + gap) return found->first;
    return position;
}

// Widens the side's range to the stretch its reads would cover if the clips lay on the reference.
// A leading event at 100 with a clip of 20 and an anchor of 80 gives 80 to 180. The inner minimum
// stops the subtraction at 0.
void addExtents(const std::vector<ClipEvent>& events, int side, ClipExtents& extents) {
    for (const ClipEvent& e : events) {
        if (side == LEADING) {
            extents.low[LEADING] = std::min(extents.low[LEADING], e.position - std::min(e.position, e.clipLength));
            extents.high[LEADING] = std::max(extents.high[LEADING], e.position + e.anchorLength);
        } else {
            extents.low[TRAILING] = std::min(extents.low[TRAILING], e.position - std::min(e.position, e.anchorLength));
            extents.high[TRAILING] = std::max(extents.high[TRAILING], e.position + e.clipLength);
        }
    }
}

// Re-cuts every event of a side at one breakpoint: the highest leading, the
// lowest trailing position; anchor bases between move into the clip.
void alignSide(std::vector<ClipEvent>& events, int side) {
    // The list must not be empty. With leading events at 100 and 103 the first gives 3 anchor
    // bases to its clip: its anchor pointer moves up by 3, while its clip pointer stays because
    // the two are adjacent. On the trailing side the clip pointer moves back instead.
    uint32_t at = events.front().position;
    for (const ClipEvent& e : events) at = side == LEADING ? std::max(at, e.position) : std::min(at, e.position);
    for (ClipEvent& e : events) {
        const uint32_t moved = side == LEADING ? at - e.position : e.position - at;
        if (moved == 0) continue;
        // The anchor is too short to give that many bases. The event stays in the list, and its
        // state keeps it out of the consensus.
        if (moved > e.anchorLength) {
            e.state = ClipEvent::EXCLUDED;
            continue;
        }
        e.clipLength += moved;
        e.anchorLength -= moved;
        if (side == LEADING)
            e.anchor += moved;
        else
            e.clip -= moved;
    }
}

// Whether `e` follows the seed: its clip is the seed clip's end (leading) or
// start (trailing), and the anchors agree next to the breakpoint.
bool followsSeed(const ClipEvent& seed, const ClipEvent& e, bool synthetic) {
    // The seed has to be the longer clip. For a leading seed clip "TTACG" an event clip "ACG"
    // fits, as both end at the breakpoint; for a trailing one it would have to be a start such as
    // "TTA".
    if (e.clipLength > seed.clipLength) return false;
    uint32_t n = std::min(seed.anchorLength, e.anchorLength);
    if (!synthetic) n = std::min(n, ANCHOR_COMPARE_CAP);
    if (seed.side == LEADING)
        return memcmp(e.clip, seed.clip + (seed.clipLength - e.clipLength), e.clipLength) == 0 &&
               memcmp(e.anchor, seed.anchor, n) == 0;
    return memcmp(e.clip, seed.clip, e.clipLength) == 0 &&
           memcmp(e.anchor + (e.anchorLength - n), seed.anchor + (seed.anchorLength - n), n) == 0;
}

// The side's consensus, if any, appended to `out`.
void buildSideConsensus(std::vector<ClipEvent>& events, int side, const ClipExtents& extents, const SvEvidenceParams& p,
                        std::vector<ClipEvent>& out) {
    if (events.empty()) return;
    if (side == LEADING) {
        uint32_t highest = 0;
        for (const ClipEvent& e : events) highest = std::max(highest, e.position);
        // True only when all leading events sit at position 0: clips are not empty, so an event
        // further along puts the low end below its own position.
        if (highest <= extents.low[LEADING]) return;
    }
    alignSide(events, side);
    // The count must exceed the setting: with 2, three events are needed. Events excluded by the
    // alignment are included in this count.
    if (int64_t(events.size()) <= int64_t(p.init_min_read_support)) return;
    // Longest clip first, so a seed needs to look only at later events and the seed loop can stop
    // at the first short clip. The stable sort keeps read order among equal lengths, so the result
    // is repeatable.
    std::stable_sort(events.begin(), events.end(),
                     [](const ClipEvent& a, const ClipEvent& b) { return a.clipLength > b.clipLength; });
    const uint32_t minMut = minMutLen(p);
    if (events.front().clipLength < minMut) return;
    const int64_t support = int64_t(p.init_min_read_support);
    const bool synthetic = p.syn_mode != 0;
    ClipEvent best;
    bool found = false;
    for (size_t i = 0; i < events.size() && events[i].clipLength >= minMut; ++i) {
        const ClipEvent& seed = events[i];
        // An event that joined an earlier seed does not become a seed itself, but it can still be
        // counted for a later one.
        if (seed.state != ClipEvent::NEW) continue;
        ClipEvent candidate = seed;
        candidate.seedSupportLength = 0;
        for (size_t j = i + 1; j < events.size(); ++j) {
            ClipEvent& e = events[j];
            if (e.state == ClipEvent::EXCLUDED || !followsSeed(seed, e, synthetic)) continue;
            ++candidate.readCount;
            candidate.mapqSum += e.mapqSum;
            // The clip stays the seed's, which is the longest, while the anchor is taken from
            // whichever follower reaches furthest.
            if (e.anchorLength > candidate.anchorLength) {
                candidate.anchor = e.anchor;
                candidate.anchorLength = e.anchorLength;
            }
            // By the sort order the reads counted up to here have clips at least this long, so
            // this is the clip length that enough reads share.
            if (int64_t(candidate.readCount) == support + 1) candidate.seedSupportLength = e.clipLength;
            e.state = ClipEvent::USED;
        }
        // The strict comparison keeps the earlier candidate on a tie, whose clip is at least as
        // long.
        if (int64_t(candidate.readCount) > support && (!found || candidate.readCount > best.readCount)) {
            best = candidate;
            found = true;
        }
    }
    if (!found) return;
    best.refLikeLength = 0;
    out.push_back(best);
}

// One gapless match: the reference range is half-open, and readStart is the read offset of
// refStart, so offsets inside the block differ by a constant.
struct MatchBlock {
    uint32_t refStart;
    uint32_t refEnd;
    int32_t readStart;
};

// Null when the position falls between blocks, for instance in a deletion.
const MatchBlock* blockAt(const std::vector<MatchBlock>& blocks, uint32_t position) {
    for (const MatchBlock& b : blocks)
        if (b.refStart <= position && position < b.refEnd) return &b;
    return nullptr;
}

// +m when the m read bases before (leading) or from (trailing) the
// breakpoint all follow the clip, -k when they differ after k bases, 0 when
// the read does not reach across the breakpoint or a tumor read leaves the
// anchor.
int64_t clipMatchLength(const ClipEvent& x, const Read& r, const std::vector<MatchBlock>& blocks, bool tumor) {
    const char* seq = r.getSeq();
    const uint32_t length = uint32_t(std::max(r.length, 0));
    const uint32_t p = x.position;
    uint32_t m = 0, k = 0;
    if (x.side == LEADING) {
        if (!(r.start <= p && p < r.end)) return 0;
        const MatchBlock* b = blockAt(blocks, p);
        if (!b) return 0;
        // Read offset of the breakpoint: a block at 100 with readStart 5 puts position 110 at
        // offset 15. At least one read base must lie before it.
        const uint32_t q = uint32_t(b->readStart) + (p - b->refStart);
        if (q < 1 || q >= length) return 0;
        const uint32_t n = std::min(length - q, x.anchorLength);
        // Only tumor reads have to agree with the anchor, since a match adds to their support; for
        // normal reads the clip bases alone decide.
        if (tumor && memcmp(seq + q, x.anchor, n) != 0) return 0;
        m = std::min(x.clipLength, q);
        while (k < m && seq[q - 1 - k] == x.clip[x.clipLength - 1 - k]) ++k;
    } else {
        if (!(r.start < p && p <= r.end)) return 0;
        // A trailing breakpoint lies just after the last anchor base, so the block is looked up at
        // p - 1 and q is the offset after that base.
        const MatchBlock* b = blockAt(blocks, p - 1);
        if (!b) return 0;
        const uint32_t q = uint32_t(b->readStart) + (p - 1 - b->refStart) + 1;
        if (q >= length) return 0;
        const uint32_t n = std::min(q, x.anchorLength);
        if (tumor && memcmp(seq + q - n, x.anchor + (x.anchorLength - n), n) != 0) return 0;
        m = std::min(length - q, x.clipLength);
        while (k < m && seq[q + k] == x.clip[k]) ++k;
    }
    // With a clip of 12 and 8 read bases before a leading breakpoint, m is 8: full agreement gives
    // 8, a difference after 3 bases gives -3. A difference at the first base gives 0, which
    // callers treat like a read that does not reach across.
    return k == m ? int64_t(m) : -int64_t(k);
}

// Synthetic mode: whether normal read `r` is itself clipped at the
// breakpoint by more than `limit` bases.
bool clippedAtBreakpoint(const ClipEvent& x, const Read& r, const std::vector<MatchBlock>& blocks, uint32_t limit) {
    // Needs at least one block. The read offset of the first block is the number of read bases in
    // front of it.
    if (x.side == LEADING) return blocks.front().refStart == x.position && uint32_t(blocks.front().readStart) > limit;
    const MatchBlock& last = blocks.back();
    // Read bases after the last block: a read of 100 whose last block starts at offset 10 and
    // spans 70 has 20 left.
    const int64_t clippedAfter = int64_t(r.length) - (int64_t(last.readStart) + int64_t(last.refEnd - last.refStart));
    return last.refEnd == x.position && clippedAfter > int64_t(limit);
}

// The reads a window keeps apart from its clusters, and the clusters.
struct WindowClips {
    // The three maps share the cluster key. Map nodes do not move on insertion, so pointers to
    // their values hold while keys are added.
    std::vector<const Read*> plain;
    std::map<uint32_t, Cluster> clusters;
    std::map<uint32_t, ClipExtents> extents;
    std::map<uint32_t, std::vector<ClipEvent>> consensus;
};

void collectEvents(const ClipWindow& w, WindowClips& out) {
    const SvEvidenceParams& p = *w.params;
    const bool synthetic = p.syn_mode != 0;
    std::vector<ClipEvent> kept;
    for (const Read* read : *w.reads) {
        // Normal reads are kept whatever their position or mapping quality; the range test comes
        // later, per consensus.
        if (!isTumor(*read, w.tumorSampleIndex)) {
            read->getSeq();  // decoded here, read by the evaluation tasks
            out.plain.push_back(read);
            continue;
        }
        // A mapping quality of 255 means unavailable in SAM, so outside the synthetic mode such
        // tumor reads are dropped altogether.
        if (read->end <= w.regionStart || read->start >= w.regionEnd || (!synthetic && read->mapq == 255)) continue;
        kept.clear();
        const int events = readClipEvents(*read, w, kept);
        // A synthetic read clipped at both ends gives no event and goes to the plain reads just
        // below.
        if (synthetic && events >= 2) kept.clear();
        if (kept.empty()) {
            // Outside the synthetic mode a read whose clips were all rejected is left out
            // entirely: it is neither evidence nor a plain read.
            if (synthetic || events == 0) out.plain.push_back(read);
            continue;
        }
        for (const ClipEvent& e : kept) {
            const uint32_t key = clusterKey(out.clusters, e.position, p.max_locus_gap);
            // The key is inserted at once, so the next event can already join it.
            out.clusters[key][size_t(e.side)].push_back(e);
        }
    }
}

void evaluateAll(const ClipWindow& w, WindowClips& clips) {
    std::vector<std::pair<ClipEvent*, const ClipExtents*>> work;
    // Takes pointers into the consensus lists, so no list may grow from here until the evaluation
    // is over.
    for (auto& [key, list] : clips.consensus)
        for (ClipEvent& x : list) work.emplace_back(&x, &clips.extents[key]);
    const SvEvidenceParams& p = *w.params;
    if (!w.pool || work.size() <= w.poolMinConsensus) {
        for (auto& [x, extents] : work) evaluateClipConsensus(*x, clips.plain, *extents, p, w.tumorSampleIndex);
        return;
    }
    // Each task changes just its own consensus and reads the plain reads, extents and settings
    // shared by the others, so no lock is needed.
    std::vector<std::future<void>> done;
    done.reserve(work.size());
    for (auto& [x, extents] : work) {
        // Copied to ordinary pointers because a lambda cannot capture structured bindings before
        // C++20.
        ClipEvent* target = x;
        const ClipExtents* range = extents;
        done.push_back(w.pool->submit([target, range, &clips, &p, &w] {
            evaluateClipConsensus(*target, clips.plain, *range, p, w.tumorSampleIndex);
        }));
    }
    // The tasks refer to locals of this function and its callers, so it must not return before
    // they are done.
    waitForTasks(*w.pool, done);
}

// Walks from the longest match down and returns the greatest length that enough reads reach. With
// one read at 7, four at 3, a limit of 2 and a readCount of 10, the sum is 1 at 7 and 5 at 3, so
// the result is 3. No matches give 0.
uint32_t referenceLikeLength(const ClipEvent& x, uint32_t reads) {
    uint32_t sum = 0;
    for (auto it = x.partialMatches.rbegin(); it != x.partialMatches.rend(); ++it) {
        sum += it->second;
        if (sum >= reads || double(sum) >= REFERENCE_LIKE_SHARE * x.readCount) return it->first;
    }
    return 0;
}

// Number of reference 'N' bases the breakpoint faces, at most anchor - 1.
uint32_t facingReferenceNs(const ClipEvent& x, const ClipWindow& w) {
    if (!w.reference || x.anchorLength < 2) return 0;
    // Leaves at least one anchor base when makeRecord moves the others into the clip.
    const uint32_t most = x.anchorLength - 1;
    std::string bases(most, '\0');
    if (x.side == LEADING) {
        const int64_t n = w.reference->fetch(w.contig, x.position, x.position + most, bases.data());
        uint32_t k = 0;
        while (int64_t(k) < n && bases[k] == 'N') ++k;
        return k;
    }
    if (x.position == 0) return 0;
    const uint32_t from = x.position > most ? x.position - most : 0;
    const int64_t n = w.reference->fetch(w.contig, from, x.position, bases.data());
    // The scan runs back from the base next to the breakpoint, so a short fetch would start it at
    // the wrong base.
    if (n != int64_t(x.position - from)) return 0;
    uint32_t k = 0;
    while (k < uint32_t(n) && bases[size_t(n) - 1 - k] == 'N') ++k;
    return k;
}

// Moves the breakpoint past the 'N' bases: for a leading consensus at 100 with k = 4, the record
// sits at 104 and the first 4 anchor bases go to the end of the clip. Clip and anchor joined still
// give the same text.
SvClipEvidence makeRecord(const ClipEvent& x, const ClipWindow& w) {
    const uint32_t k = facingReferenceNs(x, w);
    SvClipEvidence r;
    r.readCount = x.readCount;
    r.mapqSum = x.mapqSum;
    if (x.side == LEADING) {
        r.side = 'L';
        r.position = x.position + k;
        r.anchor.assign(x.anchor + k, x.anchorLength - k);
        r.clip.assign(x.clip, x.clipLength);
        r.clip.append(x.anchor, k);
    } else {
        r.side = 'R';
        r.position = x.position - k;
        r.anchor.assign(x.anchor, x.anchorLength - k);
        r.clip.assign(x.anchor + (x.anchorLength - k), k);
        r.clip.append(x.clip, x.clipLength);
    }
    // The shifted position may leave the fetched window, so depth is read at its nearest edge. The
    // inner maximum keeps the upper limit from falling below the lower one, which std::clamp
    // forbids.
    const uint32_t at = std::clamp(r.position, w.fetchStart, std::max(w.fetchStart, w.fetchEnd - 1));
    const std::vector<uint64_t>& coverage = *w.tumorCoverage;
    const size_t index = at - w.fetchStart;
    r.depth = index < coverage.size() ? uint32_t(coverage[index]) : 0;
    return r;
}

void filterAndEmit(const ClipWindow& w, WindowClips& clips, std::vector<SvClipEvidence>& out) {
    const SvEvidenceParams& p = *w.params;
    // Without an explicit setting one read is enough to set the reference-like length.
    const uint32_t threshold = p.intrusionThresGiven ? uint32_t(std::max(p.SVIntrusionThres, 0)) : 1;
    const int64_t minMut = int64_t(minMutLen(p));
    for (auto& [key, list] : clips.consensus) {
        // In synthetic mode the two sides of a cluster are judged by their joint read count, which
        // must exceed the limit, or both are dropped.
        if (p.syn_mode != 0) {
            int64_t total = 0;
            for (const ClipEvent& x : list) total += x.readCount;
            if (total <= int64_t(p.min_read_support)) continue;
        }
        for (ClipEvent& x : list) {
            x.refLikeLength = referenceLikeLength(x, threshold);
            const int64_t refLike = x.refLikeLength;
            // With a minimum of 10 and a reference-like length of 8, a clip of 30 is kept, as 8 is
            // below both 10 and 24 and 22 bases remain. A clip of 17 is dropped, since only 9
            // remain.
            if (x.state != ClipEvent::USED || refLike >= minMut ||
                double(refLike) >= REFERENCE_LIKE_SHARE * x.clipLength || int64_t(x.clipLength) < refLike + minMut ||
                int64_t(x.position) < refLike)
                continue;
            out.push_back(makeRecord(x, w));
        }
    }
    // Clusters come in key order, which can differ from the order of the final positions. On equal
    // positions the stable sort keeps that order, with leading before trailing.
    std::stable_sort(out.begin(), out.end(),
                     [](const SvClipEvidence& a, const SvClipEvidence& b) { return a.position < b.position; });
}

}  // namespace

void evaluateClipConsensus(ClipEvent& x, const std::vector<const Read*>& plainReads, const ClipExtents& extents,
                           const SvEvidenceParams& p, int32_t tumorSampleIndex) {
    // Set first, because the final filter keeps only consensuses in this state; the synthetic
    // check below can still take it back.
    x.state = ClipEvent::USED;
    const int side = x.side;
    const uint32_t low = extents.low[side], high = extents.high[side];
    if (low > high) return;
    const uint32_t minMut = minMutLen(p);
    const bool synthetic = p.syn_mode != 0;
    // The junction text a normal read must not hold.
    const uint32_t c = std::min(x.clipLength, minMut);
    // As many anchor bases as clip bases, if there are enough: a clip of 30, an anchor of 50 and a
    // minimum of 10 give a text of 20 around the breakpoint.
    const uint32_t a = std::min(c, x.anchorLength);
    std::string junction;
    if (side == LEADING) {
        junction.assign(x.clip + (x.clipLength - c), c);
        junction.append(x.anchor, a);
    } else {
        junction.assign(x.anchor + (x.anchorLength - a), a);
        junction.append(x.clip, c);
    }
    std::vector<MatchBlock> blocks;
    for (const Read* r : plainReads) {
        if (r->end < low || r->start > high) continue;
        blocks.clear();
        AlignmentBlockIterator it;
        beginFragmentWalk(*r, it, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL | ALIGN_BLOCK_SOFT_CLIP);
        while (AlignmentBlockIterator::next(*r, it))
            if (it.opBit == ALIGN_BLOCK_MATCH) blocks.push_back(MatchBlock{it.refStart, it.refEnd, it.readStart});
        // blockAt would find nothing, and clippedAtBreakpoint needs a first and a last block.
        if (blocks.empty()) continue;
        const bool tumor = isTumor(*r, tumorSampleIndex);
        int64_t o = 0;
        // The text search also finds the junction in a normal read that was aligned differently.
        // The test for c matters because an empty junction would be found in every read.
        if (!tumor && c > 0 &&
            std::string_view(r->getSeq(), size_t(std::max(r->length, 0))).find(junction) != std::string_view::npos)
            o = c;
        else
            o = clipMatchLength(x, *r, blocks, tumor);
        if (tumor) {
            // A tumor read that follows the clip to its end adds support, while one that leaves it
            // on the way counts as following the reference after that many bases.
            if (o > 0) {
                ++x.readCount;
                x.mapqSum += r->mapq;
            } else if (o < 0) {
                ++x.partialMatches[uint32_t(-o)];
            }
            continue;
        }
        if (o == 0) continue;
        // For a normal read full and partial agreement weigh the same: both show how far the clip
        // also occurs outside the tumor.
        const uint32_t u = uint32_t(o < 0 ? -o : o);
        // In synthetic mode one such normal read settles the matter, so the remaining reads are
        // not examined.
        if (synthetic && (u >= minMut || u >= x.seedSupportLength || clippedAtBreakpoint(x, *r, blocks, minMut))) {
            x.state = ClipEvent::EXCLUDED;
            x.readCount = 0;
            return;
        }
        ++x.partialMatches[u];
    }
}

std::vector<SvClipEvidence> collectClipEvidence(const ClipWindow& w) {
    WindowClips clips;
    collectEvents(w, clips);
    for (auto& [key, cluster] : clips.clusters) {
        ClipExtents& extents = clips.extents[key];
        // The extents have to be taken before the consensus is built, because re-cutting the
        // events changes their clip and anchor lengths.
        addExtents(cluster[LEADING], LEADING, extents);
        addExtents(cluster[TRAILING], TRAILING, extents);
        for (int side : {LEADING, TRAILING}) {
            std::vector<ClipEvent> found;
            buildSideConsensus(cluster[size_t(side)], side, extents, *w.params, found);
            if (!found.empty()) clips.consensus[key].push_back(found.front());
        }
    }
    // Runs once the consensus lists are complete, since it keeps pointers to their elements.
    evaluateAll(w, clips);
    std::vector<SvClipEvidence> out;
    filterAndEmit(w, clips, out);
    return out;
}
