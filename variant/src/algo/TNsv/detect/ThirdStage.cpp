/*
 * Streams one chunk of a contig window by window and turns each accepted read pair into support
 * counts, new breakend pairs or new insertions. Each window first matches its reads to their mate
 * evidence by name, then credits the pair to intervals of earlier candidates, and then looks up
 * clip points near the read and, for a mapped mate, near the mate. Point indices into the shared
 * flat list key the task state, which lives across windows so that partners already joined or
 * rejected are not tested again. Insertions and the position-ordered breakend list are made after
 * the last window, when the counts are complete. Tasks write to their own state and result; the
 * shared progress count is changed under a mutex.
 */
#include "algo/TNsv/detect/ThirdStage.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>

#include "algo/TNsv/detect/SecondStage.h"
#include "algo/TNsv/evidence/SvRunState.h"
#include "algo/TNsv/evidence/SvScores.h"
#include "algo/TNsv/seq/PackedSeq.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramRef.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

// Caps the mate side of a look-up, which is not limited by the chunk because the mate may lie
// anywhere, even on another contig.
constexpr uint32_t MAX_MATE_REACH = 2147483647;

// The last coordinate at which a point still matters to a window: a point at 1000 gives 1499 for
// side 'L' and 1019 for the other side. pruneTriedPoints compares it with the window end.
uint32_t upperBound(const PointMtStruct& p) {
    return p.position + (p.side == 'L' ? 499 : 19);
}

char sideLetter(int direction) {
    return direction == 0 ? 'L' : 'R';
}

// True only when the whole value is one integer. from_chars may store a leading number and stop
// early, so "12x" sets `value` to 12 yet returns false; callers must test the result before using
// it.
bool numberOf(const VcfFieldIterator& item, int64_t& value) {
    if (!item.value) return false;
    const char* end = item.value + item.valueLength;
    const std::from_chars_result read = std::from_chars(item.value, end, value);
    return read.ec == std::errc{} && read.ptr == end;
}

// The INFO values of a mate evidence line that the read test reads.
struct MateEvidence {
    // Defaults that no accepted pair can match: an absent or malformed field leaves them in place,
    // and acceptReadPair then rejects the line.
    int64_t kind = 4, tumor = -1, mapq = -1;
    bool hasPos = false, hasEnd = false;
    int64_t pos = 0;
    std::string_view contig;
};

// Collects the fields in one pass; when a key is repeated, a later valid number replaces the
// earlier one. The contig is a view into the event's text, so the result must not outlive the
// event.
MateEvidence readMateEvidence(const VCFCache::Event& event) {
    MateEvidence e;
    for (VcfFieldIterator item(event, -1); item.valid(); item.next()) {
        int64_t v = 0;
        if (item.keyIs("AR")) {
            if (numberOf(item, v)) e.kind = v;
        } else if (item.keyIs("TN")) {
            if (numberOf(item, v)) e.tumor = v;
        } else if (item.keyIs("aprmapq")) {
            if (numberOf(item, v)) e.mapq = v;
        } else if (item.keyIs("aprpos")) {
            e.hasPos = numberOf(item, e.pos);
        } else if (item.keyIs("aprend")) {
            // Only the presence of a well-formed end is kept; its value is dropped.
            e.hasEnd = numberOf(item, v);
        } else if (item.keyIs("aprrname") && item.value) {
            e.contig = std::string_view(item.value, static_cast<size_t>(item.valueLength));
        }
    }
    return e;
}

// A cheap yes or no over the half-open range, used before any per-point work. An unknown contig or
// an empty range gives false, and `from` is clamped because the keys are 32-bit.
bool hasUpperBoundIn(const ThirdStageShared& shared, int direction, uint32_t contig, uint64_t from, uint64_t to) {
    if (contig >= shared.index[direction].size() || from >= to) return false;
    const auto& groups = shared.index[direction][contig];
    auto it = groups.lower_bound(static_cast<uint32_t>(std::min<uint64_t>(from, UINT32_MAX)));
    return it != groups.end() && it->first < to;
}

