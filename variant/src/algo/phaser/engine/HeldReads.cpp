/*
 * Turns reads that are about to leave the read cache into small records of their own, then mixes
 * them with cache reads so that a region sees one list in cache order. Control enters per shard
 * step: reads ending inside a window are cut against the known sites and ranked among the reads of
 * their start, and region queries later merge them with the live ones. The ranks are shared state
 * between these steps, so the windows must advance in order and the loci must already hold each
 * site a later region asks for.
 */
#include "algo/phaser/engine/HeldReads.h"

#include <algorithm>
#include <cstring>

#include "base/Check.h"

namespace PHASER {

uint32_t cacheEndOf(const Read& read) {
    // A read at 100 with end 100 counts as ending at 101, so the overlap and window tests below
    // still see it as covering one position.
    return read.end == read.start ? read.start + 1 : read.end;
}

HeldRead::HeldRead(const Read& read, uint32_t rank, std::deque<int32_t>& sites) : read_(read), rank_(rank) {
    const size_t nameBytes = read.name ? std::strlen(read.name) + 1 : 0;
    if (nameBytes) {
        name_ = std::make_unique<char[]>(nameBytes);
        std::memcpy(name_.get(), read.name, nameBytes);
    }
    cigar_.resize(size_t(std::max(read.cigarCount, 0)));
    for (size_t k = 0; k < cigar_.size(); ++k) cigar_[k] = cigarOpAt(read.cigar, k);
    // The struct copy still points at the cache's memory; these lines redirect it to the copies
    // owned here. The cut further down uses `read`, not `read_`, because it needs the bases.
    read_.name = name_.get();
    read_.cigar = cigar_.empty() ? nullptr : cigar_.data();
    read_.bases = nullptr;
    read_.quals = nullptr;

    // The walk of getReadEvtThread ends with the last match block: a site
    // after it (in a trailing deletion) is left out, and a thread that needs
    // it fails as getReadEvtThread would.
    uint32_t cutEnd = read.start;
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH);
    while (AlignmentBlockIterator::next(read, it)) cutEnd = it.refEnd;
    // With no match block this stays at the read's start, so all its sites are dropped.
    cutEnd_ = int32_t(cutEnd);
    while (!sites.empty() && sites.back() >= cutEnd_) sites.pop_back();
    ReadEvtThread words;
    getReadEvtThread(read, sites, words);
    // Keeps just the slice the words were made for, so that words_[j] belongs to sites_[j].
    sites_.assign(sites.begin() + std::ptrdiff_t(words.iEvt_s), sites.begin() + std::ptrdiff_t(words.iEvt_e));
    words_ = std::move(words.basequals);
}

void HeldRead::thread(const std::deque<int32_t>& totLocus, ReadEvtThread& out) const {
    // `out` borrows this object's read and name, so it must not outlive it.
    out.read = &read_;
    out.name = read_.name;
    out.start = int32_t(read_.start);
    out.end = int32_t(read_.end);
    out.len = read_.length;
    out.basequals.clear();
    out.iEvt_s = out.iEvt_e = 0;
    if (totLocus.empty()) return;
    // The index range of the positions in [start, end): for positions 90, 100, 150, 200 and a read
    // over [100, 200) it is [1, 3).
    out.iEvt_s = uint64_t(std::lower_bound(totLocus.begin(), totLocus.end(), out.start) - totLocus.begin());
    out.iEvt_e = uint64_t(std::upper_bound(totLocus.begin(), totLocus.end(), out.end - 1) - totLocus.begin());
    if (out.iEvt_s >= out.iEvt_e) return;
    out.basequals.reserve(out.iEvt_e - out.iEvt_s);
    // Both lists ascend, so `j` moves only forward; sites that `totLocus` leaves out are skipped.
    size_t j = 0;
    for (uint64_t i = out.iEvt_s; i < out.iEvt_e; ++i) {
        VARIANT_CHECK(totLocus[i] < cutEnd_, "iEvt == readthread.iEvt_e");
        while (j < sites_.size() && sites_[j] < totLocus[i]) ++j;
        VARIANT_CHECK(j < sites_.size() && sites_[j] == totLocus[i], "held read cut at every site of its span");
        out.basequals.push_back(words_[j]);
    }
}

