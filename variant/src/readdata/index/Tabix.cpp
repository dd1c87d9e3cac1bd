/*
 * Records are added in start order: add files each one as a chunk of offsets under its bin and
 * notes the smallest offset per window, and query combines both to find the stretches of data to
 * read. addIndex appends the index of the data that follows, trim cuts records off the front, and
 * save merges small bins before it writes the file that load reads back. In lazyLoad mode
 * getContigIndex and releaseContigIndex reload and drop a contig's bins by its refcnt, under one
 * mutex.
 */
#include "readdata/index/Tabix.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/index/IndexBytes.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/OutputFileGuard.h"

namespace {

constexpr int LEVELS = 6;
// First bin and position shift of levels 0 (one bin of 512 Mbases) to 5
// (16 KiB bins).
constexpr uint32_t LEVEL_FIRST[LEVELS] = {0, 1, 9, 73, 585, 4681};
constexpr int LEVEL_SHIFT[LEVELS] = {29, 26, 23, 20, 17, 14};
constexpr int64_t DEFAULT_MERGE_DISTANCE = 65536;

// The last position of [start, end) clamped into the binning scheme.
uint32_t lastPosition(uint32_t start, uint32_t end) {
    // An empty or reversed range counts as one base at start: [10, 10) and [10, 11) both give 10.
    // Positions past the scheme fall onto its last one.
    uint32_t e = end > start ? end - 1 : start;
    return std::min(e, Tabix::MAX_POSITION - 1);
}

// Normalises the chunks appended after `before`, leaving earlier ones alone.
bool normaliseAppended(ChunkList& chunks, size_t before) {
    if (chunks.size() == before) return false;
    ChunkList added(chunks.begin() + static_cast<ptrdiff_t>(before), chunks.end());
    mergeChunks(added, 0);
    chunks.resize(before);
    chunks.insert(chunks.end(), added.begin(), added.end());
    return true;
}

}  // namespace

TabixPreset tabixPreset(const std::string& name) {
    const char* n = name.c_str();
    if (strcasecmp(n, "vcf") == 0) return {2, 1, 2, 2, '#'};
    if (strcasecmp(n, "sam") == 0) return {1, 3, 4, 4, '@'};
    if (strcasecmp(n, "bed") == 0) return {65536, 1, 2, 3, '#'};
    if (strcasecmp(n, "gff") == 0) return {0, 1, 4, 5, '#'};
    return {};
}

std::string tabixPresetName(const std::string& type, const std::string& dataPath) {
    if (!type.empty()) return type;
    size_t slash = dataPath.rfind('/');
    std::string last = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
    if (last.size() >= 3 && last.compare(last.size() - 3, 3, ".gz") == 0) last.resize(last.size() - 3);
    size_t dot = last.rfind('.');
    return dot == std::string::npos ? "vcf" : last.substr(dot + 1);
}

// Goes from the smallest bins up and takes the first level where both ends fall into one bin.
// [16383, 16385) has the last position 16384: at shift 14 the ends give 0 and 1, but at shift 17
// both give 0, so the bin is 585.
uint32_t tabixBin(uint32_t start, uint32_t end) {
    uint32_t e = lastPosition(start, end);
    uint32_t s = std::min(start, Tabix::MAX_POSITION - 1);
    for (int level = LEVELS - 1; level > 0; --level) {
        int shift = LEVEL_SHIFT[level];
        if ((s >> shift) == (e >> shift)) return LEVEL_FIRST[level] + (s >> shift);
    }
    return 0;
}

// ---- Tabix::Index ----

Tabix::Index::~Index() {
    VARIANT_CHECK(refcnt == 0, "refcnt == 0: a tabix index freed while in use");
}

void Tabix::Index::drop() {
    std::vector<int64_t>().swap(linear);
    std::map<uint32_t, ChunkList>().swap(binMap);
    cursorBin = -1;
    firstWindow = -1;
}

