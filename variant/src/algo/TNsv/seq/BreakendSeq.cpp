/*
 * Stores breakend sequences in packed form, keeps the groups that tie breakends together, and
 * numbers reference contigs. pack fixes a layout that depends on the side, and unpack, firstPart
 * and splitPoint undo it, so these four must change together. A grouped record hands its
 * availability and read support over to its group, and the functions for both look at groupIndex
 * first. The contig table is shared by the whole process and guarded by a lock; the record
 * functions take no lock.
 */
#include "algo/TNsv/seq/BreakendSeq.h"

#include <cstdio>

#include "algo/TNsv/seq/PackedSeq.h"
#include "algo/TNsv/seq/SeqText.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

void BreakendSeq::pack(BreakendSeq& rec, const std::string& first, const std::string& second, SeqBlockPool& pool) {
    // Checked before the lengths are narrowed to 16 bits, where a longer part would be stored with
    // a wrong length.
    VARIANT_CHECK(first.size() <= UINT16_MAX && second.size() <= UINT16_MAX, "breakend part above 65,535 bases");
    rec.altLen = static_cast<uint16_t>(first.size());
    rec.refLen = static_cast<uint16_t>(second.size());
    size_t n = first.size() + second.size();
    rec.bases = pool.allocate(packedWordCount(n));
    // An R record is stored reverse complemented, which puts `first` at the front for both sides,
    // so firstPart can read altLen bases from 0. With first "AC" and second "GGT", "GGTAC" is
    // stored as "GTACC"; its first two bases "GT" turn back into "AC".
    if (rec.side == 'R') {
        std::string rc = reverseComplement(second + first);
        packBases(rec.bases, 0, rc.data(), n);
    } else {
        packBases(rec.bases, 0, first.data(), first.size());
        packBases(rec.bases, first.size(), second.data(), second.size());
    }
}

std::string BreakendSeq::unpack(const BreakendSeq& rec) {
    std::string s = unpackBases(rec.bases, 0, size_t{rec.altLen} + rec.refLen);
    return rec.side == 'R' ? reverseComplement(s) : s;
}

std::string BreakendSeq::firstPart(const BreakendSeq& rec) {
    std::string s = unpackBases(rec.bases, 0, rec.altLen);
    return rec.side == 'R' ? reverseComplement(s) : s;
}

// In unpacked order an R record has its second part on the left, so its split is refLen: 3 for
// "GGT" + "AC".
std::pair<std::string, int> BreakendSeq::splitPoint(const BreakendSeq& rec) {
    return {unpack(rec), rec.side == 'R' ? rec.refLen : rec.altLen};
}

void BreakendSeq::joinGroup(BreakendSeq& rec, std::vector<BreakendGroup>& groups, const std::string& a,
                            const std::string& b, int index, const BreakendName& name, SeqBlockPool& pool) {
    // a is the text left of the split and b the text right of it. Swapping them for R makes
    // splitPoint return |a| on either side.
    if (rec.side == 'L')
        pack(rec, a, b, pool);
    else
        pack(rec, b, a, pool);
    // A record already in the group is only repacked, so its name is not listed twice. The limit
    // of INT16_MAX comes from the type of groupIndex.
    if (rec.groupIndex != index) {
        VARIANT_CHECK(index >= 0 && static_cast<size_t>(index) < groups.size() && index <= INT16_MAX,
                      "breakend group index out of range");
        groups[index].members.push_back(name);
        rec.groupIndex = static_cast<int16_t>(index);
    }
}

bool breakendUsable(const BreakendSeq& rec, const std::vector<BreakendGroup>& groups) {
    return rec.groupIndex < 0 ? rec.available != 0 : groups[rec.groupIndex].available != 0;
}

// Marking one grouped record uses up all members of its group; the record's own flag is left
// alone, as breakendUsable does not read it while a group is set.
void markBreakendUsed(BreakendSeq& rec, std::vector<BreakendGroup>& groups) {
    if (rec.groupIndex < 0)
        rec.available = 0;
    else
        groups[rec.groupIndex].available = 0;
}

// A group counts once however many of the records belong to it: two records of a group whose
// members have 4 and 6 reads, plus an ungrouped one with 3, give 13. Ungrouped records are added
// each time they are passed, and null ones are skipped.
int64_t sumBreakendSupport(const std::vector<BreakendGroup>& groups, const BreakendMap& map,
                           std::initializer_list<const BreakendSeq*> records) {
    int64_t total = 0;
    std::vector<int16_t> seen;
    for (const BreakendSeq* rec : records) {
        if (!rec) continue;
        if (rec->groupIndex < 0) {
            total += rec->readCount;
            continue;
        }
        bool counted = false;
        for (int16_t g : seen) counted = counted || g == rec->groupIndex;
        if (counted) continue;
        seen.push_back(rec->groupIndex);
        for (const BreakendName& member : groups[rec->groupIndex].members) {
            // Members whose contig or index is not in the map add nothing.
            auto it = map.find(member.contig);
            if (it != map.end() && member.index < it->second.size()) total += it->second[member.index].readCount;
        }
    }
    return total;
}

bool adjacentBreakendsDiffer(const std::vector<BreakendSeq>& list, const std::vector<BreakendGroup>& groups, size_t i,
                             uint32_t maxDist, uint32_t& distance) {
    if (i + 1 >= list.size()) return false;
    const BreakendSeq& x = list[i];
    const BreakendSeq& y = list[i + 1];
    // Set even when the answer is false, except at the end of the list, where it keeps its old
    // value. The list must be in ascending position order: 100 followed by 99 wraps to 4294967295.
    distance = y.position - x.position;
    return breakendUsable(x, groups) && breakendUsable(y, groups) && distance <= maxDist && x.side != y.side;
}

uint16_t ReferenceIdMap::idOrAdd(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    if (names_.size() >= MAX_NAMES)
        throw RuntimeError(errorMessage("too many reference contigs for the SV core (65,534 at most)"));
    // The id is the name's index in names_, so ids follow the order of first use and names_ may
    // only grow at its end.
    uint16_t id = static_cast<uint16_t>(names_.size());
    ids_.emplace(name, id);
    names_.push_back(name);
    return id;
}

// Lookup only: an unknown name is reported and not added.
uint16_t ReferenceIdMap::id(const std::string& name) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    fprintf(stderr, "Cannot find reference id for %s\n", name.c_str());
    return UNKNOWN;
}

// Returns a copy, made under the lock, so it stays valid when names_ grows. An id outside the
// table gives an empty string.
std::string ReferenceIdMap::name(uint16_t id) const {
    std::lock_guard<std::mutex> hold(lock_);
    return id < names_.size() ? names_[id] : std::string();
}

ReferenceIdMap& referenceIds() {
    // Built once on first use, even when several threads arrive together.
    static ReferenceIdMap map;
    return map;
}

uint16_t referenceIdOrAdd(const std::string& name) { return referenceIds().idOrAdd(name); }

uint16_t referenceId(const std::string& name) { return referenceIds().id(name); }

// Registers both contigs if they are new, so building a record takes the table's lock and can
// throw when the table is full. e2 starts equal to e.
SvPairRecord::SvPairRecord(uint16_t a, uint16_t b, const std::string& name1, const std::string& name2, int32_t c,
                           int32_t d, int32_t e)
    : a(a), b(b), contig1(referenceIdOrAdd(name1)), contig2(referenceIdOrAdd(name2)), c(c), d(d), e(e), e2(e) {}
