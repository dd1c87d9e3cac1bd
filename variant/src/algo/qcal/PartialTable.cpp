/*
 * Saves a model's count tables to a checksummed binary file, reads such files back and merges them
 * into one model. writePartialTable runs serialise twice, first to learn the file length and then
 * to write, while readPartialTable takes the same fields back in the same order, so a change to
 * one needs the matching change in the other. Reading refuses input whose length, layout, runs or
 * checksum disagree. Before a merge, checkPartialTablesMatch and checkPartialTablesDisjoint
 * compare the tables read, since mergePartialTable itself compares nothing and adds cells by
 * read-group position.
 */
#include "algo/qcal/PartialTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/Crc32.h"

namespace {

constexpr char MAGIC[8] = {'Q', 'C', 'A', 'L', 'P', 'A', 'R', 'T'};
// Version 3 stores a read group's cells as runs of counted cells; versions
// 1 and 2 stored every cell.
constexpr uint32_t VERSION = 3;
constexpr uint32_t VERSION_DENSE = 2;
constexpr uint32_t VERSION_WITHOUT_REGIONS = 1;
// Magic, version and file length: 20 bytes, so with the 4-byte CRC the reader accepts no length
// under 24.
constexpr size_t PREAMBLE = 8 + 4 + 8;
// Longest string the reader takes, 1048576 bytes, checked before the string is allocated.
constexpr int32_t MAX_TEXT = 1 << 20;

// Where serialised bytes go: counted only (to learn the file length), or
// written with a running CRC.
class Sink {
public:
    explicit Sink(FILE* out) : out_(out) {}
    void bytes(const void* data, size_t n) {
        // Counted ahead of the null test, so a counting pass and a writing pass arrive at the same
        // length.
        length_ += n;
        if (!out_) return;
        crc_ = crc32Fast(crc_, data, n);
        // A failure is remembered and serialising goes on; the caller must ask failed() at the
        // end.
        if (fwrite(data, 1, n, out_) != n) failed_ = true;
    }
    template <typename T>
    void value(T v) {
        // Writes the raw bytes of the object, so the byte order of the machine and the width of T
        // are part of the format. Sizes and bools are therefore cast to a fixed-width type by the
        // callers.
        bytes(&v, sizeof v);
    }
    // An i32 length and then the characters without a terminator: "abc" takes 7 bytes.
    void text(const std::string& s) {
        value(int32_t(s.size()));
        bytes(s.data(), s.size());
    }
    uint64_t length() const { return length_; }
    uint32_t crc() const { return crc_; }
    bool failed() const { return failed_; }

private:
    FILE* out_;
    uint64_t length_ = 0;
    uint32_t crc_ = 0;
    bool failed_ = false;
};

// The counted cells of a table in ascending order: those with observations
// or errors.
std::vector<std::pair<int64_t, QCalCount>> countedCells(const QCalTable& table) {
    std::vector<std::pair<int64_t, QCalCount>> cells;
    table.forEachPage([&](int64_t first, const QCalCount* page) {
        // The last page can reach past the end of the table; the clamp keeps the loop to cells the
        // table has.
        const int64_t n = std::min<int64_t>(QCalTable::PAGE_CELLS, table.size() - first);
        for (int64_t k = 0; k < n; ++k)
            if (page[k].observations != 0 || page[k].errors != 0) cells.emplace_back(first + k, page[k]);
    });
    return cells;
}

// Runs of counted cells of a table: i32 run count, then per run its i32
// first cell, i32 length and the cells as 32-byte count cells (the two
// qualities 0). So a file grows with the cells counted, not with read
// groups times the layout.
void serialiseRuns(const QCalTable& table, Sink& sink) {
    const auto cells = countedCells(table);
    std::vector<std::pair<size_t, size_t>> runs;  // positions in `cells`: first, end
    for (size_t i = 0; i < cells.size(); ++i) {
        // A gap in the cell numbers opens a new run, empty at first and extended by the next line.
        // Counted cells 3, 4, 5 and 9 give the position pairs (0, 3) and (3, 4), written as first
        // 3 length 3 and first 9 length 1. The empty test has to come first because cell 0 has no
        // predecessor to look at.
        if (runs.empty() || cells[i].first != cells[i - 1].first + 1) runs.emplace_back(i, i);
        runs.back().second = i + 1;
    }
    sink.value(int32_t(runs.size()));
    for (const auto& [from, to] : runs) {
        sink.value(int32_t(cells[from].first));
        sink.value(int32_t(to - from));
        for (size_t i = from; i < to; ++i) {
            QCalDataUnit unit;
            unit.empiricalQuality = 0.0;
            unit.observations = cells[i].second.observations;
            unit.errors = cells[i].second.errors;
            // The struct goes out as it lies in memory, and readCells reads it back the same way,
            // so changing QCalDataUnit changes the file format.
            sink.bytes(&unit, sizeof unit);
        }
    }
}

// `covered` sorted by contig and start, overlapping or touching stretches
// joined.
std::vector<CoveredRegion> joinRegions(std::vector<CoveredRegion> covered) {
    // Works on its own copy, so the caller's list keeps its order. Ends need no place in the
    // comparison, as the joining below takes the larger one.
    std::sort(covered.begin(), covered.end(), [](const CoveredRegion& a, const CoveredRegion& b) {
        return a.contig != b.contig ? a.contig < b.contig : a.start < b.start;
    });
    std::vector<CoveredRegion> joined;
    for (CoveredRegion& region : covered) {
        // Empty stretches are dropped here; the reader treats one in a file as damage.
        if (region.start >= region.end) continue;
        // Ends are exclusive, so [10, 20) and [20, 30) become [10, 30). The maximum matters for
        // nested stretches: [10, 50) followed by [20, 30) must still end at 50.
        if (!joined.empty() && joined.back().contig == region.contig && region.start <= joined.back().end) {
            joined.back().end = std::max(joined.back().end, region.end);
        } else {
            joined.push_back(std::move(region));
        }
    }
    return joined;
}

// Writes everything except the closing CRC. `fileLength` has a fixed width, so the counting pass
// can hand in 0 and still get the right length.
void serialise(const QualCalModel& model, const std::vector<CoveredRegion>& covered, uint64_t fileLength, Sink& sink) {
    sink.bytes(MAGIC, sizeof MAGIC);
    sink.value(VERSION);
    sink.value(fileLength);
    const RecalArguments& a = model.arguments();
    // The width of a number here follows from the type of its field, while the reader spells the
    // type out. Giving a field another type therefore shifts everything behind it unless the
    // reader changes too.
    sink.value(a.maxQualityScore);
    sink.text(a.binary_tag_name);
    sink.value(int32_t(a.covariate.size()));
    for (const std::string& c : a.covariate) sink.text(c);
    sink.text(a.default_platform);
    sink.value(a.deletions_default_quality);
    sink.text(a.force_platform);
    sink.value(a.indels_context_size);
    sink.value(a.insertions_default_quality);
    sink.value(a.low_quality_tail);
    sink.value(a.maximum_cycle_value);
    sink.value(a.mismatches_context_size);
    sink.value(a.mismatches_default_quality);
    sink.value(uint8_t(a.no_standard_covs));
    sink.value(a.quantizing_levels);
    sink.value(a.globalPrior);
    sink.value(uint8_t(a.run_without_dbsnp));
    sink.value(a.minQual);
    sink.value(a.useTableQuantization);
    sink.value(a.contextTailQuality);
    const QualCalDimensions& d = model.dimensions();
    for (int32_t v : {d.qualities, d.mismatchBlock, d.insertionBlock, d.deletionBlock, d.minCountedQuality,
                      d.mismatchContextCells, d.indelContextCells, d.minCycle, d.maxCycle})
        sink.value(v);
    const auto& groups = model.readGroups();
    sink.value(int32_t(groups.size()));
    for (size_t id = 0; id < groups.size(); ++id) {
        sink.text(groups[id].key);
        const QCalTable* cells = model.table(int32_t(id));
        // A count of 0 stands for a read group without a table, and no run list follows it.
        // Otherwise the count is the full layout size, not the number of cells stored, and the
        // reader compares it with the dimensions.
        sink.value(int32_t(cells ? model.cellsPerReadGroup() : 0));
        if (cells) serialiseRuns(*cells, sink);
    }
    sink.value(int32_t(model.keyNames().size()));
    for (const auto& [key, names] : model.keyNames()) {
        sink.text(key);
        sink.value(int32_t(names.size()));
        for (const std::string& name : names) sink.text(name);
    }
    sink.value(int32_t(covered.size()));
    for (const CoveredRegion& region : covered) {
        sink.text(region.contig);
        sink.value(region.start);
        sink.value(region.end);
    }
}

[[noreturn]] void damaged(const std::string& path, const char* why) {
    throw InvalidArgument("QualCal: partial table " + path + " is damaged: " + why);
}

// Reads a file front to back with a running CRC; every shortfall is a
// file that ends early.
class Source {
public:
    Source(const std::string& path, FILE* in, uint64_t size) : path_(path), in_(in), remaining_(size) {}
    void bytes(void* data, size_t n) {
        // Testing against what is left before reading also keeps the subtraction below from
        // wrapping around.
        if (n > remaining_ || fread(data, 1, n, in_) != n) truncated();
        remaining_ -= n;
        crc_ = crc32Fast(crc_, data, n);
    }
    template <typename T>
    T value() {
        T v;
        bytes(&v, sizeof v);
        return v;
    }
    // A count of items of at least `itemBytes` bytes each that fit in what is left.
    int32_t count(size_t itemBytes) {
        // `itemBytes` is a lower bound on the stored size of an item. With 100 bytes left and
        // items of 8, a count of 12 passes and 13 is refused, so a damaged count cannot drive a
        // huge loop or allocation. The product is formed in 64 bits and cannot overflow for the
        // sizes used here.
        const int32_t n = value<int32_t>();
        if (n < 0 || uint64_t(n) * itemBytes > remaining_) damaged(path_, "a count exceeds the file");
        return n;
    }
    std::string text() {
        const int32_t n = count(1);
        if (n > MAX_TEXT) damaged(path_, "a text is too long");
        std::string s(size_t(n), '\0');
        bytes(s.data(), s.size());
        return s;
    }
    // Reads the bytes instead of seeking past them, because the checksum at the end of the file
    // covers them too.
    void skip(uint64_t n) {
        char buffer[1 << 16];
        while (n > 0) {
            const size_t step = size_t(std::min<uint64_t>(n, sizeof buffer));
            bytes(buffer, step);
            n -= step;
        }
    }
    [[noreturn]] void truncated() {
        throw InvalidArgument(errorMessage("File %s terminated unexpectedly", path_.c_str()));
    }
    uint64_t remaining() const { return remaining_; }
    uint32_t crc() const { return crc_; }

private:
    // Held by reference: the path string has to outlive the Source.
    const std::string& path_;
    FILE* in_;
    uint64_t remaining_;
    uint32_t crc_ = 0;
};

// Adds `n` cells as stored in a file into `table` from cell `first` on;
// cells without observations and errors stay unmade.
void storeCells(QCalTable* table, int64_t first, const QCalDataUnit* cells, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (cells[k].observations == 0 && cells[k].errors == 0) continue;
        // Adds to what the cell holds instead of overwriting it; in a fresh table both come to the
        // same.
        QCalCount& to = table->at(first + int64_t(k));
        to.observations += cells[k].observations;
        to.errors += cells[k].errors;
    }
}

