/*
 * Writes the contamination and segmentation tables and reads them back for the filters. Positions
 * change form on the way: the writer takes 0-based inclusive sites and prints them 1-based, and
 * the reader returns 0-based half-open ranges. Writers return false on a failed write, while
 * readers throw, with InvalidArgument for a file that cannot be opened or a bad field and
 * RuntimeError for an empty table.
 */
#include "algo/onco/contamination/model/ContaminationTables.h"

#include <cstring>

#include "base/Check.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/TextTableReader.h"

namespace {

// The column line the segmentation writer puts after the metadata.
constexpr const char* SEGMENT_COLUMNS = "contig\t";

// "<who>: bad <what> '<text>' at line <n> of <path>".
[[noreturn]] void throwBadField(const char* who, const char* what, const std::string& text, size_t lineNumber,
                                const std::string& path) {
    throw InvalidArgument(std::string(who) + ": bad " + what + " '" + text + "' at line " + std::to_string(lineNumber) +
                          " of " + path);
}

// A fraction in [0, 1], written as a whole decimal number.
double parseFraction(const char* who, const char* what, const std::string& text, size_t lineNumber,
                     const std::string& path) {
    double value = 0;
    // The whole text has to parse, so a number with trailing characters is refused along with one
    // outside the range.
    if (parseWholeDouble(text, value) != 0 || value < 0 || value > 1) {
        throwBadField(who, what, text, lineNumber, path);
    }
    return value;
}

// A 1-based position: a whole decimal number in [1, 2^32 - 1].
uint32_t parsePosition(const char* who, const char* what, const std::string& text, size_t lineNumber,
                       const std::string& path) {
    int64_t value = 0;
    // The value is parsed as 64 bits and checked first, so the cast below cannot wrap. Zero is
    // refused because the caller subtracts 1 from a start.
    if (parseWholeLong(text, value) != 0 || value < 1 || value > UINT32_MAX) {
        throwBadField(who, what, text, lineNumber, path);
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

bool writeContaminationTable(FILE* out, const std::string& sample, double contamination, double error) {
    if (fputs("sample\tcontamination\terror\n", out) < 0) return false;
    return fprintf(out, "%s\t%.10g\t%.10g\n", sample.c_str(), contamination, error) >= 0;
}

bool writeSegmentationTable(FILE* out, const std::string& sample, const std::vector<SegmentSites>& segments,
                            const std::vector<double>& fractions) {
    if (fprintf(out, "#<METADATA>SAMPLE=%s\n", sample.c_str()) < 0) return false;
    if (fputs("contig\tstart\tend\tminor_allele_fraction\n", out) < 0) return false;
    // The loop below indexes both vectors with the same i, so a shorter fractions list would be
    // read past its end.
    VARIANT_CHECK(segments.size() == fractions.size(), "one minor allele fraction per segment");
    for (size_t i = 0; i < segments.size(); ++i) {
        const SegmentSites& segment = segments[i];
        // Adding 1 to both ends gives 1-based inclusive positions: sites 99 to 199 are printed as
        // 100 and 200.
        if (fprintf(out, "%s\t%u\t%u\t%.10g\n", segment.contig.c_str(), segment.firstSite + 1, segment.lastSite + 1,
                    fractions[i]) < 0) {
            return false;
        }
    }
    return true;
}

std::map<std::string, double> readContaminationTable(const std::string& path) {
    TextTableFormat format;
    format.comment = "";
    format.headerRows = 1;
    TextTableReader table(path, format);
    if (!table.isOpen()) {
        throw InvalidArgument("ContaminationTNFilter: cannot open contamination file " + path + ", " +
                              strerror(table.openError()));
    }
    std::map<std::string, double> contamination;
    while (table.next()) {
        // The error column must be present, but its value is neither parsed nor returned.
        if (table.size() < 3) {
            throw InvalidArgument("ContaminationTNFilter: Incomplete line " + std::to_string(table.lineNumber()) +
                                  " in contamination file " + path + ": 3 fields expected");
        }
        // emplace does not overwrite, so when a sample is listed twice the first line's value
        // counts. The later line is still parsed and can still throw.
        contamination.emplace(table.field(0), parseFraction("ContaminationTNFilter", "contamination", table.field(1),
                                                            table.lineNumber(), path));
    }
    // Emptiness is reported only when reading went well; after a read error a line count of 0
    // proves nothing, and the call to closeOrThrow follows instead.
    if (table.lineNumber() == 0 && table.readError() == 0)
        throw RuntimeError("ContaminationTNFilter: Empty input contamination file " + path);
    table.closeOrThrow();
    return contamination;
}

std::vector<SegmentationTableEntry> readSegmentationTable(const std::string& path, const std::string& tumorSample) {
    // An empty line is a data line of one field, so incomplete.
    TextTableFormat format;
    format.comment = "";
    // The column line comes after the metadata, so it is recognised by its prefix and not by a
    // fixed row count.
    format.headerPrefixes = {SEGMENT_COLUMNS};
    format.keepEmpty = true;
    TextTableReader table(path, format);
    if (!table.isOpen()) {
        throw InvalidArgument("GermlineTNFilter: cannot open segmentation table file " + path + ", " +
                              strerror(table.openError()));
    }
    std::vector<SegmentationTableEntry> entries;
    bool metadata = false;
    constexpr const char* WHO = "GermlineTNFilter";
    while (table.next()) {
        const std::string_view line = table.line();
        if (line.starts_with('#')) {
            // Any line starting with # counts as metadata, even one that names no sample.
            metadata = true;
            const size_t at = line.find("SAMPLE=");
            if (at == std::string::npos) continue;
            // 7 is the length of "SAMPLE=". Everything after it must equal the tumor sample, so T1
            // does not match T10.
            if (line.compare(at + 7, std::string::npos, tumorSample) != 0) {
                throw InvalidArgument("GermlineTNFilter: sample name in segmentation table file " + path +
                                      " does not match tumor sample name. ");
            }
            continue;
        }
        // Fields beyond the fourth are ignored.
        if (table.size() < 4) {
            throw InvalidArgument("GermlineTNFilter: Incomplete line in segmentation table file " + path + ": " +
                                  std::to_string(table.size()) + " fields, 4 expected");
        }
        const size_t lineNumber = table.lineNumber();
        SegmentationTableEntry entry;
        entry.contig = table.field(0);
        // Only the start is lowered by 1: text 100 and 200 become [99, 200), which covers both end
        // sites.
        entry.start = parsePosition(WHO, "start", table.field(1), lineNumber, path) - 1;
        entry.end = parsePosition(WHO, "end", table.field(2), lineNumber, path);
        // A single-site segment, 100 to 100, becomes [99, 100) and passes. Start 101 with end 100
        // gives 100 >= 100 and throws.
        if (entry.start >= entry.end) {
            throw InvalidArgument("GermlineTNFilter: start " + table.field(1) + " after end " + table.field(2) +
                                  " at line " + std::to_string(lineNumber) + " of " + path);
        }
        entry.minorAlleleFraction = parseFraction(WHO, "minor allele fraction", table.field(3), lineNumber, path);
        entries.push_back(std::move(entry));
    }
    // The test looks for metadata and not for entries, so a table with its metadata but no
    // segments is valid and returns an empty list.
    if (table.readError() == 0 && !metadata) throw RuntimeError("GermlineTNFilter: Empty segmentation table file " + path);
    table.closeOrThrow();
    return entries;
}
