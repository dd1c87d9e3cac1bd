/*
 * Reads, builds, writes, queries and compares BAI indexes, which map a contig and position range
 * to virtual offsets in a BAM file. The index keeps two tables per contig: imap, from bin number
 * to chunks of offsets, and lmap, one offset per window of 16384 bases. Records reach both tables
 * through BamIndexHelper: bi_add takes them in coordinate order, and finish closes the last chunk
 * and tidies the tables. Helpers for parts of the data can keep their own tables, which merge
 * appends with shifted offsets. queryChunks reads both tables, and the check functions decide
 * whether a failed read is the fault of the index or of the data.
 */
#include "readdata/bam/BamIndex.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/IndexBytes.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/OutputFileGuard.h"

namespace {

// Read once before main: no pseudo-bin data is built or merged.
const bool disableMaxBin = std::getenv("disable_bam_max_bin") != nullptr;

// The levels of 1, 8, 64, 512, 4096 and 32768 bins are numbered 0 to 37448, so a query listing
// every one of them still fits an array of this size.
constexpr int32_t MAX_BINS = 37450;
// Entries read per step from an index file, so damaged counts allocate no
// more than the file delivers plus one step.
constexpr size_t READ_STEP = 4096;

// The environment is read at the first call and the answer kept, so setting the variable later has
// no effect. The two switches below work the same way.
bool dumpAdds() {
    static const bool on = std::getenv("bam_index_dump") != nullptr;
    return on;
}

bool cramIndexPrint() {
    static const bool on = std::getenv("cram_index_print") != nullptr;
    return on;
}

bool compareAll() {
    static const bool on = std::getenv("bam_index_cmp_print_all") != nullptr;
    return on;
}

// The BAI bin of [pos, end) in 32-bit unsigned arithmetic, cut to 16 bits.
int32_t baiBin(int32_t pos, int32_t end) {
    // The end is exclusive, so the last base decides the bin. [20000, 20100) lies in window 1 at
    // both ends and gets 4681 + 1 = 4682, while [16000, 17000) crosses from window 0 to 1 and goes
    // one level up, to 585.
    const uint32_t b = uint32_t(pos), e = uint32_t(end) - 1;
    uint32_t bin;
    if (b >> 14 == e >> 14)
        bin = 4681 + (b >> 14);
    else if (b >> 17 == e >> 17)
        bin = 585 + (b >> 17);
    else if (b >> 20 == e >> 20)
        bin = 73 + (b >> 20);
    else if (b >> 23 == e >> 23)
        bin = 9 + (b >> 23);
    else if (b >> 26 == e >> 26)
        bin = 1 + (b >> 26);
    else
        bin = 0;
    // An unplaced record with pos -1 and end 0 arrives here as 4681 + 262143 = 266824 and leaves
    // as 4680. Since the cut can also turn a position that is too large into a valid bin number,
    // bi_add tests the positions as well as the bin.
    return int32_t(bin & 0xFFFF);
}

// Reads the .bai through a byte channel; every short read throws.
class IndexReader {
public:
    IndexReader(IOHandle& channel, const std::string& name) : channel(channel), name(name) {}

