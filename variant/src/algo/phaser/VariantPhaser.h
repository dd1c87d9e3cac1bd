// VariantPhaser: phases the heterozygous calls of a single-sample VCF from
// the reads that span them, in one traversal. Each worker's engine builds the
// phase blocks of its shard; its result hands the blocks that may continue
// into a neighbouring shard (head and tail) with their reads, and the inner
// blocks without them, to the merge thread, which joins blocks across shard
// boundaries and writes, in genomic order, the phased VCF (every input record
// of the traversed shards once, GT:PS where a block covers it), the optional
// VCF of the blocks' events (out_ext) and the optional bed file of phased
// stretches (out_bed). Traversal mode only.
//
// Threads: the algo's state (the input reader, the writers, the tail block,
// the unphased stretches and the bed entries) is touched by merge on the
// merge thread and by init and finish on the main thread, never at once; an
// engine touches only its own containers and reader copy.
//
// Errors: option and input faults at construction are InvalidArgument, an
// unopenable bed file RuntimeError; broken invariants of blocks the program
// made stop the process (VARIANT_CHECK with the tested expression).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/phaser/engine/HeldReads.h"
#include "algo/phaser/engine/PhaseRecords.h"
#include "algo/phaser/engine/ReadVariantTracker.h"
#include "algo/phaser/engine/VariantPhaserOptions.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

class Read;
class TextOutputFile;
class VCFCache;
struct VcfEvent;

class VariantPhaser : public Algo {
public:
    class Engine;
    class Result;

    // Parses the options, checks the inputs, reads the VCF header and adds
    // the command-line and PS lines (help mode: prints the usage).
    VariantPhaser(const DriverContext* context, int argc, char** argv);
    ~VariantPhaser() override;

    // Opens the writers with their headers and the bed file.
    void init() override;
    // Writes the tail block and the stretches still unwritten, closes the
    // outputs and prints the remaining bed entries.
    void finish() override;
    // Joins the shard's head block onto the tail block kept so far, writes
    // what can no longer change and keeps the new tail. Merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    const VariantPhaserOptions& options() const { return options_; }
    const VCFHeader& header() const { return header_; }

private:
    // Binds the numeric rows of the option table to the options block.
    void bindOptions(AlgoOptionTable& table);
    // Refuses an input VCF whose sample is none of the reads' samples.
    void checkVcfSample() const;

    // Phased outputs (VariantPhaserOutput.cpp).
    void switchOutputContig(const char* contig);
    // One record of the phased VCF: with `ps` empty the record's GT loses
    // its phase and its PS, else GT becomes `alleles` joined by '|' with PS
    // `ps`.
    void writeOutEventWithPhase(const VcfEvent& record, const std::string& ps, const std::vector<int32_t>& alleles);
    void writeUnphasedRange(const char* contig, int32_t s, int32_t e);
    void writeOutPhaseBlock(const PHASER::PhaseBlock& pb);
    void writeExtEvent(const PHASER::PhaseEvent& event, const std::string& ps, const std::vector<int32_t>& alleles);
    void printBedEntry(const PHASER::PhaseBedEntry& entry);
    // Writes and releases currTailBlock_.
    void flushTailBlock();
    // The records of the input VCF overlapping [s, e) of `contig`.
    std::vector<VcfEvent*>& queryRecords(const char* contig, int32_t s, int32_t e);

    VariantPhaserOptions options_;
    std::string input_;
    std::string output_;
    std::string outExt_;
    std::string outBed_;
    std::string commandLine_;
    int32_t trustInputGt_ = 0;  // the integer rows read as flags: non-zero is true
    int32_t outputBedTag_ = 0;
    VCFHeader header_;
    std::unique_ptr<VCFCache> vcfcache_;  // merge and finish read the input through it
    // What the engines copy their readers from; never read itself, so the
    // workers' copies never race with the merge thread's reads.
    std::unique_ptr<VCFCache> engineVcf_;
    std::unique_ptr<VCFWriter> writer_;
    std::unique_ptr<VCFWriter> extWriter_;
    std::unique_ptr<TextOutputFile> bedFile_;
    std::string outputContig_;
    std::unique_ptr<PHASER::PhaseBlock> currTailBlock_;
    std::deque<PHASER::UnphasedRegion> unphasedRegions_;
    std::deque<PHASER::PhaseBedEntry> bedEntries_;
    std::vector<VcfEvent*> records_;  // queryRecords' list, reused
    std::string line_;                // writeOutEventWithPhase's buffer, reused
};

