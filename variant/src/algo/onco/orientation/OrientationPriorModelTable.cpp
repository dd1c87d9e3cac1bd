// The orientation prior table: writer and reader of OrientationPriorModel.
#include "algo/onco/orientation/OrientationPriorModel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/TextOutputFile.h"
#include "algo/onco/orientation/ReferenceContexts.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/TextTableReader.h"

namespace {

// The columns follow the state order that rowValues and parseRow use. The reader skips this line
// because it contains the word "context".
constexpr const char* HEADER =
    "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\tgermline_het\t"
    "somatic_het\thom_var\tnum_examples\tnum_alt_examples\n";

// The row of a context from its canonical context's priors: for the other
// strand the orientations swap and the alt bases are complemented.
StateValues rowValues(const StateValues& canonical, bool mirrored) {
    if (!mirrored) return canonical;
    StateValues row = canonical;
    for (int b = 0; b < 4; ++b) {
        // 3 - b is the complement, as A and T are 0 and 3, C and G 1 and 2. The row's F1R2_A is
        // the canonical F2R1_T, state 4 + 3 - 0 = 7. The four genotype values carry over
        // unchanged.
        row[F1R2_A + b] = canonical[F2R1_A + 3 - b];
        row[F2R1_A + b] = canonical[F1R2_A + 3 - b];
    }
    return row;
}

int countOf(const std::map<std::string, int>& counts, const std::string& context) {
    auto found = counts.find(context);
    return found == counts.end() ? 0 : found->second;
}

}  // namespace

void OrientationPriorModel::writeOrientationPriorTable(const std::string& path, const std::string& sample,
                                                       const std::string& algoName) const {
    TextOutputFile out(path);
    if (!out.isOpen()) throw InvalidArgument(algoName + ": cannot open file " + path + ", " + strerror(errno));
    out.printf("%s%s\n%s", ORIENTATION_METADATA, sample.c_str(), HEADER);
    for (const std::string& context : allContexts()) {
        const std::string& canonical = *canonicalContextOf(context);
        auto found = priors.find(canonical);
        VARIANT_CHECK(found != priors.end(), "the table is written from a fitted model");
        out.printf("%s\t%s", context.c_str(), reverseComplement(context).c_str());
        // %g keeps six significant digits, so a model read back has slightly rounded priors: a
        // third is stored as 0.333333.
        for (double value : rowValues(found->second, canonical != context)) out.printf("\t%g", value);
        // Both strands of a context show the canonical context's counts, so adding up the column
        // over all rows counts sites more than once.
        out.printf("\t%d\t%d\n", countOf(allExamples, canonical), countOf(altExamples, canonical));
    }
    out.close();
}

namespace {

// A data line's context and twelve priors, each a whole number in [0, 1];
// false for a line without a tab.
bool parseRow(const TextTableReader& table, std::string& context, StateValues& values) {
    const std::vector<std::string>& fields = table.fields();
    if (fields.size() < 2) return false;
    context = fields[0];
    size_t taken = 0;
    // Starts after the context and its reverse complement and stops at twelve values, so the two
    // count columns at the end are not read. A row of 10 fields yields 8 values and is refused
    // below.
    for (size_t f = 2; f < fields.size() && taken < values.size(); ++f, ++taken) {
        // A prior is a probability, the whole field its number.
        if (parseWholeDouble(fields[f], values[taken]) != 0 || !(values[taken] >= 0.0 && values[taken] <= 1.0)) {
            throw InvalidArgument("Invalid value " + fields[f] + " in orientation bias prior table file " +
                                  table.path());
        }
    }
    if (taken < values.size()) {
        throw InvalidArgument("Incomplete line in orientation bias prior table file " + table.path() + ": " +
                              std::to_string(taken) + " values, 12 expected");
    }
    return true;
}

}  // namespace

void readOrientationPriorTable(OrientationPriorModel& model, const std::string& path, const std::string& sample) {
    TextTableFormat format;
    format.comment = "";
    TextTableReader table(path, format);
    if (!table.isOpen()) {
        throw InvalidArgument("Cannot open orientation bias prior table file " + path + ", " +
                              strerror(table.openError()));
    }
    // Cleared once the file is open, so a failed open leaves the model's priors as they were.
    model.priors.clear();
    model.logPriors.clear();
    bool metadataSeen = false;
    while (table.next()) {
        const std::string_view line = table.line();
        if (line[0] == '#') {
            metadataSeen = true;
            const size_t at = line.find("SAMPLE=");
            if (at == std::string::npos) continue;
            // The whole rest of the line after the 7 letters of "SAMPLE=" must equal the name, so
            // T1 does not match T10. A '#' line without that tag still counts as metadata and is
            // not compared.
            if (line.compare(at + 7, std::string::npos, sample) != 0) {
                throw InvalidArgument("Sample name in orientation bias prior table file " + path +
                                      " does not match tumor sample name. ");
            }
            continue;
        }
        if (line.find("context") != std::string::npos) continue;
        std::string context;
        StateValues values;
        if (!parseRow(table, context, values)) continue;
        StateValues logs;
        for (size_t s = 0; s < values.size(); ++s)
            logs[s] = values[s] == 0.0 ? -std::numeric_limits<double>::infinity() : std::log(values[s]);
        // Rows are stored under the context as written, so a full table makes both strands
        // available for lookup, while a fit fills the canonical contexts. A repeated context
        // replaces the earlier row.
        model.priors[context] = values;
        model.logPriors[context] = logs;
    }
    const bool anyLine = table.lineNumber() > 0;
    table.closeOrThrow();
    // A table with a '#' line but no data rows passes here and leaves the priors empty;
    // log10Scores then throws at the first lookup.
    if (!anyLine || !metadataSeen) throw RuntimeError("Empty orientation bias prior table file " + path);
}
