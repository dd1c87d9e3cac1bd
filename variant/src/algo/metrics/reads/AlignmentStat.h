// AlignmentStat: the alignment summary per read category (FIRST_OF_PAIR,
// SECOND_OF_PAIR, PAIR, UNPAIRED): read and base counts, pass-filter and
// alignment rates, mismatch, error and indel rates, pairing, strand balance,
// chimeras and adapter reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/common/MultiLevelMetrics.h"
#include "algo/metrics/common/ReadMetricsAlgo.h"

class AlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    // The 16-base k-mers of `adapters` (those with at most one N) and their
    // reverse complements, without repeats.
    explicit AlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters);
    std::unique_ptr<ReadMetrics> create() const override;
    bool usesReference() const override { return true; }

    // Whether the first 16 bases of `bases` equal some k-mer but for at most
    // one position.
    bool matchesAdapter(const char* bases) const;

    std::vector<std::string> adapterKmers;
    int32_t maxInsertSize = 100000;
};

class AlignmentSummaryMetric : public ReadMetrics {
public:
    explicit AlignmentSummaryMetric(const AlignmentSummaryMetricBuilder* settings) : settings_(settings) {}

    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t count() const override { return totalReads; }
    int64_t memoryUsage() const override;

    int64_t totalReads = 0, totalBases = 0, pfReads = 0, pfBases = 0, pfNoiseReads = 0, adapterReads = 0;
    int64_t pfAlignedReads = 0, positiveStrandReads = 0, readsAlignedInPairs = 0;
    int64_t chimeraCandidates = 0, chimeras = 0, pfHqAlignedReads = 0;
    int64_t pfAlignedBases = 0, mismatches = 0, pfHqAlignedBases = 0, pfHqAlignedQ20Bases = 0, indelEvents = 0;
    std::map<int, int64_t> badCycles;     // cycle -> no-call or mismatching bases
    std::map<int, int64_t> hqMismatches;  // mismatches among HQ bases -> PF aligned reads

    double pctPfReads = 0, pctPfReadsAligned = 0, pfHqMedianMismatches = 0, pfMismatchRate = 0;
    double pfHqErrorRate = 0, pfIndelRate = 0, meanReadLength = 0, pctReadsAlignedInPairs = 0;
    double strandBalance = 0, pctChimeras = 0, pctAdapter = 0;
    int64_t badCycleCount = 0;

private:
    void addNoCalls(const BAMRead& read);

    const AlignmentSummaryMetricBuilder* settings_;
};

class MultiCategroyAlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    explicit MultiCategroyAlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters) : builder(adapters) {}
    std::unique_ptr<ReadMetrics> create() const override;
    bool usesReference() const override { return true; }

    AlignmentSummaryMetricBuilder builder;
};

using MultiCategroyAlignmentSummaryMetric =
    MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>;

class AlignmentStat : public ReadMetricsAlgo {
public:
    AlignmentStat(const DriverContext* context, int argc, char** argv);

    // The adapters used without the adapter_seq option.
    static const std::vector<std::string>& defaultAdapters();
};
