/*
 * Formats the two kinds of evidence line and declares their keys in the file header. Both lines
 * have the eight fixed VCF columns, with "*" where a column has nothing to say and the evidence
 * packed into INFO. The header function writes the contigs first, then the INFO keys of one file
 * kind, then the filter. Lines and header take their key texts from the same constants, so a
 * renamed key changes in both together.
 */
#include "algo/TNsv/evidence/SvEvidenceRecord.h"

#include "base/StringUtils.h"
#include "readdata/vcf/VCFHeader.h"

std::string svClipEvidenceLine(const char* contig, const SvClipEvidence& r) {
    // Turns the 0-based breakpoint into the 1-based POS, and "end" is one further: position 99
    // prints POS 100 and end=101.
    const uint32_t pos = r.position + 1;
    return formatText("%s\t%u\t*\t*\t*\t*\t*\t%s=%u;%s=%u;%s=%c;%s=%s;%s=%s;%s=%u;%s=%u\n", contig, pos, SV_KEY_END,
                      pos + 1, SV_KEY_READ_COUNT, r.readCount, SV_KEY_TYPE, r.side, SV_KEY_REF, r.anchor.c_str(),
                      SV_KEY_ALT, r.clip.c_str(), SV_KEY_MAPQ_SUM, r.mapqSum, SV_KEY_DEPTH, r.depth);
}

std::string svPairEvidenceLine(const SvPairEvidence& r) {
    // The line is filed under the mate's place, while the read's own place goes to INFO. The read
    // name takes the ID column and the flag the QUAL column. Only POS is shifted to 1-based: a
    // mateStart of 499 prints 500, but readStart is printed as it is.
    return formatText("%s\t%u\t%s\t*\t*\t%d\t*\t%s=%d;%s=%d;%s=%d;%s=%s;%s=%u;%s=%d;%s=%d\n",
                      r.mateContig ? r.mateContig : "*", r.mateStart + 1, r.readName, r.flag, SV_KEY_GROUP, r.group,
                      SV_KEY_SAMPLE, r.sample, SV_KEY_DIRECTION, r.direction, SV_KEY_READ_CONTIG,
                      r.readContig ? r.readContig : "*", SV_KEY_READ_START, r.readStart, SV_KEY_READ_MAPQ, r.mapq,
                      SV_KEY_READ_END, r.readEnd);
}

void addSvEvidenceHeaderLines(VCFHeader& header, bool data, const std::vector<Contig>& contigs) {
    for (const Contig& contig : contigs) {
        // A named string, so that the pointer from c_str() stays valid through the addLine call.
        const std::string length = std::to_string(contig.length);
        header.addLine("contig", contig.name, "length", length.c_str(), "assembly", "unknown",
                       static_cast<const char*>(nullptr));
    }
    struct Key {
        const char* id;
        const char* type;
        const char* description;
    };
    // Descriptions carry their own quotes as part of the text. This table must list the keys that
    // svClipEvidenceLine writes; a key added there needs a row here.
    static const Key DATA_KEYS[] = {
        {SV_KEY_END, "Integer", "\"Position after the breakpoint\""},
        {SV_KEY_READ_COUNT, "Integer", "\"Reads clipped at the breakpoint\""},
        {SV_KEY_TYPE, "String", "\"Clip side: L before the breakpoint, R from it\""},
        {SV_KEY_REF, "String", "\"Aligned bases next to the breakpoint\""},
        {SV_KEY_ALT, "String", "\"Clipped bases next to the breakpoint\""},
        {SV_KEY_MAPQ_SUM, "Integer", "\"Summed mapping quality of the clipped reads\""},
        {SV_KEY_DEPTH, "Integer", "\"Tumor read depth at the breakpoint\""},
    };
    // The counterpart for svPairEvidenceLine, with the same duty to follow its keys.
    static const Key MATE_KEYS[] = {
        {SV_KEY_GROUP, "Integer", "\"Pair kind: 0 abnormal distance, 1 same strand, 2 mate unmapped\""},
        {SV_KEY_SAMPLE, "Integer", "\"1 for a tumor read, 0 for a normal one\""},
        {SV_KEY_DIRECTION, "Integer", "\"1 forward strand, 0 reverse strand\""},
        {SV_KEY_READ_CONTIG, "String", "\"Contig of the read, * when none\""},
        {SV_KEY_READ_START, "Integer", "\"0-based start of the read\""},
        {SV_KEY_READ_MAPQ, "Integer", "\"Mapping quality of the read\""},
        {SV_KEY_READ_END, "Integer", "\"End of the read\""},
    };
    // One table is declared per file, never both, so the flag must match the kind of line written
    // below the header.
    if (data)
        for (const Key& key : DATA_KEYS) header.addInfo(key.id, "1", key.type, key.description);
    else
        for (const Key& key : MATE_KEYS) header.addInfo(key.id, "1", key.type, key.description);
    header.addLine("FILTER", "*", "Description", "\"Evidence line: no filter applies\"",
                   static_cast<const char*>(nullptr));
}
