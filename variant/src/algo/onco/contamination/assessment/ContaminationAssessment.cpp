/*
 * Estimates the contamination percentage of a sample, a read group or the whole input from curves
 * over a grid of candidate percentages. The constructor checks options and site files before any
 * read is processed, init() opens the readers and the optional base report, merge() folds each
 * shard's records into shared totals, and finish() turns these into one table line per category. A
 * category's index k is the same in the names, the record lists and the summed curves. Curves that
 * trimming cannot touch are summed during merge() to save memory; the others wait for estimate(),
 * which decides on them once all sites are known.
 */
#include "algo/onco/contamination/assessment/ContaminationAssessment.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/Contig.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// Each name here is bound to a Param field in the constructor, except read_flag_mask, which the
// callback given to parseOptions() handles.
const AlgoOption CONTAMINATION_OPTIONS[] = {
    {"type", required_argument, 0, "Estimate type SAMPLE,READGROUP or META (default: META)"},
    {"min_base_qual", required_argument, 0, "Min base qual (default: 20)"},
    {"min_map_qual", required_argument, 0, "Min mapping qual (default: 20)"},
    {"trim_frac", required_argument, 0, "Most fraction of sites should be trimmed (default: 0.01)"},
    {"beta_thresh", required_argument, 0, nullptr},
    {"trim_thresh", required_argument, 0, "Threshold for p(f>=0.5) to trim (default: 0.95)"},
    {"precision", required_argument, 0, "Estimation precision on percent (default: 0.1)"},
    {"min_basecount", required_argument, 0, "Minimal base count in a lane/sample (default: 500)"},
    {"population", required_argument, 0, "Select the population name (default: CEU)"},
    {"trim_interval", required_argument, 0, nullptr},
    {"min_depth", required_argument, 0, nullptr},
    {"min_genotype_depth", required_argument, 0, nullptr},
    {"min_genotype_ratio", required_argument, 0, nullptr},
    {"min_ug_likelihood", required_argument, 0, nullptr},
    {"pop_vcf", required_argument, 0, "Population vcf"},
    {"genotype_vcf", required_argument, 0, "Genotype vcf for input samples"},
    {"base_report", required_argument, 0, "Base report file name"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The finest grid step in percent: 10,001 points, 80 KB a site's curve, so
// the curves of a shard's sites stay within memory.
constexpr double FINEST_PRECISION = 0.01;
// Base counts beyond any input: a whole genome at 1,000x holds 3e12 bases,
// but the sites of a population VCF hold a few million of them.
constexpr int64_t MAX_BASE_COUNT = 1000000000;

// These eight columns must stay in step with the line that estimate() formats.
const char* const TABLE_HEADER =
    "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\t"
    "confidence_interval_95_low\tconfidence_interval_95_high\tsites\n";
// Written once by init(). The rows come from the shards' temporary files, which merge() appends as
// they are, so those must use the same columns and carry no header.
const char* const BASE_REPORT_HEADER =
    "lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\t"
    "major_allele_counts\tminor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts\n";

const Logger& logger() {
    static const Logger log("ContaminationAssessment");
    return log;
}

// Trace output only; the zero-based position is shown one-based.
void printRecord(const char* prefix, const ContaminationData& r) {
    fprintf(stderr, "%s{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", prefix, r.contig,
            r.position + 1, (unsigned long)r.basesMatching, (unsigned long)r.basesMismatching, r.p);
}

}  // namespace

ContaminationAssessment::ContaminationAssessment(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "ContaminationAssessment") {
    (void)logger();
    AlgoOptionTable table;
    table.addTable(CONTAMINATION_OPTIONS);
    table.setUnknownOptionText("unknown option ");
    table.setFaultText([](const OptionFault& fault) {
        return std::string(errorMessage("%s: Invalid %s value %s\n", fault.owner.c_str(), fault.option.c_str(),
                                        fault.value.c_str()));
    });
    // A short name for the parameter block. The table is bound to its fields, so values already in
    // them are the defaults.
    Param& p = param;
    table.bind("type", p.type, Choices<int32_t>{{"SAMPLE", BY_SAMPLE}, {"READGROUP", BY_READ_GROUP}, {"META", META}})
        .faultText([](const OptionFault& fault) {
            return fault.owner + ": invalid type (must be SAMPLE, READGROUP or META) " + fault.value;
        });
    table.bind("min_base_qual", p.minBaseQual);
    table.bind("min_map_qual", p.minMapQual);
    table.bind("trim_frac", p.trimFrac, RealRange{0, 1});
    // This name and trim_thresh set the same field.
    table.bind("beta_thresh", p.trimThresh);
    table.bind("trim_thresh", p.trimThresh);
    table.bind("precision", p.precision, RealRange{FINEST_PRECISION, 100});
    table.bind("min_basecount", p.minBaseCount, Range{0, MAX_BASE_COUNT});
    table.bind("population", p.population);
    table.bind("trim_interval", p.trimInterval);
    table.bind("min_depth", p.minDepth, Range{0, MAX_BASE_COUNT});
    table.bind("min_genotype_depth", p.minGenotypeDepth);
    table.bind("min_genotype_ratio", p.minGenotypeRatio);
    table.bind("min_ug_likelihood", p.minUgLikelihood);
    table.bind("pop_vcf", p.popVcf).input();
    table.bind("genotype_vcf", p.genotypeVcf).input();
    table.bind("base_report", p.baseReport);
    const std::string usage = "Usage for " + name() + ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n" +
                              "         --algo " + name() + " [algo_options] output.txt\n\n";
    // Help ends the construction here, with no output name, grid or categories set. That is why
    // the later stages return early in help mode.
    if (showHelp(table, usage)) return;

    // The callback receives the option that has no binding. The mask is passed in and replaced, so
    // repeated options build on each other's result.
    parseOptions(table, argc, argv, [&](const std::string&, const char* value) {  // read_flag_mask
        readFlagMask = parseReadFlagMask(readFlagMask, value, READ_FLAG_FIXED);
    });
    output = singleOutput(argc, argv, optind);
    requireReferenceAndReads();
    if (output.empty()) throw InvalidArgument(name() + ": must provide valid output file name");
    if (p.popVcf.empty()) throw InvalidArgument(name() + ": must provide population vcf name");
    if (p.genotypeVcf.empty()) throw InvalidArgument(name() + ": must provide genotype vcf name");
    // The number of grid points fixes the length of every summed curve, so it has to be known
    // before any merging.
    gridSize = contaminationGridSize(p.precision);
    checkSiteVcfs();

    const BAMHeader& header = *context->readCache->header;
    // The order of names defines the category index: inCategory() compares it with the sample or
    // read group index from the header. A null name becomes an empty string instead of being left
    // out, since skipping it would shift all later categories.
    if (p.type == BY_SAMPLE) {
        for (const char* sample : header.samples) categoryNames_.emplace_back(sample ? sample : "");
    } else if (p.type == BY_READ_GROUP) {
        for (const ReadGroup& group : header.readGroups) categoryNames_.emplace_back(group.id ? group.id : "");
    } else {
        categoryNames_.emplace_back("META");
    }
}

ContaminationAssessment::~ContaminationAssessment() = default;

// Runs in the constructor so that unusable site files end the run before the pass over the reads.
// The caches opened here are temporary; init() opens the ones that are used during the run.
void ContaminationAssessment::checkSiteVcfs() const {
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> byName;
    context()->reference->getContigs(contigs, byName);
    // A VCF whose records all lie on contigs the reference lacks (another
    // reference's names) can give no site.
    for (const auto& [kind, path] : {std::pair<const char*, const std::string&>{"population", param.popVcf},
                                     {"genotype", param.genotypeVcf}}) {
        checkVcfOption(path, false);
        VCFCache cache(path, GenomeIndex::Param{});
        const std::vector<Contig>& indexed = cache.getContigs();
        // One shared contig name is enough to pass.
        if (std::none_of(indexed.begin(), indexed.end(),
                         [&](const Contig& c) { return c.name && byName.count(c.name) != 0; }))
            throw InvalidArgument(name() + ": " + kind + " vcf " + path + " has no record on a contig of the reference");
    }
    // The genotype of the first sample decides which sites count: a VCF of
    // sites only would end the run after the whole pass without one.
    VCFHeader header;
    VCFCache(param.genotypeVcf, GenomeIndex::Param{}).getHeader(header);
    if (header.samples().empty())
        throw InvalidArgument(name() + ": genotype vcf " + param.genotypeVcf +
                              " has no sample column: the sample's genotypes are needed");
}

// META takes every read, even one without a read group. The other types drop such reads, and by
// sample a read group whose sample index is negative belongs to no category. A read whose group
// has index 3 and sample index 1 falls into category 3 by read group and category 1 by sample.
bool ContaminationAssessment::inCategory(const Read& read, size_t k) const {
    if (param.type == META) return true;
    if (!read.readGroup) return false;
    if (param.type == BY_READ_GROUP) return size_t(read.readGroup->index) == k;
    return read.readGroup->sampleIndex >= 0 && size_t(read.readGroup->sampleIndex) == k;
}

// Lists nothing in help mode or without an output name, and names the base report only when one
// was asked for.
std::vector<AlgoOutputFile> ContaminationAssessment::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (context()->mode == MODE_HELP || output.empty()) return files;
    files.push_back({output, ""});
    if (!param.baseReport.empty()) files.push_back({param.baseReport, ""});
    return files;
}

