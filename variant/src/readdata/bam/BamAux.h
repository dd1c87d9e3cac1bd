// Aux tags of a BamRecord: bounded walk, find, append, update, delete, typed
// getters, text form and value comparison.
//
// A tag pointer points at a tag's first name character, a value pointer at
// its type character. The aux block runs from the end of the qualities to
// `dataLength`; every walk stays inside it and treats a tag that would run
// past it (or a block that starts past `dataLength`) as damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BamRecord;

// Size in bytes of one element of a B array of `subtype` (cCsSiIfF, and A
// as one byte), or 0 for an unknown subtype.
size_t auxArrayElementSize(uint8_t subtype);
// The types auxTagSize leaves out of line: texts past their first 16
// bytes, B arrays, d and unknown types (walked over as 3 bytes).
size_t auxTagSizeRest(const uint8_t* tag, const uint8_t* end);
// Size in bytes of the whole tag at `tag` (name, type, value), or 0 when the
// tag does not fit in [tag, end) or its text has no NUL there. Every tag
// walk goes through this, so the common types are sized inline.
inline size_t auxTagSize(const uint8_t* tag, const uint8_t* end) {
    if (!tag || end < tag || end - tag < 3) return 0;
    const size_t room = size_t(end - tag) - 3;
    size_t need = 0;
    switch (tag[2] & ~0x20) {
        case 'A':
        case 'C':
            need = 1;
            break;
        case 'S':
            need = 2;
            break;
        case 'I':
        case 'F':
            need = 4;
            break;
        case 'Z':
        case 'H': {
            // Most texts (MD, RG, MC) are short.
            const size_t scan = room < 16 ? room : 16;
            for (size_t i = 0; i < scan; ++i)
                if (tag[3 + i] == 0) return 4 + i;
            return room > 16 ? auxTagSizeRest(tag, end) : 0;
        }
        default:
            return auxTagSizeRest(tag, end);
    }
    return need <= room ? 3 + need : 0;
}
// Bytes of the aux block computed from the core fields and `dataLength`
// (0 when the core fields claim more than `dataLength`).
size_t bamAuxSize(const BamRecord& r);
uint8_t* bamAux(BamRecord& r);
const uint8_t* bamAux(const BamRecord& r);

// True when every tag of the aux block is one a reader of the format can
// walk: type A, c, C, s, S, i, I, f, d, Z, H, or B with subtype c, C, s, S,
// i, I or f, its value inside the block and a text ending in its NUL. Up to
// two bytes left after the last tag are no tag and pass.
bool auxBlockReadable(const BamRecord& r);

// Value pointer of the first tag named `name` (two characters), or null when
// there is none or the walk hits a damaged tag before finding it.
uint8_t* getAuxTag(BamRecord& r, const char* name);
const uint8_t* getAuxTag(const BamRecord& r, const char* name);

// Appends the tag at the end of the data (no check for an existing tag);
// dataLength and auxLength grow by valueLength + 3. Returns 0, or -1 when the
// buffer cannot be grown (record unchanged).
[[nodiscard]] int appendAuxTag(BamRecord& r, const char* name, char type, size_t valueLength, const void* value);
// Replaces the first tag named `name` in place (type and value; the rest of
// the aux data moves by the size difference) or appends it when missing.
// Returns 0, or -1 when the buffer cannot be grown or the existing tag is
// damaged (record unchanged).
[[nodiscard]] int updateAuxTag(BamRecord& r, const char* name, char type, size_t valueLength, const void* value);
// Removes the tag whose value pointer is `value` (a pointer returned by
// getAuxTag on this record). Returns 0, or -1 when the pointer is outside the
// aux block or the tag is damaged (record unchanged).
[[nodiscard]] int deleteAuxTag(BamRecord& r, uint8_t* value);
// Deletes the tag PG when present.
void removePgTag(BamRecord& r);
// Throws std::bad_alloc when `result`, of a record or tag edit that returns
// -1 when the buffer cannot grow, is negative; for callers that treat that as
// running out of memory.
void checkBamEdit(int result);
// Replaces `tags` by the tag pointers of the record in order. Returns 0, or
// -1 when the walk stopped at a damaged tag (the list then holds the tags
// before it).
int listAuxTags(const BamRecord& r, std::vector<const uint8_t*>& tags);

// Typed getters on a value pointer. auxToInt: c, C, s, S, i, I (C, S, I
// zero-extended) else 0, also for null. The others expect an existing tag
// and return 0 / null for another type.
int64_t auxToInt(const uint8_t* value);
float auxToFloat(const uint8_t* value);
double auxToDouble(const uint8_t* value);
char auxToChar(const uint8_t* value);
const char* auxToString(const uint8_t* value);

// Writes the tag at `tag` as text ("NM:i:3", "RG:Z:grp", "XB:B:-") with
// snprintf semantics; returns what snprintf returns, 0 for an unknown type.
int formatAuxTag(char* buffer, size_t size, const uint8_t* tag);
std::string formatAuxTag(const uint8_t* tag);

// Type class of a type character: 1 integers "cCsSiI", 2 "f", 3 "d", 4 "A",
// 5 "ZH", 0 other.
int auxTypeClass(uint8_t type);
// Orders two value pointers (either may be null): missing first; different
// classes by class; texts by strcmp; characters and integers by value;
// floats, doubles, arrays and unknown types compare equal.
int compareAuxValues(const uint8_t* a, const uint8_t* b);

// For a read whose bases were cut: when `aux` (length `length`) holds BI or
// BD tags, returns a new malloc'ed block (owned by the caller) in which every
// BI/BD value lost `front` characters at its start and `back` at its end, and
// stores its length in `newLength`; otherwise returns `aux` itself and leaves
// `newLength` alone. Bytes past a damaged tag are copied unchanged.
uint8_t* trimIndelQualTags(uint8_t* aux, size_t length, size_t& newLength, size_t front, size_t back);
