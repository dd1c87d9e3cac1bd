// The pair-HMM models: HaploModel (germline haplotype callers; caps, floors,
// a base-quality threshold and an optional PCR indel table), TumorNormalModel
// (one HaploModel per sample kind, routed by the read's sample) and
// IndelModel (the pileup genotyper; homopolymer gap-open table). Also the one
// parser of the callers' phmm_param text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/vcall/pairhmm/PairHMM.h"

class HaploModel : public PairHMM::Model {
public:
    // Defaults, and the PCR table of `level` unless NONE.
    explicit HaploModel(PcrIndelModelLevel level);
    // Defaults, with `indelQualModel` (may be null) as the PCR table.
    explicit HaploModel(std::unique_ptr<IndelQualModel> indelQualModel);
    ~HaploModel() override;

    bool setParams(const PairHMMParams& params) override;
    int32_t sizeHint(int32_t n) const override { return 3 * n; }
    void prepareRead(const ReadSegment& clip, PairHMM::Engine& engine, bool debug) const override;
    void capLikelihoods(const ReadSegment& clip, double* row, int32_t n, int32_t refIndex) const override;

    std::unique_ptr<IndelQualModel> indelQualModel;
    uint8_t insQualCap = 255;
    uint8_t delQualCap = 255;
    uint8_t constantGCP = 10;
    uint8_t mapQualCap = 0;  // 0: the read's mapping quality
    uint8_t baseQualThresh = 18;
    double log10MismapRate = -4.5;
    double maxErrorRatePerBase = 0.02;
    double maxErrorsForRead = 2.0;
    double log10QualPerBase = -4.0;
    int32_t filterPoorlyModeledRead = 1;
    int32_t useSymmetricalCap = 0;
};

class TumorNormalModel : public PairHMM::Model {
public:
    // Both models with the level's PCR table; the normal one with mapQualCap 60.
    TumorNormalModel(PcrIndelModelLevel level, int32_t normalSample);

    // Names prefixed "normal:" or "tumor:" go to that model only, others to
    // both; the normal model is set only when the tumor model accepted all.
    bool setParams(const PairHMMParams& params) override;
    int32_t sizeHint(int32_t n) const override { return tumor.sizeHint(n); }
    void prepareRead(const ReadSegment& clip, PairHMM::Engine& engine, bool debug) const override;
    void capLikelihoods(const ReadSegment& clip, double* row, int32_t n, int32_t refIndex) const override;

    int32_t normalSample;
    HaploModel tumor;
    HaploModel normal;

private:
    const HaploModel& modelOf(const ReadSegment& clip) const;
};

class IndelModel : public PairHMM::Model {
public:
    IndelModel(uint8_t indelGOP, uint8_t indelGCP);

    bool setParams(const PairHMMParams& params) override;
    int32_t sizeHint(int32_t n) const override { return n; }
    void prepareRead(const ReadSegment& clip, PairHMM::Engine& engine, bool debug) const override;
    // Nothing: the pileup genotyper takes the raw likelihoods.
    void capLikelihoods(const ReadSegment&, double*, int32_t, int32_t) const override {}

    // Gap-open penalty of a position in a homopolymer run of length k (1 .. 19).
    uint8_t homopolymerPenalty(int32_t k) const { return table[k]; }
    uint8_t indelGOP;
    uint8_t indelGCP;

private:
    void buildTable();
    uint8_t table[20];
};

// The repeat that follows position p of bases[0 .. len - 1]: `unitLength`
// bases starting at p + 1 repeated `copies` times around the boundary.
void findRepeatAfter(const char* bases, int32_t len, int32_t p, int32_t& unitLength, int32_t& copies);

// Parses a caller's phmm_param text ("name=value,..."); throws
// InvalidArgument "<algo>: invalid phmm_param format <text>" on a malformed item.
PairHMMParams parsePhmmParam(const std::string& algo, const std::string& text);
// Parses the text and hands it to hmm.setParams; throws InvalidArgument
// "<algo>: invalid phmm_param settings <text>" when a value is refused.
void applyPhmmParam(PairHMM& hmm, const std::string& algo, const std::string& text);
