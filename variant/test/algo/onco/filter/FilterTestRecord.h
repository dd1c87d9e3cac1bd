// VCF records for the filter tests, made from texts the record keeps alive,
// and filters built through the registry.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/filter/TNFilter.h"
#include "readdata/vcf/VCFRecord.h"

// The registered filter `key` built from `values` for the samples "tumor"
// and "normal" (`normal` empty: a tumor-only run), with `model` as the
// run's clustering model (null: a new model of 1e6 callable sites that
// every such filter shares and only reads).
std::unique_ptr<TNFilter> buildTestFilter(const std::string& key, const TNFilterOptionValues& values = {},
                                          SomaticClustering* model = nullptr, const std::string& normal = "normal");

// Key -> comma-separated values ("30,19,25"; "" for a flag).
using FieldTexts = std::map<std::string, std::string>;

class FilterTestRecord {
public:
    // A record at 0-based `pos` with its alleles ("<NON_REF>" is symbolic),
    // INFO fields and the FORMAT fields of the samples "tumor" and "normal".
    FilterTestRecord(const std::string& chrom, int32_t pos, std::string ref, std::vector<std::string> alts,
                     const FieldTexts& info, const FieldTexts& tumor = {}, const FieldTexts& normal = {});
    FilterTestRecord(const FilterTestRecord&) = delete;
    FilterTestRecord& operator=(const FilterTestRecord&) = delete;

    const VCFRecord& record() const { return record_; }

private:
    std::string ref_;
    std::vector<std::string> alts_;
    VCFRecord record_;
};
