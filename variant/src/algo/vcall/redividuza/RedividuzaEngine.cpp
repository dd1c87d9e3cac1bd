// The Redividuza engine's life cycle over the region machine, its read and
// segment steps, and the reference confidence of pieces without calls.
#include "algo/vcall/redividuza/RedividuzaEngine.h"

#include <algorithm>

#include "algo/TempFile.h"
#include "algo/vcall/annotator/Phaser.h"
#include "algo/vcall/core/HapBamWriter.h"

// Connects one worker to the region machine: begin, exec and result drive the machine, which calls
// back into the engine for reads, segments and reference confidence. The window's reference bases
// and the evidence arrays are shared by these callbacks and the activity pass, so each pass
// prepares the arrays anew. Where the flavour supplies a clipping function it takes precedence
// over the machine's own segments.
Redividuza::Engine::Engine(const DriverContext* context, Redividuza* algo)
    : VariantCallAlgo::Engine(context, algo),
      redividuza(*algo),
      flavour(algo->flavour),
      param(algo->param),
      table(&algo->refConfTable),
      machine(*this, *this, algo->param.regionSettings(), algo->regionShared) {
    if (algo->hapBamWriter) partWriter = HapBamWriter::cloneForWorker(*algo->hapBamWriter);
    machine.profile.extentAtCentre = flavour.activityAtCentre;
}

// Defined here because the header only forward-declares the phaser and the BAM writer, and
// unique_ptr needs the complete types to delete them.
Redividuza::Engine::~Engine() = default;

void Redividuza::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    machine.begin();
    if (partWriter) hapBamParts.begin(*this, *partWriter, redividuza.bamOutputPath);
}

void Redividuza::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    machine.exec(windowStart, windowEnd);
}

std::unique_ptr<Algo::Result> Redividuza::Engine::result() {
    // Comes first: pending tasks can still add records, haplotype reads and metrics, which the
    // steps below collect.
    machine.finish();
    auto shardResult = std::make_unique<Redividuza::Result>();
    shardResult->inner = VariantCallAlgo::Engine::result();
    if (partWriter) shardResult->hapBam = hapBamParts.end(*partWriter);
    std::swap(shardResult->metrics, machine.metrics);
    return shardResult;
}

EvidenceSettings Redividuza::Engine::evidenceSettings() const {
    EvidenceSettings settings;
    settings.table = table;
    settings.ploidy = param.ploidy;
    settings.minMapQual = param.minMapQual;
    settings.excludeMask = param.genotypeExcludeMask;
    settings.sampleColumn = sampleColumn;
    // A raw pointer into refBases, so the settings are good only until that buffer is next
    // resized. Build them afresh for each pass.
    settings.reference = refBases.data();
    settings.referenceStart = refStart;
    settings.minBaseQual = param.minBaseQual;
    return settings;
}

void Redividuza::Engine::regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) {
    machine.cacheReads(from, to, reads);
}

void Redividuza::Engine::taskSegments(AssemblyTask& task) {
    if (flavour.clipTaskSegments)
        flavour.clipTaskSegments(param, task);
    else
        machine.regionSegments(task);
}

void Redividuza::Engine::genotypingSegments(const AssemblyTask& task, const std::vector<uint32_t>& sites,
                                            std::vector<ReadSegment>& segments) {
    if (flavour.clipGenotypingSegments)
        flavour.clipGenotypingSegments(param, task, sites, refBases, refStart, segments);
    else
        machine.buildSegments(task.extendedStart, task.extendedEnd, task.reads, segments);
}

void Redividuza::Engine::referenceConfidence(uint32_t from, uint32_t to, uint32_t refLimit,
                                             const std::vector<ReadSegment>& segments) {
    // The range must lie within the reference bases currently loaded; otherwise nothing is written
    // and no error is raised.
    if (from >= to || from < refStart || to > refEnd) return;
    // One column per genotype of two alleles: ploidy 2 gives 3.
    const size_t width = size_t(param.ploidy) + 1;
    evidence.prepare(to - from, samples->size(), width);
    accumulateReferenceConfidence(evidenceSettings(), from, to, from, std::min(refLimit, refEnd), segments, 6, 10,
                                  evidence);
    // refBases begins at refStart, so with refStart 1000 and from 1200 the offset is 200. Only the
    // row of the first sample is passed on.
    addReferenceConfidence(from, to, refBases.data() + (from - refStart), evidence.depth.data(), evidence.row(0, 0),
                           param.ploidy);
}