std::unique_ptr<Algo::Engine> ContaminationAssessment::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void ContaminationAssessment::init() {
    if (context()->mode == MODE_HELP) return;
    Algo::init();
    // Base 0 lets the value be decimal, octal or hexadecimal. Bit 2 turns on the trace in
    // estimate(), so 2, 3 and 0x2 all do.
    if (const char* level = getenv("dbglevel")) debugLevel = int32_t(strtol(level, nullptr, 0));
    popReader = std::make_unique<VCFCache>(param.popVcf, GenomeIndex::Param{});
    genotypeReader = std::make_unique<VCFCache>(param.genotypeVcf, GenomeIndex::Param{});
    all_ = std::make_unique<Result>(categoryNames_.size());
    // One empty curve per category; it gets its full length only when a first record is added, so
    // categories without data cost almost nothing.
    sums_.assign(categoryNames_.size(), {});
    if (param.baseReport.empty()) return;
    baseReport_ = std::make_unique<TextOutputFile>(param.baseReport);
    if (!baseReport_->isOpen() || !baseReport_->write(BASE_REPORT_HEADER)) {
        // Saved before the file object is destroyed, because closing it could change errno.
        const int error = errno;
        baseReport_.reset();
        throw RuntimeError(errorMessage("%s: Failed to open file %s: %s\n", name().c_str(), param.baseReport.c_str(),
                                        strerror(error)));
    }
}

