// DNAModelApply's engine: per window the feature records of the window and
// its context, one prediction batch per model, the verdicts and the
// rewritten records in the worker's part file.
#include "algo/vmodel/apply/DNAModelApply.h"

#include <cerrno>
#include <cstdio>

#include "algo/TempFile.h"
#include "algo/vmodel/features/FeatureExtraction.h"
#include "algo/vmodel/features/ModelFeatures.h"
#include "algo/vmodel/features/NeighbourFeatures.h"
#include "algo/vmodel/gbdt/GbdtModel.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

// The window is half-open: for start 100 and end 200, positions 100 and 199 are inside and 200 is
// not, so a record on the border of two adjoining windows belongs to one of them. The sign test
// comes before the cast, since -1 would turn into 4294967295.
bool inWindow(int32_t pos, uint32_t start, uint32_t end) {
    return pos >= 0 && uint32_t(pos) >= start && uint32_t(pos) < end;
}

}  // namespace

// Each engine gets its own copy of the reader and its own clone of the writer, so moving the cache
// or writing a record here works on this engine's objects and not on the algo's.
DNAModelApply::Engine::Engine(const DriverContext* context, DNAModelApply* algo)
    : Algo::Engine(context, algo),
      owner(*algo),
      data(algo->modelData),
      reader(std::make_unique<VCFCache>(*algo->reader)),
      writer(algo->writer->clone()),
      snpNames(algo->modelData.snpFeatures),
      indelNames(algo->modelData.indelFeatures) {}

DNAModelApply::Engine::~Engine() {
    // The writer lets go of the part before this engine's hold on it ends.
    writer.reset();
}

void DNAModelApply::Engine::begin() {
    Algo::Engine::begin();
    if (readyVcfPart(*this, *writer, part, owner.outputPath, PART_BYTES)) tempPath = part->path();
    writer->beginContig(context->shard.contig);
    reader->setContig(context->shard.contig);
}

// The order of the steps is fixed: features fill the rows, rows fill the batches, and predictions
// are cleared before either model writes into them. A slot that no row writes keeps class -1,
// which decideVerdict reads as "no such row". An empty batch skips its model.
void DNAModelApply::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    start = windowEnd;  // no reads needed
    collectFeatures(windowStart, windowEnd);
    buildRows(windowStart, windowEnd);
    predictions.assign(2 * features.size(), ModelPrediction{});
    if (!snpBatch.keys.empty()) predict(*data.snpModel, snpBatch);
    if (!indelBatch.keys.empty()) predict(*data.indelModel, indelBatch);
    emitRecords(windowStart, windowEnd);
}

void DNAModelApply::Engine::collectFeatures(uint32_t windowStart, uint32_t windowEnd) {
    // The subtraction is unsigned, so a window closer to the contig start than CONTEXT is clamped
    // to 0 and does not wrap to a huge position.
    const uint32_t padStart = windowStart > CONTEXT ? windowStart - CONTEXT : 0;
    const uint32_t padEnd = windowEnd + CONTEXT;
    reader->advance(padStart, padEnd);
    events.clear();
    reader->query(padStart, padEnd, events);
    featureEvents.clear();
    size_t used = 0;
    for (VCFCache::Event* event : events) {
        if (int64_t(event->pos) + CONTEXT < int64_t(windowStart)) continue;  // reaches in from the left
        // Kept records are refilled, their strings' storage with them.
        if (used == features.size()) features.emplace_back();
        RecordFeatures& f = features[used++];
        // The parsed record lives in scratch, which the next event overwrites. What must last is
        // copied into the features, and the event itself is kept so that emitRecords can parse it
        // again.
        extractFeatures(parseVCFRecord(*event, owner.header, scratch), owner.header, f);
        if (f.ploidy != data.ploidy)
            throw RuntimeError(owner.name() + ": Inconsistent ploidy at " + scratch.chrom + ":" +
                               std::to_string(int64_t(scratch.pos) + 1));
        featureEvents.push_back(event);
    }
    // Drops the leftovers of a fuller window. From here on features[i] and featureEvents[i]
    // describe the same record, which emitRecords relies on.
    features.resize(used);
    setDbPresent(features, data.dbPresent);
    computeNeighbourFeatures(features);
}

