// ContaminationModel: the cross-sample contamination of a tumor sample and
// the tumor's segmentation by minor allele fraction, the two tables TNfilter
// reads. Engines pile up the tumor's (and the matched normal's) reads at
// common population sites window by window; merge joins the shards in
// genomic order; finish writes the raw pileup tables, filters the records
// by depth, fits the model (SampleContamination over the kernel
// segmentation) and writes the contamination and segmentation tables.
//
// Tumor-only (no normal_sample): the tumor gives genotypes and counts.
// Tumor-normal: the normal's genotypes pick the sites, the tumor's counts
// measure the contamination. Traversal mode only (no shards).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/contamination/model/ContaminationPileupRecord.h"
#include "algo/onco/contamination/model/SampleContamination.h"
#include "readdata/read/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

class Read;
struct ReadGroup;
class TextOutputFile;

class ContaminationModel : public Algo {
public:
    using PileupRecord = ContaminationPileupRecord;
    using Contamination = SampleContamination;

    class Engine;
    class Result;

    struct Param {
        int32_t minBaseQual = 0;
        int32_t minMapQual = 50;
        std::string vcf;
        double minAf = 0.01;
        double maxAf = 0.2;
        std::string tumorSample;
        std::string normalSample;
        int32_t minDepth = 10;
        std::string tumorPileup;
        std::string normalPileup;
        std::string tumorSegments;
    };

    // Unmapped, secondary, QC-failed, duplicate, supplementary and the
    // program's read-quality bits; unmapped, QC-failed and the program bits
    // always stay dropped.
    static constexpr uint32_t DEFAULT_READ_FLAG_MASK = 0x7F0F04;
    static constexpr uint32_t READ_FLAG_FIXED = 0x7F0204;

    // Parses the segment argv[0..argc), checks it against the inputs, opens
    // the outputs and the population VCF; throws InvalidArgument (status 1)
    // on a bad command line or input. Help mode: prints the usage only.
    ContaminationModel(const DriverContext* context, int argc, char** argv);
    ~ContaminationModel() override;

    // Appends the shard's tumor and normal records (genomic order).
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    // Writes the pileup tables, fits the model and writes the tables; throws
    // RuntimeError on a failing write or close.
    void finish() override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    bool tumorNormal() const { return !param.normalSample.empty(); }
    // The sample slot of a read group of the merged header: 0 tumor, 1
    // normal, -1 neither.
    int sampleSlot(const ReadGroup* group) const;

    Param param;
    uint32_t readFlagMask = DEFAULT_READ_FLAG_MASK;
    std::unique_ptr<VCFCache> population;
    VCFHeader populationHeader;

private:
    void parseArguments(int argc, char** argv);
    void findSamples();
    void openOutputs();
    void openPopulation();
    // Writes one table with `write` and closes its file.
    void writeAndClose(std::unique_ptr<TextOutputFile>& file, const std::function<bool(FILE*)>& write);

    std::string output_;
    std::vector<int8_t> slots_;  // per read group index
    std::unique_ptr<TextOutputFile> tumorPileupFile_, normalPileupFile_, segmentsFile_, outputFile_;
    std::vector<PileupRecord> tumor_, normal_;
};

// One shard's records, in genomic order.
class ContaminationModel::Result : public Algo::Result {
public:
    int64_t memoryUsage() const override;

    std::vector<PileupRecord> tumor, normal;
};

class ContaminationModel::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, ContaminationModel* algo);
    ~Engine() override;

    // The base begin, then the population reader moves to the shard's contig.
    void begin() override;
    // Selects the window's sites, counts the reads there and keeps the records.
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

    // One selected population site: its position, the first REF and ALT
    // characters, and where its records start in records_.
    struct Site {
        uint32_t position = 0;
        char ref = 0, alt = 0;
    };

private:
    void selectSites(uint32_t start, uint32_t end);
    void countReads(uint32_t start, uint32_t end);
    void countRead(const Read& read, uint32_t start, uint32_t end);
    void keepRecords();

    ContaminationModel& owner_;
    size_t samples_ = 1;
    std::unique_ptr<VCFCache> population_;
    std::string contig_;
    std::vector<char> reference_;
    std::vector<VCFCache::Event*> events_;
    ReadCache::ReadList reads_;
    VCFRecord record_;
    std::vector<Site> sites_;                // position order
    std::vector<PileupRecord> siteRecords_;  // samples_ per site, sample order
    std::unique_ptr<Result> result_;
};
