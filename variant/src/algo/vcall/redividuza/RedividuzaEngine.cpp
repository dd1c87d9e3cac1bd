// The Redividuza engine's life cycle over the region machinery, and the
// reference confidence of pieces without calls.
#include "algo/vcall/redividuza/RedividuzaEngine.h"

#include <algorithm>

#include "algo/TempFile.h"
#include "algo/vcall/annotator/Phaser.h"
#include "algo/vcall/core/HapBamWriter.h"

Redividuza::Engine::Engine(const DriverContext* context, Redividuza* algo)
    : HaplotypeRegionEngine(context, algo, algo->param.regionSettings(), algo->regionShared),
      redividuza(*algo),
      param(algo->param),
      table(&algo->refConfTable) {
    if (algo->hapBamWriter) partWriter = HapBamWriter::cloneForWorker(*algo->hapBamWriter);
}

Redividuza::Engine::~Engine() = default;

void Redividuza::Engine::begin() {
    HaplotypeRegionEngine::begin();
    if (partWriter) hapBamParts.begin(*this, *partWriter, redividuza.bamOutputPath);
}

std::unique_ptr<Algo::Result> Redividuza::Engine::result() {
    finishRegions();
    auto shardResult = std::make_unique<Redividuza::Result>();
    shardResult->inner = VariantCallAlgo::Engine::result();
    if (partWriter) shardResult->hapBam = hapBamParts.end(*partWriter);
    std::swap(shardResult->metrics, metrics);
    return shardResult;
}

EvidenceSettings Redividuza::Engine::evidenceSettings() const {
    EvidenceSettings settings;
    settings.table = table;
    settings.ploidy = param.ploidy;
    settings.minMapQual = param.minMapQual;
    settings.excludeMask = param.genotypeExcludeMask;
    settings.sampleColumn = sampleColumn;
    settings.reference = refBases.data();
    settings.referenceStart = refStart;
    settings.minBaseQual = param.minBaseQual;
    return settings;
}

void Redividuza::Engine::writeReferenceConfidence(uint32_t from, uint32_t to, uint32_t refLimit,
                                                  const std::vector<ReadSegment>& segments) {
    if (from >= to || from < refStart || to > refEnd) return;
    const size_t width = size_t(param.ploidy) + 1;
    evidence.prepare(to - from, samples->size(), width);
    accumulateReferenceConfidence(evidenceSettings(), from, to, from, std::min(refLimit, refEnd), segments, 6, 10,
                                  evidence);
    addReferenceConfidence(from, to, refBases.data() + (from - refStart), evidence.depth.data(), evidence.row(0, 0),
                           param.ploidy);
}