// Every point of side `direction` in the groups whose upper bounds lie in
// [from, to), in index order.
template <class Fn>
void forEachPointInReach(const ThirdStageShared& shared, int direction, uint32_t contig, uint64_t from, uint64_t to,
                         Fn&& fn) {
    if (contig >= shared.index[direction].size() || from >= to) return;
    const auto& groups = shared.index[direction][contig];
    const char side = sideLetter(direction);
    for (auto it = groups.lower_bound(static_cast<uint32_t>(std::min<uint64_t>(from, UINT32_MAX)));
         it != groups.end() && it->first < to; ++it) {
        // A group stores its first flat index and its number of points of this side. Points of the
        // other side may lie in between, so the walk counts matches rather than indices.
        uint32_t seen = 0;
        for (size_t idx = it->second.first; seen < it->second.second && idx < shared.flat.size(); ++idx)
            if (shared.flat[idx]->side == side) {
                ++seen;
                fn(static_cast<uint32_t>(idx));
            }
    }
}

// Finds, for each kind and direction, the interval keys that reads of this window could fall into.
// Cursors stay unset, with `any` false, where there is no such key.
IntervalCursors findCursors(const ThirdStageShared& shared, uint32_t contig, uint32_t start, uint32_t end,
                            uint32_t chunkStart, uint32_t bound) {
    IntervalCursors cursors{};
    const uint32_t span = shared.settings.lookBehind;
    // An interval that begins before the window can still cover its reads, so the search starts
    // one largest span earlier: window start 5000 with a span of 620 starts at key 4380, but not
    // before the chunk start.
    const uint32_t lo = std::max(start > span ? start - span : 0u, chunkStart);
    const uint32_t hi = std::min(end, bound);
    if (lo >= hi) return cursors;
    for (size_t kind = 0; kind < 3 && kind < shared.intervals.size(); ++kind)
        for (size_t d = 0; d < 2 && d < shared.intervals[kind].size(); ++d) {
            auto found = shared.intervals[kind][d].find(contig);
            if (found == shared.intervals[kind][d].end()) continue;
            IntervalCursor& c = cursors[kind][d];
            c.first = found->second.lower_bound(lo);
            c.end = found->second.lower_bound(hi);
            c.any = c.first != c.end;
        }
    return cursors;
}

