/*
 * Sets up the caller core and its workers. The base constructor checks and completes the parameter
 * block, and init then builds the read-filter chain, priors, header, annotators and output in a
 * fixed order. The derived class adds a second copy of the block, evidence header lines and an
 * optional unique output path. An engine copies both blocks, borrows the algo's priors and pair
 * HMM, clones its chain and hands nearly all work to its frame, so the algo must be initialised
 * before its engines are made and must outlive them.
 */
#include "algo/onco/kelvano/VIrivudavivaRovu.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "algo/AlgoReadFilterChain.h"
#include "algo/TempFile.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/math/Log10.h"
#include "readdata/filter/ReadFlagMask.h"

namespace {

// The static is built on the first call. The base constructor makes that call and drops the
// result, so the logger exists before any worker starts.
const Logger& rovuLogger() {
    static const Logger log("Vavo2Ravi");
    return log;
}

// The VIrivudavivaRovu lines after FS and SOR: kind, ID, Type, Description.
const char* const EVIDENCE_LINES[][4] = {
    {"FORMAT", "AFDP", "Integer", "Read depth to calculate AF"},
    {"FORMAT", "DPHC", "Integer", "Read depth of high confidence alt and ref"},
    {"FORMAT", "ALTHC", "Integer", "Depth of high confidence alt"},
    {"FORMAT", "AFLOWMQ", "Float", "Allele fraction of the event in the tumor with low mapq reads"},
    {"FORMAT", "AFDPLOWMQ", "Integer", "Read depth to calculate AF with low mapq reads"},
    {"FORMAT", "DPHCLOWMQ", "Integer", "Read depth of high confidence alt and ref with low mapq reads"},
    {"FORMAT", "ALTHCLOWMQ", "Integer", "Depth of high confidence alt with low mapq reads"},
    {"INFO", "NLODF", "Float", "Normal LOD score at tumor frac"},
    {"INFO", "PV", "Float", "Fisher's exact test p-value"},
    {"INFO", "PV2", "Float", "Fisher's exact test p-value for high-confidence reads"},
};
// Only from syn debug mode 3 on.
const char* const LOWMQ_INFO_LINES[][2] = {
    {"NLODLOWMQ", "Normal LOD score with low mapq reads"},
    {"NLODFLOWMQ", "Normal LOD score at tumor frac with low mapq reads"},
    {"TLODLOWMQ", "Tumor LOD score with low mapq reads"},
    {"PVLOWMQ", "Fisher's exact test p-value for reads with lowmq"},
    {"PVLOWMQ2", "Fisher's exact test p-value for high-confidence reads with lowmq"},
};

// Wraps a header description in the double quotes a VCF header line needs. The text is not
// escaped, so the tables above must hold no double quote themselves.
std::string quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

// The output's kept suffix in the run directory (".vcf.gz").
constexpr int OUTPUT_SUFFIX_LENGTH = 7;

}  // namespace

// Fields not named here keep what DEzarizuzazo::Param gives them. The k-mer list is left empty,
// which the caller's constructor refuses, so a block must get its sizes from
// setTumorNormalDefaults or from the owner.
VIrivudavivaRovuBase::Param::Param() {
    max_normal_alt_cnt = 2;
    min_tumor_allele_frac = 0.005f;
    fg_extend_softclip_thresh = 0;
    min_base_qual = 5;
    min_base_qual_asm = 10;
    pcr_indel_model = 3;
    kmer_sizes.clear();
    resample_depth = 100000;
    read_segment_flags = 0;
}

// Plain assignments that replace every value the constructor sets. Run after the owner's options,
// they would discard those, for example a chosen k-mer list in favour of 10 and 25.
void VIrivudavivaRovuBase::Param::setTumorNormalDefaults() {
    max_normal_alt_cnt = 1;
    prune_factor = 2;
    min_base_qual = 15;
    min_base_qual_asm = 20;
    phmm_chunk_size = 1000;
    pcr_indel_model = 1;
    assemble_mode = 1;
    resample_depth = 10000;
    resample_read_len = 100;
    fg_extend_softclip_thresh = -10;
    min_tumor_allele_frac = 0.03f;
    kmer_sizes = {10, 25};
    read_filter_mask = READ_FILTER_MASK;
    read_flag_fixed = READ_FLAG_FIXED;
    read_segment_flags = 2;
}

