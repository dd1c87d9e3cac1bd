/*
 * Compares a VCF of calls with dbSNP and writes a summary table and a per-sample table. The
 * constructor parses the options, creates the outputs and loads both VCFs. Each engine then clears
 * its counters in begin, matches calls against dbSNP sites window by window in exec, and hands
 * over its counts through result. merge adds these to the algorithm's totals, and finish derives
 * the ratios once and writes the rows. When only help was asked for, the paths and files stay
 * unset, and outputFiles and finish do nothing.
 */
#include "algo/metrics/vc/CollectVCMetrics.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>

#include "algo/AlgoOption.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

const AlgoOption VC_OPTIONS[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"vcf", required_argument, 'v', "Input VCF file for analysis"},
    {nullptr, 0, 0, nullptr},
};

const char* const USAGE =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] --vcf/-v "
    "input.vcf \\\n         --dbsnp/-d dbsnp.vcf outputPrefix\n\n";

}  // namespace

CollectVCMetrics::CollectVCMetrics(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "CollectVCMetrics") {
    AlgoOptionTable table;
    table.addTable(VC_OPTIONS);
    std::string vcfPath, dbsnpPath;
    table.bind("vcf", vcfPath).input();
    table.bind("dbsnp", dbsnpPath).input();
    char usage[512];
    snprintf(usage, sizeof usage, USAGE, name().c_str(), name().c_str());
    if (showHelp(table, usage)) return;

    // Taken before the options are parsed, because GNU getopt may reorder argv while it works.
    const std::string line1 = MetricsTextFile::commandLine(context->commandLine, argc, argv, false);
    parseOptions(table, argc, argv);
    // Both VCFs have their contigs checked once read.
    for (const std::string* path : {&vcfPath, &dbsnpPath})
        if (!path->empty()) checkVcfOption(*path, false);
    // optind points past the options only once parseOptions has run, so the output prefix cannot
    // be read earlier.
    const std::string prefix = singleOutput(argc, argv, optind);
    if (!context->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
    summaryPath_ = prefix + ".variant_calling_summary_metrics";
    detailPath_ = prefix + ".variant_calling_detail_metrics";
    for (auto [path, file] : {std::make_pair(&summaryPath_, &summaryFile_), std::make_pair(&detailPath_, &detailFile_)}) {
        try {
            *file = std::make_unique<MetricsTextFile>(name(), *path);
        } catch (const InvalidArgument&) {
            throw InvalidArgument(name() + ": cannot open file " + *path + ", " + strerror(errno));
        }
    }
    summaryFile_->write("#BrevantoCommandLine: " + line1 + "\n");
    detailFile_->write("#BrevantoCommandLine: " + line1 + "\n");
    if (dbsnpPath.empty()) throw InvalidArgument(name() + ": no reference dbSNP file");
    if (vcfPath.empty()) throw InvalidArgument(name() + ": no vcf file for analysis");
    calls_ = std::make_unique<VCFCache>(vcfPath, GenomeIndex::Param{});
    dbsnp_ = std::make_unique<VCFCache>(dbsnpPath, GenomeIndex::Param{});
    VCFHeader header;
    calls_->getHeader(header);
    // Needs calls_ to be open, since the contigs come from that reader.
    checkCallsFile(vcfPath);
    samples_ = header.samples();
    // One record per header sample, in header order; finish pairs perSample_[i] with samples_[i].
    perSample_.assign(samples_.size(), VariantCallCounts());
}

CollectVCMetrics::~CollectVCMetrics() = default;

void CollectVCMetrics::checkCallsFile(const std::string& path) {
    refuseGvcf(path, "vcf");
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> known;
    context()->reference->getContigs(contigs, known);
    for (const Contig& contig : calls_->getContigs())
        if (contig.name && !known.count(contig.name))
            throw InvalidArgument(name() + ": contig " + contig.name + " of " + path + " is not in the reference");
}

std::vector<AlgoOutputFile> CollectVCMetrics::outputFiles() const {
    if (summaryPath_.empty()) return {};
    return {{summaryPath_, ""}, {detailPath_, ""}};
}

std::unique_ptr<Algo::Engine> CollectVCMetrics::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// The summary uses add, which leaves out the het and hom-var counts, as these are kept per sample
// only. Sample records are matched by index, and a result of another type is ignored.
void CollectVCMetrics::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    const auto* own = dynamic_cast<const Result*>(result.get());
    if (!own) return;
    summary_.add(own->summary);
    for (size_t i = 0; i < perSample_.size() && i < own->perSample.size(); ++i) perSample_[i].addSample(own->perSample[i]);
}

