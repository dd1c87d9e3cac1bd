/*
 * Counts coverage window by window on the engines and turns the merged counts into one summary row
 * and a depth table. The constructor parses the options and opens the output. An engine's begin
 * clears its counts, exec fetches reference and reads for a window and passes them to
 * WgsWindowCounter::count, and result hands a copy of the counts to the algo's merge. Until finish
 * calls finalize, the statistics are plain sums, so shards can be added; finalize then overwrites
 * counts with fractions in place, which is why it must come after the last merge and run only
 * once.
 */
#include "algo/metrics/coverage/WgsMetricsAlgo.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/AlgoOption.h"
#include "algo/metrics/common/Histogram.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

// The names must match those bound in the constructor; the null entry ends the table.
const AlgoOption WGS_OPTIONS[] = {
    {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"coverage_cap", required_argument, 0, "Maximum coverage limit for histogram (at most 1000000)"},
    {"include_unpaired", required_argument, 0,
     "Count unpaired reads, and paired reads with one end\nunmapped (default: false)"},
    {"base_qual_histogram", required_argument, 0, "Report base quality histogram (default:false)"},
    {"sample_size", required_argument, 0, "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)"},
    {nullptr, 0, 0, nullptr},
};

const char* const WGS_USAGE =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s \\\n"
    "         wgs_metrics.txt\n\n";

// The column order is fixed by summaryRow: the exclusion columns follow the Excluded enum and the
// PCT_1X to PCT_100X columns follow THRESHOLDS, so a change to either must be made here too. The
// trailing tab matches the one that ends the row.
const char* const WGS_SUMMARY_HEADER =
    "GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_EXC_DUPE\t"
    "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_5X\tPCT_10X\t"
    "PCT_15X\tPCT_20X\tPCT_25X\tPCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_100X\t"
    "HET_SNP_SENSITIVITY\tHET_SNP_Q\t\n";

// Unmapped and secondary reads are never seen. QC-failed reads count in the
// MAPQ, DUPE and UNPAIRED exclusions like any other, but never in a depth.
constexpr uint32_t WGS_FETCH_MASK = 0x104;
// Applies even when min_base_qual is set lower: bases under it enter neither depth and count as
// BASEQ.
constexpr int MIN_QUALITY = 3;
// Depths 0 to 1000. The binomial edge 0.5^1000 is about 9.3e-302, still a normal double; much
// deeper rows would underflow to 0.
constexpr size_t MAX_SENSITIVITY_DEPTHS = 1001;
constexpr double LOG10_2 = 0.3010299956639812;
// coverage_cap sizes two histograms of the algo (and the output's rows).
constexpr int64_t MAX_COVERAGE_CAP = 1000000;
// sample_size sums of up to MAX_SENSITIVITY_DEPTHS qualities are held for
// the sensitivity: 4 GB at most.
constexpr int64_t MAX_SAMPLE_SIZE = 1000000;

// Grows the histogram with zeros when the index lies past its end. An engine's histograms start
// empty and get their length only this way.
void bump(std::vector<int64_t>& histogram, size_t index, int64_t n = 1) {
    if (index >= histogram.size()) histogram.resize(index + 1, 0);
    histogram[index] += n;
}

void addHistogram(std::vector<int64_t>& into, const std::vector<int64_t>& from) {
    if (into.size() < from.size()) into.resize(from.size(), 0);
    for (size_t i = 0; i < from.size(); ++i) into[i] += from[i];
}

void appendValue(std::string& out, double value) {
    char text[64];
    snprintf(text, sizeof text, "%.5g\t", value);
    out += text;
}

// Other ambiguity codes count as ordinary reference positions; only these three are left out of
// territory, depths and BASEQ.
bool skippedReference(char base) {
    return base == '.' || base == 'N' || base == 'n';
}

