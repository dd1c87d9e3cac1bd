/*
 * Averages base qualities per sequencing cycle, with second reads of pairs kept apart from all
 * others. handleRead filters a read, grows the per-cycle arrays to its length and adds its
 * qualities; merge sums such arrays, and getTextOutputs divides sums by counts. Each metric reads
 * its filter through a pointer to the builder that created it, so the builder must outlive it.
 */
#include "algo/metrics/reads/MeanQualityByCycle.h"

#include <cstdio>

#include "algo/metrics/common/ReadQualities.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"

bool QualityReadFilter::accepts(const BAMRead& read) const {
    if (skipQcFail && (read.flag & BAM_FQCFAIL)) return false;
    if (read.flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) return false;
    if (alignedOnly && (read.flag & BAM_FUNMAP)) return false;
    return hasQualities(read);
}

std::unique_ptr<ReadMetrics> MeanQualityByCycleMetricBuilder::create() const {
    return std::make_unique<MeanQualityByCycleMetric>(this);
}

// Both ends grow together and never shrink here, so the length of ends_[0] holds for both; merge,
// memoryUsage and getTextOutputs rely on that.
void MeanQualityByCycleMetric::grow(size_t length) {
    if (length <= ends_[0].counts.size()) return;
    for (End& end : ends_) {
        end.sums.resize(length, 0.0);
        end.counts.resize(length, 0);
    }
}

void MeanQualityByCycleMetric::handleRead(const BAMRead* read, const std::string&, uint32_t) {
    if (!read || !settings_->filter.accepts(*read)) return;
    ++reads_;
    // The original-quality instance has already counted the read, so count() works although no
    // qualities are summed.
    if (settings_->filter.originalQualities) return;
    const size_t n = size_t(read->length);
    grow(n);
    End& end = ends_[(read->flag & BAM_FPAIRED) && (read->flag & BAM_FREAD2) ? 1 : 0];
    const uint8_t* quals = read->getQual();
    const bool reverse = read->flag & BAM_FREVERSE;
    for (size_t k = 0; k < n; ++k) {
        // Reverse-strand reads are stored reversed, so their last stored base was sequenced first:
        // of 100 bases, index 0 belongs to cycle index 99.
        const size_t cycle = reverse ? n - 1 - k : k;
        end.sums[cycle] += double(quals[k]);
        ++end.counts[cycle];
    }
}

void MeanQualityByCycleMetric::merge(const ReadMetrics& other) {
    const auto& o = static_cast<const MeanQualityByCycleMetric&>(other);
    reads_ += o.reads_;
    // The other instance may have seen longer reads; without growing first, the additions below
    // would run past the arrays.
    grow(o.ends_[0].counts.size());
    for (size_t e = 0; e < 2; ++e) {
        for (size_t j = 0; j < o.ends_[e].counts.size(); ++j) {
            ends_[e].sums[j] += o.ends_[e].sums[j];
            ends_[e].counts[j] += o.ends_[e].counts[j];
        }
    }
}

void MeanQualityByCycleMetric::reset() {
    ends_ = {};
    reads_ = 0;
}

int64_t MeanQualityByCycleMetric::memoryUsage() const {
    return int64_t(sizeof(*this) + 2 * ends_[0].counts.size() * (sizeof(double) + sizeof(int64_t)));
}

void MeanQualityByCycleMetric::getTitles(std::vector<std::string>& titles) const {
    titles = {settings_->filter.originalQualities ? "" : "CYCLE\tMEAN_QUALITY"};
}

void MeanQualityByCycleMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    std::vector<std::string> rows;
    if (!settings_->filter.originalQualities) {
        const size_t length = ends_[0].counts.size();
        bool second = false;
        // Second reads get rows only if at least one of their cycles has a count, since their
        // array has the full length even for unpaired data.
        for (int64_t c : ends_[1].counts) second = second || c > 0;
        char row[1024];
        for (size_t e = 0; e < (second ? 2u : 1u); ++e) {
            for (size_t j = 0; j < length; ++j) {
                // Cycles print from 1 and second reads continue the numbering: with length 100,
                // their first cycle is 101.
                snprintf(row, sizeof row, "%d\t%lf", int(e * length + j + 1),
                         printableRatio(ends_[e].sums[j] / double(ends_[e].counts[j])));
                rows.push_back(row);
            }
        }
    }
    tables = {std::move(rows)};
}

MeanQualityByCycle::MeanQualityByCycle(const DriverContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc > 0 ? argv[0] : "MeanQualityByCycle") {
    if (!setUp(argc, argv,
               "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
               "         --algo %s mq_metrics.txt\n\n"))
        return;
    // The order fixes the statistics' indexes: base qualities first, original qualities second.
    addFactory(std::make_unique<MeanQualityByCycleMetricBuilder>(false));
    addFactory(std::make_unique<MeanQualityByCycleMetricBuilder>(true));
}
