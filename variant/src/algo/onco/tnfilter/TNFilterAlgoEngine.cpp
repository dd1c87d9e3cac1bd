// TNfilter's learning passes on the task pool and its engine: the per-record
// judgement by every filter, the combination of their probabilities and the
// verdict written into FILTER and AS_FilterStatus.
#include "algo/onco/tnfilter/TNFilterAlgo.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <utility>

#include "algo/TempFile.h"
#include "algo/onco/filter/RecordValues.h"
#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/tnfilter/ThresholdStrategy.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

// Reference bases before and after a window that the filters may read.
constexpr uint32_t REFERENCE_BEFORE = 5;
constexpr uint32_t REFERENCE_AFTER = 100;
// FILTER takes the site-level ids above this probability.
constexpr double SITE_FILTER_PROBABILITY = 0.1;
// Erases the INFO keys of `record` that `inputKeys` (keys in map order)
// lacks. The verdict and the annotations add keys after a record is read:
// without them the next record read into the same record refills its INFO
// map in place, as the keys arrive in the map's order.
void dropAddedKeys(VCFRecord& record, const std::vector<std::string>& inputKeys) {
    if (record.info.size() == inputKeys.size()) return;
    auto kept = inputKeys.begin();
    for (auto it = record.info.begin(); it != record.info.end();) {
        if (kept != inputKeys.end() && it->first == *kept) {
            ++kept;
            ++it;
        } else {
            it = record.info.erase(it);
        }
    }
}

// The debug lines of all engines go to standard output whole.
std::mutex& debugMutex() {
    static std::mutex mutex;
    return mutex;
}

