// The replace_rg option: replaces (or, with an empty old ID, adds) the read
// group of one input. The merged header rewrites the input's @RG line
// through modifyHeaderLine; when the ID changes, a ReadGroupReadTransform
// gives the input's records the new RG tag as they are read.
//
// Value: OLD_ID=TAG:VALUE<tab>TAG:VALUE..., where the items must include ID
// and replace the whole old line; "\t", "\n", "\\" and a backslash before a
// carriage return are unescaped (any other escape stays as written).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/bam/RawReadFilter.h"

class ReadGroupModifier : public ReadHeaderModifier {
public:
    // Throws InvalidArgument for a null, malformed or unsafe value.
    ReadGroupModifier(const char* optionText, int32_t inputIndex);
    ~ReadGroupModifier() override;

    bool modifyHeaderLine(const std::string& tag, HeaderFields& fields, int32_t inputIndex) override;
    // A ReadGroupReadTransform when the ID changes, else null.
    std::unique_ptr<RawReadFilter> createReadTransform() override;

    int32_t inputIndex() const { return inputIndex_; }
    const std::string& oldId() const { return oldId_; }
    const std::string& newId() const { return newId_; }
    const HeaderFields& newFields() const { return newFields_; }

private:
    int32_t inputIndex_;
    std::string optionText_;
    std::string oldId_;
    std::string newId_;
    HeaderFields newFields_;
    bool idChanged_ = false;
};

// Gives the records of one input whose RG is the old ID (or, for an empty
// old ID, that have no RG) the RG tag of the new ID, at the end of the aux
// data. Never drops a record.
class ReadGroupReadTransform : public RawReadFilter {
public:
    ReadGroupReadTransform(std::string oldId, std::string newId, int32_t inputIndex);
    ~ReadGroupReadTransform() override;

    BamRecord* apply(BamRecord* record, int32_t inputIndex) override;
    std::unique_ptr<RawReadFilter> clone(int32_t argument) const override;

private:
    std::string oldId_;
    std::string newId_;
    int32_t inputIndex_;
};

// The option text with "\t", "\n", "\\" and backslash + carriage return
// replaced by the one character; other backslashes stay.
std::string unescapeOptionText(const char* text);