// offset is where the data stands after this record, while lastOffset, left by the previous call,
// is where the record begins.
void Tabix::Index::add(uint32_t start, uint32_t end, int64_t offset) {
    VARIANT_CHECK(start >= pos, "s >= pos: index records out of order");
    // The end is kept unclamped and in 64 bits, so save can refuse records past 2^29 and start + 1
    // cannot wrap.
    maxEnd = std::max<uint64_t>(maxEnd, std::max<uint64_t>(end, static_cast<uint64_t>(start) + 1));
    uint32_t s = std::min(start, MAX_POSITION - 1);
    uint32_t e = lastPosition(start, end);
    int64_t window = e >> WINDOW_SHIFT;
    // Windows that no earlier record reached get this record's begin; filled ones already hold an
    // earlier offset. For a first record [20000, 50000) firstWindow is 1 and the last window is 3,
    // so three entries are added.
    if (linear.empty()) firstWindow = static_cast<int32_t>(s >> WINDOW_SHIFT);
    while (static_cast<int64_t>(linear.size()) < window - firstWindow + 1) linear.push_back(lastOffset);
    uint32_t bin = tabixBin(s, e + 1);
    ChunkList& chunks = binMap[bin];
    // A run of records in the same bin is contiguous in the data, so its last chunk is just
    // extended. The empty test is needed because trim can clear the bin that cursorBin still
    // names.
    if (cursorBin != bin || chunks.empty()) {
        chunks.push_back(Chunk{lastOffset, offset});
        cursorBin = bin;
    } else {
        chunks.back().end = offset;
    }
    lastOffset = offset;
    pos = start;
    ++count;
}

bool Tabix::Index::query(uint32_t start, uint32_t end, ChunkList& chunks) const {
    if (start >= MAX_POSITION) return false;
    int64_t minimum = 0;
    if (!linear.empty()) {
        // A start before the first window uses entry 0, and one past the last window uses the last
        // entry. With firstWindow 1 and three entries, start 100000 lies in window 6, and 6 - 1 =
        // 5 is clamped to 2.
        int64_t k = std::clamp<int64_t>(static_cast<int64_t>(start >> WINDOW_SHIFT) - firstWindow, 0,
                                        static_cast<int64_t>(linear.size()) - 1);
        minimum = linear[static_cast<size_t>(k)];
    }
    uint32_t e = lastPosition(start, end);
    size_t before = chunks.size();
    // Every level is searched, because a record sits in the smallest bin that holds it whole and a
    // long one may be far up. For [0, 20000) level 5 gives bins 4681 to 4682 and the other levels
    // one bin each.
    for (int level = 0; level < LEVELS; ++level) {
        uint32_t first = LEVEL_FIRST[level];
        uint32_t from = first + (start >> LEVEL_SHIFT[level]);
        uint32_t to = first + (e >> LEVEL_SHIFT[level]);
        for (auto it = binMap.lower_bound(from); it != binMap.end() && it->first <= to; ++it)
            // Records before the window's linear minimum end before the
            // window, so a chunk starting earlier is entered at the minimum.
            for (const Chunk& chunk : it->second)
                if (chunk.end > minimum) chunks.push_back(Chunk{std::max(chunk.begin, minimum), chunk.end});
    }
    return normaliseAppended(chunks, before);
}

void Tabix::Index::addIndex(const ContigIndex& other, const OffsetMap& offsetMap) {
    const auto& ci = dynamic_cast<const Index&>(other);
    if (ci.count <= 0) return;
    int64_t shift = lastOffset - ci.firstOffset;
    count += ci.count;
    int64_t have = static_cast<int64_t>(linear.size()) + firstWindow;
    int64_t wanted = static_cast<int64_t>(ci.linear.size()) + ci.firstWindow;
    // Windows already covered keep their entries, which point to earlier data. With three entries
    // from window 1 here and four from window 3 there, have is 4 and wanted is 7, so windows 4 to
    // 6 are taken from entries 1 to 3. Windows in a gap before the other index's first window take
    // its entry 0.
    for (int64_t i = have; i < wanted; ++i) {
        int64_t source = ci.linear[static_cast<size_t>(std::max<int64_t>(0, i - ci.firstWindow))];
        linear.push_back(translateOffset(source, offsetMap, shift));
    }
    lastOffset = translateOffset(ci.lastOffset, offsetMap, shift);
    for (const auto& [bin, list] : ci.binMap) {
        if (list.empty()) continue;
        ChunkList& target = binMap[bin];
        for (const Chunk& chunk : list)
            target.push_back(Chunk{translateOffset(chunk.begin, offsetMap, shift),
                                   translateOffset(chunk.end, offsetMap, shift)});
    }
    cursorBin = binMap.empty() ? -1 : static_cast<int64_t>(binMap.rbegin()->first);
    maxEnd = std::max(maxEnd, ci.maxEnd);
}