// Joins points near the read with points near its mate. A partner pair that passes ShiftedPairTest
// is stored once and gains one count for each further read pair that reaches it; a failed one is
// remembered in `tried`.
void pairWithMate(ThirdStageShared& shared, uint32_t contig, uint32_t mateContig, uint64_t chunkStart, uint64_t bound,
                  const AcceptedPair& pair, ThirdStageTaskState& state, ThirdStageResult& result) {
    const ThirdStageSettings& s = shared.settings;
    const int d = pair.forward ? 1 : 0;
    // Direction 1 is a forward read and side 'R'. A mate on the same strand (kind 1) needs the
    // same side, a mate on the opposite strand the other one.
    const int mateDir = pair.kind == 1 ? d : 1 - d;
    const uint64_t from = std::max<uint64_t>(uint64_t{pair.readStart} + 1, chunkStart);
    // With a look-back of 620, a forward read at 10000 reaches upper bounds 10001 to 10620, cut at
    // the chunk's bound.
    const uint64_t to = std::min<uint64_t>(uint64_t{pair.readStart} + 1 + s.lookBack[d], bound);
    const uint64_t mateFrom = uint64_t{pair.mateStart} + 1;
    const uint64_t mateTo = std::min<uint64_t>(mateFrom + s.lookBack[mateDir], MAX_MATE_REACH);
    // Both sides must have a group in reach before any state is created or k-mers are built.
    if (!hasUpperBoundIn(shared, d, contig, from, to) ||
        !hasUpperBoundIn(shared, mateDir, mateContig, mateFrom, mateTo))
        return;
    const int count = pair.tumor ? 2 : 3;
    forEachPointInReach(shared, d, contig, from, to, [&](uint32_t i) {
        // Creating this entry even when no partner fails matters: pruneTriedPoints finds the
        // reversed k-mers to drop through the keys of `tried`.
        std::unordered_set<uint32_t>& tried = state.tried[i];
        std::map<uint32_t, BNDIndex*>& made = state.pairs[i];
        ReverseKmerRecord& rc = state.reversed[i];
        PointMtStruct& A = *shared.flat[i];
        // A non-null `words` marks a record already built in an earlier read or window, so the
        // length is then just recomputed.
        const int64_t length =
            rc.words ? int64_t{A.refLen} + A.altLen : buildReverseKmerSet(A, s.pairCheck.k, s.pairCheck.mask, rc);
        if (length < s.pairCheck.minLength) return;
        const int64_t words = static_cast<int64_t>(packedWordCount(static_cast<size_t>(length)));
        const ReversedPoint reversed{rc.words.get(), length, words * BASE_PER_DATA - length, &rc.kmers};
        forEachPointInReach(shared, mateDir, mateContig, mateFrom, mateTo, [&](uint32_t j) {
            // Taking partners with a higher flat index ties each pair to its lower point, so the
            // same two points are not also joined the other way round.
            if (j <= i || tried.count(j)) return;
            auto known = made.find(j);
            if (known != made.end()) {
                ++known->second->support[count];
                return;
            }
            BNDIndex candidate;
            if (ShiftedPairTest(A, *shared.flat[j], reversed, contig, mateContig, shared.groups, s.pairCheck,
                                candidate)) {
                // `made` is a deque, so appending leaves earlier elements in place and the
                // pointers held in `pairs` stay valid.
                BNDIndex& kept = result.made.emplace_back(std::move(candidate));
                ++kept.support[count];
                made.emplace(j, &kept);
            } else {
                tried.insert(j);
            }
        });
    });
}

// Two passes, so that either side may come first on the contig: the first starts from 'R' points
// and looks for an 'L' at or after them, the second does the reverse. Each starting point makes at
// most one insertion per pass, because a true result ends its inner loop.
void pairInsertions(const ThirdStageShared& shared, uint32_t contig, ThirdStageTaskState& state,
                    ThirdStageResult& result) {
    const ThirdStageSettings& s = shared.settings;
    for (auto& [ri, r] : state.unmapped[1])
        for (auto& [li, l] : state.unmapped[0])
            if (pairUnmappedMateBreakpoints(r, l, contig, s.maxInsertionDistance, s.minInsertionSupport,
                                            s.minInsertionAltLen, result.insertions, false))
                break;
    for (auto& [li, l] : state.unmapped[0])
        for (auto& [ri, r] : state.unmapped[1])
            if (pairUnmappedMateBreakpoints(l, r, contig, s.maxInsertionDistance, s.minInsertionSupport,
                                            s.minInsertionAltLen, result.insertions, true))
                break;
}

// Adds the finished bases under the lock and prints when a multiple of 5 % is passed: 9 to 10
// prints, 11 to 14 does not.
void reportProgress(ThirdStageShared& shared, uint64_t done) {
    std::lock_guard<std::mutex> hold(SvCoreMutexes[1]);
    const uint64_t old = shared.progress;
    shared.progress += done;
    const uint64_t total = shared.total;
    if (total == 0) return;  // 100 % against a previous step of 20: no line
    const int before = static_cast<int>(old * 100 / total);
    const int now = static_cast<int>(shared.progress * 100 / total);
    // Past this test `now` is at least 5, so the division in the time estimate cannot be by zero.
    if (now / 5 <= before / 5) return;
    const double elapsed = wallSeconds() - shared.startTime;
    fprintf(stderr, "TNsv 3rd stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB\n",
            now, elapsed, (100 - now) * elapsed / now, static_cast<int>(residentSize() >> 20),
            static_cast<int>(peakRss() >> 20));
}

}  // namespace