// The summed lengths of the read's M, = and X blocks.
int64_t alignedBases(const Read& read) {
    // Covers the whole read, not just the window, because a screened read is charged once, in a
    // single window.
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH);
    int64_t n = 0;
    while (AlignmentBlockIterator::next(read, it)) n += it.refEnd - it.refStart;
    return n;
}

// Calls fn(position, read offset) for each aligned base of `read` inside
// [start, end); bases past the read's stored sequence count nowhere.
template <class Fn>
void forEachAlignedBase(const Read& read, uint32_t start, uint32_t end, Fn&& fn) {
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, start, end, ALIGN_BLOCK_MATCH);
    while (AlignmentBlockIterator::next(read, it)) {
        // The shorter of the reference span and the stored bases wins. A block at read offsets 90
        // to 100 of a read with 95 stored bases yields 5 calls; one starting at offset 100 gives
        // -5 and the loop does not run. The 64-bit casts keep that difference signed.
        const int64_t n = std::min<int64_t>(int64_t(it.refEnd) - it.refStart,
                                            int64_t(std::min(it.readEnd, read.length)) - it.readStart);
        for (int64_t k = 0; k < n; ++k) fn(uint32_t(it.refStart + k), int32_t(it.readStart + k));
    }
}

}  // namespace

// ---- WgsMetricsStats --------------------------------------------------------

void WgsMetricsStats::merge(const WgsMetricsStats& other) {
    // Only fields that are still plain counts are added. Merging after finalize would add counts
    // to fractions.
    territory += other.territory;
    for (size_t i = 0; i < excluded.size(); ++i) excluded[i] += other.excluded[i];
    for (size_t i = 0; i < covered.size(); ++i) covered[i] += other.covered[i];
    addHistogram(baseQualityHistogram, other.baseQualityHistogram);
    addHistogram(unfilteredDepthHistogram, other.unfilteredDepthHistogram);
    addHistogram(highQualityDepthHistogram, other.highQualityDepthHistogram);
}

// Reads all counts before overwriting them: the total of the exclusions is taken first, since
// excludedToFractions divides the same array in place.
void WgsMetricsStats::finalize(const WgsMetricsOptions& options) {
    // The histogram gives both totals. With 2 positions at depth 0 and 3 at depth 10, positions is
    // 5 and bases is 30, so the mean is 6.
    int64_t positions = 0, bases = 0;
    for (size_t c = 0; c < highQualityDepthHistogram.size(); ++c) {
        positions += highQualityDepthHistogram[c];
        bases += int64_t(c) * highQualityDepthHistogram[c];
    }
    double allExcluded = 0;
    for (double x : excluded) allExcluded += x;
    // Bases kept in the capped depth plus those removed by the screens. With 90 kept and 10
    // removed as duplicates, PCT_EXC_DUPE becomes 0.1.
    const double allBases = double(bases) + allExcluded;
    const auto excludedToFractions = [&] {
        for (double& x : excluded) x /= allBases;
        pctExcludedTotal = allExcluded / allBases;
    };
    if (territory == 0) {
        // Reads over N only: the exclusions still are shares of what was seen.
        if (allBases > 0) excludedToFractions();
        return;
    }
    const double n = double(positions);
    meanCoverage = positions > 0 ? double(bases) / n : 0;
    double squares = 0;
    for (size_t c = 0; c < highQualityDepthHistogram.size(); ++c) {
        const double d = double(c) - meanCoverage;
        squares += d * d * double(highQualityDepthHistogram[c]);
    }
    // Sample standard deviation, with divisor n - 1. Two positions at depths 10 and 20 have mean
    // 15 and squares 50, giving about 7.07.
    sdCoverage = std::sqrt(squares / (n - 1));
    std::map<int, int64_t> depths;
    for (size_t c = 0; c < highQualityDepthHistogram.size(); ++c) depths[int(c)] = highQualityDepthHistogram[c];
    medianCoverage = histogramMedian(depths);
    madCoverage = histogramMad(depths, medianCoverage);
    excludedToFractions();
    // The zero-territory return above guards this division.
    for (double& x : covered) x /= double(territory);

    int64_t qualitySum = 0, depthSum = 0;
    for (int64_t x : baseQualityHistogram) qualitySum += x;
    for (int64_t x : unfilteredDepthHistogram) depthSum += x;
    // Either sum being 0 would make the shares below divide by 0; the sensitivity and its Q then
    // keep their initial 0.
    if (unfilteredDepthHistogram.empty() || qualitySum == 0 || depthSum == 0) return;
    std::vector<double> qualities(baseQualityHistogram.size()), depthShares(unfilteredDepthHistogram.size());
    for (size_t q = 0; q < qualities.size(); ++q) qualities[q] = double(baseQualityHistogram[q]) / double(qualitySum);
    for (size_t d = 0; d < depthShares.size(); ++d)
        depthShares[d] = double(unfilteredDepthHistogram[d]) / double(depthSum);
    // The 3.0 is a log10 threshold: the quality sum must favour the variant by 1000 to 1 after the
    // depth term is paid.
    hetSnpSensitivity = theoreticalHetSensitivity(qualities, depthShares, options.sampleSize, 3.0);
    // A sensitivity of 1 gives infinity, printed as such.
    hetSnpQ = std::round(-10.0 * std::log10(1.0 - hetSnpSensitivity));
}