// Changes the totals, the summed curves and the report without a lock, so calls must not overlap.
// Report rows and records keep the order in which the shards are merged.
void ContaminationAssessment::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    if (context()->mode == MODE_HELP) return;
    // A null result, or one of another type, is ignored.
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard) return;
    // The shard's name is the path of a temporary file with its report rows. It is copied to the
    // end of the report and then deleted, but stays on disk when opening or appending fails.
    if (baseReport_ && !shard->name.empty()) {
        const int fd = open(shard->name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            perror(shard->name.c_str());
            throw RuntimeError(name() + ": failed to open temp file");
        }
        const TextOutputFile::AppendStatus status = baseReport_->append(fd);
        // Taken before close(), which may overwrite it.
        const int error = errno;
        close(fd);
        if (status != TextOutputFile::AppendStatus::OK)
            throw RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                            shard->name.c_str(), strerror(error)));
        (void)unlink(shard->name.c_str());
    }
    all_->bases += shard->bases;
    all_->populationSites += shard->populationSites;
    all_->chosenSites += shard->chosenSites;
    all_->evaluatedSites += shard->evaluatedSites;
    all_->recordCount += shard->recordCount;
    for (size_t k = 0; k < shard->records.size(); ++k) {
        std::vector<double>& sums = sums_[k];
        for (ContaminationData& record : shard->records[k]) {
            // A record trimming cannot remove adds its curve now.
            if (record.p < param.trimThresh && !record.bins.empty()) {
                // The first curve added gives the sum its length, one value per grid point; each
                // record's curve must have at least as many.
                if (sums.empty()) sums.assign(size_t(gridSize), 0.0);
                for (size_t j = 0; j < sums.size(); ++j) sums[j] += record.bins[j];
                // Swapping with an empty vector gives the memory back, while clear() would keep
                // the capacity. The empty curve also tells estimate() that this record is already
                // in the sum.
                std::vector<double>().swap(record.bins);
            }
            // The record itself is kept even without its curve, since its counts and p are still
            // needed for the base total, the sort and the trim limit.
            all_->records[k].push_back(std::move(record));
        }
    }
}

