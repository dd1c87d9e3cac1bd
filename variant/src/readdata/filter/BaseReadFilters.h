// The base set of read filters: keep or drop a read by mapping quality,
// sequence length, soft clipping, flag word bits or an aux tag. None changes
// a read; each holds only its parsed parameters, so clone is a plain copy and
// init is the base one. Registered by name in ReadFilterRegistrations.cpp.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "readdata/read/ReadFilter.h"

// Keeps minMapQual <= mapping quality <= maxMapQual.
// Parameters: min_map_qual, max_map_qual (0 to 255).
class MapQualFilter : public ReadFilter {
public:
    explicit MapQualFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    static void printHelp(const char* name);

    uint32_t minMapQual = 0;
    uint32_t maxMapQual = 255;

protected:
    void bindParams(OptionBindings& params) override;
    bool checkParams() override;
};

// Keeps minReadLen <= sequence length <= maxReadLen.
// Parameters: min_read_len, max_read_len (0 to 4294967295).
class ReadLengthFilter : public ReadFilter {
public:
    explicit ReadLengthFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    static void printHelp(const char* name);

    uint32_t minReadLen = 0;
    uint32_t maxReadLen = UINT32_MAX;

protected:
    void bindParams(OptionBindings& params) override;
    bool checkParams() override;
};

// Drops a read with fewer than minAlignLen bases outside its soft clips
// when both ends (countBothEnds) or any end is soft-clipped.
// Parameters: min_align_len (not negative), count_both_ends (true/false).
class OverclippingFilter : public ReadFilter {
public:
    explicit OverclippingFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    static void printHelp(const char* name);

    int32_t minAlignLen = 30;
    bool countBothEnds = true;

protected:
    void bindParams(OptionBindings& params) override;
};

// Keeps a read when (flag word & mask) is one of `values`.
// Parameters "mask:v1[,v2,...]" (flag sums); the mask replaces the preset
// one, the values are added to the preset ones. Stops at the first fault.
class ReadFlagFilter : public ReadFilter {
public:
    explicit ReadFlagFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    bool setParams(const char* text) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    static void printHelp(const char* name);

    uint32_t mask = 0;
    std::set<uint32_t> values;

protected:
    ReadFlagFilter(std::string name, uint32_t mask, std::set<uint32_t> values)
        : ReadFilter(std::move(name)), mask(mask), values(std::move(values)) {}
};

// Keeps reads with the malformed or the N-operation bit.
class MalformedReadFilter : public ReadFlagFilter {
public:
    explicit MalformedReadFilter(std::string name);
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
};

// Keeps reads with neither the malformed nor the N-operation bit.
class WellformedReadFilter : public ReadFlagFilter {
public:
    explicit WellformedReadFilter(std::string name);
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
};

// Keeps reads with the bad-CIGAR bit.
class BadCigarReadFilter : public ReadFlagFilter {
public:
    explicit BadCigarReadFilter(std::string name);
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
};

// Keeps reads without the bad-CIGAR bit.
class GoodCigarReadFilter : public ReadFlagFilter {
public:
    explicit GoodCigarReadFilter(std::string name);
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
};

// Keeps a read when its aux tag matches tagText ("TAG:TYPE:VALUE" as
// formatAuxTag writes it; "TAG:TYPE:" matches any value) unless `exclude`
// ("-" in front) inverts it. Only BAMReads can match.
class ReadTagFilter : public ReadFilter {
public:
    explicit ReadTagFilter(std::string name) : ReadFilter(std::move(name)) {}
    // The settings only: the formatting space stays the original's, which
    // may be in use on another thread while it is cloned.
    ReadTagFilter(const ReadTagFilter& other) : ReadFilter(other), tagText(other.tagText), exclude(other.exclude) {}
    ReadTagFilter& operator=(const ReadTagFilter&) = delete;
    Read* apply(Read* read) override;
    bool setParams(const char* text) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    static void printHelp(const char* name);
    // Whether `read` carries the tag as tagText says.
    bool matches(const Read& read);

    std::string tagText;
    bool exclude = false;

private:
    std::string buffer_;  // formatting space of tagText's length + 1
};