// Values go out in the order of WGS_SUMMARY_HEADER. Meaningful only after finalize, as the
// exclusions and coverage fields hold raw counts before it.
std::string WgsMetricsStats::summaryRow() const {
    std::string row = std::to_string(territory) + "\t";
    for (double v : {meanCoverage, sdCoverage, medianCoverage, madCoverage}) appendValue(row, v);
    for (double v : excluded) appendValue(row, v);
    appendValue(row, pctExcludedTotal);
    for (double v : covered) appendValue(row, v);
    appendValue(row, hetSnpSensitivity);
    appendValue(row, hetSnpQ);
    return row;
}

int64_t WgsMetricsStats::memoryUsage() const {
    return int64_t(sizeof(*this)) +
           int64_t(sizeof(int64_t) * (baseQualityHistogram.capacity() + unfilteredDepthHistogram.capacity() +
                                      highQualityDepthHistogram.capacity()));
}

// ---- het SNP sensitivity ----------------------------------------------------

uint64_t Lcg48::step() {
    // The product may wrap at 64 bits without harm, since only the low 48 bits are kept.
    state = (state * 25214903917ULL + 11ULL) & ((1ULL << 48) - 1);
    return state;
}

double Lcg48::uniform() {
    // The top 26 bits of one step and the top 27 of the next make a 53-bit integer, which the
    // factor 2^-53 scales into [0, 1). Two statements fix the order of the steps, on which the
    // stream depends.
    const uint64_t high = step() >> 22;
    const uint64_t low = step() >> 21;
    return double((high << 27) + low) * 0x1.0p-53;
}

// One number picks an index evenly, the other accepts it with probability equal to its ratio. For
// ratios {0.5, 1}, a pick of 0.3 gives index 0, kept only if accept is below 0.5. A ratio of 0 is
// never accepted, and an empty list ends in 0.
int drawQuality(const std::vector<double>& ratios, Lcg48& random) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        const double pick = random.uniform();
        const double accept = random.uniform();
        const auto q = size_t(pick * double(ratios.size()));
        if (q < ratios.size() && ratios[q] > accept) return int(q);
    }
    return 0;
}

