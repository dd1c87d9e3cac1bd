/*
 * Decides which reads of one window are duplicates. run() counts the reads, pairs the mates held
 * in memory and turns the rest into fragments or into pair entries completed from score lines.
 * decide() then sorts and marks the pairs and judges the fragments against the ends of the kept
 * pairs, so the pairs must be settled first. A WindowDecision serves one window and is then
 * dropped; counters, histograms and mate fixes belong to the caller's state and carry on across
 * windows.
 */
#include "algo/dedup/DuplicateFinder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "algo/dedup/MateInfo.h"
#include "algo/dedup/OpticalDuplicates.h"
#include "algo/dedup/ScoreInfo.h"
#include "algo/dedup/LocusStat.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"

int32_t dedupFivePrime(const Read& read, int32_t clip) {
    if (clip) return unclippedFivePrime(read);
    // end is exclusive: a reverse read covering [100, 250) has its 5' base at 249.
    return (read.flag & 0x10) ? int32_t(read.end) - 1 : int32_t(read.start);
}

namespace {

using Counter = DedupLibraryCounters;

class WindowDecision {
public:
    WindowDecision(const DuplicateFinderState& state, const WindowRange& range, std::set<const Read*>& duplicates)
        : s_(state), range_(range), duplicates_(duplicates) {}

    void run(const std::vector<Read*>& reads, uint32_t mask);

private:
    // Reads without a read group, and all reads when no map is given, fall into library 0, so the
    // counters need at least one element.
    int32_t library(const Read& read) const {
        if (!s_.libraryOfReadGroup || !read.readGroup) return 0;
        return (*s_.libraryOfReadGroup)[size_t(read.readGroup->index)];
    }
    Counter& counters(int32_t library) { return (*s_.counters)[size_t(library)]; }
    uint32_t fivePrime(const Read& read) const { return uint32_t(dedupFivePrime(read, s_.params->clip)); }
    void count(const Read& read);
    void addHeldPair(const Read& a, const Read& b);
    // A candidate left after pairing: a fragment, a pair entry with its far
    // mate's score line, an incomplete entry, or nothing.
    void addSingle(const Read& read);
    void addFarPair(const Read& read, const ScoreInfoRecord* mate);
    // Marks the pairs, then the fragments.
    void decide();

