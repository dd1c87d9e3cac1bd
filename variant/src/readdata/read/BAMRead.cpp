#include "readdata/read/BAMRead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamDataSlabs.h"

namespace {

constexpr size_t TRANSFORM_SPARE_BYTES = 32;

[[noreturn]] void throwBadIndelLength(bool insertion, const char* name) {
    if (insertion) throw RuntimeError(errorMessage("Read %s has BI length not consistent with seq length\n", name));
    throw RuntimeError(errorMessage("Read %s has BD length not consistent with seq length\n", name));
}

// Offset of the value text of tag `tag` ("BI" or "BD") in `r.data`, or -1
// when absent; throws when the value is not a text of exactly `length` characters.
int32_t findIndelQual(const BamRecord& r, const char* tag, int32_t length) {
    const uint8_t* value = getAuxTag(r, tag);
    if (!value) return -1;
    const uint8_t* text = value + 1;
    const size_t room = size_t(r.data + r.dataLength - text);
    if (*value != 'Z' || strnlen(reinterpret_cast<const char*>(text), room) != size_t(length))
        throwBadIndelLength(tag[1] == 'I', bamName(r));
    return int32_t(text - r.data);
}

// Writes the tag `tag`:Z with `length` 'N' and a NUL at the end of the data
// in use (room must be there) and returns the offset of its text.
int32_t appendDefaultIndelQual(BamRecord& r, const char* tag, int32_t length) {
    uint8_t* p = r.data + r.dataLength;
    p[0] = uint8_t(tag[0]);
    p[1] = uint8_t(tag[1]);
    p[2] = 'Z';
    std::memset(p + 3, 'N', size_t(length));
    p[3 + length] = 0;
    r.dataLength += length + 4;
    r.auxLength += length + 4;
    return int32_t(p + 3 - r.data);
}

}  // namespace

BAMRead::BAMRead(const BamRecord& source, const ReadGroup* group, bool addDefaults, BamDataSlabs* slabs) {
    inputIndex = 0;
    readGroup = group;
    const int32_t n = std::max(source.readLength, 0);
    // A few spare bytes let a read transform add a short tag or clip
    // operations in place.
    size_t room = size_t(n) + size_t(std::max(source.dataLength, 0)) + TRANSFORM_SPARE_BYTES;
    if (addDefaults) {
        biOffset = findIndelQual(source, "BI", n);
        bdOffset = findIndelQual(source, "BD", n);
        if (biOffset < 0) room += size_t(n) + 4;
        if (bdOffset < 0) room += size_t(n) + 4;
    }
    if (!slabs || !slabs->allocate(record, room)) {
        record.data = static_cast<uint8_t*>(std::malloc(std::max<size_t>(room, 1)));
        if (!record.data) throw std::bad_alloc();
        record.capacity = int32_t(room);
    }
    if (copyBamRecord(record, source) < 0) throw std::bad_alloc();
    if (addDefaults) {
        if (biOffset < 0) biOffset = appendDefaultIndelQual(record, "BI", n);
        if (bdOffset < 0) bdOffset = appendDefaultIndelQual(record, "BD", n);
    }
    setBam(record);
}

BAMRead::~BAMRead() = default;

const char* BAMRead::getSeq() const {
    if (!bases) {
        char* out = reinterpret_cast<char*>(record.data + record.dataLength);
        decodeBamSeq(record, out, false);
        bases = out;
    }
    return bases;
}

const uint8_t* packedBases(const Read& read) {
    const auto* bam = dynamic_cast<const BAMRead*>(&read);
    return bam ? bamSeq(bam->record) : nullptr;
}

const uint8_t* BAMRead::getQual() const {
    return quals;
}

const char* BAMRead::indelQual(const char* tag, int32_t& offset) const {
    // Regions scored at the same time on the pool share a read, so two
    // threads may find the offset at once: they find the same value, and the
    // atomic access keeps that one value whole.
    std::atomic_ref<int32_t> cached(offset);
    int32_t found = cached.load(std::memory_order_relaxed);
    if (found == 0) {
        // A value of the wrong length leaves the offset at 0, so every access raises.
        found = findIndelQual(record, tag, std::max(length, 0));
        cached.store(found, std::memory_order_relaxed);
    }
    return found > 0 ? reinterpret_cast<const char*>(record.data + found) : nullptr;
}

const char* BAMRead::getBaseInsertionQual() const {
    return indelQual("BI", biOffset);
}

const char* BAMRead::getBaseDeletionQual() const {
    return indelQual("BD", bdOffset);
}

void BAMRead::addDefaultIndelQuals() {
    indelQual("BI", biOffset);
    indelQual("BD", bdOffset);
    const int32_t missing = (biOffset < 0) + (bdOffset < 0);
    if (missing == 0) return;
    const int32_t n = std::max(record.readLength, 0);
    const int64_t newLength = int64_t(record.dataLength) + int64_t(missing) * (n + 4);
    if (int64_t(record.capacity) < newLength + n && resizeBamData(record, size_t(newLength + n)) < 0)
        throw std::bad_alloc();
    if (biOffset < 0) biOffset = appendDefaultIndelQual(record, "BI", n);
    if (bdOffset < 0) bdOffset = appendDefaultIndelQual(record, "BD", n);
    setBam(record);
}

bool BAMRead::viewBam(BamRecord& view) const {
    if (getAuxTag(record, "PG")) return false;
    viewBamRecord(view, record);
    view.tid = tid;
    view.mateTid = mateTid;
    view.flag = flag;
    view.end = int32_t(end);
    return true;
}

void BAMRead::toBam(BamRecord& target) const {
    if (copyBamRecord(target, record) < 0) throw std::bad_alloc();
    target.tid = tid;
    target.mateTid = mateTid;
    target.flag = flag;
    target.end = int32_t(end);
    removePgTag(target);
}
