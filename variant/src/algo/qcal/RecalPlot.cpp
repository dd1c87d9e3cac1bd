/*
 * Writes a CSV file that sets empirical against reported base quality for a list of recalibration
 * tables. Each table is loaded with its counts kept, summed per read group, covariate value and
 * event, and estimated anew from the sums. The label given with a table goes into the last column
 * of its rows. writeRecalPlot owns the file and the header line, and writePlotRows appends the
 * rows of one table.
 */
#include "algo/qcal/RecalPlot.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "algo/TextOutputFile.h"
#include "algo/qcal/ReadQualCal.h"
#include "algo/qcal/RecalTableWriter.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace {

// These values index COVARIATE_NAMES and also set the row order, since they are keys of a sorted
// map.
constexpr int32_t COVARIATE_CONTEXT = 2;
constexpr int32_t COVARIATE_CYCLE = 3;
constexpr int32_t COVARIATE_QUALITY = 4;
const char* const COVARIATE_NAMES[] = {"Invalid", "Invalid", "Context", "Cycle", "QualityScore"};
const char* const EVENT_NAMES[] = {"Base Substitution", "Base Insertion", "Base Deletion"};

// Read group -> covariate -> value text -> event -> summed cell.
using Aggregate = std::map<std::string, std::map<int32_t, std::map<std::string, std::map<int32_t, QCalDataUnit>>>>;

// Adds `b` to `a`; the reported quality is the observation-weighted mean in
// error-probability space.
void addCell(QCalDataUnit& a, const QCalDataUnit& b) {
    if (a.observations == 0) {
        a.estimatedQReported = b.estimatedQReported;
        a.observations = b.observations;
        a.errors = b.errors;
        return;
    }
    // Q10 and Q30 with 100 observations each average to an error rate of 0.0505, which is about
    // Q12.97 and not Q20.
    const double oa = double(a.observations), ob = double(b.observations);
    if (oa + ob > 0)
        a.estimatedQReported = -10.0 * std::log10((std::pow(10.0, -a.estimatedQReported / 10.0) * oa +
                                                   std::pow(10.0, -b.estimatedQReported / 10.0) * ob) /
                                                  (oa + ob));
    a.observations += b.observations;
    a.errors += b.errors;
}

// Drops the reported quality from the key, so one context or cycle sums its cells over all
// qualities.
void addCovariate(Aggregate& aggregate, int32_t covariate,
                  const std::unordered_map<std::string, RecalTableData::CovariateCells>& store) {
    for (const auto& [group, events] : store)
        for (const auto& [event, qualities] : events)
            for (const auto& [key, values] : qualities)
                for (const auto& [value, cell] : values) addCell(aggregate[group][covariate][value][event], cell);
}

}  // namespace

void writePlotRows(const ReadQualCal& table, FILE* out, const std::string& label) {
    const RecalTableData& data = table.data();
    Aggregate aggregate;
    for (const auto& [group, events] : data.table1)
        for (const auto& [event, qualities] : events)
            for (const auto& [key, cell] : qualities) {
                // Insertion and deletion qualities are stored as characters: key 78 is plotted as
                // 45.
                const uint32_t value = uint32_t(event == EVENT_MISMATCH ? key : key - 33);
                addCell(aggregate[group][COVARIATE_QUALITY][std::to_string(value)][event], cell);
            }
    addCovariate(aggregate, COVARIATE_CONTEXT, data.contexts);
    addCovariate(aggregate, COVARIATE_CYCLE, data.cycles);
    // Values sort as text, so cycle 10 comes before cycle 2.
    for (const auto& [group, covariates] : aggregate)
        for (const auto& [covariate, values] : covariates)
            for (const auto& [value, events] : values)
                for (const auto& [event, summed] : events) {
                    QCalDataUnit cell = summed;
                    // The averaged reported quality doubles as the prior of the estimate.
                    const double reported = cell.estimatedQReported;
                    const double empirical =
                        estimateEmpiricalQuality(cell, data.arguments.maxQualityScore, reported);
                    // The column order must match the header line in writeRecalPlot. Errors go
                    // from units of 2^-24 to counts, so 25165824 prints as 1.50.
                    fprintf(out, "%s,%s,%s,%s,%ld,%.2f,%.2f,%.2f,%.2f,%s\n", group.c_str(), value.c_str(),
                            COVARIATE_NAMES[covariate], EVENT_NAMES[event], long(cell.observations),
                            double(cell.errors) / QUALCAL_ERROR_SCALE, empirical, reported, empirical - reported,
                            label.c_str());
                }
}

void writeRecalPlot(const std::string& path, const std::vector<std::pair<std::string, std::string>>& inputs) {
    TextOutputFile file(path);
    if (!file.isOpen()) throw RuntimeError(errorMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    FILE* out = file.stream();
    fputs("ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
              "AverageReportedQuality,Accuracy,Recalibration\n",
          out);
    for (const auto& [table, label] : inputs) {
        // A nonzero keepCounts leaves the count stores for writePlotRows to read; building the
        // correction tables would clear them.
        ReadQualCal loaded(table, 1);
        loaded.load(0);
        writePlotRows(loaded, out, label);
    }
    // keep is reached only when every table has loaded and finish has succeeded; an exception on
    // the way skips it.
    if (!file.finish())
        throw RuntimeError(errorMessage("Failed to write to file %s: %s\n", path.c_str(), strerror(errno)));
    file.keep();
}
