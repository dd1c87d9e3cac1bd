// HsMetricAlgo: hybrid-selection metrics. Loads the target and bait lists
// (interval list or BED; either one serves as both when only it is given),
// merges them into per-contig maps, computes the territories and the GC
// fraction of every target, and counts reads with one HsMetric
// (HsMetric.h) through the HsMetricBuilder. Traversal mode only.
#pragma once

#include <memory>

#include "algo/metrics/coverage/HsMetric.h"
#include "algo/metrics/common/ReadMetricsAlgo.h"

class IntervalList;

// Makes HsMetric objects over the setup it owns; outlives all of them.
class HsMetricBuilder : public ReadMetricsFactory {
public:
    explicit HsMetricBuilder(HsMetricSetup setup) : setup(std::move(setup)) {}
    std::unique_ptr<ReadMetrics> create() const override;

    const HsMetricSetup setup;
};

// The BAIT_SET name of a list path: cut at its last ".", then what follows
// the last "/".
std::string baitSetName(const std::string& path);

class HsMetricAlgo : public ReadMetricsAlgo {
public:
    // Throws InvalidArgument for option, input and list faults, RuntimeError
    // when a list does not match the reference contigs.
    HsMetricAlgo(const DriverContext* context, int argc, char** argv);
    ~HsMetricAlgo() override;

private:
    // Loads, merges and maps one list; `role` names it in the contig error.
    void loadList(const std::string& path, IntervalList& list, GenomeIntervalMap& map, const char* role,
                  const std::vector<Contig>& contigs) const;
    // Throws InvalidArgument naming the file for an interval of `map` that
    // ends past its contig's end.
    void checkListEnds(const std::string& path, const GenomeIntervalMap& map, const std::vector<Contig>& contigs) const;

    std::unique_ptr<IntervalList> targets_, baits_;
};
