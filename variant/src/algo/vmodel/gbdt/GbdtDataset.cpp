#include "algo/vmodel/gbdt/GbdtDataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "algo/vmodel/gbdt/GbdtModel.h"
#include "base/Exception.h"

namespace {

// Bins of a numerical feature, its NaN bin included.
constexpr int32_t MAX_BINS = 255;
// Seed of the sample the bins come from.
constexpr uint64_t SAMPLE_SEED = 2019;
constexpr int64_t DEFAULT_SAMPLE = 200000;

[[noreturn]] void datasetFault(const std::string& what) {
    throw RuntimeError("tree data: " + what);
}

struct DatasetParameters {
    std::vector<int32_t> categorical;
    int64_t sample = DEFAULT_SAMPLE;
};

int64_t wholeNumber(const std::string& key, const std::string& value, int64_t low) {
    int64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end != value.data() + value.size() || value.empty() || n < low)
        datasetFault("parameter " + key + "=" + value + " is not a whole number of at least " + std::to_string(low));
    return n;
}

DatasetParameters readDatasetParameters(const std::string& text) {
    DatasetParameters p;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) datasetFault("parameter \"" + pair + "\" has no '='");
        const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
        if (key == "categorical_feature") {
            std::istringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                p.categorical.push_back(int32_t(wholeNumber(key, item, 0)));
        } else if (key == "subsample_for_bin") {
            p.sample = wholeNumber(key, value, 1);
        } else if (key == "label_column") {
            if (value != "0") datasetFault("parameter label_column=" + value + ": the label is column 0");
        } else if (key == "header") {
            if (value != "false") datasetFault("parameter header=" + value + ": rows files have no header");
        } else if (key != "verbosity" && key != "two_round") {
            datasetFault("unknown dataset parameter " + key);
        }
    }
    return p;
}

[[noreturn]] void rowFault(const std::string& path, int64_t line, const std::string& what) {
    throw RuntimeError("tree data: " + what + " at line " + std::to_string(line) + " of " + path);
}

// The rows of `path`: labels and row-major values.
void readRows(const std::string& path, std::vector<int32_t>& labels, std::vector<double>& values, int32_t& columns) {
    std::ifstream in(path);
    if (!in) throw RuntimeError("tree data: cannot read " + path);
    std::string line;
    std::vector<double> row;
    for (int64_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        row.clear();
        size_t at = 0;
        while (true) {
            const size_t comma = std::min(line.find(',', at), line.size());
            // Parsed in place: the field ends at the comma (or the line's NUL).
            const char* field = line.c_str() + at;
            char* end = nullptr;
            const double v = strtod(field, &end);
            if (comma == at || end != line.c_str() + comma || isspace(static_cast<unsigned char>(field[0])))
                rowFault(path, number,
                         "\"" + line.substr(at, std::min<size_t>(comma - at, 40)) + "\" in column " +
                             std::to_string(row.size()) + " is not a number");
            row.push_back(v);
            if (comma == line.size()) break;
            at = comma + 1;
        }
        if (columns < 0) columns = int32_t(row.size()) - 1;
        if (int32_t(row.size()) - 1 != columns)
            rowFault(path, number,
                     std::to_string(row.size()) + " columns where the rows have " + std::to_string(columns + 1));
        const double label = row[0];
        if (!(label >= 0 && label <= double(INT32_MAX) && label == std::floor(label)))
            rowFault(path, number, "label \"" + line.substr(0, line.find(',')) + "\" is not a whole number");
        labels.push_back(int32_t(label));
        if (values.capacity() < values.size() + row.size()) values.reserve(2 * values.capacity() + 1024 * row.size());
        values.insert(values.end(), row.begin() + 1, row.end());
    }
    if (in.bad()) throw RuntimeError("tree data: cannot read " + path);
    if (labels.empty()) throw RuntimeError("tree data: no rows in " + path);
}

std::string number17(double x) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 17);
    return std::string(buffer, r.ptr);
}

// Bounds midway between neighbouring distinct values; with more distinct
// values than bins, at quantiles of the distinct values.
GbdtFeatureBins numericalBins(std::vector<double> sample, bool nan) {
    GbdtFeatureBins b;
    b.nanBin = nan;
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    const size_t distinct = sample.size();
    const size_t bins = std::min<size_t>(distinct, size_t(MAX_BINS - (nan ? 1 : 0)));
    auto between = [](double low, double high) {
        const double mid = low / 2 + high / 2;
        return mid < high ? mid : low;
    };
    for (size_t k = 1; k < bins; ++k) {
        const size_t i = k * distinct / bins;
        b.bounds.push_back(between(sample[i - 1], sample[i]));
    }
    b.bounds.push_back(INFINITY);
    b.info = distinct > 1 ? "[" + number17(sample.front()) + ":" + number17(sample.back()) + "]" : "none";
    return b;
}

