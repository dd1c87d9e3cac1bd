/*
 * Walks, reads, edits and formats the optional tags at the end of a BAM record. A tag is two name
 * bytes, a type byte and a value, and nothing stores its total size, so each walk steps from tag
 * to tag by auxTagSize and stops when that returns 0 for a tag that does not fit. Two kinds of
 * pointer are in use: listAuxTags and formatAuxTag work with the start of a tag, while getAuxTag,
 * deleteAuxTag and the auxTo functions use its type byte, two bytes further on. Edits change
 * dataLength and auxLength together and can invalidate pointers obtained earlier.
 */
#include "readdata/bam/BamAux.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "readdata/bam/BamRecord.h"

namespace {

// Values follow one another without padding, so they are copied out instead of being read through
// a possibly misaligned pointer.
template <typename T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

bool isIndelQualTag(const uint8_t* tag) {
    return tag[0] == 'B' && (tag[1] == 'I' || tag[1] == 'D');
}

}  // namespace

// Full size of the tag including its three leading bytes, or 0 when the value would run past
// `end`. At least three bytes must lie before `end`; otherwise `room` wraps to a huge number.
size_t auxTagSizeRest(const uint8_t* tag, const uint8_t* end) {
    const uint8_t* value = tag + 3;
    const size_t room = size_t(end - value);
    size_t need = 0;
    // Clearing bit 0x20 folds lower case to upper case, so d reaches the case for D.
    switch (tag[2] & ~0x20) {
        // d is no standard type; its 8 bytes are walked over so a record
        // holding one stays readable.
        case 'D':
            need = 8;
            break;
        case 'Z':
        case 'H': {
            const void* nul = std::memchr(value, 0, room);
            if (!nul) return 0;
            need = size_t(static_cast<const uint8_t*>(nul) - value) + 1;
            break;
        }
        case 'B': {
            if (room < 5) return 0;
            // An array value is a subtype byte, a 32-bit count and the elements: three S elements
            // need 5 + 3 * 2 = 11 bytes, 14 with the tag's head. The 64-bit count keeps the
            // product from wrapping.
            uint64_t count = load<uint32_t>(value + 1);
            need = size_t(5 + count * auxArrayElementSize(value[0]));
            break;
        }
        default:
            break;
    }
    return need <= room ? 3 + need : 0;
}

namespace {

// Value sizes by type character for auxBlockReadable: fixed sizes, TEXT for
// Z and H, ARRAY for B, 0 for a type no reader knows.
constexpr uint8_t TEXT = 0xFE, ARRAY = 0xFF;

constexpr std::array<uint8_t, 256> makeReadableSizes() {
    std::array<uint8_t, 256> sizes{};
    for (char c : {'A', 'c', 'C'}) sizes[uint8_t(c)] = 1;
    for (char c : {'s', 'S'}) sizes[uint8_t(c)] = 2;
    for (char c : {'i', 'I', 'f'}) sizes[uint8_t(c)] = 4;
    sizes['d'] = 8;
    sizes['Z'] = sizes['H'] = TEXT;
    sizes['B'] = ARRAY;
    return sizes;
}

constexpr std::array<uint8_t, 256> READABLE_SIZES = makeReadableSizes();

}  // namespace

// Stricter than a plain walk: an unknown type or array subtype fails the whole block. One or two
// bytes left at the end are ignored, and an empty block passes.
bool auxBlockReadable(const BamRecord& r) {
    const uint8_t* tag = bamAux(r);
    const uint8_t* const end = tag + bamAuxSize(r);
    while (end - tag >= 3) {
        const uint8_t* value = tag + 3;
        const size_t room = size_t(end - value);
        size_t need = READABLE_SIZES[tag[2]];
        if (need == TEXT) {
            // The size of a text depends on where its NUL lies, so auxTagSize looks for it; 0
            // means there is none before the end.
            const size_t size = auxTagSize(tag, end);
            if (size == 0) return false;
            need = size - 3;
        } else if (need == ARRAY) {
            if (room < 5) return false;
            // Elements are numbers of 1, 2 or 4 bytes: c, C, s, S, i, I, f.
            const size_t size = READABLE_SIZES[value[0]];
            // The test for more than 4 turns away d and also the TEXT and ARRAY markers; A has
            // size 1 and must be named.
            if (size == 0 || size > 4 || value[0] == 'A') return false;
            need = 5 + size_t(load<uint32_t>(value + 1)) * size;
        } else if (need == 0) {
            return false;
        }
        if (need > room) return false;
        tag = value + need;
    }
    return true;
}