void printWhole(const std::string& text) {
    std::lock_guard<std::mutex> lock(debugMutex());
    fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

std::vector<TNFilterAlgo::Chunk> TNFilterAlgo::learningChunks() const {
    GenomeRegionMap intervals;
    if (context()->intervals) context()->intervals->toRegionMap(intervals);
    std::vector<Chunk> chunks;
    int region = 0;
    for (size_t c = 0; c < contigs_.size(); ++c) {
        const Contig& contig = contigs_[c];
        const uint32_t length = static_cast<uint32_t>(contig.length);
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        if (!context()->intervals) {
            ranges.emplace_back(0, length);
        } else if (auto found = intervals.find(contig.name); found != intervals.end()) {
            for (const GenomeRegion& interval : found->second) {
                ranges.emplace_back(std::min(interval.start, length), std::min(interval.end, length));
            }
        }
        // The contig's last chunk while it may take further ranges.
        bool open = false;
        for (const auto& [start, end] : ranges) {
            int ordinal = 0;
            for (uint32_t at = start; at < end; at += std::min(CHUNK_LENGTH, end - at)) {
                const uint32_t to = at + std::min(CHUNK_LENGTH, end - at);
                if (open && to - chunks.back().start <= CHUNK_LENGTH) {
                    chunks.back().end = to;
                    chunks.back().ranges.emplace_back(at, to);
                } else {
                    Chunk chunk{contig.name, at, to, {{at, to}}, region, ordinal, static_cast<int>(c), chunks.size()};
                    chunks.push_back(std::move(chunk));
                }
                open = true;
                ++ordinal;
            }
            ++region;
        }
    }
    return chunks;
}

void TNFilterAlgo::runLearningPasses() {
    thread_coop& pool = *context()->pool;
    const int threads = std::max(1, pool.threadCount());
    threadContexts_.assign(static_cast<size_t>(threads), *context());
    threadReferences_.clear();
    for (DriverContext& copy : threadContexts_) {
        threadReferences_.push_back(context()->reference->clone());
        copy.reference = threadReferences_.back().get();
    }
    chunks_ = learningChunks();
    const std::vector<Chunk>& chunks = chunks_;
    prepareKept();
    for (int pass = 0; pass <= LAST_PASS; ++pass) {
        pass_ = pass;
        {
            // The timers go to the driver's end-of-run summary.
            ScopedTimer timer("TNfilter learning pass " + std::to_string(pass));
            for (DriverContext& copy : threadContexts_)
                learningEngines_.push_back(std::make_unique<Engine>(&copy, this));
            std::vector<std::future<void>> done;
            done.reserve(chunks.size());
            for (const Chunk& chunk : chunks) done.push_back(pool.submit([this, &chunk] { worker(chunk); }));
            for (std::future<void>& future : done) {
                pool.help(0);
                future.wait();
            }
            // Every task has ended: the engines hand their data back, in thread
            // order, before a failure goes on.
            for (std::unique_ptr<Engine>& engine : learningEngines_) engine.reset();
            learningEngines_.clear();
            for (std::future<void>& future : done) future.get();
        }
        ScopedTimer timer("TNfilter learning fit");
        if (pass < LAST_PASS) {
            // On a pool thread, which runs the fit's own tasks while it waits
            // for them (this thread could only sleep).
            std::future<void> fitted = pool.submit([this, &pool] {
                for (const auto& filter : filters_) filter->learn();
                clustering_->fit(contigs_, &pool);
            });
            pool.help(0);
            fitted.get();
            strategy_->clear();
        } else {
            strategy_->compute(contigs_);
        }
    }
    pass_ = LAST_PASS + 1;
    threadContexts_.clear();
    threadReferences_.clear();
}

void TNFilterAlgo::prepareKept() {
    size_t fixed = 0, others = 0;
    keptSlot_.clear();
    for (const auto& filter : filters_) keptSlot_.push_back(filter->fixedPrediction() ? fixed++ : others++);
    kept_.assign(chunks_.size(), KeptRecords{});
    for (KeptRecords& records : kept_) {
        records.fixed.reset(fixed);
        records.last.reset(others);
    }
    contigChunks_.assign(contigs_.size(), {});
    for (const Chunk& chunk : chunks_) contigChunks_[static_cast<size_t>(chunk.contigIndex)].push_back(chunk.index);
}

void TNFilterAlgo::worker(const Chunk& chunk) {
    const int index = thread_coop::threadIndex();
    VARIANT_CHECK(index >= 0 && static_cast<size_t>(index) < learningEngines_.size(),
                  "learning tasks run on the pool's threads");
    DriverContext& context = threadContexts_[static_cast<size_t>(index)];
    Engine& engine = *learningEngines_[static_cast<size_t>(index)];
    context.shard = Shard{};
    context.shard.contig = chunk.contig;
    context.shard.start = chunk.start;
    context.shard.end = chunk.end;
    context.shard.group = chunk.region;
    context.shard.index = chunk.ordinal;
    context.contig = &contigRegions_[static_cast<size_t>(chunk.contigIndex)];
    engine.begin();
    engine.beginChunk(&kept_[chunk.index]);
    for (const auto& [start, end] : chunk.ranges) {
        for (uint32_t w = start; w < end; w += WINDOW_LENGTH) engine.exec(w, std::min(end, w + WINDOW_LENGTH));
    }
    (void)engine.result();
}

TNFilterAlgo::Engine::Engine(const DriverContext* context, TNFilterAlgo* algo)
    : Algo::Engine(context, algo),
      filterAlgo_(*algo),
      outputPath_(algo->outputPath_),
      reader_(std::make_unique<VCFCache>(*algo->reader_)),
      clustering_(algo->clustering_.get()),
      strategy_(algo->strategy_.get()) {
    if (algo->writer_) writer_ = algo->writer_->clone();
    for (const auto& filter : algo->filters_) filters_.push_back(filter.get());
    if (learning()) {
        for (const auto& filter : algo->filters_) ownFilters_.push_back(filter->clone());
        for (size_t i = 0; i < filters_.size(); ++i) filters_[i] = ownFilters_[i].get();
        ownClustering_ = std::make_unique<SomaticClustering>(*algo->clustering_);
        ownStrategy_ = std::make_unique<ThresholdStrategy>(*algo->strategy_);
        clustering_ = ownClustering_.get();
        strategy_ = ownStrategy_.get();
    }
    if (algo->debug_) printDebugHeader();
}

TNFilterAlgo::Engine::~Engine() {
    if (learning()) handBack();
    // The writer lets go of the part before this engine's hold on it ends.
    writer_.reset();
}

// A learning engine's data go to the algo's filters, model and strategy.
void TNFilterAlgo::Engine::handBack() {
    for (size_t i = 0; i < ownFilters_.size(); ++i) filterAlgo_.filters_[i]->mergeFrom(*ownFilters_[i]);
    ownFilters_.clear();
    filterAlgo_.clustering_->merge(std::move(*ownClustering_));
    filterAlgo_.strategy_->merge(filterAlgo_.contigs_, *ownStrategy_);
}

void TNFilterAlgo::Engine::printDebugHeader() const {
    std::string line = "Contig,Position";
    for (const TNFilter* filter : filters_) line += "," + filter->name();
    line += ",NonSomatic,Artifact\n";
    printWhole(line);
}

void TNFilterAlgo::Engine::begin() {
    Algo::Engine::begin();
    contig_ = context->shard.contig ? context->shard.contig : "";
    reader_->setContig(contig_.c_str());
    if (learning()) return;
    auto found = filterAlgo_.contigIndex_.find(contig_);
    contigIndex_ = found == filterAlgo_.contigIndex_.end() ? -1 : found->second;
    if (readyVcfPart(*this, *writer_, part_, outputPath_, PART_BYTES)) tempPath_ = part_->path();
    writer_->beginContig(contig_);
}

void TNFilterAlgo::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    start = windowEnd;
    reader_->advance(windowStart, windowEnd);
    events_.clear();
    reader_->query(windowStart, windowEnd, events_);
    // A record that begins before the window belongs to an earlier one: a
    // window with no record of its own needs no reference bases.
    std::erase_if(events_,
                  [windowStart](const VcfEvent* event) { return event->pos < static_cast<int32_t>(windowStart); });
    if (events_.empty()) return;
    const size_t count = events_.size();
    findKept(count);
    // Without a use for the bases, their first one tells as the whole window
    // would whether the window lies within the contig.
    referenceHeld_ = referenceNeeded(count);
    const uint32_t referenceStart = windowStart < REFERENCE_BEFORE ? 0 : windowStart - REFERENCE_BEFORE;
    const uint32_t referenceEnd = referenceHeld_ ? windowEnd + REFERENCE_AFTER : referenceStart + 1;
    referenceBuffer_.resize(referenceEnd - referenceStart);
    const int64_t fetched =
        context->reference->fetch(contig_.c_str(), referenceStart, referenceEnd, referenceBuffer_.data());
    // A window past the contig's end has no bases and nothing to judge; a
    // reference that cannot be read ends the run, rather than leaving the
    // window's records out of the learning and the output.
    if (fetched < 0) {
        throw RuntimeError(errorMessage("TNfilter: Failed to read reference %s:%u-%u\n", contig_.c_str(),
                                        referenceStart + 1, referenceEnd));
    }
    if (fetched == 0) return;
    const std::string_view reference(referenceBuffer_.data(), static_cast<size_t>(fetched));
    // Each record is judged, then learned from or written, before the next
    // is parsed, on the chunk's or the shard's own thread: the chunks and
    // shards keep the pool busy, and a parsed record (several kilobytes of
    // small nodes) is still in the caches when it is used. Handing crowded
    // windows' records to other pool threads cost twice the time at 8 threads
    // on 5 chunks of 200 records a window, and gained a tenth on one chunk.
    for (size_t j = 0; j < count; ++j) {
        judge(*events_[j], judged_, reference, static_cast<int32_t>(referenceStart), keptAt_[j]);
        if (learning()) {
            keep(*events_[j], judged_, keptAt_[j]);
            learnFrom(judged_);
        } else {
            write(judged_);
        }
    }
}

