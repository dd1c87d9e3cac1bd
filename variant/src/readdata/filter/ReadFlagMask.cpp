/*
 * Parses drop/pass lists of BAM flags and reduces them to a mode and a 12-bit mask. The text
 * becomes an ordered list of items, which foldFlagItems applies one after another, so later items
 * override earlier ones. AlgoFlagFilterModifier folds them from an empty mask and tests reads
 * against the result. parseReadFlagMask borrows the same parser but folds the items again,
 * starting from the algo's current mask, and returns a plain drop mask.
 */
#include "readdata/filter/ReadFlagMask.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadFlagWord.h"

// Both the name lookup and the help table walk this array, so a changed entry alters the accepted
// text and the help together. Its twelve entries correspond to the bits of ALL_BAM_BITS.
const BamFlagName bamFlagNames[12] = {
    {"PAIRED", BAM_FPAIRED, "paired-end (or multiple-segment) sequencing technology"},
    {"PROPER_PAIR", BAM_FPROPER_PAIR, "each segment properly aligned according to the aligner"},
    {"UNMAP", BAM_FUNMAP, "segment unmapped"},
    {"MUNMAP", BAM_FMUNMAP, "next segment in the template unmapped"},
    {"REVERSE", BAM_FREVERSE, "SEQ is reverse complemented"},
    {"MREVERSE", BAM_FMREVERSE, "SEQ of the next segment in the template is reversed"},
    {"READ1", BAM_FREAD1, "the first segment in the template"},
    {"READ2", BAM_FREAD2, "the last segment in the template"},
    {"SECONDARY", BAM_FSECONDARY, "secondary alignment"},
    {"QCFAIL", BAM_FQCFAIL, "not passing quality controls"},
    {"DUP", BAM_FDUP, "PCR or optical duplicate"},
    {"SUPPLEMENTARY", BAM_FSUPPLEMENTARY, "supplementary alignment"},
};

namespace {
// Serves as the valid range of an item and as the mark for "all", so a number such as 0xfff in a
// list acts exactly like the word.
constexpr uint32_t ALL_BAM_BITS = 0xfff;
}  // namespace

// Numbers are tried before names. The 64-bit result leaves room for -1 beside every 32-bit value.
int64_t parseBamFlagValue(const char* piece) {
    if (!piece) return -1;
    uint32_t value = 0;
    if (parseUInt(piece, value) == 0) return value;
    for (const BamFlagName& flag : bamFlagNames) {
        if (strcasecmp(piece, flag.name) == 0) return flag.value;
    }
    return -1;
}

// Pieces are ORed, so repeats do no harm: "DUP+0x400" is 0x400. On failure `out` keeps its old
// value.
bool parseBamFlagSum(const char* text, uint32_t& out) {
    std::vector<std::string> pieces;
    splitToStrings(text ? text : "", "+", pieces);
    uint32_t sum = 0;
    for (const std::string& piece : pieces) {
        const int64_t value = parseBamFlagValue(piece.c_str());
        if (value < 0) return false;
        sum |= uint32_t(value);
    }
    out = sum;
    return true;
}

// Order matters. From drop mode with mask 0, "drop=DUP+SECONDARY,pass=DUP" goes to 0x500 and then
// 0x100. "drop=all,pass=READ1" switches to pass mode and ends with mask 0x40. A final "pass=all"
// wipes out whatever came before it.
void foldFlagItems(const std::vector<ReadFlagItem>& items, bool& dropMode, uint32_t& mask) {
    for (const ReadFlagItem& item : items) {
        if (item.bits == ALL_BAM_BITS) {
            dropMode = item.pass;
            mask = 0;
        } else if (item.pass != dropMode) {
            mask |= item.bits;  // a drop item in drop mode, a pass item in pass mode
        } else {
            mask &= ~item.bits;
        }
    }
}

Read* AlgoFlagFilterModifier::apply(Read* read) {
    const bool shares = (read->flagWord() & mask_) != 0;
    // In drop mode a shared bit gives null; in pass mode the lack of one does. The defaults, drop
    // mode and mask 0, therefore keep every read.
    return shares != dropMode_ ? read : nullptr;
}

