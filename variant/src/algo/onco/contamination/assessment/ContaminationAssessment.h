// ContaminationAssessment: the share of foreign DNA in a sample, per sample,
// per read group or for all reads ("META"). Sites are population SNPs where
// the sample's genotype VCF says "1/1" for the population's minor allele;
// every base there that shows the major allele is an error or a
// contaminant's. Engines pile up the reads at those sites window by window
// and turn each site and category into a likelihood curve over the
// contamination grid (ContaminationEstimate.h); merge joins the shards in
// genomic order; finish trims doubtful sites, adds the curves and writes one
// line per category with its 95 % interval.
//
// Memory: a record keeps its curve only while trimming may remove it (p at
// least trim_thresh); every other curve is added into its category's sums
// as merge receives it, and a record of a category without a base at its
// site carries no curve at all (it would add nothing). When no estimate can
// be made, finish fails the run (RuntimeError naming the reason) and leaves
// the table and the base report to the driver's removal of unfinished
// outputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/TempFile.h"
#include "algo/onco/contamination/assessment/ContaminationEstimate.h"
#include "readdata/read/PileupWindow.h"
#include "readdata/vcf/VCFCache.h"

class Read;
class TextOutputFile;

class ContaminationAssessment : public Algo {
public:
    class Engine;
    class Result;

    enum Category : int32_t { BY_SAMPLE = 0, BY_READ_GROUP = 1, META = 2 };

    struct Param {
        int32_t type = META;
        int32_t minBaseQual = 20;
        int32_t minMapQual = 20;
        double trimFrac = 0.01;
        double trimThresh = 0.95;
        double precision = 0.1;
        int64_t minBaseCount = 500;
        std::string population = "CEU";
        int32_t trimInterval = 0;  // accepted, no effect
        int64_t minDepth = 0;
        int32_t minGenotypeDepth = 50;     // accepted, no effect
        double minGenotypeRatio = 0.8;     // accepted, no effect
        double minUgLikelihood = 5.0;      // accepted, no effect
        std::string popVcf;
        std::string genotypeVcf;
        std::string baseReport;
    };

    // Unmapped, secondary, QC-failed, duplicate, malformed, bad CIGAR and N
    // in the CIGAR; all but secondary and duplicate stay dropped.
    static constexpr uint32_t DEFAULT_READ_FLAG_MASK = 0x320704;
    static constexpr uint32_t READ_FLAG_FIXED = 0x320204;

    // Parses the segment argv[0..argc); throws InvalidArgument on a bad
    // command line; in help mode prints the usage.
    ContaminationAssessment(const DriverContext* context, int argc, char** argv);
    ~ContaminationAssessment() override;

    // Opens both VCF readers and the base report (with its header line).
    void init() override;
    // The table; RuntimeError when no estimate can be made.
    void finish() override;
    // Appends the shard's base-report part and takes over its records.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Category names in category order.
    const std::vector<std::string>& categories() const { return categoryNames_; }
    // The category of `read` for category index `k`.
    bool inCategory(const Read& read, size_t k) const;

    Param param;
    uint32_t readFlagMask = DEFAULT_READ_FLAG_MASK;
    int32_t gridSize = 0;
    int32_t debugLevel = 0;
    std::string output;
    std::unique_ptr<VCFCache> popReader;
    std::unique_ptr<VCFCache> genotypeReader;

private:
    // One category's estimate; false when it yields no line.
    bool estimate(size_t k);
    // Throws RuntimeError "<name>: <reason>: no contamination estimate can
    // be made"; the outputs stay unfinished.
    [[noreturn]] void endWithoutEstimate(const std::string& reason);
    // Start-up checks of the two site VCFs, each an InvalidArgument: contigs
    // of another size than the reference's, no record on a contig of the
    // reference, no sample column in the genotype VCF.
    void checkSiteVcfs() const;
    void closeOutputs();

    std::vector<std::string> categoryNames_;
    std::unique_ptr<TextOutputFile> baseReport_;
    std::unique_ptr<TextOutputFile> table_;
    std::unique_ptr<Result> all_;
    // Per category: the curves added so far (empty before the first).
    std::vector<std::vector<double>> sums_;
};

// One shard's evidence: its base-report part, the counters, and the records
// per category in genomic order.
class ContaminationAssessment::Result : public Algo::Result {
public:
    explicit Result(size_t categories) : records(categories) {}
    int64_t memoryUsage() const override;

    std::string name;  // the base-report part; empty without one
    uint64_t bases = 0;
    uint64_t populationSites = 0;
    uint64_t chosenSites = 0;
    uint64_t evaluatedSites = 0;
    uint64_t recordCount = 0;
    std::vector<std::vector<ContaminationData>> records;
};

// One base of a chosen site's pileup.
struct PileupBase {
    const Read* read = nullptr;
    uint8_t code = 4;  // A, C, G, T 0 to 3, anything else 4
    uint8_t qual = 0;
    uint32_t flags = 0;  // bit 0: passes both quality limits; bit 1: in the category evaluated
};

class ContaminationAssessment::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, ContaminationAssessment* algo);
    ~Engine() override;

    // Switches the readers to the shard's contig, opens the base-report part.
    void begin() override;
    // Chooses the window's sites, piles up the reads there and evaluates them.
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

private:
    void loadReference(uint32_t from, uint32_t to);
    void chooseSites(uint32_t from, uint32_t to);
    void pileUp(uint32_t from, uint32_t to);
    void evaluateSite(size_t site);
    // The base-report line of category `k` at chosen site `site`.
    std::string reportLine(size_t k, size_t site, const uint64_t counts[4]) const;
    void dumpPileup(const std::vector<PileupBase>& pileup, uint32_t mask) const;
    void closePart(bool report);

    ContaminationAssessment& owner_;
    std::unique_ptr<VCFCache> popReader_;
    std::unique_ptr<VCFCache> genotypeReader_;
    std::unique_ptr<Result> result_;
    PartWriter part_;
    std::string partName_;
    const char* contig_ = "";

    uint32_t windowStart_ = 0, windowEnd_ = 0;
    std::vector<char> reference_;
    std::vector<uint8_t> siteFlags_;        // bit 0 population site, bit 1 chosen
    std::vector<PopulationSite> popSites_;  // per window position
    std::vector<char> genotypeAlt_;         // per window position
    std::vector<VCFCache::Event*> events_;
    std::vector<uint32_t> chosen_;
    PileupWindow window_;  // the chosen sites
    std::vector<std::vector<PileupBase>> pileups_;  // per chosen site; room kept
    std::vector<Read*> reads_;
    SiteCurve curve_;
};
