/*
 * Sets up the coverage run from its options, then turns the workers' shard results into the
 * per-locus file and the summary tables. The constructor fixes the partitions, depth bins and
 * genes, which the engines read while they count. merge() appends each shard's locus lines and
 * gathers the statistics of one interval in current_; when the interval changes, they are added to
 * total_ and passed to endInterval() for the interval and gene figures. The shards must therefore
 * arrive in output order. finish() closes the last interval, writes the remaining tables and
 * closes the files.
 */
#include "algo/metrics/coverage/CoverageMetrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "algo/AlgoOption.h"
#include "algo/TempFile.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "algo/metrics/coverage/RefSeqTable.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Each option here is bound to a variable in the constructor except read_flag_mask, which goes to
// the handler passed to parseOptions. A new option needs both a row and a binding. The row of
// nulls ends the table.
const AlgoOption COVERAGE_OPTIONS[] = {
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: -1)"},
    {"max_map_qual", required_argument, 0, "Maximum mapping quality (default: 2147483647)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: -1)"},
    {"max_base_qual", required_argument, 0, "Maximum base quality (default: 127)"},
    {"count_type", required_argument, 0, "Count type for overlapping reads (default: 0)"},
    {"gene_list", required_argument, 0, "Gene list file"},
    {"overlapping_transcript_count_multiple", no_argument, 0, nullptr},
    {"print_base_counts", no_argument, 0, "Print base counts to per-locus output"},
    {"omit_base_output", no_argument, 0, "Skip output at each base"},
    {"omit_locus_stat", no_argument, 0, "Skip statistics per locus"},
    {"omit_interval_stat", no_argument, 0, "Skip statistics per interval"},
    {"omit_sample_stat", no_argument, 0, "Skip statistics per sample"},
    {"include_ref_N", no_argument, 0, "Include sites with reference set to N"},
    {"ignore_del_sites", no_argument, 0, "Ignore sites in deletions"},
    {"include_del", no_argument, 0, "Include deletions. Also add deletion counts"},
    {"partition", required_argument, 0,
     "Partition: readgroup or comma separated combination of\nsample, platform, library, center (default: sample)"},
    {"cov_thresh", required_argument, 0, "Percent coverage threshold in statistics"},
    {"histogram_low", required_argument, 0, "Histogram lowest depth (default: 1)"},
    {"histogram_high", required_argument, 0, "Histogram highest depth (default: 500)"},
    {"histogram_bin_count", required_argument, 0, "Histogram bin count for depth (default: 499)"},
    {"histogram_scale", required_argument, 0, "Histogram bin value scale: log or linear (default: log)"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* const COVERAGE_USAGE =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
    "depth\n\n";

// The bits of the read flag mask that read_flag_mask cannot change:
// unmapped, QC-fail and the program bits Malformed-Ncigar, badCigar, Ncigar.
constexpr uint32_t FIXED_FLAG_BITS = 0x320204;

// The index of a name is its bit in a partition mask. The names are accepted by the partition
// option and also appear in file names and column headings, so changing one changes all three.
const char* const KIND_NAMES[KIND_COUNT] = {"sample", "readgroup", "library", "platform", "center"};
// Sample has no tag because a group's name opens with the bare sample name.
const char* const KIND_TAGS[KIND_COUNT] = {"", "rg", "lb", "pl", "cn"};

// outputFiles() announces a file for each of these, so a suffix passed to openSummary must be
// listed here too.
const char* const SUFFIXES[] = {"summary",
                                "statistics",
                                "cumulative_coverage_counts",
                                "cumulative_coverage_proportions",
                                "interval_summary",
                                "interval_statistics",
                                "gene_summary"};

// The early zero also covers 0 loci. The 1e-12 lifts quotients stored just below a rounding
// boundary: 107 / 40 is held as slightly less than 2.675 and would print as 2.67, but with the
// addition prints as 2.68.
double meanOf(uint64_t depthSum, uint64_t loci) {
    return depthSum == 0 ? 0 : double(depthSum) / double(loci) + 1e-12;
}

// The attribute value of a read group by kind (null when missing).
const char* attribute(const ReadGroup& group, int kind) {
    switch (kind) {
        case KIND_SAMPLE: return group.sample;
        case KIND_READ_GROUP: return group.id;
        case KIND_LIBRARY: return group.library;
        case KIND_PLATFORM: return group.platform;
        default: return group.center;
    }
}

}  // namespace

