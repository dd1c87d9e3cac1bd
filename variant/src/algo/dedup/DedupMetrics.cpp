/*
 * Turns per-library duplicate counters into report text and back. The summary and the metrics
 * table are built straight from the counters, and the table asks the library-size solver for a
 * number per row. Sharded runs instead write the raw non-zero counters as text, which the reader
 * at the end parses and sums, so a later run can compute ratios and estimates from the totals.
 * Nothing is kept between calls: state lives in the vectors the caller passes, where a position in
 * the counters and in the names means the same library.
 */
#include "algo/dedup/DedupMetrics.h"

#include <algorithm>
#include <boost/math/tools/roots.hpp>
#include <cerrno>
#include <cstdlib>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/TextTableReader.h"

namespace {

using Counter = DedupLibraryCounters;

// Library indexes a partial file may name.
constexpr int MAX_LIBRARY_INDEX = 1000000;
// The longest counter name and library name a partial file may hold.
constexpr size_t MAX_COUNTER_NAME = 255;
constexpr size_t MAX_LIBRARY_NAME = 4095;

// The counter holds single reads, two to a pair, so 200 paired reads give 100 pairs. DUPED_PAIRED
// is halved the same way, while OPTICAL_DUP already counts pairs and is used as it is.
int64_t readPairs(const Counter& c) {
    return c[Counter::PAIRED] / 2;
}

int64_t uniquePairs(const Counter& c) {
    return readPairs(c) - c[Counter::DUPED_PAIRED] / 2;
}

std::string libraryName(const std::vector<std::string>& names, size_t i) {
    return i < names.size() && !names[i].empty() ? names[i] : "Unknown Library";
}

// The next white-space delimited word of `text` from `at`; false at the end.
bool nextWord(const std::string& text, size_t& at, std::string& word) {
    const char* blanks = " \t\r\n\v\f";
    // On false the word is left as the caller had it, so a caller that starts with an empty string
    // still has one.
    const size_t start = text.find_first_not_of(blanks, at);
    if (start == std::string::npos) return false;
    // A word that runs to the end of the text gives npos here. The clamp turns that into the text
    // size, so the next call finds nothing and returns false.
    const size_t end = std::min(text.find_first_of(blanks, start), text.size());
    word = text.substr(start, end - start);
    at = end;
    return true;
}

}  // namespace

int64_t estimateLibrarySize(const DedupLibraryCounters& counters, FILE* messages) {
    const int64_t pairs = readPairs(counters);
    const int64_t n = pairs - counters[Counter::OPTICAL_DUP];
    const int64_t unique = uniquePairs(counters);
    // No duplicate pair beyond the optical ones; or no unique pair left, where
    // U / X = 1 - exp(-n / X) has no finite root.
    if (n <= 0 || n <= unique || unique <= 0) return 0;
    // The root is sought in y = X / n, which keeps the numbers small whatever the library size.
    // The checks above ensure 0 < c < 1, so the logarithm is negative and the upper bound is
    // positive and finite. At y = c the function equals exp(-1 / c), above zero; at the upper
    // bound it equals c - c * log(c) - 1, below zero. With 100 pairs, 80 of them unique and no
    // optical duplicates, c is 0.8, the bracket is about 0.8 to 4.48, the root about 2.154 and the
    // result 215.
    const double c = double(unique) / double(n);
    auto f = [c](double y) { return c / y - 1.0 + std::exp(-1.0 / y); };
    const double lo = c, hi = -1.0 / std::log(c);
    if (f(lo) <= 0 || f(hi) >= 0) {
        fprintf(messages, "range (%f, %f) doesn't bracket a root for c = %f\n", lo, hi, c);
        return -1;
    }
    // The tolerance applies to y, so the error in the library size grows with n.
    auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-10; };
    std::uintmax_t iterations = std::numeric_limits<std::uintmax_t>::max();
    const std::pair<double, double> root = boost::math::tools::bisect(f, lo, hi, close, iterations);
    return int64_t(std::rint((root.first + root.second) / 2 * double(n)));
}

void printDedupSummary(FILE* out, const std::vector<DedupLibraryCounters>& counters,
                       const std::vector<std::string>& names, const std::vector<LocusStat>* histograms,
                       bool printHistogram) {
    for (size_t i = 0; i < counters.size(); ++i) {
        fprintf(out, "library %s:\n", i < names.size() ? names[i].c_str() : "");
        for (size_t k = 0; k < Counter::COUNT; ++k)
            if (counters[i].values[k]) fprintf(out, "%s %" PRId64 "\n", Counter::NAMES[k], counters[i].values[k]);
        if (!histograms || i >= histograms->size()) continue;
        const LocusStat& stat = (*histograms)[i];
        int64_t clusters = 0;
        for (int bin : stat.bins) clusters += bin;
        fprintf(out, "optical dup clusters %" PRId64 ", maxdup %zu, total optical dup pairs %" PRId64 "\n", clusters,
                stat.bins.size(), counters[i][Counter::OPTICAL_DUP]);
        if (!printHistogram) continue;
        fprintf(out, "optical duplicates histogram:\n");
        for (size_t b = 0; b < stat.bins.size(); ++b)
            fprintf(out, "%f %d\n", double(b) * stat.binsize + stat.min, stat.bins[b]);
    }
}