    const DuplicateFinderState& s_;
    const WindowRange& range_;
    std::set<const Read*>& duplicates_;
    int32_t contig_ = 0;
    std::map<const Read*, int32_t> windowIndex_;
    std::vector<DupPairEntry> pairs_;
    std::vector<const Read*> fragments_;
};

void WindowDecision::count(const Read& read) {
    // The same test as WindowRange::owns: reads loaded only as neighbours of the window are not
    // counted.
    if (read.start < range_.lowerBound || read.start >= range_.hi || read.end <= range_.lo) return;
    Counter& c = counters(library(read));
    ++c[Counter::READS];
    // Counted on top of the classes below, not instead of them.
    if (read.tid != read.mateTid && read.tid >= 0 && read.mateTid >= 0) ++c[Counter::CHIMERIC_PAIRED];
    // The first matching class wins, so an owned read adds to just one of the five: a secondary
    // read that failed QC counts as QCFAIL only. A paired read whose mate is unmapped ends up in
    // UNPAIRED.
    if (read.flag & 0x200) {
        ++c[Counter::QCFAIL];
    } else if (read.flag & 0x900) {
        ++c[Counter::SECONDARY_SUPPLEMENTARY];
    } else if (read.flag & 0x4) {
        ++c[Counter::UNMAPPED];
    } else if ((read.flag & 0x1) && !(read.flag & 0x8)) {
        ++c[Counter::PAIRED];
    } else {
        ++c[Counter::UNPAIRED];
    }
}

void WindowDecision::addHeldPair(const Read& a, const Read& b) {
    const uint32_t pa = fivePrime(a), pb = fivePrime(b);
    const Read& first = pa <= pb ? a : b;
    const Read& second = pa <= pb ? b : a;
    DupPairEntry entry;
    entry.library = library(a);
    entry.contig = second.tid;
    entry.pos1 = std::min(pa, pb);
    entry.pos2 = std::max(pa, pb);
    entry.score = baseQualityScore(first) + baseQualityScore(second);
    entry.index = windowIndex_[&first];
    entry.first = &first;
    entry.second = &second;
    // A forward first end with a reverse second end gives 0 | 2 = 2.
    entry.orientation = uint8_t(((first.flag & 0x10) ? 1 : 0) | ((second.flag & 0x10) ? 2 : 0));
    pairs_.push_back(entry);
}

void WindowDecision::addFarPair(const Read& read, const ScoreInfoRecord* mate) {
    const int32_t mateContig = read.mateTid;
    const uint32_t r = fivePrime(read);
    uint32_t m = 0;
    // Without a score line m stays 0 and the entry is flagged incomplete below, which keeps
    // decide() from matching it by that position.
    if (mate) {
        m = s_.params->clip      ? uint32_t(mate->unclippedPos)
            : (read.flag & 0x20) ? uint32_t(mate->end - 1)
                                 : read.mateStart;
    }
    // Puts the two ends in the order addHeldPair() uses. On one contig, a read at 900 with its
    // mate at 400 gives pos1 400 and pos2 900. With no score line on the same contig, the read
    // stays first.
    const bool mateFirst = mateContig < contig_ || (mate && mateContig == contig_ && r > m);
    const uint8_t readReverse = (read.flag & 0x10) ? 1 : 0, mateReverse = (read.flag & 0x20) ? 1 : 0;
    DupPairEntry entry;
    entry.library = library(read);
    // Holds the mate's contig even when the mate becomes the first end; the other end lies on the
    // window's contig, so this is the one that tells pairs apart.
    entry.contig = mateContig;
    if (mateFirst) {
        entry.pos1 = m;
        entry.pos2 = r;
        entry.second = &read;
        entry.orientation = uint8_t(mateReverse | readReverse << 1);
        // The index belongs to the first end, as in addHeldPair(); here that is the far mate, so
        // it comes from the score line.
        entry.index = mate ? mate->index : 0;
    } else {
        entry.pos1 = r;
        entry.pos2 = m;
        entry.first = &read;
        entry.orientation = uint8_t(readReverse | mateReverse << 1);
        entry.index = windowIndex_[&read];
    }
    entry.score = baseQualityScore(read) + (mate ? mate->score : 0);
    entry.incomplete = mate ? 0 : 1;
    pairs_.push_back(entry);
}

void WindowDecision::addSingle(const Read& read) {
    const bool fixing = s_.mateFixes != nullptr;
    // With mate fixing on, the read's own mate-unmapped bit may be out of date, so the choice
    // waits for the score line.
    if (!(read.flag & 0x1) || (!fixing && (read.flag & 0x8))) {
        fragments_.push_back(&read);
        return;
    }
    const bool sameOrUnknown = read.tid == read.mateTid || read.tid < 0 || read.mateTid < 0;
    // A mate recorded this near that was not paired in the window is not looked up. With a
    // threshold of 600, a read at 1000 with its mate at 1599 becomes a fragment, while a mate at
    // 1600 goes on to the lookup. The cast makes an all-ones mateStart count as -1 rather than
    // about four billion.
    if (sameOrUnknown &&
        std::llabs(int64_t(read.start) - int64_t(int32_t(read.mateStart))) < s_.params->pairStartDistThr) {
        fragments_.push_back(&read);
        return;
    }
    const ScoreInfoRecord* mate = s_.mateInfo ? s_.mateInfo->lookup(read) : nullptr;
    if (fixing) {
        // Recorded before the returns below, so that an unmapped read, which is not judged as a
        // duplicate, still gets its mate fields corrected.
        if (mate) fixMateFromScore(*s_.mateFixes, read, *mate, range_);
        if (read.flag & 0x4) return;
        if (!mate || (mate->flags & 0x4)) {
            fragments_.push_back(&read);
            return;
        }
    }
    addFarPair(read, mate);
}

// The first held read of an entry and the start of its first end.
const Read* heldRead(const DupPairEntry& e) {
    return e.first ? e.first : e.second;
}

uint32_t firstEndStart(const DupPairEntry& e) {
    // When the first end is the far mate, its start is known only from the held read's mateStart.
    return e.first ? e.first->start : e.second->mateStart;
}

void WindowDecision::decide() {
    const bool byName = s_.params->outputDupReadName != 0;
    // Groups equal pairs and puts the one to keep last. Scores rise, but ties fall by start and
    // index: equal pairs with scores 50, 70, 70 and, all else equal, indexes 4, 9, 3 end with
    // index 3, which is kept. With byName, names decide before start and index, and the smallest
    // name is kept.
    std::sort(pairs_.begin(), pairs_.end(), [byName](const DupPairEntry& a, const DupPairEntry& b) {
        if (a.library != b.library) return a.library < b.library;
        if (a.pos1 != b.pos1) return a.pos1 < b.pos1;
        if (a.orientation != b.orientation) return a.orientation < b.orientation;
        if (a.contig != b.contig) return a.contig < b.contig;
        if (a.pos2 != b.pos2) return a.pos2 < b.pos2;
        if (a.score != b.score) return a.score < b.score;
        const int names = strcmp(heldRead(a)->name, heldRead(b)->name);
        if (byName && names != 0) return names > 0;
        if (firstEndStart(a) != firstEndStart(b)) return firstEndStart(a) > firstEndStart(b);
        if (a.index != b.index) return a.index > b.index;
        return names > 0;
    });
    for (size_t i = 1; i < pairs_.size(); ++i) {
        const DupPairEntry &p = pairs_[i - 1], &q = pairs_[i];
        // Marks the earlier of two equal neighbours, so the last of a group survives. An
        // incomplete entry has a 0 in place of its unknown end, and two such entries could look
        // equal without being so.
        if (p.library == q.library && p.contig == q.contig && p.pos1 == q.pos1 && p.pos2 == q.pos2 &&
            p.orientation == q.orientation && !p.incomplete && !q.incomplete)
            pairs_[i - 1].duplicate = 1;
    }
    std::map<int32_t, int64_t> optical;
    std::map<int32_t, std::set<std::pair<uint32_t, int>>> pairEnds;
    size_t groupStart = 0;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        const DupPairEntry& e = pairs_[i];
        // An unmarked entry closes its group, which spans groupStart to i: with groupStart 4 and i
        // 6 the size is 3. A lone pair has size 1 and is not checked for optical duplicates.
        if (!e.duplicate) {
            const size_t size = i + 1 - groupStart;
            if (s_.opticalDistance >= 1 && size >= 2) {
                const int32_t c = countOpticalDuplicates(&pairs_[groupStart], int32_t(size), range_.lowerBound,
                                                         range_.lo, range_.hi, s_.opticalDistance);
                const int32_t lib = pairs_[groupStart].library;
                optical[lib] += c;
                // Groups without an optical duplicate leave no trace in the histogram.
                if (c >= 1 && s_.opticalHistograms) (*s_.opticalHistograms)[size_t(lib)].add(double(c));
            }
            groupStart = i + 1;
        }
        if (e.duplicate) {
            if (e.first) duplicates_.insert(e.first);
            if (e.second) duplicates_.insert(e.second);
        } else {
            // The key carries no contig, so only ends of held reads go in; a far mate's position
            // on another contig could otherwise match a fragment here.
            if (e.first) pairEnds[e.library].insert({e.pos1, e.orientation & 1});
            if (e.second) pairEnds[e.library].insert({e.pos2, (e.orientation >> 1) & 1});
        }
    }
    for (const auto& [lib, c] : optical) counters(lib)[Counter::OPTICAL_DUP] += c;

