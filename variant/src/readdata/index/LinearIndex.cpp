/*
 * Builds, queries, joins, loads and saves the per-contig tables that map positions to byte ranges
 * of a data file. Records reach a contig index through add in order of start, each with the offset
 * where it ends, and finish closes the contig. LinearChrIndex keeps one offset per fixed-width
 * bin; IntervalTreeChrIndex groups records into intervals held in an AVL tree, whose maxEnd values
 * must be recomputed before a query. LinearIndex picks one of the two by its type, and its load
 * and save handle the header fields in the same order.
 */
#include "readdata/index/LinearIndex.h"

#include <algorithm>
#include <boost/intrusive/avl_set.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/StringUtils.h"
#include "readdata/index/IndexBytes.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/OutputFileGuard.h"

namespace bi = boost::intrusive;

namespace {

constexpr uint32_t GVCF_BIN_WIDTH = 128000;
constexpr uint32_t DEFAULT_BIN_WIDTH = 8000;
constexpr double DEFAULT_TUNING = 100.0;
// Header bit that, below version 3, announces a contig dictionary of names and 32-bit lengths
// where version 3 has text properties.
constexpr int32_t OLD_DICTIONARY_FLAG = 0x8000;
constexpr const char* DICT_PREFIX = "DICT:";
constexpr size_t DICT_PREFIX_LENGTH = 5;

// Saturates instead of wrapping, so an oversized count or length stays at the limit and keeps its
// sign.
int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- interval tree ----

struct IntervalNode : bi::avl_set_base_hook<bi::optimize_size<false>> {
    explicit IntervalNode(const Interval& v) : value(v) {}
    Interval value;
};

// Compares all stored fields except maxEnd. That one is rewritten while the node is linked in the
// tree, so ordering by it would break the set.
struct IntervalOrder {
    bool operator()(const IntervalNode& a, const IntervalNode& b) const {
        const Interval& x = a.value;
        const Interval& y = b.value;
        if (x.start != y.start) return x.start < y.start;
        if (x.end != y.end) return x.end < y.end;
        if (x.startOffset != y.startOffset) return x.startOffset < y.startOffset;
        return x.endOffset < y.endOffset;
    }
};

// Owned AVL multiset of intervals; an equal key goes after the equal ones.
class IntervalTree {
public:
    using Set = bi::avl_multiset<IntervalNode, bi::compare<IntervalOrder>>;
    using Traits = Set::node_traits;
    using Values = Set::value_traits;

    // The intrusive set links nodes without owning them; those allocated by insert have to be
    // deleted here.
    ~IntervalTree() { clear(); }
    void clear() {
        set.clear_and_dispose([](IntervalNode* node) { delete node; });
    }
    // The new node and its ancestors have no valid maxEnd until updateMaxEnd runs, so callers
    // insert first and update once before any query.
    void insert(const Interval& interval) { set.insert(*new IntervalNode(interval)); }

    // Recomputes maxEnd bottom-up for every node.
    void updateMaxEnd() {
        if (!set.empty()) updateMaxEnd(Values::to_node_ptr(*set.root()));
    }

    // In-order walk of the subtrees whose maxEnd lies beyond start; false once
    // a node starts at or after end (nothing later can overlap).
    bool query(Traits::const_node_ptr node, uint32_t start, uint32_t end, ChunkList& chunks) const {
        // Recursion goes left and the loop goes right. With [0,10), [5,50) and [60,70) and a query
        // of 20 to 55, the root [5,50) has maxEnd 70; its left child stops at maxEnd 10, the root
        // itself is added, and on the right 60 >= 55 ends the whole walk.
        while (node) {
            const Interval& v = Values::to_value_ptr(node)->value;
            // No interval in this subtree reaches past start. The result is still true, because
            // nodes to the right of the subtree may overlap.
            if (start >= v.maxEnd) break;
            if (!query(Traits::get_left(node), start, end, chunks)) return false;
            if (v.start >= end) return false;
            if (start < v.end) chunks.push_back(Chunk{v.startOffset, v.endOffset});
            node = Traits::get_right(node);
        }
        return true;
    }
    Traits::const_node_ptr root() const { return set.empty() ? nullptr : Values::to_node_ptr(*set.root()); }

