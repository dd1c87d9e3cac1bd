#include "algo/vmodel/ModelFeatures.h"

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
    for (const std::string& name : names) {
        const auto it = columns.find(name);
        if (it == columns.end())
            throw InvalidArgument(
                "DNAModel: model file does not match the software version. You may want to use a newer software "
                "version.");
        take(record.values[it->second]);
    }
}

}  // namespace

void checkModelFeatures(const RecordFeatures& record, std::vector<double>& matrix, std::vector<std::string>& names) {
    // Every name is looked up before the row goes in, so a failing name
    // leaves the matrix as it was.
    forEachColumn(record, names, [](double) {});
    matrix.reserve(matrix.size() + names.size());
    forEachColumn(record, names, [&](double v) { matrix.push_back(v); });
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
