/*
 * Gathers the orientation evidence that engines deliver and turns it into the prior table. The
 * constructor checks the inputs and opens the alt table; merge then fills the histograms and
 * streams records to that table. finish closes the table, reads it back into memory with each row
 * folded to its canonical strand, folds the histograms the same way and fits the model on both.
 * altTable_ also serves as the state flag: it is null in help mode and once finish has taken it,
 * and merge and finish then do nothing.
 */
#include "algo/onco/orientation/OrientationBias.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoReadFilterChain.h"
#include "algo/TempFile.h"
#include "algo/TextOutputFile.h"
#include "algo/onco/orientation/OrientationPriorModel.h"
#include "algo/onco/orientation/ReferenceContexts.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/read/ReadCache.h"

namespace {

const AlgoOption ORIENTATION_OPTIONS[] = {
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"min_median_map_qual", required_argument, 0, "Minimum median mapping quality for model training (default: 50)"},
    {"max_depth", required_argument, 0, "Depth larger than this value will be under the same group (default: 200)"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"max_indel_ratio", optional_argument, 0, nullptr},
    {"f1r2_stats", required_argument, 0, nullptr},
    {"trim_itr_errors", required_argument, 0, nullptr},
    {"read_flag_mask", optional_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* const USAGE =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
    "output_orientation_prior.tsv\n\n";
// merge prints its rows in this column order and readF1R2AltTable picks fields by position, so a
// change here needs the same change in both.
const char* const ALT_TABLE_HEADER = "context\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n";
// Lines of the alt table longer than this are cut (the rest is skipped).
constexpr size_t LINE_BUFFER = 1024;

// The largest max_depth: the histogram files hold a row per depth up to it.
constexpr int32_t MAX_DEPTH_BOUND = 100000;

using AltSites = std::map<std::string, std::vector<AltSiteRecord>>;

// The alt sites of an alt table by canonical context (every canonical
// context present), each row folded to its canonical strand; rows of other
// contexts are dropped.
// How the alt table is read: fields at runs of blanks, the tail of a long
// line skipped.
TextTableFormat altTableFormat() {
    TextTableFormat format;
    format.splitAtBlanks = true;
    format.cutAt = LINE_BUFFER - 1;
    return format;
}

// The first row that next() gives is dropped as the column header. The records carry just the
// table's columns: baseCount, f1r2Count, indelEvents and medianMapQual keep their defaults, so
// users of the result cannot draw on them.
AltSites readF1R2AltTable(TextTableReader& table) {
    AltSites sites;
    for (const std::string& context : canonicalContexts()) sites[context];
    bool headerSeen = false;
    while (table.next()) {
        if (!headerSeen) {
            headerSeen = true;
            continue;
        }
        const std::vector<std::string>& fields = table.fields();
        if (fields.size() < 7) continue;
        AltSiteRecord record;
        record.context = fields[0].substr(0, 3);
        // The order must match columns 1 to 5 of the table. A field with no leading number reads
        // as 0.
        int32_t* counts[] = {&record.refCount, &record.altCount, &record.refF1R2, &record.altF1R2, &record.depth};
        for (size_t i = 0; i < 5; ++i) *counts[i] = int32_t(strtol(fields[i + 1].c_str(), nullptr, 10));
        record.alt = fields[6][0];
        // Must come before the lookup: sites has canonical contexts alone, so an unfolded row of
        // the other strand would be dropped.
        record.canonicalize();
        auto found = sites.find(record.context);
        if (found != sites.end()) found->second.push_back(std::move(record));
    }
    return sites;
}

// The histogram file of `set` for `sample`: the header lines, the key line
// and one row per depth bin.
void writeF1R2DepthHistograms(TextOutputFile& out, const DepthHistogramSet& set, const std::string& sample) {
    out.printf("## htsjdk.samtools.metrics.StringHeader\n# %s\n\n## HISTOGRAM    java.lang.Integer\ndepth",
               sample.c_str());
    for (const std::string& key : set.keys()) out.printf("\t%s", key.c_str());
    out.printf("\n");
    // One cursor a key over its filled bins, the rows in bin order.
    std::vector<std::pair<std::map<int, int32_t>::const_iterator, std::map<int, int32_t>::const_iterator>> cursors;
    for (const std::string& key : set.keys()) {
        const DepthHistogram* histogram = set.find(key);
        if (histogram) {
            cursors.emplace_back(histogram->counts.begin(), histogram->counts.end());
        } else {
            // Value-initialized iterators compare equal, so a key without a histogram still gets
            // its column, filled with zeros, and the columns stay aligned with the key line.
            cursors.emplace_back();
        }
    }
    for (int bin = 0; bin < set.binning().bins(); ++bin) {
        out.printf("%d", DepthBinning::startOf(bin));
        for (auto& [next, end] : cursors) {
            long long count = 0;
            // The map and the loop both run in ascending bin order, so one step per match is
            // enough. With bins 0 and 4 filled, the cursor moves at depths 1 and 5, and the other
            // rows print 0.
            if (next != end && next->first == bin) count = (next++)->second;
            out.printf("\t%lld", count);
        }
        out.printf("\n");
    }
}

// Adds the counts and total of `from` into `into`.
void addHistogram(DepthHistogram& into, const DepthHistogram& from) {
    for (const auto& [bin, count] : from.counts) into.counts[bin] += count;
    into.total += from.total;
}

}  // namespace

OrientationBias::OrientationBias(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "OrientationBias") {
    parseArguments(argc, argv);
    // Nothing below is built in help mode, so binning_, the histograms and the filter chain stay
    // null there.
    if (context->mode == MODE_HELP) return;
    binning_ = std::make_unique<DepthBinning>(param_.maxDepth);
    // optind is where option parsing stopped, so parseArguments has to run first.
    output_ = singleOutput(argc, argv, optind);
    requireReferenceAndReads();
    if (param_.tumorSample.empty()) throw InvalidArgument(name() + ": Missing tumor sample name");
    bool found = false;
    for (const ReadGroup& group : context->readCache->header->readGroups) found = found || isTumorGroup(&group);
    if (!found) throw InvalidArgument(name() + ": sample name not found: " + param_.tumorSample + ".");
    // Comes after the input checks, so that a missing output, reference or sample name is reported
    // before an alt table is created.
    openAltTable();
    refHistograms_ = std::make_unique<DepthHistogramSet>(allContexts(), *binning_);
    oneAltHistograms_ = std::make_unique<DepthHistogramSet>(allAltKeys(), *binning_);
    buildFilterChain();
}

// Defined here because the unique_ptr members need the complete TextOutputFile and
// AlgoReadFilterChain, which the header only declares.
OrientationBias::~OrientationBias() = default;

void OrientationBias::parseArguments(int argc, char** argv) {
    AlgoOptionTable table;
    table.addTable(ORIENTATION_OPTIONS);
    table.bind("tumor_sample", param_.tumorSample);
    table.bind("f1r2_stats", param_.f1r2Stats);
    table.setFaultText(boundedNumberText);
    table.bind("min_base_qual", param_.minBaseQual, Range{0, 255});
    table.bind("min_map_qual", param_.minMapQual, Range{0, 255});
    table.bind("min_median_map_qual", param_.minMedianMapQual, Range{0, 255});
    table.bind("max_depth", param_.maxDepth, Range{1, MAX_DEPTH_BOUND});
    // Taken only as max_indel_ratio=value: without one it is refused.
    table.bind("max_indel_ratio", param_.maxIndelRatio);
    table.bind("trim_itr_errors", param_.trimItrErrors, Range{0, 1});
    char usage[512];
    snprintf(usage, sizeof usage, USAGE, name().c_str(), name().c_str());
    if (showHelp(table, usage)) return;
    // read_flag_mask is the one option of the table with no binding, so the callback does not test
    // the option name. A new unbound option would be taken for a flag mask.
    parseOptions(table, argc, argv, [&](const std::string&, const char* value) {
        // read_flag_mask takes its value only as option=value; without one
        // it is refused.
        if (!value)
            throw InvalidArgument(errorMessage("%s: Invalid %s value %s.\n", name().c_str(), "read_flag_mask", ""));
        param_.readFlagMask = parseReadFlagMask(DEFAULT_READ_FLAG_MASK, value, READ_FLAG_FIXED);
    });
}

void OrientationBias::openAltTable() {
    if (!param_.f1r2Stats.empty()) {
        refHistogramPath_ = param_.f1r2Stats + ".ref_histogram";
        altHistogramPath_ = param_.f1r2Stats + ".alt_histogram";
        altTablePath_ = param_.f1r2Stats + ".alt_table";
    } else {
        // A unique name in the run directory; the empty file made there is
        // replaced by the table once it is complete.
        TempFile made = tempfile(context()->runDir, output_ + ".alt_table", 0);
        // Just the name is needed from here on: TextOutputFile opens the path itself.
        if (made.fd() >= 0) close(made.release());
        altTablePath_ = made.path();
    }
    altTable_ = std::make_unique<TextOutputFile>(altTablePath_);
    if (!altTable_->isOpen() ||
        !altTable_->write(std::string(ORIENTATION_METADATA) + param_.tumorSample + "\n" + ALT_TABLE_HEADER)) {
        // errno is saved first, since destroying the table can change it before the message is
        // built.
        const int error = errno;
        altTable_.reset();
        throw InvalidArgument(name() + ": cannot open file " + altTablePath_ + ", " + strerror(error));
    }
}

void OrientationBias::buildFilterChain() {
    chain_ = std::make_unique<AlgoReadFilterChain>(&name(), context(), param_.readFlagMask);
    const std::string filters[][2] = {
        {"MapQualFilter", "min_map_qual=" + std::to_string(param_.minMapQual)},
        {"ReadLengthFilter", "min_read_len=" + std::to_string(MIN_READ_LENGTH)},
        {"ClipPalindromeReadTransform", "min_palindrome_size=" + std::to_string(MIN_PALINDROME_SIZE)},
    };
    for (const auto& [filter, params] : filters) {
        // The name must match the entry above exactly, or trim_itr_errors=0 would no longer leave
        // out the palindrome clip.
        if (filter == "ClipPalindromeReadTransform" && param_.trimItrErrors == 0) continue;
        if (!chain_->add(filter.c_str(), params.c_str()))
            throw RuntimeError(name() + ": failed to instantiate the \"" + filter + "\" read filter\n");
    }
}

bool OrientationBias::isTumorGroup(const ReadGroup* group) const {
    // A read group can lack a sample name; the null test keeps the string comparison from reading
    // a null pointer.
    return group && group->sample && param_.tumorSample == group->sample;
}

std::vector<AlgoOutputFile> OrientationBias::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (context()->mode == MODE_HELP || output_.empty()) return files;
    files.push_back({output_, ""});
    // Without f1r2_stats the alt table is a temporary file and is not reported as an output.
    if (!param_.f1r2Stats.empty()) {
        for (const std::string* path : {&altTablePath_, &refHistogramPath_, &altHistogramPath_})
            files.push_back({*path, ""});
    }
    return files;
}