// Starts from the defaults on each call. The pairs go into a list and not a map because their
// order and repeated keys carry meaning for the fold.
bool AlgoFlagFilterModifier::setParams(const char* text) {
    items_.clear();
    dropMode_ = true;
    mask_ = 0;
    if (!text) return true;
    const char* name = this->name().c_str();
    std::vector<std::pair<std::string, std::string>> list;
    splitKeyValueList(text, ",", "=", list);
    int faults = 0;
    for (const auto& [key, value] : list) {
        if (key != "pass" && key != "drop") {
            fprintf(stderr, "%s: Unknown option %s\n", name, key.c_str());
            ++faults;
            continue;
        }
        std::vector<std::string> pieces;
        splitToStrings(value.c_str(), "+", pieces);
        if (pieces.empty()) {
            fprintf(stderr, "%s: Empty %s\n", name, key.c_str());
            ++faults;
            continue;
        }
        uint32_t bits = 0;
        for (const std::string& piece : pieces) {
            if (piece == "all") {
                if (pieces.size() == 1) {
                    bits = ALL_BAM_BITS;
                } else {
                    fprintf(stderr, "%s: \"all\" cannot be combined with other flags with \"+\"\n", name);
                    ++faults;
                }
                continue;
            }
            const int64_t v = parseBamFlagValue(piece.c_str());
            if (v < 0) {
                fprintf(stderr, "%s: Unknown bam flag value %s\n", name, piece.c_str());
                ++faults;
                continue;
            }
            bits |= uint32_t(v);
        }
        // Bits above the low 12 are cut off, so 0x1400 becomes 0x400. An item with faulty pieces
        // is still stored, but the return value is then false.
        items_.push_back({key == "pass", bits & ALL_BAM_BITS});
    }
    foldFlagItems(items_, dropMode_, mask_);
    return faults == 0;
}

std::unique_ptr<ReadFilter> AlgoFlagFilterModifier::clone(FAHandle*) const {
    return std::make_unique<AlgoFlagFilterModifier>(*this);
}

void AlgoFlagFilterModifier::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name);
    printFlagComboHelp(name);
}

// With current 0x504 and fixed 0x4, "pass=DUP" gives 0x104, while "pass=UNMAP" leaves 0x504
// because the fixed bit is restored. "drop=all,pass=READ1" with nothing fixed gives 0xfbf. Bits of
// `current` above the low 12 survive in drop mode unless an "all" item clears the mask; in pass
// mode only the fixed ones do.
uint32_t parseReadFlagMask(uint32_t current, const char* text, uint32_t fixed) {
    AlgoFlagFilterModifier list("read_flag_mask");
    if (!list.setParams(text))
        throw InvalidArgument(errorMessage("%s: Invalid value \"%s\"\n", "read_flag_mask", text ? text : ""));
    bool dropMode = true;
    uint32_t mask = current;
    foldFlagItems(list.items(), dropMode, mask);
    // In pass mode every BAM bit not listed drops the read.
    const uint32_t drop = dropMode ? mask : ~mask & ALL_BAM_BITS;
    const uint32_t result = (current & fixed) | (drop & ~fixed);
    if (getenv("PRINT_READ_FLAG_MASK")) fprintf(stderr, "%s: %s\n", "read_flag_mask", formatReadFlags(result).c_str());
    return result;
}

void printFlagComboHelp(const char* name) {
    fprintf(stderr,
            "  %s option supports any combinations of drop and pass,\n"
            "  separated by ',', while drop/pass value could be 'all' or \n"
            "  combination of bam flags separated by '+'.\n"
            "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n",
            name);
    printBamFlagTable();
}

// The parameters give it the shape of a help topic; their defaults let printFlagComboHelp call it
// without any.
void printBamFlagTable(int, char**) {
    fprintf(stderr, "  %*s\tflag\tdescr\n", 12, "abbr");
    fprintf(stderr, "  --------------------------------------------------------------------\n");
    for (const BamFlagName& flag : bamFlagNames)
        fprintf(stderr, "  %*s\t0x%x\t%s\n", 12, flag.name, flag.value, flag.description);
    fprintf(stderr, "\n");
}