// Adds the mask of one partition text to `masks`: "sample,library" sets bits 0 and 2, giving 5.
// Returns -1 for an unknown name and -2 for readgroup joined with another kind; in both cases
// `masks` is left as it was. Since it is a set, the same combination given twice counts once.
int parsePartition(const std::string& value, std::set<int32_t>& masks) {
    std::vector<std::string> pieces;
    splitToStrings(value.c_str(), ",", pieces);
    int32_t mask = 0;
    for (const std::string& piece : pieces) {
        int kind = 0;
        while (kind < KIND_COUNT && piece != KIND_NAMES[kind]) ++kind;
        if (kind == KIND_COUNT) return -1;
        mask |= 1 << kind;
    }
    if ((mask & PARTITION_READ_GROUP) && mask != PARTITION_READ_GROUP) return -2;
    masks.insert(mask);
    return 0;
}

// Names follow bit order, not the order typed, so "library,sample" and "sample,library" both give
// "sample_library".
std::string partitionName(int32_t mask) {
    std::string name;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (!(mask & (1 << kind))) continue;
        if (!name.empty()) name += '_';
        name += KIND_NAMES[kind];
    }
    return name;
}

CoverageMetrics::CoverageMetrics(const DriverContext* context, int argc, char** argv)
    : Algo(context, argv[0]) {
    AlgoOptionTable table;
    table.addTable(COVERAGE_OPTIONS);
    table.bind("min_map_qual", options_.minMapQual);
    table.bind("max_map_qual", options_.maxMapQual);
    table.bind("min_base_qual", options_.minBaseQual);
    table.bind("max_base_qual", options_.maxBaseQual);
    table.bind("count_type", options_.countType);
    table.bind("overlapping_transcript_count_multiple", options_.countEachTranscript);
    table.bind("print_base_counts", options_.printBaseCounts);
    table.bind("omit_base_output", options_.omitBaseOutput);
    table.bind("omit_locus_stat", options_.omitLocusStat);
    table.bind("omit_interval_stat", options_.omitIntervalStat);
    table.bind("omit_sample_stat", options_.omitSampleStat);
    table.bind("include_ref_N", options_.includeRefN);
    table.bind("ignore_del_sites", options_.ignoreDelSites);
    table.bind("include_del", options_.includeDel);
    table.bind("cov_thresh", options_.thresholds);
    // These bindings write straight into bins_, which cannot be used until valid() has passed and
    // build() has run further down.
    table.bind("histogram_low", bins_.low);
    table.bind("histogram_high", bins_.high);
    table.bind("histogram_bin_count", bins_.binCount, Range{1, MAX_DEPTH_BIN_COUNT});
    table.bind("histogram_scale", bins_.logScale, Choices<bool>{{"log", true}, {"linear", false}})
        .faultText([](const OptionFault& fault) { return fault.owner + ": unknown histogram_scale " + fault.value; });
    std::string geneList;
    bool geneListGiven = false;
    std::vector<std::string> partitionTexts;
    table.bind("gene_list", geneList).input().given(geneListGiven);
    // The text is kept whole because parsePartition splits the commas itself: commas combine kinds
    // into one partition, while a repeated option adds another partition.
    table.bind("partition", partitionTexts, '\0');
    char usage[512];
    snprintf(usage, sizeof usage, COVERAGE_USAGE, name().c_str(), name().c_str());
    // Leaves locusFile_ null and output_ empty, which finish() and outputFiles() check before
    // doing anything.
    if (showHelp(table, usage)) return;

    // read_flag_mask, the one option left to the handler, edits the mask it
    // was given.
    parseOptions(table, argc, argv, [&](const std::string&, const char* value) {
        options_.readFlagMask = parseReadFlagMask(options_.readFlagMask, value, FIXED_FLAG_BITS);
    });
    // The set also sorts the masks, which fixes the order of the partitions and of their columns.
    std::set<int32_t> masks;
    for (const std::string& text : partitionTexts) {
        const int status = parsePartition(text.c_str(), masks);
        if (status == -2)
            throw InvalidArgument(name() + ": unsupported partition " + text +
                                  ", readgroup cannot combine with the others");
        if (status == -1) throw InvalidArgument(name() + ": unknown partition " + text);
    }
    if (geneListGiven) {
        genesTable_ = std::make_unique<RefSeqTable>();
        if (!genesTable_->load(geneList)) throw InvalidArgument(name() + ": failed to load " + geneList);
    }
    // Bins that leave depths uncovered would send loci nowhere.
    if (!bins_.valid()) throw InvalidArgument(name() + ": invalid depth histogram options");
    bins_.build();

    // Settles that there is one output argument before argv[optind] is read below.
    singleOutput(argc, argv, optind);
    requireReferenceAndReads();
    // Asks the reference for its contigs, so it must follow requireReferenceAndReads().
    checkGeneListContigs();
    // The default is filled in after parsing, so thresholds given by the user replace 15 and are
    // not added to it.
    if (options_.thresholds.empty()) options_.thresholds = {15};
    // Mask 1 is the sample bit alone.
    if (masks.empty()) masks = {1};
    for (int32_t mask : masks) partitions_.push_back(CoveragePartition{mask, {}, {}});
    buildPartitions();

    if (genesTable_) {
        // Entry 0 takes the intervals that match no transcript, so the gene with index i sits at i
        // + 1. endInterval() applies the same shift.
        genes_.resize(genesTable_->genes().size() + 1);
        genes_[0].name = "UNKNOWN";
        for (size_t i = 0; i < genesTable_->genes().size(); ++i) genes_[i + 1].name = genesTable_->genes()[i]->name;
        for (Gene& gene : genes_) {
            // Sized in advance so that a gene no interval touches still gets a full row of group
            // columns in the gene summary.
            for (const CoveragePartition& p : partitions_) gene.stats.groups[p.mask].resize(p.names.size());
        }
    }

    const std::string output = argv[optind];
    try {
        // Opened after the options, reference and gene list have been checked, so a mistake in
        // those is reported before the output is touched.
        locusFile_ = std::make_unique<MetricsTextFile>(name(), output);
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(name() + ": " + e.what());
    }
    output_ = output;
    if (!options_.omitBaseOutput) writeHeader();
}

