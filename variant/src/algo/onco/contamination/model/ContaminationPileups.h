// The end of a contamination model run, without its files: the pileup
// table writer, the depth filter and the fits that turn the tumor's (and
// the normal's) records into the two tables' contents.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "algo/onco/contamination/model/ContaminationPileupRecord.h"
#include "algo/onco/contamination/model/ContaminationTables.h"

// Writes "#<METADATA>SAMPLE=<sample>", the column line and one line per
// record with any read (filtered ones included): contig, position + 1,
// ref, alt and other alt counts and "%.3g" of the allele frequency. False,
// with errno set, when a write fails; the caller closes `out`.
[[nodiscard]] bool writePileupTable(FILE* out, const std::string& sample,
                                    const std::vector<ContaminationPileupRecord>& records);

// Sets every depth to ref + alt + other alt, then keeps, in order, the
// records with max(median * 0.5, minDepth) < depth < mean * 3, median and
// mean over the depths above minDepth; empties the list when none is.
void filterPileupDepths(std::vector<ContaminationPileupRecord>& records, int minDepth);

struct TumorContamination {
    double contamination = 0;
    double error = 1.0;
    std::vector<SegmentSites> segments;  // the tumor's segments
    std::vector<double> fractions;       // their minor allele fractions
};

// Fits the depth-filtered tumor records (and the normal's, when
// `tumorNormal`) and estimates the tumor's contamination: the normal picks
// the sites, the tumor gives the counts; tumor-only, the tumor does both.
// Throws RuntimeError when a segmentation's decomposition fails.
TumorContamination estimateTumorContamination(const std::vector<ContaminationPileupRecord>& tumor,
                                              const std::vector<ContaminationPileupRecord>& normal, bool tumorNormal);
