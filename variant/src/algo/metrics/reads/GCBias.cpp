/*
 * Relates read coverage to the GC content of the reference. Sliding windows along the contig are
 * binned by GC percentage, 0 to 100, and each usable read is added to the bin of one window chosen
 * from its position and strand. The engine does this batch by batch and carries window values from
 * one call to the next, so a new shard has to start with begin(). Accumulators and entries (level,
 * value, all or unique reads) are matched by index. merge() adds the raw counts, finalizeEntry()
 * derives coverage and dropout, and finish() writes the summary ahead of the base class's own
 * finish.
 */
#include "algo/metrics/reads/GCBias.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/AlgoOption.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

// toupper of the C locale, inlined: it runs once per aligned base.
inline unsigned char upperCase(unsigned char c) { return c >= 'a' && c <= 'z' ? (unsigned char)(c - 'a' + 'A') : c; }

const AlgoOption GC_BIAS_OPTIONS[] = {
    {"summary", required_argument, 0, "GCBias summary metrics file"},
    {"accum_level", required_argument, 0, "accumulation levels, possible values\n{ALL_READS, SAMPLE, LIBRARY, READ_GROUP}"},
    {"also_ignore_duplicates", no_argument, 0, "output metrics when only unique reads are used"},
    {nullptr, 0, 0, nullptr},
};

const char* displayName(const std::string& level) {
    if (level == "ALL_READS") return "All Reads";
    if (level == "LIBRARY") return "Library";
    if (level == "SAMPLE") return "Sample";
    return "Read Group";
}

// The SAMPLE, LIBRARY and READ_GROUP columns of an entry's rows.
std::string levelColumns(const GCBiasEntry& entry) {
    // Each branch adds two tabs, so rows keep three columns with the unused ones empty; ALL_READS
    // leaves all three empty.
    if (entry.level == "SAMPLE") return entry.value + "\t\t";
    if (entry.level == "LIBRARY") return "\t" + entry.value + "\t";
    if (entry.level == "READ_GROUP") return "\t\t" + entry.value;
    return "\t\t";
}

bool isGc(char c) { return c == 'C' || c == 'G' || c == 'c' || c == 'g'; }
bool isN(char c) { return c == 'N' || c == 'n'; }

}  // namespace

// Used both to build the entries and to match reads against them in countRead(), so the two sides
// must keep the same fallbacks. A level other than SAMPLE or LIBRARY gives the platform unit, or
// the id if there is none; a null group or missing field gives "unknown".
std::string gcBiasLevelValue(const ReadGroup* group, const std::string& level) {
    const char* value = nullptr;
    if (group) {
        if (level == "SAMPLE") value = group->sample;
        else if (level == "LIBRARY") value = group->library;
        else value = group->platformUnit ? group->platformUnit : group->id;
    }
    return value ? value : "unknown";
}

std::vector<GCBiasEntry> buildGcBiasEntries(const GCBiasOptions& options, const std::vector<ReadGroup>& groups) {
    std::vector<GCBiasEntry> entries;
    // Each value yields one entry, or two when duplicates are also to be left out. With that
    // option and the SAMPLE level, groups of samples A, A and B give six entries: two for all
    // reads, two for A and two for B.
    const auto add = [&](const std::string& level, const std::string& value) {
        entries.push_back({level, false, value});
        if (options.alsoIgnoreDuplicates) entries.push_back({level, true, value});
    };
    add("ALL_READS", "All Reads");
    for (const char* level : {"SAMPLE", "LIBRARY", "READ_GROUP"}) {
        if (!options.levels.count(level)) continue;
        // Several read groups can share a sample or library; a repeated value would produce a
        // second entry counting the same reads.
        std::set<std::string> seen;
        for (const ReadGroup& group : groups) {
            const std::string value = gcBiasLevelValue(&group, level);
            if (seen.insert(value).second) add(level, value);
        }
    }
    return entries;
}

// Returns the GC percentage of the window [s, e), where buffer[0] is position f, or -1 when the
// window holds more than four Ns. Unless a full count is requested, the state must come from the
// window starting at s - 1 with the same width, because only the base that enters and the one that
// left are looked at.
int calculateWindowGc(const char* buffer, int64_t f, int64_t s, int64_t e, GcWindowState& state) {
    if (state.needsFullCount) {
        state.needsFullCount = false;
        state.gcCount = state.nCount = 0;
        for (int64_t i = s; i < e; ++i) {
            state.gcCount += isGc(buffer[i - f]);
            state.nCount += isN(buffer[i - f]);
        }
    } else {
        const char last = buffer[e - 1 - f];
        state.gcCount += isGc(last) - isGc(state.previousFirst);
        state.nCount += isN(last) - isN(state.previousFirst);
    }
    // Kept in the state because the next call may use a buffer that no longer includes this
    // position.
    state.previousFirst = buffer[s - f];
    if (state.nCount > 4) return -1;
    // Ns stay in the denominator and the division truncates: 70 G or C bases in a window of 150
    // give 7000 / 150 = 46.
    return int(std::min<int64_t>(100, state.gcCount * 100 / (e - s)));
}

