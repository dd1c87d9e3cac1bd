/*
 * Parses a read group replacement and applies it in two places: to the matching @RG header line
 * and, through a separate transform, to the RG tags of the records. The option text is unescaped
 * before it is split, so a written "\t" separates fields just as a real tab does. Header line and
 * records are both matched on input index and old ID, so other inputs keep theirs. The transform
 * holds its own copies of the IDs and does not need the modifier to stay alive.
 */
#include "readdata/bam/ReadGroupModifier.h"

#include <cstring>
#include <new>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"

std::string unescapeOptionText(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // A backslash at the very end has nothing to escape and is copied as it stands; p[1] is
        // then the terminating zero, so the read stays inside the string.
        if (*p != '\\' || !p[1]) {
            out += *p;
            continue;
        }
        switch (p[1]) {
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case '\\':
                out += '\\';
                break;
            case '\r':
                out += '\r';
                break;
            default:
                // Unknown escapes are kept as written.
                out += '\\';
                out += p[1];
                break;
        }
        ++p;
    }
    return out;
}

ReadGroupModifier::ReadGroupModifier(const char* optionText, int32_t inputIndex) : inputIndex_(inputIndex) {
    if (!optionText) throw InvalidArgument(errorMessage("%s: Empty option\n", "replace_rg"));
    optionText_ = unescapeOptionText(optionText);
    // The fields become a header line: a newline (or any other control
    // character) would let the value add lines of its own.
    for (char c : optionText_) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, count as
        // below 0x20 and be refused. As the text is already unescaped, a written "\n" is refused
        // too.
        if ((uint8_t(c) < 0x20 && c != '\t') || c == 0x7F)
            throw InvalidArgument(
                errorMessage("%s: Invalid option \"%s\", control characters other than tab are not allowed\n",
                             "replace_rg", optionText));
    }
    // The first '=' ends the old ID and later ones belong to the fields: "a=ID:b\tDS:x=y" gives
    // the old ID "a" and leaves "ID:b\tDS:x=y" to split. A leading '=' gives an empty old ID.
    const size_t eq = optionText_.find('=');
    if (eq == std::string::npos)
        throw InvalidArgument(errorMessage("%s: Invalid option \"%s\"\n", "replace_rg", optionText));
    oldId_ = optionText_.substr(0, eq);
    splitKeyValues(optionText_.c_str() + eq + 1, "\t", ":", newFields_);
    newFields_.erase("");  // an empty item (two tabs in a row) is no field
    auto id = newFields_.find("ID");
    if (id == newFields_.end())
        throw InvalidArgument(errorMessage("%s: Invalid option \"%s\", no ID for readgroup %s\n", "replace_rg",
                                           optionText, oldId_.c_str()));
    newId_ = id->second;
    idChanged_ = oldId_ != newId_;
}

ReadGroupModifier::~ReadGroupModifier() = default;

bool ReadGroupModifier::modifyHeaderLine(const std::string& tag, HeaderFields& fields, int32_t inputIndex) {
    if (tag != "RG" || inputIndex != inputIndex_) return false;
    auto id = fields.find("ID");
    if (id == fields.end() || id->second != oldId_) return false;
    // A line that already has exactly these fields is reported as unchanged.
    if (fields == newFields_) return false;
    fields = newFields_;
    return true;
}

std::unique_ptr<RawReadFilter> ReadGroupModifier::createReadTransform() {
    // With the same ID the tags in the records still match the header line, so rewriting the line
    // is enough.
    if (!idChanged_) return nullptr;
    return std::make_unique<ReadGroupReadTransform>(oldId_, newId_, inputIndex_);
}

ReadGroupReadTransform::ReadGroupReadTransform(std::string oldId, std::string newId, int32_t inputIndex)
    : RawReadFilter("ReadGroupReadTransform"),
      oldId_(std::move(oldId)),
      newId_(std::move(newId)),
      inputIndex_(inputIndex) {}

ReadGroupReadTransform::~ReadGroupReadTransform() = default;

BamRecord* ReadGroupReadTransform::apply(BamRecord* record, int32_t inputIndex) {
    if (!record || inputIndex != inputIndex_) return record;
    if (uint8_t* rg = getAuxTag(*record, "RG")) {
        const char* value = auxToString(rg);
        if (!value || oldId_ != value) return record;
        // The old tag goes before the new one is appended, otherwise the record would carry both.
        if (deleteAuxTag(*record, rg) < 0) return record;
    } else if (!oldId_.empty()) {
        return record;
    }
    // The length includes the terminating zero of a Z value: the ID "rg1" is appended as 4 bytes.
    if (appendAuxTag(*record, "RG", 'Z', newId_.size() + 1, newId_.c_str()) < 0) throw std::bad_alloc();
    return record;
}

std::unique_ptr<RawReadFilter> ReadGroupReadTransform::clone(int32_t) const {
    return std::make_unique<ReadGroupReadTransform>(oldId_, newId_, inputIndex_);
}
