#pragma once
// Haplotype trimming: shrinks an active region to the span of the events
// that touch it, pads that span and cuts every haplotype to the resulting
// haplotype region, dropping duplicates.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/assembler/haplotype/Haplotype.h"

// Paddings and switches of the trimmer; callers start from defaultTrimmerParam.
struct TrimmerParam {
    int32_t indelPadding = 150;  // around events when any is not a substitution
    int32_t snpPadding = 20;     // when all are substitutions
    int32_t strPadding = 75;     // second form: added to an indel's repeat extent
    int32_t extension = 25;      // how far the extended region may reach beyond the active one
    bool eventSpanOnly = false;  // first form: the trimmed active region is the unpadded event span
    bool avoidIndelEdges = false;  // keep the haplotype region's edges off indels and clips
    bool padByDeletions = false;   // widen the haplotype region by the largest deleted length
};
extern const TrimmerParam defaultTrimmerParam;

// One padding for the whole region. The events are `givenEvents` followed by
// those of every haplotype against refHaplotype; when there are none nothing
// is written. Otherwise trimmedActive and trimmedExtended are set and the
// distinct cut haplotypes are appended to `out` (new objects the caller
// deletes), shortest first, then by bases. `debugFile` (may be null) gets the
// listing when at least two haplotypes come out.
void trimHaplotypes(const TrimmerParam& param, const GenomeLoc& active, int maxExtension,
                    const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                    const std::vector<HaplotypeEvent>& givenEvents, GenomeLoc& trimmedActive,
                    GenomeLoc& trimmedExtended, std::vector<Haplotype*>& out, FILE* debugFile);

// As trimHaplotypes with a padding per event that grows in tandem repeats.
void trimHaplotypesWithPadding(const TrimmerParam& param, const GenomeLoc& active, const Haplotype& refHaplotype,
                               const std::vector<Haplotype*>& haplotypes,
                               const std::vector<HaplotypeEvent>& givenEvents, GenomeLoc& trimmedActive,
                               GenomeLoc& trimmedExtended, std::vector<Haplotype*>& out, FILE* debugFile);

namespace Trimmer {
// Cuts each haplotype to `region` and appends the distinct results (the
// earliest of equal ones) to `out`, shortest first, then by bases. A cut
// that begins or ends with an insertion or deletion is dropped. CIGARs hold
// only M, I, D, S, = and X.
void trimCigar(const GenomeLoc& region, const std::vector<Haplotype*>& haplotypes, std::vector<Haplotype*>& out);

// Padding of an insertion, deletion or soft clip: its repeat extent (whole
// units) plus strPadding when the event sits in a tandem repeat, else
// indelPadding. `refHaplotype` is the window's reference.
int32_t repeatPadding(const TrimmerParam& param, const HaplotypeEvent& event, const Haplotype& refHaplotype);
}  // namespace Trimmer