// Has to follow setTumorNormalDefaults: pcr_indel_model goes from 3 to 1 there and back to 3 here.
// Only the STR contraction bit of flags is cleared, the others stay.
void VIrivudavivaRovuBase::Param::setOwnerPresets() {
    filter_t_alt_frac = 0.015;
    flags = uint8_t(flags & ~DEzarizuzazo::FILTER_STR_CONTRACTION);
    pcr_indel_model = 3;
    max_normalAlt_active = 4;
    max_fisher_pv_active = 0.0;
    clip_by_minbq = true;
    annotate_rank_sum_per_sample = true;
    ann_entropy = false;
}

VIrivudavivaRovuBase::VIrivudavivaRovuBase(const DriverContext* context, const char* name, const Param& block,
                                           const IoParam& io)
    : TumorNormalCaller(context, name), param(block) {
    (void)rovuLogger();
    // Overwrites whatever masks the block brought, so an owner can change the filter mask only
    // through the read_flag_mask text, which is parsed on top of these values below.
    param.read_filter_mask = READ_FILTER_MASK;
    param.read_flag_fixed = READ_FLAG_FIXED;
    // Assembly needs sizes of at least 1.
    bool kmerSizesValid = !param.kmer_sizes.empty();
    std::string sizes;
    for (int32_t k : param.kmer_sizes) {
        // The loop goes on after a bad size so that the message shows the whole list: sizes 10 and
        // 0 give "10,0".
        kmerSizesValid = kmerSizesValid && k >= 1;
        sizes += (sizes.empty() ? "" : ",") + std::to_string(k);
    }
    if (!kmerSizesValid) throw InvalidArgument(this->name() + ": kmer size list " + sizes);

    normal_sample = io.normal_sample;
    tumor_sample = io.tumor_sample;
    dbsnp = io.dbsnp;
    area_info = io.area_info;
    outputPath = io.output;
    bam_output = io.bam_output;
    cosmic = io.cosmic;
    pon = io.pon;
    commandLine_ = io.commandLine;
    if (!commandLine_.empty()) addCommandLineHeader(commandLine_);

    if (!param.read_flag_mask.empty())
        param.read_filter_mask =
            parseReadFlagMask(param.read_filter_mask, param.read_flag_mask.c_str(), param.read_flag_fixed);
    requireReferenceAndReads();
    // The IoParam record is not passed on, so the members copied from it above must be set by now.
    DEzarizuzazo::setupCaller(*this, param, pairHMM, strandBiasPowerTable);
    buildHapBamWriter(commandLine_);
}

VIrivudavivaRovuBase::~VIrivudavivaRovuBase() = default;

void VIrivudavivaRovuBase::init() {
    // When startInit returns false nothing below is built and filterChain stays null, which the
    // engine code allows for.
    if (!startInit()) return;
    filterChain = std::make_unique<AlgoReadFilterChain>(&name(), context(), param.read_filter_mask);
    if (!param.trim_primer.empty()) {
        const char* filter = "TrimPrimerReadTransform";
        const std::string params = "amplicon_table=" + param.trim_primer;
        if (!filterChain->add(filter, params.c_str()))
            throw RuntimeError(name() + ": failed to instantiate the \"" + filter + "\" read filter\n");
    }
    growLog10Tables(5);
    openKnownSiteReaders();
    DEzarizuzazo::buildPriors(snpPriors, indelPriors);
    // Virtual, so a VIrivudavivaRovu adds its evidence lines here, before writeHeader puts the
    // header out.
    buildHeader();
    setupAnnotators();
    openWriter();
    writeHeader();
    openHapBam();
}

void VIrivudavivaRovuBase::buildHeader() {
    DEzarizuzazo::buildHeader(*this, param, false);
}

VIrivudavivaRovu::VIrivudavivaRovu(const DriverContext* context, const char* name, const ExtendedParam& block,
                                   const IoParam& io)
    : VIrivudavivaRovuBase(context, name, block, io), outputBaseName(io.outputBaseName), novoParam(block) {
    // novoParam was copied from the raw block, while the base constructor has since settled the
    // masks in param. Without these two lines the copies would disagree.
    novoParam.read_filter_mask = param.read_filter_mask;
    novoParam.read_flag_fixed = param.read_flag_fixed;
    if (!io.given.empty()) {
        readsFile(io.given);
        givenCache = openCallerVcf(io.given);
    }
    // Read after the block was copied, so a valid environment value beats the owner's.
    novoParam.syndbgmode = syndbgmodeFrom(std::getenv("syndbgmode"), novoParam.syndbgmode);
    (void)pairHMM->setParams({{"filterPoorlyModeledRead", 0}});
}

VIrivudavivaRovu::~VIrivudavivaRovu() = default;

