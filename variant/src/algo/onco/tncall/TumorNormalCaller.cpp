/*
 * Holds the setup, shard merge and output handling common to the tumor-normal callers. Options are
 * bound or scanned first; then the samples are chosen from the read groups and the side outputs
 * prepared, with the haplotype BAM writer built in one step and opened in a later one. Each
 * shard's result passes through merge, which hands the VCF part to the base and then adds the BAM
 * records and area-info rows. finish closes what was opened. A null hapBamWriter or areaInfoFile
 * means that output was not requested, and the later steps test those pointers rather than the
 * options.
 */
#include "algo/onco/tncall/TumorNormalCaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/TextOutputFile.h"
#include "algo/vcall/core/DebugOutput.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/read/ReadCache.h"

// Eleven tab-separated columns; the rows in the shards' parts must match them, as the parts are
// appended without being parsed. The closing newline lets the first part start on its own line.
const char* const AREA_INFO_HEADER =
    "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\t"
    "entropy\thap_cnt\tphase_span\n";

// When tumor and normal carry the same name, the tumor test comes first and takes the sample, so
// the normal stays unset and the call throws. With detectPon no group reaches the normal test, so
// a given normal name throws as well.
TumorNormalSamples resolveTumorNormalSamples(const std::string& algo, const BAMHeader* header, const std::string& tumor,
                                             const std::string& normal, bool detectPon) {
    TumorNormalSamples chosen;
    chosen.tumorName = tumor;
    bool unused = false;
    const std::vector<ReadGroup> none;
    for (const ReadGroup& group : header ? header->readGroups : none) {
        const int32_t index = group.sampleIndex;
        // Several read groups may belong to one sample, and only the first decides. The >= 0 tests
        // keep an unset id of -1 from matching a group's index.
        if ((chosen.tumorId >= 0 && index == chosen.tumorId) || (chosen.normalId >= 0 && index == chosen.normalId))
            continue;
        const std::string sample = group.sample ? group.sample : "";
        if (detectPon || (!tumor.empty() && sample == tumor)) {
            if (chosen.tumorId >= 0) throw InvalidArgument(algo + ": multiple tumor sample id");
            chosen.tumorId = index;
            if (detectPon) chosen.tumorName = sample;
        } else if (!normal.empty() && sample == normal) {
            if (chosen.normalId >= 0) throw InvalidArgument(algo + ": multiple normal sample id");
            chosen.normalId = index;
        } else {
            unused = true;
        }
    }
    // Missing names are reported before unused samples: a mistyped name also leaves its real
    // sample unused, and the missing name is the more useful message.
    if (chosen.tumorId < 0)
        throw InvalidArgument(algo + ": tumor sample SM tag \"" + tumor + "\" is not present in the bam file");
    if (!normal.empty() && chosen.normalId < 0)
        throw InvalidArgument(algo + ": normal sample SM tag \"" + normal + "\" is not present in the bam file");
    if (unused) throw InvalidArgument(algo + ": the input bam file has SM tags that are not being used");
    return chosen;
}

int32_t dbglocLevel(const DebugRegions& regions, const char* contig, uint32_t start, uint32_t end) {
    return regions.output(nullptr, contig, start, end).level();
}

