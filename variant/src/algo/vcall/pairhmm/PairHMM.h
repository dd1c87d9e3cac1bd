// PairHMM: read-versus-candidate likelihoods under a pair hidden Markov model.
// A PairHMM owns one Model (PairHMMModels.h), which turns each read's
// qualities into per-position penalties and post-processes each read's row,
// and drives the calling thread's kernels (PairHMM::Engine, PairHMMEngine.h),
// which live in thread-local storage (PairHMMThreadEngines.h). The object is
// read-only while likelihoods are computed: one serves every thread at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/pairhmm/IndelQualModel.h"

struct Allele;
struct ReadSegment;

// Parameter name to value, in ascending bytewise order of the names.
using PairHMMParams = std::map<std::string, double>;

class PairHMM {
public:
    class Engine;
    class Model;

    // HaploModel with the defaults and, unless NONE, the level's PCR table.
    explicit PairHMM(PcrIndelModelLevel level);
    // HaploModel with the PCR indel model file at `path`; throws RuntimeError
    // when the file cannot be opened.
    explicit PairHMM(const char* path);
    // TumorNormalModel: reads of sample `normalSample` go to the normal model.
    PairHMM(PcrIndelModelLevel level, int32_t normalSample);
    // IndelModel with these gap-open and gap-continuation penalties.
    PairHMM(uint8_t gapOpen, uint8_t gapContinuation);
    // Any other model (tests).
    explicit PairHMM(std::unique_ptr<Model> model);
    virtual ~PairHMM();
    PairHMM(const PairHMM&) = delete;
    PairHMM& operator=(const PairHMM&) = delete;

    // Sets the model's parameters present in `params` before any computation;
    // false when a value was refused (its message went to standard error).
    bool setParams(const PairHMMParams& params);
    const Model& model() const { return *model_; }

    // Fills the rows first .. end - 1 of the row-major matrix (one row per
    // read, one column per allele in the caller's order) with log10
    // likelihoods; a row whose first element is NaN is skipped and left alone.
    // `alleles` must not be empty. debug < 0 dumps everything, 0 nothing, and
    // d > 0 the single cell d - 1. Calls on disjoint ranges of one matrix may
    // run on several threads at once; each uses its own thread's kernels.
    // Throws only the kernels' RuntimeError (phmm names a vector kernel the
    // processor cannot run).
    static void computeLikelihoods(const PairHMM& hmm, const std::vector<ReadSegment>& reads,
                                   const std::vector<Allele>& alleles, double* matrix, uint32_t first, uint32_t end,
                                   int32_t debug);

private:
    std::unique_ptr<Model> model_;
};

// Per-read penalties and the post-processing of a read's row of likelihoods.
// Changed only by setParams before the first computation; afterwards read
// by every thread at once.
class PairHMM::Model {
public:
    // Sets every known parameter present in params; unknown names are ignored.
    // False when at least one value was refused.
    virtual bool setParams(const PairHMMParams& params) = 0;
    virtual ~Model();
    // The engine scratch bytes prepareRead needs for reads of up to n bases.
    virtual int32_t sizeHint(int32_t n) const = 0;
    // Loads every position of the clip into the engine (loadRead), using the
    // engine's scratch area; with debug set writes the read's debug line.
    virtual void prepareRead(const ReadSegment& clip, Engine& engine, bool debug) const = 0;
    // Post-processes the read's row of n likelihoods; refIndex is the highest
    // reference column or -1.
    virtual void capLikelihoods(const ReadSegment& clip, double* row, int32_t n, int32_t refIndex) const = 0;
};
