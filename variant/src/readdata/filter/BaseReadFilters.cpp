/*
 * Tests one read at a time and answers through the returned pointer: the same read to keep it,
 * nullptr to drop it. Settings arrive either as key=value pairs, through bindParams and then
 * checkParams for the paired bounds, or as one text that setParams of the flag and tag filters
 * parses whole. The flag presets reuse ReadFlagFilter::apply and differ only in the mask and
 * values their constructors pass. Settings must be in place before the first apply, which does not
 * validate them again.
 */
#include "readdata/filter/BaseReadFilters.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/StringUtils.h"
#include "readdata/read/BAMRead.h"
#include "readdata/bam/BamAux.h"
#include "readdata/read/Read.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadFlagWord.h"

namespace {

// "min_key" and "max_key" bound to [minOut, maxOut] within [low, high].
void bindBounds(OptionBindings& params, const char* minKey, const char* maxKey, uint32_t low, uint32_t high,
                uint32_t& minOut, uint32_t& maxOut) {
    // Both keys get the same range, which cannot tell whether the minimum lies above the maximum;
    // checkBounds tests that afterwards.
    params.bind(minKey, minOut, Range{low, high});
    params.bind(maxKey, maxOut, Range{low, high});
}

// The order check of a pair of bounds, once both are read.
bool checkBounds(const std::string& filter, const char* minKey, const char* maxKey, uint32_t minValue,
                 uint32_t maxValue) {
    // Equal bounds pass and keep exactly one value; a minimum of 60 with a maximum of 20 is
    // reported and refused.
    if (minValue <= maxValue) return true;
    fprintf(stderr, "%s: %s %u is larger than %s %u\n", filter.c_str(), minKey, minValue, maxKey, maxValue);
    return false;
}

void printKeyedHelp(const char* name, const char* usage) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,%s\n", name, usage);
    fprintf(stderr, "\n");
}

}  // namespace

// MapQualFilter

Read* MapQualFilter::apply(Read* read) {
    // SAM stores 255 for an unavailable mapping quality, so such reads pass any minimum and are
    // dropped once max_map_qual is below 255.
    return read->mapq >= minMapQual && read->mapq <= maxMapQual ? read : nullptr;
}

void MapQualFilter::bindParams(OptionBindings& params) {
    bindBounds(params, "min_map_qual", "max_map_qual", 0, 255, minMapQual, maxMapQual);
}

bool MapQualFilter::checkParams() {
    return checkBounds(name(), "min_map_qual", "max_map_qual", minMapQual, maxMapQual);
}

// The handle goes unused in the clones here, as none of these filters looks at the reference.
std::unique_ptr<ReadFilter> MapQualFilter::clone(FAHandle*) const {
    return std::make_unique<MapQualFilter>(*this);
}

void MapQualFilter::printHelp(const char* name) {
    printKeyedHelp(name, "min_map_qual=INT,max_map_qual=INT");
}

// ReadLengthFilter

Read* ReadLengthFilter::apply(Read* read) {
    const uint32_t length = uint32_t(read->length);
    return length >= minReadLen && length <= maxReadLen ? read : nullptr;
}

void ReadLengthFilter::bindParams(OptionBindings& params) {
    bindBounds(params, "min_read_len", "max_read_len", 0, UINT32_MAX, minReadLen, maxReadLen);
}

bool ReadLengthFilter::checkParams() {
    return checkBounds(name(), "min_read_len", "max_read_len", minReadLen, maxReadLen);
}

std::unique_ptr<ReadFilter> ReadLengthFilter::clone(FAHandle*) const {
    return std::make_unique<ReadLengthFilter>(*this);
}

void ReadLengthFilter::printHelp(const char* name) {
    printKeyedHelp(name, "min_read_len=INT,max_read_len=INT");
}

// OverclippingFilter