double theoreticalHetSensitivity(const std::vector<double>& qualities, const std::vector<double>& depths,
                                 int sampleSize, double threshold) {
    const size_t k = std::min(depths.size(), MAX_SENSITIVITY_DEPTHS);
    if (k == 0) return 0;
    double largest = 0;
    // Scaling by the largest share makes the commonest quality accepted whenever it is picked,
    // which keeps the number of rejected attempts low.
    for (double q : qualities) largest = std::max(largest, q);
    std::vector<double> ratios(qualities.size());
    for (size_t q = 0; q < qualities.size(); ++q) ratios[q] = qualities[q] / largest;

    // sums[j]: sampleSize sums of j drawn qualities, from one generator stream.
    std::vector<std::vector<int32_t>> sums(k);
    Lcg48 random;
    if (sampleSize > 0) {
        for (auto& list : sums) list.reserve(size_t(sampleSize));
        // Each trial is one running sum, stored before the next draw is added: draws 30 and 25 put
        // 0, 30 and 55 into sums[0], sums[1] and sums[2]. The draw after the last store is used by
        // no sum but advances the generator, so dropping it would change the results of later
        // trials.
        for (int m = 0; m < sampleSize; ++m) {
            int32_t s = 0;
            for (size_t j = 0; j < k; ++j) {
                sums[j].push_back(s);
                s += drawQuality(ratios, random);
            }
        }
    }
    // The binary search below needs ascending sums.
    for (auto& list : sums) std::sort(list.begin(), list.end());

    // Binomial weights C(d, i) / 2^d, one row at a time.
    std::vector<double> previous, row;
    double result = 0;
    for (size_t d = 0; d < k; ++d) {
        row.assign(d + 1, 0);
        const double edge = std::pow(0.5, double(d));
        row[0] = row[d] = edge;
        // Builds the row from the one before: C(d, i) / 2^d equals d / (2i) times C(d-1, i-1) /
        // 2^(d-1). For d = 3 and i = 1 this is 1.5 * 0.25 = 0.375. It relies on the swap at the
        // end of each pass.
        for (size_t i = 1; i < d; ++i) row[i] = (double(d) * 0.5 / double(i)) * previous[i - 1];
        // The quality sum required at this depth, on the Phred scale. With threshold 3 and depth
        // 10 it is (3 + 3.0103) * 10, about 60.1.
        const double t = (threshold + double(d) * LOG10_2) * 10;
        double inner = 0;
        for (size_t i = 0; i <= d; ++i) {
            double fraction = 0;
            if (sampleSize > 0) {
                const auto& list = sums[i];
                // Finds the first sum not below t, so sums equal to t count as detected.
                const auto below = std::lower_bound(list.begin(), list.end(), t,
                                                    [](int32_t v, double x) { return double(v) < x; });
                fraction = double(list.end() - below) / double(sampleSize);
            }
            // Weighs the detected share for i alternate reads by the chance of seeing i of them
            // among d.
            inner += row[i] * fraction;
        }
        result += depths[d] * inner;
        previous.swap(row);
    }
    return result;
}

// ---- WgsMetricsAlgo ---------------------------------------------------------