CoverageMetrics::~CoverageMetrics() = default;

void CoverageMetrics::checkGeneListContigs() const {
    if (!genesTable_) return;
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> known;
    context()->reference->getContigs(contigs, known);
    // An empty string means that no contig of the gene list is unknown.
    const std::string unknown = genesTable_->contigNotIn(known);
    if (!unknown.empty())
        throw InvalidArgument(name() + ": gene list " + genesTable_->path() + " names contig " + unknown +
                              ", which is not in the reference");
}

void CoverageMetrics::buildPartitions() {
    const BAMHeader* header = context()->readCache->header;
    const std::vector<ReadGroup>& groups = header->readGroups;
    // The engines size their counters by this number and use the header's read group index to
    // address them.
    readGroupCount_ = groups.size();
    // Attribute indexes by first appearance in the header, -1 when missing.
    std::vector<std::array<int32_t, KIND_COUNT>> attrs(groups.size());
    std::map<std::string, int32_t> index[KIND_COUNT];
    for (size_t g = 0; g < groups.size(); ++g) {
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            const char* value = attribute(groups[g], kind);
            // The -1 sorts before any real index, so read groups lacking an attribute share a key
            // value and come first.
            attrs[g][size_t(kind)] = -1;
            if (!value) continue;
            // The current map size is the next free number, and an existing entry is left alone:
            // samples S2, S1, S2 get 0, 1, 0.
            auto entry = index[kind].try_emplace(value, int32_t(index[kind].size())).first;
            attrs[g][size_t(kind)] = entry->second;
        }
    }
    for (CoveragePartition& p : partitions_) {
        // Groups ordered by the attribute indexes of the kinds in the mask;
        // each keeps the read group that formed it first.
        std::map<std::vector<int32_t>, size_t> firstOf;
        std::vector<std::vector<int32_t>> keyOf(groups.size());
        for (size_t g = 0; g < groups.size(); ++g) {
            for (int kind = 0; kind < KIND_COUNT; ++kind) {
                if (p.mask & (1 << kind)) keyOf[g].push_back(attrs[g][size_t(kind)]);
            }
            // try_emplace does not overwrite, so the first read group with a key goes on supplying
            // the group's name.
            firstOf.try_emplace(keyOf[g], g);
        }
        std::map<std::vector<int32_t>, int32_t> slot;
        for (const auto& [key, first] : firstOf) {
            // Slots are handed out in key order as the names are appended, so a slot is also the
            // index of its name.
            slot[key] = int32_t(p.names.size());
            const ReadGroup& group = groups[first];
            // The sample leads the name even if the mask has no sample bit: a library partition
            // gives names like "S1_lb_L1". It comes from the first read group with that key.
            std::string name = group.sample ? group.sample : "null";
            for (int kind = KIND_READ_GROUP; kind < KIND_COUNT; ++kind) {
                if (!(p.mask & (1 << kind))) continue;
                const char* value = attribute(group, kind);
                name += std::string("_") + KIND_TAGS[kind] + "_" + (value ? value : "null");
            }
            p.names.push_back(name);
        }
        p.groupOf.resize(groups.size());
        // Gives countLoci a direct step from a read group to its partition group, with no key
        // lookup at each locus.
        for (size_t g = 0; g < groups.size(); ++g) p.groupOf[g] = slot[keyOf[g]];
    }
}

