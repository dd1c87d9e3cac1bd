/*
 * Deep-copies, frees and orders alignment headers. A copy shares no memory with its source, so
 * either can be freed first. Fields come from malloc or calloc and the record from new, so the two
 * are released separately.
 */
#include "readdata/bam/BamRawHeader.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Copies by count, so zero bytes inside the text survive; length 3 allocates 4 bytes, and length 0
// gives an empty string.
char* copyText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) throw std::bad_alloc();
    if (length) std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

}  // namespace

BamRawHeader* duplicateBamRawHeader(const BamRawHeader* header) {
    if (!header) return nullptr;
    auto* copy = new BamRawHeader;
    copy->targetCount = header->targetCount;
    if (header->targetNames) {
        const size_t n = size_t(header->targetCount > 0 ? header->targetCount : 0);
        // At least one element is requested because calloc may return null for zero, which would
        // look like a failed allocation.
        copy->targetNames = static_cast<char**>(std::calloc(n ? n : 1, sizeof(char*)));
        copy->targetLengths = static_cast<uint32_t*>(std::calloc(n ? n : 1, sizeof(uint32_t)));
        if (!copy->targetNames || !copy->targetLengths) {
            freeBamRawHeader(copy);
            delete copy;
            throw std::bad_alloc();
        }
        for (size_t i = 0; i < n; ++i) {
            const char* name = header->targetNames[i] ? header->targetNames[i] : "";
            copy->targetNames[i] = copyText(name, std::strlen(name));
            copy->targetLengths[i] = header->targetLengths ? header->targetLengths[i] : 0;
        }
    }
    copy->textLength = header->textLength;
    if (header->text) copy->text = copyText(header->text, size_t(header->textLength > 0 ? header->textLength : 0));
    return copy;
}

void freeBamRawHeader(BamRawHeader* header) {
    if (!header) return;
    if (header->targetNames) {
        for (int32_t i = 0; i < header->targetCount; ++i) std::free(header->targetNames[i]);
        std::free(header->targetNames);
        std::free(header->targetLengths);
    }
    std::free(header->text);
    // Null pointers make a second call harmless; targetCount and textLength keep their old values.
    header->targetNames = nullptr;
    header->targetLengths = nullptr;
    header->text = nullptr;
}

int compareBamRawHeaders(const BamRawHeader* a, const BamRawHeader* b) {
    const bool ha = a && a->targetNames, hb = b && b->targetNames;
    if (!ha || !hb) return ha ? 1 : (hb ? -1 : 0);
    if (a->targetCount != b->targetCount) return a->targetCount - b->targetCount;
    // The first differing target decides, length before name: ("a", 200) sorts after ("b", 100).
    for (int32_t i = 0; i < a->targetCount; ++i) {
        uint32_t la = a->targetLengths[i], lb = b->targetLengths[i];
        // Compared, not subtracted, since an unsigned 32-bit difference may not fit an int.
        if (la != lb) return la > lb ? 1 : -1;
        if (int r = std::strcmp(a->targetNames[i], b->targetNames[i])) return r;
    }
    return 0;
}

void BamRawHeaderDeleter::operator()(BamRawHeader* header) const {
    freeBamRawHeader(header);
    delete header;
}