Read* OverclippingFilter::apply(Read* read) {
    int32_t leading = 0, trailing = 0;
    getSoftClipLengths(*read, leading, trailing);
    // Enough bases outside the clips keep the read whatever its ends look like. With the default
    // minimum of 30, a 100-base read clipped by 40 and 35 has 25 left and goes on to the end
    // check.
    if (int64_t(read->length) - leading - trailing >= minAlignLen) return read;
    const int clippedEnds = (leading > 0) + (trailing > 0);
    // Clips of 80 and 0 on 100 bases leave 20 but touch one end: the read stays with countBothEnds
    // and is dropped without it. A short read with no soft clip is kept in both modes.
    const bool drop = countBothEnds ? clippedEnds == 2 : clippedEnds > 0;
    return drop ? nullptr : read;
}

void OverclippingFilter::bindParams(OptionBindings& params) {
    params.bind("min_align_len", minAlignLen, Range{0, INT32_MAX}).faultText([](const OptionFault& fault) {
        // Only a value refused for its range and starting with a minus sign, such as -5, gets this
        // text; other faults yield an empty string.
        const bool negative = fault.outOfRange && fault.value[0] == '-';
        return negative ? fault.owner + ": min_align_len need be non-negative" : std::string();
    });
    params.bind("count_both_ends", countBothEnds).faultText([](const OptionFault& fault) {
        return fault.owner + ": Unknown count_both_ends val " + fault.value;
    });
}

std::unique_ptr<ReadFilter> OverclippingFilter::clone(FAHandle*) const {
    return std::make_unique<OverclippingFilter>(*this);
}

void OverclippingFilter::printHelp(const char* name) {
    printKeyedHelp(name, "min_align_len=INT,count_both_ends=true/false");
}

// ReadFlagFilter and its presets

Read* ReadFlagFilter::apply(Read* read) {
    // Bits outside the mask do not matter. For 12:0, flag 9 gives 9 & 12 = 8, which is not listed,
    // so the read is dropped; flag 3 gives 0 and stays.
    return values.count(read->flagWord() & mask) ? read : nullptr;
}

bool ReadFlagFilter::setParams(const char* text) {
    // Null text is accepted and leaves mask and values as they are, so a preset can run without
    // parameters.
    if (!text) return true;
    auto invalid = [&] {
        fprintf(stderr, "%s: Invalid value %s. Should be \"mask:v1[,v2,v3]\"\n", name().c_str(), text);
        return false;
    };
    std::vector<std::string> parts;
    splitToStrings(text, ":", parts);
    if (parts.size() != 2 || !parseBamFlagSum(parts[0].c_str(), mask)) return invalid();
    std::vector<std::string> texts;
    splitToStrings(parts[1].c_str(), ",", texts);
    if (texts.empty()) return invalid();
    for (const std::string& t : texts) {
        uint32_t value = 0;
        if (!parseBamFlagSum(t.c_str(), value)) return invalid();
        // A value with a bit outside the mask could never equal the masked flag word: under mask
        // 12, value 1 would select nothing, so it is refused.
        if (value & ~mask) {
            fprintf(stderr, "%s: Invalid value %u, having bits not included mask\n", name().c_str(), value);
            return false;
        }
        values.insert(value);
    }
    return true;
}

std::unique_ptr<ReadFilter> ReadFlagFilter::clone(FAHandle*) const {
    return std::make_unique<ReadFlagFilter>(*this);
}

void ReadFlagFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "  %s option supports one flag mask against one or multiple values\n", name);
    fprintf(stderr, "  that reads will pass through if (mask & flag) is one of the listed values.\n");
    fprintf(stderr, "  Multiple %s will be applied one by one in order.\n", name);
    fprintf(stderr, "  Exmaples:\n");
    fprintf(stderr, "  1. Proper paired reads only\n");
    fprintf(stderr, "\t--%s 0x2:0x2\n", name);
    fprintf(stderr, "  2. No unmapped or mate unmapped\n");
    fprintf(stderr, "\t--%s 12:0\n", name);
    fprintf(stderr, "\n  BAM flag description:\n");
    printBamFlagTable();
}