// The columns must match appendLocusLine: first one average for each partition, then the groups of
// each partition, each with its depth and, if asked for, its base counts.
void CoverageMetrics::writeHeader() {
    std::string header = "Locus\tTotal_Depth";
    for (const CoveragePartition& p : partitions_) header += "\t" + partitionName(p.mask) + "_Average_Depth";
    for (const CoveragePartition& p : partitions_) {
        for (const std::string& group : p.names) {
            header += "\t" + group + "_Depth";
            if (options_.printBaseCounts) header += "\t" + group + "_base_counts";
        }
    }
    locusFile_->write(header + "\n");
}

// For output "cov", mask 5 and suffix "summary" this gives "cov.sample_library_summary".
std::string CoverageMetrics::summaryPath(int32_t mask, const char* suffix) const {
    return output_ + "." + partitionName(mask) + "_" + suffix;
}

// Catches the open failure just to put the algorithm's name in front of the message.
std::unique_ptr<MetricsTextFile> CoverageMetrics::openSummary(int32_t mask, const char* suffix) const {
    const std::string path = summaryPath(mask, suffix);
    try {
        return std::make_unique<MetricsTextFile>(name(), path);
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(name() + ": " + e.what());
    }
}

const CoveragePartition& CoverageMetrics::partition(int32_t mask) const {
    for (const CoveragePartition& p : partitions_) {
        if (p.mask == mask) return p;
    }
    // Masks in the statistics come from partitions_, so reaching this means that the two have come
    // apart.
    throw RuntimeError(name() + ": no partition " + std::to_string(mask));
}

std::vector<AlgoOutputFile> CoverageMetrics::outputFiles() const {
    if (output_.empty()) return {};
    std::vector<AlgoOutputFile> files = {{output_, ""}};
    for (const CoveragePartition& p : partitions_) {
        for (const char* suffix : SUFFIXES) files.push_back({summaryPath(p.mask, suffix), ""});
    }
    return files;
}

std::unique_ptr<Algo::Engine> CoverageMetrics::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// Takes ownership of one shard's result. Locus lines are appended in call order and neighbouring
// shards of one interval are joined by comparing with the previous region, so the calls must
// follow the order of the shards.
void CoverageMetrics::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    auto* own = dynamic_cast<Result*>(result.get());
    if (!own) return;
    // There is nothing to copy when base output is omitted or the shard wrote no line.
    if (own->part && own->to > own->from) {
        const std::string& path = own->part->path();
        // Closes the descriptor on every way out of the block, the throws below included.
        struct Descriptor {
            int fd;
            ~Descriptor() {
                if (fd >= 0) close(fd);
            }
        } in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0) throw InvalidArgument(name() + ": cannot open file " + path + ", " + strerror(errno));
        // A part file holds the text of several shards, so the copy starts at this shard's offset
        // and is limited to its length.
        if (lseek(in.fd, own->from, SEEK_SET) != own->from || !locusFile_->append(in.fd, own->to - own->from))
            throw RuntimeError(errorMessage("%s: Failed to read file %s\n", name().c_str(), path.c_str()));
    }
    Region region;
    const GenomeRegion* source = shard.source;
    // A shard cut from a larger interval is booked under that interval, so its pieces add up to
    // one row. A shard without a source is an interval of its own.
    region.contig = source && source->contig ? source->contig : shard.contig ? shard.contig : "";
    region.start = source ? source->start : shard.start;
    region.end = source ? source->end : shard.end;
    if (!region_) region_ = std::make_unique<Region>(region);
    // Same interval as the shard before: the statistics pile up in current_, and neither total_
    // nor the interval file is touched yet.
    if (region_->contig == region.contig && region_->start == region.start && region_->end == region.end) {
        current_.merge(own->stats);
        return;
    }
    // The region has changed, so the previous interval is complete. It goes into total_ and is
    // written out before current_ is replaced. The last interval has no successor and is closed by
    // finish().
    total_.merge(current_);
    endInterval(*region_, current_);
    current_ = std::move(own->stats);
    *region_ = region;
}

