/*
 * Turns the counts of a QualCalModel into the five-table recalibration text, or hands the model to
 * the partial table writer when binary output is asked for. A first pass estimates the empirical
 * quality of the reached quality cells; its results feed the quantization histogram and the
 * RecalTable1 rows, and it also derives the reported quality that RecalTable0 uses as prior. Each
 * count table is gathered in a row buffer and closed with a head stating its row count. Table
 * order, column order and row counts must stay in step with what RecalTableReader checks.
 */
#include "algo/qcal/RecalTableWriter.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/TextOutputFile.h"
#include "algo/qcal/PartialTable.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"

namespace {

// Candidates index the two 61-entry tables of QualityTables directly, so raising this means
// enlarging those as well.
constexpr int MAX_CANDIDATE = 60;

struct QualityTables {
    double prior[41];
    double log10Error[61];
    double log10Correct[61];
    QualityTables() {
        for (int d = 0; d <= 40; ++d) {
            // Log10 of a bell-shaped weight over the distance d between candidate and prior: about
            // -0.05 at 0, -0.91 at 1 and -3.52 at 2. From d = 20 on the exponential underflows to
            // 0 and the logarithm is minus infinity, which is replaced by -DBL_MAX.
            const double v = std::log10(0.9 * std::exp(-2.0 * double(d) * double(d)));
            prior[d] = std::isfinite(v) ? v : -DBL_MAX;
        }
        for (int q = 0; q <= 60; ++q) {
            log10Error[q] = double(q) / -10.0;
            // For q = 0 this is the logarithm of 0, minus infinity; estimateEmpiricalQuality
            // catches the likelihood that results from it.
            log10Correct[q] = std::log10(1.0 - std::pow(10.0, double(q) / -10.0));
        }
    }
};

const QualityTables& qualityTables() {
    static const QualityTables tables;
    return tables;
}

// The pointer may lead into `text`, so it is valid only while that string lives unchanged.
const char* textOrNull(const std::string& text) {
    return text.empty() ? "null" : text.c_str();
}

// The QualityScore of quality index q in event `event`.
int32_t qualityScore(int event, int32_t q) {
    return event == EVENT_MISMATCH ? q : q - 33;
}

double errorsOf(const QCalDataUnit& cell) {
    return double(cell.errors) / QUALCAL_ERROR_SCALE;
}

// The cell of a count, for the empirical quality.
QCalDataUnit unitOf(const QCalCount& count) {
    QCalDataUnit cell;
    cell.observations = count.observations;
    cell.errors = count.errors;
    return cell;
}

// Cell i of `table` when a base reached it, else null.
const QCalCount* countedCell(const QCalTable& table, int64_t i) {
    const QCalCount* cell = table.find(i);
    return cell && cell->observations != 0 ? cell : nullptr;
}

// The names a key's rows are written under: its read groups, or the key.
std::vector<std::string> namesOf(const QualCalModel& model, int32_t id) {
    const std::string& key = model.readGroups()[size_t(id)].key;
    auto it = model.keyNames().find(key);
    // Read groups that share a key each get their own copy of its rows. An unknown key or an empty
    // list falls back to the key itself, so at least one name is returned.
    if (it != model.keyNames().end() && !it->second.empty()) return it->second;
    return {key};
}

// Writes `rows` (the text after ReadGroup) once per name.
void emitRows(std::string& out, const std::vector<std::string>& names, const std::string& tail) {
    for (const std::string& name : names) {
        out += name;
        out += tail;
    }
}

// Offsets of the context and cycle cells of an event block.
struct BlockLayout {
    // An event block starts with the cell of the whole read group, followed by one cell per
    // quality, then the context cells and then the cycle cells, both grouped by quality. The
    // offsets below are relative to `start`.
    int64_t start;
    int32_t contexts;  // 4^k
    int64_t contextBase;
    int64_t cycleBase;
    int32_t cycleSpan;
};

BlockLayout blockLayout(const QualCalModel& model, int event) {
    const QualCalDimensions& d = model.dimensions();
    const RecalArguments& a = model.arguments();
    BlockLayout b;
    // The blocks of a table lie in the order mismatch, insertion, deletion.
    b.start = event == EVENT_MISMATCH    ? 0
              : event == EVENT_INSERTION ? d.mismatchBlock
                                         : int64_t(d.mismatchBlock) + d.insertionBlock;
    const int32_t k = event == EVENT_MISMATCH ? a.mismatches_context_size : a.indels_context_size;
    // Two bits per base, so k = 2 gives 16 contexts; k may be at most 15 for the shift to fit 32
    // bits.
    b.contexts = 1 << (2 * k);
    b.contextBase = 1 + d.qualities;
    // Each quality takes contexts + 1 cells, one more than there are context texts. With 94
    // qualities and k = 2, contextBase is 95 and cycleBase is 95 + 94 * 17 = 1693.
    b.cycleBase = b.contextBase + int64_t(d.qualities) * (b.contexts + 1);
    // The inclusive cycle range plus one further cell: cycles -100 to 100 are 201 values in a span
    // of 202.
    b.cycleSpan = d.maxCycle - d.minCycle + 2;
    return b;
}

std::string contextText(int32_t j, int32_t k) {
    std::string text(size_t(k), 'A');
    // The first letter comes from the lowest two bits. For k = 2, j = 6 is binary 0110, which
    // gives G from 10 and then C from 01, so "GC".
    for (int32_t i = 0; i < k; ++i) text[size_t(i)] = "ACGT"[(j >> (2 * i)) & 3];
    return text;
}

void printMaxError(const QualCalModel& model) {
    double largest = 0;
    for (size_t id = 0; id < model.readGroups().size(); ++id) {
        const QCalTable* cells = model.table(int32_t(id));
        if (!cells) continue;
        cells->forEachPage([&](int64_t first, const QCalCount* page) {
            // The last page can reach past the table's size, so only the cells that belong to the
            // table are looked at.
            const int64_t n = std::min<int64_t>(QCalTable::PAGE_CELLS, cells->size() - first);
            for (int64_t k = 0; k < n; ++k) largest = std::max(largest, double(page[k].errors) / QUALCAL_ERROR_SCALE);
        });
    }
    // The fraction is dropped before the bits are counted: a largest value of 5.7 is printed as 5
    // with 3 bits. The loop stops at 63 to keep the shift below the width of a 64-bit long.
    const long whole = long(largest);
    int bits = 0;
    while (bits < 63 && (whole >> bits) != 0) ++bits;
    fprintf(stderr, "maxError = %ld, %d bits\n", whole, bits);
}

}  // namespace

