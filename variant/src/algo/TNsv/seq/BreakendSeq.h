// One breaking point of the structural-variant core (`BreakendSeq`, the
// clip point of the calling run), the groups of merged breaking points, the
// breaking-point map and the process-wide reference id map.
//
// A breaking point's first part is its clipped sequence (`altLen` bases) and
// its second part its anchored sequence (`refLen` bases), both in read
// order. Side 'L' packs first then second, forwards; side 'R' packs the
// reverse complement of second + first. Unpacking gives the read-order
// sequence with the breakpoint at the split point (`altLen` for 'L',
// `refLen` for 'R'). Records are plain data; one thread at a time changes a
// record or the group table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class SeqBlockPool;

// A group member: the contig name of its breaking-point vector and its index.
struct BreakendName {
    std::string contig;
    uint32_t index = 0;
};

// A group of merged breaking points sharing one flag: 0 means used.
struct BreakendGroup {
    uint8_t available = 1;
    std::vector<BreakendName> members;
};
using PMUGroup = BreakendGroup;

struct BreakendSeq {
    uint64_t* bases = nullptr;  // packed words from a SeqBlockPool
    uint16_t refLen = 0;        // second part: anchored bases
    uint16_t altLen = 0;        // first part: clipped bases
    uint64_t junctionSeed = 0;
    uint64_t lastSeed = 0;
    uint64_t firstSeed = 0;
    uint32_t position = 0;     // 1-based breakpoint position
    uint32_t endPosition = 0;  // 1-based END
    char side = 'L';
    uint8_t available = 1;  // own flag, used while groupIndex < 0
    int16_t groupIndex = -1;
    int16_t seedStart = 0;
    uint32_t readCount = 0;
    uint32_t mapqSum = 0;
    int32_t depth = 0;

    // Sets both lengths and packs the parts into fresh words of `pool`.
    static void pack(BreakendSeq& rec, const std::string& first, const std::string& second, SeqBlockPool& pool);
    // first + second for 'L', second + first for 'R'.
    static std::string unpack(const BreakendSeq& rec);
    // The first part in read order.
    static std::string firstPart(const BreakendSeq& rec);
    // unpack() with the split point.
    static std::pair<std::string, int> splitPoint(const BreakendSeq& rec);
    // Repacks rec from a and b ('L': pack(a, b), 'R': pack(b, a)) and, when
    // its group index is not `index`, adds `name` to that group and sets it.
    static void joinGroup(BreakendSeq& rec, std::vector<BreakendGroup>& groups, const std::string& a,
                          const std::string& b, int index, const BreakendName& name, SeqBlockPool& pool);
};
using PointMtStruct = BreakendSeq;

// Contig name -> that contig's breaking points in position order.
using BreakendMap = std::map<std::string, std::vector<BreakendSeq>>;

// The flag that stands for rec: its group's when it has one, else its own.
bool breakendUsable(const BreakendSeq& rec, const std::vector<BreakendGroup>& groups);
// Clears that flag (the whole group's for a grouped record).
void markBreakendUsed(BreakendSeq& rec, std::vector<BreakendGroup>& groups);

// Support of records (null ones skipped): an ungrouped record adds its read
// count; each distinct group adds, once, the read counts of all its members
// (looked up in `map`).
int64_t sumBreakendSupport(const std::vector<BreakendGroup>& groups, const BreakendMap& map,
                           std::initializer_list<const BreakendSeq*> records);

// True when records i and i + 1 exist, are usable, lie at most maxDist apart
// (position of i + 1 minus that of i, unsigned) and have different sides;
// `distance` gets the difference whenever both exist.
bool adjacentBreakendsDiffer(const std::vector<BreakendSeq>& list, const std::vector<BreakendGroup>& groups, size_t i,
                             uint32_t maxDist, uint32_t& distance);

// Contig name -> 16-bit id, and the names in id order. 0xffff is the
// unknown id, so at most 65,534 names. Thread-safe.
class ReferenceIdMap {
public:
    static constexpr uint16_t UNKNOWN = 0xffff;
    static constexpr size_t MAX_NAMES = 65534;

    // The name's id; a new name gets the next id. RuntimeError past
    // MAX_NAMES names.
    uint16_t idOrAdd(const std::string& name);
    // The name's id; unknown: "Cannot find reference id for <name>" on
    // standard error and UNKNOWN.
    uint16_t id(const std::string& name) const;
    std::string name(uint16_t id) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, uint16_t, std::less<>> ids_;
    std::vector<std::string> names_;
};

// The process-wide map.
ReferenceIdMap& referenceIds();
uint16_t referenceIdOrAdd(const std::string& name);
uint16_t referenceId(const std::string& name);

// A pairing of two contig positions: ids through referenceIdOrAdd. The
// last two fields both take `e`.
struct SvPairRecord {
    uint16_t a = 0;
    uint16_t b = 0;
    uint16_t contig1 = 0;
    uint16_t contig2 = 0;
    int32_t c = 0;
    int32_t d = 0;
    int32_t e = 0;
    int32_t e2 = 0;

    SvPairRecord(uint16_t a, uint16_t b, const std::string& name1, const std::string& name2, int32_t c, int32_t d,
                 int32_t e);
};
