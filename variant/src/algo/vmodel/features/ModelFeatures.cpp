#include "algo/vmodel/features/ModelFeatures.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/Exception.h"

namespace {

constexpr int TEXT_PRECISION = 6;

// The column of each name; throws for a name the record does not have.
template <typename Take>
void forEachColumn(const RecordFeatures& record, std::vector<std::string>& names, Take take) {
    if (names.empty()) names = record.names();
    const std::map<std::string, int>& columns = record.columnIndex();
    const std::vector<std::string>& own = record.names();
    // Model lists mostly follow the record's column order: try the column
    // after the last one before searching the index.
    size_t next = 0;
    for (const std::string& name : names) {
        size_t column = next;
        if (column >= own.size() || own[column] != name) {
            const auto it = columns.find(name);
            if (it == columns.end())
                throw InvalidArgument(
                    "DNAModel: model file does not match the software version. You may want to use a newer "
                    "software version.");
            column = static_cast<size_t>(it->second);
        }
        take(record.values[column]);
        next = column + 1;
    }
}

}  // namespace

void checkModelFeatures(const RecordFeatures& record, std::vector<double>& matrix, std::vector<std::string>& names) {
    // A failing name takes the row's values out again: the matrix is left
    // as it was, as if the row went in in one step after the last name.
    const size_t rowStart = matrix.size();
    try {
        forEachColumn(record, names, [&](double v) { matrix.push_back(v); });
    } catch (...) {
        matrix.resize(rowStart);
        throw;
    }
}

std::string checkModelFeatures(const RecordFeatures& record, std::vector<std::string>& names) {
    std::string line = std::to_string(record.label);
    forEachColumn(record, names, [&](double v) {
        line += ',';
        appendShortDouble(line, v);
    });
    line += '\n';
    return line;
}

void appendShortDouble(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    char text[32];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, TEXT_PRECISION);
    out.append(text, r.ptr);
}
