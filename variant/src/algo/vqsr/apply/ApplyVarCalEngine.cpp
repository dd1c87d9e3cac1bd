// ApplyVarCal filtering: the record view, the recalibration lookup per
// window, the FILTER merge, the per-worker part files and their in-order
// merge into the output.
#include "algo/vqsr/apply/ApplyVarCal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "algo/TempFile.h"
#include "algo/vqsr/varcal/RecalAlleles.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"

namespace {

// "", "." or "PASS" in any case: what no ignore list is needed for.
bool isPassValue(const std::string& value) {
    static const std::set<std::string> none;
    return !isFilteredOut(none, value);
}

bool byKey(const RecordFields::Entry& a, const RecordFields::Entry& b) {
    return a.first < b.first;
}

// The INFO items of `text` in key order, a later duplicate replacing an
// earlier one; "." and empty items give nothing.
void parseInfo(const char* text, std::vector<RecordFields::Entry>& info) {
    // Leaves the vector sorted by key and free of duplicate keys, which the binary searches in
    // find, insert, erase and apply depend on.
    info.clear();
    if (strcmp(text, ".") == 0) return;
    for (const char* at = text; *at;) {
        const char* end = strchr(at, ';');
        if (!end) end = at + strlen(at);
        if (end > at) {
            // The search for "=" is bounded by the item's end, so a flag cannot pick up the "=" of
            // a later item. A flag is stored with an empty value, and write prints an empty value
            // without "=".
            const char* equals = static_cast<const char*>(memchr(at, '=', size_t(end - at)));
            if (equals)
                info.emplace_back(std::string(at, equals), std::string(equals + 1, end));
            else
                info.emplace_back(std::string(at, end), std::string());
        }
        at = *end ? end + 1 : end;
    }
    // The sort has to be stable so that equal keys stay in reading order. "DP=3;AC=1;DP=5" becomes
    // AC=1, DP=3, DP=5, and the loop below then skips DP=3 because its right neighbour has the
    // same key.
    std::stable_sort(info.begin(), info.end(), byKey);
    // Of equal keys the last one read stays.
    size_t kept = 0;
    for (size_t i = 0; i < info.size(); ++i) {
        if (i + 1 < info.size() && info[i + 1].first == info[i].first) continue;
        // Moving a string onto itself would leave its content unspecified, hence the test.
        if (kept != i) info[kept] = std::move(info[i]);
        ++kept;
    }
    info.resize(kept);
}

}  // namespace

// Only the pointer to the line is kept, and write reads the untouched columns through it, so the
// event must stay valid until the record is written.
void RecordFields::parse(VCFCache::Event* line) {
    event = line;
    typeBits = classifyAlleles(line->column(VCFCache::Event::REF), line->column(VCFCache::Event::ALT));
    filters.clear();
    splitToStrings(line->column(VCFCache::Event::FILTER), ";", filters);
    parseInfo(line->column(VCFCache::Event::INFO), info);
}

int64_t RecordFields::write(IOHandle& out) const {
    thread_local std::string text;
    text.clear();
    // Positions are held 0-based and the text is 1-based: pos 99 is written as 100.
    appendFormat(text, "%s\t%u", event->text, unsigned(event->pos) + 1);
    for (int c = VCFCache::Event::ID; c < VCFCache::Event::END_OF_LINE && event->has(c); ++c) {
        text += '\t';
        if (c == VCFCache::Event::FILTER) {
            if (filters.empty()) text += "PASS";
            for (size_t i = 0; i < filters.size(); ++i) {
                if (i) text += ';';
                text += filters[i];
            }
        } else if (c == VCFCache::Event::INFO) {
            if (info.empty()) text += '.';
            for (size_t i = 0; i < info.size(); ++i) {
                if (i) text += ';';
                text += info[i].first;
                if (!info[i].second.empty()) {
                    text += '=';
                    text += info[i].second;
                }
            }
        } else {
            text.append(event->column(c), event->columnLength(c));
        }
    }
    text += '\n';
    return out.write(text.data(), int64_t(text.size()));
}