// The headings must match the cells of groupCells() in number and order: five for each group, then
// one for each threshold. With two groups and one threshold that makes twelve.
std::string CoverageMetrics::groupHeader(const CoveragePartition& p) const {
    std::string text;
    for (const std::string& g : p.names) {
        const char* n = g.c_str();
        text += formatText("\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median\t%s_granular_Q3", n, n, n, n,
                       n);
        for (int32_t t : options_.thresholds) text += formatText("\t%s_%%_above_%d", n, t);
    }
    return text;
}

std::string CoverageMetrics::groupCells(const std::vector<DepthHistogram>& groups) const {
    std::string text;
    for (const DepthHistogram& g : groups) {
        text += formatText("\t%ld\t%.2f\t%s\t%s\t%s", long(g.depthSum), meanOf(g.depthSum, g.loci),
                       granularQuantileLabel(g, 0.25).c_str(), granularQuantileLabel(g, 0.5).c_str(),
                       granularQuantileLabel(g, 0.75).c_str());
        for (int32_t t : options_.thresholds) {
            // The share of loci in the threshold's bin or any higher one, so it is as fine as the
            // bins are. With no loci it is 0 rather than a division by zero. 30 of 40 loci print
            // as 75.0.
            const double share = g.loci == 0 ? 0
                                             : 100.0 * double(g.countFrom(bins_.binOf(t))) / double(g.loci) + 1e-12;
            text += formatText("\t%.1f", share);
        }
    }
    return text;
}

// Books one complete interval: its medians into intervalRanks_, its row into the interval file,
// and its statistics into the genes it hits. It must run once for each interval, from merge() or
// finish().
void CoverageMetrics::endInterval(const Region& region, const CoverageStats& stats) {
    for (const auto& [mask, groups] : stats.groups) {
        std::vector<DepthHistogram>& ranks = intervalRanks_[mask];
        if (ranks.empty()) {
            ranks.resize(groups.size());
            for (DepthHistogram& r : ranks) {
                r.histogram.assign(bins_.count(), 0);
                // The histogram keeps a pointer to bins_, so bins_ must stay in place and
                // unchanged from here on.
                r.bins = &bins_;
            }
        }
        // The lowest depth of the bin holding each group's median locus.
        std::vector<int64_t> medians;
        for (const DepthHistogram& g : groups) {
            const double x = double(g.loci) * 0.5;
            // A group with no loci has no median and falls back to the lowest edge.
            medians.push_back(x > 0 && !g.histogram.empty() ? bins_.edgeOrHigh(g.quantileBin(x)) : bins_.edges[0]);
        }
        // As in countLoci, rank k takes the (k + 1)th largest value, so here an entry counts
        // intervals in which at least k + 1 groups have a median that high.
        std::sort(medians.begin(), medians.end(), std::greater<int64_t>());
        for (size_t k = 0; k < medians.size() && k < ranks.size(); ++k)
            ranks[k].addToBin(bins_, bins_.binOf(medians[k]));
        // Comes after the ranks are filled, so leaving out the interval files does not change what
        // was gathered above.
        if (options_.omitIntervalStat) continue;
        auto& file = intervalFiles_[mask];
        // The file is opened by the first interval that needs it, which also writes the heading
        // once.
        if (!file) {
            file = openSummary(mask, "interval_summary");
            file->write("Target\ttotal_coverage\taverage_coverage" + groupHeader(partition(mask)) + "\n");
        }
        // The region is 0-based with an open end, so [100, 200) is written as 101-200.
        file->write(formatText("%s:%u-%u\t%ld\t%.2f", region.contig.c_str(), region.start + 1, region.end,
                           long(stats.depthSum), double(stats.depthSum) / double(stats.loci) + 1e-12) +
                    groupCells(groups) + "\n");
    }
    if (!genesTable_) return;
    std::vector<const RefSeqGene*> found;
    if (genesTable_->findTranscripts(region.contig, int32_t(region.start), int32_t(region.end), found,
                                     options_.countEachTranscript)) {
        // The whole interval is added to each gene found, so an interval that hits two genes
        // counts in both rows.
        for (const RefSeqGene* gene : found) genes_[size_t(gene->index) + 1].stats.merge(stats, false);
    } else {
        genes_[0].stats.merge(stats, false);
    }
}