std::unique_ptr<Algo::Engine> OrientationBias::createEngine(const DriverContext* context) {
    // The engine keeps a reference to this algo and its options, so the algo must outlive it.
    return std::make_unique<Engine>(context, this);
}

void OrientationBias::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard || !altTable_) return;
    const std::vector<std::string>& contexts = allContexts();
    const std::vector<std::string>& altKeys = allAltKeys();
    // Keys are indexes into the same lists the engine counted by. Each depth is the first of its
    // bin and so lands in that bin again: with max_depth 200, a site of depth 250 falls in bin
    // 199, travels as depth 200 and returns to bin 199.
    for (const Result::DepthCount& c : shard->refDepthCounts) refHistograms_->add(contexts[c.key], c.depth, c.count);
    for (const Result::DepthCount& c : shard->oneAltDepthCounts)
        oneAltHistograms_->add(altKeys[c.key], c.depth, c.count);
    for (const AltSiteRecord& r : shard->altSites) {
        // The depth column is reference plus alt reads, not the record's depth: 30 reference, 5
        // alt and 1 read of a third base give 35, not 36.
        altTable_->printf("%s\t%d\t%d\t%d\t%d\t%d\t%c\n", r.context.c_str(), r.refCount, r.altCount, r.refF1R2,
                          r.altF1R2, r.refCount + r.altCount, r.alt);
    }
}

