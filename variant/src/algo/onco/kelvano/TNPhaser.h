// Physical phasing of the calls of one active region of the caller core.
// selectHaplotypes flags the haplotypes the region's reads need;
// BuggyTNPhaser keys every call by the flagged haplotypes that differ from
// the anchor (the first flagged haplotype after the reference) about
// carrying its ALT, puts calls of one key into one phase set (germline-risk
// calls first: a key they hold is theirs alone) and writes FORMAT PGT and
// PID per sample.
//
// BuggyTNPhaser is named for what it is: it is not the BuggyPhaser of
// algo/vcall/annotator/Phaser.h (no pairwise links, no PS), a call's key ignores
// every unflagged haplotype, and the span counter grows at every phase
// call, so a run with a normal counts each set's length twice. Callers and
// the area-info table rely on exactly this; do not mend it here. One
// engine worker thread.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vcall/core/Allele.h"

class VCFRecord;

// Sets hapFlags[h] to 1 for every haplotype the segments need, greedily:
// first those with at least `minSupport` uniquely supporting segments, then
// the best-supported rest while the support left reaches minSupport.
// `likelihoods` holds nSegments rows of nHaps log10 values (a row whose
// first cell is NaN takes no part); hapFlags has nHaps zeros on entry.
void selectHaplotypes(int nSegments, int nHaps, const double* likelihoods, std::vector<int>& hapFlags, int minSupport);

class TNPhaser {
public:
    virtual ~TNPhaser() = default;
    // One call, right after its record was appended to the record list:
    // the site's ALTs (length 0: dropped), the per-allele haplotype lists
    // (REF first) and whether the call has the filter germline_risk.
    virtual void add(const std::vector<Allele>& siteAlts, const std::vector<std::vector<int32_t>>& alleleHaplotypes,
                     bool germlineRisk) = 0;
    // Writes FORMAT PGT and PID of `sampleName` on the phased records.
    virtual void phase(const char* sampleName) = 0;
};

class BuggyTNPhaser : public TNPhaser {
public:
    // The three lists are the caller's and must outlive the phaser.
    BuggyTNPhaser(const std::vector<Allele>& haplotypeSeqs, std::vector<VCFRecord>& records,
                  const std::vector<int>& hapFlags);
    void add(const std::vector<Allele>& siteAlts, const std::vector<std::vector<int32_t>>& alleleHaplotypes,
             bool germlineRisk) override;
    // May be called once per sample: every call finds the same sets and
    // adds their spans to phaseSpan again.
    void phase(const char* sampleName) override;

    const std::vector<Allele>& haplotypeSeqs;
    std::vector<VCFRecord>& records;
    const std::vector<int>& hapFlags;
    int32_t phaseSpan = 0;  // summed POS distance of each set's last and first record
    int32_t refHap = 0;     // never changed
    std::vector<bool> workKey;
    std::vector<std::vector<bool>> keys;
    std::vector<int32_t> ids;  // 1-based record index, negated when the anchor lacks the ALT
    std::vector<bool> germlineRisks;
};