namespace {

// These arrays have no end row, because appendTumorNormalRows copies them whole into the middle of
// a caller's table.
const AlgoOption KNOWN_SITE_ROWS[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"cosmic", required_argument, 0, "Cosmic file"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
};

// The defaults named in the texts are help text only; nothing here sets them, so a changed default
// has to be changed in the text too.
const AlgoOption THRESHOLD_ROWS[] = {
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumorLOD for candidate selection (default: 4.0)"},
    {"min_init_normal_lod", required_argument, 0, "Minimum normalLOD for candidate selection (default: 0.5)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumorLOD (default: 6.3)"},
    {"min_normal_lod", required_argument, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_dbsnp_normal_lod", required_argument, 0, "Minimum normalLOD at dbSNP site (default: 5.5)"},
    {"max_normal_alt_cnt", required_argument, 0, nullptr},
    {"max_normal_alt_qsum", required_argument, 0, nullptr},
    {"max_normal_alt_frac", required_argument, 0, nullptr},
    {"min_tumor_allele_frac", required_argument, 0, nullptr},
    {"tumor_contamination_frac", required_argument, 0, "Estimated tumor contamination fraction (default: 0.)"},
    {"normal_contamination_frac", required_argument, 0, "Estimated normal contamination fraction (default: 0.)"},
    {"contamination_downsample_mode", required_argument, 0, nullptr},
};

// Each of these takes a value on the command line, despite reading like a plain flag.
const AlgoOption NORMAL_SWITCH_ROWS[] = {
    {"no_mapq_cap", required_argument, 0, nullptr},
    {"ignore_normal_lod_loc", required_argument, 0, nullptr},
    {"filter_str_contraction", required_argument, 0, nullptr},
};

}  // namespace

// Rows go at the end of the vector, so the order of the calls is the order of the table.
void appendTumorNormalRows(std::vector<AlgoOption>& rows, TumorNormalRowRun run) {
    switch (run) {
        case TumorNormalRowRun::KNOWN_SITES:
            rows.insert(rows.end(), std::begin(KNOWN_SITE_ROWS), std::end(KNOWN_SITE_ROWS));
            break;
        case TumorNormalRowRun::THRESHOLDS:
            rows.insert(rows.end(), std::begin(THRESHOLD_ROWS), std::end(THRESHOLD_ROWS));
            break;
        case TumorNormalRowRun::NORMAL_SWITCHES:
            rows.insert(rows.end(), std::begin(NORMAL_SWITCH_ROWS), std::end(NORMAL_SWITCH_ROWS));
            break;
    }
}

std::string tumorNormalValueFault(const OptionFault& fault) {
    return errorMessage("%s: Invalid %s value %s\n", fault.owner.c_str(), fault.option.c_str(), fault.value.c_str());
}

// The returned function keeps the pointer, not a copy, so option must outlive it; a string literal
// does. A fault that is not a range fault yields an empty text.
FaultText tumorNormalQualityFault(const char* option) {
    return [option](const OptionFault& fault) {
        return fault.outOfRange ? fault.owner + ": invalid " + option + " " + fault.value : std::string();
    };
}

TumorNormalCaller::TumorNormalCaller(const DriverContext* context, const char* name) : VariantCallAlgo(context, name) {}

// Defined here, where HapBamWriter and TextOutputFile are complete types; the header only declares
// them, and unique_ptr needs the full type to delete its object.
TumorNormalCaller::~TumorNormalCaller() = default;

// The table is bound to the referenced fields themselves, so they must still exist when the
// options are parsed; the SharedCallerFields object only carries the references.
void TumorNormalCaller::bindSharedCallerOptions(AlgoOptionTable& table, const SharedCallerFields& f,
                                                AssemblyOptions& assembly) {
    static const Choices<int32_t> PCR_INDEL_MODELS{{"none", 0}, {"hostile", 1}, {"aggressive", 2}, {"conservative", 3}};
    table.bind("min_base_qual", f.minBaseQual, Range{0, 255}).faultText(tumorNormalQualityFault("min_base_qual"));
    table.bind("pcr_indel_model", f.pcrIndelModel, PCR_INDEL_MODELS)
        .ignoreCase()
        .faultText([](const OptionFault& fault) { return fault.owner + ": invalid PCR indel model " + fault.value; });
    table.bind("min_map_qual", f.minMapQual);
    // Reads per pair-HMM call, within what a region of a deep sample holds.
    table.bind("phmm_chunk_size", f.phmmChunkSize, Range{std::numeric_limits<int32_t>::min(), 100000000});
    for (const auto& [option, field] : {std::pair<const char*, std::string*>{"normal_sample", &normal_sample},
                                        {"tumor_sample", &tumor_sample},
                                        {"bam_output", &bam_output},
                                        {"read_flag_mask", &f.readFlagMask}})
        table.bind(option, *field);
    bindAssemblyOptions(table, assembly);
}

std::string TumorNormalCaller::callerUsage() const {
    return "Usage for " + name() + ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n" +
           "         --algo " + name() + " [algo_options] output.vcf[.gz]\n\n";
}

// Uses a table of its own that fills only the returned map, so no bound field changes. An option
// without a value is stored as an empty string, which still differs from an absent one.
std::map<std::string, std::string> TumorNormalCaller::scanOptionsByName(const AlgoOption* rows, int argc, char** argv) {
    AlgoOptionTable scan;
    scan.addTable(rows);
    scan.setUnknownOptionText("unknown option ");
    std::map<std::string, std::string> options;
    parseOptions(scan, argc, argv,
                 [&](const std::string& option, const char* value) { options[option] = value ? value : ""; });
    return options;
}

// argv[first] itself is not a part: with first 5 and argc 8 the parts are argv[6] and argv[7].
// first must be below argc, or the range would run backwards.
std::vector<std::string> TumorNormalCaller::takeMergeParts(int argc, char** argv, int first) {
    if (context()->mode != MODE_NON_TRAVERSAL)
        throw InvalidArgument(name() + ": --merge must not have input reference or bam files");
    const std::vector<std::string> parts(argv + first + 1, argv + argc);
    if (parts.empty()) throw InvalidArgument(name() + ": no partial files for merge");
    for (const std::string& part : parts) {
        // Said of the part itself, before its index or side files are missed.
        struct stat st;
        if (stat(part.c_str(), &st) != 0)
            throw InvalidArgument(name() + ": cannot open partial file " + part + ": " + strerror(errno));
        readsFile(part);
    }
    // Only stored here; setupMerge runs when mergeStep is called. The lambda owns a copy of the
    // paths but points to this caller, which must still exist then.
    mergeStep = [this, parts]() { setupMerge(parts); };
    return parts;
}

// Without a read cache there are no read groups, so this throws for the missing tumor. The fields
// are assigned only after the choice succeeded, so a throw leaves them unchanged.
void TumorNormalCaller::chooseSamples(bool detectPon) {
    const BAMHeader* header = context()->readCache ? context()->readCache->header : nullptr;
    const TumorNormalSamples chosen = resolveTumorNormalSamples(name(), header, tumor_sample, normal_sample, detectPon);
    tumorSampleId = chosen.tumorId;
    normalSampleId = chosen.normalId;
    tumor_sample = chosen.tumorName;
}

// Builds maps in both directions. With three input samples and the columns (T, 2), (N, 0),
// sampleSource is {2, 0} and sampleColumn is {1, -1, 0}. A source outside the input, such as -1,
// still gets an output column but no input sample. The header is not cleared, so names from an
// earlier call stay in it.
void TumorNormalCaller::setSampleColumns(const std::vector<std::pair<std::string, int32_t>>& columns) {
    const BAMHeader* input = context()->readCache ? context()->readCache->header : nullptr;
    samples.clear();
    sampleSource.clear();
    sampleColumn.assign(input ? input->samples.size() : 0, -1);
    for (const auto& [sample, source] : columns) {
        if (source >= 0 && size_t(source) < sampleColumn.size()) sampleColumn[size_t(source)] = int32_t(samples.size());
        samples.push_back(sample);
        sampleSource.push_back(source);
        header.addSample(sample);
    }
}

void TumorNormalCaller::createAreaInfoTable() {
    if (area_info.empty()) return;
    auto table = std::make_unique<TextOutputFile>(area_info);
    if (!table->isOpen() || !table->write(AREA_INFO_HEADER))
        throw RuntimeError(name() + ": failed to create area info file.");
    // Stored only once the header line is written, so a set areaInfoFile always has its header.
    areaInfoFile = std::move(table);
}

// With bam_output set this dereferences the read cache and its header, so it needs a run with
// input reads.
void TumorNormalCaller::buildHapBamWriter(const std::string& commandLine) {
    if (bam_output.empty()) return;
    const BAMHeader& input = *context()->readCache->header;
    SamHeaderLines lines;
    lines.header = &input;
    addProgramLine(lines, "brevanto-" + name(), commandLine, "");
    hapBamWriter = std::make_unique<HapBamWriter>(input, lines, WriterOptions{});
    // Each region is made by one shard (TumorNormalFrame::ownsPiece).
    hapBamWriter->dropCrossingRegions = false;
}

// The COSMIC and panel lists are appended to, so a second call would open those files again.
void TumorNormalCaller::openKnownSiteReaders() {
    if (!dbsnp.empty()) dbsnpCache = std::make_unique<VCFCache>(dbsnp, GenomeIndex::Param{});
    for (const std::string& path : cosmic)
        cosmicCaches.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
    for (const std::string& path : pon) ponCaches.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
}

void TumorNormalCaller::openHapBam() {
    if (hapBamWriter) hapBamWriter->open(bam_output);
}

void TumorNormalCaller::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    // A null result, or one of another type, is dropped silently. result keeps ownership of the
    // object until the end, while inner moves on to the base.
    auto* own = dynamic_cast<Result*>(result.get());
    if (!own) return;
    VariantCallAlgo::merge(shard, std::move(own->inner));
    if (hapBamWriter) mergeHapBamShard(*hapBamWriter, own->hapBam);
    if (areaInfoFile && !own->areaInfoPart.empty()) appendAreaInfoPart(own->areaInfoPart);
}