void CoverageMetrics::finish() {
    // Nothing to do after a help request, or when finish() has already run and released the file.
    if (!locusFile_) return;
    if (region_) {
        // The interval that was still open when the last shard arrived is closed here, before any
        // table is made from total_.
        total_.merge(current_);
        endInterval(*region_, current_);
        region_.reset();
    }
    if (!options_.omitSampleStat) {
        writeSampleSummary();
        writeStatistics();
    }
    if (!options_.omitLocusStat) writeCumulativeCoverage();
    // The interval files join the others so that they are closed in the same final step.
    for (auto& [mask, file] : intervalFiles_) written_.push_back(std::move(file));
    intervalFiles_.clear();
    if (!options_.omitIntervalStat) writeIntervalStatistics();
    writeGeneSummary();
    // Complete files move into place only once all are written, so a failed
    // run leaves none of them behind.
    for (auto& file : written_) file->close();
    written_.clear();
    // The per-locus file is closed after all the summaries.
    locusFile_->close();
    locusFile_.reset();
}

// One row for each group, with the figures over all intervals, then a total over all read groups.
// The quantiles are given by group, hence N/A in the total row.
void CoverageMetrics::writeSampleSummary() {
    for (const auto& [mask, groups] : total_.groups) {
        auto file = openSummary(mask, "summary");
        std::string text = "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3";
        for (int32_t t : options_.thresholds) text += formatText("\t%%_bases_above_%d", t);
        text += "\n";
        const CoveragePartition& p = partition(mask);
        for (size_t g = 0; g < groups.size(); ++g)
            text += p.names[g] + groupCells(std::vector<DepthHistogram>{groups[g]}) + "\n";
        text += formatText("Total\t%ld\t%.2f\tN/A\tN/A\tN/A\n", long(total_.depthSum),
                       double(total_.depthSum) / double(total_.loci) + 1e-12);
        file->write(text);
        written_.push_back(std::move(file));
    }
}

void CoverageMetrics::writeStatistics() {
    for (const auto& [mask, groups] : total_.groups) {
        if (groups.empty()) continue;
        auto file = openSummary(mask, "statistics");
        const size_t nb = groups[0].histogram.size();
        std::string text = "Source_of_reads";
        // Each bin runs from its own edge up to the next edge, which is excluded, as the closing
        // bracket shows. The last bin has no upper edge and is headed "to_inf".
        for (size_t j = 1; j < nb; ++j) text += formatText("\tfrom_%d_to_%d)", bins_.edgeOrHigh(j - 1), bins_.edgeOrHigh(j));
        // The test for 0 keeps nb - 1 from wrapping around in an unsigned type.
        text += formatText("\tfrom_%d_to_inf\n", bins_.edgeOrHigh(nb == 0 ? 0 : nb - 1));
        const CoveragePartition& p = partition(mask);
        for (size_t g = 0; g < groups.size(); ++g) {
            text += "sample_" + p.names[g];
            for (uint64_t n : groups[g].histogram) text += formatText("\t%ld", long(n));
            text += "\n";
            // Writes out the rows gathered so far once they pass 64 KiB, so memory does not grow
            // with the number of groups.
            if (text.size() > (1 << 16)) {
                file->write(text);
                text.clear();
            }
        }
        file->write(text);
        written_.push_back(std::move(file));
    }
}