void countUnmappedMate(ThirdStageShared& shared, uint32_t contig, uint64_t chunkStart, uint64_t bound,
                       const AcceptedPair& pair, ThirdStageTaskState& state) {
    const ThirdStageSettings& s = shared.settings;
    const int d = pair.forward ? 1 : 0;
    const uint64_t from = std::max<uint64_t>(uint64_t{pair.readStart} + 1, chunkStart);
    // Unlike pairWithMate, this reaches `lookAhead` past the bound, so a point just beyond the
    // chunk end can still serve as a partner for an insertion.
    const uint64_t to = std::min<uint64_t>(uint64_t{pair.readStart} + 1 + s.lookBack[d], s.lookAhead + bound);
    forEachPointInReach(shared, d, contig, from, to, [&](uint32_t idx) {
        BNDIndex& record = state.unmapped[d][idx];
        record.first = shared.flat[idx];
        // Slot 0 counts tumor reads and slot 2 the others; the direction is kept by the choice of
        // map, and both are combined in pairUnmappedMateBreakpoints.
        ++record.support[pair.tumor ? 0 : 2];
    });
}

// Bounds memory over a long chunk. Later reads start at or after `windowEnd` and look up from
// their start + 1, so these points are behind them. `pairs` and `unmapped` are kept because they
// are read after the last window.
void pruneTriedPoints(const ThirdStageShared& shared, uint32_t windowEnd, ThirdStageTaskState& state) {
    for (auto it = state.tried.begin(); it != state.tried.end();) {
        if (upperBound(*shared.flat[it->first]) < windowEnd) {
            state.reversed.erase(it->first);
            it = state.tried.erase(it);
        } else {
            ++it;
        }
    }
}

// Works in 64 bits so that adding the look-ahead to a chunk end near the 32-bit limit cannot wrap.
ChunkWindowPlan planChunkWindows(const ThirdStageSettings& s, uint32_t chunkStart, uint32_t chunkEnd, uint64_t last) {
    ChunkWindowPlan plan;
    plan.stop = uint64_t{chunkEnd} + s.lookAhead;
    // Taking the maximum first keeps the subtraction from going below zero: with a look-behind of
    // 620, chunk start 0 gives 0 and 1000000 gives 999380.
    plan.first = uint64_t{std::max(chunkStart, s.lookBehind)} - s.lookBehind;
    plan.bound = std::min<uint64_t>(last + std::max(s.lookBack[0], s.lookBack[1]) + 1, uint64_t{chunkEnd});
    plan.any = plan.first < plan.stop && plan.first < last;
    return plan;
}

