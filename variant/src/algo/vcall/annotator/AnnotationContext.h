// AnnotationContext: the per-site input of the annotators, built on the
// stack of the engine's record emission for every emitted site. The engine
// fills the inputs, then calls fillRecord and genotypeSamples, then every
// annotator's annotate. Pointers are not owned; the context and the record
// belong to the emitting worker thread. Tumor-normal callers derive their own
// context types from it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "algo/vcall/core/Allele.h"
#include "algo/vcall/core/SampleLikelihoods.h"

class Read;
class VCFHeader;
class VCFRecord;
struct AlleleFrequencyResult;
struct DriverContext;
struct ReadSegment;

// Bits of variantBits: the kinds of ALT alleles at a site.
constexpr int32_t VARIANT_SNP = 1;
constexpr int32_t VARIANT_INDEL = 2;
constexpr int32_t VARIANT_MNP = 4;
constexpr int32_t VARIANT_BREAKEND = 8;

struct AnnotationContext {
    AnnotationContext() = default;
    virtual ~AnnotationContext();
    AnnotationContext(const AnnotationContext&) = delete;
    AnnotationContext& operator=(const AnnotationContext&) = delete;

    // The bitwise OR over the ALT entries of non-zero length that differ from
    // REF: VARIANT_BREAKEND when the first or last character is '.', else
    // VARIANT_SNP (REF of length 1) or VARIANT_MNP for equal lengths, and
    // VARIANT_INDEL for different lengths. 0 for a site without such entries.
    static int32_t variantBitsOf(const Allele& ref, const std::vector<Allele>& alts);

    // The fixed columns: CHROM (the worker's shard), POS and end, REF, the
    // ALT entries of non-zero length, QUAL, and INFO SVTYPE=BND at a breakend.
    void fillRecord(VCFRecord& record) const;
    // Calls every sample's genotype from its likelihoods and writes GT, PL,
    // GQ, AD and DP; fills calledGenotypes, gqMean and gqStdDev. A sample
    // whose genotypes all have the same PL at a variant site becomes a
    // no-call and its likelihood vector here is emptied.
    void genotypeSamples(VCFRecord& record);

    // The likelihood row of entry i of `reads`.
    const double* likelihoodRow(size_t i) const { return likelihoods + i * (alleles->size() + 1); }

    int32_t pos = 0;  // 0-based position of the first REF base
    const Allele* ref = nullptr;
    // ALT entries in record order; a length of 0 marks a dropped entry: not
    // written, no allele number, every genotype holding it skipped.
    const std::vector<Allele>* alleles = nullptr;
    double qual = 0;  // NaN when missing
    // One per output column, over REF and every ALT entry (dropped included);
    // an empty vector marks a sample without a call.
    std::vector<SampleLikelihoods>* sampleLikelihoods = nullptr;
    const std::vector<Read*>* pileup = nullptr;       // the window's reads by start, or null
    const std::vector<ReadSegment>* reads = nullptr;  // one per likelihood row, or null
    const double* likelihoods = nullptr;              // row-major, alleles->size() + 1 columns, or null
    const AlleleFrequencyResult* afResult = nullptr;
    uint32_t refStart = 0, refEnd = 0;                   // the engine's reference window
    const char* refBases = nullptr;                      // bases of that window
    const std::vector<std::string>* samples = nullptr;   // output sample names in column order
    const std::vector<int32_t>* sampleSource = nullptr;  // input sample of each output column
    const std::vector<int32_t>* sampleColumn = nullptr;  // output column of each input sample, -1 when not written
    int32_t variantBits = 0;
    // Filled by genotypeSamples: per output column the allele counts of the
    // called genotype (REF first, every ALT entry), empty when not called.
    std::vector<std::vector<int32_t>> calledGenotypes;
    // Mean and sample standard deviation of the samples' GQ differences; NaN
    // when undefined.
    double gqMean = std::numeric_limits<double>::quiet_NaN();
    double gqStdDev = std::numeric_limits<double>::quiet_NaN();
    const VCFHeader* header = nullptr;
    const DriverContext* driverContext = nullptr;
};
