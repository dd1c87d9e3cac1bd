// libFuzzer target: random bytes as the aux block of a record, walked, looked
// up, printed, compared, edited and trimmed. Every walk must stay inside the
// record and every edit must keep dataLength and auxLength consistent.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkLengths(const BamRecord& r) {
    check(r.dataLength <= r.capacity);
    check(size_t(r.auxLength) == bamAuxSize(r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char name[3] = {char(data[0]), char(data[1]), 0};
    const CigarOp cigar = makeCigarOp(3, CIGAR_MATCH);
    BamRecord built;
    if (setBamRecord(built, "fz", 2, 0, 0, 10, 13, 30, 1, &cigar, -1, -1, 0, 3, "ACG", nullptr, int32_t(size - 2),
                     data + 2) != 0)
        return 0;
    // An exact-size copy, so any read past dataLength leaves the allocation.
    std::unique_ptr<BamRecord> r = duplicateBamRecord(built);
    if (!r) return 0;

    std::vector<const uint8_t*> tags;
    (void)listAuxTags(*r, tags);
    char text[64];
    for (const uint8_t* tag : tags) (void)formatAuxTag(text, sizeof text, tag);
    for (size_t k = 1; k < tags.size(); ++k) (void)compareAuxValues(tags[k - 1] + 2, tags[k] + 2);
    for (const uint8_t* tag : tags) {
        const char tagName[3] = {char(tag[0]), char(tag[1]), 0};
        check(getAuxTag(*r, tagName) != nullptr);
    }

    size_t newLength = 0;
    uint8_t* trimmed = trimIndelQualTags(bamAux(*r), bamAuxSize(*r), newLength, 1, 2);
    if (trimmed != bamAux(*r)) {
        check(newLength <= bamAuxSize(*r));
        std::free(trimmed);
    }

    if (uint8_t* value = getAuxTag(*r, name)) {
        check(deleteAuxTag(*r, value) == 0);
        checkLengths(*r);
    }
    (void)deleteAuxTag(*r, bamAux(*r) + 2);
    checkLengths(*r);
    if (updateAuxTag(*r, "RG", 'Z', 4, "grp") == 0) {
        checkLengths(*r);
        const uint8_t* rg = getAuxTag(*r, "RG");
        check(rg == nullptr || rg[0] == 'Z');
    }
    int32_t value = 7;
    if (appendAuxTag(*r, name, 'i', 4, &value) == 0) checkLengths(*r);
    removePgTag(*r);
    checkLengths(*r);
    (void)listAuxTags(*r, tags);
    return 0;
}