    Set set;

private:
    uint32_t updateMaxEnd(Traits::node_ptr node) {
        // A missing child gives 0, which cannot win the unsigned maximum.
        if (!node) return 0;
        Interval& v = Values::to_value_ptr(node)->value;
        uint32_t left = updateMaxEnd(Traits::get_left(node));
        uint32_t right = updateMaxEnd(Traits::get_right(node));
        v.maxEnd = std::max({v.end, left, right});
        return v.maxEnd;
    }
};

// ---- process-wide type ----

int32_t linearIndexTypeFromText(const char* value) {
    int32_t type = 0;
    // An unset variable, text that does not parse and numbers other than 2 all fall back to linear
    // bins.
    if (!value || parseInt(value, type) != 0) return LinearIndex::LINEAR;
    return type == LinearIndex::INTERVAL_TREE ? LinearIndex::INTERVAL_TREE : LinearIndex::LINEAR;
}

int32_t defaultLinearIndexType() {
    // A function-local static is initialized once, even with several threads, so later changes of
    // the environment have no effect.
    static const int32_t type = linearIndexTypeFromText(getenv("VCF_INDEX_TYPE"));
    return type;
}

// ---- LinearChrIndex ----

void LinearChrIndex::add(uint32_t start, uint32_t end, int64_t offset) {
    // Bins are appended in ascending order and never revisited, which works only while starts do
    // not decrease.
    VARIANT_CHECK(start >= pos, "s >= pos: index records out of order");
    int64_t length = static_cast<int64_t>(end) - start;
    // The longest record decides how far back a query has to look. It starts at 0, so a record
    // with end before start leaves it alone.
    if (length > longest) longest = clampToInt32(length);
    // Bins before the first record take no memory. At width 8000 a first record at 20000 gives
    // firstBin 2.
    if (bins.empty()) firstBin = static_cast<int32_t>(start / binWidth);
    // Here lastOffset is still the end of the previous record, thus the start of this one. If bins
    // 2 is filled and a record starts at 37000 (bin 4), three entries are needed, and the empty
    // bin 3 and bin 4 both get this record's offset. Updating lastOffset before the loop would
    // make them skip the record.
    size_t needed = static_cast<size_t>(start / binWidth - firstBin + 1);
    while (bins.size() < needed) bins.push_back(lastOffset);
    lastOffset = offset;
    pos = start;
    ++count;
}

// The closing entry makes bins.back() the contig's end, which query, optimize and write rely on.
void LinearChrIndex::finish() { bins.push_back(lastOffset); }

bool LinearChrIndex::query(uint32_t start, uint32_t, ChunkList& chunks) const {
    // A record that starts before the range can still reach into it, by at most longest. With
    // start 20000 and longest 5000 the search begins at 15000, bin 1 at width 8000; a start not
    // above longest searches from 0.
    uint32_t from = static_cast<int64_t>(start) > longest ? start - static_cast<uint32_t>(std::max(longest, 0)) : 0;
    int64_t bin = static_cast<int64_t>(from / binWidth) - firstBin;
    if (bins.empty() || bin >= static_cast<int64_t>(bins.size())) return false;
    // A range before the first used bin gives a negative index and starts at bins[0]. The chunk
    // runs to the contig's end whatever the end of the range, so it can hold records outside the
    // range.
    chunks.push_back(Chunk{bins[static_cast<size_t>(std::max<int64_t>(bin, 0))], bins.back()});
    return true;
}

void LinearChrIndex::optimize(double factor) {
    // The gVCF width stays as it is, and a single entry has no byte range to weigh.
    if (bins.size() < 2 || binWidth == GVCF_BIN_WIDTH) return;
    int64_t gap = 0;
    for (size_t k = 1; k < bins.size(); ++k) gap = std::max(gap, bins[k] - bins[k - 1]);
    int64_t total = bins.back() - bins.front();
    // No records or no bytes between bins: nothing to weigh (and no division by 0).
    if (count <= 0 || gap <= 0) return;
    // This is factor times the mean record size, divided by the bytes of the fullest bin. With
    // 1000000 bytes in 10000 records, factor 100 and a fullest bin of 2500 bytes, it is 100 * 100
    // / 2500 = 4, so width 8000 becomes 32000. The factor 0 of sharded indexes gives 0 and keeps
    // their width, which addIndex needs to be equal in all parts.
    double merged = std::floor(static_cast<double>(total) * factor / (static_cast<double>(count) * gap));
    if (!(merged >= 2)) return;
    // The width is a 32-bit field of the file.
    int64_t most = INT32_MAX / binWidth;
    // Compared as doubles before the cast, because converting a double too large for int64_t is
    // undefined. At width 8000 the cap is 268435.
    int64_t e = merged > static_cast<double>(most) ? most : static_cast<int64_t>(merged);
    if (e < 2) return;
    int64_t entries = static_cast<int64_t>(bins.size());
    // Rounds up the number of old bins, counted from bin 0 and without the closing entry. With
    // firstBin 2, 7 entries and e = 4 there are 8 old bins, so n = (7 + 2 + 4 - 2) / 4 = 2.
    int64_t n = (entries + firstBin + e - 2) / e;
    std::vector<int64_t> widened;
    widened.reserve(static_cast<size_t>(n + 1));
    // Each wide bin takes the offset of the first old bin it covers. In the same example these are
    // bins[0] (index -2 raised to 0) and bins[2]; the closing entry follows.
    for (int64_t j = 0; j < n; ++j) widened.push_back(bins[static_cast<size_t>(std::max<int64_t>(0, j * e - firstBin))]);
    widened.push_back(bins.back());
    bins = std::move(widened);
    binWidth = static_cast<uint32_t>(binWidth * e);
    // The widened table starts at bin 0, so the skipped leading bins are now part of it.
    firstBin = 0;
}

bool LinearChrIndex::write(IOHandle& out) const {
    std::string bytes;
    putText(bytes, name);
    // The count field leaves out the closing entry, though that entry is written too.
    int64_t stored = bins.empty() ? 0 : static_cast<int64_t>(bins.size()) - 1;
    int64_t binCount = bins.empty() ? 0 : firstBin + stored;
    putInt32(bytes, static_cast<int32_t>(binWidth));
    putInt32(bytes, clampToInt32(binCount));
    putInt32(bytes, longest);
    putInt32(bytes, 0);
    putInt32(bytes, clampToInt32(count));
    // The block has no field for firstBin, so the leading bins are written out with the first
    // offset. With firstBin 2 and 3 stored bins, binCount is 5 and 6 offsets follow, the first
    // three equal. An index without bins writes one offset, lastOffset.
    for (int64_t j = 0; j <= binCount; ++j) {
        int64_t value = bins.empty() ? lastOffset : bins[static_cast<size_t>(std::max<int64_t>(0, j - firstBin))];
        putInt64(bytes, value);
    }
    return writeAll(out, bytes);
}

bool LinearChrIndex::read(IOHandle& in) {
    int32_t width, binCount, widest, reserved, records;
    if (!readInt32(in, width) || !readInt32(in, binCount) || !readInt32(in, widest) || !readInt32(in, reserved) ||
        !readInt32(in, records))
        return false;
    // The width is a divisor in add and query, so 0 must not get through.
    if (width <= 0 || binCount < 0) return false;
    binWidth = static_cast<uint32_t>(width);
    longest = std::max(widest, 0);
    count = records;
    firstBin = 0;
    bins.clear();
    // Reads binCount + 1 offsets, so bins holds at least one and front() and back() below are
    // valid. The vector grows with the data read; a huge count in a short file ends in a failed
    // read, not in a huge allocation.
    for (int64_t j = 0; j <= binCount; ++j) {
        int64_t value;
        if (!readInt64(in, value)) return false;
        bins.push_back(value);
    }
    firstOffset = bins.front();
    lastOffset = bins.back();
    return true;
}

void LinearChrIndex::addIndex(const ContigIndex& other, const OffsetMap& offsetMap) {
    // Throws std::bad_cast when the other index is of another type.
    const auto& ci = dynamic_cast<const LinearChrIndex&>(other);
    // An index without records takes over the other's width. Otherwise the widths must match,
    // since bin numbers are compared directly.
    if (count == 0) {
        binWidth = ci.binWidth;
    } else {
        VARIANT_CHECK(binWidth == ci.binWidth, "binWidth == ci.binWidth: joined indexes of different bin widths");
    }
    // Distance from the other part's start to the end of this one. It has to be taken before
    // lastOffset changes below.
    int64_t shift = lastOffset - ci.firstOffset;
    count += ci.count;
    longest = std::max(longest, ci.longest);
    // This index must not be finished yet, as its size is counted whole, while the other must be:
    // the -1 drops its closing entry. Bins already present keep their offsets, because their first
    // records lie in the earlier part. If this one covers bins 0 to 4 and the other has firstBin 4
    // and 4 entries, bins 5 and 6 are copied from its entries 1 and 2.
    int64_t next = firstBin + static_cast<int64_t>(bins.size());
    int64_t past = ci.firstBin + static_cast<int64_t>(ci.bins.size()) - 1;
    for (int64_t i = next; i < past; ++i) {
        int64_t source = ci.bins[static_cast<size_t>(std::max<int64_t>(0, i - ci.firstBin))];
        bins.push_back(translateOffset(source, offsetMap, shift));
    }
    lastOffset = translateOffset(ci.lastOffset, offsetMap, shift);
}

void LinearChrIndex::trim(int64_t n, int64_t f) {
    count -= n;
    // Offsets do not decrease from bin to bin, so the loop can stop at the first one not below f.
    // With f = 500, entries 100, 300, 700 become 500, 500, 700.
    for (int64_t& entry : bins) {
        if (entry >= f) break;
        entry = f;
    }
    firstOffset = f;
}

// ---- IntervalTreeChrIndex ----

IntervalTreeChrIndex::IntervalTreeChrIndex(std::string contigName)
    : ChrIndex(std::move(contigName)), tree(std::make_unique<IntervalTree>()) {}

// Defined here because the unique_ptr member needs the complete IntervalTree to delete it; the
// header only declares that class.
IntervalTreeChrIndex::~IntervalTreeChrIndex() = default;

void IntervalTreeChrIndex::insert(const Interval& interval) { tree->insert(interval); }

// The positions in pending may be left over from before; add overwrites them when pendingRecords
// is 0.
void IntervalTreeChrIndex::begin(int64_t offset) {
    ContigIndex::begin(offset);
    pending.startOffset = pending.endOffset = offset;
    pendingRecords = 0;
}

void IntervalTreeChrIndex::add(uint32_t start, uint32_t end, int64_t offset) {
    VARIANT_CHECK(start >= pos, "s >= pos: index records out of order");
    // Starts do not decrease, so the first record of a group supplies the smallest start for good.
    if (pendingRecords == 0) {
        pending.start = start;
        pending.end = end;
    } else {
        // A long record (INFO END) may end after the records that follow it.
        pending.end = std::max(pending.end, end);
    }
    pending.endOffset = offset;
    lastOffset = offset;
    pos = start;
    ++count;
    // The 600th record closes the group at once. After 1500 records two intervals are stored and
    // 300 records wait in pending for the closing finish.
    if (++pendingRecords == RECORDS_PER_INTERVAL) finish();
}

void IntervalTreeChrIndex::finish() {
    insert(pending);
    tree->updateMaxEnd();
    // The next interval begins at the byte where this one ended, so the byte ranges join without a
    // gap. Positions are not reset: a finish right after a full group stores that group's
    // positions again, with an empty byte range.
    pending.startOffset = pending.endOffset;
    pendingRecords = 0;
}

bool IntervalTreeChrIndex::query(uint32_t start, uint32_t end, ChunkList& chunks) const {
    // The caller's list may already hold chunks, so a match shows as growth of the list rather
    // than as a list that is not empty.
    size_t before = chunks.size();
    tree->query(tree->root(), start, end, chunks);
    if (chunks.size() == before) return false;
    mergeChunks(chunks, 0);
    return true;
}

std::vector<Interval> IntervalTreeChrIndex::intervals() const {
    std::vector<Interval> result;
    for (const IntervalNode& node : tree->set) result.push_back(node.value);
    return result;
}

int64_t IntervalTreeChrIndex::largestIntervalSize() const {
    int64_t widest = 0;
    for (const IntervalNode& node : tree->set) widest = std::max(widest, node.value.endOffset - node.value.startOffset);
    return widest;
}

// The block is the name, the number of intervals and then the intervals in tree order. The size
// field has 32 bits, and LinearIndex::save refuses wider intervals before it gets here.
bool IntervalTreeChrIndex::write(IOHandle& out) const {
    std::string bytes;
    putText(bytes, name);
    putInt32(bytes, static_cast<int32_t>(tree->set.size()));
    for (const IntervalNode& node : tree->set) {
        const Interval& v = node.value;
        // Positions are 0-based and half-open in memory, while the file has a 1-based start and an
        // inclusive end. [99,200) is written as 100 and 200, so the end needs no change.
        putInt32(bytes, static_cast<int32_t>(v.start + 1));
        putInt32(bytes, static_cast<int32_t>(v.end));
        putInt64(bytes, v.startOffset);
        putInt32(bytes, static_cast<int32_t>(v.endOffset - v.startOffset));
    }
    return writeAll(out, bytes);
}

bool IntervalTreeChrIndex::read(IOHandle& in) {
    int32_t intervalCount;
    if (!readInt32(in, intervalCount) || intervalCount < 0) return false;
    // Starting values for the minimum and maximum below. In a block without intervals firstOffset
    // stays at INT64_MAX, and addIndex returns early on such an index because its count is 0.
    firstOffset = INT64_MAX;
    lastOffset = 0;
    for (int32_t k = 0; k < intervalCount; ++k) {
        int32_t start, end, size;
        int64_t startOffset;
        if (!readInt32(in, start) || !readInt32(in, end) || !readInt64(in, startOffset) || !readInt32(in, size))
            return false;
        if (size < 0) return false;
        Interval v;
        v.start = static_cast<uint32_t>(start) - 1;
        v.end = static_cast<uint32_t>(end);
        v.startOffset = startOffset;
        v.endOffset = startOffset + size;
        insert(v);
        firstOffset = std::min(firstOffset, v.startOffset);
        lastOffset = std::max(lastOffset, v.endOffset);
    }
    tree->updateMaxEnd();
    // The block carries no record count, so after a load count is the number of intervals, and
    // LinearIndex::load adds these up in records.
    count = intervalCount;
    return true;
}

void IntervalTreeChrIndex::addIndex(const ContigIndex& other, const OffsetMap& offsetMap) {
    const auto& ci = dynamic_cast<const IntervalTreeChrIndex&>(other);
    if (ci.count <= 0) return;
    // Must precede the update of lastOffset, which marks where the joined part begins.
    int64_t shift = lastOffset - ci.firstOffset;
    count += ci.count;
    lastOffset = translateOffset(ci.lastOffset, offsetMap, shift);
    for (const IntervalNode& node : ci.tree->set) {
        Interval v = node.value;
        v.startOffset = translateOffset(v.startOffset, offsetMap, shift);
        v.endOffset = translateOffset(v.endOffset, offsetMap, shift);
        insert(v);
    }
    // One pass after all insertions is enough, since no query runs in between.
    tree->updateMaxEnd();
}

void IntervalTreeChrIndex::trim(int64_t n, int64_t f) {
    count -= n;
    // Changing a key in place could break the order: rebuild the tree.
    std::vector<Interval> all = intervals();
    tree->clear();
    bool leading = true;
    for (Interval& v : all) {
        // Intervals are cut only in the leading run that starts before f. With f = 500, bytes 0 to
        // 300 are dropped, 300 to 700 become 500 to 700, and from the first interval starting at
        // 500 or later all are kept unchanged. A cut interval keeps its positions, even if the
        // records that set them are gone.
        if (leading && v.startOffset < f) {
            if (f >= v.endOffset) continue;
            v.startOffset = f;
        } else {
            leading = false;
        }
        insert(v);
    }
    tree->updateMaxEnd();
    firstOffset = f;
}

// ---- LinearIndex ----

LinearIndex::LinearIndex(const Param& parameters)
    : GenomeIndex(parameters),
      type(defaultLinearIndexType()),
      binWidth(parameters.gvcf ? GVCF_BIN_WIDTH : DEFAULT_BIN_WIDTH),
      tuning(parameters.sharded ? 0.0 : DEFAULT_TUNING) {}

// Copies the settings and the contig list but not the contig indexes, so the result can collect
// records of its own in the same format.
std::unique_ptr<GenomeIndex> LinearIndex::clone() const {
    auto copy = std::make_unique<LinearIndex>(Param{});
    copy->setContigs(contigs);
    memcpy(copy->magic, magic, sizeof magic);
    copy->type = type;
    copy->version = version;
    copy->indexedPath = indexedPath;
    copy->indexedSize = indexedSize;
    copy->indexedTimestamp = indexedTimestamp;
    copy->md5 = md5;
    copy->flags = flags;
    copy->properties = properties;
    copy->tuning = tuning;
    copy->binWidth = binWidth;
    if (type == LINEAR) {
        // Contig indexes read from a file have the width stored there, which can differ from this
        // object's binWidth. The first one present sets the width, so that new contig indexes
        // match it; the cast gives null for contigs without an index.
        for (const auto& [name, index] : contigMap) {
            if (auto* linear = dynamic_cast<const LinearChrIndex*>(index.get())) {
                copy->binWidth = linear->binWidth;
                break;
            }
        }
    }
    return copy;
}

std::unique_ptr<GenomeIndex::ContigIndex> LinearIndex::newContigIndex(const std::string& name) const {
    if (type == LINEAR) return std::make_unique<LinearChrIndex>(name, binWidth);
    return std::make_unique<IntervalTreeChrIndex>(name);
}

// Reads the header, compares it with the data file and then reads the contig blocks. A failure
// prints its reason and returns false, and members read up to then keep their new values.
bool LinearIndex::load(const std::string& dataPath) {
    std::string path = dataPath + ".idx";
    auto in = openHandle(path, "r");
    if (!in) {
        fprintf(stderr, "Failed to open index file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    auto headerFailure = [&]() {
        // The error text has to be fetched before the channel is closed.
        fprintf(stderr, "Failed to load header from index file %s: %s\n", path.c_str(), indexErrorText(*in));
        in->close();
        return false;
    };
    char fileMagic[4];
    if (!readExact(*in, fileMagic, 4)) return headerFailure();
    auto notAnIndex = [&]() {
        fprintf(stderr, "File %s is not an index file\n", path.c_str());
        in->close();
        return false;
    };
    if (memcmp(fileMagic, "TIDX", 4) != 0) return notAnIndex();
    int32_t fileType;
    if (!readInt32(*in, fileType)) return headerFailure();
    if (fileType != LINEAR && fileType != INTERVAL_TREE) return notAnIndex();
    // Assigned after both checks, so a file that is no index leaves this object untouched.
    memcpy(magic, fileMagic, 4);
    type = fileType;
    int64_t size, timestamp;
    if (!readInt32(*in, version) || !readText(*in, indexedPath) || !readInt64(*in, size) ||
        !readInt64(*in, timestamp) || !readText(*in, md5) || !readInt32(*in, flags))
        return headerFailure();
    indexedSize = static_cast<uint64_t>(size);
    indexedTimestamp = static_cast<uint64_t>(timestamp);
    bool hasProperties = version >= 3;
    // Files below version 3 have this table only when the flag is set; without it the contig count
    // follows the flags directly.
    bool oldDictionary = version < 3 && (flags & OLD_DICTIONARY_FLAG);
    if (hasProperties || oldDictionary) {
        int32_t n;
        if (!readInt32(*in, n) || n < 0) return headerFailure();
        for (int32_t k = 0; k < n; ++k) {
            std::string key, value;
            if (oldDictionary) {
                int32_t length;
                if (!readText(*in, key) || !readInt32(*in, length)) return headerFailure();
                // Old entries are turned into version 3 properties: the name chr1 with length 1000
                // becomes DICT:chr1 with the text 1000. The code below then needs to know one
                // form.
                properties.emplace_back(DICT_PREFIX + key, std::to_string(length));
            } else {
                if (!readText(*in, key) || !readText(*in, value)) return headerFailure();
                properties.emplace_back(std::move(key), std::move(value));
            }
        }
        if (oldDictionary) {
            // The entries are now ordinary properties, so flag and version must say so too, or a
            // later save would describe the table wrongly.
            flags &= ~OLD_DICTIONARY_FLAG;
            version = 3;
        }
    }

    // Staleness: a data file of another size is a different file; another
    // modification time (compared in seconds) only earns a warning.
    if (auto data = openHandle(dataPath, "q")) {
        int64_t dataSize = data->size();
        int64_t dataTime = data->mtime();
        // A negative size from the channel or ABSENT in the header means unknown and skips the
        // comparison.
        if (dataSize >= 0 && indexedSize != ABSENT && indexedSize != static_cast<uint64_t>(dataSize)) {
            fprintf(stderr, "File size mismatch in index header %s\n", path.c_str());
            in->close();
            return false;
        }
        // The header holds milliseconds and the channel gives seconds: 1500999 / 1000 matches
        // 1500.
        if (dataTime >= 0 && indexedTimestamp != ABSENT && indexedTimestamp / 1000 != static_cast<uint64_t>(dataTime))
            warnOutdatedIndex(path);
    }

    // Names are listed from the dictionary before any block is read, so contigs without a block
    // are listed as well.
    for (const auto& [key, value] : properties)
        if (key.compare(0, DICT_PREFIX_LENGTH, DICT_PREFIX) == 0) listContig(key.substr(DICT_PREFIX_LENGTH));

    auto indexFailure = [&](const char* why) {
        fprintf(stderr, "Failed to load indices from index file %s: %s\n", path.c_str(), why);
        in->close();
        return false;
    };
    int32_t contigCount;
    if (!readInt32(*in, contigCount)) return indexFailure(indexErrorText(*in));
    if (contigCount < 0) return indexFailure("invalid contig count");
    for (int32_t k = 0; k < contigCount; ++k) {
        std::string name;
        if (!readText(*in, name)) return indexFailure(indexErrorText(*in));
        std::unique_ptr<ChrIndex> index;
        if (type == LINEAR) {
            // This width is a placeholder that read replaces with the one in the block.
            index = std::make_unique<LinearChrIndex>(name, binWidth);
        } else {
            index = std::make_unique<IntervalTreeChrIndex>(name);
        }
        if (!index->read(*in)) return indexFailure(indexErrorText(*in));
        if (!enterLoaded(std::move(index))) return indexFailure("a contig is listed twice");
    }
    records = 0;
    for (const auto& [name, index] : contigMap)
        if (index) records += index->count;
    in->close();
    return true;
}

// Updates the header members, the DICT: properties and the bin widths in memory before writing, so
// the object is changed even if the save fails later.
bool LinearIndex::save(const std::string& dataPath, OutputFileGuard* data) {
    std::string path = dataPath + ".idx";
    int64_t dataSize = -1, dataTime = -1;
    // The data file has to be complete by now, because load compares its size and time with these
    // values. With a guard they are taken at the path the guard reports.
    if (auto written = openHandle(data ? data->path() : dataPath, "q")) {
        dataSize = written->size();
        dataTime = written->mtime();
    }
    indexedPath = indexedPathOf(dataPath);
    // ABSENT turns off the matching check in load.
    indexedSize = dataSize < 0 ? ABSENT : static_cast<uint64_t>(dataSize);
    // Seconds become milliseconds, which load divides by 1000 again.
    indexedTimestamp = dataTime < 0 ? ABSENT : static_cast<uint64_t>(dataTime) * 1000;
    flags = 0;

    // The dictionary is rebuilt from the current contigs so it cannot disagree with them; other
    // properties keep their order and come first.
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& property : properties)
        if (property.first.compare(0, DICT_PREFIX_LENGTH, DICT_PREFIX) != 0) kept.push_back(std::move(property));
    properties = std::move(kept);
    for (const Contig& contig : contigs)
        properties.emplace_back(DICT_PREFIX + std::string(contig.name), std::to_string(static_cast<uint32_t>(contig.length)));

    for (auto& [name, index] : contigMap)
        if (index) static_cast<ChrIndex&>(*index).optimize(tuning);

    // An interval's byte size is a 32-bit field: refuse what it cannot hold
    // (BGZF virtual offsets grow by 2^16 per compressed byte).
    for (auto& [name, index] : contigMap) {
        // Null for linear bins and for contigs without an index, which then count as width 0.
        auto* intervals = dynamic_cast<const IntervalTreeChrIndex*>(index.get());
        int64_t widest = intervals ? intervals->largestIntervalSize() : 0;
        // With BGZF offsets the limit of 2^31 - 1 is reached at 2^31 / 2^16 = 32768 compressed
        // bytes in one interval. The check comes before the file is created, so a refusal writes
        // nothing.
        if (widest > INT32_MAX) {
            fprintf(stderr,
                    "Failed to save indices to index file %s: an interval of contig %s spans %lld bytes, more "
                    "than its 32-bit size field holds\n",
                    path.c_str(), name.c_str(), static_cast<long long>(widest));
            return false;
        }
    }

    // Declared before the channel so that it is destroyed after it, on the early returns as well.
    std::unique_ptr<OutputFileGuard> guard;
    std::unique_ptr<IOHandle> out = openIndexOutput(path, data, guard);
    if (!out) {
        fprintf(stderr, "Failed to create index file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    std::string header(magic, 4);
    putInt32(header, type);
    putInt32(header, version);
    putText(header, indexedPath);
    putInt64(header, static_cast<int64_t>(indexedSize));
    putInt64(header, static_cast<int64_t>(indexedTimestamp));
    putText(header, md5);
    putInt32(header, flags);
    putInt32(header, static_cast<int32_t>(properties.size()));
    for (const auto& [key, value] : properties) {
        putText(header, key);
        putText(header, value);
    }
    if (!writeAll(*out, header)) {
        fprintf(stderr, "Failed to save header to index file %s: %s\n", path.c_str(), indexErrorText(*out));
        out->close();
        return false;
    }
    std::string countField;
    // The count must equal the number of blocks written below, so contigs without an index are
    // left out of both.
    int32_t indexed = 0;
    for (const Contig& contig : contigs)
        if (contigMap.at(contig.name)) ++indexed;
    putInt32(countField, indexed);
    bool written = writeAll(*out, countField);
    for (const Contig& contig : contigs) {
        const auto& index = contigMap.at(contig.name);
        // Once a write fails, the remaining blocks are skipped and the failure is reported once,
        // after the loop.
        if (written && index) written = static_cast<const ChrIndex&>(*index).write(*out);
    }
    if (!written) {
        fprintf(stderr, "Failed to save indices to index file %s: %s\n", path.c_str(), indexErrorText(*out));
        out->close();
        return false;
    }
    // Closing can still report a write error, so it comes before the file is kept.
    if (out->close() < 0) {
        fprintf(stderr, errorFormat("Failed to close file %s: %s\n"), path.c_str(), out->error_text());
        return false;
    }
    return keepIndexFile(*guard);
}
