/*
 * Turns a comma-separated rows file into labels and a table of one-byte bin numbers, one column
 * per feature. The constructor reads the parameter text, parses the file in blocks of lines, takes
 * the bins from a reference set or builds them from a sample of rows, then bins every value. The
 * parsed values live only inside the constructor; afterwards only bin numbers remain. Tasks share
 * the output arrays without locks because each writes its own rows or its own feature. Faults in
 * the parameters or the file surface as RuntimeError.
 */
#include "algo/vmodel/gbdt/GbdtDataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "algo/vmodel/gbdt/GbdtModel.h"
#include "algo/vmodel/gbdt/GbdtTreeGrower.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"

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

// The whole text must be consumed: "12x", "+5", an empty value and a number too large for int64_t
// all end in the fault, as does anything below `low`.
int64_t wholeNumber(const std::string& key, const std::string& value, int64_t low) {
    int64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end != value.data() + value.size() || value.empty() || n < low)
        datasetFault("parameter " + key + "=" + value + " is not a whole number of at least " + std::to_string(low));
    return n;
}

// Pairs are split at white space, so none may stand around the '='. A repeated subsample_for_bin
// keeps its last value, while repeated categorical_feature lists add up. An empty text leaves the
// defaults.
DatasetParameters readDatasetParameters(const std::string& text) {
    DatasetParameters p;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) datasetFault("parameter \"" + pair + "\" has no '='");
        const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
        if (key == "categorical_feature") {
            std::vector<std::string> items;
            splitToStrings(value.c_str(), ",", items);
            for (const std::string& item : items) p.categorical.push_back(int32_t(wholeNumber(key, item, 0)));
        } else if (key == "subsample_for_bin") {
            p.sample = wholeNumber(key, value, 1);
        } else if (key == "label_column") {
            if (value != "0") datasetFault("parameter label_column=" + value + ": the label is column 0");
        } else if (key == "header") {
            if (value != "false") datasetFault("parameter header=" + value + ": rows files have no header");
        } else if (key != "verbosity" && key != "two_round") {
            // verbosity and two_round are accepted with any value and have no effect here.
            datasetFault("unknown dataset parameter " + key);
        }
    }
    return p;
}

[[noreturn]] void rowFault(const std::string& path, int64_t line, const std::string& what) {
    throw RuntimeError("tree data: " + what + " at line " + std::to_string(line) + " of " + path);
}

// Bytes of a rows file per parse task (cut after a line's end).
constexpr size_t PARSE_BLOCK_BYTES = size_t(1) << 20;
// Rows per task while the columns are binned.
constexpr size_t BIN_BLOCK_ROWS = 16384;

// The value of the field [field, comma): the shortest exact parse first,
// strtod's reading for everything else (leading '+', hexadecimal, out of
// range), so every value is the one strtod gives.
bool fieldValue(const char* field, const char* comma, double& v) {
    // "0x1F" stops after the "0" and "1e400" reports out of range, so both go on to strtod, which
    // reads them as 31 and infinity.
    const auto [end, error] = std::from_chars(field, comma, v);
    if (error == std::errc() && end == comma) return true;
    char* stop = nullptr;
    // strtod knows nothing of `comma` and reads on until a character that cannot belong to a
    // number, so the text behind the field must end in a NUL.
    v = strtod(field, &stop);
    // strtod skips leading blanks, which from_chars refuses; the isspace test keeps " 1" a fault.
    return stop == comma && !isspace(static_cast<unsigned char>(field[0]));
}

// One block of whole lines of a rows file, parsed on its own; the first
// faulty line ends it.
struct RowBlock {
    const char* begin = nullptr;
    const char* end = nullptr;
    int64_t lines = 0;
    // The block's first row among the file's rows.
    int64_t first = 0;
    // 0 means no fault, as file lines count from 1.
    int64_t faultLine = 0;
    std::string fault;

    void countLines() {
        for (const char* at = begin; (at = static_cast<const char*>(memchr(at, '\n', size_t(end - at))));) {
            ++lines;
            ++at;
        }
        // A last line without a line end still counts: "a\nb" holds one '\n' but two lines. The
        // first test keeps end[-1] inside the block.
        if (end > begin && end[-1] != '\n') ++lines;
    }

    // Rows to labels[first ..] and values[first * columns ..]; a faulty line
    // is kept as `fault` (line numbers from 1 for the file) and ends the block.
    void parse(int32_t columns, int32_t* labels, double* values) {
        // Needs `first` and `lines` set, and the arrays sized for the whole file. A fault is
        // stored, not thrown, so that the caller can choose the earliest one after all blocks have
        // run.
        const char* line = begin;
        for (int64_t i = 0; i < lines; ++i) {
            const char* next = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
            const char* stop = next ? next : end;
            // Drops the '\r' of a Windows line end, which would otherwise make the last field
            // unreadable.
            if (stop > line && stop[-1] == '\r') --stop;
            if (!parseLine(line, stop, columns, labels[first + i], values + (first + i) * columns)) {
                faultLine = first + i + 1;
                return;
            }
            line = next ? next + 1 : end;
        }
    }

