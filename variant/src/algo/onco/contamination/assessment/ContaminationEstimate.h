// The arithmetic of ContaminationAssessment: the population INFO parse and
// the genotype test that choose a site, the prefix counts over a window's
// chosen sites, the per-site likelihood curve over the contamination grid,
// p(f>=0.5), and the per-category estimate (trimming, base-10 weights of the
// natural-log sums, the 95 % interval walk). Plain functions and records:
// any thread, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The population's alleles at a site: `maf` is the minor allele's frequency
// (at most 0.5).
struct PopulationSite {
    char major = 0;
    char minor = 0;
    double maf = 0;
};

// Reads the frequencies of `population` from an INFO text such as
// "AF=0.3;CEU={G=0.27,A=0.73}": the name may stand anywhere in the text and
// must be followed by exactly one character before "{" (else the search goes
// on after that "{"); then "}", "," and "=" must follow the "{". The letter
// after "{" is allele a, the letter after the "," allele b, and the number
// after the "=" the frequency v of a: v > 0.5 makes a the major allele with
// maf 1 - v, else the minor one with maf v (b's frequency is never read).
// False (site unchanged) when the record gives no frequency, or one that is
// not a number in [0, 1].
bool parsePopulationInfo(const char* info, const std::string& population, PopulationSite& site);

// Whether the first sample column of a VCF line (sample columns joined by
// tabs) has the genotype "1/1" under the first "GT" key of `format`.
bool isHomAltGenotype(const char* format, const char* samples);

// Number of grid points for a step of `precision` percent: ceil(100 /
// precision) + 1. Point j stands for the contamination 1 - j / n.
int32_t contaminationGridSize(double precision);
// Grid point j in percent: (n - j) * 100 / n.
double gridPercent(int32_t n, size_t j);

// One site and category that reached the estimate. `bins` holds the site's
// natural-log likelihood per grid point while the record may still be
// trimmed; once its curve has gone into its category's sums it is empty.
struct ContaminationData {
    const char* contig = nullptr;  // the run's contig name
    int32_t position = 0;          // 0-based
    uint64_t basesMatching = 0;    // bases showing the minor allele (the sample's own)
    uint64_t basesMismatching = 0;  // bases showing the population's major allele
    double p = 0;                  // p(f>=0.5)
    double popFit = 0;
    std::vector<double> bins;
};

// p(f>=0.5) = 1 - I(0.5; mismatching + 1, matching + 1).
double majorAboveHalf(uint64_t mismatching, uint64_t matching);

// The per-site curve, built base by base. The log term of a base depends
// only on its quality and on whether it shows the minor or the major allele,
// so each distinct term vector is computed once per site and added in entry
// order: the same sums as computing every term afresh.
class SiteCurve {
public:
    // Starts a curve of `n` points for minor-allele frequency `maf`.
    void reset(int32_t n, double maf);
    // Adds one base of quality `qual` showing the minor (`minor` true) or the
    // major allele into `bins` (n values).
    void addBase(uint8_t qual, bool minor, std::vector<double>& bins);
    // ln(e) for a minor base, ln(f + e) for a major one: the population-fit
    // term of one base (added once per grid point).
    double popFitTerm(uint8_t qual, bool minor) const;

private:
    const std::vector<double>& terms(uint8_t qual, bool minor);

    int32_t n_ = 0;
    double maf_ = 0;
    std::vector<std::vector<double>> cache_;  // [qual * 2 + minor], empty until used
    std::vector<uint16_t> used_;              // cache slots filled for this site
};

// Error probability 10^(-q/10) of base quality q (0 to 256).
double qualityErrorProbability(uint8_t qual);

// How many of `count` records, sorted by p from the largest, may be trimmed:
// floor(count * trimFrac).
size_t trimLimit(size_t count, double trimFrac);

// The 95 % interval of grid indexes [lo, hi] around the maximum m of the
// weights `w` (which add up to 1). Throws RuntimeError "error in compute
// contanmination error bar" when the whole grid holds less than 0.95.
struct GridInterval {
    size_t lo = 0, hi = 0;
};
GridInterval contaminationInterval(const std::vector<double>& w, size_t m);

// The normalised weights of the natural-log sums: 10^(s_j - s_m) / total,
// with m the first index of the largest sum. Returns m; `total` gets the
// sum before division.
size_t normaliseWeights(std::vector<double>& sums, double& total);
