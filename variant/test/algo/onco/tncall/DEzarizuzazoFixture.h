// DEzarizuzazo built as the driver builds it, over a two-contig reference
// and a BAM with a tumor and a normal read group, for the unit tests of the
// algo and of its engine.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/dezarizuzazo/DEzarizuzazo.h"
#include "algo/onco/tnregion/TumorNormalRegion.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace tncall_test {

constexpr uint32_t CONTIG_LENGTH = 2000;

// The bases of a contig: a fixed pattern shifted by `seed`.
std::string contigBases(unsigned seed);

class Fixture {
public:
    Fixture();
    ~Fixture();

    // Builds the algo from `options` (the samples and out.vcf added) and,
    // with `init`, runs init.
    DEzarizuzazo& start(const std::vector<std::string>& options, bool init = true);
    // A worker engine on chr1, begun on [start, end) as shard `index`.
    DEzarizuzazo::Engine& beginShard(uint32_t start, uint32_t end, int index);
    // The worker context of chr1's shard [start, end), without an engine.
    DriverContext& workerOn(uint32_t start, uint32_t end, int index);

    testkit::TempDir dir;
    testkit::SyntheticGenome genome;
    std::unique_ptr<AlgoReadTestBam> bam;
    std::unique_ptr<FAHandle> reference;
    DriverContext context;
    DriverContext worker;
    GenomeRegion chr1{"chr1", 0, CONTIG_LENGTH};
    std::unique_ptr<DEzarizuzazo> algo;
    std::unique_ptr<Algo::Engine> engine;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// One region over chr1 of the fixture's reference with hand-made segments,
// haplotypes and events, for a tumor-normal engine's site genotyping.
class SiteRegion {
public:
    // The region [50, 1000) with `haplotypes` haplotype sequences (the first the reference).
    explicit SiteRegion(size_t haplotypes);
    ~SiteRegion();

    // Begins `engine` on chr1 with the whole contig as its reference
    // window and takes the samples' indexes.
    void attach(VariantCallAlgo::Engine& engine, int32_t tumorId, int32_t normalId);
    // An event of haplotype `hap` at `pos`: the reference's `refLength`
    // bases there against `alt`.
    void event(uint32_t pos, int32_t hap, int32_t refLength, const std::string& alt);
    // `count` reads of `sample` over [start, start + 60) with the
    // haplotype cells of `row`; the index of the first.
    size_t reads(ReadGroup& sample, uint32_t start, const std::vector<double>& row, int count = 1, uint8_t mapq = 60,
                 uint16_t flag = 0);
    // Ten normal reads for the reference over `pos`: NLOD about 3.0.
    void normalReference(uint32_t pos, size_t haplotypes = 2);
    // A known-site VCF of `lines` (CHROM to INFO without the header) as a cache on chr1.
    std::unique_ptr<VCFCache> cache(const std::string& name, const std::string& lines);
    // The 1-based bases of the reference at [pos, pos + n).
    std::string bases(uint32_t pos, size_t n) const { return reference.substr(pos, n); }

    Fixture f;
    const std::string reference;
    ReadGroup tumor, normal;
    std::unique_ptr<Haplotype> refHap;
    TumorNormalRegion region;
    std::vector<Read*> noReads;
    std::deque<std::string> texts, names;
    std::deque<std::vector<uint8_t>> quals;
    std::vector<std::unique_ptr<Read>> owned;
    CigarOp match60 = makeCigarOp(60, CIGAR_MATCH);
};

// A caller's engine whose records go to a list of lines instead of the writer.
template <class EngineBase>
class CaptureEngine : public EngineBase {
public:
    using EngineBase::EngineBase;
    void write(VCFRecord& rec) override {
        std::string line;
        rec.appendText(line, *this->samples);
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};

}  // namespace tncall_test
