// The caller engine: the worker's part file, one range per shard, and record
// emission.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/TempFile.h"
#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"

namespace {

// An allele text of a dbSNP line: "<...>" of 3 or more characters becomes
// its one-byte symbolic code.
VCFRecord::Allele dbsnpAllele(const char* text, size_t len) {
    if (len >= 3 && text[0] == '<' && text[len - 1] == '>') return {symbolicAlleleCode(text, len), 1};
    return {text, static_cast<uint32_t>(len)};
}

// Whether event ALT `a` over event REF `eventRef` describes the same change
// as site ALT `b` over site REF `siteRef`.
bool sameChange(const VCFRecord::Allele& a, const VCFRecord::Allele& eventRef, const Allele& b, const Allele& siteRef) {
    // Signed 64-bit lengths, because the differences below can be negative.
    const int64_t n = a.len, m = b.len, bigR = eventRef.len, r = siteRef.len;
    // Both must change the length by the same amount. This also keeps the tail comparisons below
    // inside their REF texts.
    if (n - m != bigR - r) return false;
    const int64_t shared = std::min(n, m);
    if (memcmp(a.text, b.seq, static_cast<size_t>(shared)) != 0) return false;
    // The longer ALT may only add bases that its own longer REF has at the end. Event CT to C and
    // site CTT to CT match: C is shared, and the extra T of the site ALT equals the last T of the
    // site REF. Both alleles must start at the same position, which matchDbsnp checks first.
    if (m > n) return memcmp(b.seq + n, siteRef.seq + bigR, static_cast<size_t>(m - n)) == 0;
    if (n > m) return memcmp(a.text + m, eventRef.text + r, static_cast<size_t>(n - m)) == 0;
    return true;
}

}  // namespace

bool VariantCallAlgo::asyncPool(const DriverContext* context) {
    return context && context->pool && context->pool->threadCount() >= 2;
}

VariantCallAlgo::Engine::Engine(const DriverContext* context, VariantCallAlgo* algo)
    : Algo::Engine(context, algo),
      caller(algo),
      header(&algo->header),
      annotators(&algo->annotators),
      samples(&algo->samples),
      sampleSource(&algo->sampleSource),
      sampleColumn(&algo->sampleColumn),
      outputPath(algo->outputPath),
      call_conf(algo->call_conf),
      emit_conf(algo->emit_conf),
      emit_mode(algo->emit_mode),
      genotype_model(algo->genotype_model),
      var_type(algo->var_type),
      gq_bands(&algo->gq_bands),
      priors(algo->priors) {
    // Each engine works on its own writer and caches, since begin moves them to the contig of its
    // shard.
    if (algo->writer) workerWriter = algo->writer->clone();
    if (algo->dbsnpCache) dbsnpCache = std::make_unique<VCFCache>(*algo->dbsnpCache);
    if (algo->givenCache) givenCache = std::make_unique<VCFCache>(*algo->givenCache);
}

VariantCallAlgo::Engine::~Engine() {
    // The writer lets go of the part before this engine's hold on it ends.
    workerWriter.reset();
}

void VariantCallAlgo::Engine::begin() {
    Algo::Engine::begin();
    // tempPath changes only when a part has been made ready here; otherwise the engine goes on
    // with the part it already has.
    if (readyVcfPart(*this, *workerWriter, part, outputPath, partBytes)) {
        tempPath = part->path();
        // The clone compresses on the pool once its file is open.
        if (asyncPool(context)) (void)workerWriter->setAsync(context->pool);
    }
    workerWriter->beginContig(context->shard.contig);
    // first and pending are the blocks at the two ends of the shard. firstSet tells whether the
    // leading one is settled, so it must be cleared for every shard.
    first.resetAt(0);
    firstSet = false;
    pending.resetAt(0);
    if (dbsnpCache) dbsnpCache->setContig(context->shard.contig);
    if (givenCache) givenCache->setContig(context->shard.contig);
    dbsnpEvents.clear();
}

std::unique_ptr<Algo::Result> VariantCallAlgo::Engine::result() {
    // Must come before the moves below, which take first and pending away from the engine.
    settleShardBlocks();
    std::unique_ptr<Result> shardResult = newResult();
    shardResult->first = std::move(first);
    shardResult->last = std::move(pending);
    shardResult->tempPath = tempPath;
    // The part is copied, not moved, so the engine still holds it for its next shard.
    shardResult->part = part;
    workerWriter->endContig(*shardResult);
    // Flushed before the result is handed over, as the result refers to the part's file.
    workerWriter->flushToFile();
    // The moved-from blocks are brought back to a defined state.
    first.resetAt(0);
    pending.resetAt(0);
    return shardResult;
}

void VariantCallAlgo::Engine::write(VCFRecord& rec) {
    IOHandle* out = workerWriter->output();
    workerWriter->writeRecord(rec, *samples, rec.pos, rec.end);
    if (out->error()) {
        // The handle keeps its own error code; copying it to errno lets perror print the reason
        // next to the file path.
        errno = out->error();
        perror(tempPath.c_str());
        throw RuntimeError(caller->name() + ": failed to write to temp file");
    }
}

