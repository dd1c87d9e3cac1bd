/*
 * Counts the base letters of each read by sequencing cycle, separately for the two read ends, and
 * prints them as percentages. The constructor parses two filter flags into the builder, and the
 * metrics read them through a pointer to it, so the builder must outlive them. The vectors of both
 * ends share one length, that of the longest read seen. grow() is what extends them, and
 * handleRead() and merge() call it before they index.
 */
#include "algo/metrics/reads/BaseDistributionByCycle.h"

#include <getopt.h>

#include <cstdio>

#include "algo/AlgoOption.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"
#include "readdata/reference/BaseCode.h"

namespace {

const AlgoOption BASE_DISTRIBUTION_OPTIONS[] = {
    {"aligned_reads_only", required_argument, 0,
     "Calculate the base distribution over aligned reads only\n(default: false)"},
    {"pf_reads_only", required_argument, 0, "Calculate the base distribution over PF reads only\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

std::unique_ptr<ReadMetrics> BaseDistributionByCycleMetricsBuilder::create() const {
    return std::make_unique<BaseDistributionByCycleMetrics>(this);
}

void BaseDistributionByCycleMetrics::grow(size_t length) {
    // Looking at one vector is enough because all of them have equal length. They are never
    // shortened here, and new cycles start at zero.
    if (length <= ends_[0].totals.size()) return;
    for (End& end : ends_) {
        for (auto& bases : end.bases) bases.resize(length, 0.0);
        end.totals.resize(length, 0);
    }
}

void BaseDistributionByCycleMetrics::handleRead(const BAMRead* read, const std::string&, uint32_t) {
    if (!read) return;
    const uint16_t flag = read->flag;
    if ((settings_->pfReadsOnly && (flag & BAM_FQCFAIL)) || (flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) ||
        (settings_->alignedReadsOnly && (flag & BAM_FUNMAP)))
        return;
    ++reads_;
    const size_t n = size_t(read->length);
    grow(n);
    // The second-end flag counts only together with the paired flag; unpaired reads go to the
    // first end.
    End& end = ends_[(flag & BAM_FPAIRED) && (flag & BAM_FREAD2) ? 1 : 0];
    const char* seq = read->getSeq();
    const bool reverse = flag & BAM_FREVERSE;
    for (size_t i = 0; i < n; ++i) {
        // Only the cycle is mirrored, not the letter: in a reverse read of 100 bases, the A stored
        // at index 0 counts as an A at cycle index 99.
        const size_t cycle = reverse ? n - 1 - i : i;
        // The code returned is used as an index and must lie between 0 and 4.
        end.bases[size_t(baseCode(seq[i]))][cycle] += 1.0;
        ++end.totals[cycle];
    }
}

void BaseDistributionByCycleMetrics::merge(const ReadMetrics& other) {
    const auto& o = static_cast<const BaseDistributionByCycleMetrics&>(other);
    reads_ += o.reads_;
    // After this the vectors are at least as long as those of o, which may be shorter, so the
    // loops below run over the lengths of o.
    grow(o.ends_[0].totals.size());
    for (size_t e = 0; e < 2; ++e) {
        for (size_t b = 0; b < 5; ++b)
            for (size_t j = 0; j < o.ends_[e].bases[b].size(); ++j) ends_[e].bases[b][j] += o.ends_[e].bases[b][j];
        for (size_t j = 0; j < o.ends_[e].totals.size(); ++j) ends_[e].totals[j] += o.ends_[e].totals[j];
    }
}

void BaseDistributionByCycleMetrics::reset() {
    reads_ = 0;
    ends_ = {};
}

int64_t BaseDistributionByCycleMetrics::memoryUsage() const {
    // Two ends, each with five double columns and one integer column: 150 cycles take 2 * 150 * 48
    // = 14400 bytes besides the object.
    return int64_t(sizeof(*this) + 2 * ends_[0].totals.size() * (5 * sizeof(double) + sizeof(int64_t)));
}

void BaseDistributionByCycleMetrics::getTitles(std::vector<std::string>& titles) const {
    titles = {"READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N"};
}

void BaseDistributionByCycleMetrics::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    std::vector<std::string> rows;
    const size_t length = ends_[0].totals.size();
    bool secondEnd = false;
    // The vector length cannot tell whether a second end exists, since grow() extends both ends,
    // so a nonzero total is looked for.
    for (int64_t total : ends_[1].totals) secondEnd = secondEnd || total > 0;
    char row[1024];
    for (int e = 0; e < (secondEnd ? 2 : 1); ++e) {
        const End& end = ends_[size_t(e)];
        for (size_t j = 0; j < length; ++j) {
            double pct[5];
            // A cycle without bases in this end divides 0 by 0 in floating point, which gives NaN
            // rather than a trap.
            for (size_t b = 0; b < 5; ++b) pct[b] = printableRatio(end.bases[b][j] * 100 / double(end.totals[j]));
            snprintf(row, sizeof row, "%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf", e + 1, int(size_t(e) * length + j + 1), pct[0],
                     pct[1], pct[2], pct[3], pct[4]);
            rows.push_back(row);
        }
    }
    tables = {std::move(rows)};
}

BaseDistributionByCycle::BaseDistributionByCycle(const DriverContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc > 0 ? argv[0] : "BaseDistributionByCycle") {
    bool alignedReadsOnly = false, pfReadsOnly = false;
    const Segment segment{BASE_DISTRIBUTION_OPTIONS,
                          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                          "         --algo %s bd_metrics.txt\n\n",
                          UnknownText::UNKNOWN, false};
    if (!setUp(argc, argv, segment, [&](AlgoOptionTable& table) {
            bindMetricsFlag(table, "aligned_reads_only", alignedReadsOnly);
            bindMetricsFlag(table, "pf_reads_only", pfReadsOnly);
        }))
        return;
    // setUp() has to run first, because the builder copies both flags into const members.
    addFactory(std::make_unique<BaseDistributionByCycleMetricsBuilder>(alignedReadsOnly, pfReadsOnly));
}