namespace {

// The "gte" or "depth>=" header of a cumulative table over `nb` bins.
std::string cumulativeHeader(const DepthBins& bins, size_t nb, const char* cell) {
    // `cell` is a printf format with a single %d for the bin's lower edge. `nb` must be the
    // histogram size of the rows below, or headings and cells would not line up.
    std::string text;
    for (size_t j = 0; j < nb; ++j) text += formatText(cell, bins.edgeOrHigh(j));
    return text + "\n";
}

// Rows named by `rowName` with k + 1, with per bin the loci of entry k from
// that bin on.
std::string rankRows(const std::vector<DepthHistogram>& ranks, const char* rowName) {
    std::string text;
    for (size_t k = 0; k < ranks.size(); ++k) {
        text += formatText(rowName, k + 1);
        const std::vector<uint64_t>& h = ranks[k].histogram;
        // Starts at the full count and drops each bin after printing it, so a column includes its
        // own bin: counts 2, 3, 5 print as 10, 8, 5.
        uint64_t above = ranks[k].countFrom(0);
        for (size_t j = 0; j < h.size(); ++j) {
            text += formatText("\t%ld", long(above));
            above -= h[j];
        }
        text += "\n";
    }
    return text;
}

}  // namespace

// Writes two tables from different data: the counts come from the ranks and tell at how many loci
// at least k groups reach a depth, while the proportions come from each group's own histogram.
void CoverageMetrics::writeCumulativeCoverage() {
    for (const auto& [mask, ranks] : total_.ranks) {
        if (ranks.empty()) continue;
        auto file = openSummary(mask, "cumulative_coverage_counts");
        file->write(cumulativeHeader(bins_, ranks[0].histogram.size(), "\tgte_%d") + rankRows(ranks, "NSamples_%zu"));
        written_.push_back(std::move(file));
    }
    for (const auto& [mask, groups] : total_.groups) {
        if (groups.empty()) continue;
        auto file = openSummary(mask, "cumulative_coverage_proportions");
        std::string text = cumulativeHeader(bins_, groups[0].histogram.size(), "\tgte_%d");
        const CoveragePartition& p = partition(mask);
        for (size_t g = 0; g < groups.size(); ++g) {
            text += p.names[g];
            const std::vector<uint64_t>& h = groups[g].histogram;
            const uint64_t all = groups[g].countFrom(0);
            // The same running count as in rankRows, divided by the total: counts 2, 3, 5 print as
            // 1.00, 0.80, 0.50.
            uint64_t above = all;
            for (size_t j = 0; j < h.size(); ++j) {
                text += formatText("\t%.2f", double(above) / double(all));
                above -= h[j];
            }
            text += "\n";
        }
        file->write(text);
        written_.push_back(std::move(file));
    }
}

// Uses the ranks filled by endInterval(), so the last interval must be closed first. The numbers
// count intervals, not loci.
void CoverageMetrics::writeIntervalStatistics() {
    for (const auto& [mask, ranks] : intervalRanks_) {
        if (ranks.empty()) continue;
        auto file = openSummary(mask, "interval_statistics");
        file->write(cumulativeHeader(bins_, ranks[0].histogram.size(), "\tdepth>=%d") +
                    rankRows(ranks, "At_least_%zu_samples"));
        written_.push_back(std::move(file));
    }
}

// Without a gene list genes_ is empty and no file is made. Otherwise each partition gets one file,
// with the UNKNOWN row first and the genes after it in table order.
void CoverageMetrics::writeGeneSummary() {
    std::map<int32_t, std::unique_ptr<MetricsTextFile>> files;
    for (const Gene& gene : genes_) {
        for (const auto& [mask, groups] : gene.stats.groups) {
            auto& file = files[mask];
            if (!file) {
                file = openSummary(mask, "gene_summary");
                file->write("Gene\ttotal_coverage\taverage_coverage" + groupHeader(partition(mask)) + "\n");
            }
            file->write(formatText("%s\t%ld\t%.2f", gene.name.c_str(), long(gene.stats.depthSum),
                               meanOf(uint64_t(gene.stats.depthSum), uint64_t(gene.stats.loci))) +
                        groupCells(groups) + "\n");
        }
    }
    // Handed over unclosed; finish() closes them with the rest.
    for (auto& [mask, file] : files) written_.push_back(std::move(file));
}

int64_t CoverageMetrics::Result::memoryUsage() const {
    // Covers the statistics held in memory; the locus text lies in the part file and is not
    // counted.
    return Algo::Result::memoryUsage() + stats.memoryUsage();
}