// Counts each inserted, deleted and mismatching base as one error. An alignment with 2 inserted
// bases, 3 deleted bases and 1 mismatch gives 6. The alignment is cut at the end of the buffer,
// and a read starting at or beyond that end gives 0.
int64_t countMismatchesWithInsDel(const Read& read, const char* buffer, int64_t f, int64_t bufferLength) {
    const int64_t limit = std::min<int64_t>(read.end, f + bufferLength);
    if (limit <= int64_t(read.start)) return 0;
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, read.start, uint32_t(limit), ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL);
    const char* seq = nullptr;
    int64_t errors = 0;
    while (AlignmentBlockIterator::next(read, it)) {
        if (it.opBit == ALIGN_BLOCK_DEL) {
            errors += it.refEnd - it.refStart;
            continue;
        }
        // Checked before the sequence is indexed, so an alignment that claims more bases than the
        // read has raises an error instead of reading out of bounds.
        if (it.readStart < 0 || it.readEnd > read.length)
            throw RuntimeError(std::string("GCBias: alignment block past the bases of read ") +
                               (read.name ? read.name : ""));
        if (it.opBit == ALIGN_BLOCK_INS) {
            errors += it.readEnd - it.readStart;
            continue;
        }
        if (!seq) seq = read.getSeq();
        const int64_t n = std::min<int64_t>(it.readEnd - it.readStart, int64_t(it.refEnd) - it.refStart);
        for (int64_t k = 0; k < n; ++k) {
            const int64_t at = int64_t(it.refStart) + k - f;
            // A position outside the buffer becomes a zero byte, which equals no base letter and
            // so counts as an error.
            const char ref = at >= 0 && at < bufferLength ? buffer[at] : '\0';
            errors += upperCase(static_cast<unsigned char>(seq[it.readStart + k])) !=
                      upperCase(static_cast<unsigned char>(ref));
        }
    }
    return errors;
}

std::unique_ptr<ReadMetrics> GCBiasMetricMetricBuilder::create() const {
    return std::make_unique<GCBiasMetric>(&options);
}

// options->entries must already be set, as its size fixes the number of accumulators.
GCBiasMetric::GCBiasMetric(const GCBiasOptions* options)
    : options(options), accumulators(options->entries->size()), reported(options->entries->size(), 0) {}

// Reads have to arrive through Engine::addReads(), since counting them needs the window values as
// well as the reference.
void GCBiasMetric::handleRead(const BAMRead*, const std::string&, uint32_t) {
    throw RuntimeError("Not support handleRead in GCBiasMetric");
}

// Adds the raw counts only, so it belongs before finalize(). Both sides should be built from the
// same entries, because accumulators are paired by index.
void GCBiasMetric::merge(const ReadMetrics& other) {
    const auto& o = static_cast<const GCBiasMetric&>(other);
    for (size_t e = 0; e < accumulators.size() && e < o.accumulators.size(); ++e) {
        GCBiasAccumulator& a = accumulators[e];
        const GCBiasAccumulator& b = o.accumulators[e];
        a.totalClusters += b.totalClusters;
        a.alignedReads += b.alignedReads;
        for (size_t g = 0; g < 101; ++g) {
            a.windows[g] += b.windows[g];
            a.readStarts[g] += b.readStarts[g];
            a.bases[g] += b.bases[g];
            a.errors[g] += b.errors[g];
        }
    }
}

void GCBiasMetric::reset() {
    accumulators.assign(accumulators.size(), GCBiasAccumulator{});
    reported.assign(reported.size(), 0);
}

void GCBiasMetric::addWindow(int gc) {
    for (GCBiasAccumulator& a : accumulators) ++a.windows[size_t(gc)];
}