// The derived columns are computed here because ratios cannot be added across shards. Releasing
// the files at the end makes a second call return at once.
void CollectVCMetrics::finish() {
    if (!summaryFile_) return;
    summary_.finalize();
    for (VariantCallCounts& counts : perSample_) counts.finalizeSample();
    summaryFile_->writeTable(VARIANT_SUMMARY_HEADER, {formatSummaryRow(summary_)});
    summaryFile_->close();
    std::vector<std::string> rows;
    for (size_t i = 0; i < samples_.size(); ++i) rows.push_back(formatDetailRow(perSample_[i], samples_[i]));
    detailFile_->writeTable(VARIANT_DETAIL_HEADER, rows);
    detailFile_->close();
    summaryFile_.reset();
    detailFile_.reset();
}

// ---- Engine -----------------------------------------------------------------

CollectVCMetrics::Engine::Engine(const DriverContext* context, CollectVCMetrics* algo)
    : Algo::Engine(context, algo),
      owner_(algo),
      calls_(std::make_unique<VCFCache>(algo->calls())),
      dbsnp_(std::make_unique<VCFCache>(algo->dbsnp())) {}

CollectVCMetrics::Engine::~Engine() = default;

// The counters start from zero for each shard, otherwise merge would add the counts of an earlier
// shard again.
void CollectVCMetrics::Engine::begin() {
    Algo::Engine::begin();
    calls_->setContig(context->shard.contig);
    dbsnp_->setContig(context->shard.contig);
    summary_ = VariantCallCounts();
    perSample_.assign(owner_->sampleCount(), VariantCallCounts());
}

void CollectVCMetrics::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    start = windowEnd;
    if (windowEnd <= windowStart) return;
    const uint32_t threshold = readStartThreshold(context->shard, windowStart);
    std::vector<VCFCache::Event*> calls, known;
    calls_->advance(windowStart, windowEnd);
    calls_->query(windowStart, windowEnd, calls);
    // Without calls there is nothing to look up, so the dbSNP reader is not moved for this window.
    // It catches up at the next window that holds calls.
    if (calls.empty()) return;
    dbsnp_->advance(windowStart, windowEnd);
    dbsnp_->query(windowStart, windowEnd, known);
    for (const VCFCache::Event* call : calls) {
        // The query can return calls that start ahead of this window; those below the threshold
        // are skipped here.
        if (call->pos < int64_t(threshold)) continue;
        bool inDbSnp = false, indelInDbSnp = false;
        for (const VCFCache::Event* site : known) {
            // Stopping at the first later site relies on the dbSNP records being in position
            // order.
            if (site->pos > call->pos) break;
            // The tests below compare the whole set of type bits, so a dbSNP record that mixes SNP
            // and indel alleles matches neither.
            const int type = dbsnpRecordType(*site);
            if (site->pos == call->pos) {
                inDbSnp = inDbSnp || type == TYPE_SNP;
                indelInDbSnp = indelInDbSnp || type == TYPE_INDEL;
            } else if (call->pos < site->end && type == TYPE_INDEL) {
                indelInDbSnp = true;
            }
        }
        countVariantRecord(*call, inDbSnp, indelInDbSnp, summary_, perSample_);
    }
}

std::unique_ptr<Algo::Result> CollectVCMetrics::Engine::result() {
    return std::make_unique<Result>(summary_, perSample_);
}
