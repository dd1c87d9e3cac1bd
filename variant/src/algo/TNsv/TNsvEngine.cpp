// TNsv's engine: the shard files, the window's evidence region and fetch
// range, the pair evidence and the tumor coverage; the clip evidence is
// ClipEvidence.cpp's.
#include "algo/TNsv/TNsv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/TNsv/evidence/ClipEvidence.h"
#include "algo/TNsv/evidence/SvEvidenceRecord.h"
#include "algo/TempFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamRecordOrder.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/GenomeRegion.h"

namespace {

// SAM's value for a mapping quality that is not available. It needs a test of its own because, as
// a number, it would pass the minimum.
constexpr uint8_t MAPQ_UNAVAILABLE = 255;

// A read without a read group counts as not tumor: it adds no coverage, and its pair evidence goes
// to the normal cells.
bool isTumorRead(const Read& read, int32_t tumorSampleIndex) {
    return read.readGroup && read.readGroup->sampleIndex == tumorSampleIndex;
}

// One pair evidence read with its record for the ordering.
struct PairEntry {
    const Read* read;
    int group;
    int sample;
    int direction;
    BamRecord record;
    // True when the record's data is the read's own memory and not a copy, so the record must not
    // release it.
    bool borrowed = false;
};

}  // namespace

TNsv::Engine::Engine(const DriverContext* context, TNsv* algo) : Algo::Engine(context, algo), tnsv(*algo) {}

// No failure is reported here, since an exception leaving a destructor ends the program.
TNsv::Engine::~Engine() {
    closeShardFile(dataPath, dataFile, false);
    closeShardFile(matePath, mateFile, false);
}

PartWriter& TNsv::Engine::shardFile(const std::string& tmpOutput, std::string& path, PartWriter& file) {
    if (!file.isOpen()) openShardFile(tmpOutput, path, file);
    return file;
}

void TNsv::Engine::openShardFile(const std::string& tmpOutput, std::string& path, PartWriter& file) {
    const bool opened = file.open(tempfileForEngine(*this, tmpOutput, 0));
    // Taken before the check so that the error can name the file.
    path = file.path();
    if (!opened) throw InvalidArgument(tnsv.name() + ": cannot open file " + path + ", " + strerror(errno));
}

void TNsv::Engine::closeShardFile(const std::string& path, PartWriter& file, bool report) {
    if (!file.isOpen()) return;
    // A failure inside the buffered writes shows when the part is closed.
    if (file.close() || !report) return;
    // A close may fail without setting errno; EIO then stands in, so the message does not report
    // success as the cause.
    const int error = errno != 0 ? errno : EIO;
    throw RuntimeError(
        errorMessage("%s: Failed to close file %s: %s\n", tnsv.name().c_str(), path.c_str(), strerror(error)));
}

void TNsv::Engine::begin() {
    Algo::Engine::begin();
    const Shard& shard = context->shard;
    uint32_t contigLength = shard.end;
    if (context->contig) contigLength = context->contig->end;
    start = shard.start > WINDOW_LAG ? shard.start - WINDOW_LAG : 0;
    // Added in 64 bits so that a shard end near the 32-bit limit cannot wrap, then cut at the
    // contig's end. A shard of 1000 to 2000 on a longer contig reads 850 to 2150.
    end = uint32_t(std::min<uint64_t>(contigLength, uint64_t(shard.end) + WINDOW_LAG));
    rangeEnd = end;
    // Closes what an earlier shard left open when result was not reached. This comes before the
    // paths are cleared, so no open file outlives its name.
    closeShardFile(dataPath, dataFile, false);
    closeShardFile(matePath, mateFile, false);
    dataPath.clear();
    matePath.clear();
}

