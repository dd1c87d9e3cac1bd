/*
 * Counts how often each base quality occurs in the reads that pass the filter shared with
 * MeanQualityByCycle. handleRead fills a fixed array indexed by quality, merge adds arrays element
 * by element, and getTextOutputs prints the qualities that occurred. The instance for original
 * qualities returns before counting anything, so its read count stays 0 and its table empty.
 */
#include "algo/metrics/reads/QualDistribution.h"

#include "algo/metrics/common/ReadQualities.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"

std::unique_ptr<ReadMetrics> QualityDistributionMetricBuilder::create() const {
    return std::make_unique<QualityDistributionMetric>(this);
}

void QualityDistributionMetric::handleRead(const BAMRead* read, const std::string&, uint32_t) {
    if (!read || !settings_->filter.accepts(*read) || settings_->filter.originalQualities) return;
    ++reads_;
    const uint8_t* quals = read->getQual();
    const char* seq = read->getSeq();
    for (int32_t k = 0; k < read->length; ++k) {
        // Unless no-calls are included, their bases are skipped one by one; the read itself has
        // been counted already.
        if (!settings_->includeNoCalls && (seq[k] == '.' || seq[k] == 'N' || seq[k] == 'n')) continue;
        // Qualities of 128 and more share the last bin, so 200 counts as 127 and the index stays
        // within 0 to 127.
        ++histogram_[quals[k] < 128 ? quals[k] : 127];
    }
}

void QualityDistributionMetric::merge(const ReadMetrics& other) {
    const auto& o = static_cast<const QualityDistributionMetric&>(other);
    reads_ += o.reads_;
    for (size_t q = 0; q < histogram_.size(); ++q) histogram_[q] += o.histogram_[q];
}

void QualityDistributionMetric::reset() {
    histogram_.fill(0);
    reads_ = 0;
}

void QualityDistributionMetric::getTitles(std::vector<std::string>& titles) const {
    titles = {settings_->filter.originalQualities ? "" : "QUALITY\tCOUNT_OF_Q"};
}

void QualityDistributionMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    std::vector<std::string> rows;
    if (!settings_->filter.originalQualities) {
        char row[1024];
        for (size_t q = 0; q < histogram_.size(); ++q) {
            // Unseen qualities get no row, so the printed values may have gaps.
            if (histogram_[q] == 0) continue;
            snprintf(row, sizeof row, "%lu\t%ld", q, histogram_[q]);
            rows.push_back(row);
        }
    }
    tables = {std::move(rows)};
}

QualDistribution::QualDistribution(const DriverContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc > 0 ? argv[0] : "QualDistribution") {
    if (!setUp(argc, argv,
               "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
               "         --algo %s qd_metrics.txt\n\n"))
        return;
    addFactory(std::make_unique<QualityDistributionMetricBuilder>(false));
    addFactory(std::make_unique<QualityDistributionMetricBuilder>(true));
}