// The part is removed only after a complete append; on a failure it stays on disk. A failed
// removal is ignored, since the rows are already in the table.
void TumorNormalCaller::appendAreaInfoPart(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(path.c_str());
        throw RuntimeError(name() + ": failed to open temp file");
    }
    const TextOutputFile::AppendStatus status = areaInfoFile->append(fd);
    // Saved before close, which may change errno; the branches below report the saved value.
    const int error = errno;
    close(fd);
    if (status == TextOutputFile::AppendStatus::WRITE_FAILED)
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s: %s\n", name().c_str(), path.c_str(), strerror(error)));
    if (status == TextOutputFile::AppendStatus::READ_FAILED) {
        errno = error;
        perror(path.c_str());
        throw RuntimeError(name() + ": failed to read temp file");
    }
    (void)unlink(path.c_str());
}

void TumorNormalCaller::finish() {
    VariantCallAlgo::finish();
    // The writer may exist without having been opened, when the run ends before openHapBam.
    if (hapBamWriter && hapBamWriter->isOpen()) hapBamWriter->close();
    if (!areaInfoFile) return;
    // Moved out of the member first, so areaInfoFile is null afterwards even when closing throws,
    // and a later finish does not handle the table again.
    std::unique_ptr<TextOutputFile> table = std::move(areaInfoFile);
    if (!table->finish())
        throw RuntimeError(
            errorMessage("%s: Failed to close file %s: %s\n", name().c_str(), table->path().c_str(), strerror(errno)));
    // Reached only when finish succeeded, so a table with failed writes is never kept.
    table->keep();
}

std::vector<AlgoOutputFile> TumorNormalCaller::outputFiles() const {
    std::vector<AlgoOutputFile> files = VariantCallAlgo::outputFiles();
    // A merge run, or one without an output path, reports just the base's files.
    if (context()->mode == MODE_NON_TRAVERSAL || outputPath.empty()) return files;
    if (!area_info.empty()) files.push_back({area_info, ""});
    if (!bam_output.empty()) {
        files.push_back({bam_output, ""});
        // The second field ties an index to the BAM it belongs to; it is empty for the BAM and the
        // table.
        for (std::string& index : outputIndexPaths(bam_output, WriterOptions{}, "bam"))
            files.push_back({std::move(index), bam_output});
    }
    return files;
}

int64_t TumorNormalCaller::Result::memoryUsage() const {
    // inner is null once merge has handed it on, hence the fallback. The haplotype-BAM records are
    // not counted.
    return inner ? inner->memoryUsage() : Algo::Result::memoryUsage();
}