// Filters on the read alone first, then demands evidence that agrees with it. `out` may be partly
// filled when the result is false, so use it only on true.
bool acceptReadPair(const Read& read, uint32_t start, uint32_t end, const char* contig,
                    const std::map<std::string, uint32_t>& filteredReads, const EvidenceIndex& evidence,
                    int32_t tumorSampleId, uint32_t minMapq, AcceptedPair& out) {
    if (read.mapq < minMapq || read.mapq == 255) return false;
    if (!(read.flag & BAM_FPAIRED) || (read.flag & BAM_FUNMAP)) return false;
    // Testing the start, not the overlap, assigns a read to one window even when it spans two.
    if (read.start < start || (read.flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) || read.start >= end) return false;
    if (!filteredReads.empty() && filteredReads.count(read.name)) return false;
    out = AcceptedPair();
    out.forward = !(read.flag & BAM_FREVERSE);
    out.tumor = read.readGroup && read.readGroup->sampleIndex == tumorSampleId;
    out.readStart = read.start;
    // A pair with an unmapped mate needs no evidence line and is accepted here, leaving the mate
    // contig and mate start empty.
    if (read.flag & BAM_FMUNMAP) {
        out.kind = 2;
        return true;
    }
    out.mateStart = read.mateStart;
    auto named = evidence.find(std::string_view(read.name));
    if (named == evidence.end()) return false;
    const VCFCache::Event* match = nullptr;
    int matches = 0;
    for (const VCFCache::Event* e : named->second)
        if (strcmp(e->text, contig) == 0 && e->pos >= 0 && static_cast<uint32_t>(e->pos) == read.start) {
            match = e;
            ++matches;
        }
    // None or several lines for the same name, contig and start are ambiguous, so the read is
    // dropped.
    if (matches != 1) return false;
    const long qualFlag = strtol(match->column(VCFCache::Event::QUAL), nullptr, 10);
    // The QUAL column is read as a flag number and its reverse-strand bit compared with the
    // read's: 16 against a reverse read gives kind 1, 16 against a forward read gives kind 0.
    out.kind = (static_cast<uint32_t>(qualFlag) & BAM_FREVERSE) == uint32_t(read.flag & BAM_FREVERSE) ? 1 : 0;
    const MateEvidence e = readMateEvidence(*match);
    if (e.kind != out.kind || !e.hasEnd || !e.hasPos || e.mapq < 0 || e.tumor != (out.tumor ? 1 : 0)) return false;
    if (e.pos != int64_t{out.mateStart}) return false;
    const int order = e.contig.compare(std::string_view(contig));
    // Takes the pair from one of its two reads, so it is not counted twice: the read at 500 with
    // its mate at 900 passes, the one at 900 with its mate at 500 does not. Across contigs the
    // mate's name must sort later.
    if (!(order > 0 || (order == 0 && read.start < out.mateStart))) return false;
    out.mateContig = e.contig;
    return true;
}

// Credits the pair to each range that holds the read start and, for a mapped mate, also the mate
// start on the right contig. Counts go to the task's own result, keyed by candidate, so other
// tasks are not touched.
void countPairInRanges(const IntervalCursors& cursors, uint32_t mateContig, const AcceptedPair& pair,
                       ThirdStageResult& result) {
    const IntervalCursor& c = cursors[pair.kind][pair.forward ? 1 : 0];
    if (!c.any) return;
    // Keys are the range starts in ascending order, so the walk can stop at the first one past the
    // read start.
    for (auto it = c.first; it != c.end && it->first <= pair.readStart; ++it)
        for (const RPRangeStruct& r : it->second) {
            if (pair.readStart >= r.upBound || !r.pair) continue;
            int slot;
            if (pair.kind == 2) {
                // Unmapped mates use slots 0 and 1 for tumor forward and reverse, 2 and 3 for the
                // others.
                slot = (pair.tumor ? 0 : 2) + (pair.forward ? 0 : 1);
            } else {
                if (r.pair->contig2 != mateContig || pair.mateStart < r.mateLoBound || pair.mateStart >= r.mateUpBound)
                    continue;
                slot = pair.tumor ? 2 : 3;
            }
            ++result.counted[r.pair][static_cast<size_t>(slot)];
        }
}

// Reversing the word order and reverse-complementing each word gives the whole sequence's reverse
// complement without unpacking it. A point shorter than k gets no k-mers.
int64_t buildReverseKmerSet(const PointMtStruct& point, int k, uint64_t mask, ReverseKmerRecord& record) {
    const int64_t n = int64_t{point.refLen} + point.altLen;
    const size_t words = packedWordCount(static_cast<size_t>(n));
    // At least one word is allocated so that the pointer is non-null even for an empty point,
    // since callers use it as the sign that the record is built.
    record.words = std::make_unique<uint64_t[]>(std::max<size_t>(words, 1));
    for (size_t j = 0; j < words; ++j) record.words[j] = reverseComplementWord(point.bases[words - 1 - j]);
    // The unused slots of the last source word end up in front, so k-mers start after them. If a
    // word holds 32 bases, 70 bases take 3 words and leave a pad of 26.
    const int64_t pad = static_cast<int64_t>(words) * BASE_PER_DATA - n;
    record.kmers.clear();
    for (int64_t t = 0; t + k <= n; ++t)
        record.kmers.insert(
            loadPackedBases(record.words.get(), static_cast<uint64_t>(pad + t), static_cast<unsigned>(k)) & mask);
    return n;
}

