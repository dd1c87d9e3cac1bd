// PCR indel penalty tables: an IndelQualModel lowers a read position's
// insertion and deletion gap-open penalties when a tandem repeat follows it,
// the more the longer the repeat. OriginalIndelQualModel is a fixed table by
// repeat length for a PCR indel error level; IndelQualCalTable a table by
// repeat unit and length read from a PCR indel model file. Both are
// read-only after construction and serve every thread at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The callers' PCR indel error levels; NONE means no indel quality model.
enum class PcrIndelModelLevel : int32_t { NONE = 0, HOSTILE = 1, AGGRESSIVE = 2, CONSERVATIVE = 3 };

// The level of a keyword ("none", "hostile", "aggressive", "conservative",
// any case); false for any other text.
bool parsePcrIndelModelLevel(const char* text, PcrIndelModelLevel& level);

class IndelQualModel {
public:
    virtual ~IndelQualModel();
    // Lowers ins and del to the bounds for `count` consecutive copies of the
    // unitLen-base unit at `unit`; never raises them.
    virtual void capPenalties(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins, uint8_t& del) const = 0;
};

class OriginalIndelQualModel : public IndelQualModel {
public:
    // Level HOSTILE, AGGRESSIVE or CONSERVATIVE.
    explicit OriginalIndelQualModel(PcrIndelModelLevel level);
    void capPenalties(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins, uint8_t& del) const override;
    // The bound for repeat length i (0 .. 20).
    uint8_t bound(int32_t i) const { return table[i]; }

private:
    uint8_t table[21];
};

class IndelQualCalTable : public IndelQualModel {
public:
    // Reads the PCR indel model file at `path`: lines "unit length ins del".
    // Throws RuntimeError when the file cannot be opened; a malformed line is
    // reported on standard error with its number and skipped.
    explicit IndelQualCalTable(const char* path);
    void capPenalties(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins, uint8_t& del) const override;

private:
    // Per unit, entry k: the {insertion, deletion} bounds of k + 1 copies.
    std::map<std::string, std::vector<std::pair<uint8_t, uint8_t>>, std::less<>> table;
};
