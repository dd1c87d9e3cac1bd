// ApplyVarCal: applies a recalibration made by VarCal to a call set. For
// every input record of a type that has a model source it copies the INFO
// entries of the matching line of the recalibration VCF (VQSLOD, culprit,
// the training flags) and sets FILTER from a truth-sensitivity tranche of
// the tranches file or from a plain VQSLOD cut-off. init writes the merged
// output header; engines rewrite each shard into a part file of their
// worker, which merge appends to the output in genomic order.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/vqsr/varcal/tranche.h"
#include "readdata/reference/Contig.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

class IOHandle;
class SharedPart;

// One input line as the rewrite sees it: the allele class, the FILTER
// values and the INFO entries in key order (a sorted vector: key order
// without a map per record).
struct RecordFields {
    using Entry = std::pair<std::string, std::string>;

    // Fills the fields from `line`: the class bits of REF and ALT, FILTER
    // cut at ";" (no empty last piece), INFO items at ";" and each at its
    // first "=" (a later key replaces an earlier one; "." gives none).
    void parse(VCFCache::Event* line);
    // Writes the line: CHROM and POS, then every further column, FILTER
    // joined by ";" ("PASS" when none) and INFO in key order ("." when
    // none), the rest as read. The write's result (-1 on failure).
    int64_t write(IOHandle& out) const;

    // The value of `key`, null when absent.
    const std::string* find(const std::string& key) const;
    // Adds `key` unless present; true when added.
    bool insert(const std::string& key, const std::string& value);
    void erase(const std::string& key);

    int typeBits = 0;
    VCFCache::Event* event = nullptr;
    std::vector<std::string> filters;
    std::vector<Entry> info;
};

// Merges one FILTER value into the record's: the value alone when there is
// none or the first is "", "." or "PASS" (any case), else appended unless
// already there.
void addFilterValue(RecordFields& record, const std::string& value);

// The ID of a header line: the "ID=" item of the text after its first "=<"
// (items cut at commas outside double quotes, a backslash-escaped quote
// neither opening nor closing), "" when it has none.
std::string headerLineId(const std::string& line);

// The variant types a VarCal run modelled, read from its command-line
// header line (the CommandLine value's --var_type, SNP without one): 1 SNP,
// 2 INDEL, 3 BOTH, 0 for a value that is none of them.
int32_t varCalRunModel(const std::string& line);

// One model source: a recalibration file with its tranches for one variant
// type, and the rule that turns a VQSLOD into a FILTER value.
class VqsrModel {
public:
    VqsrModel() = default;
    VqsrModel(const VqsrModel&) = delete;
    VqsrModel& operator=(const VqsrModel&) = delete;

    // Sets the model from `values` (keys var_type, recal, tranches_file,
    // sensitivity, vqslod_cutoff); prints one "Error: " line per fault to
    // standard error (unknown key, bad value, missing key) and returns false
    // when there was any.
    bool parse(const std::map<std::string, std::string>& values);
    // Resolves the mode, reads the tranches file (its faults throw) and keeps
    // the tranches at or above the sensitivity, opens the recalibration
    // file (VCFCache faults throw). Both sensitivity and vqslod_cutoff
    // given is refused when the algo is built.
    void load();
    // The FILTER value of `vqslod`: by tranche in tranche mode (PASS at or
    // above the last kept tranche's minimum, the first tranche's name with
    // "+" below every minimum or for NaN), else LOW_VQSLOD below the cut-off.
    std::string filterFor(double vqslod) const;
    // A copy of the loaded model for one engine: own reader, own tranches.
    std::unique_ptr<VqsrModel> clone() const;
    // Loads the recalibration lines overlapping [start, end) of `contig`
    // and indexes them by start.
    void query(const char* contig, uint32_t start, uint32_t end);
    // Copies the INFO entries of the recalibration line at the record's
    // start and end (the record's own keys win, END dropped) and merges the
    // FILTER value of the record's VQSLOD, when it has one.
    void apply(RecordFields& record) const;
    // The FILTER header lines of the model (each ending in a newline).
    std::vector<std::string> filterLines() const;

    bool sensitivityGiven() const { return sensitivity >= 0; }
    bool trancheMode() const { return sensitivityGiven() && !tranches.empty(); }

    std::string label = "recal_mode";
    std::map<std::string, std::string> params;
    int32_t var_type = 1;  // 1 SNP, 2 INDEL, 3 BOTH
    std::string varTypeText;
    std::string recalPath;
    std::string tranchesPath;
    TrancheList tranches;  // kept tranches, descending target
    std::unique_ptr<VCFCache> recalReader;
    double sensitivity = -DBL_MAX;    // lowest double when not given
    double vqslod_cutoff = -DBL_MAX;  // lowest double when not given
    std::vector<VCFCache::Event*> windowEvents;
    std::multimap<int32_t, uint32_t> startIndex;
};

class ApplyVarCal : public Algo {
public:
    class Engine;
    class Result;

    // Parses the options, builds the model sources and checks their files
    // (checkModelSources), makes the writer; throws InvalidArgument on every
    // fault (help mode: prints the usage).
    ApplyVarCal(const DriverContext* context, int argc, char** argv);
    ~ApplyVarCal() override;

    // Loads the models (InvalidArgument "Failed to load vqsr model"), opens
    // the output and writes its header; RuntimeError for an input or a
    // recalibration file that cannot be read. Runs in every mode.
    void init() override;
    // Closes the output with its index and releases models and readers.
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The output and its index.
    std::vector<AlgoOutputFile> outputFiles() const override;

    std::vector<std::unique_ptr<VqsrModel>> models;
    std::unique_ptr<VCFWriter> writer;
    std::string outputPath;
    std::string inputPath;
    std::set<std::string> ignoredFilters;
    std::vector<Contig> contigs;
    std::unique_ptr<VCFCache> inputReader;
    std::string commandLine;

private:
    void addModel(const std::string& text);
    // Refuses, with InvalidArgument naming the file and the fault, model
    // files that do not belong to `model`: a recalibration file without
    // VarCal's VQSLOD INFO line and command line, of a run of another
    // var_type, or without a scored record; a tranches file that does not
    // read (readTranchesFile), holds tranches of another model, or holds
    // none while a sensitivity is asked for.
    void checkModelSources(const VqsrModel& model) const;
    void writeHeader();
};

// The per-worker rewrite: a part file shared by the shards of the worker,
// the worker's own input reader and model copies.
class ApplyVarCal::Engine : public Algo::Engine {
public:
    // Part size at which the next shard starts a new part file.
    static constexpr int64_t PART_BYTES = int64_t{64} << 20;

    Engine(const DriverContext* context, ApplyVarCal* algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

    // Writes `record` to the part and indexes its [start, end).
    void writeRecord(const RecordFields& record);

    std::string outputPath;
    std::string tempPath;
    std::shared_ptr<SharedPart> part;
    std::unique_ptr<VCFWriter> writer;
    std::unique_ptr<VCFCache> inputReader;
    std::vector<VCFCache::Event*> windowEvents;
    std::vector<std::unique_ptr<VqsrModel>> models;
    RecordFields record;
};

class ApplyVarCal::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
    std::shared_ptr<SharedPart> part;  // the file goes with its last result
};

// This run's command-line header line, written to the writer's output.
void writeCommandLineHeader(VCFWriter& writer, const std::string& algo, const std::string& commandLine);