// Adds the read to one entry if level, value and duplicate filter match. buffer[0] is position f,
// and gcArray[0] is the window starting at arrayStart.
void GCBiasMetric::countRead(const Read& read, const char* buffer, int64_t f, int64_t bufferLength,
                             const std::vector<int>& gcArray, int64_t arrayStart, size_t entry) {
    const GCBiasEntry& e = (*options->entries)[entry];
    if (e.level != "ALL_READS" && gcBiasLevelValue(read.readGroup, e.level) != e.value) return;
    if (e.uniqueOnly && (read.flag & BAM_FDUP)) return;
    if (read.length == 0) return;
    GCBiasAccumulator& a = accumulators[entry];
    // A pair is counted through its first read, so it makes one cluster. This comes before the
    // unmapped test, so unmapped reads count as clusters but not as aligned reads.
    if (!(read.flag & BAM_FPAIRED) || (read.flag & BAM_FREAD1)) ++a.totalClusters;
    if (read.flag & BAM_FUNMAP) return;
    ++a.alignedReads;
    // A forward read takes the window one past its start, a reverse read the window that ends at
    // its end. With a window of 100, a reverse read ending at 500 uses position 400.
    const int64_t position =
        (read.flag & BAM_FREVERSE) ? int64_t(read.end) - options->windowSize : int64_t(read.start) + 1;
    // A read whose window lies outside the array, or has too many Ns, still counts in alignedReads
    // but enters no GC bin.
    if (position <= 0 || position < arrayStart || position >= arrayStart + int64_t(gcArray.size())) return;
    const int v = gcArray[size_t(position - arrayStart)];
    if (v < 0) return;
    ++a.readStarts[size_t(v)];
    a.bases[size_t(v)] += read.length;
    a.errors[size_t(v)] += countMismatchesWithInsDel(read, buffer, f, bufferLength);
}

// Returns 1 when details were computed, 0 when no read fell into a bin and -1 when details already
// exist. The last case keeps a repeated finalize() from appending the bins twice.
int GCBiasMetric::finalizeEntry(GCBiasAccumulator& a) {
    if (!a.details.empty()) return -1;
    int64_t totalWindows = 0, totalReads = 0;
    for (size_t g = 0; g < 101; ++g) {
        totalWindows += a.windows[g];
        totalReads += a.readStarts[g];
    }
    if (totalReads == 0) return 0;
    // Average read starts per window, the scale for the coverages below. With 50 starts in 1000
    // windows it is 0.05, so a bin of 100 windows with 10 starts has a normalized coverage of 0.1
    // / 0.05 = 2.
    const double mean = double(totalReads) / double(totalWindows);
    for (int g = 0; g <= 100; ++g) {
        const size_t i = size_t(g);
        if (a.windows[i] <= 0) continue;
        GCBiasDetail d;
        d.gc = g;
        d.windows = a.windows[i];
        d.readStarts = a.readStarts[i];
        // Expresses the error rate on the Phred scale: 1 error in 1000 bases gives 30. A bin
        // without errors skips this, as the logarithm of zero has no finite value.
        if (a.errors[i] >= 1)
            d.meanBaseQuality =
                int(std::lround(-10.0 * std::log10(std::max(double(a.errors[i]) / double(a.bases[i]), 1e-20))));
        d.normalizedCoverage = double(d.readStarts) / double(d.windows) / mean;
        d.errorBarWidth = std::sqrt(double(d.readStarts)) / double(d.windows) / mean;
        a.details.push_back(d);
    }
    a.atDropout = a.gcDropout = 0;
    // A bin adds to dropout when its share of windows exceeds its share of read starts: 10% of the
    // windows with 6% of the starts adds 4. Bins with a surplus are skipped and do not offset the
    // others.
    for (const GCBiasDetail& d : a.details) {
        const double drop =
            (double(d.windows) / double(totalWindows) - double(d.readStarts) / double(totalReads)) * 100;
        if (drop <= 0) continue;
        // GC 50 counts as AT only, as the established tool has it.
        if (d.gc <= 50)
            a.atDropout += drop;
        else
            a.gcDropout += drop;
    }
    static constexpr int RANGES[5][2] = {{0, 19}, {20, 39}, {40, 59}, {60, 79}, {80, 100}};
    for (size_t r = 0; r < 5; ++r) {
        int64_t w = 0, n = 0;
        for (int g = RANGES[r][0]; g <= RANGES[r][1]; ++g) {
            if (a.windows[size_t(g)] <= 0) continue;
            w += a.windows[size_t(g)];
            n += a.readStarts[size_t(g)];
        }
        // Coverage of the whole range is computed from summed counts, so bins with many windows
        // weigh more than they would in an average of bin coverages.
        a.gcNc[r] = w == 0 ? 0 : double(n) / (double(w) * mean);
    }
    return 1;
}

