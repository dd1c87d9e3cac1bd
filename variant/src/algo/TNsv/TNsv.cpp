/*
 * Sets up the evidence run and turns the engines' per-shard text files into two sorted files.
 * Either constructor fills the parameters and sample names, then checkReadGroups maps the names to
 * the sample indexes that the engines compare reads with. init settles the output paths and builds
 * one sorter per evidence kind; merge feeds each shard's files to them, and finish writes and
 * drops them. When init finds no output path there are no sorters, and merge and finish then do
 * nothing.
 */
#include "algo/TNsv/TNsv.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "algo/TNsv/evidence/SvEvidenceRecord.h"
#include "algo/TempFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfSorter.h"

namespace {

// The table only says that an option takes a value. That the two evidence outputs must be given is
// enforced by the constructor after parsing.
const AlgoOption TNSV_OPTIONS[] = {
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"max_locus_gap", required_argument, 0, "Largest distance of clip breakpoints joined in one cluster (default: 0)"},
    {"min_read_support", required_argument, 0, "Minimum clip reads of a position cluster (default: 3)"},
    {"max_seq_padding", required_argument, 0, "Sequence padding (default: 150)"},
    {"min_mut_len", required_argument, 0, "Minimum clipped length of a breakpoint (default: 10)"},
    {"init_min_read_support", required_argument, 0, "Minimum reads of a clip consensus (default: 1)"},
    {"min_maq_sv", required_argument, 0, "Minimum mapping quality of pair evidence (default: 6)"},
    {"data_tmp_output", required_argument, 0, "Clip evidence output (required)"},
    {"bam_tmp_output", required_argument, 0, "Accepted, no effect"},
    {"mate_tmp_output", required_argument, 0, "Pair evidence output (required)"},
    {"read_flag_mask", required_argument, 0, "Read flag mask"},
    {nullptr, 0, 0, nullptr},
};

// "%s: Invalid %s value %s.\n" for a text that is no number, "%s: %s value
// %s is %s.\n" for one outside the 32-bit range.
std::string integerFaultText(const OptionFault& fault) {
    if (!fault.outOfRange)
        return errorMessage("%s: Invalid %s value %s.\n", fault.owner.c_str(), fault.option.c_str(),
                            fault.value.c_str());
    // The limits are read from the option's own spec, so a message about max_locus_gap or
    // max_seq_padding shows its tighter upper limit.
    const std::string range =
        "out of range [" + std::to_string(fault.spec->range.low) + ", " + std::to_string(fault.spec->range.high) + "]";
    return errorMessage("%s: %s value %s is %s.\n", fault.owner.c_str(), fault.option.c_str(), fault.value.c_str(),
                        range.c_str());
}

}  // namespace

TNsv::TNsv(const DriverContext* context, int argc, char** argv) : Algo(context, argc > 0 ? argv[0] : "TNsv") {
    AlgoOptionTable table;
    table.addTable(TNSV_OPTIONS);
    table.setUnknownOptionText("unknown option ");
    table.bind("normal_sample", normalSample);
    table.bind("tumor_sample", tumorSample);
    SvEvidenceParams& p = params;
    // Only the first entry spells out the pair type. The list's element type is deduced from it,
    // and the braces after it convert to that type, so a new option can be added as plain braces.
    for (const auto& [option, field] : {std::pair<const char*, int32_t*>{"min_read_support", &p.min_read_support},
                                        {"min_mut_len", &p.min_mut_len},
                                        {"init_min_read_support", &p.init_min_read_support},
                                        {"min_maq_sv", &p.min_maq_sv}})
        table.bind(option, *field).faultText(integerFaultText);
    // These two have an upper limit below the plain integer options, while the lower one stays
    // INT32_MIN, so negative values pass the parser.
    table.bind("max_locus_gap", p.max_locus_gap, Range{INT32_MIN, SV_MAX_LOCUS_GAP}).faultText(integerFaultText);
    table.bind("max_seq_padding", p.max_seq_padding, Range{INT32_MIN, SV_MAX_SEQ_PADDING}).faultText(integerFaultText);
    // Takes the value of the option without effect. It must live until parseOptions has run, since
    // the table is bound to it.
    std::string ignored;
    table.bind("data_tmp_output", dataTmpOutput);
    table.bind("bam_tmp_output", ignored);
    table.bind("mate_tmp_output", mateTmpOutput);
    table.bind("read_flag_mask", readFlagMaskText);
    const std::string usage = "Usage for " + name() +
                              ":\n  driver -r reference.fasta -i tumor.bam [-i normal.bam] [driver_options] --algo " +
                              name() + " --tumor_sample NAME [--normal_sample NAME] [algo_options] output\n\n";
    // Help ends the constructor before any parsing or sample check. The output path stays empty,
    // which init and outputFiles take as nothing to do.
    if (showHelp(table, usage)) return;
    parseOptions(table, argc, argv);
    // optind is moved past the options by the parsing, so the output word can be picked only after
    // parseOptions.
    outputPath = singleOutput(argc, argv, optind);
    // The evidence goes into the two files alone; names made up in the run
    // directory would be removed with it, and the run would end with no
    // result.
    if (dataTmpOutput.empty() || mateTmpOutput.empty())
        throw InvalidArgument(name() + ": --data_tmp_output and --mate_tmp_output are required: the evidence files " +
                              "are written there, not under the output name " + outputPath);
    checkReadGroups();
}

