/*
 * Turns scored calls into truth-sensitivity tranches and carries tranches to and from their text
 * file. computeTranches sorts the calls by ascending score and fills a running metric over that
 * order; findTranche then takes, for each target, the first index whose metric reaches the
 * target's threshold and counts the calls scoring at least as high. The metric refers to the
 * sorted vector, so it must be computed before any lookup, and the vector must stay unchanged
 * meanwhile. Writing sorts by ascending target because each filter name needs the target before
 * it; reading checks every row and returns descending targets.
 */
#include "algo/vqsr/varcal/tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/TextOutputFile.h"
#include "algo/vqsr/varcal/VariantDatum.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/TextTableReader.h"

namespace {

// Indexed by the MODEL_ codes, so the order must follow that enum. Both modelName and parseRow
// depend on it.
const char* const MODEL_NAMES[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};

// Must stay equal to the first line of TRANCHES_HEADER: readTranchesFile refuses a file whose
// header does not start with it.
const char* const TRANCHES_FIRST_LINE = "# Variant quality score tranches file";

// The column names stand in the order in which writeTranchesFile formats a row and parseRow reads
// one. The reader also uses the first name as a header prefix, so renaming or moving a column
// means changing all three.
const char* const TRANCHES_HEADER =
    "# Variant quality score tranches file\n"
    "# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n";

// The Tranche constructor refuses NaN targets, so this comparison gives a consistent order for
// sorting.
bool byTarget(const std::unique_ptr<Tranche>& a, const std::unique_ptr<Tranche>& b) {
    return a->targetTruthSensitivity < b->targetTruthSensitivity;
}

// A row's fields in the forms "%lf,%d,%d,%lf,%lf,%lf,%255[^,],%63[^,],%d,%d,%lf"
// reads them, integers checked against their range.
class RowReader {
public:
    // Keeps only a pointer: the text must be null-terminated and outlive the reader. A successful
    // read moves the cursor past what it took, a failed one leaves it in place.
    explicit RowReader(const char* text) : at_(text) {}