// Must follow the last merge(), because trimming needs the complete list of sites. It ends by
// closing the outputs and releasing the collected data.
void ContaminationAssessment::finish() {
    if (context()->mode == MODE_HELP) return;
    table_ = std::make_unique<TextOutputFile>(output);
    if (!table_->isOpen()) {
        const int error = errno;
        table_.reset();
        throw RuntimeError(
            errorMessage("%s: Failed to open file %s: %s\n", name().c_str(), output.c_str(), strerror(error)));
    }
    table_->printf("%s", TABLE_HEADER);
    // The three counts are tested from the widest to the narrowest, so the message names the first
    // stage that left no site.
    if (all_->populationSites == 0)
        endWithoutEstimate(formatText("no valid site having variant for population %s in %s", param.population.c_str(),
                                      param.popVcf.c_str()));
    if (all_->chosenSites == 0)
        endWithoutEstimate("no valid hom variant site from genotype vcf " + param.genotypeVcf);
    if (all_->evaluatedSites == 0) endWithoutEstimate("no valid site with enough read coverage");
    int lines = 0;
    // A category without an estimate only logs a warning and gets no line. The run fails only when
    // no category yields one.
    for (size_t k = 0; k < categoryNames_.size(); ++k) lines += estimate(k) ? 1 : 0;
    if (lines == 0) endWithoutEstimate("no category has enough valid bases for an estimate");
    closeOutputs();
}

