// Kelvano's two sub-algos (the small-variant caller core from the recorded
// small-variant options, TNsv from the SV block), its engine over their
// engines and the merge that hands each half of a shard to its sub-algo.
#include "algo/onco/kelvano/Kelvano.h"

#include <algorithm>

#include "algo/TNsv/TNsv.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// The small-variant caller's block: its tumor-normal defaults and owner
// presets, then every value Kelvano's options reach.
VIrivudavivaRovu::ExtendedParam smallCallerBlock(const KelvanoSmallParams& k) {
    // Later lines overwrite earlier ones here. The two preset calls must run before the copies, or
    // they would undo values taken from the options. A field with no line below keeps its preset.
    VIrivudavivaRovu::ExtendedParam b;
    b.setTumorNormalDefaults();
    b.setOwnerPresets();
    // Assigns only the AssemblyOptions part of the block, as a whole. The caller's own fields
    // around it are untouched and are copied one by one below.
    static_cast<AssemblyOptions&>(b) = k;
    // The three mapping quality limits travel in one array: index 0 is the general limit, 1 the fg
    // one, 2 the region one.
    b.min_map_qual = k.minMapQual[0];
    b.fg_min_map_qual = k.minMapQual[1];
    b.region_min_map_qual = k.minMapQual[2];
    b.min_base_qual = k.minBaseQual;
    b.min_base_qual_asm = k.minBaseQualAsm;
    b.pcr_indel_model = k.pcrIndelModel;
    b.phasing = k.phasing != 0;
    b.phmm_chunk_size = k.phmmChunkSize;
    b.read_segment_flags = int32_t(k.softClipWord);
    b.min_init_tumor_lod = k.minInitTumorLod;
    b.min_init_normal_lod = k.minInitNormalLod;
    b.min_tumor_lod = k.minTumorLod;
    b.min_normal_lod = k.minNormalLod;
    b.min_dbsnp_normal_lod = k.minDbsnpNormalLod;
    b.max_normal_alt_cnt = k.maxNormalAltCnt;
    b.max_normal_alt_qsum = k.maxNormalAltQsum;
    b.max_normal_alt_frac = k.maxNormalAltFrac;
    b.min_tumor_allele_frac = k.minTumorAlleleFrac;
    b.tumor_contamination_frac = k.tumorContaminationFrac;
    b.normal_contamination_frac = k.normalContaminationFrac;
    b.contamination_downsample_mode = k.contaminationDownsampleMode;
    // Kelvano's flag byte holds the block's three low bits.
    const uint8_t low = KelvanoSmallParams::NO_MAPQ_CAP | KelvanoSmallParams::IGNORE_NORMAL_LOD_LOC |
                        KelvanoSmallParams::FILTER_STR_CONTRACTION;
    // Only the bits in low come from the options; the other bits keep what the presets set. With
    // low covering bits 0 to 2, preset flags 0x29 and option flags 0x06 give 0x28 | 0x06 = 0x2E.
    b.flags = uint8_t((b.flags & ~low) | (k.flags & low));
    b.max_error_per_read = k.maxErrorPerRead;
    b.clip_by_minbq = k.clipByMinbq != 0;
    b.trim_primer = k.trimPrimer;
    b.filter_t_alt_frac = k.filterTAltFrac;
    b.min_normalLOD_active = k.minNormalLODActive;
    b.max_normalAlt_active = k.maxNormalAltActive;
    b.max_fisher_pv_active = k.maxFisherPvActive;
    b.ann_entropy = k.annEntropy;
    // The names cross here: the text form goes to read_flag_mask, while the option called
    // readFlagMask goes to read_filter_mask on the next line.
    b.read_flag_mask = k.readFlagMaskText;
    b.read_filter_mask = k.readFlagMask;
    b.read_flag_fixed = k.readFlagFixed;
    b.syndbgmode = k.synMode;
    return b;
}

VIrivudavivaRovuBase::IoParam smallCallerInputs(const KelvanoSmallInputs& in) {
    VIrivudavivaRovuBase::IoParam io;
    io.normal_sample = in.normalSample;
    io.tumor_sample = in.tumorSample;
    io.dbsnp = in.dbsnp;
    io.area_info = in.areaInfo;
    io.output = in.preOutput;
    io.bam_output = in.bamOutput;
    io.cosmic = in.cosmic;
    io.pon = in.pon;
    io.commandLine = in.commandLine;
    io.given = in.given;
    io.outputBaseName = in.tmpBase;
    return io;
}

}  // namespace