// A negative data length counts as 0, and an offset beyond the data gives size 0 instead of
// wrapping.
size_t bamAuxSize(const BamRecord& r) {
    size_t offset = bamAuxOffset(r);
    size_t used = size_t(std::max(r.dataLength, 0));
    return used > offset ? used - offset : 0;
}

// The offset is capped at the data length, so with 20 data bytes and a computed offset of 25 the
// result is the end of the data and walks find nothing.
uint8_t* bamAux(BamRecord& r) {
    return r.data + std::min(bamAuxOffset(r), size_t(std::max(r.dataLength, 0)));
}

const uint8_t* bamAux(const BamRecord& r) {
    return r.data + std::min(bamAuxOffset(r), size_t(std::max(r.dataLength, 0)));
}

namespace {

// Walks the aux block; returns the tag named `name`, or null. `damaged` is
// set when the walk stopped at a tag that does not fit.
const uint8_t* findTag(const BamRecord& r, const char* name, bool& damaged) {
    damaged = false;
    if (!r.data || !name) return nullptr;
    const uint8_t* p = bamAux(r);
    const uint8_t* end = r.data + std::max(r.dataLength, 0);
    while (p < end) {
        size_t size = auxTagSize(p, end);
        if (size == 0) {
            damaged = true;
            return nullptr;
        }
        // The first match wins; a later tag of the same name is not seen.
        if (p[0] == uint8_t(name[0]) && p[1] == uint8_t(name[1])) return p;
        p += size;
    }
    return nullptr;
}

}  // namespace

// Returns the type byte, not the tag start. Null covers a missing tag as well as a damaged block.
const uint8_t* getAuxTag(const BamRecord& r, const char* name) {
    bool damaged;
    const uint8_t* tag = findTag(r, name, damaged);
    return tag ? tag + 2 : nullptr;
}

uint8_t* getAuxTag(BamRecord& r, const char* name) {
    return const_cast<uint8_t*>(getAuxTag(static_cast<const BamRecord&>(r), name));
}

// Does not look for an existing tag of that name, so a duplicate is possible; updateAuxTag avoids
// that. `valueLength` is the raw size and must include the NUL for Z and H. The limit keeps the
// length within the int32_t casts.
int appendAuxTag(BamRecord& r, const char* name, char type, size_t valueLength, const void* value) {
    const size_t used = size_t(std::max(r.dataLength, 0));
    if (valueLength > 0x40000000u || reserveBamData(r, used + 3 + valueLength) < 0) return -1;
    // r.data is read only after the reserve, which may have moved the buffer.
    uint8_t* p = r.data + used;
    p[0] = uint8_t(name[0]);
    p[1] = uint8_t(name[1]);
    p[2] = uint8_t(type);
    if (valueLength) std::memcpy(p + 3, value, valueLength);
    r.dataLength = int32_t(used + 3 + valueLength);
    r.auxLength += int32_t(3 + valueLength);
    return 0;
}

// Replaces the first tag of that name in place or appends a new one. A damaged block is refused,
// since the tag might lie beyond the damage. `value` must not point into this record, whose bytes
// are moved before it is copied.
int updateAuxTag(BamRecord& r, const char* name, char type, size_t valueLength, const void* value) {
    bool damaged;
    const uint8_t* found = findTag(r, name, damaged);
    if (damaged) return -1;
    if (!found) return appendAuxTag(r, name, type, valueLength, value);
    const size_t used = size_t(r.dataLength);
    // Kept as an offset because the reserve below may move the data and leave `found` dangling.
    const size_t tagOffset = size_t(found - r.data);
    const size_t oldValue = auxTagSize(found, r.data + used) - 3;
    if (valueLength > 0x40000000u) return -1;
    if (valueLength > oldValue && reserveBamData(r, used + valueLength - oldValue) < 0) return -1;
    uint8_t* tag = r.data + tagOffset;
    const size_t tailFrom = tagOffset + 3 + oldValue;
    // The following tags move before the new value is written, or a longer value would overwrite
    // them. Going from a 3-byte to a 6-byte value shifts them up by 3, and both lengths grow by 3.
    std::memmove(tag + 3 + valueLength, r.data + tailFrom, used - tailFrom);
    tag[2] = uint8_t(type);
    if (valueLength) std::memcpy(tag + 3, value, valueLength);
    const int32_t diff = int32_t(valueLength) - int32_t(oldValue);
    r.dataLength += diff;
    r.auxLength += diff;
    return 0;
}

