// The expected true and false calls of a TNfilter run: per written record
// the combined probability of each ALT allele against the threshold, and
// per filter the false positives it let through and the false negatives it
// caused. Totals are kept in 64.64 fixed point, so that the sums are exact
// whatever the grouping of records into shards (each value is cut to a
// multiple of 2^-64 once, when it is added).
//
// Life: one per output engine, moved into each shard's result, summed by
// the algo's merge in genomic order. One thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/onco/filter/TNFilter.h"

// A sum of values >= 0 in 64.64 fixed point; negative and NaN values add
// nothing.
class ExactSum {
public:
    void add(double value);
    void add(const ExactSum& other);
    // The sum, correctly rounded to a double.
    double value() const;

private:
    uint64_t whole_ = 0;
    uint64_t fraction_ = 0;
};

class FilteringStats {
public:
    struct PerFilter {
        ExactSum falsePositives;
        ExactSum falseNegatives;
    };

    // One record: `combined` holds its ALT alleles' probabilities, `all` the
    // filters' lists, `threshold` the clamped threshold.
    void add(const std::vector<double>& combined, const TNFilterProbabilities& all, double threshold);
    // Adds the other's totals and per-filter sums.
    void merge(const FilteringStats& other);
    // Writes the threshold line, fdr, sensitivity, the table header and one
    // row per filter id in sorted order (rows whose FP + FN is below 1e-10
    // are left out). `threshold` is the run's, not clamped.
    void write(FILE* out, double threshold) const;

    int64_t passingAlleles() const { return passingAlleles_; }
    double expectedTruePositives() const { return truePositives_.value(); }
    double expectedFalsePositives() const { return falsePositives_.value(); }
    double expectedFalseNegatives() const { return falseNegatives_.value(); }
    const std::map<std::string, PerFilter>& perFilter() const { return perFilter_; }

private:
    int64_t passingAlleles_ = 0;
    ExactSum truePositives_;
    ExactSum falsePositives_;
    ExactSum falseNegatives_;
    std::map<std::string, PerFilter> perFilter_;
};