// The small caller is built even when its calling is disabled; the engine then simply creates no
// engine for it. A null svCollector is how the other methods see that no SV evidence is collected.
void Kelvano::buildSubAlgos() {
    smallCaller = std::make_unique<VIrivudavivaRovu>(context(), "Kelvano", smallCallerBlock(smallParams),
                                                     smallCallerInputs(smallInputs));
    if (!svDisabled) svCollector = makeSvCollector();
}

// Builds a fresh collector that the caller owns. The setup is filled by position, so its order
// must follow the fields of OwnerSetup. finish() also calls this in a solver run, just to read
// values from the result.
std::unique_ptr<TNsv> Kelvano::makeSvCollector() const {
    const TNsv::OwnerSetup setup{
        svReadFlagMaskText, "", svNames.normalSample, svNames.tumorSample, svNames.evidenceBase, svNames.dataOption,
        svNames.mateOption};
    return std::make_unique<TNsv>(context(), "Kelvano", svParams, setup);
}

std::vector<AlgoOutputFile> Kelvano::outputFiles() const {
    // Without an output path there is no name to derive the others from, and a help run writes
    // nothing.
    if (context()->mode == MODE_HELP || outputPath.empty()) return {};
    // The second field names the file that an index belongs to, and is empty for a data file. The
    // small caller's list is filtered against it, so the output and its index are not listed
    // twice.
    std::vector<AlgoOutputFile> files{{outputPath, ""}, {indexPathOf(outputPath), outputPath}};
    if (smallCaller)
        for (AlgoOutputFile& file : smallCaller->outputFiles())
            if (file.path != outputPath && file.indexOf != outputPath) files.push_back(std::move(file));
    // The named evidence files of normal and sharded runs, with the indexes
    // written beside them (a solver run reads them: they are its inputs).
    if (svCollector)
        for (const std::string* path : {&svNames.dataOption, &svNames.mateOption}) {
            if (path->empty()) continue;
            files.push_back({*path, ""});
            files.push_back({indexPathOf(*path), *path});
        }
    for (const KeptFile& kept : keptFiles()) {
        files.push_back({kept.name, ""});
        files.push_back({indexPathOf(kept.name), kept.name});
    }
    return files;
}

Kelvano::Engine::Engine(const DriverContext* context, Kelvano* algo)
    : Algo::Engine(context, algo), solver(algo->svSolver), snvIndelDisabled(algo->snvIndelDisabled) {
    // A solver run has neither sub-engine, so the methods below answer for it on their own.
    if (solver) return;
    if (algo->smallCaller && !snvIndelDisabled) smallEngine = algo->smallCaller->createEngine(context);
    if (algo->svCollector) svEngine = algo->svCollector->createEngine(context);
}

Kelvano::Engine::~Engine() = default;

void Kelvano::Engine::begin() {
    if (solver) {
        Algo::Engine::begin();
        return;
    }
    // Starting values for the union of the engines' ranges: engines at 100-500 and 50-400 give
    // 50-500.
    start = UINT32_MAX;
    end = 0;
    for (Algo::Engine* engine : {smallEngine.get(), svEngine.get()}) {
        if (!engine) continue;
        engine->begin();
        start = std::min(start, engine->start);
        end = std::max(end, engine->end);
    }
}

void Kelvano::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    if (solver) {
        start = windowStart;
        return;
    }
    // The slower engine decides: with windowEnd 2000 and engines left at 1900 and 1950, start
    // becomes 1900. It cannot pass windowEnd.
    start = windowEnd;
    for (Algo::Engine* engine : {smallEngine.get(), svEngine.get()}) {
        if (!engine) continue;
        engine->exec(windowStart, windowEnd);
        start = std::min(start, engine->start);
    }
}

// Each half is kept only when it has the type its sub-algo produces. Otherwise it is dropped and
// its slot stays empty, which merge() skips.
std::unique_ptr<Algo::Result> Kelvano::Engine::result() {
    auto shard = std::make_unique<Kelvano::Result>();
    if (solver) return shard;
    if (smallEngine) {
        std::unique_ptr<Algo::Result> half = smallEngine->result();
        if (dynamic_cast<TumorNormalCaller::Result*>(half.get())) shard->small = std::move(half);
    }
    if (svEngine) {
        std::unique_ptr<Algo::Result> half = svEngine->result();
        if (dynamic_cast<TNsv::Result*>(half.get())) shard->sv = std::move(half);
    }
    return shard;
}

std::unique_ptr<Algo::Engine> Kelvano::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void Kelvano::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    auto* halves = dynamic_cast<Kelvano::Result*>(result.get());
    // The solver's shards are empty, so there is nothing to hand on.
    if (svSolver || !halves) return;
    if (smallCaller && halves->small) smallCaller->merge(shard, std::move(halves->small));
    if (svCollector && halves->sv) svCollector->merge(shard, std::move(halves->sv));
}
