/*
 * Sums the expected right and wrong calls from allele probabilities and prints them as rates. Each
 * record's alleles are split at the threshold, first for the run's totals and then for each
 * filter's share. Shard sums are merged with integer carries, so their order does not change the
 * result, and conversion to double waits until a total is read.
 */
#include "algo/onco/tnfilter/FilteringStats.h"

#include <cmath>

namespace {

__extension__ typedef unsigned __int128 Fixed;

// Serves both as the slack in the threshold test and as the smallest FP + FN that gets a row.
constexpr double TINY = 1e-10;

double ratio(double numerator, double denominator) {
    return denominator == 0 ? 0 : numerator / denominator;
}

}  // namespace

void ExactSum::add(double value) {
    // The negated form catches NaN as well, since NaN > 0 is false.
    if (!(value > 0)) return;
    const double whole = std::floor(value);
    const Fixed fraction = static_cast<Fixed>(std::ldexp(value - whole, 64));
    // The 128-bit sum keeps the carry in its upper half: 0.75 + 0.5 leaves 2^62 (0.25) in
    // fraction_ and carries 1 into whole_.
    const Fixed low = static_cast<Fixed>(fraction_) + fraction;
    fraction_ = static_cast<uint64_t>(low);
    whole_ += static_cast<uint64_t>(whole) + static_cast<uint64_t>(low >> 64);
}

void ExactSum::add(const ExactSum& other) {
    const Fixed low = static_cast<Fixed>(fraction_) + other.fraction_;
    fraction_ = static_cast<uint64_t>(low);
    whole_ += other.whole_ + static_cast<uint64_t>(low >> 64);
}

double ExactSum::value() const {
    const Fixed total = (static_cast<Fixed>(whole_) << 64) | fraction_;
    return std::ldexp(static_cast<double>(total), -64);
}

void FilteringStats::add(const std::vector<double>& combined, const TNFilterProbabilities& all, double threshold) {
    for (double a : combined) {
        // `a` is the probability that the allele is an error. With threshold 0.5, an allele at 0.8
        // adds 0.2 to the false negatives; one at 0.3 passes and adds 0.3 false and 0.7 true
        // positives. Equality passes.
        if (a > threshold) {
            falseNegatives_.add(1 - a);
        } else {
            ++passingAlleles_;
            falsePositives_.add(a);
            truePositives_.add(1 - a);
        }
    }
    for (const auto& [filter, probabilities] : all) {
        if (probabilities.empty()) continue;
        PerFilter* sums = nullptr;
        for (size_t i = 0; i < probabilities.size() && i < combined.size(); ++i) {
            const double q = probabilities[i];
            // The first test keeps a zero probability from failing when the threshold is itself 0.
            const bool fails = q > TINY && q > threshold - TINY;
            // An allele that this filter accepts but the combined value rejects counts for neither
            // of its sums.
            if (!fails && combined[i] > threshold) continue;
            if (!sums) sums = &perFilter_[filter->name()];
            if (fails) {
                sums->falseNegatives.add(1 - combined[i]);
            } else {
                sums->falsePositives.add(q);
            }
        }
    }
}

void FilteringStats::merge(const FilteringStats& other) {
    passingAlleles_ += other.passingAlleles_;
    truePositives_.add(other.truePositives_);
    falsePositives_.add(other.falsePositives_);
    falseNegatives_.add(other.falseNegatives_);
    for (const auto& [id, sums] : other.perFilter_) {
        PerFilter& into = perFilter_[id];
        into.falsePositives.add(sums.falsePositives);
        into.falseNegatives.add(sums.falseNegatives);
    }
}

void FilteringStats::write(FILE* out, double threshold) const {
    const double passing = static_cast<double>(passingAlleles_);
    const double truePositives = truePositives_.value();
    const double called = truePositives + falseNegatives_.value();
    fprintf(out, "#<METADATA>threshold=%.3f\n", threshold);
    fprintf(out, "#<METADATA>fdr=%.3f\n", ratio(falsePositives_.value(), passing));
    fprintf(out, "#<METADATA>sensitivity=%.3f\n", ratio(truePositives, called));
    fputs("filter\tFP\tFDR\tFN\tFNR\n", out);
    for (const auto& [id, sums] : perFilter_) {
        const double fp = sums.falsePositives.value();
        const double fn = sums.falseNegatives.value();
        if (fp + fn < TINY) continue;
        fprintf(out, "%s\t%.2f\t%.2f\t%.2f\t%.2f\n", id.c_str(), fp, ratio(fp, passing), fn, ratio(fn, called));
    }
}
