// RAvozazoziri2: the second tumor-normal somatic caller on local assembly,
// with or without a matched normal, scored by the somatic likelihood model.
// The algo object reads its options (collected by name first: they take
// effect in the byte order of their names, a repeated option keeps its last
// value), chooses the samples, builds the pair HMM and the read-filter chain,
// opens the germline and panel-of-normals readers, builds its header and
// writes the VCF and the callable-statistics table "<output>.stats". With
// --merge it joins partial VCFs and sums their ".stats" counts. Each
// worker's Engine (RAvozazoziri2Engine.h) holds its own copy of the parameters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/Trimmer.h"
#include "algo/onco/tncall/TumorNormalCaller.h"
#include "algo/onco/tncall/TumorNormalRegions.h"
#include "readdata/read/ReadFlagWord.h"

class AlgoReadFilterChain;
class Logger;
class PairHMM;
class Read;

// The caller's logger (tag "RAvozazoziri2").
const Logger& ravoLogger();

class RAvozazoziri2 : public TumorNormalCaller {
public:
    class Engine;
    class Result;

    // The parameter block every engine copies; defaults as the usage says
    // (those of the assembly options that differ set by the constructor).
    struct Param : AssemblyOptions {
        Param();
        int32_t min_base_qual_asm = 10;
        int32_t fg_min_map_qual = 20;  // the feature graph's, min_map_qual as given
        bool adaptive_prune = true;
        bool detect_pon = false;
        int32_t contamination_downsample_mode = 1;
        float min_init_tumor_lod = 2.0f;
        float min_normal_lod = 2.2f;
        double min_tumor_lod = 3.0;
        double tumor_contamination_frac = 0;
        double normal_contamination_frac = 0;
        double default_af_tumor_normal = 0.000001;
        double default_af_tumor_only = 0.00000005;
        uint32_t read_filter_mask = READ_FLAGS_UNUSABLE_SECONDARY_DUP;
        uint32_t read_flag_fixed = READ_FLAGS_UNUSABLE;
        int32_t min_base_qual = 10;
        int32_t min_map_qual = 20;
        int32_t phmm_chunk_size = 1000;
        int32_t pcr_indel_model = 3;
        double max_error_per_read = 2.0;
        int32_t max_mnp_distance = 1;
        bool independent_mates = false;
        bool phasing = true;
        std::string read_flag_mask;
        bool call_pon_sites = false;
        double max_germline_af = 0.01;
        uint32_t read_segment_flags = 2;
        int32_t callable_depth = 10;
        bool given_include_all = false;
    };

    // The reads of the chain: at least this long; palindromes clipped from
    // this size (with trim_itr_errors).
    static constexpr int32_t MIN_READ_LENGTH = 30;
    static constexpr int32_t MIN_PALINDROME_SIZE = 5;

    // Parses the segment argv[0..argc) (argv[0] the algo name). Throws
    // InvalidArgument on a bad command line, sample choice or merge part; in
    // help mode prints the usage.
    RAvozazoziri2(const DriverContext* context, int argc, char** argv);
    ~RAvozazoziri2() override;

    // Merge runs: the partial files joined. Traversal: the read-filter chain
    // (RuntimeError "<name>: failed to instantiate the "<filter>" read
    // filter\n"), readers, annotators, the header, the writer, the haplotype
    // BAM and the statistics table. Main thread.
    void init() override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The shard's parts (the base) and its callable count. Merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    // The VCF and the haplotype BAM (base), then the statistics table moved
    // into place. RuntimeError "<name>: Failed to write to <path>: <error>"
    // when it cannot be written (no file is left).
    void finish() override;
    // The base's files and the statistics table.
    std::vector<AlgoOutputFile> outputFiles() const override;

    // The options in name order (`options` maps each name to its last value)
    // and the positional arguments from argv[first].
    void processOptions(const std::map<std::string, std::string>& options, int argc, char** argv, int first);
    // Read flag mask, inputs, dbgloc, the samples, the pair HMM, the emit
    // mode and the trimming numbers.
    void setupSamples();
    // The caller's FORMAT, INFO and meta lines and the sample columns.
    void buildHeader();

    // The output columns as (name, input sample index): the tumor, and with
    // a normal (normalId >= 0) both in byte order of their names.
    static std::vector<std::pair<std::string, int32_t>> sampleColumns(const std::string& tumor, int32_t tumorId,
                                                                      const std::string& normal, int32_t normalId);
    // The callable-statistics table of `output`: its path and its text.
    // A partial output of a sharded run adds the line "input\t<fingerprint>"
    // (readdata/read/InputFingerprint.h), so a merge can refuse parts of
    // different inputs.
    static std::string statsPath(const std::string& output);
    static std::string statsText(uint64_t callable, const std::string& input = "");
    // The count of the "callable" line of a ".stats" file; false when the
    // file cannot be read or has no such line.
    static bool readCallableCount(const std::string& path, uint64_t& count);
    // The value of the "input" line of a ".stats" file; "" without one.
    static std::string readStatsInput(const std::string& path);

    TrimmerParam trimSettings;
    Param param;
    std::unique_ptr<PairHMM> pairHMM;
    std::unique_ptr<AlgoReadFilterChain> filterChain;
    std::string germline_vcf;
    std::unique_ptr<VCFCache> germlineCache;
    int32_t trim_itr_errors = 1;
    uint64_t callable_count = 0;
    bool mergeRun = false;

private:
    // Options read into fields of other kinds after the scan.
    struct LateOptions {
        int32_t phasing = 1;
        int32_t independentMates = 0;
        int32_t givenIncludeAll = 0;
        double defaultAf = 0;
    };
    LateOptions intOptions_;
    bool trimSoftClip_ = false;
    std::string given_;  // the given VCF
    AlgoOptionTable table_;
    std::string commandLine_;  // the haplotype BAM's program command line
};

// One shard's output: the caller's parts and the shard's callable count.
class RAvozazoziri2::Result : public Algo::Result {
public:
    int64_t memoryUsage() const override;

    std::unique_ptr<Algo::Result> parts;  // a TumorNormalCaller::Result
    uint64_t callable = 0;
};
