// QualCal, the base-quality recalibration algo: counts, per read group,
// errors by reported quality, cycle and context against the reference with
// known variant sites masked, and writes the recalibration table (text in a
// plain traversal, the binary partial table in a sharded one). A run without
// reads and reference merges partial tables (--merge) into the text table.
//
// Every thread counts into its own copy of the algo's model (found through
// a thread-local list indexed by the algo's instance number); the copies are
// owned by the algo and merged into its model at finish.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/qcal/PartialTable.h"
#include "algo/qcal/QualCalModel.h"

class Read;
class VCFCache;

class QualCal : public Algo {
public:
    class Engine;

    // Parses the segment argv[0..argc); help mode prints the usage. Throws
    // InvalidArgument for option and mode faults and for partial tables
    // that cannot be merged (merge mode reads them here). Main thread.
    QualCal(const DriverContext* context, int argc, char** argv);
    ~QualCal() override;

    // Merges the thread models and writes the table; main thread.
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Counts [first, last) with the calling thread's model. Any thread.
    void collectChunk(const QualCalWindow& window, Read* const* first, Read* const* last);

    QualCalModel& model() { return model_; }
    int32_t chunkSize() const { return chunkSize_; }
    uint32_t readFlagMask() const { return readFlagMask_; }
    const std::vector<std::unique_ptr<VCFCache>>& knownSites() const { return knownSites_; }
    // Notes that the reads of `shard` are counted, for the partial table's
    // covered stretches. Any thread.
    void noteShard(const Shard& shard);

private:
    void mergePartials(const std::vector<std::string>& paths);

    int32_t chunkSize_ = 1000;
    uint32_t readFlagMask_ = 0x3e0704;
    QualCalModel model_;
    std::vector<std::unique_ptr<QualCalModel>> threadModels_;
    std::mutex mutex_;
    std::vector<CoveredRegion> covered_;  // under mutex_
    size_t instance_;
    std::vector<std::string> knownSitePaths_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::vector<std::pair<std::string, std::string>> plotInputs_;
    bool plotMode_ = false;  // finish writes the plot data of plotInputs_
    std::string output_;
};

class QualCal::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, QualCal* algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override { return nullptr; }

private:
    QualCal* owner_;
    std::vector<int32_t> readGroupIds_;
    std::vector<std::pair<int32_t, int32_t>> sites_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    std::vector<char> reference_;
    QualCalModel spanModel_;  // read preparation only: never counts
};
