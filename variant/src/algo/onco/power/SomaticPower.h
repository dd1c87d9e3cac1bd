// Detection power of the somatic callers: for a read depth n, the
// probability that a likelihood-ratio test with a fixed LOD threshold
// succeeds. TumorPowerTable: a variant at a given allele fraction is seen in
// the tumor. NormalPowerTable: a homozygous-reference normal is confirmed as
// such. StrandBiasPowerTable: the tumor question for any allele fraction,
// asked on the reads of one strand (also used by the tumor-normal haplotype
// callers).
//
// Each table is filled once by build() for depths 0 to depthCount - 1 and
// is read-only afterwards, so any number of threads may query it; a depth
// at or beyond the table is computed on demand with the same arithmetic.
#pragma once

#include <cstdint>
#include <vector>

class TumorPowerTable {
public:
    // Fills power[0, depthCount) for the allele fraction `alleleFraction`;
    // the error weight counts when not zero.
    void build(int32_t depthCount, double errorRate, double fractionCap, double lodThreshold, double alleleFraction,
               double errorWeight);
    // The power at `depth` (>= 0).
    double lookup(int32_t depth) const;

    double errorRate = 0;
    double fractionCap = 0;
    double lodThreshold = 0;
    double alleleFraction = 0;
    bool errorWeight = false;
    std::vector<double> power;

private:
    double compute(int32_t depth) const;
};

class StrandBiasPowerTable {
public:
    // Stores the threshold count (-1: none) and interpolation share of
    // every depth below `depthCount`.
    void build(int32_t depthCount, double errorRate, double fractionCap, double lodThreshold, double errorWeight);
    // The detection power at `depth` (>= 0) for the allele fraction `fraction`.
    double power(int32_t depth, double fraction) const;

    double errorRate = 0;
    double fractionCap = 0;
    double lodThreshold = 0;
    double errorWeight = 0;
    std::vector<int32_t> thresholdCount;
    std::vector<double> thresholdShare;
};

class NormalPowerTable {
public:
    void build(int32_t depthCount, double errorRate, double lodThreshold);
    // The power at `depth` (>= 0).
    double lookup(int32_t depth) const;
    // The normal power of one depth: the chance that enough reads show the
    // reference for the LOD of homozygous reference against heterozygous to
    // reach `lodThreshold`.
    static double compute(int32_t depth, double errorRate, double lodThreshold);

    std::vector<double> power;
    double errorRate = 0;
    double lodThreshold = 0;
};

// The detection LOD of k alternative reads among n: the observed fraction
// k/n against that fraction capped at `fractionCap` (0 when k/n is not above
// the cap, and at n = 0).
double fractionLod(int32_t k, int32_t n, double errorRate, double fractionCap);
