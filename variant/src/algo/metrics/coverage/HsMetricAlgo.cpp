/*
 * Sets up a hybrid-selection metrics run entirely inside the HsMetricAlgo constructor. Options are
 * bound first, then both interval lists are loaded and checked against the reference contigs, and
 * the sizes and GC fractions derived from them are gathered in one HsMetricSetup. That setup is
 * finally moved into an HsMetricBuilder, whose create() builds each HsMetric from it. Bad options
 * or lists end construction with an exception, before a factory is added.
 */
#include "algo/metrics/coverage/HsMetricAlgo.h"

#include <getopt.h>

#include <cstdlib>

#include "algo/AlgoOption.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"

namespace {

const AlgoOption HS_METRIC_OPTIONS[] = {
    {"targets_list", required_argument, 0, "Targets location interval list file"},
    {"baits_list", required_argument, 0, "Baits location interval list file"},
    {"clip_overlapping_reads", required_argument, 0, "Clip overlapping reads (default: true)"},
    {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"coverage_cap", required_argument, 0, "Maximum coverage limit for histogram"},
    {nullptr, 0, 0, nullptr},
};

// Adds up end minus start, widened to 64 bits before subtracting: [100, 200) and [300, 350) give
// 150.
int64_t territory(const GenomeIntervalMap& map) {
    int64_t total = 0;
    for (const auto& [contig, list] : map)
        for (const GenomeInterval& interval : list) total += int64_t(interval.end) - int64_t(interval.start);
    return total;
}

}  // namespace

std::unique_ptr<ReadMetrics> HsMetricBuilder::create() const {
    return std::make_unique<HsMetric>(setup);
}

