// ContaminationModel: options and their checks, the samples, the outputs and
// the population VCF; merge; finish with the tables and the fits.
#include "algo/onco/contamination/model/ContaminationModel.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "algo/TextOutputFile.h"
#include "algo/onco/contamination/model/ContaminationPileups.h"
#include "algo/onco/contamination/model/ContaminationTables.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Rows are tied to parameters by name in the constructor. A new row needs a bind there as well,
// since the callback of parseOptions treats whatever reaches it as read_flag_mask.
const AlgoOption CONTAMINATION_MODEL_OPTIONS[] = {
    {"min_base_qual", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: 50)"},
    {"vcf", required_argument, 'v', "Common population variant VCF file"},
    {"min_af", required_argument, 0, "Minimum population allele frequency (default: 0.01)"},
    {"max_af", required_argument, 0, "Maximum population allele frequency (default: 0.2)"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"normal_sample", required_argument, 0, "Normal sample name. If not set, tumor-only mode is used"},
    {"min_depth", required_argument, 0, nullptr},
    {"tumor_pileup", required_argument, 0, nullptr},
    {"normal_pileup", required_argument, 0, nullptr},
    {"tumor_segments", required_argument, 0, "Output minor allele frequency segmentation file"},
    {"read_flag_mask", optional_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// Parses and checks the command line, then looks up the samples, opens the outputs and last opens
// the population VCF. In help mode it returns before all of that, which is why finish and
// outputFiles test the mode themselves.
ContaminationModel::ContaminationModel(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "ContaminationModel") {
    AlgoOptionTable table;
    table.addTable(CONTAMINATION_MODEL_OPTIONS);
    table.bind("vcf", param.vcf).input();
    table.bind("tumor_sample", param.tumorSample);
    table.bind("normal_sample", param.normalSample);
    table.bind("tumor_pileup", param.tumorPileup);
    table.bind("normal_pileup", param.normalPileup);
    table.bind("tumor_segments", param.tumorSegments);
    table.setFaultText(boundedNumberText);
    table.bind("min_base_qual", param.minBaseQual, Range{0, 255});
    table.bind("min_map_qual", param.minMapQual, Range{0, 255});
    table.bind("min_depth", param.minDepth, Range{0, INT32_MAX});
    table.bind("min_af", param.minAf, RealRange{0, 1});
    table.bind("max_af", param.maxAf, RealRange{0, 1});
    const std::string usage = "Usage for " + name() +
                              ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n" + "         --algo " +
                              name() + " [algo_options] output_contamination.tsv\n\n";
    if (showHelp(table, usage)) return;

    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        // read_flag_mask, the one row left, takes its value only as
        // option=value; without one it is refused.
        if (!value)
            throw InvalidArgument(errorMessage("%s: Invalid %s value %s.\n", name().c_str(), option.c_str(), ""));
        readFlagMask = parseReadFlagMask(readFlagMask, value, READ_FLAG_FIXED);
    });
    output_ = singleOutput(argc, argv, optind);
    // Has to come before findSamples and openPopulation, which dereference the read cache's header
    // and the reference without a check.
    requireReferenceAndReads();
    if (param.tumorSample.empty()) throw InvalidArgument(name() + ": Missing tumor sample name");
    if (param.vcf.empty()) throw InvalidArgument(name() + ": Germline population vcf (--vcf or -v) is required.");
    // Equal limits are refused too. Raising min_af to 0.2 alone therefore fails against the
    // default max_af of 0.2.
    if (param.minAf >= param.maxAf)
        throw InvalidArgument(
            errorMessage("%s: max_af %g has to be larger than min_af %g\n", name().c_str(), param.maxAf, param.minAf));
    findSamples();
    openOutputs();
    openPopulation();
}

ContaminationModel::~ContaminationModel() = default;

// Builds slots_, one entry per read group of the header: 0 for the tumor sample, 1 for the normal
// sample, -1 for neither. A sample may own several read groups; one match is enough to count it as
// found.
void ContaminationModel::findSamples() {
    const BAMHeader& header = *context()->readCache->header;
    bool tumorFound = false, normalFound = false;
    slots_.assign(header.readGroups.size(), -1);
    for (size_t i = 0; i < header.readGroups.size(); ++i) {
        const char* sample = header.readGroups[i].sample;
        // A read group without a sample name keeps -1; comparing a std::string with a null pointer
        // would be undefined.
        if (!sample) continue;
        // The tumor name is tested first, so giving the same name for both samples puts all its
        // groups in slot 0, and the run ends with the normal sample reported as not found.
        if (param.tumorSample == sample) {
            tumorFound = true;
            slots_[i] = 0;
        } else if (tumorNormal() && param.normalSample == sample) {
            normalFound = true;
            slots_[i] = 1;
        }
    }
    if (!tumorFound) throw InvalidArgument(name() + ": Tumor sample name not found: " + param.tumorSample + ".");
    if (tumorNormal() && !normalFound)
        throw InvalidArgument(name() + ": Normal sample name not found: " + param.normalSample + ".");
}

// Returns -1 for a read without a group, for an index outside the table and for a group of another
// sample, so a caller has just one value to test. It relies on ReadGroup::index being the group's
// position in the header that findSamples walked.
int ContaminationModel::sampleSlot(const ReadGroup* group) const {
    if (!group || group->index < 0 || size_t(group->index) >= slots_.size()) return -1;
    return slots_[size_t(group->index)];
}