void TNFilterAlgo::Engine::findKept(size_t count) {
    keptAt_.assign(count, KeptAt{});
    if (learning()) {
        // Every pass meets the chunk's records in the same windows and order.
        for (size_t j = 0; j < count; ++j) keptAt_[j] = {chunkKept_, keptNext_ + j};
        keptNext_ += count;
        return;
    }
    if (contigIndex_ < 0) return;
    // Records of one POS are kept, and come here, in file order, all in one
    // chunk and one window: the first of a POS is found by search, the
    // others follow it.
    const std::vector<size_t>& chunks = filterAlgo_.contigChunks_[static_cast<size_t>(contigIndex_)];
    KeptAt at;
    int32_t previousPos = -1;
    for (size_t j = 0; j < count; ++j) {
        const int32_t pos = events_[j]->pos;
        if (j > 0 && pos == previousPos) {
            if (at.index != KeptRecords::NONE) ++at.index;
        } else {
            at = KeptAt{};
            // The contig's chunks are in position order and do not overlap:
            // the one that may hold POS is the last to start at or before it.
            const auto after = std::upper_bound(chunks.begin(), chunks.end(), pos, [this](int32_t p, size_t c) {
                return p < 0 || static_cast<uint32_t>(p) < filterAlgo_.chunks_[c].start;
            });
            if (pos >= 0 && after != chunks.begin() &&
                static_cast<uint32_t>(pos) < filterAlgo_.chunks_[*(after - 1)].end) {
                at.records = &filterAlgo_.kept_[*(after - 1)];
                at.index = at.records->firstAt(pos);
            }
        }
        keptAt_[j] = at;
        previousPos = pos;
    }
}

