// VCF records for the filter tests, made from texts the record keeps alive.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "readdata/vcf/VCFRecord.h"

// Key -> comma-separated values ("30,19,25"; "" for a flag).
using FieldTexts = std::map<std::string, std::string>;

class FilterTestRecord {
public:
    // A record at 0-based `pos` with its alleles ("<NON_REF>" is symbolic),
    // INFO fields and the FORMAT fields of the sample "tumor".
    FilterTestRecord(const std::string& chrom, int32_t pos, std::string ref, std::vector<std::string> alts,
                     const FieldTexts& info, const FieldTexts& tumor = {});
    FilterTestRecord(const FilterTestRecord&) = delete;
    FilterTestRecord& operator=(const FilterTestRecord&) = delete;

    const VCFRecord& record() const { return record_; }

private:
    std::string ref_;
    std::vector<std::string> alts_;
    VCFRecord record_;
};
