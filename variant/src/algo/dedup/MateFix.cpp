/*
 * Works out corrected flags and template lengths for reads whose mate is either held in memory or
 * known from a score line. The results go into a map keyed by read, and the reads themselves stay
 * unchanged. collectMateFixes() handles held pairs first and then looks up the far mates of the
 * reads left over.
 */
#include "algo/dedup/MateFix.h"

#include <cstdlib>

#include "algo/dedup/MateInfo.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegmentLayout.h"

bool WindowRange::owns(const Read& read) const {
    return read.start >= lowerBound && read.start < hi && read.end > lo;
}

void fixMatePair(MateFixMap& fixes, const Read& a, const Read& b, const WindowRange& range) {
    // The length is computed from p's side and negated for the other end: t = 300 gives p 300 and
    // o -300.
    const Read& p = (b.flag & 0x40) ? b : a;
    const Read& o = &p == &a ? b : a;
    uint16_t fp = p.flag, fo = o.flag;
    syncMateFlags(fp, fo);
    const int32_t t = int32_t(calcTemplateLength(p.tid, p.flag, p.start, p.end, o.tid, o.flag, o.start, o.end));
    // An entry is made only for an owned read whose flag or length really changes.
    if ((fp != p.flag || t != p.insertSize) && range.owns(p)) fixes[&p] = MateFix{fp, t};
    if ((fo != o.flag || -t != o.insertSize) && range.owns(o)) fixes[&o] = MateFix{fo, -t};
}

void fixMateFromScore(MateFixMap& fixes, const Read& read, const ScoreInfoRecord& mate, const WindowRange& range) {
    if (!range.owns(read)) return;
    uint16_t fr = read.flag, fm = uint16_t(mate.flags);
    syncMateFlags(fr, fm);
    const int32_t t = int32_t(calcTemplateLength(read.tid, read.flag, read.start, read.end, read.mateTid,
                                                 uint16_t(mate.flags), int32_t(read.mateStart), mate.end));
    if (fr != read.flag || t != read.insertSize) fixes[&read] = MateFix{fr, t};
}

void collectMateFixes(const DedupParams& params, const MateInfoBase& mateInfo, const WindowRange& range,
                      const std::vector<Read*>& reads, uint32_t mask, MateFixMap& fixes) {
    if (reads.empty()) return;
    std::vector<Read*> candidates;
    for (Read* read : reads)
        if (!(read->flag & mask)) candidates.push_back(read);
    std::vector<Read*> pairs;
    removeMateOverlapsDedup(candidates, pairs, 0);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) fixMatePair(fixes, *pairs[i], *pairs[i + 1], range);
    for (const Read* read : candidates) {
        if (!range.owns(*read)) continue;
        const bool otherContig = read->tid != read->mateTid && read->tid >= 0 && read->mateTid >= 0;
        const int64_t distance = std::llabs(int64_t(read->start) - int64_t(int32_t(read->mateStart)));
        // Mirrors the distance test of addSingle(): a near mate that was not paired is not looked
        // up.
        if (!otherContig && distance < params.pairStartDistThr) continue;
        if (const ScoreInfoRecord* mate = mateInfo.lookup(*read)) fixMateFromScore(fixes, *read, *mate, range);
    }
}

void removeMateOverlapsDedup(std::vector<Read*>& reads, std::vector<Read*>& pairs, uint32_t mask) {
    segment_layout::NameTable<size_t> waiting;
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i];
        if (!(r.flag & BAM_FPAIRED) || (r.flagWord() & mask)) continue;
        auto [it, fresh] = waiting.try_emplace(r.name, i);
        if (fresh) continue;
        // The name is freed once matched, so of three records with one name the first two pair up
        // and the third waits anew, staying in reads if no fourth comes.
        found.emplace_back(it->second, i);
        waiting.erase(it);
    }
    segment_layout::movePairs(reads, pairs, found);
}
