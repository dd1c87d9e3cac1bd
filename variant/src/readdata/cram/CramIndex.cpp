/*
 * Answers region queries on a CRAM file from either a .crai or a .bai index, and writes both kinds
 * while data is written or by conversion. A query turns the matching slices into chunks of virtual
 * offsets, with the container's file offset in the high bits and the slice's number within it in
 * the low 16. Both index kinds use these offsets, so the reading side need not know which one was
 * loaded. On the writing side entries are batched, then go to the .crai text and the .bai builder
 * in the same order. That order must be file order, because slice numbers are derived by comparing
 * neighbouring entries, and close() has to be called for the files to be completed.
 */
#include "readdata/cram/CramIndex.h"

// Our record header before htslib's: sam.h defines BAM_F* as macros.
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/OutputFileGuard.h"
#include "readdata/cram/CramApi.h"
#include "readdata/cram/CRAMImpl.h"

namespace {

// The end of a chunk that is to be read until the reader itself stops.
constexpr uint64_t CRAM_NO_LIMIT = UINT64_MAX;
constexpr size_t PENDING_BATCH = 1024;

// Text that is not a number counts as 0, not as the fallback.
int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

bool craiFirst() {
    // Read once, at the first call; later changes of the environment have no effect.
    static const bool on = envInt("cram_index_crai_first", 1) != 0;
    return on;
}

// Evaluated during static initialization, before main, so the variable has to be set when the
// program starts.
const bool baiQueryMerge = envInt("cram_bai_query_merge", 0) != 0;

bool indexFileExists(const std::string& name) {
    // One that is there but cannot be opened counts: its load names the reason.
    if (access(name.c_str(), F_OK) == 0 || errno != ENOENT) return true;
    // Reached when the name is absent from the file system; openHandle then gets a try, and the
    // handle is closed again as only existence matters.
    std::unique_ptr<IOHandle> handle = openHandle(name, "r");
    if (!handle) return false;
    (void)handle->close();
    return true;
}

bool endsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

uint64_t entryVoffset(const CramIndexEntry& e) {
    // Offset 1000 with ordinal 2 gives 1000 * 65536 + 2 = 65536002. Comparing two such numbers
    // compares file order.
    return uint64_t(e.containerOffset) << 16 | uint64_t(uint32_t(e.sliceOrdinal));
}

// Chunks of the entries [from, to) of one list overlapping [beg1, end] (1-based).
void collect(const CramIndexEntry* from, const CramIndexEntry* to, int32_t tid, int32_t beg1, int32_t end,
             BamChunkList& out) {
    // The list has to be sorted by start, as the first entry beyond `end` stops the scan. An entry
    // that ends before `beg1` is skipped along with its children, which lie inside its range.
    for (const CramIndexEntry* e = from; e < to; ++e) {
        if (tid >= 0) {
            if (e->refId > tid) return;
            if (e->refId < tid) continue;
            if (e->end < beg1) continue;
            if (e->start > end) return;
        }
        // A chunk covers exactly one slice, from its number up to the next.
        out.push_back({entryVoffset(*e), entryVoffset(*e) + 1});
        if (e->nestedCount > 0) collect(e->nested, e->nested + e->nestedCount, tid, beg1, end, out);
        // For unplaced reads the first entry is enough, because queryChunks opens its chunk to
        // CRAM_NO_LIMIT.
        if (tid < 0) return;
    }
}

const char* gzErrorText(gzFile file) {
    int code = 0;
    const char* text = gzerror(file, &code);
    // For Z_ERRNO zlib's own text says little, and the cause is in errno.
    return code == Z_ERRNO ? strerror(errno) : text;
}

}  // namespace

// Must be called once per index line, in file order. For container 500 with slice offsets 200,
// 200, 900 it returns 32768000, 32768000 and 32768001: a repeated offset is the same slice seen
// for another reference.
uint64_t CraiSliceCounter::next(int64_t containerOffset, int32_t sliceOffset) {
    if (containerOffset != lastContainer)
        sliceNumber = 0;
    else if (sliceOffset != lastSliceOffset)
        ++sliceNumber;
    lastContainer = containerOffset;
    lastSliceOffset = sliceOffset;
    return uint64_t(containerOffset) << 16 | uint64_t(sliceNumber);
}

// ---- CramIndex ----