void OrientationBias::finish() {
    if (!altTable_) return;
    // Held in a local from here, so that the table is destroyed on every exit, a throw included,
    // and a second call returns at once.
    std::unique_ptr<TextOutputFile> table = std::move(altTable_);
    if (!table->finish())
        throw RuntimeError(errorMessage("Failed to close file %s: %s\n", altTablePath_.c_str(), strerror(errno)));
    // Read back where it was written: kept, it reaches its final name only
    // with the run's other outputs, so a failed fit or table leaves none.
    TextTableReader in(table->writePath(), altTableFormat());
    if (!in.isOpen())
        throw InvalidArgument(name() + ": cannot open file " + altTablePath_ + ", " + strerror(in.openError()));
    // All rows are in memory after this, which is why the table can be removed before the fit.
    AltSites altSites = readF1R2AltTable(in);
    if (param_.f1r2Stats.empty()) {
        table.reset();
        (void)unlink(altTablePath_.c_str());  // the run directory's empty placeholder
    } else {
        table->keep();
        // Has to precede foldToCanonical, which erases the mirror histograms: the files show all
        // contexts and alt keys, unfolded.
        writeHistograms();
    }
    // The alt sites were folded while being read; this brings the histograms to the same strand
    // before the fit sees them together.
    foldToCanonical();
    OrientationPriorModel model;
    model.prepareFit();
    model.fit(*refHistograms_, *oneAltHistograms_, altSites);
    model.writeOrientationPriorTable(output_, param_.tumorSample, name());
}