    void exact(void* buf, size_t n) {
        if (channel.read(buf, int64_t(n)) != int64_t(n)) truncated();
    }
    int32_t i32() {
        int32_t v;
        exact(&v, 4);
        return v;
    }
    uint64_t u64() {
        uint64_t v;
        exact(&v, 8);
        return v;
    }
    // A count read from the file: negative ones are damage.
    int32_t count() {
        int32_t n = i32();
        if (n < 0) truncated();
        return n;
    }
    // n values of `width` bytes, read in steps as they arrive.
    template <typename T>
    void array(std::vector<T>& out, size_t n) {
        // With 10000 values to read, the vector grows by 4096, 4096 and 1808, and a file that ends
        // early throws before the next growth.
        out.clear();
        while (out.size() < n) {
            size_t at = out.size(), step = std::min(READ_STEP, n - at);
            out.resize(at + step);
            exact(out.data() + at, step * sizeof(T));
        }
    }
    [[noreturn]] void truncated() {
        // A channel that failed says why (a remote answer, a read error).
        if (channel.error())
            throw RuntimeError(errorMessage("Failed to read index file %s, %s\n", name.c_str(), channel.error_text()));
        throw RuntimeError(errorMessage("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                                        name.c_str(), long(channel.seek(0, SEEK_CUR))));
    }

    // Both members are references, so the channel and the name must outlive the reader.
    IOHandle& channel;
    const std::string& name;
};

}  // namespace

// ---- BamIndex ----

BamIndex::BamIndex(const std::string& dataPath, const char* modeText)
    : BamIndexBase(dataPath, modeText ? std::atoi(modeText) : 0) {
    // Mode 0, also the result of a null or non-numeric text, needs an index file that can be
    // opened; 1 builds one when opening fails; 2 and above rebuild without looking for a file.
    load(dataPath);
    print(stderr);
}

// Starts an empty index to be filled through a helper and written by save. A negative count is
// taken as no contigs.
BamIndex::BamIndex(const std::string& indexPath, int32_t count) : BamIndexBase(indexPath, 0) {
    writeOnSave = 1;
    contigCount = std::max(count, 0);
    imap.resize(size_t(contigCount));
    lmap.resize(size_t(contigCount));
}

// Nothing is written here: an index that should reach the disk needs a call of save first.
BamIndex::~BamIndex() {
    release();
}

// load and build call this before they fill the tables, because both append to or count up from
// what is there. The path, file name, file time and status stay as they are.
void BamIndex::release() {
    imap.clear();
    lmap.clear();
    contigCount = 0;
    no_coor = 0;
}

// A status of -2, the code bi_add returns for a record outside the range of the bins, is reported
// and no file is written. Other non-zero values suppress the file without a message.
void BamIndex::save() {
    if (status == -2)
        fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", path.c_str());
    if (writeOnSave && status == 0) write(path);
}

void BamIndex::load(const std::string& dataPath) {
    if (mode >= 2) {
        build(dataPath);
        write(dataPath + ".bai");
        return;
    }
    std::string name = dataPath + ".bai";
    std::unique_ptr<IOHandle> channel = openHandle(name, "r");
    // errno is copied at once because the calls that follow may change it before it is tested or
    // put into the message.
    int savedErrno = errno;
    // x.bai is tried only when x.bam.bai is absent: an x.bam.bai that exists
    // but cannot be read is reported as it is.
    if (!channel && savedErrno == ENOENT && dataPath.size() > 4 &&
        strcasecmp(dataPath.c_str() + dataPath.size() - 4, ".bam") == 0) {
        // The suffix is matched without regard to case and replaced, so reads.BAM leads to
        // reads.bai. errno is taken again, so the message below fits the name tried last.
        name = dataPath.substr(0, dataPath.size() - 4) + ".bai";
        channel = openHandle(name, "r");
        savedErrno = errno;
    }
    if (!channel) {
        if (mode == 1) {
            // Any failure to open ends here, not just a missing file. The new index goes to the
            // name tried last, which is x.bai when x.bam.bai was absent.
            fprintf(stderr, "Fail to load index file %s. Build the index file automatically\n", name.c_str());
            build(dataPath);
            write(name);
            return;
        }
        throw InvalidArgument(errorMessage("Failed to load index file %s, %s", name.c_str(), std::strerror(savedErrno)));
    }
    // The build paths above return before this point. The checks of index against data do nothing
    // while fileName is empty, so they concern an index that was read from disk.
    fileName = name;
    fileTime = channel->mtime();
    IndexReader in(*channel, name);
    char magic[4];
    in.exact(magic, 4);
    if (std::memcmp(magic, "BAI\1", 4) != 0)
        throw InvalidArgument(errorMessage("Incorrect bam index file format for file %s\n", name.c_str()));
    release();
    const int32_t n = in.count();
    std::vector<BamChunk> chunks;
    for (int32_t i = 0; i < n; ++i) {
        // Contigs are added one at a time rather than sized from n, so a damaged count runs into
        // the end of the file instead of a huge allocation. contigCount follows at the end of each
        // round.
        BamBinMap& bins = imap.emplace_back();
        const int32_t binCount = in.count();
        for (int32_t k = 0; k < binCount; ++k) {
            const int32_t bin = in.i32();
            in.array(chunks, size_t(in.count()));
            // A bin number that occurs twice for a contig keeps its last chunk list. The
            // pseudo-bin is stored like the others, so code that walks the map has to tell it
            // apart.
            bins[bin] = chunks;
        }
        in.array(lmap.emplace_back(), size_t(in.count()));
        contigCount = i + 1;
    }
    // The format allows the number of unplaced reads to be left out at the end, so a short read
    // here means 0 and is no error.
    uint64_t tail;
    no_coor = channel->read(&tail, 8) == 8 ? tail : 0;
    (void)channel->close();
}

namespace {

RuntimeError indexMismatch(const BamIndex& index, const BAMHandle& data) {
    return RuntimeError(errorMessage("Index %s does not match %s\n", index.fileName.c_str(), data.inputPath().c_str()));
}

// Compressed bytes before an offset up to which recordStartsAt reads.
constexpr uint64_t RECORD_SCAN_LIMIT = uint64_t(4) << 30;

// Whether a record of `handle`'s file begins at virtual offset `offset`, found
// by reading its records from the first on a second reader: also true when a
// record before it cannot be read (the data are at fault either way); false
// when the records step over it or end before it, and when the offset lies
// past RECORD_SCAN_LIMIT.
bool recordStartsAt(BAMHandle& handle, uint64_t offset) {
    // The upper 48 bits of a virtual offset are the position of its block in the compressed file,
    // hence the shift before the comparison with a byte limit.
    if ((offset >> 16) > RECORD_SCAN_LIMIT) return false;
    std::unique_ptr<BAMHandle> scan;
    try {
        scan = handle.clone();
    } catch (const RuntimeError&) {
        return false;
    }
    if (!scan) return false;
    try {
        if (scan->rewind() < 0) return true;
        std::unique_ptr<BamRecord> rec;
        for (;;) {
            const auto at = uint64_t(scan->tell());
            // Positions rise from record to record, so the first one at or past the offset settles
            // the answer: equal means a record begins there, larger means a record spans it.
            if (at >= offset) return at == offset;
            const int n = scan->readRecord(rec);
            // 0 is the end of the data before the offset was reached, which speaks against the
            // index; a negative value is a record that cannot be read, which speaks against the
            // data.
            if (n <= 0) return n < 0;
        }
    } catch (const RuntimeError&) {
        return true;  // a record before the offset cannot be read
    }
}

}  // namespace

// Meant for the time after a read at an offset from the index has failed. Returning means the
// index is not blamed; otherwise it throws. The cheap tests come first because recordStartsAt may
// read gigabytes. A negative failedAt means that no offset is known, and the scan is skipped.
void checkIndexPointsAtRecord(BAMHandle& handle, int64_t failedAt) {
    if (!handle.isBAM()) return;
    const auto* bai = dynamic_cast<const BamIndex*>(handle.getIndex());
    // The cast is unchecked and relies on the isBAM test above.
    BGZFHandle* data = static_cast<BAMImpl&>(handle).bgzf();
    if (!bai || bai->fileName.empty() || !data) return;
    // Data with an inflate or I/O fault, or without the end-of-file block, explain the failure by
    // themselves.
    if ((data->error() & (BGZFHandle::ZLIB_FAULT | BGZFHandle::IO_FAULT)) || !data->hasEOFMarker()) return;
    // A damaged record where the index rightly puts one is the data's fault.
    if (failedAt >= 0 && recordStartsAt(handle, uint64_t(failedAt))) return;
    throw indexMismatch(*bai, handle);
}

// Takes the offset where the index says the unplaced reads start and has it checked like a failed
// read. An index without any bins gives BAI_UNSET, which is passed on as -1. A handle without a
// BAI gets the same value, and the called function then returns early.
void checkIndexPointsAtUnplaced(BAMHandle& handle) {
    const auto* bai = handle.isBAM() ? dynamic_cast<const BamIndex*>(handle.getIndex()) : nullptr;
    const uint64_t claimed = bai ? unplacedStart(*bai, false).first : BAI_UNSET;
    checkIndexPointsAtRecord(handle, claimed == BAI_UNSET ? -1 : int64_t(claimed));
}

// An index older than the data gives just a warning, while a different number of contigs or a
// chunk past the end of the file throws.
void checkIndexAgainstData(BAMImpl& bam) {
    const auto* bai = dynamic_cast<const BamIndex*>(bam.getIndex());
    BGZFHandle* data = bam.bgzf();
    if (!bai || bai->fileName.empty() || !data) return;
    // Compared in whole seconds: copying both files may leave the index a
    // fraction older.
    const int64_t dataTime = data->mtime();
    // A negative fileTime stands for an unknown time and gives no warning.
    if (bai->fileTime >= 0 && dataTime > bai->fileTime) warnOutdatedIndex(bai->fileName);
    auto mismatch = [&]() { return indexMismatch(*bai, bam); };
    // A header that cannot be read is reported by whoever reads it next.
    const BamRawHeader* header = bam.getHeader();
    if (!header) return;
    if (header->targetCount != bai->contigCount) throw mismatch();
    // Every chunk begins at a record, so inside the compressed file. Past its
    // end the index describes another file, unless this one was cut short:
    // then it lacks its end-of-file block, and reads fail as truncated.
    const int64_t size = data->size();
    // Without a known size, the chunk offsets cannot be tested.
    if (size < 0) return;
    bool pastEnd = false;
    for (const BamBinMap& bins : bai->imap) {
        for (const auto& [bin, chunks] : bins) {
            // The second entry of the pseudo-bin holds read counts, which would be mistaken for
            // offsets here.
            if (bin == BAI_PSEUDO_BIN) continue;
            for (const BamChunk& c : chunks) pastEnd = pastEnd || int64_t(c.begin >> 16) >= size;
        }
    }
    if (pastEnd && data->hasEOFMarker()) throw mismatch();
}

// Works in two passes over one open file: the helper indexes records up to the first unplaced one,
// then the rest are merely counted. A placed record in that second part means the file is not
// sorted as the index needs, and throws.
void BamIndex::build(const std::string& dataPath) {
    BAMImpl bam(dataPath);
    bam.open("r");
    if (bam.readHeader() < 0)
        throw RuntimeError(errorMessage("Failed to read %s: %s\n", dataPath.c_str(), bam.getError()));
    const BamRawHeader* header = bam.inputHeader();
    if (!contigLengthsFitBai(header))
        throw RuntimeError(errorMessage("Failed to create bam index, contig length out of range\n"));
    release();
    // The helper copies contigCount when it is constructed and indexes the tables by contig, so
    // the count and both sizes must be set before it.
    contigCount = header->targetCount;
    imap.resize(size_t(contigCount));
    lmap.resize(size_t(contigCount));
    std::unique_ptr<BamRecord> rec;
    {
        BamIndexHelper helper(*this, uint64_t(bam.tell()));
        uint64_t firstUnplaced = 0;
        for (;;) {
            // The offset has to be taken before the read, since afterwards tell gives the end of
            // the record.
            const uint64_t off = uint64_t(bam.tell());
            if (bam.readRecord(rec) <= 0) break;
            const BamRecord& r = *rec;
            // A stored end wins, then the one computed from the CIGAR. A record with neither
            // covers one base: pos 99 gives [99, 100).
            const int64_t end = r.end ? r.end : r.cigarCount ? bamRecordEnd(r, bamCigar(r)) : int64_t(r.pos) + 1;
            const int added = helper.bi_add(r.tid, r.pos, int32_t(end), r.flag, off, bamName(r));
            if (added == -2) throw RuntimeError(errorMessage("Failed to add read to bam index\n"));
            if (added == -1) {
                ++no_coor;
                firstUnplaced = off;
                break;
            }
        }
        // The loop also ends on a read error, so this test keeps a truncated index from passing as
        // complete.
        if (bam.getErrno())
            throw RuntimeError(errorMessage("Failed to read %s: %s\n", dataPath.c_str(), bam.getError()));
        // Without unplaced reads the last chunk runs to the end of the data. After an unplaced
        // one, bi_add has already closed the last contig, and finish just has the tables to tidy.
        helper.finish(no_coor == 0 ? uint64_t(bam.tell()) : firstUnplaced, false);
    }
    while (bam.readRecord(rec) > 0) {
        if (rec->tid >= 0) throw RuntimeError(errorMessage("Corrupted bam file %s\n", dataPath.c_str()));
        ++no_coor;
    }
    if (bam.getErrno())
        throw RuntimeError(errorMessage("Failed to read %s: %s\n", dataPath.c_str(), bam.getError()));
    (void)bam.close();
}

// The guard is not owned and is handed to the index's own guard in write, so it must be set before
// save and still exist then.
void BamIndex::writeBeside(OutputFileGuard* data) {
    dataGuard = data;
    if (data) data->addIndex(path);
}

void BamIndex::write(const std::string& fileName) const {
    OutputFileGuard guard(fileName, dataGuard);
    FILE* f = guard.openStream("wb");
    if (!f)
        throw InvalidArgument(
            errorMessage("Failed to create index file %s, %s", fileName.c_str(), std::strerror(errno)));
    auto failed = [&]() {
        // fclose may change errno, so the cause of the failure is saved first.
        int saved = errno;
        fclose(f);
        throw RuntimeError(
            errorMessage("Failed to write to index file %s, %s", fileName.c_str(), std::strerror(saved)));
    };
    auto put32 = [&](int32_t v) { fwrite(&v, 4, 1, f); };
    fwrite("BAI\1", 1, 4, f);
    put32(contigCount);
    for (int32_t i = 0; i < contigCount; ++i) {
        const BamBinMap& bins = imap[size_t(i)];
        put32(int32_t(bins.size()));
        for (const auto& [bin, chunks] : bins) {
            put32(bin);
            put32(int32_t(chunks.size()));
            for (const BamChunk& c : chunks) {
                fwrite(&c.begin, 8, 1, f);
                fwrite(&c.end, 8, 1, f);
            }
        }
        const auto& linear = lmap[size_t(i)];
        put32(int32_t(linear.size()));
        if (!linear.empty()) fwrite(linear.data(), 8, linear.size(), f);
        // Results of single fwrite calls are not tested: the error flag of the stream stays set
        // once a write fails, so one test per contig and one after the last value catch them.
        if (ferror(f)) failed();
    }
    fwrite(&no_coor, 8, 1, f);
    if (ferror(f)) failed();
    if (fclose(f) != 0)
        throw RuntimeError(
            errorMessage("Failed to write to index file %s, %s", fileName.c_str(), std::strerror(errno)));
    // Reached after a successful fclose, which also flushes the buffer. Every failure leaves by an
    // exception before this call.
    guard.keep();
}

// Prints nothing unless bam_index_print is set. With cram_index_print also set, an offset is split
// into block position and place within the block, so 65541 prints as 1/5.
void BamIndex::print(FILE* out) const {
    if (!std::getenv("bam_index_print")) return;
    const bool split = cramIndexPrint();
    fprintf(out, "n = %d\n", contigCount);
    for (int32_t i = 0; i < contigCount; ++i) {
        fprintf(out, "i = %d\n", i);
        const BamBinMap& bins = imap[size_t(i)];
        fprintf(out, "%simap[%d].size = %d\n", "    ", i, int(bins.size()));
        for (const auto& [bin, chunks] : bins) {
            fprintf(out, "%skey = %d value = \n", "        ", bin);
            for (const BamChunk& c : chunks) {
                if (split)
                    fprintf(out, "%s%lld/%d %lld/%d\n", "        ", (long long)(c.begin >> 16), int(c.begin & 0xFFFF),
                            (long long)(c.end >> 16), int(c.end & 0xFFFF));
                else
                    fprintf(out, "%s%lld %lld\n", "        ", (long long)c.begin, (long long)c.end);
            }
        }
        const auto& linear = lmap[size_t(i)];
        fprintf(out, "%slmap[%d].size() = %d\n", "    ", i, int(linear.size()));
        for (uint64_t v : linear) {
            if (split)
                fprintf(out, "%s%lld/%d\n", "        ", (long long)(v >> 16), int(v & 0xFFFF));
            else
                fprintf(out, "%s%lld\n", "        ", (long long)v);
        }
    }
}

// The second entry of the pseudo-bin holds the mapped count in begin and the unmapped count in
// end. With no_coor 5 and one contig with {90, 10} the total is 105. Contigs without a pseudo-bin
// add nothing.
uint64_t BamIndex::countReads() const {
    uint64_t total = no_coor;
    for (const BamBinMap& bins : imap) {
        auto it = bins.find(BAI_PSEUDO_BIN);
        if (it != bins.end() && it->second.size() >= 2) total += it->second[1].begin + it->second[1].end;
    }
    return total;
}

// Appends to `out` the chunks that may hold records overlapping [beg, end) and leaves its earlier
// entries alone. Returns 1 for arguments it refuses and 0 otherwise, also when nothing was found.
// The range test is unsigned, so a negative beg with an end of zero or more is refused.
int BamIndex::queryChunks(int32_t tid, int32_t beg, int32_t end, BamChunkList& out) const {
    if (tid < 0 || uint32_t(end) < uint32_t(beg)) return 1;
    if (tid >= contigCount) return 0;
    beg = std::max(beg, 0);
    if (beg >= end) return 0;

    uint16_t bins[MAX_BINS];
    int count = 0;
    const uint32_t b = uint32_t(beg), e = uint32_t(std::min<int64_t>(end, BAI_MAX_POS) - 1);
    bins[count++] = 0;
    // Each pair is the first bin of a level and the power of two its bins span. For [20000, 40000)
    // the finest level gives windows 1 and 2, so bins 4682 and 4683; the coarser levels add 585,
    // 73, 9 and 1, and bin 0 is always searched.
    static constexpr struct {
        uint32_t offset, shift;
    } LEVELS[] = {{1, 26}, {9, 23}, {73, 20}, {585, 17}, {4681, 14}};
    for (const auto& level : LEVELS)
        for (uint32_t k = level.offset + (b >> level.shift); k <= level.offset + (e >> level.shift) && count < MAX_BINS;
             ++k)
            bins[count++] = uint16_t(k);

    const auto& linear = lmap[size_t(tid)];
    // The linear table gives the first record that reaches the window of beg, and chunks that end
    // before it cannot overlap the query. Past the last window its final entry is used.
    uint64_t minOffset = 0;
    if (!linear.empty()) {
        const size_t k = b >> 14;
        minOffset = k < linear.size() ? linear[k] : linear.back();
        if (minOffset == 0) {
            // 0 means that the window has no offset, so the nearest earlier window with one takes
            // its place. If there is none, minOffset stays 0 and no chunk is dropped.
            for (size_t i = std::min(k, linear.size()); i-- > 0;)
                if (linear[i] != 0) {
                    minOffset = linear[i];
                    break;
                }
        }
    }

    const BamBinMap& map = imap[size_t(tid)];
    const size_t first = out.size();
    for (int i = 0; i < count; ++i) {
        auto it = map.find(bins[i]);
        if (it == map.end()) continue;
        for (const BamChunk& c : it->second)
            if (c.end >= minOffset) out.push_back(c);
    }
    if (out.size() == first) return 0;
    // Sorting starts at the entries added by this call, and the merge below depends on that order.
    // {100,200}, {150,180}, {200,300}, {400,500} become {100,300}, {400,500}: the second is
    // contained, and the third touches and extends.
    std::sort(out.begin() + long(first), out.end(), chunkLess);
    size_t kept = first;
    for (size_t i = first + 1; i < out.size(); ++i) {
        const BamChunk& c = out[i];
        if (c.end <= out[kept].end) continue;  // contained in the kept chunk
        if (c.begin <= out[kept].end)
            out[kept].end = c.end;
        else
            out[++kept] = c;
    }
    out.resize(kept + 1);
    return 0;
}

// Looks at the last contig that has bins, since unplaced reads follow it. The flag is true when
// the offset comes from the pseudo-bin or there are no bins at all. It is false for an estimate:
// the largest chunk end or, with ignoreMeta, the largest start of a last chunk, after which placed
// reads can still follow.
std::pair<uint64_t, bool> unplacedStart(const BamIndex& index, bool ignoreMeta) {
    for (int32_t i = index.contigCount; i-- > 0;) {
        const BamBinMap& bins = index.imap[size_t(i)];
        if (bins.empty()) continue;
        if (!ignoreMeta) {
            auto meta = bins.find(BAI_PSEUDO_BIN);
            if (meta != bins.end() && !meta->second.empty()) return {meta->second[0].end, true};
            uint64_t largest = 0;
            for (const auto& [bin, chunks] : bins)
                if (!chunks.empty()) largest = std::max(largest, chunks.back().end);
            return {largest, false};
        }
        uint64_t largest = 0;
        for (const auto& [bin, chunks] : bins)
            if (bin != BAI_PSEUDO_BIN && !chunks.empty()) largest = std::max(largest, chunks.back().begin);
        return {largest, false};
    }
    return {BAI_UNSET, true};
}

// Goes on after the first contig that is too long, so each one is reported. A null header passes,
// and missing lengths count as 0.
bool contigLengthsFitBai(const BamRawHeader* header) {
    if (!header) return true;
    bool fit = true;
    for (int32_t i = 0; i < header->targetCount; ++i) {
        const uint32_t length = header->targetLengths ? header->targetLengths[i] : 0;
        if (length >= uint32_t(BAI_MAX_POS)) {
            fprintf(stderr, "Contig %s length %u is out of range for bam index\n",
                    header->targetNames && header->targetNames[i] ? header->targetNames[i] : "", length);
            fit = false;
        }
    }
    return fit;
}

// Two indexes count as equal when their offsets differ by one constant, as for the same blocks
// behind headers of different size. The first pair of chunks sets the constant: starts of 1000 and
// 900 give 100, and every later pair must differ by 100 too. Without bam_index_cmp_print_all the
// comparison stops at the first difference.
bool compareBamIndexes(const BamIndex& a, const BamIndex& b, FILE* out) {
    if (a.contigCount != b.contigCount) {
        fprintf(out, "< contigs size %d\n", a.contigCount);
        fprintf(out, "> contigs size %d\n", b.contigCount);
        return false;
    }
    const bool all = compareAll();
    bool equal = true;
    // Records a difference; true when the comparison stops here.
    auto differ = [&]() {
        equal = false;
        return !all;
    };
    bool haveDelta = false;
    uint64_t delta = 0;
    for (int32_t i = 0; i < a.contigCount; ++i) {
        const BamBinMap& ma = a.imap[size_t(i)];
        const BamBinMap& mb = b.imap[size_t(i)];
        if (ma.size() != mb.size()) {
            fprintf(out, "< imap[%d] size %lu\n", i, (unsigned long)ma.size());
            fprintf(out, "> imap[%d] size %lu\n", i, (unsigned long)mb.size());
            if (differ()) return false;
        }
        for (auto ia = ma.begin(), ib = mb.begin(); ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
            if (ia->first != ib->first) {
                fprintf(out, "< imap[%d] key %d\n", i, ia->first);
                fprintf(out, "> imap[%d] key %d\n", i, ib->first);
                if (differ()) return false;
                // Both iterators move on, so after a bin present on one side alone the following
                // pairs may be reported as well.
                continue;
            }
            if (ia->first == BAI_PSEUDO_BIN) continue;
            const BamChunkList& ca = ia->second;
            const BamChunkList& cb = ib->second;
            if (ca.size() != cb.size()) {
                fprintf(out, "< imap[%d][%d] size %lu\n", i, ia->first, (unsigned long)ca.size());
                fprintf(out, "> imap[%d][%d] size %lu\n", i, ib->first, (unsigned long)cb.size());
                if (differ()) return false;
            }
            for (size_t j = 0; j < std::min(ca.size(), cb.size()); ++j) {
                if (!haveDelta) {
                    // The subtraction is unsigned and wraps, so the constant also works when the
                    // offsets of `a` are the smaller ones.
                    delta = ca[j].begin - cb[j].begin;
                    haveDelta = true;
                }
                if (ca[j].begin - cb[j].begin != delta || ca[j].end - cb[j].end != delta) {
                    fprintf(out, "< imap[%d][%d][%zu] %lu %lu\n", i, ia->first, j, (unsigned long)ca[j].begin,
                            (unsigned long)ca[j].end);
                    fprintf(out, "> imap[%d][%d][%zu] %lu %lu\n", i, ib->first, j, (unsigned long)cb[j].begin,
                            (unsigned long)cb[j].end);
                    if (differ()) return false;
                }
            }
        }
        const auto& la = a.lmap[size_t(i)];
        const auto& lb = b.lmap[size_t(i)];
        if (la.size() != lb.size()) {
            fprintf(out, "< lmap[%d] size %lu\n", i, (unsigned long)la.size());
            fprintf(out, "> lmap[%d] size %lu\n", i, (unsigned long)lb.size());
            if (differ()) return false;
        }
        for (size_t j = 0; j < std::min(la.size(), lb.size()); ++j) {
            // 0 marks a window without an offset and is not shifted, so two of them match whatever
            // the constant is.
            if (la[j] == 0 && lb[j] == 0) continue;
            if (!haveDelta || la[j] - lb[j] != delta) {
                fprintf(out, "< lmap[%d][%zu] %lu\n", i, j, (unsigned long)la[j]);
                fprintf(out, "> lmap[%d][%zu] %lu\n", i, j, (unsigned long)lb[j]);
                if (differ()) return false;
            }
        }
    }
    if (a.no_coor != b.no_coor) {
        fprintf(out, "< no_coor %lu\n", (unsigned long)a.no_coor);
        fprintf(out, "> no_coor %lu\n", (unsigned long)b.no_coor);
        return false;
    }
    return equal;
}

// ---- BamIndexHelper ----

BamIndexHelper::BamIndexHelper(BamIndex& index, uint64_t firstOffset, uint64_t noCoorStart, uint64_t* sink)
    : contigCount(index.contigCount),
      saveOffset(firstOffset),
      lastOffset(firstOffset),
      metaBegin(firstOffset),
      metaEnd(firstOffset),
      noCoorCount(noCoorStart),
      noCoorSink(sink),
      imap(&index.imap),
      lmap(&index.lmap) {}

// Covers a part of one contig with tables of its own. basePos is pos rounded down to a window
// start, so 40000 becomes 32768, and window 0 of the table is window 2 of the contig. merge_one
// adds that distance back.
BamIndexHelper::BamIndexHelper(int32_t tid, int32_t pos)
    : baseTid(tid), contigCount(1), basePos(std::max(pos, 0) & ~16383), ownsMaps(1), ownImap(1), ownLmap(1) {
    imap = &ownImap;
    lmap = &ownLmap;
}

// Copies contig `i` of another helper into a helper of one contig, the form merge_one expects, as
// it reads entry 0 of its source. lastPos comes along for the order test there.
BamIndexHelper::BamIndexHelper(const BamIndexHelper& other, int32_t i)
    : baseTid(other.baseTid + i),
      contigCount(1),
      lastPos(other.lastPos),
      ownsMaps(1),
      ownImap{(*other.imap)[size_t(i)]},
      ownLmap{(*other.lmap)[size_t(i)]} {
    // The pointers refer to members of this very object, so a memberwise copy of a helper would
    // still point at the tables of the first one.
    imap = &ownImap;
    lmap = &ownLmap;
}

// The sink receives the count when the helper is destroyed, so it must outlive the helper and
// should not be read earlier.
BamIndexHelper::~BamIndexHelper() {
    if (noCoorSink) *noCoorSink = noCoorCount;
}

// Expects records sorted by contig and position, with unplaced ones last, and throws when it sees
// the order broken. Returns 0 for a record that was added, -2 for one outside the range of the
// bins, and -1 when an unplaced record starts a new run, as the first one after placed reads does.
// `off` is the virtual offset at which the record begins.
int BamIndexHelper::bi_add(int32_t tid, int32_t pos, int32_t end, uint16_t flag, uint64_t off, const char* name) {
    if (dumpAdds()) fprintf(stderr, "bi_add: %d %d %d %d %lld\n", tid, pos, end, flag, (long long)off);
    if (tid < 0) {
        ++noCoorCount;
        if (firstNoCoorOffset == BAI_UNSET) firstNoCoorOffset = off;
    } else if (pos < 0) {
        // Placed before the contig start: indexed at its first base, where
        // a query of the contig's start finds it.
        pos = 0;
        end = std::max(end, 1);
    }
    const int32_t bin = baiBin(pos, end);
    // Placed records must lie inside the 2^29 bases the bins describe.
    if (tid >= 0 && (bin >= MAX_BINS || pos >= BAI_MAX_POS || int64_t(end) > BAI_MAX_POS)) {
        fprintf(stderr, "Read %s with refID %d alignments (%u, %u) are out of range for bam index\n",
                name ? name : "", tid, uint32_t(pos) + 1, uint32_t(end));
        return -2;
    }
    if (tid >= 0 && (tid < baseTid || tid - baseTid >= contigCount))
        throw RuntimeError(errorMessage("Read %s has refID %d outside the contigs of the bam index\n",
                                        name ? name : "", tid));
    if (lastTid < tid || (tid < 0 && lastTid >= 0)) {
        // Setting lastBin to -1 makes the bin differ below even when both contigs use the same bin
        // number, so the open chunk of the previous contig is closed and its totals are written.
        lastTid = tid;
        lastBin = -1;
        firstBin = -1;
    } else if (uint32_t(lastTid) > uint32_t(tid)) {
        throw RuntimeError(
            errorMessage("Read %s is not sorted: refID %d > refID %d\n", name ? name : "", lastTid, tid));
    } else if (tid >= 0 && lastPos > pos) {
        throw RuntimeError(errorMessage("Read %s is not sorted: %u > %u on refID %d\n", name ? name : "",
                                        uint32_t(lastPos), uint32_t(pos), tid));
    }
    // Kept for merge_one, which joins two chunks when one helper ends in the bin in which the next
    // begins.
    if (firstBin == -1) firstBin = bin;
    if (tid >= 0) {
        auto& linear = (*lmap)[size_t(tid - baseTid)];
        // Windows are counted from basePos. A record [16000, 33000) with base 0 touches windows 0
        // to 2. As records come in order, the first offset stored for a window is also its
        // smallest and is not replaced. An empty alignment still marks the window of its start.
        const int64_t from = std::max<int64_t>(int64_t(pos) - basePos, 0) >> 14;
        const int64_t to = std::max<int64_t>((int64_t(end) - 1 - basePos) >> 14, from);
        if (int64_t(linear.size()) < to + 1) linear.resize(size_t(to + 1), BAI_UNSET);
        for (int64_t w = from; w <= to; ++w)
            if (linear[size_t(w)] == BAI_UNSET) linear[size_t(w)] = off;
    }
    if (bin != lastBin) {
        // A chunk is a run of consecutive records in one bin and ends where the next run begins.
        // Records that share one offset would give an empty chunk, so its end is moved on by one.
        const uint64_t chunkEnd = lastOffset == off ? off + 1 : off;
        if (saveBin != -1 && saveTid >= 0) (*imap)[size_t(saveTid - baseTid)][saveBin].push_back({saveOffset, chunkEnd});
        // lastBin is -1 right after a change of contig, when saveTid still names the finished one.
        // Its pseudo-bin gets two entries, the offset range and then the mapped and unmapped
        // counts, and the counters restart for the next contig.
        if (lastBin == -1 && saveTid >= 0) {
            metaEnd = off;
            if (!disableMaxBin) {
                auto& meta = (*imap)[size_t(saveTid - baseTid)][BAI_PSEUDO_BIN];
                meta.push_back({metaBegin, chunkEnd});
                meta.push_back({mappedCount, unmappedCount});
            }
            mappedCount = unmappedCount = 0;
            metaBegin = metaEnd;
        }
        saveOffset = lastOffset = off;
        lastBin = saveBin = bin;
        saveTid = tid;
        // An unplaced record leaves before the per-contig counters, having been counted in
        // noCoorCount, and lastPos keeps the last placed position.
        if (tid < 0) return -1;
    }
    if (flag & BAM_FUNMAP)
        ++unmappedCount;
    else
        ++mappedCount;
    lastPos = pos;
    lastOffset = off;
    return 0;
}

// Call it once, after the last record or merge, since a second call would add the open chunk
// again. With `partial` it closes that chunk but leaves the chunks unjoined and unreached windows
// at BAI_UNSET, which merge_one needs to recognise them. BAI_UNSET as `off` without `partial`
// skips the closing and just tidies.
void BamIndexHelper::finish(uint64_t off, bool partial) {
    if (!(off == BAI_UNSET && !partial)) {
        // Once an unplaced record was seen, the placed data end where it begins, whatever offset
        // the caller passed.
        if (firstNoCoorOffset != BAI_UNSET) off = firstNoCoorOffset;
        if (saveTid >= 0) {
            BamBinMap& bins = (*imap)[size_t(saveTid - baseTid)];
            bins[saveBin].push_back({saveOffset, off});
            if (!disableMaxBin) {
                auto& meta = bins[BAI_PSEUDO_BIN];
                meta.push_back({metaBegin, off});
                meta.push_back({mappedCount, unmappedCount});
            }
        } else if (lastTid >= 0 && !disableMaxBin && lastTid - baseTid < contigCount) {
            // A helper filled by merge has no open chunk of its own, since merging sets lastTid
            // and lastBin but not saveTid. The last merged chunk and the range of the pseudo-bin
            // are stretched to the final offset instead.
            BamBinMap& bins = (*imap)[size_t(lastTid - baseTid)];
            auto meta = bins.find(BAI_PSEUDO_BIN);
            if (meta != bins.end() && !meta->second.empty()) meta->second[0].end = off;
            auto tail = bins.find(lastBin);
            if (lastBin >= 0 && tail != bins.end() && !tail->second.empty()) tail->second.back().end = off;
        }
    }
    if (partial) return;
    for (BamBinMap& bins : *imap)
        for (auto& [bin, chunks] : bins) {
            if (bin == BAI_PSEUDO_BIN || chunks.empty()) continue;
            size_t kept = 0;
            for (size_t i = 1; i < chunks.size(); ++i) {
                // Chunks are joined when one ends in the compressed block in which the next
                // begins: that block is inflated as a whole anyway, so a separate chunk would save
                // no reading.
                if (chunks[i].begin >> 16 == chunks[kept].end >> 16)
                    chunks[kept].end = chunks[i].end;
                else
                    chunks[++kept] = chunks[i];
            }
            chunks.resize(kept + 1);
        }
    for (auto& linear : *lmap) {
        if (linear.empty()) continue;
        // Windows that no record reached take the value before them, and leading ones become 0:
        // {unset, 500, unset, 700} turns into {0, 500, 500, 700}.
        if (linear[0] == BAI_UNSET) linear[0] = 0;
        for (size_t k = 1; k < linear.size(); ++k)
            if (linear[k] == BAI_UNSET) linear[k] = linear[k - 1];
    }
}

// Appends a helper of one contig whose data follow everything merged so far. `shift` is added to
// virtual offsets as it stands, so a move by 1000 compressed bytes is passed as 1000 << 16. A
// negative tid takes over just the unplaced count and the first unplaced offset.
void BamIndexHelper::merge_one(BamIndexBaseHelper& otherBase, int32_t tid, uint64_t shift, int minusOneIsEmpty) {
    auto& other = dynamic_cast<BamIndexHelper&>(otherBase);
    noCoorCount += other.noCoorCount;
    if (tid < 0) {
        if (firstNoCoorOffset == BAI_UNSET && other.firstNoCoorOffset != BAI_UNSET)
            firstNoCoorOffset = other.firstNoCoorOffset + shift;
        return;
    }
    if (lastTid < tid) {
        lastTid = tid;
        // Without this reset, the last bin of the previous contig could match the first bin of the
        // new one, and the join below would extend a chunk that does not continue.
        lastBin = -1;
    } else if (uint32_t(lastTid) > uint32_t(tid)) {
        throw RuntimeError(errorMessage("Reads are not sorted: refID %d > refID %d\n", lastTid, tid));
    } else if (lastPos > other.lastPos) {
        throw RuntimeError(errorMessage("Reads are not sorted: %u > %u on refID %d\n", uint32_t(lastPos),
                                        uint32_t(other.lastPos), tid));
    }
    if (tid - baseTid < 0 || tid - baseTid >= contigCount || other.imap->empty()) return;

    auto& target = (*lmap)[size_t(tid - baseTid)];
    const auto& source = (*other.lmap)[0];
    const size_t k0 = size_t(other.basePos >> 14);
    if (target.size() < k0 + source.size()) target.resize(k0 + source.size(), BAI_UNSET);
    for (size_t j = 0; j < source.size(); ++j) {
        // A finished source has 0 in its leading windows, so 0 counts as empty too unless
        // minusOneIsEmpty is set. Empty entries must not be shifted, or they would look like real
        // offsets.
        const bool empty = source[j] == BAI_UNSET || (!minusOneIsEmpty && source[j] == 0);
        // An offset already present comes from earlier data and is therefore the smaller one, so
        // it stays.
        if (target[k0 + j] == BAI_UNSET && !empty) target[k0 + j] = source[j] + shift;
    }

    BamBinMap& bins = (*imap)[size_t(tid - baseTid)];
    for (const auto& [bin, sourceChunks] : (*other.imap)[0]) {
        BamChunkList chunks = sourceChunks;
        // In the pseudo-bin just the first entry is shifted, because the second holds counts.
        for (size_t j = 0; j < chunks.size() && !(bin == BAI_PSEUDO_BIN && j > 0); ++j) {
            chunks[j].begin += shift;
            chunks[j].end += shift;
        }
        BamChunkList& here = bins[bin];
        // When both sides have totals for the contig, the range keeps its start and takes the new
        // end, and the counts are added up.
        if (bin == BAI_PSEUDO_BIN && here.size() >= 2 && chunks.size() >= 2) {
            here[0].end = chunks[0].end;
            here[1].begin += chunks[1].begin;
            here[1].end += chunks[1].end;
            continue;
        }
        size_t from = 0;
        // A run of one bin that goes on across the seam stays one chunk: {100, 200} here and {0,
        // 80} with shift 200 give {100, 280}.
        if (bin == lastBin && bin == other.firstBin && !here.empty() && !chunks.empty()) {
            here.back().end = chunks[0].end;
            from = 1;
        }
        here.insert(here.end(), chunks.begin() + long(from), chunks.end());
    }
    lastBin = other.lastBin;
    lastPos = other.lastPos;
}

// Goes through the contigs in ascending order and the unplaced reads last, the order merge_one
// checks. Contigs without bins are skipped. The copies do not take over the unplaced count of
// `other`, so it is added by the final call with tid -1. `other` itself is left unchanged.
void BamIndexHelper::merge(BamIndexBaseHelper& otherBase, uint64_t shift) {
    auto& other = dynamic_cast<BamIndexHelper&>(otherBase);
    for (int32_t i = 0; i < other.contigCount; ++i) {
        if ((*other.imap)[size_t(i)].empty()) continue;
        BamIndexHelper copy(other, i);
        merge_one(copy, other.baseTid + i, shift, 0);
    }
    if (other.noCoorCount != 0) merge_one(other, -1, shift, 0);
}