CramIndex::CramIndex(const std::string& dataPath, FAHandle* reference, const char* modeText, int32_t contigCount)
    : BamIndexBase(dataPath, std::atoi(modeText)) {
    // From mode 2 on the index is built before it is loaded. The .crai comes first, as the .bai is
    // derived from it.
    if (mode >= 2) {
        CRAMImpl cram(dataPath);
        cram.open("r");
        cram.setReference(reference);
        if (cram.readHeader() < 0)
            throw RuntimeError(errorMessage("Failed to read %s: %s\n", dataPath.c_str(), cram.getError()));
        const int32_t contigs = cram.getHeader()->targetCount;
        if (cram_api_build_index(cram.file(), dataPath.c_str()) < 0 && cram_api_error_flags(cram.file()) != 0)
            throw RuntimeError(errorMessage("Failed to build index for cram %s: %s\n", dataPath.c_str(),
                                            cram_api_error_text(cram.file())));
        (void)cram.close();
        convertCraiToBai(dataPath + ".crai", dataPath + ".bai", contigs);
    }
    const std::string crai = dataPath + ".crai";
    // contigCount is passed on as the limit for reference numbers, so a damaged line cannot size
    // the table.
    auto loadCrai = [&] {
        if (cram_api_load_index(&craiEntries, &craiCount, dataPath.c_str(), contigCount) >= 0) return;
        // An index that cannot be opened is named with the reason.
        if (!openHandle(crai, "r"))
            throw InvalidArgument(errorMessage("Failed to load index file %s, %s\n", crai.c_str(), strerror(errno)));
        throw InvalidArgument(errorMessage("Failed to load index file %s.crai\n", dataPath.c_str()));
    };
    // By default .crai is preferred, then .bai. With the switch off .bai goes first and .crai is
    // the fallback below. A preferred file that exists but fails to load throws; the other kind is
    // not tried.
    if (craiFirst() && indexFileExists(crai)) {
        loadCrai();
        return;
    }
    if (indexFileExists(dataPath + ".bai")) {
        bai = std::make_unique<BamIndex>(dataPath, "0");
        return;
    }
    if (indexFileExists(crai)) {
        loadCrai();
        return;
    }
    throw InvalidArgument(errorMessage("Failed to find index file for %s, either .crai or .bai\n", dataPath.c_str()));
}

CramIndex::~CramIndex() {
    cram_api_free_index(craiEntries, craiCount);
    craiEntries = nullptr;
    // The qualified name states which version runs: in a destructor a virtual call would not reach
    // a derived class anyway.
    CramIndex::save();
}

// Dropping `bai` makes a further call do nothing, so an explicit save followed by the destructor
// is fine.
void CramIndex::save() {
    if (!bai) return;
    bai->save();
    bai.reset();
}

bool CramIndex::hasRecordsOn(int32_t tid) const {
    if (tid < 0) return false;
    if (bai) return tid < bai->contigCount && !bai->imap[size_t(tid)].empty();
    // Slot 0 holds the unplaced reads, so contig `tid` sits at tid + 1.
    return tid + 1 < craiCount && craiEntries[tid + 1].nestedCount > 0;
}

// `beg` is 0-based and `end` exclusive, which makes `end` equal to the 1-based inclusive end that
// collect expects.
int CramIndex::queryChunks(int32_t tid, int32_t beg, int32_t end, BamChunkList& out) const {
    if (bai) {
        if (tid >= 0) {
            BamChunkList chunks;
            int r = bai->queryChunks(tid, beg, end, chunks);
            // With merging on, the first chunk alone is kept and left open at its end, so the
            // reader goes on from there until it has passed the region.
            if (baiQueryMerge && !chunks.empty()) {
                chunks.resize(1);
                chunks[0].end = CRAM_NO_LIMIT;
            }
            // This branch appends to what `out` already holds, while the others start from an
            // empty list.
            out.insert(out.end(), chunks.begin(), chunks.end());
            return r;
        }
        out.clear();
        out.push_back({unplacedStart(*bai, true).first, CRAM_NO_LIMIT});
        return int(out.size());
    }
    const CramIndexEntry* first = cram_index_query(craiEntries, craiCount, tid, beg + 1);
    out.clear();
    if (!first || tid < -1 || tid + 1 >= craiCount) return 0;
    const CramIndexEntry& slot = craiEntries[tid + 1];
    // `first` points into slot.nested, so the scan runs from it to the end of that array. If it
    // lies just before a gap, collect skips it by its end.
    collect(first, slot.nested + slot.nestedCount, tid, beg + 1, end, out);
    if (tid < 0 && !out.empty()) out[0].end = CRAM_NO_LIMIT;
    if (out.size() >= 2) {
        std::sort(out.begin(), out.end(), chunkLess);
        BamChunkList kept;
        // Neighbouring slices of a container touch and are joined: [X, X+1) and [X+1, X+2) become
        // [X, X+2). A chunk already covered is dropped, so a slice is not read twice. Containers
        // stay apart, as their high bits differ.
        for (const BamChunk& c : out) {
            if (!kept.empty() && c.end <= kept.back().end) continue;
            if (!kept.empty() && c.begin <= kept.back().end)
                kept.back().end = c.end;
            else
                kept.push_back(c);
        }
        out.swap(kept);
    }
    return int(out.size());
}