    std::vector<DupFragmentEntry> entries;
    for (const Read* read : fragments_) {
        DupFragmentEntry f;
        f.library = library(*read);
        f.pos = fivePrime(*read);
        f.strand = (read->flag & 0x10) ? 1 : 0;
        const bool mateUnknown = read->mateTid < 0 || (read->flag & 0x8);
        const auto ends = pairEnds.find(f.library);
        // Such a fragment loses to the pair whatever its score, and needs no entry. A fragment
        // with a mapped mate is exempt.
        if (mateUnknown && ends != pairEnds.end() && ends->second.count({f.pos, f.strand})) {
            duplicates_.insert(read);
            continue;
        }
        f.score = baseQualityScore(*read);
        f.index = windowIndex_[read];
        f.mateMapped = mateUnknown ? 0 : 1;
        f.read = read;
        entries.push_back(f);
    }
    // Within one position and strand, fragments with a mapped mate sort after the others, and the
    // best score comes last in each part.
    std::sort(entries.begin(), entries.end(), [byName](const DupFragmentEntry& a, const DupFragmentEntry& b) {
        if (a.library != b.library) return a.library < b.library;
        if (a.pos != b.pos) return a.pos < b.pos;
        if (a.strand != b.strand) return a.strand < b.strand;
        if (a.mateMapped != b.mateMapped) return a.mateMapped < b.mateMapped;
        if (a.score != b.score) return a.score < b.score;
        if (byName) return strcmp(a.read->name, b.read->name) > 0;
        return a.index > b.index;
    });
    for (size_t i = 1; i < entries.size(); ++i) {
        const DupFragmentEntry &p = entries[i - 1], &q = entries[i];
        // Only fragments with an unknown mate are marked. One scoring 80 is marked when a fragment
        // with a mapped mate scoring 30 follows it, and that one stays unmarked.
        if (p.library == q.library && p.pos == q.pos && p.strand == q.strand && !p.mateMapped)
            duplicates_.insert(p.read);
    }
}

