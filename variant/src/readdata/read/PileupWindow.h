// PileupWindow: the reads of one traversal window seen position by
// position. For each read it gives one PileupEntry per aligned base and per
// deleted position inside the window (base, quality, strand, read, position
// in read, and the kinds of the CIGAR operations at the edges of the
// entry's block), optionally at a sorted set of sites only. The reads' spans
// are clipped for short fragments (clipShortFragment) unless switched off;
// a block's entries stop where the read's bases end (a CIGAR longer than
// the bases). What an entry counts for (quality thresholds, mate overlaps, caps) stays
// with the caller.
//
// No errors. One window per engine; the walks are const and allocate nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/read/Read.h"

struct PileupEntry {
    const Read* read = nullptr;
    uint32_t position = 0;
    // Read offset of the base; at a deleted position the base after the deletion.
    int32_t offset = 0;
    char base = 0;         // the read's letter; 0 at a deleted position
    uint8_t quality = 0;   // the base's Phred quality (0 without qualities); 0 at a deleted position
    bool reverse = false;  // the read maps to the reverse strand
    bool deletion = false;
    // ALIGN_BLOCK_* kind of the operation before the entry's block at its
    // first position and of the one after it at its last position, else 0;
    // a block cut by the window edge has its own kind there.
    uint32_t before = 0, after = 0;
    // Length of the entry's CIGAR operation, and of the one after where `after` is set.
    uint32_t opLength = 0, afterLength = 0;
};

class PileupWindow {
public:
    // Starts the window [from, to) with no sites.
    void reset(uint32_t from, uint32_t to);
    uint32_t from() const { return from_; }
    uint32_t to() const { return to_; }
    // Whether the reads' spans are clipped for short fragments (on by default).
    void setClipShortFragments(bool clip) { clip_ = clip; }

    // The sites: the given positions inside the window, which must be
    // increasing (a trailing end marker at `to` is left out).
    void setSites(const std::vector<uint32_t>& positions);
    void setSites(const std::vector<int32_t>& positions);
    size_t siteCount() const { return sites_.size(); }
    uint32_t site(size_t k) const { return sites_[k]; }
    // Sites before `position` (from <= position <= to), once sites are set.
    uint32_t sitesBefore(uint32_t position) const { return prefix_[position - from_]; }
    // Whether the read's span (unclipped) inside the window holds a site.
    bool touchesSite(const Read& read) const;

    // fn(const PileupEntry&) for every entry of `read` of the ALIGN_BLOCK_MATCH
    // and ALIGN_BLOCK_DEL kinds in `kinds`, in reference order; [lo, hi)
    // narrows the window.
    template <typename Fn>
    void forEachEntry(const Read& read, uint32_t kinds, Fn&& fn) const {
        forEachEntry(read, from_, to_, kinds, fn);
    }
    template <typename Fn>
    void forEachEntry(const Read& read, uint32_t lo, uint32_t hi, uint32_t kinds, Fn&& fn) const {
        walk(read, lo, hi, kinds, [&](uint32_t s, uint32_t e, PileupEntry& entry, const Block& block) {
            if (entry.deletion) {
                for (uint32_t p = s; p < e; ++p) {
                    place(p, s, e, entry, block);
                    fn(static_cast<const PileupEntry&>(entry));
                }
            } else {
                for (uint32_t p = s; p < e; ++p) {
                    place(p, s, e, entry, block);
                    fillBase(p, s, entry, block);
                    fn(static_cast<const PileupEntry&>(entry));
                }
            }
        });
    }
    // fn(site index, const PileupEntry&) for the entries at the sites only.
    template <typename Fn>
    void forEachSiteEntry(const Read& read, uint32_t kinds, Fn&& fn) const {
        if (sites_.empty()) return;
        walk(read, from_, to_, kinds, [&](uint32_t s, uint32_t e, PileupEntry& entry, const Block& block) {
            const uint32_t first = sitesBefore(s), last = sitesBefore(e);
            for (uint32_t k = first; k < last; ++k) {
                const uint32_t p = sites_[k];
                place(p, s, e, entry, block);
                if (!entry.deletion) fillBase(p, s, entry, block);
                fn(size_t(k), static_cast<const PileupEntry&>(entry));
            }
        });
    }

private:
    struct Block {
        const char* seq;
        const uint8_t* quals;
        int32_t readStart;  // read offset at the block's first position in the window
        uint32_t before, after;
    };

    // blockFn(s, e, entry, block) for every non-empty block of a kind in
    // `kinds` inside [lo, hi), the read's span clipped for short fragments,
    // a block of bases cut where the read's bases end; the entry holds what
    // is the same over the block.
    template <typename BlockFn>
    void walk(const Read& read, uint32_t lo, uint32_t hi, uint32_t kinds, BlockFn&& blockFn) const {
        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(read, it, lo, hi, kinds & (ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL));
        if (clip_) clipShortFragment(read, it);
        if (it.winStart >= it.winEnd) return;
        PileupEntry entry;
        entry.read = &read;
        entry.reverse = (read.flag & BAM_FREVERSE) != 0;
        Block block{read.getSeq(), read.getQual(), 0, 0, 0};
        while (AlignmentBlockIterator::next(read, it)) {
            const uint32_t s = it.refStart > it.winStart ? it.refStart : it.winStart;
            uint32_t e = it.refEnd < it.winEnd ? it.refEnd : it.winEnd;
            if (s >= e) continue;
            entry.deletion = it.opBit == ALIGN_BLOCK_DEL;
            entry.opLength = it.opLength;
            entry.afterLength =
                it.opIndex < read.cigarCount ? cigarOpLength(cigarOpAt(read.cigar, size_t(it.opIndex))) : 0;
            block.before = it.prevBit;
            block.after = it.nextBit;
            if (entry.deletion) {
                block.readStart = it.readStart;
                entry.offset = it.readStart;
                entry.base = 0;
                entry.quality = 0;
            } else {
                block.readStart = it.readStart + int32_t(s - it.refStart);
                const int64_t left = int64_t(read.length) - block.readStart;
                if (left < int64_t(e - s)) {
                    if (left <= 0) continue;
                    e = s + uint32_t(left);
                    block.after = 0;
                }
            }
            blockFn(s, e, entry, block);
        }
    }

    // The position of an entry in the block [s, e) and its edge kinds.
    static void place(uint32_t p, uint32_t s, uint32_t e, PileupEntry& entry, const Block& block) {
        entry.position = p;
        entry.before = p == s ? block.before : 0;
        entry.after = p + 1 == e ? block.after : 0;
    }
    // The offset, base and quality of the entry at p of a block of bases from s.
    static void fillBase(uint32_t p, uint32_t s, PileupEntry& entry, const Block& block) {
        entry.offset = block.readStart + int32_t(p - s);
        entry.base = block.seq[entry.offset];
        entry.quality = block.quals ? block.quals[entry.offset] : 0;
    }

    template <typename Int>
    void fillSites(const std::vector<Int>& positions);
    void addSite(int64_t position);

    uint32_t from_ = 0, to_ = 0;
    bool clip_ = true;
    std::vector<uint32_t> sites_;
    std::vector<uint32_t> prefix_;  // sites before each window offset (to - from + 1), once sites are set
};
