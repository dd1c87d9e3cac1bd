// Raw annotation data: mergeable raw values of one annotation key. The
// callers' gvcf output writes raw texts (sums, value lists, per-allele sums);
// the joint genotyper merges the texts of all inputs of a site into one object
// per key and prints the merged text back. Builders create the object of a key
// (AnnotatorBuilder::createRawData). An object belongs to one merging loop or
// annotation call (no locks). accumulate returns false on text that does not
// parse; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/annotator/Annotator.h"

class Annotator::RawData {
public:
    explicit RawData(std::string key) : key(std::move(key)) {}
    virtual ~RawData();
    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;

    // Back to the empty state.
    virtual void reset() = 0;
    // Merges the raw text [text, text + length). `alleleMap` entry i belongs
    // to merged allele i (0 = REF) and is that allele's index among the
    // input's allele fields, negative when the input lacks it; kinds without
    // per-allele values ignore it. False when the text does not parse (what
    // was added before the failing part stays added).
    virtual bool accumulate(const std::vector<int32_t>& alleleMap, const char* text, size_t length) = 0;
    // Sets `outKey` and `outText` to the key and the merged text; false, both
    // unchanged, when nothing has been accumulated.
    virtual bool print(std::string& outKey, std::string& outText) const = 0;

    const std::string key;
};

// The median of the accumulated numbers: the upper middle value, printed as
// an integer while every text was digits only, else "%.3f".
class MedianRawData : public Annotator::RawData {
public:
    explicit MedianRawData(std::string key) : RawData(std::move(key)) {}
    void reset() override;
    bool accumulate(const std::vector<int32_t>& alleleMap, const char* text, size_t length) override;
    bool print(std::string& outKey, std::string& outText) const override;

    int32_t allDigits = -1;  // -1 after reset, then 1 while every text was digits only, else 0
    std::vector<double> values;
};

// A new MedianRawData of `key`.
std::unique_ptr<Annotator::RawData> newMedianRawData(const std::string& key);

// The sum of the accumulated numbers, printed as an integer while every text
// was digits only, else "%.3f".
class SumRawData : public Annotator::RawData {
public:
    explicit SumRawData(std::string key) : RawData(std::move(key)) {}
    void reset() override;
    bool accumulate(const std::vector<int32_t>& alleleMap, const char* text, size_t length) override;
    bool print(std::string& outKey, std::string& outText) const override;

    int32_t allDigits = -1;  // -1 while nothing was accumulated, 1 while every text was digits only, else 0
    double total = 0;
};

// Per-allele sums of `dim` values per merged allele. Text: allele fields
// separated by '|' (the input's alleles), `dim` numbers per field separated
// by ','. The double kind reads decimal numbers and prints "%.3f" per value;
// the int kind reads whole integers ("0x" hexadecimal, a leading 0 octal) and
// prints "%ld".
template <class T>
class ASSumRawData : public Annotator::RawData {
public:
    ASSumRawData(std::string key, int32_t dim) : RawData(std::move(key)), dim(dim) {}
    void reset() override { values.clear(); }
    // False also for malformed input: a map entry beyond the text's fields,
    // or a map of another size than the one that first sized the values.
    bool accumulate(const std::vector<int32_t>& alleleMap, const char* text, size_t length) override;
    bool print(std::string& outKey, std::string& outText) const override;

    const int32_t dim;
    std::vector<T> values;  // dim values per merged allele; empty until the first text
};

extern template class ASSumRawData<double>;
extern template class ASSumRawData<int>;

// Per-allele value counts: one ordered map per allele column from a value to
// its count. Text: one block per map joined by '|', inside a block the
// entries of non-zero count in ascending value order as "value,count",
// consecutive entries joined by ','. An empty map is an empty block.
template <class V, class C>
class ASKVRawData : public Annotator::RawData {
public:
    explicit ASKVRawData(std::string key) : RawData(std::move(key)) {}
    void reset() override { maps.clear(); }
    // Values and counts are whole integers ("0x" hexadecimal, a leading 0
    // octal, an empty token 0). False for a token that is not wholly a
    // number, an odd token count in a field, or a map entry beyond the
    // text's fields; earlier fields stay merged.
    bool accumulate(const std::vector<int32_t>& alleleMap, const char* text, size_t length) override;
    // False while the map list is empty.
    bool print(std::string& outKey, std::string& outText) const override;

    std::vector<std::map<V, C>> maps;  // one per allele column
};

extern template class ASKVRawData<int, int>;
