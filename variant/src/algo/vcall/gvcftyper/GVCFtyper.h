// GVCFtyper: the joint genotyper. It reads single-sample (or multi-sample)
// gVCF files by region, one indexed reader per input and worker, and writes
// one multi-sample VCF with a joint call wherever some input has a variant
// record. The driver runs it with a reference and no reads; the traversal
// only supplies shards and windows.
//
// The constructor parses the options and the input list (standard input for
// a trailing "-"); init raises the open-file limit, opens and checks every
// input (in parallel on the pool, by ranges of inputs), merges their headers
// into the output header and enables the annotations the inputs carry. The
// engine (GVCFtyperEngine.h) builds the joint sites. After init the inputs,
// sample maps and ploidies are read-only; warnOnce is the one locked path.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/caller/VariantCallAlgo.h"

class VCFCache;
class VCFHeader;

class GVCFtyper : public VariantCallAlgo {
public:
    // Parses the options and arguments of argv[0..argc) (argv[0] the algo
    // name); help mode prints both usage forms, a merge run binds the merge
    // of partial outputs. Throws InvalidArgument on every fault.
    GVCFtyper(const DriverContext* context, int argc, char** argv);
    ~GVCFtyper() override;

    // Traversal modes: checks the open-file limit, then mergeVCFHeaders; then
    // the caller base's init (header, annotators, writer). Main thread.
    void init() override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;

    // Prints "Warning: <name>: <text>" the first time (input, key) is seen;
    // any thread.
    void warnOnce(size_t input, const std::string& key, const std::string& text);

    int32_t max_alt_alleles = 100;
    int32_t bndOverlap = 20;
    bool uniquify_samples = false;
    std::vector<std::string> inputs;
    std::vector<std::string> annotations;
    // Per input, the output sample index of each of its sample columns.
    std::vector<std::vector<int32_t>> sampleMaps;
    std::vector<std::unique_ptr<VCFCache>> readers;
    // Ploidy of each output sample: 2 unless the input's first record says otherwise.
    std::vector<int32_t> ploidies;

private:
    // Opens every input and merges the headers (see the header comment).
    void mergeVCFHeaders();
    // Opens and checks inputs [from, to), merging their headers into `target`
    // and their first records' ploidies into `targetPloidies`.
    void loadInputHeaders(size_t from, size_t to, VCFHeader& target, std::vector<int32_t>& targetPloidies);
    // Removes the inputs' gVCF-only header lines and renames or refuses
    // repeated sample names; the names become the output samples.
    void settleSamplesAndHeader();
    // Raises the soft open-file limit to what the inputs need at the run's
    // thread count; InvalidArgument when the hard limit is lower.
    void ensureOpenFileLimit() const;
    // Appends the paths listed on standard input (empty lines skipped with a warning).
    void readInputList();

    std::mutex warnMutex;
    std::set<std::pair<size_t, std::string>> warned;
};
