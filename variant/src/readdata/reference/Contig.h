// A contig as listed by a header, index or reference: its name (text owned by
// whoever lists the contig), a field every producer sets to 0, and its length.
#pragma once

#include <cstdint>

struct Contig {
    const char* name = nullptr;
    int32_t reserved = 0;
    int32_t length = 0;
};