void scanWindow(ThirdStageShared& shared, VCFCache& mates, ReadCache& reads, uint32_t contig, uint32_t start,
                uint32_t end, uint32_t chunkStart, uint32_t bound, ThirdStageTaskState& state,
                ThirdStageResult& result) {
    const ThirdStageSettings& s = shared.settings;
    ReadCache::ReadList window;
    reads.loadWindow(start, end);
    reads.fetch(start, end, s.readFlagMask, window);
    mates.advance(start, end);
    std::vector<VCFCache::Event*> events;
    mates.query(start, end, events);
    if (events.empty()) return;
    EvidenceIndex evidence;
    // Accepted reads start inside the window and must match the event position, so events that
    // begin earlier are left out. The keys are views into the events, so the index must not
    // outlive them.
    for (const VCFCache::Event* e : events)
        if (e->pos >= 0 && static_cast<uint32_t>(e->pos) >= start)
            evidence[std::string_view(e->column(VCFCache::Event::ID))].push_back(e);

    const IntervalCursors cursors = findCursors(shared, contig, start, end, chunkStart, bound);
    bool candidate[3][2] = {};
    const uint64_t from = std::max<uint64_t>(uint64_t{start} + 1, chunkStart);
    bool anything = false;
    for (int d = 0; d < 2; ++d) {
        // The last read can start at `end` - 1 and looks up to its start + 1 + look-back, so this
        // is the furthest reach of the window: 2620 for a window ending at 2000 with a look-back
        // of 620.
        const uint64_t reach = uint64_t{end} + s.lookBack[d];
        candidate[0][d] = candidate[1][d] = hasUpperBoundIn(shared, d, contig, from, std::min<uint64_t>(reach, bound));
        // Each kind is tested with the limit its handler applies later, the wider one for unmapped
        // mates; a narrower test here would skip reads that still have a point in reach.
        candidate[2][d] = hasUpperBoundIn(shared, d, contig, from, std::min<uint64_t>(reach, s.lookAhead + bound));
        for (int kind = 0; kind < 3; ++kind) anything = anything || candidate[kind][d] || cursors[kind][d].any;
    }
    if (!anything) return;

    const char* contigName = shared.contigs[contig].name;
    for (const Read* read : window) {
        AcceptedPair pair;
        if (!acceptReadPair(*read, start, end, contigName, shared.filteredReads, evidence, s.tumorSampleId, s.minMapq,
                            pair))
            continue;
        uint32_t mateContig = 0;
        if (pair.kind != 2) {
            auto found = shared.contigIndex.find(std::string(pair.mateContig));
            if (found == shared.contigIndex.end()) continue;
            mateContig = found->second;
        }
        // Runs before the clip point test, because a read can support an earlier candidate without
        // any point near it.
        countPairInRanges(cursors, mateContig, pair, result);
        if (!candidate[pair.kind][pair.forward ? 1 : 0]) continue;
        if (pair.kind == 2) {
            if (s.doIns) countUnmappedMate(shared, contig, chunkStart, bound, pair, state);
        } else if (s.doBnd) {
            pairWithMate(shared, contig, mateContig, chunkStart, bound, pair, state, result);
        }
    }
}