// One worker's engine: the shard widened by the buffer margin is its read
// range (the base's `start` and `end`); it collects the evidence of stretches
// that trail its windows by the margin, cuts the accepted VCF events into
// regions and phases each; its blocks and their bed lists (one list per
// block) are the region method's output for the shard.
class VariantPhaser::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, VariantPhaser* algo);
    ~Engine() override;

    // The shard's read range widened by the buffer margin, or the shard
    // alone when the input VCF has no record in it (nothing to collect).
    void begin() override;
    // Collects [s - margin, e - margin) (at the shard's first and last
    // window also the margins before and after the shard), phases the
    // regions that are complete, moves the tracker to its keep-point, holds
    // the reads that end a margin behind the collected stretches and after
    // the tracker's start (HeldReads) and moves `start` there (never before
    // the tracker's start), so that the walker frees them.
    void exec(uint32_t s, uint32_t e) override;
    // Phases every pending event, then trims the shard's blocks to the
    // shard, hands the first and last over with their reads and empties the
    // inner ones of theirs. Never null: the merge's bookkeeping of unphased
    // stretches must see every shard.
    std::unique_ptr<Algo::Result> result() override;

    // Collection of the stretch [s, e) of the shard's contig
    // (VariantPhaserLoci.cpp): the tracker's columns, loci and spans, and the
    // accepted VCF events into `pending`. Stretches come in ascending,
    // contiguous order, never before the tracker's start. Throws
    // InvalidArgument "Missing samples in the vcf file." for a record of the
    // stretch and shard without sample columns.
    void execLoci(uint32_t s, uint32_t e);
    // Cuts the next region off `pending` into `phaseEvts` with its read span
    // [rs, re): it ends before the first event linked to its predecessor by
    // fewer than `minLink` reads, or, when `maxSize` bases or `maxEvents`
    // events are reached first, before the weakest link met. False (nothing
    // taken) when `pending` is empty, or when the region may still grow and
    // its last event's reads reach past the buffer while `final` is unset.
    bool nextRegion(int32_t maxSize, int32_t maxEvents, int32_t minLink, bool final,
                    std::vector<PHASER::PhaseEvent>& phaseEvts, int32_t& rs, int32_t& re);
    // Phases every region nextRegion cuts.
    void processRegions(bool final);
    // The region method: appends the region's phase block and bed entries
    // to `blocks` and `blockBeds`.
    void execRegionByClustering(std::vector<PHASER::PhaseEvent>& phaseEvts, int32_t rs, int32_t re);

    const VariantPhaserOptions* const options;
    std::unique_ptr<VCFCache> vcfcache;  // this worker's copy of the input reader
    uint32_t vcfcache_start = 0;
    PHASER::ReadVariantTracker readVariantTracker;
    std::deque<PHASER::PendingEvent> pending;  // in the order accepted (ascending position)
    std::deque<PHASER::PhaseBlock> blocks;
    std::deque<std::deque<PHASER::PhaseBedEntry>> blockBeds;

    // The reads that left the cache but a later region may take.
    const PHASER::HeldReads& heldReads() const { return heldReads_; }

    struct Stretch;  // execLoci's working arrays

private:
    // execLoci's VCF step: the stretch's records of the shard that can be
    // phased into the stretch's accepted list and `pending`.
    void takeVcfEvents(uint32_t s, uint32_t e);

    // Holds the cache's reads of [start, to) that end by `to` and after the
    // tracker's start.
    void holdEndedReads(uint32_t to);

    // Whether the input VCF has a record in the shard. Only the shard's
    // records are phased, so a shard without one gives an empty result
    // whatever its reads show: begin leaves its read range at the shard and
    // exec collects nothing, so that many small intervals cost what their
    // records need rather than the reads of two margins each.
    bool shardHasRecords();
    bool collects_ = true;

    std::unique_ptr<Stretch> stretch_;  // reused from stretch to stretch
    // The reads of the shard that end at or before `start` and after the
    // tracker's start; the cache holds the others.
    PHASER::HeldReads heldReads_;
    uint32_t heldFrom_ = 0;  // the tracker's start when heldReads_ last dropped reads
    // Where nextRegion's scan of `pending` stopped (next = 0: nowhere) and
    // the weakest link before it, for the first event and limits it was
    // made with.
    struct RegionScan {
        size_t next = 0;
        size_t weakest = 0;
        int32_t frontPos = 0, frontRs = 0;
        int32_t maxSize = 0, maxEvents = 0, minLink = 0;
        bool sameKey(const RegionScan& o) const {
            return frontPos == o.frontPos && frontRs == o.frontRs && maxSize == o.maxSize && maxEvents == o.maxEvents &&
                   minLink == o.minLink;
        }
    };
    RegionScan regionScan_;
};

// One shard's blocks on their way to the merge: the head and tail blocks
// (null when none) keep their reads for a join; the inner blocks have none.
class VariantPhaser::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::unique_ptr<PHASER::PhaseBlock> headBlock;
    std::unique_ptr<PHASER::PhaseBlock> tailBlock;
    std::deque<PHASER::PhaseBlock> blocks;
    std::deque<PHASER::PhaseBedEntry> bedEntries;
};