// Turns a negative edit result into an exception, whatever caused it.
void checkBamEdit(int result) {
    if (result < 0) throw std::bad_alloc();
}

int deleteAuxTag(BamRecord& r, uint8_t* value) {
    if (!r.data || !value) return -1;
    uint8_t* end = r.data + std::max(r.dataLength, 0);
    // Accept only a pointer that is the value pointer of a tag of the walk.
    uint8_t* p = bamAux(r);
    while (p < end) {
        size_t size = auxTagSize(p, end);
        if (size == 0) return -1;
        if (p + 2 == value) {
            std::memmove(p, p + size, size_t(end - (p + size)));
            r.dataLength -= int32_t(size);
            r.auxLength -= int32_t(size);
            return 0;
        }
        // The walk has passed `value` without meeting it, so it points inside some tag and nothing
        // is removed.
        if (p + 2 > value) return -1;
        p += size;
    }
    return -1;
}

void removePgTag(BamRecord& r) {
    if (uint8_t* pg = getAuxTag(r, "PG")) (void)deleteAuxTag(r, pg);
}

// The pointers lead into the record's data and hold only until it is edited. On -1 the list keeps
// the tags found before the damage.
int listAuxTags(const BamRecord& r, std::vector<const uint8_t*>& tags) {
    tags.clear();
    if (!r.data) return 0;
    const uint8_t* p = bamAux(r);
    const uint8_t* end = r.data + std::max(r.dataLength, 0);
    while (p < end) {
        size_t size = auxTagSize(p, end);
        if (size == 0) return -1;
        tags.push_back(p);
        p += size;
    }
    return 0;
}

// Widens every integer type to 64 bits with its sign: byte 0xFF is -1 as c and 255 as C. Other
// types and null give 0, which looks the same as a stored 0.
int64_t auxToInt(const uint8_t* value) {
    if (!value) return 0;
    switch (value[0]) {
        case 'c':
            return load<int8_t>(value + 1);
        case 'C':
            return load<uint8_t>(value + 1);
        case 's':
            return load<int16_t>(value + 1);
        case 'S':
            return load<uint16_t>(value + 1);
        case 'i':
            return load<int32_t>(value + 1);
        case 'I':
            return load<uint32_t>(value + 1);
        default:
            return 0;
    }
}

// There is no conversion between types: an integer or d value gives 0 here.
float auxToFloat(const uint8_t* value) {
    return value && value[0] == 'f' ? load<float>(value + 1) : 0.0f;
}

double auxToDouble(const uint8_t* value) {
    return value && value[0] == 'd' ? load<double>(value + 1) : 0.0;
}

char auxToChar(const uint8_t* value) {
    return value && value[0] == 'A' ? char(value[1]) : 0;
}

const char* auxToString(const uint8_t* value) {
    return value && (value[0] == 'Z' || value[0] == 'H') ? reinterpret_cast<const char*>(value + 1) : nullptr;
}

// Follows snprintf: the result is the length needed without the NUL, even if `size` is smaller.
// All integer types print as i, so a C value of 7 in tag XT becomes "XT:i:7", and arrays show only
// a dash. An unknown type returns 0 and leaves the buffer alone.
int formatAuxTag(char* buffer, size_t size, const uint8_t* tag) {
    const char a = char(tag[0]), b = char(tag[1]), type = char(tag[2]);
    const uint8_t* value = tag + 2;
    switch (type) {
        case 'A':
            return std::snprintf(buffer, size, "%c%c:%c:%c", a, b, 'A', char(tag[3]));
        case 'B':
            return std::snprintf(buffer, size, "%c%c:%c:-", a, b, 'B');
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'i':
        case 'I':
            return std::snprintf(buffer, size, "%c%c:i:%lld", a, b, static_cast<long long>(auxToInt(value)));
        case 'Z':
        case 'H':
            return std::snprintf(buffer, size, "%c%c:%c:%s", a, b, type, auxToString(value));
        case 'd':
            return std::snprintf(buffer, size, "%c%c:%c:%lf", a, b, type, auxToDouble(value));
        case 'f':
            return std::snprintf(buffer, size, "%c%c:%c:%f", a, b, type, double(auxToFloat(value)));
        default:
            return 0;
    }
}