// ---- CramIndexHelper ----

void cramIndexPaths(const std::string& dataPath, const std::string* indexFileName, std::string& craiPath,
                    std::string& baiPath) {
    // Read once per process. An unset variable means both files, NONE means neither, and case does
    // not matter.
    static const char* const format = std::getenv("CRAM_INDEX_OUTPUT_FORMAT");
    craiPath.clear();
    baiPath.clear();
    if (!format || strcasecmp(format, "BOTH") == 0) {
        craiPath = dataPath + ".crai";
        baiPath = dataPath + ".bai";
    } else if (strcasecmp(format, "CRAI") == 0) {
        craiPath = dataPath + ".crai";
    } else if (strcasecmp(format, "BAI") == 0) {
        baiPath = dataPath + ".bai";
    } else if (strcasecmp(format, "NONE") != 0) {
        throw InvalidArgument(errorMessage("Unknown env %s val %s\n", "CRAM_INDEX_OUTPUT_FORMAT", format));
    }
    // An explicit name replaces the choice made above and yields one file, by its suffix. An empty
    // name switches indexing off. The environment value is still checked before this point, so a
    // wrong one throws even when a name is given.
    if (indexFileName) {
        const std::string& name = *indexFileName;
        craiPath.clear();
        baiPath.clear();
        if (endsWith(name, ".bai"))
            baiPath = name;
        else if (endsWith(name, ".crai"))
            craiPath = name;
        else if (!name.empty())
            throw InvalidArgument(errorMessage("Invalid cram index file name %s\n", name.c_str()));
    }
}

CramIndexHelper::CramIndexHelper(const std::string& dataPath_, int32_t contigCount_, const std::string* indexFileName,
                                 OutputFileGuard* data)
    : dataPath(dataPath_), contigCount(contigCount_) {
    cramIndexPaths(dataPath, indexFileName, craiPath, baiPath);
    if (!craiPath.empty()) {
        craiGuard = std::make_unique<OutputFileGuard>(craiPath, data);
        // Cleared so that a failure of gzdopen that sets no errno is reported as lack of memory
        // instead of with a stale reason.
        errno = 0;
        const int fd = craiGuard->takeDescriptor();
        craiFile = fd >= 0 ? gzdopen(fd, "wb") : nullptr;
        if (!craiFile) {
            const int error = errno;
            // gzdopen takes over the descriptor on success alone, so after a failure it is closed
            // here.
            if (fd >= 0) ::close(fd);
            throw RuntimeError(errorMessage("Failed to open file %s, %s\n", craiPath.c_str(),
                                            error ? strerror(error) : " Out of memory"));
        }
    }
    if (!baiPath.empty()) {
        bai = std::make_unique<BamIndex>(baiPath, contigCount);
        bai->writeBeside(data);
        baiBuilder = std::make_unique<BamIndexHelper>(*bai, 0, 0, &bai->no_coor);
    }
}

CramIndexHelper::~CramIndexHelper() {
    // Reached with an open file when close() was not called or threw early. The result is ignored,
    // since a destructor should not throw, and the guard's keep() has not run.
    if (craiFile) (void)gzclose(static_cast<gzFile>(craiFile));
}

void CramIndexHelper::add(const CraiEntry& entry) {
    pending.push_back(entry);
    // Entries wait in memory until 1024 have gathered; close() writes the rest.
    if (pending.size() >= PENDING_BATCH) writePending();
}