void Tabix::Index::trim(int64_t n, int64_t f) {
    count -= n;
    for (int64_t& entry : linear) {
        if (entry >= f) break;
        entry = f;
    }
    for (auto& [bin, list] : binMap) {
        // A chunk that ends at f holds nothing after it and goes; one that spans f is kept but
        // starts at f. Chunks 100-200 and 200-300 with f = 250 leave 250-300.
        auto keep = std::find_if(list.begin(), list.end(), [f](const Chunk& c) { return c.end > f; });
        list.erase(list.begin(), keep);
        if (!list.empty() && list.front().begin <= f) list.front().begin = f;
    }
    firstOffset = f;
}

// ---- Tabix ----

Tabix::Tabix(const Param& parameters)
    : GenomeIndex(parameters), minMergeDistance(parameters.sharded ? 0 : DEFAULT_MERGE_DISTANCE) {}

Tabix::~Tabix() {
    if (reloadHandle) reloadHandle->close();
    reloadHandle.reset();
}

std::unique_ptr<GenomeIndex> Tabix::clone() const {
    auto copy = std::make_unique<Tabix>(Param{});
    copy->setContigs(contigs);
    copy->magic = magic;
    copy->nRef = nRef;
    copy->format = format;
    copy->colSeq = colSeq;
    copy->colBeg = colBeg;
    copy->colEnd = colEnd;
    copy->meta = meta;
    copy->skip = skip;
    copy->lNm = lNm;
    // The constructor derived this from a default Param, so the source's value has to be copied
    // over it.
    copy->minMergeDistance = minMergeDistance;
    return copy;
}

std::unique_ptr<GenomeIndex::ContigIndex> Tabix::newContigIndex(const std::string& name) const {
    return std::make_unique<Index>(name);
}

void Tabix::compressBins(Index& index, int64_t distance, bool blockAddresses) {
    if (distance == 0 || index.binMap.size() < 2) return;
    int shift = blockAddresses ? 16 : 0;
    bool moved = false;
    // Going upwards lets a bin that has just received chunks be judged again, with them, at its
    // own level.
    for (int level = LEVELS - 1; level > 0; --level) {
        uint32_t first = LEVEL_FIRST[level];
        // The last bin of a level is 8 times its first: level 5 runs from 4681 to 37448, so
        // pseudo-bins above it are left alone.
        uint32_t last = 8 * first;
        auto it = index.binMap.lower_bound(first);
        while (it != index.binMap.end() && it->first <= last) {
            ChunkList& list = it->second;
            if (list.empty()) break;
            // Virtual offsets hold the compressed block address above the low 16 bits, so the
            // shift makes this a distance in the file. Blocks at 1000 and 50000 give a span of
            // 49000, which is below a distance of 65536, and the bin moves up.
            int64_t span = (list.back().end >> shift) - (list.front().begin >> shift);
            if (span >= distance) {
                ++it;
                continue;
            }
            // Bin 4689 has the parent 4688 >> 3 = 586. Inserting into a std::map leaves the
            // iterator and list valid, and the parent's smaller number lies outside this level's
            // range, so the loop does not meet it.
            ChunkList& parent = index.binMap[(it->first - 1) >> 3];
            parent.insert(parent.end(), list.begin(), list.end());
            mergeChunks(parent, shift);
            it = index.binMap.erase(it);
            moved = true;
        }
    }
    if (!moved) return;
    for (auto& [bin, list] : index.binMap) list.shrink_to_fit();
    if (index.cursorBin >= 0 && !index.binMap.count(static_cast<uint32_t>(index.cursorBin))) index.cursorBin = -1;
}