    bool parseLine(const char* line, const char* stop, int32_t columns, int32_t& label, double* row) {
        int32_t fields = 0;
        double first = 0.0;
        for (const char* at = line;;) {
            const char* comma = static_cast<const char*>(memchr(at, ',', size_t(stop - at)));
            if (!comma) comma = stop;
            double v = 0.0;
            // An empty field is a fault, so an empty line fails in column 0 and "1,2," fails at
            // the nothing after its last comma.
            if (comma == at || !fieldValue(at, comma, v)) {
                fault = "\"" + std::string(at, std::min<size_t>(size_t(comma - at), 40)) + "\" in column " +
                        std::to_string(fields) + " is not a number";
                return false;
            }
            if (fields == 0)
                first = v;
            else if (fields <= columns)
                row[fields - 1] = v;
            // Fields beyond `columns` are counted for the message but not stored; storing them
            // would spill into the next row, which another task may be filling.
            ++fields;
            if (comma == stop) break;
            at = comma + 1;
        }
        if (fields - 1 != columns) {
            fault = std::to_string(fields) + " columns where the rows have " + std::to_string(columns + 1);
            return false;
        }
        // Written as a negated condition so that NaN, which fails every comparison, is rejected
        // too. "3.0" passes as 3. The range test must come before the cast to int32_t.
        if (!(first >= 0 && first <= double(INT32_MAX) && first == std::floor(first))) {
            fault = "label \"" + std::string(line, std::find(line, stop, ',')) + "\" is not a whole number";
            return false;
        }
        label = int32_t(first);
        return true;
    }
};

// The whole file at `path`, NUL-terminated (a number read at the last line's
// end stops there).
std::string readWholeRows(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RuntimeError("tree data: cannot read " + path);
    std::string text;
    // The last read usually falls short and fails, yet gcount still tells how many bytes arrived,
    // so they are appended before the loop ends.
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, size_t(in.gcount()));
    if (in.bad()) throw RuntimeError("tree data: cannot read " + path);
    return text;
}

// The rows of `path`: labels and row-major values, `columns` features per
// row (the first line's). Blocks of lines are parsed as tasks; a faulty
// file reports its first faulty line, as a reading line by line would.
void readRows(const std::string& path, const GbdtWorkers& workers, std::vector<int32_t>& labels,
              std::vector<double>& values, int32_t& columns) {
    const std::string text = readWholeRows(path);
    std::vector<RowBlock> blocks;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data(); at < end;) {
        RowBlock& b = blocks.emplace_back();
        b.begin = at;
        if (size_t(end - at) <= PARSE_BLOCK_BYTES) {
            b.end = end;
        } else {
            // The search starts a full block size in and the cut falls just after the '\n' found,
            // so no line is split; a very long line only makes its block larger.
            const auto* nl = static_cast<const char*>(memchr(at + PARSE_BLOCK_BYTES, '\n', size_t(end - at) - PARSE_BLOCK_BYTES));
            b.end = nl ? nl + 1 : end;
        }
        at = b.end;
    }
    workers.forEach(int64_t(blocks.size()), [&](int64_t i) { blocks[size_t(i)].countLines(); });
    int64_t rows = 0;
    // Turns line counts into start rows: blocks of 10, 7 and 5 lines start at rows 0, 10 and 17.
    // All counts must be finished before this, and all starts set before parsing.
    for (RowBlock& b : blocks) {
        b.first = rows;
        rows += b.lines;
    }
    if (rows == 0) throw RuntimeError("tree data: no rows in " + path);
    const char* firstEnd = std::find(text.data(), end, '\n');
    // Column 0 is the label, so the number of commas is the number of features: "1,0.5,2" has 2.
    columns = int32_t(std::count(text.data(), firstEnd, ','));
    labels.resize(size_t(rows));
    values.resize(size_t(rows) * size_t(columns));
    workers.forEach(int64_t(blocks.size()),
                    [&](int64_t i) { blocks[size_t(i)].parse(columns, labels.data(), values.data()); });
    // Blocks are in file order and each stops at its own first fault, so the first one found here
    // is the earliest in the file.
    for (const RowBlock& b : blocks)
        if (b.faultLine > 0) rowFault(path, b.faultLine, b.fault);
}