// Reads `n` stored cells into `table` from cell `first` on (skips them
// when `table` is null), a block at a time.
void readCells(Source& src, QCalTable* table, int64_t first, int64_t n) {
    // Tests the whole stretch up front, so a file that is too short is refused before a cell of it
    // is stored.
    if (uint64_t(n) * sizeof(QCalDataUnit) > src.remaining()) src.truncated();
    if (!table) {
        src.skip(uint64_t(n) * sizeof(QCalDataUnit));
        return;
    }
    QCalDataUnit block[1024];
    for (int64_t done = 0; done < n;) {
        // Reads at most 1024 cells at once: 2500 cells go in steps of 1024, 1024 and 452.
        const size_t step = size_t(std::min<int64_t>(n - done, int64_t(std::size(block))));
        src.bytes(block, step * sizeof(QCalDataUnit));
        storeCells(table, first + done, block, step);
        done += int64_t(step);
    }
}

// The runs of one read group's `c` cells (serialiseRuns): the table, or
// null when the cells are not kept. Runs must ascend and stay inside the
// table.
std::unique_ptr<QCalTable> readRuns(Source& src, const std::string& path, int32_t c, bool keepCells) {
    // 8 bytes are the first cell and the length that open a run.
    const int32_t runs = src.count(8);
    std::unique_ptr<QCalTable> table;
    if (keepCells) table = std::make_unique<QCalTable>(c);
    // 64 bits wide, as are the sums below, so a first cell and length near the int32 limit cannot
    // overflow.
    int64_t next = 0;
    for (int32_t r = 0; r < runs; ++r) {
        const int32_t first = src.value<int32_t>();
        const int32_t length = src.value<int32_t>();
        // `next` is the end of the previous run. After a run with first 3 and length 3 it is 6, so
        // a run at 5 is refused and one at 6 is accepted. As it starts at 0, the same test catches
        // a negative first cell.
        if (first < next || length < 1 || int64_t(first) + length > c) damaged(path, "a run of cells is out of place");
        readCells(src, table.get(), first, length);
        next = int64_t(first) + length;
    }
    return table;
}

