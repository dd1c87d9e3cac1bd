// Hand-built sites for the annotator tests: alleles over owned texts, reads
// built in memory (bases, qualities, CIGAR, flags, sample), a context over
// them, and the framework's annotators made through the registry by key.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/core/AlleleFrequency.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace annotest {

// A read held in memory with its own texts.
struct TestRead {
    std::string name = "r";
    int32_t pos = 0;  // 0-based start
    std::string cigar = "10M";
    int mapq = 60;
    int flag = 0;
    int sample = 0;     // input sample index
    std::string bases;  // empty: 'A' for every read base
    int qual = 30;      // every base quality unless `quals` is given
    std::vector<uint8_t> quals;
    int32_t insertSize = 0;
    int32_t mateStart = -1;
};

// A site at 0-based position `pos` with REF `ref` and the ALT entries
// `alts` ("" is a dropped entry), output samples S0, S1, ... of input
// samples 0, 1, ...
class Site {
public:
    Site(std::string ref, std::vector<std::string> alts, std::vector<SampleLikelihoods> samples, int32_t pos = 100);

    // Adds reads; they stay valid as long as the site.
    const Read* addRead(const TestRead& read);
    // Pileup reads (sorted by start) and the read list with one likelihood
    // row each (REF first, one column per ALT entry).
    void usePileup(const std::vector<TestRead>& reads);
    void useReads(const std::vector<TestRead>& reads, const std::vector<std::vector<double>>& rows);
    // A reference window starting at `start` with `bases`.
    void useReference(uint32_t start, const std::string& bases);
    // Sets the called genotypes from the likelihoods, as the caller does
    // before annotating (genotypeSamples).
    void genotype();
    // Runs the registry's annotators of `info` and `format` keys (gvcf mode
    // or not) on the site; their header rows go to `header`.
    void annotate(const std::vector<std::string>& info, const std::vector<std::string>& format = {},
                  bool gvcf = false);
    // INFO `key` as its text (values joined by ','); "<none>" when absent.
    std::string info(const std::string& key) const;
    // FORMAT `key` of `sample` as text; "<none>" when absent.
    std::string format(const std::string& sample, const std::string& key) const;

    std::string refText;
    std::vector<std::string> altTexts;
    Allele ref;
    std::vector<Allele> alts;
    std::vector<SampleLikelihoods> likelihoods;
    std::vector<std::string> names;
    std::vector<int32_t> source, column;
    AlleleFrequencyResult af;
    std::string window;
    std::vector<Read*> pileup;
    std::vector<ReadSegment> segments;
    std::vector<double> matrix;
    AnnotationContext context;
    VCFRecord record;
    VCFHeader header;

private:
    std::deque<TestRead> heldReads;
    std::deque<std::vector<CigarOp>> cigars;
    std::deque<std::unique_ptr<Read>> reads;
    std::deque<ReadGroup> groups;
};

// The IDs of the header's lines of `kind` ("INFO", "FORMAT") joined by ' '.
std::string headerIds(const VCFHeader& header, const std::string& kind);

// Diploid likelihoods favouring genotype `best` of `genotypes` by 3 (log10).
SampleLikelihoods calledAs(int best, int genotypes, int ploidy = 2);

}  // namespace annotest