void GCBiasMetric::finalize() {
    for (size_t e = 0; e < accumulators.size(); ++e)
        if (finalizeEntry(accumulators[e]) == 1) reported[e] = 1;
}

void GCBiasMetric::getTitles(std::vector<std::string>& titles) const {
    titles = {
        "ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\tERROR_BAR_"
        "WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP"};
}

void GCBiasMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    std::vector<std::string> rows;
    char row[2048];
    for (size_t e = 0; e < accumulators.size(); ++e) {
        // Entries that received no read in any bin are left out, here and in the summary.
        if (!reported[e]) continue;
        const GCBiasEntry& entry = (*options->entries)[e];
        const std::string columns = levelColumns(entry);
        for (const GCBiasDetail& d : accumulators[e].details) {
            snprintf(row, sizeof row, "%s\t%s\t%d\t%ld\t%ld\t%d\t%lf\t%lf\t%s", displayName(entry.level),
                     entry.uniqueOnly ? "UNIQUE" : "ALL", d.gc, d.windows, d.readStarts, d.meanBaseQuality,
                     d.normalizedCoverage, d.errorBarWidth, columns.c_str());
            rows.emplace_back(row);
        }
    }
    tables = {std::move(rows)};
}

std::string GCBiasMetric::getSummaryTitles() const {
    return "ACCUMULATION_LEVEL\tREADS_USED\tWINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\tGC_DROPOUT\tGC_NC_"
           "0_19\tGC_NC_20_39\tGC_NC_40_59\tGC_NC_60_79\tGC_NC_80_100\tSAMPLE\tLIBRARY\tREAD_GROUP";
}

std::vector<std::string> GCBiasMetric::getSummaryTextOutputs() const {
    std::vector<std::string> rows;
    char row[2048];
    for (size_t e = 0; e < accumulators.size(); ++e) {
        if (!reported[e]) continue;
        const GCBiasEntry& entry = (*options->entries)[e];
        const GCBiasAccumulator& a = accumulators[e];
        snprintf(row, sizeof row, "%s\t%s\t%d\t%ld\t%ld\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%s", displayName(entry.level),
                 entry.uniqueOnly ? "UNIQUE" : "ALL", int(options->windowSize), a.totalClusters, a.alignedReads,
                 a.atDropout, a.gcDropout, a.gcNc[0], a.gcNc[1], a.gcNc[2], a.gcNc[3], a.gcNc[4],
                 levelColumns(entry).c_str());
        rows.emplace_back(row);
    }
    return rows;
}

int64_t GCBiasMetric::memoryUsage() const {
    int64_t bytes = int64_t(sizeof(*this)) + int64_t(accumulators.size() * (sizeof(GCBiasAccumulator) + sizeof(int)));
    for (const GCBiasAccumulator& a : accumulators) bytes += int64_t(a.details.capacity() * sizeof(GCBiasDetail));
    return bytes;
}

GCBias::GCBias(const DriverContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc > 0 ? argv[0] : "GCBias") {
    GCBiasOptions options;
    const Segment segment{GC_BIAS_OPTIONS,
                          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                          "         --algo %s --summary gc_summary.txt gc_metrics.txt\n\n",
                          UnknownText::INVALID, false};
    // Each accum_level replaces the set of levels.
    const auto bindOptions = [&](AlgoOptionTable& table) {
        table.bind("summary", summaryPath_);
        table.bind("also_ignore_duplicates", options.alsoIgnoreDuplicates);
    };
    if (!setUp(argc, argv, segment, bindOptions, [&](const std::string&, const char* value) {
            options.levels.clear();
            for (const std::string& level : splitByChar(value, ',')) options.levels.insert(level);
        }))
        return;
    // The summary file is mandatory; the check comes before the file is opened or a factory is
    // added.
    if (summaryPath_.empty()) throw InvalidArgument(name() + ": missing option --summary");
    summary_ = std::make_unique<MetricsTextFile>(name(), summaryPath_);
    summary_->write("#BrevantoCommandLine: " +
                    MetricsTextFile::commandLine(this->context()->commandLine, argc, argv, false) + "\n");
    entries_ = buildGcBiasEntries(options, this->context()->readCache->header->readGroups);
    // The metrics reach the entries through this pointer. It refers to a member, not a local, so
    // it stays valid after the constructor returns, and entries_ must not be replaced while
    // metrics exist.
    options.entries = &entries_;
    addFactory(std::make_unique<GCBiasMetricMetricBuilder>(options));
}