std::string formatAuxTag(const uint8_t* tag) {
    // The first call only measures; the text then gets one extra byte for the NUL, which is cut
    // off afterwards.
    int n = formatAuxTag(nullptr, 0, tag);
    if (n <= 0) return {};
    std::string text(size_t(n) + 1, '\0');
    formatAuxTag(text.data(), text.size(), tag);
    text.resize(size_t(n));
    return text;
}

namespace {

// The numbers are also the sort order between types in compareAuxValues. Types not listed, B among
// them, are class 0.
constexpr std::array<uint8_t, 256> makeTypeClasses() {
    std::array<uint8_t, 256> t{};
    for (char c : {'c', 'C', 's', 'S', 'i', 'I'}) t[uint8_t(c)] = 1;
    t[uint8_t('f')] = 2;
    t[uint8_t('d')] = 3;
    t[uint8_t('A')] = 4;
    t[uint8_t('Z')] = 5;
    t[uint8_t('H')] = 5;
    return t;
}

constexpr std::array<uint8_t, 256> AUX_TYPE_CLASSES = makeTypeClasses();

}  // namespace

int auxTypeClass(uint8_t type) {
    return AUX_TYPE_CLASSES[type];
}

// Null sorts before any value, then the class decides, then the value. Two values of class 0, 2 or
// 3 compare as equal.
int compareAuxValues(const uint8_t* a, const uint8_t* b) {
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    const int ca = auxTypeClass(a[0]), cb = auxTypeClass(b[0]);
    if (ca != cb) return ca - cb;
    switch (ca) {
        case 5:
            return std::strcmp(auxToString(a), auxToString(b));
        case 4:
            return int(uint8_t(a[1])) - int(uint8_t(b[1]));
        case 1: {
            int64_t d = auxToInt(a) - auxToInt(b);
            // Clamped because a plain cast could lose the order: 4294967295 against -1 differs by
            // 4294967296, which would be cut to 0.
            return d > INT_MAX ? INT_MAX : d < -INT_MAX ? -INT_MAX : int(d);
        }
        default:
            return 0;
    }
}

// Cuts `front` and `back` characters off the BI and BD texts. If there are none, or memory runs
// out, it returns `aux` and leaves `newLength` unset; otherwise the result is a malloc buffer the
// caller must free. Comparing the returned pointer with `aux` tells the cases apart.
uint8_t* trimIndelQualTags(uint8_t* aux, size_t length, size_t& newLength, size_t front, size_t back) {
    const uint8_t* end = aux + length;
    bool any = false;
    for (const uint8_t* p = aux; p < end;) {
        size_t size = auxTagSize(p, end);
        if (size == 0) break;
        any |= isIndelQualTag(p);
        p += size;
    }
    if (!any) return aux;
    auto* out = static_cast<uint8_t*>(std::malloc(std::max<size_t>(length, 1)));
    if (!out) return aux;
    size_t n = 0;
    const uint8_t* p = aux;
    while (p < end) {
        size_t size = auxTagSize(p, end);
        if (size == 0) break;
        if (isIndelQualTag(p) && (p[2] == 'Z' || p[2] == 'H')) {
            const size_t text = size - 4;  // without name, type and NUL
            // With 10 characters, front 2 and back 3, five are kept, starting at the third; if the
            // cuts cover the whole text, just the NUL remains.
            const size_t kept = text > front + back ? text - front - back : 0;
            std::memcpy(out + n, p, 3);
            if (kept) std::memcpy(out + n + 3, p + 3 + front, kept);
            out[n + 3 + kept] = 0;
            n += 4 + kept;
        } else {
            std::memcpy(out + n, p, size);
            n += size;
        }
        p += size;
    }
    // Whatever follows a tag that does not fit is copied unchanged, so no bytes are lost.
    std::memcpy(out + n, p, size_t(end - p));
    n += size_t(end - p);
    newLength = n;
    return out;
}

// Also accepts A and F, which auxBlockReadable rejects as array subtypes; 0 means unknown.
size_t auxArrayElementSize(uint8_t subtype) {
    switch (subtype) {
        case 'A':
        case 'C':
        case 'c':
            return 1;
        case 'S':
        case 's':
            return 2;
        case 'I':
        case 'i':
        case 'F':
        case 'f':
            return 4;
        default:
            return 0;
    }
}
