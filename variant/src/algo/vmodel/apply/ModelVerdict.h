// What DNAModelApply does to one record from the predictions of its rows:
// the new genotype of the first sample, the rejection and ML_PROB.
#pragma once

#include <cstdint>
#include <string>

// The classes a DNAModelApply model predicts per row.
constexpr int32_t MODEL_CLASSES = 4;

// The decoded prediction of one row: the class (-1: the record has no such
// row) and the probability of class 0, the reject probability.
struct ModelPrediction {
    int32_t cls = -1;
    double rejectProbability = 0;

    bool present() const { return cls >= 0; }
};

// The four class probabilities of one row decoded: the class of the largest
// value (a tie keeps the lower class) and the value of class 0.
ModelPrediction decodePrediction(const double* probabilities);

struct ModelVerdict {
    std::string genotype;  // the new GT text; empty: GT stays
    bool rejected = false;
    double mlProb = 0;
};

// The verdict on a record whose own row predicted `own` and whose mirrored
// row (two-ALT indels whose ALTs were exchanged) predicted `mirrored`;
// `gt` is the first sample's GT as read, `altCount` the record's ALTs. A
// genotype naming an allele the record lacks is not written, nor a diploid
// "0/1" or "1/1" over a GT that calls an ALT other than allele 1 (the
// rejection and ML_PROB stay as decided).
ModelVerdict decideVerdict(const ModelPrediction& own, const ModelPrediction& mirrored, int32_t ploidy,
                           const std::string& gt, size_t altCount);