void ContaminationModel::openOutputs() {
    const auto open = [&](const std::string& path, std::unique_ptr<TextOutputFile>& file) {
        file = std::make_unique<TextOutputFile>(path);
        if (file->isOpen()) return;
        // errno is saved before the file object is destroyed, because closing or freeing may
        // overwrite it and the message would then name the wrong cause.
        const int error = errno;
        file.reset();
        throw InvalidArgument(name() + ": cannot open file " + path + ", " + strerror(error));
    };
    if (!param.tumorPileup.empty()) open(param.tumorPileup, tumorPileupFile_);
    // Without a normal sample the normal pileup path is ignored. outputFiles repeats this
    // condition, and the two must stay in step, or a file would be listed that is never opened.
    if (tumorNormal() && !param.normalPileup.empty()) open(param.normalPileup, normalPileupFile_);
    if (!param.tumorSegments.empty()) open(param.tumorSegments, segmentsFile_);
    open(output_, outputFile_);
}

void ContaminationModel::openPopulation() {
    population = std::make_unique<VCFCache>(param.vcf, GenomeIndex::Param{});
    // Read before the two checks below, which both work on populationHeader.
    population->getHeader(populationHeader);
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> byName;
    context()->reference->getContigs(contigs, byName);
    if (!population->checkHeaderContigs(populationHeader, contigs, byName, false))
        throw InvalidArgument(name() + ": contigs in vcf " + param.vcf + " are not compatible with the reference");
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    if (!populationHeader.getInfoDef("AF", &number, &type, &description))
        throw InvalidArgument(name() + ": Population VCF file  " + param.vcf + " does not contain AF INFO field.");
    // Without a site no contamination can be measured: the table would
    // report none with full uncertainty as if reads had been counted.
    VCFHeader header;
    // The peek gets a header and buffer of its own, so populationHeader stays as it was read and
    // checked above.
    std::vector<char> buffer;
    if (!population->peekFirstRecord(header, buffer))
        throw InvalidArgument(name() + ": Population VCF file " + param.vcf +
                              " has no records: no contamination can be estimated.");
}

// Lists the files openOutputs opens, under the same conditions, with the contamination table
// first. The list is empty in help mode, where nothing is opened.
std::vector<AlgoOutputFile> ContaminationModel::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (context()->mode == MODE_HELP || output_.empty()) return files;
    files.push_back({output_, ""});
    if (!param.tumorPileup.empty()) files.push_back({param.tumorPileup, ""});
    if (tumorNormal() && !param.normalPileup.empty()) files.push_back({param.normalPileup, ""});
    if (!param.tumorSegments.empty()) files.push_back({param.tumorSegments, ""});
    return files;
}

std::unique_ptr<Algo::Engine> ContaminationModel::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// Appends the shard's records behind those already held, so tumor_ and normal_ follow the order of
// the merge calls. A missing result, or one of another type, is skipped.
void ContaminationModel::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard) return;
    tumor_.insert(tumor_.end(), std::make_move_iterator(shard->tumor.begin()),
                  std::make_move_iterator(shard->tumor.end()));
    normal_.insert(normal_.end(), std::make_move_iterator(shard->normal.begin()),
                   std::make_move_iterator(shard->normal.end()));
}

// Ownership leaves the slot first, so on a throw the local file object is destroyed without keep()
// having been called; keep() is reached only after both the write and finish() have succeeded. An
// empty slot is a no-op, which lets finish call this for tables nobody asked for.
void ContaminationModel::writeAndClose(std::unique_ptr<TextOutputFile>& slot, const std::function<bool(FILE*)>& write) {
    std::unique_ptr<TextOutputFile> file = std::move(slot);
    if (!file) return;
    if (!write(file->stream()))
        throw RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", name().c_str(), file->path().c_str(),
                                        strerror(errno)));
    if (!file->finish())
        throw RuntimeError(errorMessage("Failed to close file %s: %s\n", file->path().c_str(), strerror(errno)));
    file->keep();
}

// The order carries meaning: the pileup tables are written before the depth filter and so hold the
// unfiltered records, while the fit sees just what the filter leaves.
void ContaminationModel::finish() {
    if (context()->mode == MODE_HELP) return;
    writeAndClose(tumorPileupFile_, [&](FILE* out) { return writePileupTable(out, param.tumorSample, tumor_); });
    writeAndClose(normalPileupFile_, [&](FILE* out) { return writePileupTable(out, param.normalSample, normal_); });
    filterPileupDepths(tumor_, param.minDepth);
    filterPileupDepths(normal_, param.minDepth);
    // The tumorNormal() flag is passed along because an empty normal_ alone cannot tell tumor-only
    // mode from a normal sample without records.
    const TumorContamination fit = estimateTumorContamination(tumor_, normal_, tumorNormal());
    tumor_.clear();
    normal_.clear();
    // The contamination table is written now but held in a local until the segments are done. If
    // the segments fail, the throw destroys it before keep(), so the main table is not kept from a
    // run that failed. openOutputs always opens this file, hence no null test.
    std::unique_ptr<TextOutputFile> output = std::move(outputFile_);
    if (!writeContaminationTable(output->stream(), param.tumorSample, fit.contamination, fit.error))
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s: %s\n", name().c_str(), output_.c_str(), strerror(errno)));
    writeAndClose(segmentsFile_, [&](FILE* out) {
        return writeSegmentationTable(out, param.tumorSample, fit.segments, fit.fractions);
    });
    outputFile_ = std::move(output);
    // The content is already written, so the callback has nothing to do; the call is made for the
    // finish, the error check and the keep. The file had to go back into outputFile_ because
    // writeAndClose takes it from a slot.
    writeAndClose(outputFile_, [](FILE*) { return true; });
    population.reset();
}

int64_t ContaminationModel::Result::memoryUsage() const {
    // Uses capacity, not size, so room the vectors reserved without filling is counted as well.
    return int64_t((tumor.capacity() + normal.capacity()) * sizeof(PileupRecord)) + 1024;
}
