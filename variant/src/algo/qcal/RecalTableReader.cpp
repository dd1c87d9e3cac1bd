/*
 * Loads a text recalibration table into RecalTableData by walking five fixed tables in order, each
 * with two head lines, a column line, its rows and an empty line. Lines come through
 * readTableLine, and the parser picked by table position turns a row into store entries. The order
 * matters: the arguments set the context lengths and cycle limit that RecalTable2 rows are checked
 * against, and the quantization map is sized from its head before its rows arrive. A bad row
 * either ends the load with false or is skipped with a message; entries stored before a failure
 * stay.
 */
#include "algo/qcal/RecalTableReader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"

namespace {

// The line feed counts towards this limit: the longest accepted line has 4093 characters when a
// line feed follows and 4094 when the file ends without one.
constexpr int64_t LINE_LIMIT = 4095;

void report(const std::string& text) {
    fprintf(stderr, "%s\n", text.c_str());
}

std::vector<std::string> splitRow(const std::string& row, const char* separator) {
    std::vector<std::string> pieces;
    splitToStrings(row.c_str(), separator, pieces);
    return pieces;
}

bool tokenCount(const std::vector<std::string>& fields, size_t expected, const std::string& row) {
    if (fields.size() == expected) return true;
    report("Error: there should be " + std::to_string(expected) + " tokens in this line: " + row);
    return false;
}

// Row numbers must be whole: a damaged field fails the load, naming the line.
bool wholeInteger(const std::string& text, const std::string& row, int64_t& value) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover value would
    // make a good number fail.
    errno = 0;
    value = text.empty() ? 0 : strtoll(text.c_str(), &end, 10);
    // The empty test must come first because `end` is still null for empty text. "12x" stops at
    // the x and fails; a number beyond 64 bits fails through errno.
    if (text.empty() || *end != '\0' || errno != 0) {
        report("Error: invalid number " + text + " in this line: " + row);
        return false;
    }
    return true;
}

bool wholeReal(const std::string& text, const std::string& row, double& value) {
    char* end = nullptr;
    value = text.empty() ? 0 : strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan" and turns an overflow into infinity; the finite test refuses
    // all three.
    if (text.empty() || *end != '\0' || !std::isfinite(value)) {
        report("Error: invalid number " + text + " in this line: " + row);
        return false;
    }
    return true;
}

// A count cell from the reported quality, observations and errors fields.
bool parseCell(const std::string& reported, const std::string& observations, const std::string& errors,
               const std::string& row, QCalDataUnit& cell) {
    double q = 0, e = 0;
    int64_t n = 0;
    if (!wholeReal(reported, row, q) || !wholeInteger(observations, row, n) || !wholeReal(errors, row, e)) {
        return false;
    }
    // This has to precede the conversion to uint64_t below, since converting a negative real to an
    // unsigned integer is undefined.
    if (n < 0 || e < 0) {
        report("Error: negative count in this line: " + row);
        return false;
    }
    cell.estimatedQReported = q;
    // The row parsers do not pass on the file's empirical quality column, so the cell starts at -1
    // whatever the file says.
    cell.empiricalQuality = -1.0;
    cell.observations = n;
    // With 2^24 units to one error, "0.50" becomes 8388608 and "0.33" becomes 5536481, rounded
    // from 5536481.28.
    cell.errors = uint64_t(std::nearbyint(e * QUALCAL_ERROR_SCALE));  // ties to even
    return true;
}

// The quality key of a RecalTable1/2 row, widening the read group's range;
// false (row skipped after a warning) for a key outside 0 .. maxQualityScore.
bool qualityKey(RecalTableData& data, const std::string& name, QualCalEvent event, const std::string& score,
                const std::string& row, int32_t& key, bool& ok) {
    int64_t q = 0;
    ok = wholeInteger(score, row, q);
    // `ok` tells the two false results apart: a malformed number leaves it false and the callers
    // stop the load, while a key out of range leaves it true and they go on with the next row.
    if (!ok) return false;
    // Insertion and deletion scores are shifted so that -33 becomes key 0 and 45 becomes key 78;
    // qualityScore in the writer undoes the shift.
    const int64_t k = event == EVENT_MISMATCH ? q : q + 33;
    // The bound of 255 holds whatever maxQualityScore is, because the range fields below are
    // uint8_t and a larger key would wrap in the casts.
    if (k < 0 || k > data.arguments.maxQualityScore || k > 255) {
        report("Warning: skip this large score " + score + " in this line: " + row);
        return false;
    }
    key = int32_t(k);
    QualityRange& range = data.qualityRanges[name];
    range.lowest[event] = std::min(range.lowest[event], uint8_t(k));
    range.highest[event] = std::max(range.highest[event], uint8_t(k));
    return true;
}

