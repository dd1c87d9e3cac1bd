// The binary header of an alignment file: targets (names and lengths) and the
// SAM header text. Names, arrays and text are malloc'ed and owned by the
// header's fields; the record itself belongs to whoever made it.
#pragma once

#include <cstdint>
#include <memory>

struct BamRawHeader {
    int32_t targetCount = 0;
    char** targetNames = nullptr;       // targetCount NUL-terminated texts, or null
    uint32_t* targetLengths = nullptr;  // targetCount lengths
    int32_t textLength = 0;             // bytes of text without its final NUL
    char* text = nullptr;               // NUL-terminated
};

// A new header (owned by the caller, released with freeBamRawHeader and
// delete) copying targets, text and its length; null for null.
BamRawHeader* duplicateBamRawHeader(const BamRawHeader* header);
// Frees names, arrays and text and clears the fields; nothing for null. The
// record itself stays with its owner.
void freeBamRawHeader(BamRawHeader* header);
// Orders by target count, then per target length and name; a header without
// a name array sorts first. The text is not compared.
int compareBamRawHeaders(const BamRawHeader* a, const BamRawHeader* b);

// Owner of a header made with new: freeBamRawHeader, then delete.
struct BamRawHeaderDeleter {
    void operator()(BamRawHeader* header) const;
};
using BamRawHeaderPtr = std::unique_ptr<BamRawHeader, BamRawHeaderDeleter>;
