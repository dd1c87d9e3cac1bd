// The contamination estimate of one sample from its depth-filtered pileup
// records: a germline fit (segments of constant minor allele fraction and a
// working contamination, by maximum likelihood), then the reported fraction
// from the other-allele reads at homozygous sites, with the genotype
// threshold lowered pass by pass until the estimate is precise enough. In a
// tumor-normal run the normal's object picks the sites and the tumor's
// records give the counts. One thread at a time.
#pragma once

#include <array>
#include <vector>

#include "algo/onco/contamination/model/ContaminationSegmentation.h"

class SampleContamination {
public:
    enum Genotype { HOM_REF = 0, HET_MINOR_ALT = 1, HET_MAJOR_ALT = 2, HOM_ALT = 3 };

    // Copies `records`; the error rate is 1.5 x other-alt reads / depth.
    explicit SampleContamination(const std::vector<ContaminationPileupRecord>& records);

    // Segments the records and fits the fractions and the working
    // contamination. Nothing for an empty list. Throws RuntimeError when the
    // segmentation's decomposition fails.
    void fit();
    // Sets contamination and error from this object's genotypes and the
    // records of `counts` (may be *this). Nothing when either has no record.
    void estimate(const SampleContamination& counts);

    struct PassEstimate {
        double contamination = 0;
        double error = 0;
        bool empty = false;  // no contaminating allele is expected at the sites
    };
    // One pass's fraction and standard error from the `sites` of `counts`
    // (hom-alt pass: the ref reads count, else the alt reads); `empty` when
    // every site's contaminating allele has frequency 0, and then nothing else is set.
    static PassEstimate estimatePass(const std::vector<size_t>& sites, bool homAltPass,
                                     const SampleContamination& counts);

    // Whether a pass with this fraction and standard error is precise
    // enough to end the estimate: error < 0.2 x contamination + 0.001.
    static bool accepts(double contamination, double error);

    std::array<double, 4> genotypeLikelihoods(const ContaminationPileupRecord& r, double c, double m) const;
    double segmentLogLikelihood(const std::vector<ContaminationPileupRecord>& segment, double c, double m) const;
    double fitMinorAlleleFraction(const std::vector<ContaminationPileupRecord>& segment) const;
    double fitContamination() const;
    // Per segment, the indices of its records whose posterior of `g` is
    // above 0.5 (empty for segments whose fraction is not above `threshold`).
    std::vector<std::vector<int>> genotypeSites(Genotype g, double threshold) const;
    // The lists of genotypeSites as indices of `counts`' records, by one
    // forward walk matching contig and position.
    std::vector<size_t> mapSites(const std::vector<std::vector<int>>& sites, const SampleContamination& counts) const;

    std::vector<ContaminationPileupRecord> records;
    double errorRate = 0;
    int fitRounds = 3;
    std::vector<double> startPoints{0.02, 0.05, 0.1, 0.2};
    ContaminationSegmentation segmentation;
    std::vector<std::vector<ContaminationPileupRecord>> segments;
    std::vector<double> minorAlleleFractions;
    double contamination = 0;
    double error = 1.0;
};