// 17 significant digits are enough to read back exactly the same double.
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
    // The sample must be free of NaN, which has no place in the sort order; the constructor takes
    // them out and passes `nan` instead.
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    const size_t distinct = sample.size();
    const size_t bins = std::min<size_t>(distinct, size_t(MAX_BINS - (nan ? 1 : 0)));
    auto between = [](double low, double high) {
        // Halving before adding keeps the sum of two huge values from overflowing.
        const double mid = low / 2 + high / 2;
        // Between adjacent doubles the midpoint can round up to `high`. As a bound belongs to the
        // bin below it, `high` would then fall in with `low`; taking `low` keeps them apart.
        return mid < high ? mid : low;
    };
    for (size_t k = 1; k < bins; ++k) {
        // With as many bins as values, i equals k: 1, 2, 4 give the bounds 1.5 and 3. With 1000
        // values in 255 bins, k = 1 gives i = 3, a bound between the third and fourth value.
        const size_t i = k * distinct / bins;
        b.bounds.push_back(between(sample[i - 1], sample[i]));
    }
    // The last bin takes everything above the other bounds. It also gives an empty sample its one
    // bin.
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
    // Negated counts make the ascending sort put the most frequent first, with ties going to the
    // lower category: 9 seen seven times, 5 and 3 twice each give 9, 3, 5.
    for (const auto& [category, count] : counts) order.emplace_back(-count, category);
    std::sort(order.begin(), order.end());
    // At most 255 categories take bins 0 to 254, so the extra bin is 255 at most and still fits a
    // byte.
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
        // A category not in the list leaves `at` at the end, which yields the last bin, the same
        // as for NaN, negative or too large values.
        return int32_t(at - categories.begin());
    }
    if (std::isnan(x)) {
        if (nanBin) return int32_t(bounds.size());
        // Without a NaN bin, a NaN is binned as if it were 0.
        x = 0.0;
    }
    // Finds the first bound not below x: with bounds 1.5, 3 and infinity, 1.5 goes to bin 0, 1.6
    // to bin 1 and 9 to bin 2.
    return int32_t(std::lower_bound(bounds.begin(), bounds.end(), x) - bounds.begin());
}

GbdtDataset::GbdtDataset(const std::string& path, const std::string& parameters, const GbdtDataset* reference,
                         thread_coop* pool)
    : path_(path) {
    const DatasetParameters p = readDatasetParameters(parameters);
    const GbdtWorkers workers(pool, pool ? pool->threadCount() : 1);
    std::vector<double> values;
    int32_t columns = -1;
    readRows(path, workers, labels_, values, columns);
    const size_t rows = labels_.size();
    weights_.assign(rows, 1.0f);
    if (reference) {
        if (columns != reference->numFeatures())
            throw RuntimeError("tree data: " + path + " has " + std::to_string(columns) + " features, " +
                               reference->path() + " " + std::to_string(reference->numFeatures()));
        // With a reference, its bins are used, so a bin number means the same in both sets; the
        // categorical and sample parameters are still checked but have no influence.
        bins_ = reference->bins_;
    } else {
        std::vector<bool> categorical(size_t(columns), false);
        for (int32_t c : p.categorical) {
            // Indices count features without the label, so 3 features allow 0 to 2.
            if (c >= columns)
                datasetFault("categorical_feature " + std::to_string(c) + " is beyond the " + std::to_string(columns) +
                             " features of " + path);
            categorical[size_t(c)] = true;
        }
        // The sample: a seeded choice of rows, in file order.
        std::vector<size_t> picked(rows);
        for (size_t r = 0; r < rows; ++r) picked[r] = r;
        if (int64_t(rows) > p.sample) {
            // The fixed seed makes repeated runs on the same file choose the same rows, and so the
            // same bins.
            std::mt19937_64 rng(SAMPLE_SEED);
            std::shuffle(picked.begin(), picked.end(), rng);
            picked.resize(size_t(p.sample));
            std::sort(picked.begin(), picked.end());
        }
        bins_.resize(size_t(columns));
        workers.forEach(columns, [&](int64_t f) {
            std::vector<double> sample;
            sample.reserve(picked.size());
            bool nan = false;
            for (size_t r : picked) {
                const double x = values[r * size_t(columns) + size_t(f)];
                // A NaN in a categorical feature may stay in the sample, since categoricalBins
                // skips it.
                if (std::isnan(x) && !categorical[size_t(f)])
                    nan = true;
                else
                    sample.push_back(x);
            }
            bins_[size_t(f)] = categorical[size_t(f)] ? categoricalBins(sample)
                                                                : numericalBins(std::move(sample), nan);
        });
    }
    binned_.resize(rows * size_t(columns));
    // The division rounds up: 40000 rows make 3 blocks, the last one covering rows 32768 to 39999.
    workers.forEach(int64_t((rows + BIN_BLOCK_ROWS - 1) / BIN_BLOCK_ROWS), [&](int64_t block) {
        const size_t from = size_t(block) * BIN_BLOCK_ROWS, to = std::min(rows, from + BIN_BLOCK_ROWS);
        for (int32_t f = 0; f < columns; ++f) {
            const GbdtFeatureBins& b = bins_[size_t(f)];
            // Bins are stored feature by feature, so row r of feature f is at f * rows + r, unlike
            // the row-major `values`.
            uint8_t* column = binned_.data() + size_t(f) * rows;
            for (size_t r = from; r < to; ++r) column[r] = uint8_t(b.bin(values[r * size_t(columns) + size_t(f)]));
        }
    });
}

void GbdtDataset::setWeights(std::vector<float> weights) {
    // Checked before the move, so a refused call leaves the former weights in place.
    if (weights.size() != labels_.size())
        throw RuntimeError("tree data: " + std::to_string(weights.size()) + " weights for the " +
                           std::to_string(labels_.size()) + " rows of " + path_);
    weights_ = std::move(weights);
}