// The owner's paths are taken as they come, without the stand-alone constructor's demand for both
// evidence outputs; init makes up a name for one left empty.
TNsv::TNsv(const DriverContext* context, const std::string& name, const SvEvidenceParams& block,
           const OwnerSetup& setup)
    : Algo(context, name.c_str()),
      params(block),
      readFlagMaskText(setup.readFlagMaskText),
      svType(setup.svType),
      tumorSample(setup.tumorSample),
      normalSample(setup.normalSample),
      outputPath(setup.output),
      mateTmpOutput(setup.mateTmpOutput),
      dataTmpOutput(setup.dataTmpOutput) {
    // Runs last because it reads the mask text and the sample names set above.
    checkReadGroups();
}

// Defined here, where VcfSorter is a complete type, as the unique_ptr members need. Members are
// destroyed in reverse order of declaration, so the sorters, which may still write then, go before
// the contigs they refer to. Keep contigs declared ahead of them.
TNsv::~TNsv() = default;

void TNsv::checkReadGroups() {
    // An owner's block may arrive with mask values of its own, so both fields are set anew before
    // the mask text is applied.
    params.readFlagMask = DEFAULT_READ_FLAG_MASK;
    params.readFlagMaskFixed = READ_FLAG_FIXED;
    params.readFlagMask = parseReadFlagMask(DEFAULT_READ_FLAG_MASK, readFlagMaskText.c_str(), READ_FLAG_FIXED);
    requireReferenceAndReads();
    for (const ReadGroup& group : context()->readCache->header->readGroups) {
        const int32_t index = group.sampleIndex;
        // Several read groups may share a sample. With sample indexes 0, 0, 1 the second group is
        // skipped here, while a new index under a name already matched is an error below.
        if (index == tumorSampleIndex || index == normalSampleIndex) continue;
        // A std::string must not be built from a null pointer, so a group without a sample name is
        // compared as an empty one.
        const std::string sample = group.sample ? group.sample : "";
        // The tumor name is tested first. If both names are equal, the normal index stays -1 and
        // the check after the loop throws.
        if (sample == tumorSample) {
            if (tumorSampleIndex >= 0) throw InvalidArgument(name() + ": multiple tumor sample id");
            tumorSampleIndex = index;
        } else if (sample == normalSample) {
            if (normalSampleIndex >= 0) throw InvalidArgument(name() + ": multiple normal sample id");
            normalSampleIndex = index;
        } else {
            throw InvalidArgument(name() + ": unmatched sample name");
        }
    }
    if (tumorSampleIndex < 0) throw InvalidArgument(name() + ": tumor sample id not initialized");
    // The normal sample is optional: its index may stay -1, but only when no name was given.
    if (!normalSample.empty() && normalSampleIndex < 0)
        throw InvalidArgument(name() + ": normal sample id not initialized");
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
}

// Each evidence path gives two entries, the file itself and its index, the latter naming the file
// it belongs to. Paths that are still empty are left out.
std::vector<AlgoOutputFile> TNsv::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (context()->mode == MODE_HELP || outputPath.empty()) return files;
    for (const std::string* path : {&dataTmpOutput, &mateTmpOutput}) {
        if (path->empty()) continue;
        files.push_back({*path, ""});
        files.push_back({indexPathOf(*path), *path});
    }
    return files;
}

// The contigs are handed over by reference, so init must have filled them before this call and
// they must not change while the sorter lives.
std::unique_ptr<VcfSorter> TNsv::makeSorter(const std::string& path, bool data) {
    auto sorter = std::make_unique<VcfSorter>(
        name(), contigs, path, SORT_CHUNK_RECORDS, SORT_FILE_COUNT,
        [](const std::string& dir, const std::string& file) { return tempfile(dir, file, 0).path(); });
    sorter->pool = context()->pool;
    sorter->tmpDir = context()->runDir;
    VCFHeader header;
    addSvEvidenceHeaderLines(header, data, contigs);
    // The samples tie the file to its inputs: partials of other samples are
    // not merged with it.
    const std::string samples = "tumor=" + tumorSample + ",normal=" + normalSample;
    // Without a normal sample the value ends in an empty part, such as "tumor=T1,normal=".
    header.addMeta(SV_EVIDENCE_SAMPLES_KEY, samples.c_str());
    sorter->setHeader(header);
    return sorter;
}

void TNsv::init() {
    Algo::init();
    if (outputPath.empty()) return;
    const std::string& runDir = context()->runDir;
    // Reached with an empty path only when an owner left it out, as the stand-alone constructor
    // insists on both.
    if (dataTmpOutput.empty()) dataTmpOutput = tempfile(runDir, outputPath + ".data.vcf.gz", 7).path();
    if (mateTmpOutput.empty()) mateTmpOutput = tempfile(runDir, outputPath + ".mat.vcf.gz", 7).path();
    // Must come before makeSorter, which uses the contigs for the sorter and for the header lines.
    contigs = context()->readCache->header->contigs;
    dataSorter = makeSorter(dataTmpOutput, true);
    mateSorter = makeSorter(mateTmpOutput, false);
}

// An empty path means the shard had no evidence of this kind. The file is deleted only after
// readFile has returned, so it is still there if reading throws.
void TNsv::feed(VcfSorter& sorter, const std::string& path) {
    if (path.empty()) return;
    sorter.readFile(path);
    unlink(path.c_str());
}

// The cast gives null both for a missing result and for one of another type. Testing one sorter is
// enough, since init builds the two together.
void TNsv::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard || !dataSorter) return;
    feed(*dataSorter, shard->dataPath);
    feed(*mateSorter, shard->matePath);
}

void TNsv::finish() {
    for (std::unique_ptr<VcfSorter>* sorter : {&dataSorter, &mateSorter}) {
        if (!*sorter) continue;
        (*sorter)->finish();
        // Dropping the sorter at once makes a second finish harmless and leaves nothing for the
        // destructor to write.
        sorter->reset();
    }
}

// The engine keeps a reference to this object, which must therefore outlive it.
std::unique_ptr<Algo::Engine> TNsv::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}
