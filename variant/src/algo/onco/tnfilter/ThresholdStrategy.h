// The run-wide threshold of TNfilter: the combined artifact probability of
// every ALT allele of the last learning pass, by contig and position, and
// the rule that picks one threshold from them (constant, best F score, or
// the largest threshold whose passing alleles keep the mean probability
// within the false-positive rate).
//
// Life: the algo owns one; every learning engine works on a copy, which the
// algo's instance takes in with merge. Threads: one at a time; the output
// engines only read threshold().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Contig;

class ThresholdStrategy {
public:
    static constexpr int CONSTANT = 0;
    static constexpr int F_SCORE = 1;
    static constexpr int PRECISION = 2;
    // Every use of the threshold clamps it to this range first.
    static constexpr double LOWEST_THRESHOLD = 1e-10;
    static constexpr double HIGHEST_THRESHOLD = 0.9999999999;

    // The current threshold starts at `constantThreshold`.
    ThresholdStrategy(int kind, double beta, double maxFalsePositiveRate, double constantThreshold);

    // One probability of the allele at 0-based `pos` of `contig`.
    void add(const std::string& contig, uint32_t pos, double probability);
    // Takes in the probabilities `other` holds on the contigs of `contigs`,
    // in that order; other contigs' entries are left out.
    void merge(const std::vector<Contig>& contigs, const ThresholdStrategy& other);
    // Forgets every probability collected.
    void clear();
    // Sets the threshold from the probabilities on the contigs of `contigs`;
    // without any probability it stays as it is.
    void compute(const std::vector<Contig>& contigs);

    // The threshold as computed (not clamped).
    double threshold() const { return threshold_; }
    // The threshold clamped to [LOWEST_THRESHOLD, HIGHEST_THRESHOLD].
    double clampedThreshold() const;
    size_t size() const;

private:
    double fScoreThreshold(const std::vector<double>& sorted) const;
    double precisionThreshold(const std::vector<double>& sorted) const;

    int kind_;
    double beta_;
    double maxFalsePositiveRate_;
    double threshold_;
    // Per contig, the probabilities in the order added: the threshold needs
    // only their sorted values.
    std::map<std::string, std::vector<double>> probabilities_;
    // The list of the contig added to last (consecutive adds share it); a
    // copy starts without one, as the pointer is into the original's map.
    struct LastList {
        std::string contig;
        std::vector<double>* list = nullptr;
        LastList() = default;
        LastList(const LastList&) {}
        LastList& operator=(const LastList&) {
            list = nullptr;
            return *this;
        }
    };
    LastList last_;
};
