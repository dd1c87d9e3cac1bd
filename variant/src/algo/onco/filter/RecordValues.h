// The somatic filters' readers of a record's INFO values, or of one
// sample's FORMAT values, as numbers. A key that is missing, has no values
// or holds the lone value "." gives the caller's `missing` list (FORMAT
// values also when the sample is missing). A value that is not a number of
// the type throws RuntimeError "TNfilter: invalid <KEY> value <text> at
// <contig>:<pos>" (0-based POS). Integers are read with the base the text
// names ("0x" hexadecimal, a leading 0 octal). Thread-safe.
#pragma once

#include <string>
#include <vector>

class VCFRecord;

// The texts of INFO `key`, or of FORMAT `key` of `sample`; null when the
// key (or sample) is missing, has no values or holds the lone ".". Valid
// while the record is unchanged.
const std::vector<std::string>* infoTexts(const VCFRecord& record, const char* key);
const std::vector<std::string>* formatTexts(const VCFRecord& record, const std::string& sample, const char* key);

std::vector<double> infoDoubles(const VCFRecord& record, const char* key, const std::vector<double>& missing);
std::vector<int> infoInts(const VCFRecord& record, const char* key, const std::vector<int>& missing);
std::vector<double> formatDoubles(const VCFRecord& record, const std::string& sample, const char* key,
                                  const std::vector<double>& missing);
std::vector<int> formatInts(const VCFRecord& record, const std::string& sample, const char* key,
                            const std::vector<int>& missing);

// "Invalid VCF format with inconsistent number of fields at <contig>:<pos>"
// (0-based POS), for a value list that does not fit the record.
std::string inconsistentFieldsText(const VCFRecord& record);
