/*
 * Turns VCF records into the phaser's events, judges their genotypes and prints phase blocks.
 * loadVcfEvt comes first: it stores the record pointer through which getGtText, and isHetGt on top
 * of it, read the genotype, so the record must outlive those calls.
 */
#include "algo/phaser/engine/VcfEvents.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Check.h"
#include "readdata/vcf/VcfLineParser.h"

namespace PHASER {

bool loadVcfEvt(VcfEvt& evt, const VcfEvent* record) {
    evt.record = record;
    if (!record) return false;
    evt.chr = record->text;
    evt.pos = record->pos;
    // A false return from here on leaves `evt` partly filled: contig and position are new, but a
    // failing REF keeps the earlier ref and alts.
    if (record->columnLength(VcfEvent::REF) != 1) return false;
    evt.ref = record->column(VcfEvent::REF)[0];
    evt.alts.clear();
    const char* alt = record->column(VcfEvent::ALT);
    if (strcmp(alt, ".") == 0) return true;
    // Each round takes one piece: "A,G" pushes A, steps over the comma and pushes G. "A,GT" and
    // "A," fail at the second piece, with A already in alts.
    for (const char* p = alt;; ++p) {
        const size_t length = strcspn(p, ",");
        if (length != 1) return false;
        evt.alts.push_back(*p);
        p += length;
        if (*p != ',') break;
    }
    return true;
}

std::string getGtText(const VcfEvt& evt) {
    if (!evt.record) return "";
    for (VcfFieldIterator it(*evt.record, 0); it.valid(); it.next())
        if (it.keyLength == 2 && strncmp(it.key, "GT", 2) == 0) return std::string(it.value, size_t(it.valueLength));
    return "";
}

bool isHetGt(const VcfEvt& evt) {
    if (evt.alts.size() > 2) return false;
    const std::string gt = getGtText(evt);
    int numbers[3] = {0, 0, 0};
    int count = 0;
    for (size_t from = 0; count < 3;) {
        // atoi gives 0 for ".", so "./." compares 0 with 0 and is not heterozygous. "0/1/2" ends
        // with count 3 and fails the final test.
        numbers[count++] = atoi(gt.c_str() + from);
        const size_t slash = gt.find('/', from);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return count == 2 && numbers[0] != numbers[1];
}

void debugoutPhaseBlock(const PhaseBlock& pb, int level) {
    // Both checks run at every level; the prints below index variant_tags by variant.
    for (size_t i = 0; i + 1 < pb.variants.size(); ++i)
        VARIANT_CHECK(pb.variants[i].pos < pb.variants[i + 1].pos, "pb.variants[i].pos < pb.variants[i+1].pos");
    VARIANT_CHECK(pb.variant_tags.size() == pb.variants.size(), "pb.variant_tags.size() == pb.variants.size()");
    fprintf(stderr, "PhaseBlock %s:%d-%d(%d) ext(%d-%d), V%d H%d R%d\n", pb.chr, pb.s, pb.e, pb.re, pb.ext_s, pb.ext_e,
            int(pb.variants.size()), int(pb.haps.size()), int(pb.reads.size()));
    if (level >= 2) {
        for (size_t i = 0; i < pb.variants.size(); ++i) {
            const uint8_t tag = pb.variant_tags[i];
            fprintf(stderr, "%d%s%s", pb.variants[i].pos, tag & TAG_POOR ? "P" : "", tag & TAG_BIAS ? "B" : "");
            for (const std::vector<int32_t>& hap : pb.haps) fprintf(stderr, "/%d", hap[i]);
            fputc('\t', stderr);
        }
        fputc('\n', stderr);
    }
    if (level >= 3) {
        for (const auto& [name, read] : pb.reads) {
            fprintf(stderr, "%s\t%d-%d\t", name.c_str(), read.s, read.e);
            for (double score : read.hapScores) fprintf(stderr, "%f ", score);
            fputc('\n', stderr);
        }
    }
}

}  // namespace PHASER
