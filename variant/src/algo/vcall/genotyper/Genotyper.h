// Genotyper: the pileup variant caller. SNPs come from precomputed per-base
// likelihoods summed over the pileup (SnpLikelihoodTable), indels from
// aligning the covering reads to candidate haplotypes with the pair HMM's
// IndelModel; both go through the caller base's site quality, annotation and
// record emission. It can genotype only the alleles of a given VCF (--given)
// and merge partial outputs of earlier sharded runs (--merge).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "algo/vcall/genotyper/SnpLikelihoodTable.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "readdata/read/ReadFlagWord.h"

class PairHMM;

// Highest --ploidy: its table rows hold 6,545 genotypes.
constexpr int32_t MAX_PLOIDY = 32;

// Variant kinds of --var_type.
constexpr int32_t GENOTYPER_SNP = 1;
constexpr int32_t GENOTYPER_INDEL = 2;

struct GenotyperOptions {
    int32_t varType = GENOTYPER_SNP;
    int32_t minBaseQual = 17;
    int32_t capBaseQual = 1;
    int32_t ploidy = 2;
    std::string phmmParam;  // the phmm_param texts joined by ","
    uint32_t readFlagMask = 0x370704;
    uint32_t fixedFlagBits = READ_FLAGS_UNUSABLE;  // bits read_flag_mask cannot clear
};

class Genotyper : public VariantCallAlgo {
public:
    // Parses the options of argv[0..argc) (argv[0] the algo name); help mode
    // prints the usage only, a merge run only binds the merge. Throws
    // InvalidArgument "<name>: <reason>" on every fault.
    Genotyper(const DriverContext* context, int argc, char** argv);
    ~Genotyper() override;

    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // Closes the output; warns once about given sites skipped for reaching
    // past the reference window.
    void finish() override;

    GenotyperOptions options;
    std::unique_ptr<PairHMM> hmm;  // null in help and merge runs
    SnpLikelihoodTable table;      // empty in help and merge runs
    std::atomic<int64_t> skippedGivenSites{0};
};