// unique_ptr does not call its deleter on a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

void writePartialTable(const QualCalModel& model, const std::string& path, const std::vector<CoveredRegion>& regions) {
    const std::vector<CoveredRegion> covered = joinRegions(regions);
    // The length stands near the front of the file, ahead of the data it measures, hence this pass
    // without output.
    Sink counter(nullptr);
    serialise(model, covered, 0, counter);
    // The stored length covers the whole file, including the CRC, and the reader compares it with
    // the size on disk.
    const uint64_t length = counter.length() + sizeof(uint32_t);
    TextOutputFile file(path);
    if (!file.isOpen()) throw RuntimeError(errorMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    FILE* out = file.stream();
    Sink sink(out);
    serialise(model, covered, length, sink);
    const uint32_t crc = sink.crc();
    // The CRC bypasses the sink, as it must not become part of its own sum.
    const bool written = !sink.failed() && fwrite(&crc, sizeof crc, 1, out) == 1;
    // finish() may change errno, so the value belonging to a failed write is kept before the call.
    const int saved = errno;
    // finish() stands first so that it runs even when writing has already failed. The message then
    // uses the saved errno for a failed write and the current one when finish() itself failed.
    if (!file.finish() || !written)
        throw RuntimeError(
            errorMessage("Failed to write to file %s: %s\n", path.c_str(), strerror(written ? errno : saved)));
    // Reached only once the writes and finish() have succeeded; the throws above leave without it.
    file.keep();
}

// Failures to open, read or accept the file end in InvalidArgument. With `keepCells` false the
// cells are still read and checksummed, but the entries of `tables` stay null.
PartialTable readPartialTable(const std::string& path, bool keepCells) {
    std::unique_ptr<FILE, FileCloser> in(fopen(path.c_str(), "rb"));
    struct stat st;
    if (!in || fstat(fileno(in.get()), &st) != 0)
        throw InvalidArgument(errorMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
    const uint64_t size = uint64_t(st.st_size);
    Source src(path, in.get(), size);
    PartialTable t;
    t.path = path;
    char magic[sizeof MAGIC];
    if (size < sizeof MAGIC) src.truncated();
    src.bytes(magic, sizeof magic);
    if (memcmp(magic, MAGIC, sizeof MAGIC) != 0) damaged(path, "not a partial recalibration table");
    const uint32_t version = src.value<uint32_t>();
    if (version != VERSION && version != VERSION_DENSE && version != VERSION_WITHOUT_REGIONS)
        damaged(path, "unsupported format version");
    const uint64_t length = src.value<uint64_t>();
    // Comparing the length before the content lets a cut-off file be reported as ending early
    // instead of as a checksum mismatch.
    if (length > size) src.truncated();
    if (length < size) damaged(path, "data after the end of the table");
    if (length < PREAMBLE + sizeof(uint32_t)) damaged(path, "impossible length");
    RecalArguments& a = t.arguments;
    a.maxQualityScore = src.value<int32_t>();
    a.binary_tag_name = src.text();
    // An empty text still takes the 4 bytes of its length, which is the minimum used here.
    const int32_t covariates = src.count(4);
    for (int32_t i = 0; i < covariates; ++i) a.covariate.push_back(src.text());
    a.default_platform = src.text();
    a.deletions_default_quality = src.value<uint8_t>();
    a.force_platform = src.text();
    a.indels_context_size = src.value<int32_t>();
    a.insertions_default_quality = src.value<uint8_t>();
    a.low_quality_tail = src.value<uint8_t>();
    a.maximum_cycle_value = src.value<int32_t>();
    a.mismatches_context_size = src.value<int32_t>();
    // Signed, unlike the insertion and deletion defaults around it.
    a.mismatches_default_quality = src.value<int8_t>();
    a.no_standard_covs = src.value<uint8_t>() != 0;
    a.quantizing_levels = src.value<int32_t>();
    a.globalPrior = src.value<double>();
    a.run_without_dbsnp = src.value<uint8_t>() != 0;
    a.minQual = src.value<int32_t>();
    a.useTableQuantization = src.value<int32_t>();
    a.contextTailQuality = src.value<uint8_t>();
    QualCalDimensions& d = t.dimensions;
    for (int32_t* v : {&d.qualities, &d.mismatchBlock, &d.insertionBlock, &d.deletionBlock, &d.minCountedQuality,
                       &d.mismatchContextCells, &d.indelContextCells, &d.minCycle, &d.maxCycle})
        *v = src.value<int32_t>();
    // The layout must be the one its arguments give, which bounds every
    // cell count below.
    if (a.mismatches_context_size < 0 || a.mismatches_context_size > 8 || a.indels_context_size < 0 ||
        a.indels_context_size > 8 || a.maximum_cycle_value < 1 || a.maximum_cycle_value > (1 << 20) ||
        !(QualCalDimensions::make(a.mismatches_context_size, a.indels_context_size, a.maximum_cycle_value) == d) ||
        a.maxQualityScore != QUALCAL_QUALITY_COUNT - 1)
        damaged(path, "its table layout does not match its arguments");
    // Taken from dimensions that have just been matched to the arguments, so it can serve as the
    // expected count for the read groups below.
    const int64_t cells = d.cellsPerReadGroup();
    // At least 8 bytes per read group: the length of its key and its cell count.
    const int32_t groups = src.count(8);
    for (int32_t id = 0; id < groups; ++id) {
        t.keys.push_back(src.text());
        const int32_t c = src.value<int32_t>();
        if (c != 0 && c != cells) damaged(path, "a read group has the wrong cell count");
        if (c == 0) {
            // The null entry keeps `tables` in step with `keys`, whose shared index is the
            // read-group id when merging.
            t.tables.emplace_back();
        } else if (version == VERSION) {
            t.tables.push_back(readRuns(src, path, c, keepCells));
        } else {
            // Every cell stored; only the counted ones are kept.
            std::unique_ptr<QCalTable> table;
            if (keepCells) table = std::make_unique<QCalTable>(c);
            readCells(src, table.get(), 0, c);
            t.tables.push_back(std::move(table));
        }
    }
    // 8 bytes are the length of a list's key and the number of its names.
    const int32_t lists = src.count(8);
    for (int32_t i = 0; i < lists; ++i) {
        std::string key = src.text();
        const int32_t names = src.count(4);
        std::vector<std::string> list;
        for (int32_t n = 0; n < names; ++n) list.push_back(src.text());
        t.keyNames[std::move(key)] = std::move(list);
    }
    // A version 1 file goes straight on to the checksum and leaves `covered` empty.
    if (version != VERSION_WITHOUT_REGIONS) {
        // 12 bytes are the length of the contig name and the two 32-bit ends.
        const int32_t regions = src.count(12);
        for (int32_t i = 0; i < regions; ++i) {
            CoveredRegion region;
            region.contig = src.text();
            region.start = src.value<uint32_t>();
            region.end = src.value<uint32_t>();
            if (region.start >= region.end) damaged(path, "an empty covered region");
            t.covered.push_back(std::move(region));
        }
    }
    // Just the stored CRC may be left at this point.
    if (src.remaining() != sizeof(uint32_t)) damaged(path, "data after the end of the table");
    // Must be taken before the stored CRC is read, since bytes() adds whatever it reads to the
    // running sum.
    const uint32_t computed = src.crc();
    uint32_t stored = 0;
    src.bytes(&stored, sizeof stored);
    if (stored != computed) damaged(path, "checksum mismatch");
    return t;
}

// Throws InvalidArgument at the first difference. Read groups have to agree in order as well as in
// name, because mergePartialTable adds cells by position.
void checkPartialTablesMatch(const PartialTable& first, const PartialTable& table) {
    auto refuse = [&](const std::string& what) {
        throw InvalidArgument("QualCal: partial table " + table.path + " does not match " + first.path + ": " + what);
    };
    if (!(table.arguments == first.arguments)) refuse("other recalibration arguments");
    if (!(table.dimensions == first.dimensions)) refuse("other table layout");
    // Has to precede the loop, which indexes both key lists up to the size of the first.
    if (table.keys.size() != first.keys.size()) refuse("other number of read groups");
    for (size_t id = 0; id < first.keys.size(); ++id)
        if (table.keys[id] != first.keys[id]) refuse("read group " + table.keys[id] + " in place of " + first.keys[id]);
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa, sb;
    // Device and inode together identify a file, so links and other spellings of a path are
    // recognised. If either stat fails, the files count as different.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void checkPartialTablesDisjoint(const std::vector<PartialTable>& tables) {
    // Takes each pair of tables once and names the later one first in the message.
    for (size_t later = 1; later < tables.size(); ++later) {
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const PartialTable& a = tables[earlier];
            const PartialTable& b = tables[later];
            if (sameFile(a.path, b.path))
                throw InvalidArgument(
                    errorMessage("QualCal: File %s is the same file as %s\n", b.path.c_str(), a.path.c_str()));
            for (const CoveredRegion& x : b.covered)
                for (const CoveredRegion& y : a.covered) {
                    // Half-open stretches that just touch do not overlap: [10, 20) and [20, 30)
                    // pass.
                    if (x.contig != y.contig || x.end <= y.start || y.end <= x.start) continue;
                    // The position is the first shared base, counted from 1: for [100, 200) and
                    // [150, 300) the larger start is 150 and the message says 151.
                    throw InvalidArgument(errorMessage("QualCal: File %s overlaps file %s at %s:%lld\n", b.path.c_str(),
                                                       a.path.c_str(), x.contig.c_str(),
                                                       static_cast<long long>(std::max(x.start, y.start)) + 1));
                }
        }
    }
}

// The first table merged into an empty model sets the arguments and read groups; later ones only
// add, so they must have passed checkPartialTablesMatch. The count tables are moved out of
// `table`, which keeps its keys and names but cannot be merged a second time.
void mergePartialTable(QualCalModel& model, PartialTable& table) {
    if (model.readGroups().empty() && !table.keys.empty()) {
        model.setArguments(table.arguments);
        std::vector<QualCalModel::ReadGroupEntry> groups;
        // The platform is -1, and collectReads passes over reads of a group with a negative
        // platform, so groups set up here get their counts from addTable.
        for (const std::string& key : table.keys) groups.push_back({-1, key});
        model.setReadGroups(std::move(groups));
    } else if (model.readGroups().empty()) {
        // Without read groups there are just arguments to take over; the model stays empty, and
        // the next table is again treated as the first.
        model.setArguments(table.arguments);
    }
    for (size_t id = 0; id < table.tables.size(); ++id)
        if (table.tables[id]) model.addTable(int32_t(id), std::move(table.tables[id]));
    // Works on a copy and sets it back whole: a list in this table replaces the one under the same
    // key, and other keys keep theirs.
    auto names = model.keyNames();
    for (auto& [key, list] : table.keyNames) names[key] = list;
    model.setKeyNames(std::move(names));
}
