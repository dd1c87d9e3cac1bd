/*
 * Writes a count matrix as a tab-separated text file and reads such a file back into a matrix that
 * carries its own target records and texts. The reader goes line by line: the header fixes the
 * number of samples, then each full row becomes one target and one heap array, and the matrix
 * takes over the arrays once the file has been read. Faults on the way are thrown as RuntimeError,
 * and the last function turns a loader's fault into one message about the input file itself.
 */
#include "algo/cnv/targets/CoverageTable.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"

namespace {

const char* const ILL_CONSTRUCTED = "Ill-constructed input data file.";
const char* const INCORRECT = "Incorrect input target weights file.";

void printValue(TextOutputFile& file, double value) {
    // Whole counts in full: "%g" would write 1234567 as 1.23457e+06.
    if (std::isfinite(value) && std::floor(value) == value) {
        file.printf("%.0f", value);
    } else {
        // Six significant digits, so a fraction is rounded: 0.12345678 is written as 0.123457. NaN
        // and infinity come here as well.
        file.printf("%g", value);
    }
}

// A start or end in C notation; throws for text that is not one.
uint32_t position(const std::string& text) {
    uint32_t value = 0;
    if (parseUInt(text.c_str(), value) != 0) throw RuntimeError(ILL_CONSTRUCTED);
    return value;
}

}  // namespace

std::unique_ptr<TextOutputFile> writeTargetCoverageTable(const TargetWeightMatrix& matrix, const std::string& path) {
    auto file = std::make_unique<TextOutputFile>(path);
    if (!file->isOpen())
        throw RuntimeError(errorMessage("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    file->printf("##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname");
    for (const char* sample : matrix.sampleNames) file->printf("\t%s", sample);
    file->printf("\n");
    for (int32_t i = 0; i < matrix.rows; ++i) {
        const CnvTarget& t = *matrix.targets[size_t(i)];
        // The start is written as held, so only a read with startOffset 0 gives the same start
        // back.
        file->printf("%s\t%d\t%d\t%s\t", t.contig, int(t.start), int(t.end), t.name.c_str());
        for (int32_t j = 0; j < matrix.cols; ++j) {
            if (j > 0) file->printf("\t");
            printValue(*file, matrix.rowArrays[size_t(i)][j]);
        }
        file->printf("\n");
    }
    if (!file->finish())
        throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    return file;
}

CoverageTable readTargetCoverageTable(const std::string& path, uint32_t startOffset) {
    CoverageTable table;
    std::vector<double*> rows;
    // The rows are raw arrays, and a throw anywhere below would leak them without this guard.
    struct RowsGuard {  // frees the rows read so far when a fault ends the read
        std::vector<double*>& rows;
        ~RowsGuard() {
            for (double* row : rows) delete[] row;
        }
    } guard{rows};
    std::unique_ptr<IOHandle> in = openHandleAuto(path, "r");
    if (!in) throw RuntimeError(INCORRECT);
    TextTableReader reader(*in, path, TextTableFormat{.trimLine = true});
    bool header = false;
    size_t samples = 0;
    // A position, not a pointer, because the names are looked up only after the loop.
    size_t firstName = 0;  // the sample names' place in table.texts
    size_t firstShortLine = 0;
    while (reader.next()) {
        const std::vector<std::string>& fields = reader.fields();
        if (fields[0] == "contig") {
            if (fields.size() < 5) throw RuntimeError("Incomplete header in the input file.");
            samples = fields.size() - 4;
            firstName = table.texts.size();
            for (size_t j = 4; j < fields.size(); ++j) table.texts.push_back(fields[j]);
            header = true;
            continue;
        }
        if (!header) throw RuntimeError(ILL_CONSTRUCTED);
        // Only short rows are skipped; fields beyond 4 + samples are ignored. With two samples a
        // row needs six fields.
        if (fields.size() < 4 + samples) {
            if (firstShortLine == 0) firstShortLine = reader.lineNumber();
            continue;
        }
        auto target = std::make_unique<CnvTarget>();
        table.texts.push_back(fields[0]);
        // The target keeps a bare pointer into texts. A deque's push_back leaves its existing
        // elements in place, so the pointer holds while more rows are added; a vector could move
        // the strings.
        target->contig = table.texts.back().c_str();
        const uint32_t start = position(fields[1]);
        target->end = position(fields[2]);
        // The first test must come first: the values are unsigned, so start 0 with offset 1 would
        // wrap to 4294967295. Start 1, end 1 with offset 1 passes and becomes the range 0 to 1.
        if (start < startOffset || start - startOffset >= target->end) throw RuntimeError(ILL_CONSTRUCTED);
        target->start = start - startOffset;
        target->name = fields[3];
        auto* values = new double[samples];
        // Handed to the guard before parsing, so that a bad number in this row frees the array
        // too.
        rows.push_back(values);
        for (size_t j = 0; j < samples; ++j) {
            if (parseDouble(fields[4 + j].c_str(), values[j]) != 0) throw RuntimeError(ILL_CONSTRUCTED);
        }
        table.targets.push_back(std::move(target));
    }
    // Comes before the row count is judged, so a read fault is reported as one and not as a table
    // without rows.
    reader.closeOrThrow();
    if (firstShortLine)
        fprintf(stderr, "Warning: rows with fewer than %zu fields skipped in %s, the first at line %lld\n", 4 + samples,
                path.c_str(), static_cast<long long>(firstShortLine));
    // A file of nothing but comments is an empty table (the caller refuses
    // it); a header without rows is a broken one.
    if (rows.empty() && header) throw RuntimeError(INCORRECT);
    if (!header) samples = 0;
    table.matrix = std::make_unique<TargetWeightMatrix>(int32_t(rows.size()), int32_t(samples), std::move(rows));
    // The matrix now holds the arrays; the guard must find an empty vector or it would free them a
    // second time.
    rows.clear();
    for (size_t j = 0; j < samples; ++j) table.matrix->sampleNames.push_back(table.texts[firstName + j].c_str());
    for (const auto& target : table.targets) table.matrix->targets.push_back(target.get());
    return table;
}

OpenFailure inputFileFault(const std::string& algo, const std::string& role, const std::string& path,
                           const std::string& loaderText) {
    std::string reason = loaderText;
    if (reason.rfind("Error: ", 0) == 0) reason.erase(0, 7);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    // Cleared so that an older error is not reported as the reason. If the failed open sets no
    // errno, ENOENT stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = strerror(errno ? errno : ENOENT);
    } else if (in.peek() == std::ifstream::traits_type::eof()) {
        reason = "the file is empty";
    }
    return OpenFailure(
        errorMessage("%s: cannot read %s %s: %s\n", algo.c_str(), role.c_str(), path.c_str(), reason.c_str()));
}