bool Tabix::readBlock(IOHandle& in, Index& index) {
    int32_t binCount;
    if (!readInt32(in, binCount) || binCount < 0) return false;
    for (int32_t k = 0; k < binCount; ++k) {
        uint32_t bin;
        int32_t chunkCount;
        if (!readUInt32(in, bin) || !readInt32(in, chunkCount) || chunkCount < 0) return false;
        ChunkList& list = index.binMap[bin];
        size_t before = list.size();
        for (int32_t c = 0; c < chunkCount; ++c) {
            Chunk chunk;
            if (!readInt64(in, chunk.begin) || !readInt64(in, chunk.end)) return false;
            list.push_back(chunk);
        }
        // Pseudo-bins of other writers do not hold data chunks, so their values must not reach the
        // offsets. count grows by chunks here, so after a load it tells whether a contig has data,
        // not how many records.
        if (bin <= MAX_BIN && chunkCount > 0) {
            index.firstOffset = std::min(index.firstOffset, list[before].begin);
            index.lastOffset = std::max(index.lastOffset, list.back().end);
            index.count += chunkCount;
        }
    }
    int32_t windows;
    if (!readInt32(in, windows) || windows < 0) return false;
    index.linear.clear();
    for (int32_t k = 0; k < windows; ++k) {
        int64_t offset;
        if (!readInt64(in, offset)) return false;
        index.linear.push_back(offset);
    }
    index.firstWindow = 0;
    return true;
}