bool TNFilterAlgo::Engine::keptApplies(const VcfEvent& event, const KeptAt& kept) const {
    if (!kept.records || !kept.records->matches(kept.index, event.pos, event.offsets[VcfEvent::END_OF_LINE])) {
        return false;
    }
    // A learning pass meets the record in the window where it was kept;
    // another window split gives the same bases only to short alleles (every
    // ALT is at most as long as the column).
    return learning() || (event.columnLength(VcfEvent::REF) <= REFERENCE_AFTER &&
                          event.columnLength(VcfEvent::ALT) <= REFERENCE_AFTER);
}

bool TNFilterAlgo::Engine::takesFixedLists(const VcfEvent& event, const KeptAt& kept) const {
    return filterAlgo_.pass_ > 0 && keptApplies(event, kept) && kept.index < kept.records->fixed.records();
}

bool TNFilterAlgo::Engine::referenceNeeded(size_t count) const {
    bool fixedReader = false;
    for (const TNFilter* filter : filters_) {
        if (!filter->readsReference()) continue;
        if (!filter->fixedPrediction()) return true;
        fixedReader = true;
    }
    if (!fixedReader) return false;
    for (size_t j = 0; j < count; ++j) {
        if (!takesFixedLists(*events_[j], keptAt_[j])) return true;
    }
    return false;
}

void TNFilterAlgo::Engine::keep(const VcfEvent& event, const Judged& judged, const KeptAt& kept) {
    if (!chunkKept_) return;
    KeptRecords& records = *chunkKept_;
    const uint32_t lineLength = event.offsets[VcfEvent::END_OF_LINE];
    if (filterAlgo_.pass_ == 0) {
        VARIANT_CHECK(kept.index == records.pos.size(), "the first pass keeps every record of its chunk");
        records.addKey(event.pos, lineLength);
        keepLists(judged, true, records.fixed);
    } else if (filterAlgo_.pass_ == LAST_PASS) {
        VARIANT_CHECK(records.matches(kept.index, event.pos, lineLength) && kept.index == records.last.records(),
                      "every learning pass meets the records of a chunk in the same order");
        keepLists(judged, false, records.last);
    }
}

// The lists of the filters of one kind (fixed prediction or not), in filter
// order: a learning pass left out the empty ones.
void TNFilterAlgo::Engine::keepLists(const Judged& judged, bool fixed, KeptLists& into) {
    keptLists_.clear();
    size_t at = 0;
    for (const TNFilter* filter : filters_) {
        const std::vector<double>* list = nullptr;
        if (at < judged.probabilities.size() && judged.probabilities[at].first == filter) {
            list = &judged.probabilities[at++].second;
        }
        if (filter->fixedPrediction() == fixed) keptLists_.push_back(list);
    }
    into.append(keptLists_);
}