const std::string* RecordFields::find(const std::string& key) const {
    // byKey ignores the value, so a probe with an empty value finds the key whatever is stored
    // under it.
    const auto at = std::lower_bound(info.begin(), info.end(), Entry{key, ""}, byKey);
    return at != info.end() && at->first == key ? &at->second : nullptr;
}

bool RecordFields::insert(const std::string& key, const std::string& value) {
    const auto at = std::lower_bound(info.begin(), info.end(), Entry{key, ""}, byKey);
    if (at != info.end() && at->first == key) return false;
    // Inserting at the lower bound keeps the key order. It can also move the entries, so a pointer
    // obtained from find before is no longer valid.
    info.insert(at, Entry{key, value});
    return true;
}

void RecordFields::erase(const std::string& key) {
    const auto at = std::lower_bound(info.begin(), info.end(), Entry{key, ""}, byKey);
    if (at != info.end() && at->first == key) info.erase(at);
}

void addFilterValue(RecordFields& record, const std::string& value) {
    std::vector<std::string>& filters = record.filters;
    // Only the first value is tested for a pass. "PASS" plus LOW_VQSLOD gives LOW_VQSLOD alone,
    // while "q10" plus LOW_VQSLOD gives "q10;LOW_VQSLOD".
    if (filters.empty() || isPassValue(filters.front())) {
        filters.assign(1, value);
    } else if (std::find(filters.begin(), filters.end(), value) == filters.end()) {
        filters.push_back(value);
    }
}

void VqsrModel::query(const char* contig, uint32_t start, uint32_t end) {
    // Both containers are emptied before the early return, so apply finds nothing left from the
    // previous window when there is no reader.
    windowEvents.clear();
    startIndex.clear();
    if (!recalReader) return;
    recalReader->setContig(contig);
    recalReader->advance(start, end);
    recalReader->query(start, end, windowEvents);
    // A multimap is needed because several recalibration lines may share a start. It maps the
    // start to an index in windowEvents and keeps equal starts in the order they were read.
    for (uint32_t i = 0; i < windowEvents.size(); ++i) startIndex.emplace(windowEvents[i]->pos, i);
}

void VqsrModel::apply(RecordFields& record) const {
    thread_local std::vector<RecordFields::Entry> recal;
    const auto [first, last] = startIndex.equal_range(record.event->pos);
    for (auto it = first; it != last; ++it) {
        parseInfo(windowEvents[it->second]->column(VCFCache::Event::INFO), recal);
        // The end is compared through the INFO key END. A 1-based inclusive END equals the 0-based
        // exclusive end: a record at pos 99 spanning three bases has end 102 and matches END=102.
        // A line without END never matches.
        const auto end = std::lower_bound(recal.begin(), recal.end(), RecordFields::Entry{"END", ""}, byKey);
        if (end == recal.end() || end->first != "END" || strtol(end->second.c_str(), nullptr, 10) != record.event->end)
            continue;
        const bool scored = std::binary_search(recal.begin(), recal.end(), RecordFields::Entry{"VQSLOD", ""}, byKey);
        // A line without a score is passed over and the search goes on, so the first scored line
        // with the right start and end is the one used.
        if (!scored) continue;
        for (const RecordFields::Entry& entry : recal) record.insert(entry.first, entry.second);
        record.erase("END");
        break;
    }
    // This stands outside the loop, so a record that brought its own VQSLOD is filtered by that
    // value even when no recalibration line matched.
    if (const std::string* vqslod = record.find("VQSLOD"))
        addFilterValue(record, filterFor(strtod(vqslod->c_str(), nullptr)));
}

