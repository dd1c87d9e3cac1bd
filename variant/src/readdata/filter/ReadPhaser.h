// ReadPhaser: assigns reads, one at a time in coordinate order, to haplotype
// 1 or 2 of a phased VCF (0: not assigned). A read is judged on the phase set
// with the longest run of phased sites under it, by the quality-weighted
// mismatches of its bases against the two GT alleles of each site. Then it
// either keeps the reads of chosen haplotypes, or tags every assigned read
// with PS and a haplotype tag (and strips both from an unassigned read that
// carries them). Used by one thread at a time; owned by PhasedReadFilter.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "readdata/filter/ReadEvtThread.h"

class FAHandle;
class Read;
class VCFCache;
struct VcfEvent;

// One phased VCF record, copied out of the cached line.
struct PhasedEvent {
    int32_t pos = 0;            // 0-based
    std::vector<char> alleles;  // first letter of REF, then of every ALT
    std::vector<int32_t> gt;    // the first sample's GT numbers in order
    int32_t psId = -1;          // the first sample's PS; -1: not phased
};

class ReadPhaser {
public:
    // `hapMask` bit k keeps reads of haplotype k; 0 tags instead, with PS and
    // `hapTag` (two letters). `vcf` is borrowed and must outlive the phaser;
    // `reference` is kept but not read.
    ReadPhaser(uint32_t hapMask, const char* hapTag, FAHandle* reference, VCFCache* vcf, bool debug);

    // The read itself, a new read that replaces it (owned by the caller), or
    // null to drop it. Throws what the VCF reader throws.
    Read* phaseRead(Read* read);
    // Moves the window of phased sites so that it covers the read.
    void loadEvents(const Read& read);
    // The phase set (-1: none) and haplotype (0, 1 or 2) of `read` against
    // the window; the window must cover the read.
    void getReadEvtThread(const Read* read, int32_t& psId, int32_t& hap);
    // Drops every site; the window becomes [0, 0).
    void clear();
    // Fills `ev` from a cached record; psId -1 when the first sample has no PS.
    static void eventFromRecord(const VcfEvent& record, PhasedEvent& ev);

    const std::deque<PhasedEvent>& events() const { return events_; }

private:
    // Adds the phased records whose position lies in [from, to), at the
    // front (in order) or at the back.
    void takeRecords(int64_t from, int64_t to, bool front);

    uint32_t hapMask_;
    char hapTag_[3];
    FAHandle* reference_;
    VCFCache* vcf_;
    bool debug_;
    std::string contig_;
    bool haveContig_ = false;
    int32_t winStart_ = 0, winEnd_ = 0;
    std::deque<PhasedEvent> events_;
    std::deque<int32_t> totLocus_;
    ReadEvtThread thread_;  // reused between reads
};