void TNFilterAlgo::Engine::judge(const VcfEvent& event, Judged& judged, std::string_view reference,
                                 int32_t referenceStart, const KeptAt& kept) const {
    judged.valuesFailure = nullptr;
    for (auto& entry : judged.probabilities) judged.spareLists.push_back(std::move(entry.second));
    judged.probabilities.clear();
    VCFRecord& record = judged.record;
    parseVCFRecord(event, filterAlgo_.header_, record);
    const KeptLists* fixedLists = takesFixedLists(event, kept) ? &kept.records->fixed : nullptr;
    const KeptLists* lastLists = nullptr;
    if (!learning() && keptApplies(event, kept) && kept.index < kept.records->last.records()) {
        lastLists = &kept.records->last;
    }
    {
        // The filters read each value once; the record changes after.
        const RecordValueMemo memo(record);
        for (size_t f = 0; f < filters_.size(); ++f) {
            const TNFilter* filter = filters_[f];
            const KeptLists* lists = filter->fixedPrediction() ? fixedLists : lastLists;
            VARIANT_CHECK(lists || referenceHeld_ || !filter->readsReference(),
                          "a window's bases are fetched when a filter will read them");
            if (judged.spareLists.empty()) judged.spareLists.emplace_back();
            std::vector<double>& list = judged.spareLists.back();
            if (lists) {
                lists->list(kept.index, filterAlgo_.keptSlot_[f], list);
            } else {
                list = filter->predict(record, reference, referenceStart);
            }
            if (learning() && list.empty()) continue;
            judged.probabilities.emplace_back(filter, std::move(list));
            judged.spareLists.pop_back();
        }
        if (learning()) {
            try {
                judged.tumorAd = formatInts(record, filterAlgo_.tumorSample_, "AD", {});
                judged.tlod = infoDoubles(record, "TLOD", {});
            } catch (...) {
                judged.valuesFailure = std::current_exception();
            }
        }
    }
    combine(record.alts.size(), judged);
    if (learning()) return;
    judged.inputKeys.resize(record.info.size());
    size_t k = 0;
    for (const auto& entry : record.info) judged.inputKeys[k++] = entry.first;
    const double threshold = strategy_->clampedThreshold();
    for (const auto& [filter, list] : judged.probabilities) filter->annotate(record, list, threshold);
    composeVerdict(record, judged.probabilities);
    judged.line.clear();
    record.appendText(judged.line, filterAlgo_.header_.samples());
    dropAddedKeys(record, judged.inputKeys);
}

void TNFilterAlgo::Engine::write(const Judged& judged) {
    const VCFRecord& record = judged.record;
    writer_->writeLine(judged.line.data(), judged.line.size(), record.pos, record.end);
    stats_.add(judged.combined, judged.probabilities, strategy_->clampedThreshold());
}

void TNFilterAlgo::Engine::learnFrom(const Judged& judged) {
    const VCFRecord& record = judged.record;
    if (filterAlgo_.debug_) printDebugLines(judged);
    for (double p : judged.combined) strategy_->add(record.chrom, static_cast<uint32_t>(record.pos), p);
    for (const auto& filter : ownFilters_) {
        filter->collect(record, judged.combined, judged.classMaxima, judged.probabilities);
    }
    if (judged.valuesFailure) std::rethrow_exception(judged.valuesFailure);
    clustering_->accumulate(record, judged.tumorAd, judged.tlod, judged.classMaxima[TNFilter::ARTIFACT],
                            judged.classMaxima[TNFilter::NON_SOMATIC]);
}