void TNsv::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    const Shard& shard = context->shard;
    // The region trails the window so that reads beyond its end are at hand, except at the shard's
    // borders. In a shard of 1000 to 3000, the windows 1000-2000 and 2000-3000 give the regions
    // 1000-1850 and 1850-3000, which meet without gap or overlap.
    regionStart = windowStart == shard.start ? windowStart : (windowStart > WINDOW_LAG ? windowStart - WINDOW_LAG : 0);
    regionEnd = windowEnd == shard.end ? windowEnd : (windowEnd > WINDOW_LAG ? windowEnd - WINDOW_LAG : 0);
    // Reads are fetched WINDOW_LAG further out on both sides: in that example 850-2000, then
    // 1700-3150 if the contig reaches that far.
    fetchStart = regionStart > WINDOW_LAG ? regionStart - WINDOW_LAG : 0;
    fetchEnd = windowEnd == shard.end ? rangeEnd : windowEnd;
    // The lowest position the next window will fetch from: after a window ending at 2000 it is
    // 1700, that window's fetchStart. It is set before the early returns so that it moves on for
    // skipped windows too.
    start = windowEnd > 2 * WINDOW_LAG ? windowEnd - 2 * WINDOW_LAG : 0;
    if (regionEnd <= regionStart || fetchEnd <= fetchStart || !context->readCache) return;
    reads.clear();
    context->readCache->fetch(fetchStart, fetchEnd, tnsv.params.readFlagMask, reads);
    if (reads.empty()) return;
    collectSvEvidence();
}

void TNsv::Engine::collectSvEvidence() {
    writePairEvidence();
    // Must precede the clip collection, which reads the coverage through the pointer in the
    // window.
    countTumorCoverage();
    ClipWindow window;
    window.contig = context->shard.contig;
    window.regionStart = regionStart;
    window.regionEnd = regionEnd;
    window.fetchStart = fetchStart;
    window.fetchEnd = fetchEnd;
    window.reads = &reads;
    window.tumorCoverage = &tumorCoverage;
    window.params = &tnsv.params;
    window.tumorSampleIndex = tnsv.tumorSampleIndex;
    window.pool = context->pool;
    window.reference = context->reference;
    // A failed write only ends the loop; the error surfaces when result closes the file.
    for (const SvClipEvidence& record : collectClipEvidence(window))
        if (!shardFile(tnsv.dataTmpOutput, dataPath, dataFile).write(svClipEvidenceLine(window.contig, record))) return;
}