WgsMetricsAlgo::WgsMetricsAlgo(const DriverContext* context, int argc, char** argv)
    : Algo(context, "WgsMetricsAlgo") {
    AlgoOptionTable table;
    table.addTable(WGS_OPTIONS);
    table.bind("min_map_qual", options_.minMapQual);
    table.bind("min_base_qual", options_.minBaseQual);
    table.bind("coverage_cap", options_.coverageCap, Range{1, MAX_COVERAGE_CAP})
        .faultText([](const OptionFault& fault) {
            // The empty text leaves faults other than a range fault without a special message
            // here. For a range fault the value itself picks the wording: 0 gets the first text,
            // 2000000 the second.
            if (!fault.outOfRange) return std::string();
            return fault.owner + (std::strtoll(fault.value.c_str(), nullptr, 10) < 1
                                      ? ": coverage_cap should be a positive number"
                                      : ": coverage_cap should be at most " + std::to_string(MAX_COVERAGE_CAP));
        });
    // Zero and negative sizes are accepted; sampling is then skipped and the sensitivity comes out
    // as 0.
    table.bind("sample_size", options_.sampleSize, Range{INT32_MIN, MAX_SAMPLE_SIZE});
    bindMetricsFlag(table, "include_unpaired", options_.includeUnpaired);
    bindMetricsFlag(table, "base_qual_histogram", options_.baseQualHistogram);
    table.setUnknownOptionText("invalid option?");
    char usage[512];
    snprintf(usage, sizeof usage, WGS_USAGE, name().c_str(), name().c_str());
    // After help, output_ stays empty and file_ null, the states outputFiles and finish test for.
    if (showHelp(table, usage)) return;

    // Taken before parsing, because getopt-style parsing may reorder argv. The output name is read
    // after it, since it depends on optind.
    const std::string line1 = MetricsTextFile::commandLine(context->commandLine, argc, argv, false);
    parseOptions(table, argc, argv);
    const std::string output = singleOutput(argc, argv, optind);
    requireReferenceAndReads();
    try {
        file_ = std::make_unique<MetricsTextFile>(name(), output);
    } catch (const InvalidArgument&) {
        throw InvalidArgument(name() + ": failed to create output file " + output + ": " + strerror(errno));
    }
    output_ = output;
    file_->write("#BrevantoCommandLine: " + line1 + "\n");
    // The merged histograms get their length up front, so the table has coverageCap + 1 rows even
    // when no shard reaches the higher depths. The quality histogram can still grow in merge.
    stats_.baseQualityHistogram.assign(127, 0);
    stats_.unfilteredDepthHistogram.assign(size_t(options_.coverageCap) + 1, 0);
    stats_.highQualityDepthHistogram.assign(size_t(options_.coverageCap) + 1, 0);
}

WgsMetricsAlgo::~WgsMetricsAlgo() = default;

std::vector<AlgoOutputFile> WgsMetricsAlgo::outputFiles() const {
    if (output_.empty()) return {};
    return {{output_, ""}};
}

std::unique_ptr<Algo::Engine> WgsMetricsAlgo::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void WgsMetricsAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    // A null result or one of another type is ignored.
    if (const auto* own = dynamic_cast<const Result*>(result.get())) stats_.merge(own->stats);
}

void WgsMetricsAlgo::finish() {
    // Null after help, and again once the file is closed, so a repeated call neither finalizes nor
    // writes twice.
    if (!file_) return;
    stats_.finalize(options_);
    std::string text = WGS_SUMMARY_HEADER;
    text += stats_.summaryRow() + "\n\n";
    text += options_.baseQualHistogram ? "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
                                       : "coverage\thigh_quality_coverage_count\t\n";
    const auto& depths = stats_.highQualityDepthHistogram;
    const auto& qualities = stats_.baseQualityHistogram;
    // The depth histogram sets the number of rows. With coverage_cap 20, quality counts above 20
    // get no row; depths past the end of the quality histogram show 0.
    for (size_t i = 0; i < depths.size(); ++i) {
        text += std::to_string(i) + "\t" + std::to_string(depths[i]);
        if (options_.baseQualHistogram) text += "\t" + std::to_string(i < qualities.size() ? qualities[i] : 0);
        text += "\n";
        // Writes in pieces of about 64 KiB, as the table can have 1000001 rows.
        if (text.size() > (1 << 16)) {
            file_->write(text);
            text.clear();
        }
    }
    file_->write(text);
    file_->close();
    file_.reset();
}

// ---- Engine -----------------------------------------------------------------

WgsMetricsAlgo::Engine::Engine(const DriverContext* context, WgsMetricsAlgo* algo)
    : Algo::Engine(context, algo), counter_(algo->options()) {}

void WgsMetricsAlgo::Engine::begin() {
    Algo::Engine::begin();
    // Replaces the whole accumulator, so counts of the previous shard are not sent again with the
    // next result.
    stats_ = WgsMetricsStats();
}

