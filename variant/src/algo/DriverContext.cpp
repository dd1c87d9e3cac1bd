/*
 * Computes the start threshold that lets a read count in one window only, and builds the help
 * context.
 */
#include "algo/DriverContext.h"

#include <cstring>

uint32_t countOnceStart(const Shard& shard, uint32_t windowStart) {
    if (!shard.source || windowStart != shard.source->start) return windowStart;
    if (shard.group > 0) {
        // Stepping back one element needs the base regions to lie in one array in group order.
        const GenomeRegion* previous = shard.source - 1;
        if (previous->contig && shard.source->contig && strcmp(previous->contig, shard.source->contig) == 0)
            return previous->end;
    }
    return 0;
}

DriverContext DriverContext::helpContext() {
    DriverContext context;
    context.mode = MODE_HELP;
    return context;
}