void TNsv::Engine::writePairEvidence() {
    const SvEvidenceParams& p = tnsv.params;
    // Cells by group, sample (normal, tumor) and direction (reverse, forward).
    std::vector<const Read*> cells[3][2][2];
    size_t count = 0;
    for (const Read* read : reads) {
        // Neighbouring fetch ranges overlap, so a read is taken only where it starts inside the
        // region; otherwise two windows would write it.
        if (read->start < regionStart || read->start >= regionEnd) continue;
        if (int32_t(read->mapq) < p.min_maq_sv || read->mapq == MAPQ_UNAVAILABLE) continue;
        // One comparison for two conditions: the paired bit is set and the unmapped bit is clear.
        if ((read->flag & (BAM_FPAIRED | BAM_FUNMAP)) != BAM_FPAIRED) continue;
        const bool reverse = read->flag & BAM_FREVERSE;
        int group = SV_PAIR_SAME_STRAND;
        // Tested first because an unmapped mate has no strand or distance of its own to judge.
        if (read->flag & BAM_FMUNMAP) {
            group = SV_PAIR_MATE_UNMAPPED;
        } else if (reverse != bool(read->flag & BAM_FMREVERSE)) {
            // Signed distance from the forward read to the reverse one. Forward at 1000 and
            // reverse at 1300 give 300; with the strands swapped it is -300. With limits of 100
            // and 500 the first is dropped as normal and the second kept. A distance equal to a
            // limit is kept as well.
            const int64_t distance = reverse ? int64_t(read->start) - int64_t(read->mateStart)
                                             : int64_t(read->mateStart) - int64_t(read->start);
            if (int64_t(p.min_isize) < distance && distance < int64_t(p.max_isize)) continue;
            group = SV_PAIR_DISTANCE;
        }
        cells[group][isTumorRead(*read, tnsv.tumorSampleIndex) ? 1 : 0][reverse ? 0 : 1].push_back(read);
        ++count;
    }
    if (count == 0) return;
    std::vector<PairEntry> entries;
    // With room for all entries reserved, none is moved while the records are being filled.
    entries.reserve(count);
    // Detaches borrowed records before the entries are destroyed, so that the reads' memory is
    // left alone. Being declared after the entries, it runs ahead of their destruction, also when
    // an exception is thrown.
    struct ReleaseViews {
        std::vector<PairEntry>& entries;
        ~ReleaseViews() {
            for (PairEntry& e : entries)
                if (e.borrowed) e.record.data = nullptr;
        }
    } release{entries};
    // This order of cells, and fetch order within a cell, decides between records that compare
    // equal below.
    for (int group = 0; group < 3; ++group)
        for (int sample = 0; sample < 2; ++sample)
            for (int direction = 0; direction < 2; ++direction)
                for (const Read* read : cells[group][sample][direction]) {
                    PairEntry& e = entries.emplace_back();
                    e.read = read;
                    e.group = group;
                    e.sample = sample;
                    e.direction = direction;
                    // Uses the read's own BAM bytes where it can lend them, and builds a record
                    // only where it cannot.
                    e.borrowed = read->viewBam(e.record);
                    if (!e.borrowed) read->toBam(e.record);
                }
    std::vector<const PairEntry*> order;
    order.reserve(entries.size());
    for (const PairEntry& e : entries) order.push_back(&e);
    // Pointers are sorted so the entries stay put, and the sort is stable so that ties keep the
    // cell order and the output is the same on each run.
    std::stable_sort(order.begin(), order.end(), [](const PairEntry* a, const PairEntry* b) {
        return compareBamRecordsWithAux(a->record, b->record, 1, nullptr, nullptr, true, 0) < 0;
    });
    for (const PairEntry* e : order) {
        const Read& read = *e->read;
        SvPairEvidence line;
        line.mateContig = read.mateContigName();
        line.mateStart = read.mateStart;
        line.readName = read.name ? read.name : "";
        line.flag = read.flag;
        line.group = e->group;
        line.sample = e->sample;
        line.direction = e->direction;
        line.readContig = read.contigName();
        line.readStart = read.start;
        line.mapq = read.mapq;
        line.readEnd = int(read.end);
        if (!shardFile(tnsv.mateTmpOutput, matePath, mateFile).write(svPairEvidenceLine(line))) return;
    }
}

void TNsv::Engine::countTumorCoverage() {
    // Cannot wrap, because exec returns early unless fetchEnd lies above fetchStart.
    const size_t length = fetchEnd - fetchStart;
    // Starts and ends first, then the running sum.
    std::vector<int64_t> steps(length + 1, 0);
    for (const Read* read : reads) {
        if (!isTumorRead(*read, tnsv.tumorSampleIndex)) continue;
        const uint32_t from = std::max(read->start, fetchStart);
        const uint32_t to = std::min(read->end, fetchEnd);
        if (from >= to) continue;
        // For a fetch range from 100 and a read of 103 to 106, step 3 gets +1 and step 6 gets -1,
        // so the running sum counts the read at offsets 3, 4 and 5. A read reaching fetchEnd uses
        // the one extra step at the end.
        ++steps[from - fetchStart];
        --steps[to - fetchStart];
    }
    tumorCoverage.assign(length, 0);
    int64_t depth = 0;
    for (size_t i = 0; i < length; ++i) {
        depth += steps[i];
        tumorCoverage[i] = uint64_t(depth);
    }
}

// The files are closed before their paths are handed over, so merge reads them complete. Clearing
// the paths afterwards leaves the engine with no claim on files that merge will delete.
std::unique_ptr<Algo::Result> TNsv::Engine::result() {
    closeShardFile(dataPath, dataFile, true);
    closeShardFile(matePath, mateFile, true);
    auto shard = std::make_unique<Result>();
    shard->dataPath = dataPath;
    shard->matePath = matePath;
    dataPath.clear();
    matePath.clear();
    return shard;
}
