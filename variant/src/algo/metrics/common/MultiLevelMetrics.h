// MultiCategroyReadMetric: one accumulator class counted per read category.
// Each read goes to UNPAIRED, or to FIRST_OF_PAIR / SECOND_OF_PAIR and PAIR
// when paired, through a scratch accumulator that counts the read once and
// is merged into its categories. The table has one row per category shown,
// the category name first.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/common/ReadMetrics.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"

// Metric: a ReadMetrics with a one-table title (header) and row.
// Builder: a ReadMetricsFactory whose create() makes a Metric.
template <class Metric, class Builder>
class MultiCategroyReadMetric : public ReadMetrics {
public:
    enum Category { UNPAIRED, FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR };

    explicit MultiCategroyReadMetric(const Builder& builder) {
        for (auto& category : categories_) category = make(builder);
        scratch_ = make(builder);
    }

    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override {
        if (!read) return;
        scratch_->reset();
        scratch_->handleRead(read, reference, refStart);
        if (read->flag & BAM_FPAIRED) {
            categories_[read->flag & BAM_FREAD1 ? FIRST_OF_PAIR : SECOND_OF_PAIR]->merge(*scratch_);
            categories_[PAIR]->merge(*scratch_);
        } else {
            categories_[UNPAIRED]->merge(*scratch_);
        }
    }
    void merge(const ReadMetrics& other) override {
        const auto& o = static_cast<const MultiCategroyReadMetric&>(other);
        for (size_t i = 0; i < categories_.size(); ++i) categories_[i]->merge(*o.categories_[i]);
    }
    void reset() override {
        for (auto& category : categories_) category->reset();
    }
    void finalize() override {
        for (auto& category : categories_) category->finalize();
    }
    void getTitles(std::vector<std::string>& titles) const override {
        std::vector<std::string> inner;
        categories_[UNPAIRED]->getTitles(inner);
        titles = {"CATEGORY\t" + (inner.empty() ? std::string() : inner[0])};
    }
    // FIRST_OF_PAIR, SECOND_OF_PAIR and PAIR when there are first reads, then
    // UNPAIRED when there are unpaired reads or no first reads.
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override {
        static const char* const NAMES[] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};
        std::vector<Category> shown;
        const bool paired = categories_[FIRST_OF_PAIR]->count() > 0;
        if (paired) shown = {FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR};
        if (categories_[UNPAIRED]->count() > 0 || !paired) shown.push_back(UNPAIRED);
        std::vector<std::string> rows;
        for (Category category : shown) {
            std::vector<std::vector<std::string>> inner;
            categories_[category]->getTextOutputs(inner);
            for (const std::string& row : inner.empty() ? std::vector<std::string>() : inner[0])
                rows.push_back(std::string(NAMES[category]) + "\t" + row);
        }
        tables = {std::move(rows)};
    }
    int64_t count() const override { return categories_[UNPAIRED]->count() + categories_[PAIR]->count(); }
    int64_t memoryUsage() const override {
        int64_t bytes = sizeof(*this) + scratch_->memoryUsage();
        for (const auto& category : categories_) bytes += category->memoryUsage();
        return bytes;
    }

    const Metric& category(Category c) const { return *categories_[c]; }

private:
    static std::unique_ptr<Metric> make(const Builder& builder) {
        return std::unique_ptr<Metric>(static_cast<Metric*>(builder.create().release()));
    }

    std::array<std::unique_ptr<Metric>, 4> categories_;
    std::unique_ptr<Metric> scratch_;
};