// One line per ALT allele: every filter's probability (0 for none), then the
// non-somatic and the artifact maxima.
void TNFilterAlgo::Engine::printDebugLines(const Judged& judged) const {
    const VCFRecord& record = judged.record;
    std::string text;
    char number[64];
    for (size_t i = 0; i < record.alts.size(); ++i) {
        snprintf(number, sizeof number, "%u", static_cast<unsigned>(record.pos));
        text += record.chrom + "," + number;
        for (const TNFilter* filter : filters_) {
            double value = 0;
            for (const auto& [judge, list] : judged.probabilities) {
                if (judge == filter && i < list.size()) value = list[i];
            }
            snprintf(number, sizeof number, ",%.10f", value);
            text += number;
        }
        snprintf(number, sizeof number, ",%.10f,%.10f\n", judged.classMaxima[TNFilter::NON_SOMATIC][i],
                 judged.classMaxima[TNFilter::ARTIFACT][i]);
        text += number;
    }
    if (!text.empty()) printWhole(text);
}

void TNFilterAlgo::Engine::combine(size_t alts, Judged& judged) {
    std::vector<double>& combined = judged.combined;
    TNFilterClassMaxima& classMaxima = judged.classMaxima;
    combined.assign(alts, 0.0);
    for (std::vector<double>& maxima : classMaxima) maxima.assign(alts, 0.0);
    for (const auto& [filter, list] : judged.probabilities) {
        std::vector<double>& maxima = classMaxima[static_cast<size_t>(filter->errorClass())];
        for (size_t i = 0; i < list.size() && i < alts; ++i) maxima[i] = std::max(maxima[i], list[i]);
    }
    for (size_t i = 0; i < alts; ++i) {
        combined[i] = 1 - (1 - classMaxima[0][i]) * (1 - classMaxima[1][i]) * (1 - classMaxima[2][i]);
    }
}

void TNFilterAlgo::Engine::composeVerdict(VCFRecord& record, const TNFilterProbabilities& all) const {
    const double threshold = strategy_->clampedThreshold();
    std::vector<std::set<std::string>> statuses(record.alts.size());
    std::map<std::string, double> site;
    for (const auto& [filter, list] : all) {
        if (list.empty()) continue;
        const std::vector<std::string> texts = filter->alleleFilterStatus(list, threshold);
        for (size_t i = 0; i < texts.size() && i < statuses.size(); ++i) statuses[i].insert(texts[i]);
        for (const auto& entry : filter->siteFilterStatus(list, threshold)) site.insert(entry);
    }
    std::string joined;
    bool someAllelePasses = false;
    for (size_t i = 0; i < statuses.size(); ++i) {
        std::set<std::string>& texts = statuses[i];
        if (texts.size() > 1) texts.erase("SITE");
        std::string status;
        // Nothing judged the allele: it passes, as a symbolic one does.
        if (isSymbolicAllele(record.alts[i]) || texts.empty()) {
            status = "SITE";
        } else {
            for (const std::string& text : texts) status += (status.empty() ? "" : ",") + text;
        }
        someAllelePasses = someAllelePasses || status == "SITE";
        joined += (i ? "|" : "") + status;
    }
    // Without ALT allele there is no status to join: "." (an empty value
    // would read as a flag).
    if (joined.empty()) joined = ".";
    record.info.erase("AS_FilterStatus");
    record.setInfo("AS_FilterStatus", "%s", joined.c_str());
    if (site.empty() && !someAllelePasses) site.emplace("FAIL", 1.0);
    double largest = 0;
    for (const auto& entry : site) largest = std::max(largest, entry.second);
    const double cut = std::min(SITE_FILTER_PROBABILITY, largest);
    record.filters.clear();
    for (const auto& [id, probability] : site) {
        if (probability > cut) record.filters.insert(id);
    }
    if (record.filters.empty()) record.filters.insert("PASS");
}

std::unique_ptr<Algo::Result> TNFilterAlgo::Engine::result() {
    if (learning()) return nullptr;
    auto shard = std::make_unique<Result>();
    shard->tempPath = tempPath_;
    shard->part = part_;
    shard->stats = std::move(stats_);
    stats_ = FilteringStats{};
    writer_->endContig(*shard);
    writer_->flushToFile();
    return shard;
}
