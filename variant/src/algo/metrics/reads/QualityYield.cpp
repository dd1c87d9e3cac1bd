/*
 * Tallies reads, bases and base qualities into plain running totals and prints them as one
 * tab-separated row. The factory hands out metrics objects that read the two inclusion flags
 * through a pointer back to it, so it must outlive them. Reads are added with handleRead and
 * partial totals joined with merge. finalize then turns the raw sums into the reported values, and
 * must come after the last merge and before the row is formatted.
 */
#include "algo/metrics/reads/QualityYield.h"

#include <getopt.h>

#include <cstdio>

#include "algo/AlgoOption.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "algo/metrics/common/ReadQualities.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"

namespace {

const AlgoOption QUALITY_YIELD_OPTIONS[] = {
    {"include_secondary", required_argument, 0, "Include bases from secondary alignments in metrics\n(default: false)"},
    {"include_supplementary", required_argument, 0,
     "Include bases from supplementary alignments in metrics\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

std::unique_ptr<ReadMetrics> QualityYieldMetricsBuilder::create() const {
    return std::make_unique<QualityYieldMetrics>(this);
}

void QualityYieldMetrics::handleRead(const BAMRead* read, const std::string&, uint32_t) {
    if (!read) return;
    if ((read->flag & BAM_FSECONDARY) && !settings_->includeSecondary) return;
    if ((read->flag & BAM_FSUPPLEMENTARY) && !settings_->includeSupplementary) return;
    // Reads that fail the quality check still enter the overall totals; only the pf counters leave
    // them out.
    const bool pf = !(read->flag & BAM_FQCFAIL);
    const int64_t n = read->length;
    ++totalReads;
    totalBases += n;
    if (pf) {
        ++pfReads;
        pfBases += n;
    }
    // The read and its bases are already counted here, so a record without qualities still weighs
    // in READ_LENGTH.
    if (!hasQualities(*read)) return;
    const uint8_t* quals = read->getQual();
    // One pass feeds both sets of totals. Qualities 10, 25 and 35 give q20 = 2, q30 = 1 and sum =
    // 70.
    int64_t q20 = 0, q30 = 0, sum = 0;
    for (int64_t k = 0; k < n; ++k) {
        const int q = quals[k];
        sum += q;
        q20 += q >= 20;
        q30 += q >= 30;
    }
    q20Bases += q20;
    q30Bases += q30;
    q20EquivalentYield += sum;
    if (pf) {
        pfQ20Bases += q20;
        pfQ30Bases += q30;
        pfQ20EquivalentYield += sum;
    }
}

// readLength is not added, because finalize derives it from the merged totals. The yields must
// still be raw sums on both sides.
void QualityYieldMetrics::merge(const ReadMetrics& other) {
    const auto& o = static_cast<const QualityYieldMetrics&>(other);
    totalReads += o.totalReads;
    pfReads += o.pfReads;
    totalBases += o.totalBases;
    pfBases += o.pfBases;
    q20Bases += o.q20Bases;
    pfQ20Bases += o.pfQ20Bases;
    q30Bases += o.q30Bases;
    pfQ30Bases += o.pfQ30Bases;
    q20EquivalentYield += o.q20EquivalentYield;
    pfQ20EquivalentYield += o.pfQ20EquivalentYield;
}

void QualityYieldMetrics::reset() {
    totalReads = pfReads = readLength = totalBases = pfBases = 0;
    q20Bases = pfQ20Bases = q30Bases = pfQ30Bases = 0;
    q20EquivalentYield = pfQ20EquivalentYield = 0;
}

// Divides in place with integer division, so a second call would shrink the yields again. 250
// bases in 3 reads give a length of 83, and a quality sum of 70 gives a yield of 3.
void QualityYieldMetrics::finalize() {
    readLength = totalReads == 0 ? 0 : totalBases / totalReads;
    q20EquivalentYield /= 20;
    pfQ20EquivalentYield /= 20;
}

void QualityYieldMetrics::getTitles(std::vector<std::string>& titles) const {
    titles = {
        "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\tPF_Q30_"
        "BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD"};
}

void QualityYieldMetrics::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    char row[1024];
    snprintf(row, sizeof row, "%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", totalReads, pfReads, readLength,
             totalBases, pfBases, q20Bases, pfQ20Bases, q30Bases, pfQ30Bases, q20EquivalentYield, pfQ20EquivalentYield);
    tables = {{row}};
}

QualityYield::QualityYield(const DriverContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc > 0 ? argv[0] : "QualityYield") {
    bool includeSecondary = false, includeSupplementary = false;
    const Segment segment{QUALITY_YIELD_OPTIONS,
                          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                          "         --algo %s qy_metrics.txt\n\n",
                          UnknownText::UNKNOWN, false};
    // The flags are bound by reference and filled during setUp, so the factory can copy them only
    // afterwards. When setUp returns false no factory is added.
    if (!setUp(argc, argv, segment, [&](AlgoOptionTable& table) {
            bindMetricsFlag(table, "include_secondary", includeSecondary);
            bindMetricsFlag(table, "include_supplementary", includeSupplementary);
        }))
        return;
    addFactory(std::make_unique<QualityYieldMetricsBuilder>(includeSecondary, includeSupplementary));
}