void HeldReads::hold(const Read& read, uint32_t rank, const std::deque<PhaseEvent>& loci) {
    sites_.clear();
    auto it = std::lower_bound(loci.begin(), loci.end(), int32_t(read.start),
                               [](const PhaseEvent& l, int32_t pos) { return l.pos < pos; });
    for (; it != loci.end() && it->pos < int32_t(read.end); ++it) sites_.push_back(it->pos);
    reads_.push_back(std::make_unique<HeldRead>(read, rank, sites_));
}

void HeldReads::holdEnded(const std::vector<Read*>& fetched, uint32_t to, uint32_t needed,
                          const std::deque<PhaseEvent>& loci) {
    // With needed 500 and to 1000, a read ending at 700 is held, one ending at 500 is not, and one
    // ending at 1200 stays live.
    const auto holdable = [to, needed](const Read* r) {
        const uint32_t e = cacheEndOf(*r);
        return e > needed && e <= to;
    };
    for (size_t a = 0, b = 0; a < fetched.size(); a = b) {
        const uint32_t start = fetched[a]->start;
        bool anyHeld = false;
        for (b = a; b < fetched.size() && fetched[b]->start == start; ++b) anyHeld = anyHeld || holdable(fetched[b]);
        auto group = groups_.find(start);
        if (group == groups_.end()) {
            if (!anyHeld) continue;  // the cache keeps their order
            if (b - a == 1) {
                // The only read of its start left: no later read shares it.
                hold(*fetched[a], 0, loci);
                continue;
            }
            group = groups_.emplace(start, TieGroup{}).first;
        }
        // Every read of the start the cache still has is listed here, in
        // the order placed; those ranked before keep their ranks.
        for (size_t i = a; i < b; ++i) {
            const Read* r = fetched[i];
            const auto ranked = liveRanks_.find(r);
            // Take reads of one start ending at 300, 900 and 400, with needed 350 and to 500. They
            // get ranks 0, 1 and 2; the first is let go, the second stays live and the third is
            // held. When the second is held later, it still has rank 1 and sorts before the third.
            const uint32_t rank = ranked != liveRanks_.end() ? ranked->second : group->second.next++;
            const uint32_t e = cacheEndOf(*r);
            group->second.lastEnd = std::max(group->second.lastEnd, e);
            if (e <= to) {
                // The key is an address the cache may reuse once the read is freed, so the entry
                // must go now.
                if (ranked != liveRanks_.end()) liveRanks_.erase(ranked);
                if (e > needed) hold(*r, rank, loci);
            } else if (ranked == liveRanks_.end()) {
                liveRanks_.emplace(r, rank);
            }
        }
    }
}

// A group goes only when its longest read has ended, live ones included; until then `next` must go
// on counting.
void HeldReads::dropEndedBy(uint32_t pos) {
    std::erase_if(reads_, [pos](const std::unique_ptr<HeldRead>& r) { return r->cacheEnd() <= pos; });
    std::erase_if(groups_, [pos](const auto& g) { return g.second.lastEnd <= pos; });
}

void HeldReads::clear() {
    reads_.clear();
    groups_.clear();
    liveRanks_.clear();
}

void HeldReads::regionReads(const std::vector<Read*>& live, uint32_t heldTo, uint32_t start, uint32_t end,
                            std::vector<RegionRead>& out) const {
    out.clear();
    for (const Read* r : live) {
        // Such a read may still be in the cache although its held form exists; skipping it avoids
        // listing it twice.
        if (cacheEndOf(*r) <= heldTo) continue;
        const auto ranked = liveRanks_.find(r);
        out.push_back({r, nullptr, ranked != liveRanks_.end() ? ranked->second : 0});
    }
    const size_t liveCount = out.size();
    for (const auto& h : reads_)
        if (h->cacheEnd() > start && h->read().start < end) out.push_back({&h->read(), h.get(), h->rank()});
    if (out.size() == liveCount) return;
    // Reads of one start without a held one keep the cache's order (rank 0).
    std::stable_sort(out.begin(), out.end(), [](const RegionRead& x, const RegionRead& y) {
        return x.read->start != y.read->start ? x.read->start < y.read->start : x.rank < y.rank;
    });
}

}  // namespace PHASER