// `a` must be the point that comes first. The false and true results steer the caller's loop, so
// the distance test has to come before the length and support tests.
bool pairUnmappedMateBreakpoints(const BNDIndex& a, const BNDIndex& b, uint32_t contig, int32_t maxDistance,
                                 uint32_t minTumorSupport, uint32_t minAltLen,
                                 std::map<uint32_t, std::vector<BNDIndex>>& target, bool swapped) {
    const uint32_t Pa = a.first->position, Pb = b.first->position;
    // Equal positions are left to the unswapped pass, which keeps both passes from making the same
    // insertion.
    if (Pb < Pa || (Pb == Pa && swapped)) return false;
    // Partners come in index order, which is position order within a contig, so all later ones are
    // too far as well.
    if (int64_t{Pb} - Pa > maxDistance) return true;
    if (a.first->altLen < minAltLen || b.first->altLen < minAltLen) return false;
    if (a.support[2] + b.support[2] > 1) return false;
    if (a.support[0] < minTumorSupport || b.support[0] < minTumorSupport) return false;
    // Whatever the pass, `f` is the 'R' record and `g` the 'L' record, so the result has one fixed
    // layout.
    const BNDIndex& f = swapped ? b : a;
    const BNDIndex& g = swapped ? a : b;
    BNDIndex made;
    made.first = f.first;
    made.second = g.first;
    made.contig1 = contig;
    // Both forms give the smaller of the 'L' position and the 'R' position - 1: 'R' at 1000 with
    // 'L' at 1004 gives 999, 'L' at 1000 with 'R' at 1004 gives 1000.
    made.pos1 = swapped ? std::min(Pa, Pb - 1) : std::min(Pb, Pa - 1);
    made.support[0] = f.support[0];
    made.support[2] = f.support[2];
    // Gives the same slot order as countPairInRanges: tumor 'R', tumor 'L', then the other reads
    // in that order.
    made.support[1] = g.support[0];
    made.support[3] = g.support[2];
    target[made.pos1].push_back(std::move(made));
    return true;
}

void thirdStageTask(ThirdStageShared& shared, const VCFCache* mates, ReadCache* reads, uint32_t contig,
                    uint32_t chunkStart, uint32_t chunkEnd, ThirdStageResult& result) {
    const ThirdStageSettings& s = shared.settings;
    const Contig& c = shared.contigs[contig];
    const uint64_t last = static_cast<uint64_t>(std::max(c.length, 0));
    if (mates && reads) {
        // The shared cache is const; advancing through windows changes a cache, so each task works
        // on a copy.
        VCFCache own(*mates);
        own.setContig(c.name);
        if (reads->setContig(c.name)) {
            ThirdStageTaskState state;
            const ChunkWindowPlan plan = planChunkWindows(s, chunkStart, chunkEnd, last);
            const uint64_t lookAheadEnd = plan.stop, B = plan.bound;
            uint64_t V = plan.first;
            if (plan.any) {
                for (;;) {
                    const uint64_t W = V + s.windowLength;
                    const uint32_t w32 = static_cast<uint32_t>(std::min<uint64_t>(W, UINT32_MAX));
                    scanWindow(shared, own, *reads, contig, static_cast<uint32_t>(V), w32, chunkStart,
                               static_cast<uint32_t>(B), state, result);
                    pruneTriedPoints(shared, w32, state);
                    // Tested after the scan, so the window that crosses the chunk's look-ahead or
                    // the contig end is still read.
                    if (W >= lookAheadEnd || W >= last) break;
                    V = W;
                }
            }
            // The pointers refer to elements of `result.made`, so they outlive the task state.
            // Walking the ordered maps gives pairs with the same position a fixed order.
            if (s.doBnd)
                for (auto& [i, partners] : state.pairs)
                    for (auto& [j, pair] : partners) result.breakends[pair->first->position].push_back(pair);
            if (s.doIns) pairInsertions(shared, contig, state, result);
        }
    }
    // Runs even when nothing was scanned, so the total can be reached. Both ends are clipped to
    // the contig: with length 2500000, the chunk from 2000000 to 3000000 adds 500000.
    reportProgress(shared, std::min<uint64_t>(chunkEnd, last) - std::min<uint64_t>(chunkStart, last));
}