void VariantCallAlgo::Engine::emitRecord(const CallSite& call) {
    const uint32_t pos = call.pos;
    const Allele& ref = *call.ref;
    const std::vector<Allele>& alts = *call.alts;
    const double qual = call.qual;
    // The context mostly points into the call and the engine, so it is valid only during this
    // method.
    AnnotationContext site;
    site.pos = static_cast<int32_t>(pos);
    site.ref = &ref;
    site.alleles = &alts;
    site.qual = qual;
    site.sampleLikelihoods = call.genotypes;
    site.pileup = call.pileup;
    site.reads = call.reads;
    site.likelihoods = call.likelihoods;
    site.afResult = &afResult;
    site.refStart = refStart;
    site.refEnd = refEnd;
    site.refBases = refBases.data();
    site.samples = samples;
    site.sampleSource = sampleSource;
    site.sampleColumn = sampleColumn;
    site.variantBits = AnnotationContext::variantBitsOf(ref, alts);
    site.header = header;
    site.driverContext = context;
    // The record is filled and the samples genotyped before the annotators run, because they read
    // the called genotypes and may build on values already in the record.
    site.fillRecord(record);
    site.genotypeSamples(record);
    for (const auto& annotator : *annotators) annotator->annotate(record, site);

    // A quality equal to call_conf passes without the filter.
    if (call_conf > qual) record.filters.insert("LowQual");
    if (!dbsnpEvents.empty()) {
        if (const VCFCache::Event* best = matchDbsnp(pos, ref, alts)) {
            record.id = best->column(VcfEvent::ID);
            record.setInfoFlag("DB", true);
        }
    }

    writeCall(record);
    // The record is reused for the next site, so filters, ID and annotations must not carry over.
    record.clear();
}

void VariantCallAlgo::Engine::writeCall(VCFRecord& rec) {
    // A block that holds positions lies before this record and has to be written first to keep the
    // output in order. With no block and nothing settled yet, the shard starts with this record,
    // and first becomes an empty block at its position.
    if (pending.start < pending.end) {
        flushGQBlock();
    } else if (!firstSet) {
        first.resetAt(static_cast<uint32_t>(rec.pos));
        firstSet = true;
    }
    write(rec);

    const uint32_t recordEnd = static_cast<uint32_t>(rec.end);
    pending.resetAt(static_cast<uint32_t>(rec.pos));
    // The next block can begin only behind the record: one at position 100 with end 103 sets start
    // to 103. The base stored with it is the reference base there, or '.' outside the loaded
    // stretch.
    pending.start = recordEnd;
    pending.bases.push_back(recordEnd >= refStart && recordEnd < refEnd ? refBases[recordEnd - refStart] : '.');
}

const VCFCache::Event* VariantCallAlgo::Engine::matchDbsnp(uint32_t pos, const Allele& ref,
                                                           const std::vector<Allele>& alts) {
    const VCFCache::Event* best = nullptr;
    // Starting from zero matches and zero unmatched, an event without a matching ALT can never
    // win, so the result is null when nothing fits.
    int bestMatches = 0, bestUnmatched = 0;
    for (VCFCache::Event*& event : dbsnpEvents) {
        if (!event) continue;
        // Relies on the events being sorted by position; the ones further on are left for later
        // sites.
        if (event->pos > static_cast<int32_t>(pos)) break;
        if (event->pos < static_cast<int32_t>(pos)) {
            // Events already passed are dropped for good, so sites must arrive in ascending
            // position order.
            event = nullptr;
            continue;
        }
        const VCFRecord::Allele eventRef =
            dbsnpAllele(event->column(VcfEvent::REF), event->columnLength(VcfEvent::REF));
        const char* altText = event->column(VcfEvent::ALT);
        const size_t altLength = event->columnLength(VcfEvent::ALT);
        int matches = 0, eventAlts = 0;
        for (size_t at = 0;;) {
            // Cuts the ALT column at its commas. An empty entry is counted as an event ALT but
            // compared with nothing, so it ends up as unmatched.
            const char* comma = static_cast<const char*>(memchr(altText + at, ',', altLength - at));
            const size_t stop = comma ? static_cast<size_t>(comma - altText) : altLength;
            ++eventAlts;
            if (stop > at) {
                const VCFRecord::Allele eventAlt = dbsnpAllele(altText + at, stop - at);
                for (const Allele& alt : alts)
                    if (alt.len > 0 && sameChange(eventAlt, eventRef, alt, ref)) ++matches;
            }
            if (!comma) break;
            at = stop + 1;
        }
        const int unmatched = eventAlts - matches;
        // More matching ALTs win, then fewer unmatched ones, then the earlier event. For site ALT
        // A, an event with A,T has one match and one unmatched, so an event with only A replaces
        // it.
        if (matches > bestMatches || (matches == bestMatches && unmatched < bestUnmatched)) {
            best = event;
            bestMatches = matches;
            bestUnmatched = unmatched;
        }
    }
    return best;
}