// Tries every whole quality from 0 to MAX_CANDIDATE and keeps the one with the highest sum of log
// prior and log binomial likelihood. With 1000 observations, 1 error and prior 30, the smoothed
// ratio 2/1002 alone is near quality 27, but the prior's cost for moving away keeps the result at
// 30. The result is also stored in `cell`.
double estimateEmpiricalQuality(QCalDataUnit& cell, int32_t maxQuality, double prior) {
    const QualityTables& t = qualityTables();
    const double e = errorsOf(cell);
    // One error and two observations are added to the real counts, so a cell without errors still
    // has a finite quality. Half errors round up: 2.5 becomes 3 and k becomes 4.
    int64_t k = int64_t(std::floor(e + 0.5)) + 1;
    int64_t n = cell.observations + 2;
    // log10Choose takes int arguments. From this count on, n is pinned to 2147483646 and k is
    // scaled by the same ratio, which keeps the error rate: 4294967290 observations with k = 1000
    // become k = 500.
    if (cell.observations >= 2147483645LL) {
        n = 2147483646LL;
        k = int64_t(std::floor(double(k) * 2147483646.0 / double(cell.observations + 2) + 0.5));
    }
    const double l = log10Choose(int(n), int(k));
    int best = 0;
    double bestPosterior = 0;
    for (int q = 0; q <= MAX_CANDIDATE; ++q) {
        double likelihood = l + double(k) * t.log10Error[q] + double(n - k) * t.log10Correct[q];
        // Covers the infinity at q = 0 and a NaN from zero times infinity, either of which would
        // upset the comparison below.
        if (!std::isfinite(likelihood)) likelihood = -DBL_MAX;
        const double distance = std::fabs(double(q) - prior);
        // The prior table ends at 40, so larger distances share its last entry; a NaN distance
        // does too, since converting it to int is undefined.
        const int d = distance >= 40 || std::isnan(distance) ? 40 : int(distance);
        const double posterior = t.prior[d] + likelihood;
        // Candidate 0 seeds the search unconditionally. The strict comparison lets the lower
        // quality win a tie.
        if (q == 0 || posterior > bestPosterior) {
            best = q;
            bestPosterior = posterior;
        }
    }
    cell.empiricalQuality = double(std::min(maxQuality, best));
    return cell.empiricalQuality;
}