int32_t VIrivudavivaRovu::syndbgmodeFrom(const char* text, int32_t current) {
    if (!text || !*text) return current;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The end check refuses trailing text and text without digits. With current 0, "3" gives 3,
    // while "5", "-1", "4x" and "abc" all give 0.
    if (errno != 0 || *end != '\0' || value < 0 || value > 4) return current;
    return int32_t(value);
}

void VIrivudavivaRovu::init() {
    // Help mode creates no file in the run directory.
    if (!outputBaseName.empty() && context()->mode != MODE_HELP) {
        TempFile file = tempfile(context()->runDir, outputBaseName, OUTPUT_SUFFIX_LENGTH);
        // Replaces the path taken from IoParam, and must come before the base's init, which opens
        // the writer.
        outputPath = file.path();
    }
    VIrivudavivaRovuBase::init();
}

void VIrivudavivaRovu::buildHeader() {
    VIrivudavivaRovuBase::buildHeader();
    (void)addInfoAnnotation("FS");
    (void)addInfoAnnotation("SOR");
    // The kind column picks the header section. It is compared as a std::string because == on two
    // char pointers would compare addresses.
    for (const auto& [kind, id, type, description] : EVIDENCE_LINES) {
        if (std::string(kind) == "FORMAT")
            header.addFormat(id, "1", type, quoted(description).c_str());
        else
            header.addInfo(id, "1", type, quoted(description).c_str());
    }
    // Declared in every mode that writes low-MAPQ values (1 to 4), so that the
    // records' INFO keys are all in the header.
    if (novoParam.syndbgmode >= 1)
        for (const auto& [id, description] : LOWMQ_INFO_LINES)
            header.addInfo(id, "1", "Float", quoted(description).c_str());
}

std::unique_ptr<Algo::Engine> VIrivudavivaRovu::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// The Param base is a slice copy of the algo's param and novoParam a separate copy, so later
// changes to the algo's blocks do not reach this engine. The frame is the last member, so the
// bases and copies it is handed are already built.
VIrivudavivaRovu::Engine::Engine(const DriverContext* context, VIrivudavivaRovu* algo)
    : VariantCallAlgo::Engine(context, algo),
      Param(algo->param),
      snpPriors(&algo->snpPriors),
      indelPriors(&algo->indelPriors),
      pairHMM(algo->pairHMM.get()),
      novo(algo),
      novoParam(algo->novoParam),
      frame(*this, *this, *this, algo, DEzarizuzazo::regionSettingsOf(algo->param, TumorNormalKind::CALLER_CORE),
            DEzarizuzazo::lociSettingsOf(algo->param, TumorNormalKind::CALLER_CORE),
            tumorNormalRules(TumorNormalKind::CALLER_CORE)) {
    frame.regionCalc = DEzarizuzazo::regionCalcOf(algo->param, TumorNormalKind::CALLER_CORE);
    frame.regionPairHmm = pairHMM;
    // Each worker reads through its own clone. An engine made before init would find no chain here
    // and run without one.
    if (algo->filterChain) frame.filterChain = algo->filterChain->clone(context);
    // A reference, so the assignments below change the frame's machine itself.
    AssemblyTuning& assemblyTuning = frame.machine.assemblyTuning;
    assemblyTuning.pruneInitErr = prune_init_err;
    assemblyTuning.pruneMinLod = prune_min_lod;
    assemblyTuning.pruneMinSeedLod = prune_min_seed_lod;
    assemblyTuning.pruneMaxVariants = prune_max_variants;
    frame.siteAlleles.annotatorDebug = &vovideAnnotatorDebug();
}

VIrivudavivaRovu::Engine::~Engine() = default;

void VIrivudavivaRovu::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    frame.begin();
    // Set after both begin calls, so that nothing they do to the profile can undo it.
    frame.machine.profile.extentAtCentre = false;
}

void VIrivudavivaRovu::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    frame.exec(windowStart, windowEnd);
}

std::unique_ptr<Algo::Result> VIrivudavivaRovu::Engine::result() {
    std::unique_ptr<Algo::Result> shardResult = frame.result();
    // The result is taken first, then the chain is advanced to the highest 32-bit position, which
    // lies beyond the reads it may still hold.
    if (frame.filterChain) frame.filterChain->advance(UINT32_MAX);
    return shardResult;
}

void VIrivudavivaRovu::Engine::activity(uint32_t from, uint32_t to) {
    frame.calcLoci(from, to);
}

void VIrivudavivaRovu::Engine::regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) {
    frame.regionReads(from, to, reads);
}

void VIrivudavivaRovu::Engine::taskSegments(AssemblyTask& task) {
    frame.taskSegments(task);
}

void VIrivudavivaRovu::Engine::genotype(AssemblyTask& task) {
    frame.calcRegion(task);
}
