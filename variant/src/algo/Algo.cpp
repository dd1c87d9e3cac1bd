/*
 * Gives concrete algos their mode check, option parsing, input checks and default engine
 * behaviour. An algo's constructor goes through showHelp() and parseOptions(), which record the
 * bound options and input files for the driver; init() later tests the context's mode against the
 * supportedModes_ bits and throws the text of modeRefusal() if the bit is missing. The context is
 * borrowed and read again at each check, so it must outlive the algo. The VCF checks open their
 * own reader and keep nothing from it.
 */
#include "algo/Algo.h"

#include <cstdio>

#include "algo/AlgoOption.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {
// Indexed by mode number, so the order matters, and the upper bound in runModeName() must follow
// the array's length.
const char* const MODE_NAMES[] = {"traversal", "sharded traversal", "non-traversal"};
constexpr size_t MODE_MESSAGE_SIZE = 256;
}  // namespace

const char* runModeName(int mode) {
    return mode >= 0 && mode <= 2 ? MODE_NAMES[mode] : nullptr;
}

Algo::Algo(const DriverContext* context, const char* name) : context_(context), name_(name ? name : "") {}

Algo::~Algo() = default;

void Algo::init() {
    const std::string refusal = modeRefusal();
    if (!refusal.empty()) throw RuntimeError(refusal);
}

std::string Algo::modeRefusal() const {
    const int mode = context_->mode;
    // The remainder keeps the shift below 32, as a larger one is undefined. Mode -1 becomes bit
    // 31, the same bit addSupportedMode() reaches with its mask.
    if (supportedModes_ & (1u << (static_cast<unsigned>(mode) % 32))) return "";
    // Formatted here, not through errorMessage: this text has no "Error: ".
    char message[MODE_MESSAGE_SIZE];
    if (const char* modeName = runModeName(mode)) {
        // snprintf cuts the text at 255 characters, so a very long algo name shortens the message
        // and cannot overrun the buffer.
        snprintf(message, sizeof message, "Algo %s does not support %s mode", name_.c_str(), modeName);
    } else {
        snprintf(message, sizeof message, "Algo %s unknown mode %d", name_.c_str(), mode);
    }
    return message;
}

void Algo::finish() {}

void Algo::destroyEngine(std::unique_ptr<Engine> engine) {
    engine.reset();
}

bool Algo::ignoreNoCoor() {
    return true;
}

std::vector<AlgoOutputFile> Algo::outputFiles() const {
    return {};
}

Algo::Engine::~Engine() = default;

void Algo::Engine::begin() {
    start = context->shard.start;
    end = context->shard.end;
}

void Algo::Engine::exec_no_coor() {
    // The base accepts the batch and does nothing with it when the algo wants unmapped reads; an
    // algo that ignores them fails the check.
    VARIANT_CHECK(!algo->ignoreNoCoor(), "unmapped reads for an algo that ignores them");
}

Algo::Result::~Result() = default;

int64_t Algo::Result::memoryUsage() const {
    return 1024;
}

bool Algo::showHelp(const AlgoOptionTable& table, const std::string& usage) {
    return showHelp(table, [&] {
        // Written with fputs, so a percent sign in the usage text is printed as it stands.
        fputs(usage.c_str(), stderr);
        table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    });
}

bool Algo::showHelp(const AlgoOptionTable& table, const std::function<void()>& print) {
    if (context_->mode != MODE_HELP) return false;
    // Without this bit modeRefusal() would refuse the help run that was just served.
    addSupportedMode(MODE_HELP);
    boundOptions_ = table.bindings().specs();
    print();
    return true;
}

void Algo::checkVcfOption(const std::string& path, bool strict) const {
    if (!checkVcfContigs(context_->reference, path, strict))
        throw InvalidArgument(name_ + ": Contigs in vcf " + path + " are not compatible with reference");
}

void Algo::refuseGvcf(const std::string& path, const std::string& option) const {
    if (!context_->reference) return;  // as checkVcfOption: the run is refused for the missing reference
    VCFCache reader(path, GenomeIndex::Param{});
    VCFHeader header;
    reader.getHeader(header);
    size_t cursor = 0;
    bool blocks = false;
    // rfind from position 0 matches only at the start of the line, so a line that mentions
    // GVCFBlock further on does not count.
    for (const std::string& line : header.metaLines()) blocks = blocks || line.rfind("GVCFBlock", 0) == 0;
    if (blocks || header.find("ALT", "NON_REF", cursor))
        throw InvalidArgument(name_ + ": " + path + " is a gVCF; --" + option + " takes a VCF of variant calls");
}

void Algo::refuseVcfOfOtherReference(const std::string& path) const {
    if (!context_->reference) return;
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> names;
    context_->reference->getContigs(contigs, names);
    VCFCache reader(path, GenomeIndex::Param{});
    // Tells a VCF without named contigs, which passes, from one whose named contigs are all
    // foreign, which is refused. One shared name is enough to accept the file.
    bool held = false;
    for (const Contig& contig : reader.getContigs()) {
        if (!contig.name) continue;
        if (names.count(contig.name)) return;
        held = true;
    }
    if (held)
        throw InvalidArgument(name_ + ": Contigs in vcf " + path +
                              " are not compatible with reference: none of its contigs is in the reference");
}

std::string Algo::singleOutput(int argc, char* argv[], int optind, bool allowMore) const {
    // With argc 5 and optind 4 one argument is left, argv[4], and it is the output. With optind 5
    // nothing is left and the call throws.
    const int remaining = argc - optind;
    if (remaining < 1) throw InvalidArgument(name_ + ": missing output file");
    if (remaining > 1 && !allowMore) throw InvalidArgument(name_ + ": extra argument after output");
    return argv[optind];
}

void Algo::requireReferenceAndReads() const {
    if (!context_->reference) {
        // Looks at the reads as well, so a run that lacks both inputs hears of both in one
        // message.
        if (context_->readCache) throw InvalidArgument(errorMessage("%s: Missing reference", name_.c_str()));
        throw InvalidArgument(errorMessage("%s: Missing reference and bam input", name_.c_str()));
    }
    requireReads();
}

void Algo::requireReads() const {
    if (!context_->readCache) throw InvalidArgument(errorMessage("%s: Missing bam input", name_.c_str()));
}

void Algo::parseOptions(AlgoOptionTable& table, int argc, char** argv, const OptionHandler& onOther) {
    boundOptions_ = table.bindings().specs();
    table.parseAll(name_, argc, argv, onOther);
    // Taken after the loop, because the bound fields hold their paths only then. Paths that
    // onOther gave to readsFile() during the loop come earlier in the list.
    for (RunFile& file : table.bindings().inputFiles(name_)) inputFiles_.push_back(std::move(file));
}

void Algo::readsFile(const std::string& path) {
    // An empty path stands for no file and is not registered, so callers may pass an unset option
    // value.
    if (!path.empty()) inputFiles_.push_back(inputFile(path, name_));
}
