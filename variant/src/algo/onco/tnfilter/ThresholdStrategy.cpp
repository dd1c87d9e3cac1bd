/*
 * Collects artifact probabilities per contig and turns them into one cutoff. Callers fill the
 * lists through add or merge, then compute gathers the lists of the given contigs, sorts them
 * together and hands them to the rule chosen by kind_; a kind that is neither F_SCORE nor
 * PRECISION leaves threshold_ at its constructor value. clear drops the probabilities but keeps
 * the threshold already computed.
 */
#include "algo/onco/tnfilter/ThresholdStrategy.h"

#include <algorithm>
#include <cmath>

#include "readdata/reference/Contig.h"

ThresholdStrategy::ThresholdStrategy(int kind, double beta, double maxFalsePositiveRate, double constantThreshold)
    : kind_(kind), beta_(beta), maxFalsePositiveRate_(maxFalsePositiveRate), threshold_(constantThreshold) {}

void ThresholdStrategy::add(const std::string& contig, uint32_t /*pos*/, double probability) {
    // After clear the contig name is still set, so the null test is what forces a new lookup. The
    // kept pointer survives later insertions because std::map never moves its elements.
    if (last_.list == nullptr || contig != last_.contig) {
        last_.contig = contig;
        last_.list = &probabilities_[contig];
    }
    last_.list->push_back(probability);
}

void ThresholdStrategy::clear() {
    probabilities_.clear();
    last_.list = nullptr;
}

void ThresholdStrategy::merge(const std::vector<Contig>& contigs, const ThresholdStrategy& other) {
    for (const Contig& contig : contigs) {
        auto found = other.probabilities_.find(contig.name);
        if (found == other.probabilities_.end()) continue;
        std::vector<double>& into = probabilities_[contig.name];
        into.insert(into.end(), found->second.begin(), found->second.end());
    }
}

size_t ThresholdStrategy::size() const {
    size_t count = 0;
    for (const auto& entry : probabilities_) count += entry.second.size();
    return count;
}

double ThresholdStrategy::clampedThreshold() const {
    return std::min(std::max(threshold_, LOWEST_THRESHOLD), HIGHEST_THRESHOLD);
}

void ThresholdStrategy::compute(const std::vector<Contig>& contigs) {
    if (probabilities_.empty()) return;
    std::vector<double> sorted;
    for (const Contig& contig : contigs) {
        auto found = probabilities_.find(contig.name);
        if (found == probabilities_.end()) continue;
        sorted.insert(sorted.end(), found->second.begin(), found->second.end());
    }
    std::sort(sorted.begin(), sorted.end());
    if (kind_ == F_SCORE) {
        threshold_ = fScoreThreshold(sorted);
    } else if (kind_ == PRECISION) {
        threshold_ = precisionThreshold(sorted);
    }
}

// Walks the cut after each probability, ascending; ties go to the later cut.
double ThresholdStrategy::fScoreThreshold(const std::vector<double>& sorted) const {
    if (sorted.empty()) return 0;
    double total = 0;
    for (double p : sorted) total += 1 - p;
    const double b2 = beta_ * beta_;
    double truePositives = 0;
    double falsePositives = 0;
    double falseNegatives = total;
    double best = 0;
    size_t bestCut = 0;  // 1-based; 0 when no cut had a number
    for (size_t k = 1; k <= sorted.size(); ++k) {
        const double p = sorted[k - 1];
        truePositives += 1 - p;
        falsePositives += p;
        falseNegatives -= 1 - p;
        // With beta 1 and probabilities 0.1 and 0.9, the first cut scores 1.8 / 2.0 = 0.9 and the
        // second 2 / 3, so 0.1 is returned.
        const double f = (1 + b2) * truePositives / (b2 * falseNegatives + (1 + b2) * truePositives + falsePositives);
        if (f >= best) {
            best = f;
            bestCut = k;
        }
    }
    if (bestCut == 0) return 0;
    if (bestCut == sorted.size()) return 1;
    return sorted[bestCut - 1];
}

double ThresholdStrategy::precisionThreshold(const std::vector<double>& sorted) const {
    double sum = 0;
    for (size_t k = 1; k <= sorted.size(); ++k) {
        sum += sorted[k - 1];
        // Ascending order means the running mean never falls, so the first excess ends the search.
        // With a rate of 0.05 and probabilities 0.01, 0.04 and 0.2, the means are 0.01, 0.025 and
        // 0.083, giving 0.04.
        if (sum / static_cast<double>(k) > maxFalsePositiveRate_) return k == 1 ? 0 : sorted[k - 2];
    }
    return 1;
}