// The three values are the non-zero results the two-bit mask can give; WellformedReadFilter lists
// the remaining one, 0, so the two presets split the reads between them.
MalformedReadFilter::MalformedReadFilter(std::string name)
    : ReadFlagFilter(std::move(name), READ_FLAG_MALFORMED | READ_FLAG_NCIGAR,
                     {READ_FLAG_MALFORMED, READ_FLAG_NCIGAR, READ_FLAG_MALFORMED | READ_FLAG_NCIGAR}) {}

// Each preset overrides clone so that the copy keeps the preset's own type.
std::unique_ptr<ReadFilter> MalformedReadFilter::clone(FAHandle*) const {
    return std::make_unique<MalformedReadFilter>(*this);
}

WellformedReadFilter::WellformedReadFilter(std::string name)
    : ReadFlagFilter(std::move(name), READ_FLAG_MALFORMED | READ_FLAG_NCIGAR, {0}) {}

std::unique_ptr<ReadFilter> WellformedReadFilter::clone(FAHandle*) const {
    return std::make_unique<WellformedReadFilter>(*this);
}

BadCigarReadFilter::BadCigarReadFilter(std::string name)
    : ReadFlagFilter(std::move(name), READ_FLAG_BADCIGAR, {READ_FLAG_BADCIGAR}) {}

std::unique_ptr<ReadFilter> BadCigarReadFilter::clone(FAHandle*) const {
    return std::make_unique<BadCigarReadFilter>(*this);
}

GoodCigarReadFilter::GoodCigarReadFilter(std::string name) : ReadFlagFilter(std::move(name), READ_FLAG_BADCIGAR, {0}) {}

std::unique_ptr<ReadFilter> GoodCigarReadFilter::clone(FAHandle*) const {
    return std::make_unique<GoodCigarReadFilter>(*this);
}

// ReadTagFilter

bool ReadTagFilter::setParams(const char* text) {
    // There is no default tag to fall back on, so null text is an error here, unlike in
    // ReadFlagFilter.
    if (!text) {
        fprintf(stderr, "%s: tag missing\n", name().c_str());
        return false;
    }
    // The sign is stripped before the layout check: -NM:i:0 stores NM:i:0 and sets exclude.
    // Without a sign, exclude keeps its value.
    if (*text == '-' || *text == '+') exclude = *text++ == '-';
    const size_t n = strlen(text);
    // The length test comes first so that text[2] and text[4] lie inside the string.
    if (n < 5 || text[2] != ':' || text[4] != ':') {
        fprintf(stderr, "%s: invalid tag %s\n", name().c_str(), text);
        return false;
    }
    tagText = text;
    return true;
}

bool ReadTagFilter::matches(const Read& read) {
    const auto* bam = dynamic_cast<const BAMRead*>(&read);
    // A read of another type, or one lacking the tag, counts as no match, so apply keeps it when
    // exclude is set.
    if (!bam) return false;
    const char tag[3] = {tagText[0], tagText[1], 0};
    const uint8_t* value = getAuxTag(bam->record, tag);
    if (!value) return false;
    const size_t n = tagText.size();
    buffer_.resize(n + 1);
    // Stepping back two bytes takes in the tag letters, which precede the type in a BAM aux field.
    const int written = formatAuxTag(buffer_.data(), n + 1, value - 2);
    // Five characters, as in NM:i:, ask for a prefix only. From six on the lengths must agree too,
    // or NM:i:1 would also match a read carrying NM:i:12.
    if (written < 0 || size_t(written) < n || (n >= 6 && size_t(written) != n)) return false;
    return memcmp(buffer_.data(), tagText.data(), n) == 0;
}

Read* ReadTagFilter::apply(Read* read) {
    return matches(*read) != exclude ? read : nullptr;
}

std::unique_ptr<ReadFilter> ReadTagFilter::clone(FAHandle*) const {
    return std::make_unique<ReadTagFilter>(*this);
}

void ReadTagFilter::printHelp(const char* name) {
    printKeyedHelp(name, "[-]TAG:TYPE:VALUE");
}