std::unique_ptr<Algo::Engine> ApplyVarCal::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// Each engine gets its own writer, reader and model copies, because query changes the state of the
// model it is called on.
ApplyVarCal::Engine::Engine(const DriverContext* context, ApplyVarCal* algo)
    : Algo::Engine(context, algo), outputPath(algo->outputPath), writer(algo->writer->clone()) {
    if (algo->inputReader) inputReader = std::make_unique<VCFCache>(*algo->inputReader);
    for (const auto& model : algo->models) models.push_back(model->clone());
}

ApplyVarCal::Engine::~Engine() {
    // The writer lets go of the part before this engine's hold on it ends.
    writer.reset();
}

void ApplyVarCal::Engine::begin() {
    Algo::Engine::begin();
    // tempPath changes only when a new part is reported; otherwise the shard goes on in the
    // current one.
    if (readyVcfPart(*this, *writer, part, outputPath, PART_BYTES)) tempPath = part->path();
    writer->beginContig(context->shard.contig);
    if (inputReader) inputReader->setContig(context->shard.contig);
}

void ApplyVarCal::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // Set before the early return below, so the engine's position moves on even without an input
    // reader.
    start = windowEnd;
    const ApplyVarCal& owner = static_cast<const ApplyVarCal&>(*algo);
    // The models are loaded for the same window before any record is looked at. A matching
    // recalibration line starts where its record starts, so this window is enough to find it.
    for (const auto& model : models) model->query(context->shard.contig, windowStart, windowEnd);
    if (!inputReader) return;
    inputReader->advance(windowStart, windowEnd);
    windowEvents.clear();
    inputReader->query(windowStart, windowEnd, windowEvents);
    for (VCFCache::Event* event : windowEvents) {
        const uint32_t pos = uint32_t(event->pos);
        // The query also yields records that merely overlap the window. With windows [0, 1000) and
        // [1000, 2000), a record covering [990, 1005) is returned for both but written only for
        // the first, where it starts.
        if (pos < windowStart || pos >= windowEnd) continue;
        record.parse(event);
        // Records without a class bit are left out of the output altogether.
        if (record.typeBits == 0) continue;
        // One FILTER value that is neither a pass nor on the ignore list is enough to keep the
        // models away. The record is still written, with its fields as parsed.
        const bool heldBack = std::any_of(record.filters.begin(), record.filters.end(),
                                          [&](const std::string& f) { return isFilteredOut(owner.ignoredFilters, f); });
        if (!heldBack) {
            // A record with both SNP and indel alleles counts as an indel. var_type works as a bit
            // set, 3 being 1 | 2, so a BOTH model takes either class.
            const int32_t mask = (record.typeBits & ALLELE_INDEL) ? ALLELE_INDEL : ALLELE_SNP;
            for (const auto& model : models)
                if (model->var_type & mask) model->apply(record);
        }
        writeRecord(record);
    }
}

void ApplyVarCal::Engine::writeRecord(const RecordFields& fields) {
    VCFWriter::RecordScope scope(*writer, fields.event->pos, fields.event->end);
    IOHandle& out = *writer->output();
    if (fields.write(out) < 0 || out.error())
        throw RuntimeError(algo->name() + ": Failed to write to temp file " + tempPath + ", " + out.error_text());
}

std::unique_ptr<Algo::Result> ApplyVarCal::Engine::result() {
    auto shard = std::make_unique<Result>();
    shard->tempPath = tempPath;
    // Sharing the part keeps its file alive until this result is merged, even if the engine has
    // moved on to another part by then.
    shard->part = part;
    writer->endContig(*shard);
    // merge reads the part through its path, so buffered records must reach the file before the
    // result is handed over.
    writer->flushToFile();
    return shard;
}

void ApplyVarCal::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard) return;
    // The part file goes with the last result cut from it.
    writer->mergeTempFile(shard, shard->tempPath);
}

void ApplyVarCal::finish() {
    inputReader.reset();
    models.clear();
    if (writer) {
        writer->close();
        writer.reset();
    }
    ignoredFilters.clear();
}
