#pragma once
// Soft-clip extension of the feature-graph assembler: the clipped read ends
// met at each window position are grouped (a clip that begins the same way
// as a longer one joins it), each group is aligned to the reference next to
// the clip point, and an accepted alignment becomes features weighted by the
// group's read count. The groups keep their reads and per-position pieces
// for the scaffold pass.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/feature/FeatureSite.h"

struct ClipPiece {
    Locus pos = 0;
    std::string seq;  // one clip base; empty when deleted; inserted bases follow the base before them
};

struct ClipExtension {
    std::string seq;                 // group key, in the form of the SoftClipSite key
    std::vector<const Read*> reads;  // sorted by address, for binary search
    std::vector<ClipPiece> pieces;   // empty unless the alignment was accepted; in reference order

    bool hasRead(const Read* read) const;
};

struct ClipExtensionSite {
    std::vector<ClipExtension> leading;
    std::vector<ClipExtension> trailing;
};

// Fills `extensions` (one entry per window offset) from `clipSites` and adds
// the features of accepted alignments to `sites`. An alignment is accepted
// when its score is at least the clip length times `thresh`. Leading clips
// at window offset 0 have no reference to align against and get no pieces.
void handleSoftClips(uint32_t ws, uint32_t we, const char* ref, const std::vector<SoftClipSite>& clipSites,
                     std::vector<FeatureSite>& sites, std::vector<ClipExtensionSite>& extensions, int thresh);