void DNAModelApply::Engine::buildRows(uint32_t windowStart, uint32_t windowEnd) {
    snpBatch.clear();
    indelBatch.clear();
    for (size_t i = 0; i < features.size(); ++i) {
        RecordFeatures& f = features[i];
        if (!inWindow(f.pos, windowStart, windowEnd)) continue;
        // Two prediction slots per record: 2i for its own row and 2i + 1 for the mirrored one, so
        // record 3 uses slots 6 and 7. Keys are pushed in step with the matrix rows.
        const uint32_t slot = uint32_t(2 * i);
        encodeFeatures(f, data.snpEncoders, data.indelEncoders);
        if (f.kind == 0) {
            checkModelFeatures(f, snpBatch.matrix, snpNames);
            snpBatch.keys.push_back(slot);
            continue;
        }
        checkModelFeatures(f, indelBatch.matrix, indelNames);
        indelBatch.keys.push_back(slot);
        // Mirroring changes the record in place, so its own row must already be in the matrix. The
        // category indices still describe the old ALT order until the second encodeFeatures call.
        if (f.kind == 2 && data.mirrorIndels && mirrorRecord(f)) {
            encodeFeatures(f, data.snpEncoders, data.indelEncoders);
            checkModelFeatures(f, indelBatch.matrix, indelNames);
            indelBatch.keys.push_back(slot + 1);
        }
    }
}

void DNAModelApply::Engine::predict(const GbdtModel& model, Batch& batch) {
    const size_t rows = batch.keys.size();
    // The model receives bare pointers and a shape, so the value count must match first: 3 rows of
    // a 5-feature model need exactly 15 values.
    if (batch.matrix.size() != rows * size_t(model.numFeatures()))
        throw RuntimeError(owner.name() + ": wrong prediction result");
    batch.probabilities.assign(rows * MODEL_CLASSES, 0.0);
    GbdtMatrix matrix;
    matrix.values = batch.matrix.data();
    matrix.rows = int64_t(rows);
    matrix.cols = model.numFeatures();
    model.predictProba(matrix, batch.probabilities.data());
    for (size_t r = 0; r < rows; ++r)
        predictions[batch.keys[r]] = decodePrediction(&batch.probabilities[r * MODEL_CLASSES]);
}

void DNAModelApply::Engine::emitRecords(uint32_t windowStart, uint32_t windowEnd) {
    const std::vector<std::string>& samples = owner.header.samples();
    const std::string& sample = samples.front();
    for (size_t i = 0; i < features.size(); ++i) {
        const VCFCache::Event& event = *featureEvents[i];
        if (!inWindow(int32_t(event.pos), windowStart, windowEnd)) continue;
        // The verdict is applied to a fresh parse of the event, not to the features, which may
        // have been mirrored by now. The GT text is copied before the old values are erased.
        parseVCFRecord(event, owner.header, scratch);
        VCFRecord::SampleFormat& values = scratch.format[sample];
        const auto gt = values.find("GT");
        const std::string gtText = gt == values.end() ? std::string() : joinStrings(gt->second, ',');
        const ModelVerdict verdict =
            decideVerdict(predictions[2 * i], predictions[2 * i + 1], data.ploidy, gtText, scratch.alts.size());
        if (!verdict.genotype.empty()) {
            values.erase("GT");
            scratch.setFormat(sample.c_str(), "GT", "%s", verdict.genotype.c_str());
        }
        // A record applied to before keeps one value.
        scratch.info.erase("ML_PROB");
        scratch.setInfoFixed2("ML_PROB", verdict.mlProb);
        if (verdict.rejected) scratch.filters.insert(ML_REJECTED_FILTER);
        IOHandle* out = writer->output();
        writer->writeRecord(scratch, samples, int32_t(event.pos), int32_t(event.end));
        // Checked after each record, so a failed write stops the run at once. perror takes its
        // reason from errno, hence the handle's error is put there first.
        if (out->error()) {
            errno = out->error();
            perror(tempPath.c_str());
            throw RuntimeError(owner.name() + ": failed to write to temp file");
        }
    }
}

std::unique_ptr<Algo::Result> DNAModelApply::Engine::result() {
    auto shard = std::make_unique<Result>();
    shard->tempPath = tempPath;
    shard->part = part;
    writer->endContig(*shard);
    writer->flushToFile();
    return shard;
}
