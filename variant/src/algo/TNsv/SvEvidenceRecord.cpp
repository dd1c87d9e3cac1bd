/*
 * Prints one piece of clip or pair evidence as a tab-separated line of eight VCF-like columns,
 * with "*" for a column that carries nothing, and returns fprintf's result, negative on failure.
 */
#include "algo/TNsv/SvEvidenceRecord.h"

int writeSvClipEvidence(FILE* out, const char* contig, const SvClipEvidence& r) {
    // Stored positions count from 0 and the column from 1: position 99 prints 100 with an end key
    // of 101.
    const uint32_t pos = r.position + 1;
    return fprintf(out, "%s\t%u\t*\t*\t*\t*\t*\t%s=%u;%s=%u;%s=%c;%s=%s;%s=%s;%s=%u;%s=%u\n", contig, pos, SV_KEY_END,
                   pos + 1, SV_KEY_READ_COUNT, r.readCount, SV_KEY_TYPE, r.side, SV_KEY_REF, r.anchor.c_str(),
                   SV_KEY_ALT, r.clip.c_str(), SV_KEY_MAPQ_SUM, r.mapqSum, SV_KEY_DEPTH, r.depth);
}

int writeSvPairEvidence(FILE* out, const SvPairEvidence& r) {
    return fprintf(out, "%s\t%u\t%s\t*\t*\t%d\t*\t%s=%d;%s=%d;%s=%d;%s=%s;%s=%u;%s=%d;%s=%d\n",
                   r.mateContig ? r.mateContig : "*", r.mateStart + 1, r.readName, r.flag, SV_KEY_GROUP, r.group,
                   SV_KEY_SAMPLE, r.sample, SV_KEY_DIRECTION, r.direction, SV_KEY_READ_CONTIG,
                   r.readContig ? r.readContig : "*", SV_KEY_READ_START, r.readStart, SV_KEY_READ_MAPQ, r.mapq,
                   SV_KEY_READ_END, r.readEnd);
}