// Only these exact lower-case words count. For other text `out` keeps its value and the false
// result, passed on by parseArgumentRow, ends the load.
bool parseBool(const std::string& value, bool& out) {
    if (value == "true" || value == "false") {
        out = value == "true";
        return true;
    }
    return false;
}

}  // namespace

TextTableFormat recalTableLines() {
    return TextTableFormat{.comment = "", .keepEmpty = true, .cutFields = false, .dropCarriageReturn = false};
}

std::optional<std::string> readTableLine(TextTableReader& lines) {
    if (!lines.next()) return std::nullopt;
    if (lines.line().size() + (lines.lineEnded() ? 1 : 0) >= size_t(LINE_LIMIT))
        throw RuntimeError(errorFormat("Recal table line is too long\n"));
    return std::string(lines.line());
}

QualCalEvent parseEventType(const std::string& text) {
    if (text == "M") return EVENT_MISMATCH;
    if (text == "I") return EVENT_INSERTION;
    if (text == "D") return EVENT_DELETION;
    // Callers must test for EVENT_COUNT before using the result, since the range arrays have
    // exactly EVENT_COUNT entries and it would index past their end.
    report("Error: invalid operation " + text);
    return EVENT_COUNT;
}

bool parseArgumentRow(RecalTableData& data, const std::string& row) {
    const auto f = splitRow(row, "\t");
    if (!tokenCount(f, 2, row)) return false;
    const std::string& key = f[0];
    const std::string& value = f[1];
    // The writer prints "null" for an empty text, so such a row leaves the field at the value it
    // had before the load.
    if (value == "null") return true;
    RecalArguments& a = data.arguments;
    if (key == "binary_tag_name")
        a.binary_tag_name = value;
    else if (key == "default_platform")
        a.default_platform = value;
    else if (key == "force_platform")
        a.force_platform = value;
    else if (key == "covariate")
        splitToStrings(value.c_str(), ",", a.covariate);
    else if (key == "no_standard_covs")
        return parseBool(value, a.no_standard_covs);
    else if (key == "run_without_dbsnp")
        return parseBool(value, a.run_without_dbsnp);
    else {
        uint8_t* byteField = key == "deletions_default_quality"    ? &a.deletions_default_quality
                             : key == "insertions_default_quality" ? &a.insertions_default_quality
                             : key == "low_quality_tail"           ? &a.low_quality_tail
                             : key == "mismatches_default_quality"
                                 ? reinterpret_cast<uint8_t*>(&a.mismatches_default_quality)
                                 : nullptr;
        int32_t* intField = key == "indels_context_size"       ? &a.indels_context_size
                            : key == "maximum_cycle_value"     ? &a.maximum_cycle_value
                            : key == "mismatches_context_size" ? &a.mismatches_context_size
                            : key == "quantizing_levels"       ? &a.quantizing_levels
                                                               : nullptr;
        if (byteField == nullptr && intField == nullptr) return true;  // other keys are not used
        int64_t number = 0;
        if (!wholeInteger(value, row, number)) return false;
        // Keeping the low byte reverses the writer's signed printing: a byte of 255 is written as
        // "-1" and is stored as 255 again.
        if (byteField != nullptr)
            *byteField = uint8_t(number & 0xff);
        else
            *intField = int32_t(number);
    }
    return true;
}