// Starts with one interval per quality and repeatedly merges the neighbouring pair that costs
// least, until `levels` intervals remain. With at least as many levels as qualities nothing is
// merged and the map is the identity.
std::vector<int32_t> quantizeQualities(const std::vector<uint64_t>& histogram, int32_t levels, int32_t maxQuality,
                                       int32_t minQuality) {
    struct Interval {
        int32_t a, b;  // [a, b)
        uint64_t observations;
        int64_t errors;
        double rate;  // log10 error rate
    };
    const int32_t bins = maxQuality + 1;
    std::vector<Interval> start(static_cast<size_t>(bins));
    for (int32_t q = 0; q < bins; ++q) {
        const double p = std::pow(10.0, -double(q) / 10.0);
        const uint64_t h = size_t(q) < histogram.size() ? histogram[size_t(q)] : 0;
        // The errors are those expected from the quality itself, truncated: 1000 observations give
        // 10 at quality 20 and 7 at quality 21.
        start[size_t(q)] = {q, q + 1, h, int64_t(double(h) * p), std::log10(p)};
    }
    // `start` stays unmerged because each penalty is measured against the rates of the original
    // single qualities.
    std::vector<Interval> intervals = start;
    // At least one interval is left even for zero or negative `levels`, so the scan below has a
    // pair to choose from in every round.
    while (int32_t(intervals.size()) > std::max(levels, 1)) {
        size_t chosen = 0;
        double chosenPenalty = 0;
        Interval merged{};
        for (size_t j = 0; j + 1 < intervals.size(); ++j) {
            Interval c{intervals[j].a, intervals[j + 1].b, intervals[j].observations + intervals[j + 1].observations,
                       intervals[j].errors + intervals[j + 1].errors, 0.0};
            double penalty = 0;
            // Joining two empty intervals costs nothing, so such pairs go before any pair with a
            // positive cost. Their rate stays 0 and is not used, as the score of an empty merged
            // interval is set separately.
            if (c.observations != 0) {
                // For qualities 20 and 21 with 1000 observations each, 17 errors in 2000 give
                // log10(18/2001), about -2.046. The penalty is 1000 * 0.046 + 1000 * 0.054, about
                // 100, and the merged score is 20. Qualities up to minQuality add nothing to the
                // penalty.
                c.rate = std::log10(double(c.errors + 1) / double(c.observations + 1));
                for (int32_t s = std::max(c.a, minQuality + 1); s < c.b; ++s)
                    penalty += double(start[size_t(s)].observations) * std::fabs(start[size_t(s)].rate - c.rate);
            }
            // With equal penalties the leftmost pair is taken, which keeps the map reproducible.
            if (j == 0 || penalty < chosenPenalty) {
                chosen = j;
                chosenPenalty = penalty;
                merged = c;
            }
        }
        // Replacing the left interval and erasing its right neighbour keeps the list sorted and
        // without gaps, so the final loop assigns a score to every quality.
        intervals[chosen] = merged;
        intervals.erase(intervals.begin() + long(chosen) + 1);
    }
    std::vector<int32_t> scores(static_cast<size_t>(bins));
    for (const Interval& in : intervals) {
        int32_t score;
        // A quality that was never merged keeps its own value, including 0; merged intervals get
        // at least 1.
        if (in.b - in.a == 1) {
            score = in.a;
        } else if (in.observations == 0) {
            score = std::max(maxQuality, 1);
        } else {
            score = int32_t(std::round(-10.0 * in.rate));
            score = std::max(1, std::min(maxQuality, score));
        }
        for (int32_t q = in.a; q < in.b; ++q) scores[size_t(q)] = score;
    }
    return scores;
}