bool Tabix::load(const std::string& dataPath) {
    std::string path = dataPath + ".tbi";
    auto raw = openHandle(path, "r");
    if (!raw) {
        fprintf(stderr, "Failed to open tabix file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    BGZFHandle in(std::move(raw), -1);
    auto headerFailure = [&]() {
        fprintf(stderr, "Failed to load header from tabix file %s: %s\n", path.c_str(), indexErrorText(in));
        return false;
    };
    int32_t fileMagic;
    if (!readInt32(in, fileMagic)) return headerFailure();
    if (fileMagic != 0x01494254) {
        fprintf(stderr, "File %s is not a tabix file\n", path.c_str());
        return false;
    }
    int32_t values[8];
    if (!readExact(in, values, sizeof values)) return headerFailure();
    magic = fileMagic;
    nRef = values[0];
    format = values[1];
    colSeq = values[2];
    colBeg = values[3];
    colEnd = values[4];
    meta = values[5];
    skip = values[6];
    lNm = values[7];

    auto indexFailure = [&](const char* why) {
        fprintf(stderr, "Failed to load indices from tabix file %s: %s\n", path.c_str(), why);
        return false;
    };
    std::vector<Index*> fileOrder;
    int64_t nameBytes = 0;
    std::string name;
    while (nameBytes < lNm && static_cast<int64_t>(fileOrder.size()) < nRef) {
        char c;
        if (in.read(&c, 1) != 1) return indexFailure(indexErrorText(in));
        ++nameBytes;
        if (c != '\0') {
            name.push_back(c);
            continue;
        }
        auto index = std::make_unique<Index>(name);
        index->firstOffset = INT64_MAX;
        index->lastOffset = 0;
        Index* entered = index.get();
        if (!enterLoaded(std::move(index))) return indexFailure("a contig is listed twice");
        // The blocks follow in the order of the names, which contigMap need not keep, so that
        // order is held here.
        fileOrder.push_back(entered);
        name.clear();
    }
    if (nameBytes != lNm || static_cast<int64_t>(fileOrder.size()) != nRef)
        return indexFailure(indexErrorText(in));
    // Each block is read even with lazyLoad, because the next block's position is known only then
    // and the counts are summed below.
    for (Index* index : fileOrder) {
        index->fileOffset = in.seek(0, SEEK_CUR);
        if (!readBlock(in, *index)) return indexFailure(indexErrorText(in));
    }
    records = 0;
    for (auto& [contig, index] : contigMap) {
        if (!index) continue;
        if (param.lazyLoad) static_cast<Index&>(*index).drop();
        records += index->count;
    }
    uint64_t trailer = 0;
    // The trailer is optional: an end of file without an error leaves nNoCoor as it was.
    int64_t got = in.read(&trailer, 8);
    if (got == 8) {
        nNoCoor = trailer;
    } else if (got < 0 || in.error() != 0) {
        fprintf(stderr, "Failed to load trailer from tabix file %s: %s\n", path.c_str(), indexErrorText(in));
        return false;
    }
    blockAddressData = lastComponentEndsInGz(dataPath);
    if (param.lazyLoad) {
        reloadHandle = in.open(path, "r");
        if (!reloadHandle) {
            fprintf(stderr, "Failed to open tabix file %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        tbiPath = path;
    }
    in.close();
    return true;
}

GenomeIndex::ContigIndex* Tabix::getContigIndex(const std::string& name) {
    if (!param.lazyLoad) return GenomeIndex::getContigIndex(name);
    auto entry = contigMap.find(name);
    if (entry == contigMap.end() || !entry->second) return nullptr;
    auto& index = static_cast<Index&>(*entry->second);
    // The lock is held through the reload, so a second user waits and then finds the bins
    // complete.
    std::lock_guard<std::mutex> lock(mutex);
    if (index.refcnt++ > 0) return &index;
    if (index.firstWindow < 0) {
        bool loaded = false;
        if (reloadHandle && reloadHandle->seek(index.fileOffset, SEEK_SET) >= 0) {
            // readBlock adds to count, so it restarts at 0; the offsets come out the same, as they
            // are a minimum and a maximum over the same chunks.
            index.count = 0;
            index.firstWindow = 0;
            loaded = readBlock(*reloadHandle, index);
        }
        if (!loaded) {
            const char* why = reloadHandle ? indexErrorText(*reloadHandle) : "index not loaded from a file";
            std::string message = errorMessage("Failed to reload index for %s from file %s, %s\n", name.c_str(),
                                               tbiPath.c_str(), why);
            // Puts the contig back to unloaded and unused, so a later call tries the reload again
            // and the destructor's refcnt check holds.
            index.drop();
            --index.refcnt;
            throw RuntimeError(message);
        }
    }
    // Done by the first user alone and before the pointer is handed out, so no reader sees bins
    // move; drop discards the result.
    if (param.gvcf) compressBins(index, GVCF_MERGE_DISTANCE, blockAddressData);
    return &index;
}

void Tabix::releaseContigIndex(ContigIndex* contigIndex) {
    if (!param.lazyLoad || !contigIndex) return;
    auto& index = static_cast<Index&>(*contigIndex);
    std::lock_guard<std::mutex> lock(mutex);
    if (--index.refcnt <= 0) index.drop();
}

bool Tabix::save(const std::string& dataPath, OutputFileGuard* data) {
    std::string path = dataPath + ".tbi";
    TabixPreset preset = tabixPreset(tabixPresetName(param.type, dataPath));
    magic = 0x01494254;
    format = preset.format;
    colSeq = preset.colSeq;
    colBeg = preset.colBeg;
    colEnd = preset.colEnd;
    meta = preset.meta;
    skip = 0;
    int32_t indexed = 0;
    int64_t nameBytes = 0;
    // These refusals come before the output is opened, so they leave an existing index file as it
    // was.
    for (const Contig& contig : contigs) {
        const auto& entry = contigMap.at(contig.name);
        if (!entry) continue;
        const auto& index = static_cast<const Index&>(*entry);
        // The binning scheme ends at 2^29: longer contigs need another index format.
        if (static_cast<uint32_t>(contig.length) >= MAX_POSITION || index.maxEnd > MAX_POSITION) {
            fprintf(stderr,
                    "Failed to save indices to tabix file %s: contig %s is %u bases or longer, more than the "
                    "tabix format can index\n",
                    path.c_str(), contig.name, MAX_POSITION);
            return false;
        }
        if (index.firstWindow < 0) {
            fprintf(stderr, "Failed to save indices to tabix file %s: the bins of contig %s are not loaded\n",
                    path.c_str(), contig.name);
            return false;
        }
        ++indexed;
        nameBytes += static_cast<int64_t>(strlen(contig.name)) + 1;
    }
    if (nameBytes > INT32_MAX) {
        fprintf(stderr, "Failed to save indices to tabix file %s: contig names too long\n", path.c_str());
        return false;
    }
    nRef = indexed;
    lNm = static_cast<int32_t>(nameBytes);
    bool blockAddresses = lastComponentEndsInGz(dataPath);
    for (auto& [name, index] : contigMap)
        if (index) compressBins(static_cast<Index&>(*index), minMergeDistance, blockAddresses);

    std::unique_ptr<OutputFileGuard> guard;
    std::unique_ptr<IOHandle> raw = openIndexOutput(path, data, guard);
    if (!raw) {
        fprintf(stderr, "Failed to create tabix file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    BGZFHandle out(std::move(raw), -1);
    enum Part { HEADER, INDICES, TRAILER };
    auto failure = [&](Part part) {
        const char* why = indexErrorText(out);
        if (part == HEADER) fprintf(stderr, "Failed to save header to tabix file %s: %s\n", path.c_str(), why);
        if (part == INDICES) fprintf(stderr, "Failed to save indices to tabix file %s: %s\n", path.c_str(), why);
        if (part == TRAILER) fprintf(stderr, "Failed to save trailer to tabix file %s: %s\n", path.c_str(), why);
        out.close();
        return false;
    };
    std::string bytes;
    for (int32_t value : {magic, nRef, format, colSeq, colBeg, colEnd, meta, skip, lNm}) putInt32(bytes, value);
    if (!writeAll(out, bytes)) return failure(HEADER);
    bytes.clear();
    // Names and blocks go out in the same contig order with the same contigs left out, because
    // load pairs them by position.
    for (const Contig& contig : contigs)
        if (contigMap.at(contig.name)) putText(bytes, contig.name);
    bool written = writeAll(out, bytes);
    for (const Contig& contig : contigs) {
        const auto& entry = contigMap.at(contig.name);
        if (!written || !entry) continue;
        const auto& index = static_cast<const Index&>(*entry);
        bytes.clear();
        putInt32(bytes, static_cast<int32_t>(index.binMap.size()));
        for (const auto& [bin, list] : index.binMap) {
            putUInt32(bytes, bin);
            putInt32(bytes, static_cast<int32_t>(list.size()));
            for (const Chunk& chunk : list) {
                putInt64(bytes, chunk.begin);
                putInt64(bytes, chunk.end);
            }
        }
        // The file's windows start at 0, so those before firstWindow are filled with entry 0. With
        // firstWindow 1 and three entries, four are written: entries 0, 0, 1 and 2.
        int64_t windows = index.linear.empty() ? 0 : static_cast<int64_t>(index.linear.size()) + index.firstWindow;
        putInt32(bytes, static_cast<int32_t>(windows));
        for (int64_t i = 0; i < windows; ++i)
            putInt64(bytes, index.linear[static_cast<size_t>(std::max<int64_t>(0, i - index.firstWindow))]);
        written = writeAll(out, bytes);
    }
    if (!written) return failure(INDICES);
    bytes.clear();
    putInt64(bytes, static_cast<int64_t>(nNoCoor));
    if (!writeAll(out, bytes)) return failure(TRAILER);
    // Closing can still write and fail, so the file is kept only after it has succeeded.
    if (out.close() < 0) {
        fprintf(stderr, "Failed to write to file %s: %s\n", path.c_str(), indexErrorText(out));
        return false;
    }
    return keepIndexFile(*guard);
}
