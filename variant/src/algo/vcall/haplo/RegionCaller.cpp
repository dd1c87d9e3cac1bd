// The defaults of the region caller's interface and the given-allele intake.
#include "algo/vcall/haplo/RegionCaller.h"

#include <cctype>
#include <cstring>
#include <string>

#include "algo/vcall/caller/VariantCallAlgo.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The cast to unsigned char matters: toupper on a negative char is undefined.
std::string upper(const Allele& allele) {
    std::string text(allele.seq, size_t(allele.len));
    for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void RegionCaller::referenceConfidence(uint32_t, uint32_t, uint32_t, const std::vector<ReadSegment>&) {}

void RegionCaller::givenAlleles(VCFCache& given, uint32_t s, uint32_t e, uint32_t paddedEnd, CandidateMap& candidates) {
    loadGivenRecords(given, s, e, paddedEnd, candidates);
}

bool addGivenRecord(uint32_t pos, const char* filter, const char* refText, int32_t refLength, const char* altText,
                    int32_t altLength, uint32_t paddedEnd, CandidateMap& candidates) {
    if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) return false;
    Allele ref = givenAllele(refText, refLength);
    if (ref.len <= 0) return false;
    std::vector<Allele> alts;
    givenAlts(altText, altLength, alts);
    std::vector<CandidateAllele> entries;
    if (alts.empty()) {
        ref.len = 1;
        entries.push_back({-1, upper(ref), std::string()});
    } else {
        // Trimming a common prefix shortens the alleles from the left, so the returned count moves
        // pos to the first base that remains. The variant kind and the end are then tested on the
        // trimmed alleles.
        pos += uint32_t(trimCommonAlleleEnds(ref, alts));
        if (alleleTypeMask(ref, alts) == 0) return false;
        for (const Allele& alt : alts) entries.push_back({-1, upper(ref), upper(alt)});
    }
    if (uint64_t(pos) + uint64_t(ref.len) > paddedEnd) return false;
    // candidates[pos] creates the site, so it comes after every test: a skipped record leaves no
    // empty site behind, and an empty map means no usable allele. Records at one position add up,
    // duplicates included.
    std::vector<CandidateAllele>& site = candidates[pos];
    site.insert(site.end(), entries.begin(), entries.end());
    return true;
}

void loadGivenRecords(VCFCache& given, uint32_t s, uint32_t e, uint32_t paddedEnd, CandidateMap& candidates) {
    std::vector<VCFCache::Event*> events;
    given.query(s, e, events);
    for (const VCFCache::Event* event : events) {
        // Narrows the query's result to records that start in [s, e). The negative test comes
        // first because the cast would turn such a position into a huge unsigned number.
        if (event->pos < 0 || uint32_t(event->pos) < s || uint32_t(event->pos) >= e) continue;
        (void)addGivenRecord(uint32_t(event->pos), event->column(VcfEvent::FILTER), event->column(VcfEvent::REF),
                             int32_t(event->columnLength(VcfEvent::REF)), event->column(VcfEvent::ALT),
                             int32_t(event->columnLength(VcfEvent::ALT)), paddedEnd, candidates);
    }
}