bool parseQuantizedRow(RecalTableData& data, const std::string& row) {
    const auto f = splitRow(row, "\t");
    if (!tokenCount(f, 3, row)) return false;
    int64_t q = 0, count = 0, score = 0;
    if (!wholeInteger(f[0], row, q) || !wholeInteger(f[1], row, count) || !wholeInteger(f[2], row, score)) {
        return false;
    }
    QuantizationMap& map = data.quantization;
    // `size` comes from the table's head, so a head announcing 94 rows admits levels 0 to 93. The
    // test guards both vector writes below; a level outside is reported and skipped, and the load
    // goes on.
    if (q < 0 || q >= map.size) {
        report("Error: the quantization level " + std::to_string(q) + " exceeds the maximum " +
               std::to_string(map.size) + " in this line: " + row);
        return true;
    }
    map.quantized[size_t(q)] = uint8_t(score & 0xff);
    map.counts[size_t(q)] = count;
    return true;
}

bool parseRecalTable0Row(RecalTableData& data, const std::string& row) {
    const auto f = splitRow(row, "\t");
    if (!tokenCount(f, 6, row)) return false;
    const QualCalEvent event = parseEventType(f[1]);
    if (event == EVENT_COUNT) return false;
    QCalDataUnit cell;
    if (!parseCell(f[3], f[4], f[5], row, cell)) return false;
    // A later row for the same read group and event replaces the earlier one.
    data.table0[f[0]][event] = cell;
    // Gives the group a range even when no RecalTable1 or RecalTable2 row follows for it; a range
    // that already exists is left alone.
    data.qualityRanges.try_emplace(f[0]);
    return true;
}

bool parseRecalTable1Row(RecalTableData& data, const std::string& row) {
    const auto f = splitRow(row, "\t");
    if (!tokenCount(f, 6, row)) return false;
    const QualCalEvent event = parseEventType(f[2]);
    if (event == EVENT_COUNT) return false;
    int32_t key = 0;
    bool ok = true;
    if (!qualityKey(data, f[0], event, f[1], row, key, ok)) return ok;
    QCalDataUnit cell;
    // The score field serves twice: shifted as the key, and as written for the cell's reported
    // quality. An insertion row with score 45 lands under key 78 with estimatedQReported 45.
    if (!parseCell(f[1], f[4], f[5], row, cell)) return false;
    data.table1[f[0]][event][key] = cell;
    return true;
}

bool parseRecalTable2Row(RecalTableData& data, const std::string& row) {
    const auto f = splitRow(row, "\t");
    if (!tokenCount(f, 8, row)) return false;
    const QualCalEvent event = parseEventType(f[4]);
    if (event == EVENT_COUNT) return false;
    int32_t key = 0;
    bool ok = true;
    if (!qualityKey(data, f[0], event, f[1], row, key, ok)) return ok;
    RecalTableData::CovariateCells* store = nullptr;
    if (f[3] == "Cycle") {
        int64_t c = 0;
        if (!wholeInteger(f[2], row, c)) return false;
        // The limit applies to both signs and comes from the Arguments table, read earlier. With a
        // limit of 500, cycles -500 and 500 are kept and 501 is skipped.
        if (std::llabs(c) > data.arguments.maximum_cycle_value) {
            report("Warning: skip this large cycle " + std::to_string(c) + " in this line: " + row);
            return true;
        }
        // Reached only by cycles within the limit, so a skipped row cannot stretch the span.
        data.minCycle = std::min(data.minCycle, int32_t(c));
        data.maxCycle = std::max(data.maxCycle, int32_t(c));
        store = &data.cycles[f[0]];
    } else if (f[3] == "Context") {
        const int32_t k =
            event == EVENT_MISMATCH ? data.arguments.mismatches_context_size : data.arguments.indels_context_size;
        // The required length depends on the event, so one file may hold contexts of two lengths.
        // Unlike a large cycle, a wrong length ends the load.
        if (int64_t(f[2].size()) != k) {
            report("Error: length of context " + f[2] + " does not meet the requirement in this line: " + row);
            return false;
        }
        store = &data.contexts[f[0]];
    } else {
        store = &data.cycles[f[0]];
    }
    QCalDataUnit cell;
    if (!parseCell(f[1], f[6], f[7], row, cell)) return false;
    (*store)[event][key][f[2]] = cell;
    return true;
}