void OrientationBias::writeHistograms() {
    for (const auto& [path, set] :
         {std::pair<const std::string*, const DepthHistogramSet*>{&refHistogramPath_, refHistograms_.get()},
          {&altHistogramPath_, oneAltHistograms_.get()}}) {
        TextOutputFile out(*path);
        if (!out.isOpen()) throw InvalidArgument(name() + ": cannot open file " + *path + ", " + strerror(errno));
        writeF1R2DepthHistograms(out, *set, param_.tumorSample);
        if (!out.finish())
            throw RuntimeError(errorMessage("Failed to close file %s: %s\n", path->c_str(), strerror(errno)));
        // Reached only after finish succeeded. If the second file then fails, the first has
        // already been kept.
        out.keep();
    }
}

void OrientationBias::foldToCanonical() {
    for (const std::string& context : canonicalContexts()) {
        // A context of three bases never equals its own reverse complement, as the middle base
        // would have to be its own complement. The erase below therefore cannot remove the
        // histogram just added to.
        const std::string mirror = reverseComplement(context);
        const DepthHistogram* from = refHistograms_->find(mirror);
        DepthHistogram* into = refHistograms_->find(context);
        if (from && into) addHistogram(*into, *from);
        refHistograms_->erase(mirror);
    }
    // erase leaves the key list alone, so the list is replaced to match the histograms that
    // remain.
    refHistograms_->setKeys(canonicalContexts());
    for (const std::string& key : canonicalAltKeys()) {
        // In a key, characters 0 to 2 are the context, 4 is the alt base and 7 tells F1R2 from
        // F2R1. The mirror flips all three: ACT_G_F1R2 pairs with AGT_C_F2R1. Without the
        // orientation swap, counts of opposite orientations would be added together.
        const std::string mirror =
            reverseComplement(key.substr(0, 3)) + "_" + complementLetter(key[4]) + (key[7] == '1' ? "_F2R1" : "_F1R2");
        const DepthHistogram* from = oneAltHistograms_->find(mirror);
        DepthHistogram* into = oneAltHistograms_->find(key);
        if (from && into) addHistogram(*into, *from);
        oneAltHistograms_->erase(mirror);
    }
    oneAltHistograms_->setKeys(canonicalAltKeys());
}