// The tables are appended in the order the reader expects. The quality pass has to run before the
// Quantized table, which needs the finished histogram, and before RecalTable0, which needs
// `reported`.
std::string recalTableText(QualCalModel& model) {
    const RecalArguments& a = model.arguments();
    const QualCalDimensions& dims = model.dimensions();
    const int32_t maxQ = a.maxQualityScore;
    const int32_t ids = int32_t(model.readGroups().size());
    std::string out = "#:BREVANTO_QCAL_TABLE.V1:5\n";

    // Arguments.
    out +=
        "#:BREVANTO_QCAL_TABLE:2:17;\n#:BREVANTO_QCAL_TABLE:Arguments:Recalibration argument collection values "
        "used in this run\nArgument\tValue\n";
    // The Arguments head above announces 17 rows as a literal, so adding or removing a row here
    // means changing that number; the reader relies on it to find the end of the table.
    appendFormat(out, "binary_tag_name\t%s\n", textOrNull(a.binary_tag_name));
    out += "covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate\n";
    appendFormat(out, "default_platform\t%s\n", textOrNull(a.default_platform));
    appendFormat(out, "deletions_default_quality\t%d\n", int(int8_t(a.deletions_default_quality)));
    appendFormat(out, "force_platform\t%s\n", textOrNull(a.force_platform));
    appendFormat(out, "indels_context_size\t%d\n", a.indels_context_size);
    appendFormat(out, "insertions_default_quality\t%d\n", int(int8_t(a.insertions_default_quality)));
    appendFormat(out, "low_quality_tail\t%d\n", int(int8_t(a.low_quality_tail)));
    appendFormat(out, "maximum_cycle_value\t%d\n", a.maximum_cycle_value);
    appendFormat(out, "mismatches_context_size\t%d\n", a.mismatches_context_size);
    appendFormat(out, "mismatches_default_quality\t%d\n", int(a.mismatches_default_quality));
    appendFormat(out, "no_standard_covs\t%s\n", a.no_standard_covs ? "true" : "false");
    appendFormat(out, "quantizing_levels\t%d\n", a.quantizing_levels);
    out += "recalibration_report\tnull\n";
    appendFormat(out, "run_without_dbsnp\t%s\n", a.run_without_dbsnp ? "true" : "false");
    out += "solid_nocall_strategy\tTHROW_EXCEPTION\nsolid_recal_mode\tSET_Q_ZERO\n\n";

    // Quality pass: empirical qualities of the quality cells, their
    // histogram and each event's EstimatedQReported.
    std::vector<uint64_t> histogram(size_t(maxQ) + 1, 0);
    // maxQ stands for an event without any counted quality cell.
    std::vector<double> reported(size_t(ids) * EVENT_COUNT, double(maxQ));
    // Per id, event and quality: the quality cell's empirical quality.
    std::vector<double> qualityEq(size_t(ids) * EVENT_COUNT * size_t(dims.qualities), -1.0);
    for (int32_t id = 0; id < ids; ++id) {
        const QCalTable* cells = model.table(id);
        if (!cells) continue;
        for (int event = 0; event < EVENT_COUNT; ++event) {
            const BlockLayout b = blockLayout(model, event);
            double weighted = 0, observations = 0;
            for (int32_t q = 0; q < dims.qualities; ++q) {
                const QCalCount* counted = countedCell(*cells, b.start + 1 + q);
                if (!counted) continue;
                QCalDataUnit cell = unitOf(*counted);
                const int32_t score = qualityScore(event, q);
                const double eq = estimateEmpiricalQuality(cell, maxQ, double(score));
                // The flat index runs over id, then event, then quality, and the RecalTable1 rows
                // use the same formula. Entries left at -1 belong to cells that countedCell
                // rejects there as well.
                qualityEq[(size_t(id) * EVENT_COUNT + size_t(event)) * size_t(dims.qualities) + size_t(q)] = eq;
                const long bin = std::lround(eq);
                // The histogram is filed by empirical quality, not by reported score, and sums all
                // events and read groups.
                if (bin >= 0 && bin <= maxQ) histogram[size_t(bin)] += uint64_t(cell.observations);
                // Sums the errors the reported scores predict. 100 observations at 20 and 100 at
                // 30 predict 1.1 errors in 200, so the reported quality becomes 22.5964. Negative
                // insertion and deletion scores count as 0, an error probability of 1.
                weighted += double(cell.observations) * std::pow(10.0, -double(std::max(score, 0)) / 10.0);
                observations += double(cell.observations);
            }
            if (observations > 0)
                reported[size_t(id) * EVENT_COUNT + size_t(event)] = -10.0 * std::log10(weighted / observations);
        }
    }
    const std::vector<int32_t> quantized =
        quantizeQualities(histogram, a.quantizing_levels, maxQ, dims.minCountedQuality);
    appendFormat(out, "#:BREVANTO_QCAL_TABLE:3:%d\n#:BREVANTO_QCAL_TABLE:Quantized:Quality quantization map\n",
                 maxQ + 1);
    out += "QualityScore\tCount\tQuantizedScore\n";
    for (int32_t q = 0; q <= maxQ; ++q)
        appendFormat(out, "%d\t%llu\t%d\n", q, static_cast<unsigned long long>(histogram[size_t(q)]),
                     quantized[size_t(q)]);
    out += "\n";

    // The three count tables: rows first, counted as they are made.
    std::string rows;
    // A table's head comes before its rows but states their number, so the rows are buffered and
    // counted until closeTable writes both.
    size_t count = 0;
    std::string tail;
    auto emit = [&](const std::vector<std::string>& names) {
        emitRows(rows, names, tail);
        // One cell makes a row per name, so the count grows by the number of names.
        count += names.size();
    };
    // Calls fn(cells, id, names, event, layout) for every id with a table and every event.
    auto forEachBlock = [&](const auto& fn) {
        for (int32_t id = 0; id < ids; ++id) {
            const QCalTable* cells = model.table(id);
            if (!cells) continue;
            const auto names = namesOf(model, id);
            for (int event = 0; event < EVENT_COUNT; ++event) fn(cells, id, names, event, blockLayout(model, event));
        }
    };
    auto closeTable = [&](int columns, const char* name, const char* header) {
        appendFormat(out, "#:BREVANTO_QCAL_TABLE:%d:%zu\n#:BREVANTO_QCAL_TABLE:%s:\n", columns, count, name);
        out += header;
        out += rows;
        out += "\n";
        // Without this reset the next table would repeat these rows and announce too many.
        rows.clear();
        count = 0;
    };

    forEachBlock([&](const QCalTable* cells, int32_t id, const auto& names, int event, const BlockLayout& b) {
        const QCalCount* counted = countedCell(*cells, b.start);
        if (!counted) return;
        QCalDataUnit cell = unitOf(*counted);
        // The prior of the whole-group cell is the quality its reported scores predict, unlike the
        // other rows, whose prior is their own score.
        const double prior = reported[size_t(id) * EVENT_COUNT + size_t(event)];
        const double eq = estimateEmpiricalQuality(cell, maxQ, prior);
        tail.clear();
        // Errors are written with two decimals, so a table read back holds them only to the
        // nearest hundredth.
        appendFormat(tail, "\t%c\t%.4f\t%.4f\t%lld\t%.2f\n", QUALCAL_EVENT_LETTERS[event], eq, prior,
                     static_cast<long long>(cell.observations), errorsOf(cell));
        emit(names);
    });
    closeTable(6, "RecalTable0", "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n");

    forEachBlock([&](const QCalTable* cells, int32_t id, const auto& names, int event, const BlockLayout& b) {
        for (int32_t q = 0; q < dims.qualities; ++q) {
            const QCalCount* counted = countedCell(*cells, b.start + 1 + q);
            if (!counted) continue;
            const QCalDataUnit cell = unitOf(*counted);
            // Taken from the quality pass, so these rows agree with the histogram behind the
            // Quantized table.
            const double eq =
                qualityEq[(size_t(id) * EVENT_COUNT + size_t(event)) * size_t(dims.qualities) + size_t(q)];
            tail.clear();
            appendFormat(tail, "\t%d\t%c\t%.2f\t%lld\t%.2f\n", qualityScore(event, q), QUALCAL_EVENT_LETTERS[event], eq,
                         static_cast<long long>(cell.observations), errorsOf(cell));
            emit(names);
        }
    });
    closeTable(6, "RecalTable1", "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n");

    auto covariateRow = [&](const std::vector<std::string>& names, QCalDataUnit& cell, int event, int32_t q,
                            const char* value, const char* covariate) {
        const int32_t score = qualityScore(event, q);
        // The prior is the reported score of the row, not the empirical quality found for that
        // score in RecalTable1.
        const double eq = estimateEmpiricalQuality(cell, maxQ, double(score));
        tail.clear();
        appendFormat(tail, "\t%d\t%s\t%s\t%c\t%.2f\t%lld\t%.2f\n", score, value, covariate,
                     QUALCAL_EVENT_LETTERS[event], eq, static_cast<long long>(cell.observations), errorsOf(cell));
        emit(names);
    };
    forEachBlock([&](const QCalTable* cells, int32_t, const auto& names, int event, const BlockLayout& b) {
        const int32_t k = event == EVENT_MISMATCH ? a.mismatches_context_size : a.indels_context_size;
        // The stride is contexts + 1 while j stops at contexts - 1, so the last cell of each
        // quality is not written out.
        for (int32_t q = 0; q < dims.qualities; ++q)
            for (int32_t j = 0; j < b.contexts; ++j) {
                const QCalCount* counted =
                    countedCell(*cells, b.start + b.contextBase + int64_t(q) * (b.contexts + 1) + j);
                if (!counted) continue;
                QCalDataUnit cell = unitOf(*counted);
                covariateRow(names, cell, event, q, contextText(j, k).c_str(), "Context");
            }
    });
    forEachBlock([&](const QCalTable* cells, int32_t, const auto& names, int event, const BlockLayout& b) {
        // Cycles are stored from minCycle upwards, so with minCycle -100 the cycle -100 is at
        // offset 0 and cycle 5 at offset 105.
        for (int32_t q = 0; q < dims.qualities; ++q)
            for (int32_t c = dims.minCycle; c <= dims.maxCycle; ++c) {
                const QCalCount* counted =
                    countedCell(*cells, b.start + b.cycleBase + int64_t(q) * b.cycleSpan + (c - dims.minCycle));
                if (!counted) continue;
                QCalDataUnit cell = unitOf(*counted);
                // Large enough for the longest 32-bit value, 11 characters and the terminator.
                char value[16];
                snprintf(value, sizeof value, "%d", c);
                covariateRow(names, cell, event, q, value, "Cycle");
            }
    });
    // Closes both passes above as a single table, so all Context rows stand before the Cycle rows.
    closeTable(
        8, "RecalTable2",
        "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors\n");
    return out;
}

void RecalTableWriter(QualCalModel& model, const std::string& path, bool binary,
                      const std::vector<CoveredRegion>& covered) {
    if (path.empty()) return;
    if (getenv("QualCal_print_max_error")) printMaxError(model);
    if (binary) {
        writePartialTable(model, path, covered);
        return;
    }
    // The whole text is made before the output is opened, so an exception while making it comes
    // before `path` is touched.
    const std::string text = recalTableText(model);
    TextOutputFile out(path);
    if (!out.isOpen())
        throw InvalidArgument(errorMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    const bool written = out.write(text);
    // finish() runs even after a failed write and may change errno, so the write's own error is
    // saved first and takes precedence in the message.
    const int saved = errno;
    if (!out.finish() || !written)
        throw RuntimeError(
            errorMessage("Failed to write to file %s: %s\n", path.c_str(), strerror(written ? errno : saved)));
    // Reached only when both the write and finish() succeeded.
    out.keep();
}