void WgsMetricsAlgo::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // Later windows need only reads that reach past this one.
    start = windowEnd;
    if (windowEnd <= windowStart) return;
    const char* contig = context->shard.contig;
    reference_.resize(windowEnd - windowStart);
    // May return fewer bases than asked for at the end of the contig; the reference, and with it
    // the window, shrinks to that length, and an empty one counts nothing.
    const int64_t n = context->reference->fetch(contig, windowStart, windowEnd, reference_.data());
    if (n < 0)
        throw RuntimeError(errorMessage("%s: Failed to read reference %s:%u-%u\n", algo->name().c_str(), contig,
                                        windowStart + 1, windowEnd));
    if (n < 1) return;
    reference_.resize(size_t(n));
    std::vector<Read*> reads;
    context->readCache->fetch(windowStart, windowStart + uint32_t(n), WGS_FETCH_MASK, reads);
    counter_.count(reads, reference_, windowStart, readStartThreshold(context->shard, windowStart), stats_);
}

// Works in order: screen the reads, count the unfiltered depth, count the good bases with mates
// folded, then walk the positions to fill the histograms. The scratch arrays are set anew for each
// window, and positions index them relative to windowStart.
void WgsWindowCounter::count(const std::vector<Read*>& reads, const std::string& reference, uint32_t windowStart,
                             uint32_t threshold, WgsMetricsStats& stats) {
    const uint32_t windowEnd = windowStart + uint32_t(reference.size());
    // Per-base checks read a mask made once per window.
    skip_.resize(reference.size());
    for (size_t i = 0; i < reference.size(); ++i) skip_[i] = skippedReference(reference[i]);
    const auto skipped = [&](uint32_t p) { return skip_[p - windowStart] != 0; };
    const auto cap = options_.coverageCap;
    auto& excluded = stats.excluded;

    // Screening: exclusions count once, in the window holding the read's start.
    std::vector<const Read*> retained;
    for (const Read* read : reads) {
        // A read reaching over several windows is screened in each of them, but its excluded bases
        // are added only where its start is at or above the threshold.
        const bool counted = read->start >= threshold;
        int reason = -1;
        // The first reason that applies takes the read, so a duplicate with low mapping quality
        // counts in MAPQ alone. A read passing these tests but flagged QC-failed is neither
        // retained nor charged to an exclusion.
        if (read->mapq < options_.minMapQual)
            reason = WgsMetricsStats::MAPQ;
        else if (read->flag & BAM_FDUP)
            reason = WgsMetricsStats::DUPE;
        else if (!((read->flag & BAM_FPAIRED) && !(read->flag & BAM_FMUNMAP)) && !options_.includeUnpaired)
            reason = WgsMetricsStats::UNPAIRED;
        else if (!(read->flag & BAM_FQCFAIL))
            retained.push_back(read);
        if (reason >= 0 && counted) excluded[size_t(reason)] += double(alignedBases(*read));
    }

    // Pass 1: unfiltered depth of bases of quality 3 or more, capped.
    const size_t length = reference.size();
    unfiltered_.assign(length, 0);
    // Base qualities are counted here and added to the histogram once.
    std::array<int64_t, 256> qualities{};
    for (const Read* read : retained) {
        const uint8_t* quals = read->getQual();
        forEachAlignedBase(*read, windowStart, windowEnd, [&](uint32_t p, int32_t i) {
            if (skipped(p)) return;
            int32_t& depth = unfiltered_[p - windowStart];
            // Once a position holds cap bases, further ones add neither depth nor a quality count:
            // 300 bases under a cap of 250 give 250 of each. Read order decides which qualities
            // are counted, so this pass belongs before the sort by name.
            if (quals[i] >= MIN_QUALITY && depth < cap) {
                ++qualities[quals[i]];
                ++depth;
            }
        });
    }
    for (size_t q = 0; q < qualities.size(); ++q) {
        // Skipping zero counts keeps the histogram from being stretched to 256 entries.
        if (qualities[q] != 0) bump(stats.baseQualityHistogram, q, qualities[q]);
    }

    highQuality_.assign(length, 0);
    local_.assign(length, 0);
    const int minBaseQual = options_.minBaseQual;
    int64_t lowQuality = 0;  // whole numbers: one sum into the double is exact
    // Adds one to `depth` per good base of `read` in the window.
    const auto countGoodBases = [&](const Read& read, std::vector<int32_t>& depth) {
        const uint8_t* quals = read.getQual();
        const char* seq = read.getSeq();
        forEachAlignedBase(read, windowStart, windowEnd, [&](uint32_t p, int32_t i) {
            if (skipped(p)) return;
            if (quals[i] < MIN_QUALITY || seq[i] == 'N' || quals[i] < minBaseQual)
                ++lowQuality;
            else
                ++depth[p - windowStart];
        });
    };
    // Mate groups by name: runs of one name once sorted (the sums below do
    // not depend on the order of the groups).
    const auto nameOf = [](const Read* read) { return read->name ? read->name : ""; };
    // Puts reads with the same name side by side. A null name compares as an empty string, so
    // strcmp never gets a null pointer.
    std::sort(retained.begin(), retained.end(),
              [&](const Read* a, const Read* b) { return strcmp(nameOf(a), nameOf(b)) < 0; });
    for (size_t first = 0, last = 0; first < retained.size(); first = last) {
        last = first + 1;
        while (last < retained.size() && strcmp(nameOf(retained[first]), nameOf(retained[last])) == 0) ++last;
        // A read without a partner here has nothing to fold and goes straight into the depth.
        if (last - first == 1) {
            countGoodBases(*retained[first], highQuality_);
            continue;
        }
        // Overlapping mates add one to the depth; the rest is OVERLAP.
        uint32_t lo = UINT32_MAX, hi = 0;
        for (size_t r = first; r < last; ++r) {
            const Read* read = retained[r];
            lo = std::min(lo, read->start);
            hi = std::max(hi, read->end);
            countGoodBases(*read, local_);
        }
        // Read ends may lie outside the window, while local_ covers only the window.
        lo = std::max(lo, windowStart);
        hi = std::min(hi, windowEnd);
        for (uint32_t p = lo; p < hi; ++p) {
            int32_t& k = local_[p - windowStart];
            // Three good bases of one group at a position add 1 to the depth and 2 to OVERLAP.
            // Bases of low quality were already charged to BASEQ and are not in k. Setting k back
            // to 0 leaves local_ empty for the next group.
            if (k > 0) {
                ++highQuality_[p - windowStart];
                excluded[WgsMetricsStats::OVERLAP] += k - 1;
                k = 0;
            }
        }
    }

    excluded[WgsMetricsStats::BASEQ] += double(lowQuality);

    for (uint32_t p = windowStart; p < windowEnd; ++p) {
        if (skipped(p)) continue;
        ++stats.territory;
        int32_t c = highQuality_[p - windowStart];
        // A depth of 300 under a cap of 250 charges 50 bases to CAPPED and is recorded as 250.
        // Kept and excluded bases thus still add up in finalize.
        if (c > cap) {
            excluded[WgsMetricsStats::CAPPED] += c - cap;
            c = cap;
        }
        bump(stats.highQualityDepthHistogram, size_t(c));
        // THRESHOLDS ascends, so the loop can stop at the first one missed: depth 12 counts for 1,
        // 5 and 10. The capped depth is compared, so thresholds above the cap are never reached.
        for (size_t x = 0; x < WgsMetricsStats::THRESHOLDS.size() && c >= WgsMetricsStats::THRESHOLDS[x]; ++x)
            stats.covered[x] += 1;
        bump(stats.unfilteredDepthHistogram, size_t(std::min(unfiltered_[p - windowStart], cap)));
    }
}

std::unique_ptr<Algo::Result> WgsMetricsAlgo::Engine::result() {
    return std::make_unique<Result>(stats_);
}

int64_t WgsMetricsAlgo::Result::memoryUsage() const {
    return Algo::Result::memoryUsage() + stats.memoryUsage();
}
