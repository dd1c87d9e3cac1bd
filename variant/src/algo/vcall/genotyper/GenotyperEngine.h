// The Genotyper's per-worker engine: the window walk, the given-allele
// loader, SNP accumulation and genotyping (GenotyperSnp.cpp) and indel
// discovery and genotyping (GenotyperIndel.cpp). One worker thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "algo/vcall/core/AlleleCount.h"
#include "algo/vcall/genotyper/Genotyper.h"
#include "readdata/read/ReadSegment.h"

class Read;

// One candidate allele of an indel site. A discovered allele at key c is an
// event right after the anchor base c (reference bases from c + 1); a given
// allele is a trimmed REF/ALT pair that still holds the shared first base.
// Texts are not owned.
struct IndelAllele {
    const char* ref = nullptr;
    int32_t refLen = 0;
    const char* ins = nullptr;
    int32_t insLen = 0;
    bool discovered = false;
};

// Aligned bases and deletions over one position of the window.
struct LocusCounts {
    int32_t depth = 0;
    int32_t deletions = 0;
};

struct IndelSiteWindow;

class GenotyperEngine : public VariantCallAlgo::Engine {
public:
    GenotyperEngine(const DriverContext* context, Genotyper* algo);
    ~GenotyperEngine() override;

    // One window [start, end) of the current shard's contig.
    void exec(uint32_t start, uint32_t end) override;

    // Given mode: fills the site tables from the given records of [start,
    // end) and narrows the range to their positions; false when no table
    // has an entry.
    bool loadGivenSites(uint32_t& start, uint32_t& end);

    // SNP half.
    void prepareWindow(uint32_t length);
    void accumulateReads(const std::vector<Read*>& reads, uint32_t start, uint32_t end);
    void accumulatePairs(const std::vector<Read*>& pairs, uint32_t start, uint32_t end);
    // Enough aligned bases and few enough deletions at window offset i.
    bool snpGate(uint32_t i) const {
        const LocusCounts& c = counts_[i];
        return c.depth > 0 && c.deletions <= 0.05 * (c.depth + c.deletions);
    }
    void genotypeSnp(uint32_t pos, uint32_t start, const std::vector<Read*>& reads,
                     const std::vector<Allele>* givenAlleles);

    // Indel half.
    void findIndelCandidates(const std::vector<Read*>& reads, uint32_t start, uint32_t end);
    void genotypeIndel(uint32_t pos, uint32_t start, const std::vector<Read*>& reads);

    const GenotyperOptions& options;
    Genotyper& genotyper;
    const SnpLikelihoodTable& table;
    std::map<uint32_t, std::vector<IndelAllele>> indelSites;
    std::map<uint32_t, std::vector<Allele>> givenSnpSites;
    std::map<uint32_t, bool> givenRefSites;
    // Accumulator rows: sample s, window offset i at (s * capacity + i) * stride.
    std::vector<double> accumulators;
    std::vector<LocusCounts> counts_;
    uint32_t capacity = 0;

private:
    double* rowAt(int32_t sample, uint32_t offset) {
        return accumulators.data() + (size_t(sample) * capacity + offset) * size_t(table.stride);
    }
    void addRow(int32_t sample, uint32_t offset, const double* row);
    // Emits the site with empty likelihoods and missing QUAL.
    void emitWithoutData(uint32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                         const std::vector<Read*>& reads);
    char refBase(uint32_t pos) const { return refBases[pos - refStart]; }
    // genotypeIndel's read step: per read covering the site (from `from` on)
    // its entry in siteReads_ and sampleOfRead_ and its row of matrix_ (the
    // reference and siteAlleles_ over the site's window; zeros without a
    // usable clip).
    void scoreIndelReads(const IndelSiteWindow& site, uint32_t from, const std::vector<Read*>& reads);

    AlleleCount genotypeScratch_{3, 0};
    std::vector<Allele> siteAlleles_;
    std::vector<SampleLikelihoods> sampleLikelihoods_;
    std::vector<char> haplotypes_;
    std::vector<double> matrix_;
    std::vector<ReadSegment> siteReads_;
    std::vector<int32_t> sampleOfRead_;
    // Discovery counters per window offset.
    std::vector<int32_t> coverage_, indelStarts_, insertionStarts_, deletionStarts_;
};
