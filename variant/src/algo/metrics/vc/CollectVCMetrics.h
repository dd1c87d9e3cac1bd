// CollectVCMetrics: a call set judged against dbSNP. Each engine walks the
// windows of its shards, reads the calls and the dbSNP records of the window
// through its own copies of the two readers, decides for each call whether
// dbSNP holds a SNP at its position or an indel at or over it, and counts the
// call once for the call set and once per carrier sample
// (VariantCallCounts.h). The merge thread adds the shards' counts; finish
// writes <prefix>.variant_calling_summary_metrics (one row) and
// <prefix>.variant_calling_detail_metrics (one row per sample). Needs a
// reference, no reads. Traversal mode only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/vc/VariantCallCounts.h"

class MetricsTextFile;
class VCFCache;
class VCFHeader;

class CollectVCMetrics : public Algo {
public:
    class Engine;
    class Result;

    // Parses the segment, creates both outputs with line 1 and opens both
    // VCFs; throws InvalidArgument on option and input faults.
    CollectVCMetrics(const DriverContext* context, int argc, char** argv);
    ~CollectVCMetrics() override;

    // Writes both tables; throws RuntimeError when a write or close fails
    // (the outputs are removed then).
    void finish() override;
    // Adds a CollectVCMetrics::Result; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    const VCFCache& calls() const { return *calls_; }
    const VCFCache& dbsnp() const { return *dbsnp_; }
    size_t sampleCount() const { return samples_.size(); }

private:
    // Throws InvalidArgument naming `path` when the calls VCF is a gVCF or
    // has records on a contig the reference lacks.
    void checkCallsFile(const std::string& path);
    std::string summaryPath_, detailPath_;
    std::unique_ptr<MetricsTextFile> summaryFile_, detailFile_;
    std::unique_ptr<VCFCache> calls_, dbsnp_;
    std::vector<std::string> samples_;
    VariantCallCounts summary_;
    std::vector<VariantCallCounts> perSample_;
};

class CollectVCMetrics::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, CollectVCMetrics* algo);
    ~Engine() override;

    // Zero counts; both readers on the shard's contig.
    void begin() override;
    // Counts the calls whose POS lies in the window (at the first window of
    // a region also those back to the previous region of the contig).
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

private:
    CollectVCMetrics* owner_;
    std::unique_ptr<VCFCache> calls_, dbsnp_;
    VariantCallCounts summary_;
    std::vector<VariantCallCounts> perSample_;
};

class CollectVCMetrics::Result : public Algo::Result {
public:
    Result(const VariantCallCounts& summary, const std::vector<VariantCallCounts>& perSample)
        : summary(summary), perSample(perSample) {}

    VariantCallCounts summary;
    std::vector<VariantCallCounts> perSample;
};
