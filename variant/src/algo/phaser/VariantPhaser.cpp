// VariantPhaser: options, construction checks, the output headers, init and
// finish.
#include "algo/phaser/VariantPhaser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "algo/CommandLineHeader.h"
#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

using namespace PHASER;

namespace {

// Only the diploid method phases; a few more sets are refused by the region
// step, anything beyond is no ploidy a sample has.
constexpr int64_t MAX_PLOIDY = 64;

// A region is phased whole, with its events and reads in memory: the default
// is 100 Mb, and the bound holds the longest assembled chromosomes in one.
constexpr int64_t MAX_REGION_SIZE = 1000000000;

// Every row takes a value; only vcf is listed in the usage.
const AlgoOption PHASER_OPTIONS[] = {
    {"read_flag_mask", required_argument, 0, nullptr},
    {"var_type", required_argument, 0, nullptr},
    {"vcf", required_argument, 'v', "input vcf file"},
    {"ploidy", required_argument, 0, nullptr},
    {"call_conf", required_argument, 0, nullptr},
    {"max_region_size", required_argument, 0, nullptr},
    {"min_region_link", required_argument, 0, nullptr},
    {"trust_input_gt", required_argument, 0, nullptr},
    {"prune_factor", required_argument, 0, nullptr},
    {"prune_ratio", required_argument, 0, nullptr},
    {"min_phase_depth", required_argument, 0, nullptr},
    {"min_phase_depth_ratio", required_argument, 0, nullptr},
    {"min_phase_relative_ratio", required_argument, 0, nullptr},
    {"max_poor_depth_ratio", required_argument, 0, nullptr},
    {"ignore_del_len", required_argument, 0, nullptr},
    {"out_bed", required_argument, 0, nullptr},
    {"output_bed_tag", required_argument, 0, nullptr},
    {"out_ext", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* const USAGE =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
    "output.vcf[.gz]\n\n";

// The level `dbgloc` asks for: 1, or the number after its first '#'.
int debugLevelFrom(const char* dbgloc) {
    const char* hash = strchr(dbgloc, '#');
    return hash ? atoi(hash + 1) : 1;
}

// The contigs of the header's first assembly group.
std::vector<Contig> headerContigs(const VCFHeader& header) {
    const VCFHeader::ContigGroups groups = header.getContigs();
    return groups.empty() ? std::vector<Contig>{} : groups.begin()->second;
}

}  // namespace

VariantPhaser::VariantPhaser(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "VariantPhaser") {
    AlgoOptionTable table;
    table.addTable(PHASER_OPTIONS);
    table.setUnknownOptionText("unknown option");
    bindOptions(table);
    if (showHelp(table, formatText(USAGE, name().c_str(), name().c_str()))) return;

    // The quoted segment text, unquoted: the header line carries it bare.
    commandLine_ = algoCommandLine(*context, argc, argv);
    commandLine_ = commandLine_.substr(1, commandLine_.size() - 2);

    VariantPhaserOptions& o = options_;
    // read_flag_mask, the one option left to the handler, edits the mask it
    // was given.
    parseOptions(table, argc, argv, [&](const std::string&, const char* value) {
        o.read_flag_mask =
            int32_t(parseReadFlagMask(uint32_t(o.read_flag_mask), value ? value : "", uint32_t(o.fixed_flag_bits)));
    });
    o.trust_input_gt = trustInputGt_ != 0;
    o.output_bed_tag = outputBedTag_ != 0;
    output_ = singleOutput(argc, argv, optind);
    if (input_.empty()) throw InvalidArgument(name() + ": missing input file");
    requireReferenceAndReads();

    vcfcache_ = std::make_unique<VCFCache>(input_, GenomeIndex::Param{});
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> byName;
    context->reference->getContigs(contigs, byName);
    // The records must lie on the reference: a VCF of another assembly would
    // come out empty, every record outside the traversed contigs.
    const std::vector<Contig>& recordContigs = vcfcache_->getContigs();
    const bool onReference = std::any_of(recordContigs.begin(), recordContigs.end(), [&](const Contig& contig) {
        return contig.name && byName.count(contig.name);
    });
    if ((!recordContigs.empty() && !onReference) || !vcfcache_->checkContigs(contigs, byName, false))
        throw InvalidArgument(name() + ": contigs in vcf " + input_ + " are not compatible with the reference");
    vcfcache_->getHeader(header_);
    if (header_.samples().size() != 1) throw InvalidArgument(name() + ": only support single sample in vcf " + input_);
    checkVcfSample();
    addCommandLineHeader(header_, name(), commandLine_);
    header_.addFormat("PS", "1", "Integer", "\"Phase set identifier\"");

    if (const char* dbgloc = getenv("dbgloc")) debugLevel = debugLevelFrom(dbgloc);
}

VariantPhaser::~VariantPhaser() = default;

void VariantPhaser::checkVcfSample() const {
    // The genotypes phased are those of the reads' sample.
    const std::string& sample = header_.samples().front();
    std::vector<std::string> readSamples;
    const BAMHeader* bam = context()->readCache->header;
    const std::vector<ReadGroup> none;
    for (const ReadGroup& group : bam ? bam->readGroups : none)
        if (group.sample && *group.sample) readSamples.emplace_back(group.sample);
    if (!readSamples.empty() && std::find(readSamples.begin(), readSamples.end(), sample) == readSamples.end())
        throw InvalidArgument(name() + ": sample \"" + sample + "\" of vcf " + input_ +
                              " is not present in the bam file");
}

void VariantPhaser::bindOptions(AlgoOptionTable& table) {
    VariantPhaserOptions& o = options_;
    constexpr Range COUNT{0, INT32_MAX};
    constexpr RealRange NON_NEGATIVE{0, std::numeric_limits<double>::max()};
    table.bind("ploidy", o.ploidy, Range{1, MAX_PLOIDY}).faultText([](const OptionFault& fault) {
        return fault.owner + ": invalid ploidy " + fault.value;
    });
    table.bind("call_conf", o.call_conf, NON_NEGATIVE);
    table.bind("max_region_size", o.max_region_size, Range{1, MAX_REGION_SIZE});
    table.bind("min_region_link", o.min_region_link, COUNT);
    table.bind("trust_input_gt", trustInputGt_);
    table.bind("prune_factor", o.prune_factor, COUNT);
    table.bind("prune_ratio", o.prune_ratio, NON_NEGATIVE);
    table.bind("min_phase_depth", o.min_phase_depth, COUNT);
    table.bind("min_phase_depth_ratio", o.min_phase_depth_ratio, NON_NEGATIVE);
    table.bind("min_phase_relative_ratio", o.min_phase_relative_ratio, NON_NEGATIVE);
    table.bind("max_poor_depth_ratio", o.max_poor_depth_ratio, NON_NEGATIVE);
    // A negative length keeps every deletion.
    table.bind("ignore_del_len", o.ignore_del_len);
    table.bind("output_bed_tag", outputBedTag_);
    table.bind("var_type", o.var_type, Choices<int32_t>{{"SNP", 1}, {"INDEL", 2}, {"BOTH", 3}, {"ALL", 3}})
        .ignoreCase()
        .faultText([](const OptionFault& fault) { return fault.owner + ": unknown variant type " + fault.value; });
    table.bind("vcf", input_).input();
    table.bind("out_bed", outBed_);
    table.bind("out_ext", outExt_);
}

std::vector<AlgoOutputFile> VariantPhaser::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    for (const std::string* vcf : {&output_, &outExt_}) {
        if (vcf->empty()) continue;
        files.push_back({*vcf, ""});
        files.push_back({indexPathOf(*vcf), *vcf});
    }
    if (!outBed_.empty()) files.push_back({outBed_, ""});
    return files;
}

void VariantPhaser::init() {
    Algo::init();
    if (context()->mode == MODE_HELP) return;
    engineVcf_ = std::make_unique<VCFCache>(input_, GenomeIndex::Param{});
    const std::vector<Contig> contigs = headerContigs(header_);
    writer_ = std::make_unique<VCFWriter>(name());
    writer_->open(output_);
    if (!contigs.empty()) writer_->genomeIndex()->setContigs(contigs);
    // BGZF blocks of both VCFs are compressed on the pool while the merge thread goes on.
    const bool async = context()->pool && context()->pool->threadCount() >= 2;
    if (async) (void)writer_->setAsync(context()->pool);
    writer_->writeHeader(header_);

    if (!outExt_.empty()) {
        VCFHeader ext;
        ext.addSample(header_.samples().front());
        for (const char* id : {"GT", "PS"}) {
            const char *number, *type, *description;
            if (header_.getFormatDef(id, &number, &type, &description))
                ext.addFormat(id, number ? number : ".", type ? type : "String", description ? description : "\"\"");
        }
        ext.addContigs(contigs, nullptr);
        extWriter_ = std::make_unique<VCFWriter>(name());
        extWriter_->open(outExt_);
        if (!contigs.empty()) extWriter_->genomeIndex()->setContigs(contigs);
        if (async) (void)extWriter_->setAsync(context()->pool);
        extWriter_->writeHeader(ext);
    }

    if (!outBed_.empty()) {
        bedFile_ = std::make_unique<TextOutputFile>(outBed_);
        if (!bedFile_->isOpen()) throw RuntimeError(name() + ": fail to open out_bed file " + outBed_);
    }
    unphasedRegions_.clear();
}

void VariantPhaser::finish() {
    if (context()->mode == MODE_HELP) return;
    if (currTailBlock_) {
        switchOutputContig(currTailBlock_->chr);
        writeOutPhaseBlock(*currTailBlock_);
        currTailBlock_.reset();
    }
    for (const UnphasedRegion& region : unphasedRegions_) {
        if (!region.contig || region.s >= region.e) continue;
        switchOutputContig(region.contig);
        writeUnphasedRange(region.contig, region.s, region.e);
    }
    unphasedRegions_.clear();
    vcfcache_.reset();
    engineVcf_.reset();
    // Every write that can fail comes before the first output is moved into
    // place, so a failure leaves none of them.
    if (bedFile_) {
        for (const PhaseBedEntry& entry : bedEntries_) printBedEntry(entry);
        bedEntries_.clear();
        if (!bedFile_->finish())
            throw RuntimeError(
                errorMessage("%s: Failed to write to file %s: %s\n", name().c_str(), outBed_.c_str(), strerror(errno)));
    }
    if (extWriter_) extWriter_->close();
    writer_->close();
    if (bedFile_) bedFile_->keep();
    bedEntries_.clear();
}

std::unique_ptr<Algo::Engine> VariantPhaser::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}