bool RecalTableReader(RecalTableData& data, const std::string& path, const char* separator, bool keepCounts) {
    // Declared before `lines`, which reads through it, so that it is destroyed after the reader.
    std::unique_ptr<IOHandle> handle = openHandle(path, "r");
    if (!handle) {
        fprintf(stderr, errorFormat("Failed to open file %s: %s\n"), path.c_str(), strerror(errno));
        return false;
    }
    TextTableReader lines(*handle, path, recalTableLines());
    const std::string failedToRead = "Error: failed to read table file " + path;
    const std::string wrongFormat = "Error: wrong format for quality table";
    // Each call overwrites `pieces`, so the column and row counts must be taken out before the
    // next head line is fetched.
    auto headPieces = [&](size_t least, std::vector<std::string>& pieces) {
        auto line = readTableLine(lines);
        if (!line) {
            report(failedToRead);
            return false;
        }
        pieces = splitRow(*line, separator);
        if (pieces.size() < least) {
            report(wrongFormat);
            return false;
        }
        return true;
    };
    // NAMES, COLUMNS and PARSERS share the index i, and the literal 5 below is their length; a new
    // table has to be added to all of them, at the place where the writer puts it.
    static const char* const NAMES[] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
    static const int32_t COLUMNS[] = {2, 3, 6, 6, 8};
    using Parser = bool (*)(RecalTableData&, const std::string&);
    static const Parser PARSERS[] = {parseArgumentRow, parseQuantizedRow, parseRecalTable0Row, parseRecalTable1Row,
                                     parseRecalTable2Row};

    std::vector<std::string> pieces;
    if (!headPieces(3, pieces)) return false;
    // Split at ":", a first line "#:BREVANTO_QCAL_TABLE.V1:5" gives the table count as its third
    // piece.
    const int32_t tables = atoi(pieces[2].c_str());
    for (int32_t i = 0; i < tables; ++i) {
        if (!headPieces(4, pieces)) return false;
        const int32_t columns = atoi(pieces[2].c_str());
        // atoi stops at the first character that is not a digit, so the "17;" in the writer's
        // Arguments head is read as 17.
        const int32_t rows = atoi(pieces[3].c_str());
        if (!headPieces(3, pieces)) return false;
        const std::string name = pieces[2];
        // Tested before i indexes the five-entry arrays, but after the name line is read so that
        // the message can give the name.
        if (i >= 5) {
            report("Error: unsupported table " + name);
            return false;
        }
        if (name != NAMES[i]) {
            report("Error: expecting " + std::to_string(i) + "-th table " + NAMES[i] + " but got " + name);
            return false;
        }
        if (!readTableLine(lines)) {  // column names
            report(failedToRead);
            return false;
        }
        if (columns != COLUMNS[i]) {
            report("Error: there should be " + std::to_string(COLUMNS[i]) + " columns but got " +
                   std::to_string(columns) + " in this table: " + name);
            return false;
        }
        if (i == 1) {
            // A negative count would turn into a huge size in the casts below.
            const int32_t size = std::max(rows, 0);
            data.quantization.size = size;
            data.quantization.quantized.assign(size_t(size), 0);
            data.quantization.counts.assign(size_t(size), 0);
        }
        // The head's count alone decides where the rows end. If it were one too small, the last
        // row would be consumed as the empty line and the real empty line would be taken for the
        // next head.
        for (int32_t r = 0; r < rows; ++r) {
            auto row = readTableLine(lines);
            if (!row) {
                report("Error: table file terminates prematurely: " + path);
                return false;
            }
            if (!PARSERS[i](data, *row)) return false;
        }
        // The line is consumed without a look at its content, and the last table needs one too.
        if (!readTableLine(lines)) {  // the table's empty line
            report(failedToRead);
            return false;
        }
    }
    // The numbers follow the iteration order of an unordered_map, not the order of rows in the
    // file, so an index has to be looked up by name here.
    if (!keepCounts) {
        int32_t index = 0;
        for (const auto& entry : data.table0) data.readGroupIndex.emplace(entry.first, index++);
    }
    return true;
}
