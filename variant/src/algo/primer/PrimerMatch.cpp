// Amplicon matching of TrimPrimer: the full-fragment match within the
// tolerance, the rescue alignment of soft-clipped primers and the end-by-end
// fallback.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/assembler/sw/SmithWaterman.h"
#include "algo/primer/ReadLite.h"
#include "algo/primer/TrimPrimer.h"
#include "readdata/read/Read.h"

namespace {

constexpr uint32_t SKIPPED_FLAGS = BAM_FUNMAP | BAM_FSECONDARY | BAM_FSUPPLEMENTARY;
// Least number of bases that the clip, the primer and their aligned span must each have in a
// rescue; shorter pieces align too easily by chance.
constexpr int32_t MIN_RESCUE_LENGTH = 4;

// Subtracts the smaller from the larger, as a plain unsigned a - b would wrap for a < b: 98 and
// 100 give 2 either way round.
uint32_t absDiff(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

// The fragment a read stands for: itself when unpaired, from the mate's start
// for a reverse mate, over the insert size for a forward one.
void fragmentOf(const ReadLite& read, uint32_t& start, uint32_t& end) {
    const uint32_t flag = read.flag();
    if (!(flag & BAM_FPAIRED)) {
        start = read.start();
        end = read.end();
    } else if (flag & BAM_FREVERSE) {
        start = read.mateStart();
        end = read.end();
    } else {
        start = read.start();
        // An insert size of 0 gives an empty fragment, which the fragStart < fragEnd test in
        // matchRead keeps out of the full match.
        end = read.start() + uint32_t(read.insertSize());
    }
}

// Whether the mate can be used to place the other end of the fragment: it must be mapped, on the
// opposite strand and on a contig of the same name. A null name gives false before strcmp could
// see it.
bool pairPlaced(const ReadLite& read) {
    const uint32_t flag = read.flag();
    if (!(flag & BAM_FPAIRED) || (flag & BAM_FMUNMAP)) return false;
    if (bool(flag & BAM_FREVERSE) == bool(flag & BAM_FMREVERSE)) return false;
    const char* mate = read.mateContigName();
    const char* own = read.contigName();
    return mate && own && strcmp(mate, own) == 0;
}

// Calls visit(amplicon, dS, dE) for the candidates of [from, to) in key order:
// the walk stops at the first amplicon starting at or after `hi` and passes
// over those ending at or before `lo`; dS and dE are the distances of the
// PCR bounds from the fragment's.
template <class Visit>
void forEachCandidate(AmpliconPositions::const_iterator from, AmpliconPositions::const_iterator to, uint32_t lo,
                      uint32_t hi, uint32_t fragStart, uint32_t fragEnd, Visit visit) {
    for (auto it = from; it != to; ++it) {
        const Amplicon* a = it->second;
        if (a->pcrStart >= hi) break;
        if (a->pcrEnd <= lo) continue;
        visit(a, absDiff(a->pcrStart, fragStart), absDiff(a->pcrEnd, fragEnd));
    }
}

}  // namespace

// Tries the whole fragment first and falls back to single ends when that fails. `ends` tells the
// caller which sides to trim, and best_ holds rescued insert bounds for bam1_trim. Both are reset
// before the first return, since a best_ left from an earlier read would move the cut of this one.
const Amplicon* TrimPrimer::matchRead(const ReadLite& read, int& ends) {
    ends = MATCH_BOTH;
    best_ = RescueMatch();
    if ((read.flag() & SKIPPED_FLAGS) || read.length() == 0) {
        if (counting()) ++stat.skipped;
        return nullptr;
    }
    // findAmplicon takes the contig from this member, so it must be set before the first search.
    readContig_ = read.contigName();
    const bool pairOk = pairPlaced(read);
    uint32_t fragStart = 0;
    uint32_t fragEnd = 0;
    fragmentOf(read, fragStart, fragEnd);
    const Amplicon* found = nullptr;
    if (!(read.flag() & BAM_FPAIRED) || (pairOk && fragStart < fragEnd))
        found = findAmplicon(read, fragStart, fragEnd, MATCH_BOTH, advancedMatch);
    if (found) {
        if (counting()) countMatch(found, found, pairOk, MATCH_BOTH);
        return found;
    }
    const Amplicon* first = nullptr;
    const Amplicon* second = nullptr;
    // With match_mode 1 the single ends are looked up for the statistics alone; the caller gets
    // null, as for an unmatched read.
    if (matchMode >= 1) {
        if (counting()) {
            matchEnds(read, pairOk, ends, first, second);
            countMatch(first, second, pairOk, ends);
        }
        return nullptr;
    }
    matchEnds(read, pairOk, ends, first, second);
    if (counting()) countMatch(first, second, pairOk, ends);
    // With trim_mode 1 one matched end is enough to trim both sides. This comes after countMatch,
    // so the statistics still see `ends` as matchEnds set it.
    if (trimMode == 1) ends = MATCH_BOTH;
    return first ? first : second;
}

// Looks up each fragment end by itself as a zero-length fragment, so the window reaches alignTol
// to both sides of that point. Rescue level 0 leaves best_ empty, and bam1_trim then uses the
// amplicon's own insert bounds. For a pair, `first` belongs to the read's own end and `second` to
// the mate's.
void TrimPrimer::matchEnds(const ReadLite& read, bool pairOk, int& ends, const Amplicon*& first,
                           const Amplicon*& second) {
    if (!(read.flag() & BAM_FPAIRED)) {
        ends = MATCH_NONE;
        first = findAmplicon(read, read.start(), read.start(), MATCH_START, 0);
        if (first) ends = MATCH_START;
        second = findAmplicon(read, read.end(), read.end(), MATCH_END, 0);
        // The end side is added when it agrees with the start or stands alone. Two different
        // amplicons leave MATCH_START, because the caller goes on with `first`, which was chosen
        // by its start.
        if (second && (!first || first == second)) ends += MATCH_END;
        return;
    }
    uint32_t fragStart = 0;
    uint32_t fragEnd = 0;
    fragmentOf(read, fragStart, fragEnd);
    const bool reverse = read.flag() & BAM_FREVERSE;
    const uint32_t own = reverse ? fragEnd : fragStart;
    const uint32_t other = reverse ? fragStart : fragEnd;
    // Names the read's own side even when the mate's end alone finds an amplicon; that amplicon's
    // bounds are then applied to the own side.
    ends = reverse ? MATCH_END : MATCH_START;
    first = findAmplicon(read, own, own, ends, 0);
    second = pairOk ? findAmplicon(read, other, other, reverse ? MATCH_START : MATCH_END, 0) : nullptr;
}

// Picks the nearest amplicon with a PCR bound in the window; `wanted` decides which distances
// count. With a tolerance of 5 and a fragment of 100-300 the window is 95-305: an amplicon at
// 98-303 scores 2 + 3 = 5 and beats one at 104-304 with 4 + 4 = 8. On a tie the first in key order
// stays.
const Amplicon* TrimPrimer::findAmplicon(const ReadLite& read, uint32_t fragStart, uint32_t fragEnd, int wanted,
                                         int rescueLevel) {
    if (!readContig_) return nullptr;
    // Neighbouring reads mostly share a contig, so the last lookup is kept. The cached pointer
    // leads into the table's index and holds as long as that index is not reloaded.
    if (!cachedPositions_ || cachedContig_ != readContig_) {
        const auto it = table_->index.find(readContig_);
        if (it == table_->index.end()) {
            cachedContig_.clear();
            cachedPositions_ = nullptr;
            return nullptr;
        }
        cachedContig_ = it->first;
        cachedPositions_ = &it->second;
    }
    const uint32_t tol = uint32_t(alignTol);
    // Held at 0: with fragStart 3 and a tolerance of 5 the unsigned difference would wrap to a
    // huge position.
    const uint32_t lo = fragStart >= tol ? fragStart - tol : 0;
    const uint32_t hi = fragEnd + tol;
    const auto from = cachedPositions_->lower_bound(lo);
    const auto to = cachedPositions_->upper_bound(hi);
    if (from == to) return nullptr;
    const Amplicon* best = nullptr;
    uint32_t bestScore = 0;
    forEachCandidate(from, to, lo, hi, fragStart, fragEnd, [&](const Amplicon* a, uint32_t dS, uint32_t dE) {
        uint32_t score = 0;
        bool acceptable = false;
        if (wanted == MATCH_END) {
            score = dE;
            acceptable = dE <= tol;
        } else if (wanted == MATCH_START) {
            score = dS;
            acceptable = dS <= tol;
        } else {
            score = dS + dE;
            acceptable = dS <= tol && dE <= tol;
        }
        // An amplicon can come up twice, under its start and under its end; with the strict < the
        // second visit changes nothing.
        if (acceptable && (!best || score < bestScore)) {
            best = a;
            bestScore = score;
        }
    });
    if (!best && wanted == MATCH_BOTH && rescueLevel != 0) return rescue(read, fragStart, fragEnd, from, to, lo, hi);
    return best;
}

// Explains a fragment end too far from the amplicon by primer bases hidden in the read's soft
// clip. One end must be within the tolerance; on the other side the clip is aligned to the primer,
// and the place of the primer in the clip gives the insert bound. The winner stays in best_ for
// bam1_trim.
const Amplicon* TrimPrimer::rescue(const ReadLite& read, uint32_t fragStart, uint32_t fragEnd,
                                   AmpliconPositions::const_iterator from, AmpliconPositions::const_iterator to,
                                   uint32_t lo, uint32_t hi) {
    const uint32_t tol = uint32_t(alignTol);
    int32_t leading = 0;
    int32_t trailing = 0;
    read.softClipLengths(leading, trailing);
    forEachCandidate(from, to, lo, hi, fragStart, fragEnd, [&](const Amplicon* a, uint32_t dS, uint32_t dE) {
        if (dS > tol && dE > tol) return;
        const bool startSide = leading > 0 && dS > tol;
        const bool endSide = !startSide && trailing > 0 && dE > tol;
        if (!startSide && !endSide) return;
        const char* bases = read.bases();
        const char* segment = startSide ? bases : bases + (read.length() - trailing);
        const int32_t segmentLength = startSide ? leading : trailing;
        const uint32_t primerOffset = startSide ? 0 : a->insertEnd - a->pcrStart;
        const int32_t primerLength =
            int32_t(startSide ? a->insertStart - a->pcrStart : a->pcrEnd - a->insertEnd);
        if (std::min(segmentLength, primerLength) < MIN_RESCUE_LENGTH) return;
        if (a->bases.size() < size_t(primerOffset) + size_t(primerLength)) return;
        int32_t offset = 0;
        const int32_t matchLength = alignClip(read, segment, segmentLength, a->bases.data() + primerOffset,
                                              primerLength, startSide ? 'L' : 'R', startSide ? dS : dE, offset);
        if (matchLength < MIN_RESCUE_LENGTH) return;
        candidate_.amplicon = a;
        if (startSide) {
            // The clip's first base would stand at start - leading. With start 120, leading 20,
            // offset 2 and match length 15 the primer ends at 120 + 2 + 15 - 20 = 117, the new
            // insert start. The sum is signed, as a clip at the contig's start can reach below 0.
            const int64_t shifted = int64_t(read.start()) + offset + matchLength - leading;
            candidate_.insertStart = shifted < 0 ? 0 : uint32_t(shifted);
            candidate_.insertEnd = std::max(candidate_.insertStart, a->insertEnd);
            candidate_.startDistance = 0;
            candidate_.endDistance = int32_t(dE);
        } else {
            // The trailing clip begins at the read's end, so end 280 and offset 3 give an insert
            // end of 283. The max below keeps the insert from ending before it starts.
            const int64_t shifted = int64_t(read.end()) + offset;
            const uint32_t b = shifted < 0 ? 0 : uint32_t(shifted);
            candidate_.insertStart = a->insertStart;
            candidate_.insertEnd = std::max(a->insertStart, b);
            candidate_.startDistance = int32_t(dS);
            candidate_.endDistance = 0;
        }
        // The rescued side has distance 0, so candidates compete by the side that was already
        // within the tolerance.
        const int64_t score = int64_t(candidate_.startDistance) + candidate_.endDistance;
        if (!best_.amplicon || score < int64_t(best_.startDistance) + best_.endDistance) best_ = candidate_;
    });
    return best_.amplicon;
}

// Returns how many clip bases the primer alignment spans, or 0 when that is too short or the
// offset is negative. `offset` is written even then, so the caller tests the length first. The
// aligner and the CIGAR buffer are members reused between calls, so one object must not align on
// two threads at once.
int32_t TrimPrimer::alignClip(const ReadLite& read, const char* segment, int32_t segmentLength, const char* primer,
                              int32_t primerLength, char side, uint32_t distance, int32_t& offset) {
    if (!aligner_) aligner_ = std::make_unique<SMITHWATERMAN::SWPairwiseAlignment>(SW_OVERHANG_CLIP);
    swCigar_.clear();
    SWResult result(&swCigar_);
    aligner_->align(result, segment, segmentLength, primer, primerLength, table_->swParams);
    int32_t matchLength = 0;
    for (const CigarOp op : swCigar_)
        if (cigarCodeConsumesReference(cigarOpCode(op))) matchLength += int32_t(cigarOpLength(op));
    offset = result.alignmentOffset;
    if (matchLength < MIN_RESCUE_LENGTH || offset < 0) return 0;
    if (ampliconSwDebug()) {
        const std::string cigar = cigarToString(swCigar_);
        fprintf(stderr, "%c %d\t%s new cigar %s wr1 %d match len %d\n", side, int(distance), read.name(),
                cigar.c_str(), offset, matchLength);
        // The two rows are shifted until aligned bases stand under each other: with offset 0 and
        // CIGAR 3S12M, three primer bases hang over the left edge and the clip is indented by 3.
        int32_t readIndent = 0;
        if (offset == 0 && !swCigar_.empty() && cigarOpCode(swCigar_.front()) == CIGAR_SOFT_CLIP)
            readIndent = int32_t(cigarOpLength(swCigar_.front()));
        int32_t primerIndent = offset;
        if (!swCigar_.empty() && cigarOpCode(swCigar_.front()) == CIGAR_INS)
            primerIndent -= int32_t(cigarOpLength(swCigar_.front()));
        fprintf(stderr, "%*s%.*s\n", readIndent, "", int(segmentLength), segment);
        fprintf(stderr, "%*s%.*s\n", primerIndent > 0 ? primerIndent : 0, "", int(primerLength), primer);
    }
    return matchLength;
}