void WindowDecision::run(const std::vector<Read*>& reads, uint32_t mask) {
    if (reads.empty()) return;
    contig_ = reads.front()->tid;
    // Counts the reads starting before lo, which relies on coordinate order. Indexes are then
    // relative to the first read at or after lo: with k = 3, the read at n = 3 gets 0 and the one
    // at n = 1 gets -2.
    int32_t k = 0;
    while (size_t(k) < reads.size() && reads[size_t(k)]->start < range_.lo) ++k;
    std::vector<Read*> candidates;
    for (size_t n = 0; n < reads.size(); ++n) {
        const Read& read = *reads[n];
        count(read);
        if (!(read.flagWord() & mask)) candidates.push_back(reads[n]);
        windowIndex_[&read] = int32_t(n) - k;
    }
    const bool fixing = s_.mateFixes != nullptr;
    std::vector<Read*> pairs;
    // Without fixing, reads flagged mate-unmapped are not paired by name; with fixing that bit is
    // ignored, since it may be what needs correcting.
    removeMateOverlapsDedup(candidates, pairs, fixing ? 0 : 0x8);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const Read &a = *pairs[i], &b = *pairs[i + 1];
        if (fixing) {
            fixMatePair(*s_.mateFixes, a, b, range_);
            if ((a.flag & 0x4) || (b.flag & 0x4)) {
                // The mapped end goes back to be judged alone, so this loop must finish before the
                // one over the candidates.
                if (!(a.flag & 0x4)) candidates.push_back(pairs[i]);
                if (!(b.flag & 0x4)) candidates.push_back(pairs[i + 1]);
                continue;
            }
        }
        addHeldPair(a, b);
    }
    for (const Read* read : candidates) addSingle(*read);
    decide();
}

}  // namespace

void findDuplicates(const DuplicateFinderState& state, const WindowRange& range, const std::vector<Read*>& reads,
                    uint32_t mask, std::set<const Read*>& duplicates) {
    WindowDecision(state, range, duplicates).run(reads, mask);
}