GCBias::~GCBias() = default;

std::vector<AlgoOutputFile> GCBias::outputFiles() const {
    std::vector<AlgoOutputFile> files = ReadMetricsAlgo::outputFiles();
    // Once finish() has released summary_, its path is no longer listed.
    if (summary_) files.push_back({summaryPath_, ""});
    return files;
}

void GCBias::finish() {
    if (summary_ && !metrics().empty()) {
        auto& metric = static_cast<GCBiasMetric&>(*metrics().front());
        // Has to run before the summary rows are requested, since they are printed only for
        // entries that finalize() marks as reported.
        metric.finalize();
        summary_->writeTable(metric.getSummaryTitles(), metric.getSummaryTextOutputs());
        summary_->close();
        summary_.reset();
    }
    ReadMetricsAlgo::finish();
}

std::unique_ptr<Algo::Engine> GCBias::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void GCBias::Engine::begin() {
    ReadMetricsAlgo::Engine::begin();
    gcArray_.clear();
    arrayStart_ = 0;
    // The rolling count must not survive into another shard, where the previous window would not
    // be a neighbour.
    state_ = GcWindowState{};
    newShard_ = true;
}

void GCBias::Engine::addReads(const std::vector<Read*>& reads, uint32_t threshold, uint32_t end, uint32_t maxEnd) {
    if (metrics_.empty()) return;
    auto& metric = static_cast<GCBiasMetric&>(*metrics_.front());
    const int64_t w = metric.options->windowSize;
    const int64_t hi = std::max(end, maxEnd);
    // The buffer covers [f, hi + w) and the window array [f, hi). Starting one window early
    // matters for short reverse reads: with w = 100, a read at 1000 to 1050 uses window 950. For
    // threshold 5000 and hi 6000, f is 4900, giving 1200 bases and 1100 windows.
    const int64_t f = threshold < w ? 0 : int64_t(threshold) - w;
    buffer_.assign(size_t(w + hi - f), '\0');
    const char* contig = context->shard.contig;
    if (context->reference && contig && strcmp(contig, NO_COOR_CONTIG) != 0) {
        const int64_t got = context->reference->fetch(contig, uint32_t(f), uint32_t(w + hi), buffer_.data());
        if (got < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + contig);
        // Fewer bases than requested can come back at the end of a contig; shrinking the buffer
        // lets length bound the loops below.
        if (got != int64_t(buffer_.size())) buffer_.resize(size_t(got));
    }
    const int64_t length = int64_t(buffer_.size());

    int64_t p = f;
    if (newShard_) {
        newShard_ = false;
        gcArray_.assign(size_t(hi - f), 0);
    } else {
        // First window not yet computed. Everything before it is copied from the last call, not
        // counted again.
        p = arrayStart_ + int64_t(gcArray_.size());
        const int64_t keep = p - f;
        if (keep < 0) {
            // A gap since the last window: start afresh at f.
            p = f;
            gcArray_.assign(size_t(hi - f), 0);
            // The sliding count needs the directly preceding window, which a gap has skipped, so
            // the next window is counted in full.
            state_.needsFullCount = true;
        } else {
            std::vector<int> next(size_t(std::max(hi - f, keep)), 0);
            // Shifts the kept values to the new origin. If the array held 1100 windows from 4900
            // and f is now 5800, then p is 6000, keep is 200 and offset is 900, so entries 900 to
            // 1099 move to 0 to 199.
            const int64_t offset = f - arrayStart_;
            for (int64_t k = 0; k < keep; ++k)
                if (offset + k >= 0) next[size_t(k)] = gcArray_[size_t(offset + k)];
            gcArray_.swap(next);
        }
    }
    arrayStart_ = f;

    const Shard& shard = context->shard;
    for (int64_t i = p; i < hi && i + w < f + length; ++i) {
        const int v = calculateWindowGc(buffer_.data(), f, i, i + w, state_);
        gcArray_[size_t(i - f)] = v;
        // Windows in the margins are stored for looking up reads but not counted, so a window
        // belongs to the shard that holds its start. Position 0 is left out, matching the position
        // test in countRead().
        if (v != -1 && i >= int64_t(shard.start) && i < int64_t(shard.end) && i != 0) metric.addWindow(v);
    }
    // Runs after the window loop because countRead() looks up values that the loop has just filled
    // in.
    for (const Read* read : reads)
        for (size_t e = 0; e < metric.accumulators.size(); ++e)
            metric.countRead(*read, buffer_.data(), f, length, gcArray_, arrayStart_, e);
}