void CramIndexHelper::writePending() {
    for (const CraiEntry& e : pending) {
        if (craiFile) {
            auto* gz = static_cast<gzFile>(craiFile);
            // Entries carry 0-based starts, while the .crai text is 1-based: start 99 is written
            // as 100.
            if (gzprintf(gz, "%d\t%d\t%d\t%ld\t%d\t%d\n", e.refId, e.start + 1, e.span, long(e.containerOffset),
                         e.sliceOffset, e.sliceSize) == 0)
                throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", craiPath.c_str(), gzErrorText(gz)));
        }
        if (baiBuilder) {
            lastVoffset = slices.next(e.containerOffset, e.sliceOffset);
            // -2 means the range does not fit a .bai. That index is given up while the .crai goes
            // on; with both pointers reset, later entries and close() skip it. The builder refers
            // to `*bai`, so it has to go first.
            if (baiBuilder->bi_add(e.refId, e.start, e.start + e.span, 0, lastVoffset, nullptr) == -2) {
                bai->status = -2;
                baiBuilder.reset();
                bai->save();
                bai.reset();
            }
        }
    }
    pending.clear();
}

void CramIndexHelper::merge_one(BamIndexBaseHelper&, int32_t, uint64_t, int) {
    throw RuntimeError("CramIndexHelper::merge_one not implemented");
}

void CramIndexHelper::merge(BamIndexBaseHelper&, uint64_t) {
    throw RuntimeError("CramIndexHelper::merge not implemented");
}

void CramIndexHelper::close() {
    // Must come first, because the last batch still needs both outputs open.
    writePending();
    if (craiFile) {
        int r = gzclose(static_cast<gzFile>(craiFile));
        // Cleared before the result is examined; otherwise the throw would let the destructor
        // close the same file a second time.
        craiFile = nullptr;
        if (r != Z_OK)
            throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", craiPath.c_str(), zError(r)));
    }
    if (bai) {
        if (baiBuilder) {
            // One past the last slice, as the end of a chunk is exclusive.
            baiBuilder->finish(lastVoffset + 1, false);
            baiBuilder->close();
            baiBuilder.reset();
        }
        bai->save();
        bai.reset();
    }
    // Both files are complete only now.
    if (craiGuard) craiGuard->keep();
}

// ---- conversion ----

void convertCraiToBai(const std::string& craiPath, const std::string& baiPath, int32_t contigCount) {
    gzFile in = gzopen(craiPath.c_str(), "rb");
    if (!in) throw RuntimeError(errorMessage("Failed to open file %s, %s\n", craiPath.c_str(), strerror(errno)));
    BamIndex bai(baiPath, contigCount);
    {
        // The inner scope ends the builder's life before the index it refers to is saved.
        BamIndexHelper builder(bai, 0, 0, &bai.no_coor);
        CraiSliceCounter slices;
        uint64_t lastVoffset = 0;
        char line[4096];
        while (gzgets(in, line, sizeof line)) {
            int refId = 0, start = 0, span = 0, landmark = 0, size = 0;
            long offset = 0;
            if (sscanf(line, "%d%d%d%ld%d%d", &refId, &start, &span, &offset, &landmark, &size) != 6) continue;
            // Back from the 1-based text to 0-based: start 100 with span 50 becomes the range 99
            // to 149.
            --start;
            lastVoffset = slices.next(offset, landmark);
            if (builder.bi_add(refId, start, start + span, 0, lastVoffset, nullptr) == -2) {
                fprintf(stderr, "Read with refID %d alignments (%u, %u) are out of range for bam index\n", refId,
                        uint32_t(start + 1), uint32_t(start + span));
                bai.status = -2;
                // The loop ends, but the builder is still finished and the index saved with its
                // status set to -2.
                break;
            }
            // Unplaced reads come last in a sorted file. The first such line is still added, so
            // its position is known, and the rest are not needed.
            if (refId < 0) break;
        }
        builder.finish(lastVoffset + 1, false);
        builder.close();
    }
    bai.save();
    // gzclose reports a stream that broke off in the middle, which the loop sees as a plain end of
    // input.
    int r = gzclose(in);
    if (r != Z_OK) throw RuntimeError(errorMessage("Failed to read file %s, %s\n", craiPath.c_str(), zError(r)));
}