// "/data/panel.v2.bed" first loses ".bed" and then the directories, giving "panel.v2". A path with
// neither character comes back unchanged.
std::string baitSetName(const std::string& path) {
    std::string name = path;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

HsMetricAlgo::HsMetricAlgo(const DriverContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc > 0 ? argv[0] : "HsMetricAlgo") {
    HsMetricSetup setup;
    HsMetricOptions& options = setup.options;
    std::string targetsPath, baitsPath;
    const Segment segment{HS_METRIC_OPTIONS,
                          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                          "         --algo %s --targets_list targets --baits_list baits \\\n"
                          "         hs_metrics.txt\n\n",
                          UnknownText::INVALID, false};
    // The lambda binds references to locals of this constructor, so the paths and options hold the
    // user's values only once setUp has run it.
    const auto bindOptions = [&](AlgoOptionTable& table) {
        table.bind("targets_list", targetsPath).input();
        table.bind("baits_list", baitsPath).input();
        table
            .bind("clip_overlapping_reads", options.clipOverlappingReads,
                  Choices<bool>{{"true", true}, {"false", false}})
            .ignoreCase()
            .faultText([](const OptionFault& fault) {
                return fault.owner + ": clip_overlapping_reads possible values: {true, false} ";
            });
        table.bind("min_map_qual", options.minMapQual);
        table.bind("min_base_qual", options.minBaseQual);
        // The histograms need at least two rows.
        table.bind("coverage_cap", options.coverageCap, Range{1, INT16_MAX}).faultText([](const OptionFault& fault) {
            return fault.outOfRange ? fault.owner + ": coverage_cap should be a positive number" : std::string();
        });
    };
    // When setUp returns false, construction ends normally but with no lists loaded and no factory
    // added.
    if (!setUp(argc, argv, segment, bindOptions)) return;
    // After these two fallbacks the paths are either both set or both empty, so testing
    // targetsPath alone covers both.
    if (targetsPath.empty()) targetsPath = baitsPath;
    if (baitsPath.empty()) baitsPath = targetsPath;
    if (targetsPath.empty()) throw InvalidArgument(name() + ": missing options --targets_list and --baits_list");

    FAHandle* reference = this->context()->reference;
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> contigIndex;
    reference->getContigs(contigs, contigIndex);
    targets_ = std::make_unique<IntervalList>();
    baits_ = std::make_unique<IntervalList>();
    loadList(targetsPath, *targets_, setup.targets, "target", contigs);
    loadList(baitsPath, *baits_, setup.baits, "baits", contigs);
    setup.targetCount = int64_t(targets_->intervalCount);
    setup.baitCount = int64_t(baits_->intervalCount);

    BaitSetInfo& bait = setup.baitSet;
    bait.name = baitSetName(baitsPath);
    // Every reference contig counts, including those without baits, because this sum is the genome
    // side of the fold enrichment ratio.
    for (const Contig& contig : contigs) bait.genomeSize += contig.length;
    bait.targetTerritory = territory(setup.targets);
    bait.baitTerritory = territory(setup.baits);
    std::string bases;
    // targetGc runs parallel to setup.targets: entry i of a contig belongs to interval i of its
    // list, and gcDropout in TargetMetric.cpp looks it up by that index.
    for (const auto& [contig, list] : setup.targets) {
        std::vector<double>& gc = bait.targetGc[contig];
        // The neutral 0.5 stays for a target whose sequence can't be read: an unknown contig
        // (length 0 below), an empty range or a failed fetch.
        gc.assign(list.size(), 0.5);
        const auto index = contigIndex.find(contig);
        const uint32_t length = index == contigIndex.end() ? 0 : uint32_t(contigs[size_t(index->second)].length);
        for (size_t i = 0; i < list.size(); ++i) {
            const uint32_t start = list[i].start, end = std::min(list[i].end, length);
            if (start >= end) continue;
            bases.assign(end - start, '\0');
            if (reference->fetch(contig.c_str(), start, end, bases.data()) < 0) continue;
            int64_t strong = 0;
            // Both letter cases count, and other letters stay in the denominator: 90 such bases in
            // a 200-base target give 0.45.
            for (char b : bases) strong += b == 'C' || b == 'G' || b == 'c' || b == 'g';
            gc[i] = double(strong) / double(end - start);
        }
    }
    // Has to stay last, since the move empties setup, which options and bait still refer to.
    addFactory(std::make_unique<HsMetricBuilder>(std::move(setup)));
}

// Defined here because the header only forward-declares IntervalList, and unique_ptr needs the
// complete type to delete it.
HsMetricAlgo::~HsMetricAlgo() = default;

// The order matters: the map is taken after merge(), so territories, GC fractions and read
// counting all work on the merged intervals, and the end check needs the filled map.
void HsMetricAlgo::loadList(const std::string& path, IntervalList& list, GenomeIntervalMap& map, const char* role,
                            const std::vector<Contig>& contigs) const {
    if (!list.loadFile(path)) throw InvalidArgument(name() + ": cannot open interval list file " + path);
    list.merge();
    if (!list.toContigMap(map)) throw InvalidArgument(name() + ": invalid interval list file " + path);
    if (list.checkContigs(contigs) < 1)
        throw RuntimeError(name() + ": the contigs in " + role + " list don't match the reference");
    checkListEnds(path, map, contigs);
}

void HsMetricAlgo::checkListEnds(const std::string& path, const GenomeIntervalMap& map,
                                 const std::vector<Contig>& contigs) const {
    // Walks the reference contigs, so an interval on a contig the reference lacks isn't examined
    // here.
    for (const Contig& contig : contigs) {
        const auto found = map.find(contig.name);
        if (found == map.end()) continue;
        for (const GenomeInterval& interval : found->second) {
            // Ends are exclusive, so an end equal to the contig length is accepted.
            // REGION_END_OF_CONTIG is a marker and not a position, hence its exemption.
            if (interval.end == REGION_END_OF_CONTIG || int64_t(interval.end) <= int64_t(contig.length)) continue;
            // Adding 1 to the start turns the 0-based half-open interval into 1-based inclusive
            // text: [99, 200) is shown as 100-200.
            throw InvalidArgument(name() + ": interval " + contig.name + ":" + std::to_string(interval.start + 1) +
                                  "-" + std::to_string(interval.end) + " of interval list file " + path +
                                  " runs past the end of the contig (length " + std::to_string(contig.length) +
                                  ")");
        }
    }
}