// One bin per category of the sample, most frequent first, then the bin
// that always goes right.
GbdtFeatureBins categoricalBins(const std::vector<double>& sample) {
    GbdtFeatureBins b;
    b.categorical = true;
    std::map<int32_t, int64_t> counts;
    for (double x : sample)
        if (x >= 0 && x < GBDT_CATEGORY_LIMIT) ++counts[int32_t(x)];
    std::vector<std::pair<int64_t, int32_t>> order;
    for (const auto& [category, count] : counts) order.emplace_back(-count, category);
    std::sort(order.begin(), order.end());
    if (order.size() > size_t(MAX_BINS)) order.resize(size_t(MAX_BINS));
    for (const auto& entry : order) b.categories.push_back(entry.second);
    for (size_t i = 0; i < b.categories.size(); ++i) b.info += (i ? ":" : "") + std::to_string(b.categories[i]);
    if (b.categories.size() < 2) b.info = "none";
    return b;
}

}  // namespace

int32_t GbdtFeatureBins::numBins() const {
    if (categorical) return int32_t(categories.size()) + 1;
    return int32_t(bounds.size()) + (nanBin ? 1 : 0);
}

int32_t GbdtFeatureBins::bin(double x) const {
    if (categorical) {
        if (!(x >= 0 && x < GBDT_CATEGORY_LIMIT)) return int32_t(categories.size());
        const auto at = std::find(categories.begin(), categories.end(), int32_t(x));
        return int32_t(at - categories.begin());
    }
    if (std::isnan(x)) {
        if (nanBin) return int32_t(bounds.size());
        x = 0.0;
    }
    return int32_t(std::lower_bound(bounds.begin(), bounds.end(), x) - bounds.begin());
}

GbdtDataset::GbdtDataset(const std::string& path, const std::string& parameters, const GbdtDataset* reference)
    : path_(path) {
    const DatasetParameters p = readDatasetParameters(parameters);
    std::vector<double> values;
    int32_t columns = -1;
    readRows(path, labels_, values, columns);
    const size_t rows = labels_.size();
    weights_.assign(rows, 1.0f);
    if (reference) {
        if (columns != reference->numFeatures())
            throw RuntimeError("tree data: " + path + " has " + std::to_string(columns) + " features, " +
                               reference->path() + " " + std::to_string(reference->numFeatures()));
        bins_ = reference->bins_;
    } else {
        std::vector<bool> categorical(size_t(columns), false);
        for (int32_t c : p.categorical) {
            if (c >= columns)
                datasetFault("categorical_feature " + std::to_string(c) + " is beyond the " + std::to_string(columns) +
                             " features of " + path);
            categorical[size_t(c)] = true;
        }
        // The sample: a seeded choice of rows, in file order.
        std::vector<size_t> picked(rows);
        for (size_t r = 0; r < rows; ++r) picked[r] = r;
        if (int64_t(rows) > p.sample) {
            std::mt19937_64 rng(SAMPLE_SEED);
            std::shuffle(picked.begin(), picked.end(), rng);
            picked.resize(size_t(p.sample));
            std::sort(picked.begin(), picked.end());
        }
        std::vector<double> sample;
        for (int32_t f = 0; f < columns; ++f) {
            sample.clear();
            bool nan = false;
            for (size_t r : picked) {
                const double x = values[r * size_t(columns) + size_t(f)];
                if (std::isnan(x) && !categorical[size_t(f)])
                    nan = true;
                else
                    sample.push_back(x);
            }
            bins_.push_back(categorical[size_t(f)] ? categoricalBins(sample) : numericalBins(sample, nan));
        }
    }
    binned_.resize(rows * size_t(columns));
    for (int32_t f = 0; f < columns; ++f) {
        const GbdtFeatureBins& b = bins_[size_t(f)];
        uint8_t* column = binned_.data() + size_t(f) * rows;
        for (size_t r = 0; r < rows; ++r) column[r] = uint8_t(b.bin(values[r * size_t(columns) + size_t(f)]));
    }
}

void GbdtDataset::setWeights(std::vector<float> weights) {
    if (weights.size() != labels_.size())
        throw RuntimeError("tree data: " + std::to_string(weights.size()) + " weights for the " +
                           std::to_string(labels_.size()) + " rows of " + path_);
    weights_ = std::move(weights);
}