// Works in four steps: check that there is enough data, trim the most suspicious sites, complete
// the summed curve, and read the estimate and its interval from it. Returns false, after a
// warning, when the category has too little data.
bool ContaminationAssessment::estimate(size_t k) {
    const std::string& category = categoryNames_[k];
    // Moved out, so the memory is freed on return and each category can be estimated only once.
    std::vector<ContaminationData> records = std::move(all_->records[k]);
    std::vector<double> sums = std::move(sums_[k]);
    if (records.empty()) {
        logger().warn(formatText("no valid sites for category %s", category.c_str()).c_str());
        return false;
    }
    int64_t total = 0;
    for (const ContaminationData& r : records) total += int64_t(r.basesMatching + r.basesMismatching);
    // Matching and mismatching bases both count. With the default of 500, a total of 499 is
    // refused and 500 is accepted.
    if (total < param.minBaseCount) {
        logger().warn(formatText("cnt of total valid bases (%lld) is smaller than %lld for category %s",
                                 static_cast<long long>(total), static_cast<long long>(param.minBaseCount),
                                 category.c_str())
                          .c_str());
        return false;
    }
    const bool trace = (debugLevel & 2) != 0;
    if (trace) {
        fprintf(stderr, "site_results:\n");
        for (const ContaminationData& r : records) printRecord("", r);
    }
    // Highest p first, so the sites to trim are at the front. The stable sort leaves equal values
    // in merge order, which settles which of them is trimmed when the limit falls between them.
    std::stable_sort(records.begin(), records.end(),
                     [](const ContaminationData& a, const ContaminationData& b) { return a.p > b.p; });
    const size_t limit = trimLimit(records.size(), param.trimFrac);
    size_t trimmed = 0;
    // A site is dropped only while both the limit and the threshold allow it. With limit 2,
    // threshold 0.95 and p values 0.99, 0.97, 0.96 and 0.40, the first two go; the third stays
    // although it is above the threshold.
    while (trimmed < limit && records[trimmed].p >= param.trimThresh) {
        const ContaminationData& r = records[trimmed];
        if (trace)
            fprintf(stderr,
                    "Trimming ContaminationData{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, "
                    "mismatchFraction=%1.1f, p=%1.13f} with p(f>=0.5) >= %1.2f with a value of  %1.13f\n",
                    r.contig, r.position + 1, (unsigned long)r.basesMatching, (unsigned long)r.basesMismatching,
                    double(r.basesMismatching) / double(r.basesMatching + r.basesMismatching), r.p,
                    param.trimThresh, r.p);
        ++trimmed;
    }
    // Still empty when merge() added no curve, that is, when every record reached the threshold.
    if (sums.empty()) sums.assign(size_t(gridSize), 0.0);
    for (size_t i = trimmed; i < records.size(); ++i) {
        const ContaminationData& r = records[i];
        if (trace) printRecord("accumulate ", r);
        // Adds only the curves merge() held back. Records already summed have an empty curve and
        // pass through without being counted twice; in the example above only the record with 0.96
        // adds anything here.
        for (size_t j = 0; j < r.bins.size(); ++j) sums[j] += r.bins[j];
    }
    // Counts every site left after trimming, including those whose curves were added during
    // merge().
    const int sites = int(records.size() - trimmed);
    records.clear();
    records.shrink_to_fit();
    double weightTotal = 0;
    // The sum is normalised in place, and the interval below is taken from these normalised
    // weights. The returned index m is the grid point reported as the estimate.
    const size_t m = normaliseWeights(sums, weightTotal);
    if (trace) {
        fprintf(stderr, "total=%3.6f maxIndex=%lu normalized bins:\n", weightTotal, (unsigned long)m);
        for (double w : sums) fprintf(stderr, "%3.6f\t", w);
        fprintf(stderr, "\n");
    }
    const GridInterval interval = contaminationInterval(sums, m);
    const double contamination = gridPercent(gridSize, m);
    // The percentage falls as the grid index rises, so the upper index gives the low end of the
    // interval and the lower index the high end.
    const double low = gridPercent(gridSize, interval.hi), high = gridPercent(gridSize, interval.lo);
    // The population fit is not computed, so its column holds a fixed "n/a".
    const std::string line = formatText("%s\t%s\t%s\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d\n", category.c_str(),
                                        param.population.c_str(), "n/a", contamination, high - low, low, high, sites);
    if (!table_->write(line))
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s: %s\n", name().c_str(), output.c_str(), strerror(errno)));
    if (trace) fputs(line.c_str(), stderr);
    return true;
}

// Each file is kept only after its finish() has succeeded; a failure throws before keep() is
// reached. The readers and totals are released afterwards, so no merge() may follow.
void ContaminationAssessment::closeOutputs() {
    for (std::unique_ptr<TextOutputFile>* slot : {&table_, &baseReport_}) {
        // Moving the file out empties the member first, so the object is destroyed on leaving the
        // loop body, also when an exception is thrown. The slot is null when no base report was
        // requested.
        std::unique_ptr<TextOutputFile> file = std::move(*slot);
        if (!file) continue;
        if (!file->finish())
            throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", name().c_str(), file->path().c_str(),
                                            strerror(errno)));
        file->keep();
    }
    all_.reset();
    sums_.clear();
    popReader.reset();
    genotypeReader.reset();
}

// Does not return, which is why finish() can call it without a return statement of its own.
void ContaminationAssessment::endWithoutEstimate(const std::string& reason) {
    // The table stays unfinished: the driver removes it with the run's
    // other outputs.
    throw RuntimeError(
        errorMessage("%s: %s: no contamination estimate can be made\n", name().c_str(), reason.c_str()));
}

// Counts capacities instead of sizes, as that is what the vectors really hold. The curves
// dominate: at the finest precision one of 10,001 points takes 80,008 bytes.
int64_t ContaminationAssessment::Result::memoryUsage() const {
    int64_t bytes = int64_t(sizeof(*this)) + int64_t(name.capacity());
    for (const std::vector<ContaminationData>& list : records) {
        bytes += int64_t(list.capacity() * sizeof(ContaminationData));
        for (const ContaminationData& r : list) bytes += int64_t(r.bins.capacity() * sizeof(double));
    }
    return bytes;
}
