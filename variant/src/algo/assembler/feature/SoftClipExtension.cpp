/*
 * Places soft-clipped read ends on the reference beside their clip points and records what they
 * show there. handleSoftClips goes through the window offsets in order; on each side groupClips
 * merges the clip keys, alignGroup scores a group against the reference, and walkAlignment writes
 * an accepted alignment both to the shared `sites` and to the group's own pieces. Leading clips
 * are aligned outward in reversed form and turned back before the walk. Alignments read the
 * reference and not `sites`, so features added earlier do not influence later groups.
 */
#include "algo/assembler/feature/SoftClipExtension.h"

#include <algorithm>

#include "algo/assembler/sw/SWEngineOrig.h"
#include "algo/assembler/sw/SWParameters.h"
#include "base/Check.h"
#include "readdata/bam/BamRecord.h"

// Works only while `reads` keeps the std::less order that groupClips sorts it into.
bool ClipExtension::hasRead(const Read* read) const {
    return std::binary_search(reads.begin(), reads.end(), read, std::less<const Read*>());
}

namespace {

const SWParameters CLIP_SCORING(25, -50, -110, -6);

// The groups of one side of a site: a key that begins a longer key joins
// the first such group, the others start their own.
std::vector<ClipExtension> groupClips(const ClipReadMap& clips) {
    // `clips` runs from the longest key to the shortest, so a key's possible hosts are already in
    // `groups` when it comes up. With ACGT, ACTT and AC, the first two start groups and AC joins
    // ACGT, the first match in map order.
    ClipReadMap groups;
    for (const auto& [key, reads] : clips) {
        auto joined = groups.end();
        for (auto g = groups.begin(); g != groups.end(); ++g) {
            if (g->first.size() > key.size() && g->first.compare(0, key.size(), key) == 0) {
                joined = g;
                break;
            }
        }
        if (joined != groups.end()) {
            joined->second.insert(joined->second.end(), reads.begin(), reads.end());
        } else {
            groups.emplace(key, reads);
        }
    }
    std::vector<ClipExtension> out;
    for (auto& [key, reads] : groups) {
        ClipExtension ext;
        ext.seq = key;
        ext.reads = std::move(reads);
        std::sort(ext.reads.begin(), ext.reads.end(), std::less<const Read*>());
        out.push_back(std::move(ext));
    }
    return out;
}

// Turns an accepted alignment into pieces and features. `clip` is in read
// order, `ops` in reference order, `p` the first reference position.
// Returns the position after the last one the alignment covers.
Locus walkAlignment(uint32_t ws, const char* ref, const std::string& clip, const std::vector<CigarOp>& ops, Locus p,
                    std::vector<FeatureSite>& sites, ClipExtension& ext) {
    // The whole group's read count goes to each position, shorter clips that joined it included.
    const int weight = int(ext.reads.size());
    bool pending = false;
    Locus pendingPos = 0;
    std::string text;
    size_t next = 0;  // next clip base
    // A position is held back until the next one starts, because an insertion may still add bases
    // to its text. Clip ACGTT with 3M2I from position 110 gives A at 110, C at 111 and GTT at 112.
    auto emit = [&]() {
        if (!pending) return;
        sites[pendingPos - ws].addFeature(text, weight);
        ext.pieces.push_back(ClipPiece{pendingPos, text});
    };
    for (const CigarOp op : ops) {
        const uint32_t code = cigarOpCode(op), len = cigarOpLength(op);
        if (code == CIGAR_INS) {
            // An insertion before any aligned base has no held position to extend. It is anchored
            // on the reference base before `p`, or, at the window start where there is none,
            // recorded at `p` as the inserted bases alone.
            if (!pending) {
                pending = true;
                text.clear();
                if (p > ws) {
                    pendingPos = p - 1;
                    text += ref[p - 1 - ws];
                } else {
                    pendingPos = p;
                }
            }
            text.append(clip, next, len);
            next += len;
            continue;
        }
        VARIANT_CHECK(code == CIGAR_MATCH || code == CIGAR_DEL, "unexpected operation in a clip alignment");
        for (uint32_t k = 0; k < len; ++k) {
            emit();
            text.clear();
            // A deletion leaves the text empty and does not advance `next`, since it uses up no
            // clip base.
            if (code == CIGAR_MATCH) text += clip[next++];
            pending = true;
            pendingPos = p++;
        }
    }
    // The last position has no successor to trigger its recording.
    emit();
    return p;
}

void alignGroup(uint32_t ws, uint32_t we, const char* ref, Locus site, bool leading, std::vector<FeatureSite>& sites,
                ClipExtension& ext, int thresh) {
    const uint32_t k = site - ws;
    std::string reference;
    if (leading) {
        if (k == 0) return;  // no reference to the left of the window's first base
        reference.assign(ref, k);
        std::reverse(reference.begin(), reference.end());
    } else {
        reference.assign(ref + k, we - site);
    }
    std::vector<CigarOp> cigar;
    SWResult result(&cigar);
    SMITHWATERMAN::align(SW_OVERHANG_GLOBAL_START, result, reference.data(), int32_t(reference.size()), ext.seq.data(),
                         int32_t(ext.seq.size()), CLIP_SCORING);
    // The product is formed in 64 bits so that it cannot overflow. A 12-base clip with thresh 10
    // needs a score of at least 120; below that the group keeps its reads but gets no pieces.
    if (cigar.empty() || int64_t(result.score) < int64_t(ext.seq.size()) * thresh) return;
    int32_t consumed = 0;
    for (const CigarOp op : cigar)
        if (cigarOpCode(op) == CIGAR_MATCH || cigarOpCode(op) == CIGAR_DEL) consumed += int32_t(cigarOpLength(op));
    if (!leading) {
        walkAlignment(ws, ref, ext.seq, cigar, site, sites, ext);
        return;
    }
    // The operations run outward from the clip point, so they and the clip are reversed into
    // reference order. With site 150 and outward 4M1D3M, 8 reference bases are consumed and the
    // walk takes 3M1D4M from 142, ending at 150 as the check demands.
    std::reverse(cigar.begin(), cigar.end());
    const std::string clip(ext.seq.rbegin(), ext.seq.rend());
    const Locus end = walkAlignment(ws, ref, clip, cigar, Locus(int64_t(site) - consumed), sites, ext);
    VARIANT_CHECK(end == site, "(Locus)pos == s + i");
}

}  // namespace

void handleSoftClips(uint32_t ws, uint32_t we, const char* ref, const std::vector<SoftClipSite>& clipSites,
                     std::vector<FeatureSite>& sites, std::vector<ClipExtensionSite>& extensions, int thresh) {
    extensions.clear();
    if (ws >= we) return;
    extensions.resize(we - ws);
    for (uint32_t k = 0; k < we - ws; ++k) {
        for (const bool leading : {true, false}) {
            const ClipReadMap& clips = leading ? clipSites[k].leading : clipSites[k].trailing;
            if (clips.empty()) continue;
            std::vector<ClipExtension>& out = leading ? extensions[k].leading : extensions[k].trailing;
            out = groupClips(clips);
            for (ClipExtension& ext : out) alignGroup(ws, we, ref, ws + k, leading, sites, ext, thresh);
        }
    }
}