    bool real(double& out) {
        char* end = nullptr;
        errno = 0;
        out = strtod(at_, &end);
        // Overflow such as "1e999" is refused, while underflow also sets ERANGE but stays finite
        // and passes. A literal "inf" passes too, since it sets no error.
        if (end == at_ || (errno == ERANGE && std::isinf(out))) return false;
        at_ = end;
        return true;
    }
    bool whole(int32_t& out) {
        char* end = nullptr;
        errno = 0;
        const long value = strtol(at_, &end, 10);
        // The range is tested on the long before narrowing, so 2147483648 is refused instead of
        // wrapping to a negative count.
        if (end == at_ || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
        out = int32_t(value);
        at_ = end;
        return true;
    }
    // One to `most` characters up to the next comma.
    bool text(std::string& out, size_t most) {
        // A field longer than the limit stops the cursor on a character that is no comma, so the
        // caller's next comma() fails. A filter name of 256 characters is therefore refused, not
        // cut short.
        size_t n = 0;
        while (at_[n] && at_[n] != ',' && n < most) ++n;
        if (n == 0) return false;
        out.assign(at_, n);
        at_ += n;
        return true;
    }
    bool comma() {
        if (*at_ != ',') return false;
        ++at_;
        return true;
    }

private:
    const char* at_;
};

std::unique_ptr<Tranche> parseRow(const std::string& line, const std::string& path, int64_t lineNumber) {
    double target = 0, knownTiTv = 0, novelTiTv = 0, minVQSLod = 0, sensitivity = 0;
    int32_t numKnown = 0, numNovel = 0, accessible = 0, calls = 0;
    std::string filter, model;
    RowReader r(line.c_str());
    // The chain stops at the first failure, so no later column is read from a wrong position. Text
    // after the eleventh value, such as a carriage return, does not fail the row. The sensitivity
    // must parse but is not stored, as the writer derives it from the two truth counts.
    const bool ok = r.real(target) && r.comma() && r.whole(numKnown) && r.comma() && r.whole(numNovel) &&
                    r.comma() && r.real(knownTiTv) && r.comma() && r.real(novelTiTv) && r.comma() &&
                    r.real(minVQSLod) && r.comma() && r.text(filter, 255) && r.comma() && r.text(model, 63) &&
                    r.comma() && r.whole(accessible) && r.comma() && r.whole(calls) && r.comma() &&
                    r.real(sensitivity);
    if (!ok)
        throw InvalidArgument("Unsupported tranche file " + path + ": line " + std::to_string(lineNumber) +
                              " is not a row of the 11 tranche columns");
    // 0 can mean "no match" because the loop starts at MODEL_SNP. NON_VARIANT and MNP lie outside
    // its bounds and are refused, although modelName knows them. Case is ignored: "indel" gives 2.
    int32_t code = 0;
    for (int32_t c = MODEL_SNP; c <= MODEL_BOTH; ++c)
        if (strcasecmp(model.c_str(), MODEL_NAMES[c]) == 0) code = c;
    if (code == 0) throw InvalidArgument(formatText("Unsupported model=%s in tranche file %s", model.c_str(), path.c_str()));
    // The negated test also catches NaN. Testing here, before the constructor does, gives an error
    // that names the file.
    if (!(target >= 0.0 && target <= 100.0))
        throw InvalidArgument(formatText(
            "Invalid targetTruthSensitivity %f: should be in range [0.0, 100.0] in tranch file %s", target,
            path.c_str()));
    return std::make_unique<Tranche>(filter, target, minVQSLod, knownTiTv, novelTiTv, numKnown, numNovel, code,
                                     accessible, calls);
}

}  // namespace

std::string modelName(int32_t code) {
    return code >= 0 && code <= MODEL_MNP ? MODEL_NAMES[code] : "";
}

Tranche::Tranche(std::string name, double targetTruthSensitivity, double minVQSLod, double knownTiTv,
                 double novelTiTv, int32_t numKnown, int32_t numNovel, int32_t model, int32_t accessibleTruthSites,
                 int32_t callsAtTruthSites)
    : name(std::move(name)),
      targetTruthSensitivity(targetTruthSensitivity),
      minVQSLod(minVQSLod),
      knownTiTv(knownTiTv),
      novelTiTv(novelTiTv),
      numKnown(numKnown),
      numNovel(numNovel),
      model(model),
      accessibleTruthSites(accessibleTruthSites),
      callsAtTruthSites(callsAtTruthSites) {
    if (!(targetTruthSensitivity >= 0.0 && targetTruthSensitivity <= 100.0))
        throw std::invalid_argument("Tranche: the target must lie in [0, 100]");
}

// A target of 99 gives 0.01: at most that share of the truth sites should fall below the
// threshold's index if the target is to be met exactly. 100 gives 0 and 0 gives 1.
double TruthSensitivityMetric::targetToThreshold(double target) const {
    return 1.0 - target / 100.0;
}

void TruthSensitivityMetric::computeRunningMetric() {
    runningMetric.assign(data.size(), 0.0);
    int32_t atOrAfter = 0;
    // Walks backwards so that one pass is enough. With truth flags 1, 0, 1, 1 and truthSites 3 the
    // values are 0, 0.33, 0.33 and 0.67: they never fall as the index rises, which lets
    // findTranche stop at the first match. The test decrements after comparing, so the unsigned
    // index ends cleanly at 0 and empty data runs no step.
    for (size_t i = data.size(); i-- > 0;) {
        if (data[i]->truthSite) ++atOrAfter;
        runningMetric[i] = 1.0 - double(atOrAfter) / double(truthSites);
    }
}

std::unique_ptr<Tranche> findTranche(const std::vector<const VariantDatum*>& sorted, const SelectionMetric& metric,
                                     int32_t model, double target) {
    const double threshold = metric.targetToThreshold(target);
    // With metric values 0, 0.33, 0.33, 0.67 and target 50 the threshold is 0.5 and i stops at 3.
    // Without truth sites the metric is 0/0, a NaN that satisfies no comparison, so the loop runs
    // to the end.
    size_t i = 0;
    while (i < sorted.size() && !(metric.runningMetricAt(i) >= threshold)) ++i;
    // No index reaches the threshold. Target 0 needs a metric of 1, which does not occur when the
    // highest-scoring call is itself a truth site.
    if (i == sorted.size()) return nullptr;
    const double minVQSLod = sorted[i]->score;
    int32_t numKnown = 0, numNovel = 0, accessible = 0, calls = 0;
    int32_t knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
    // Goes over all calls instead of starting at i: accessible counts truth sites at every score,
    // and calls that tie with minVQSLod but were sorted before i belong to the tranche too.
    for (const VariantDatum* d : sorted) {
        if (d->truthSite) ++accessible;
        if (!(d->score >= minVQSLod)) continue;
        if (d->knownSite) {
            ++numKnown;
            if (d->biallelicSnp) ++(d->transition ? knownTi : knownTv);
        } else {
            ++numNovel;
            if (d->biallelicSnp) ++(d->transition ? novelTi : novelTv);
        }
        if (d->truthSite) ++calls;
    }
    // Without transversions the ratio is reported as 0 instead of dividing by zero.
    const double knownTiTv = knownTv > 0 ? double(knownTi) / knownTv : 0.0;
    const double novelTiTv = novelTv > 0 ? double(novelTi) / novelTv : 0.0;
    return std::make_unique<Tranche>("anonymous", target, minVQSLod, knownTiTv, novelTiTv, numKnown, numNovel, model,
                                     accessible, calls);
}

TrancheList computeTranches(const std::vector<VariantDatum*>& scored, const std::vector<double>& targets,
                            int32_t model) {
    // Sorts a copy of the pointers, so the caller's order stays as it was.
    std::vector<const VariantDatum*> sorted(scored.begin(), scored.end());
    // Equal scores keep their input order, which makes the running metric the same for the same
    // input.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const VariantDatum* a, const VariantDatum* b) { return a->score < b->score; });
    int32_t truthSites = 0;
    for (const VariantDatum* d : sorted) truthSites += d->truthSite ? 1 : 0;
    TruthSensitivityMetric metric(sorted, truthSites);
    metric.computeRunningMetric();
    std::vector<double> ordered(targets);
    std::sort(ordered.begin(), ordered.end());
    TrancheList tranches;
    // Targets without a threshold are skipped, so the result can be shorter than the target list.
    // A repeated target gives a repeated tranche.
    for (double target : ordered)
        if (auto tranche = findTranche(sorted, metric, model, target)) tranches.push_back(std::move(tranche));
    return tranches;
}

void writeTranchesFile(const TrancheList& tranches, const std::string& path) {
    TextOutputFile out(path);
    if (!out.isOpen()) throw InvalidArgument("cannot open file " + path + ", " + strerror(errno));
    std::vector<const Tranche*> ordered;
    for (const auto& t : tranches) ordered.push_back(t.get());
    std::stable_sort(ordered.begin(), ordered.end(), [](const Tranche* a, const Tranche* b) {
        return a->targetTruthSensitivity < b->targetTruthSensitivity;
    });
    std::string text = TRANCHES_HEADER;
    // Lower bound in the filter name, taken from the row before. SNP targets 90 and 99 give
    // VQSRTrancheSNP0.00to90.00 and VQSRTrancheSNP90.00to99.00. The tranche's own name field is
    // not written.
    double previous = 0.0;
    for (const Tranche* t : ordered) {
        const std::string model = modelName(t->model);
        const double sensitivity =
            t->accessibleTruthSites > 0 ? double(t->callsAtTruthSites) / t->accessibleTruthSites : 0.0;
        appendFormat(text, "%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f\n",
                     t->targetTruthSensitivity, t->numKnown, t->numNovel, t->knownTiTv, t->novelTiTv, t->minVQSLod,
                     model.c_str(), previous, t->targetTruthSensitivity, model.c_str(), t->accessibleTruthSites,
                     t->callsAtTruthSites, sensitivity);
        previous = t->targetTruthSensitivity;
    }
    if (!out.write(text) || !out.finish())
        throw RuntimeError(formatText("Error: %s: Failed to close file %s: %s\n", "VarCal", path.c_str(),
                                      strerror(errno)));
    // Must come last: it is reached only when both the write and the finish succeeded.
    out.keep();
}

TrancheList readTranchesFile(const std::string& path) {
    // The title is the first line; an empty line is a row that does not read.
    TextTableFormat format;
    format.headerRows = 1;
    format.headerPrefixes = {"targetTruthSensitivity"};
    format.keepEmpty = true;
    format.dropCarriageReturn = false;
    TextTableReader table(path, format);
    if (!table.isOpen()) throw InvalidArgument("cannot open file " + path + ", " + strerror(table.openError()));
    TrancheList tranches;
    bool more = table.next();
    // Every tranches file VarCal writes begins with its title line.
    const bool titled = table.lineNumber() > 0 && table.header().starts_with(TRANCHES_FIRST_LINE);
    // An untitled file has no row parsed, so it fails with the title message below and not with a
    // complaint about some row.
    for (; titled && more; more = table.next())
        tranches.push_back(parseRow(std::string(table.line()), path, int64_t(table.lineNumber())));
    // Tested before the title, so a read failure is reported as such even when it kept the title
    // from being seen.
    if (table.readError() != 0)
        throw InvalidArgument("cannot read file " + path + ", " + strerror(table.readError()));
    if (!titled)
        throw InvalidArgument("Unsupported tranche file " + path + ": it does not begin with the line \"" +
                              TRANCHES_FIRST_LINE + "\"");
    // Sorting upwards and then reversing also reverses rows of equal target: they come back in the
    // opposite of their file order.
    std::stable_sort(tranches.begin(), tranches.end(), byTarget);
    std::reverse(tranches.begin(), tranches.end());
    return tranches;
}
