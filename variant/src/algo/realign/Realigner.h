// Realigner: the indel-realignment algo. Reads aligned reads and writes all
// of them again to one BAM or CRAM file; reads around indels form targets
// (cleaned against consensus sequences, ConsensusCleaner.h), every read goes through
// a RealignMateFixer that keeps the output ordered and rewrites the mate
// fields of linked pairs. A ReadWriterAlgo: part files per shard, merged in
// genomic order, unmapped reads written by the base.
//
// The engine works on its shard widened by max_isize_for_matefix + 500 bases
// on both sides; its mate fixer writes only the reads whose final position
// lies inside the shard, so every read is written once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/realign/ConsensusCleaner.h"
#include "algo/realign/RealignMateFixer.h"
#include "algo/realign/TargetEvent.h"
#include "readdata/reference/IntervalList.h"

class AlignedRead;
class VCFCache;

class Realigner : public ReadWriterAlgo {
public:
    class Engine;

    // Read-flag mask of target detection: unmapped, secondary, QC-fail,
    // duplicate and the program bits badmate to Ncigar.
    static constexpr uint32_t TARGET_READ_MASK = 0x3F0704;
    // Bits that keep a target read from being cleaned (badmate and unmapped,
    // secondary, QC-fail, Malformed-Ncigar, zeromapqual, badCigar, Ncigar).
    static constexpr uint32_t NO_CLEAN_MASK = 0x10000 | 0x3A0304;
    static constexpr int MAX_CLEAN_INSERT = 3000;
    static constexpr size_t MAX_TARGET_READS = 20000;
    static constexpr int MAX_MOVE = 200;
    static constexpr int MAX_QUEUED_RECORDS = 150000;

    // The registry's constructor; argv[0] is the name, the last word the
    // output. Help mode prints the usage. Throws InvalidArgument for option
    // faults, RuntimeError for an unreadable or unmatched interval list and
    // unreadable known-sites files. Main thread.
    Realigner(const DriverContext* context, int argc, char** argv);
    ~Realigner() override;

    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;

    std::vector<std::string> knownSitesPaths;
    std::vector<std::unique_ptr<VCFCache>> knownSites;
    int chunkSize = 10000;
    int maxIsizeForMatefix = 3000;
    bool hasIntervals = false;
    GenomeIntervalMap targetIntervals;
    bool allPlatform454 = false;
    bool anyPlatform454 = false;
    // Trace groups (environment variable dbglevel), 0 without it.
    int traceLevel = 0;
};

class Realigner::Engine : public ReadWriterAlgo::Engine {
public:
    using ReadList = std::vector<Read*>;

    Engine(const DriverContext* context, Realigner* algo, std::unique_ptr<ReadWriter> writer);
    ~Engine() override;

    // Opens the part, widens the shard, resets the mate fixer.
    void begin() override;
    // Scans [scan position, window end) for targets and hands on reads; the
    // window that ends the shard runs on to the widened end and flushes.
    // Throws RuntimeError on write faults and out-of-order reads.
    void exec(uint32_t windowStart, uint32_t windowEnd) override;

    // Hands on the listed reads after the last one handed on, in list
    // order, up to the first whose end is past `bound`.
    void emitUpTo(uint32_t bound, const ReadList& reads);
    // Collects the reads of one target, cleans them and hands them on.
    void processTarget(const TargetEvent& event, const ReadList& reads);
    // Hands on a target's reads in compareReadOrder (realigned records for
    // the reads of `cleaned`).
    void emitTargetReads(const ReadList& toClean, const ReadList& notToClean, CleanedMap& cleaned);
    // Whether a target read may be cleaned (platform, flags, insert size).
    bool cleanable(const Read& read) const;

    const RealignMateFixer& mateFixer() const { return mateFixer_; }

private:
    void findTargetEvents(uint32_t a, uint32_t b);

    Realigner* realigner_;
    RealignMateFixer mateFixer_;
    TargetScan scan_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    CleanSettings cleanSettings_;
    uint32_t scanPos_ = 0;
    const Read* lastEmitted_ = nullptr;
    size_t cursor_ = 0;  // first entry of the current list not handed on
    std::vector<VcfEvent*> records_;
    ReadList targetReads_;
};