std::string dedupMetricsTable(const std::vector<DedupLibraryCounters>& counters,
                              const std::vector<std::string>& names, FILE* messages) {
    // The QC column depends on all libraries together, so the sum must be known before the header
    // is built. The rows test the same flag to stay aligned with it.
    int64_t qcfail = 0;
    for (const Counter& c : counters) qcfail += c[Counter::QCFAIL];
    const bool withQcfail = qcfail > 0;
    std::string text = withQcfail ? "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\t"
                                  : "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\t";
    text +=
        "SECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\t"
        "READ_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n";
    int64_t estimate = 0;
    for (size_t i = 0; i < counters.size(); ++i) {
        const Counter& c = counters[i];
        const int64_t examined = c[Counter::PAIRED] + c[Counter::UNPAIRED];
        // Counted in reads and printed as a fraction: 50 duplicates among 250 examined reads give
        // 0.2. A library with no examined reads gets 0 instead of a division by zero.
        const double percent = examined ? double(c[Counter::DUPED]) / double(examined) : 0.0;
        estimate = estimateLibrarySize(c, messages);
        text += libraryName(names, i);
        text += formatText("\t%" PRId64 "\t%" PRId64, c[Counter::UNPAIRED], readPairs(c));
        if (withQcfail) text += formatText("\t%" PRId64, c[Counter::QCFAIL]);
        text += formatText("\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%f\t%" PRId64 "\n",
                       c[Counter::SECONDARY_SUPPLEMENTARY], c[Counter::UNMAPPED], c[Counter::DUPED_UNPAIRED],
                       c[Counter::DUPED_PAIRED] / 2, c[Counter::OPTICAL_DUP], percent, estimate);
    }
    // The estimate is that of the last row, which is the right one only because a single library
    // is required. A value of 0 or -1 is still printed in the row but yields no histogram. A
    // positive one also implies unique pairs, so the division below is by a non-zero number.
    if (counters.size() != 1 || estimate < 1) return text;
    // The expected distinct pairs, relative to those seen, after sequencing
    // x times as many pairs.
    const double pairs = double(readPairs(counters[0])), size = double(estimate);
    const double unique = double(uniquePairs(counters[0]));
    text += "\n#HISTOGRAM\nBIN\tVALUE\n";
    // With 100 pairs, 80 unique and an estimate of 215, x = 1 gives about 1.00 and x = 2 about
    // 1.63.
    for (int x = 1; x <= 100; ++x)
        text += formatText("%.1f\t%f\n", double(x), (1 - std::exp(-(pairs * x) / size)) * size / unique);
    return text;
}

std::string dedupPartialMetrics(const std::vector<DedupLibraryCounters>& counters,
                                const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "#LIBRARY " + name + "\n";
    // Counters are keyed by library index, not name, so runs whose files are added up must number
    // their libraries alike.
    for (size_t i = 0; i < counters.size(); ++i)
        for (size_t k = 0; k < Counter::COUNT; ++k)
            if (counters[i].values[k])
                text += formatText("%zu %s %" PRId64 "\n", i, Counter::NAMES[k], counters[i].values[k]);
    return text;
}

void addPartialMetrics(const std::string& path, std::vector<DedupLibraryCounters>& counters,
                       std::vector<std::string>& names) {
    // Fields at blanks; an empty line is a data line without its fields.
    TextTableFormat format;
    format.comment = "";
    format.splitAtBlanks = true;
    format.keepEmpty = true;
    TextTableReader table(path, format);
    if (!table.isOpen()) throw InvalidArgument("Dedup: cannot open file " + path + ", " + strerror(table.openError()));
    std::map<std::string, size_t> index;
    for (size_t k = 0; k < Counter::COUNT; ++k) index[Counter::NAMES[k]] = k;
    std::vector<std::string> fileNames;
    while (table.next()) {
        const std::string line(table.line());
        // This test must come before the general skip of # lines, or the names would be lost. A
        // line without a name still adds an empty entry, which keeps the later names at their
        // indexes.
        if (line.compare(0, 8, "#LIBRARY") == 0) {
            size_t at = 8;
            std::string name;
            if (nextWord(line, at, name) && name.size() > MAX_LIBRARY_NAME)
                throw InvalidArgument("Dedup: cannot read file " + path);
            fileNames.push_back(name);
            continue;
        }
        if (line.starts_with('#')) continue;
        if (table.size() < 3) throw InvalidArgument("Dedup: cannot read file " + path);
        const std::string& library = table.field(0);
        const std::string& counter = table.field(1);
        const std::string& value = table.field(2);
        int64_t lib = 0, count = 0;
        // The index is checked before the resize below, which limits how far a bad file can grow
        // the vector.
        if (parseWholeLong(library, lib) != 0 || lib < 0 || lib > MAX_LIBRARY_INDEX ||
            parseWholeLong(value, count) != 0 || counter.size() > MAX_COUNTER_NAME)
            throw InvalidArgument("Dedup: cannot read file " + path);
        if (counters.size() <= size_t(lib)) counters.resize(size_t(lib) + 1);
        const auto it = index.find(counter);
        // Counts from earlier lines have already been added when this or another line throws, so
        // the counters are not restored on failure.
        if (it == index.end()) throw InvalidArgument("Dedup: cannot merge file " + path);
        counters[size_t(lib)].values[it->second] += count;
    }
    if (table.readError() != 0) throw InvalidArgument("Dedup: cannot read file " + path);
    // Names are taken only after the whole file was read, so a file that fails leaves them
    // unchanged.
    if (names.empty()) names = fileNames;
}
