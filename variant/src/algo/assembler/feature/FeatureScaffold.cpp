/*
 * Links the features that single reads show at the multi-feature sites and builds haplotypes from
 * the linked choices. collectScaffolds fills one choice vector per read and counts equal vectors
 * in an ordered map, makeScaffolds lists them in that order, and mergeScaffolds joins compatible
 * ones into weighted colours. fillUnknownChoices then closes the gaps, and createHaplotype walks
 * the window once per choice vector. Entry i of a choice vector refers to multiSites[i]
 * throughout, and the map's order is what lets the merge run in one pass.
 */
#include "algo/assembler/feature/FeatureScaffold.h"

#include <algorithm>
#include <climits>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/sw/SWEngine.h"
#include "base/Check.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

// -1 ranks above every feature index.
int unknownHigh(int c) {
    return c < 0 ? INT_MAX : c;
}

// Descending at the first difference; unknownHigh maps -1 first or last.
template <class Rank>
bool descending(const ChoiceVector& a, const ChoiceVector& b, Rank rank) {
    // The test for a difference uses the raw entries and rank only orders them. Equal vectors give
    // false, as a sort comparator must.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return rank(a[i]) > rank(b[i]);
    return a.size() > b.size();
}

// Sets a site's choice from a text when the text is one of its features.
void choose(ChoiceVector& choices, const std::vector<FeatureSite>& multiSites, int siteIndex, const std::string& text) {
    // A negative index means the position is no multi-feature site. A text that selection dropped
    // is not found and leaves the earlier choice in place, while a text that is found replaces it.
    if (siteIndex < 0) return;
    const int f = multiSites[size_t(siteIndex)].find(text);
    if (f >= 0) choices[size_t(siteIndex)] = f;
}

}  // namespace

// Since -1 sorts last, vectors that know site 0 come before those that start at site 1, and so on:
// {0,2}, {0,-1}, {1,0}, {-1,0}. mergeScaffolds depends on this grouping.
bool ChoiceLess::operator()(const ChoiceVector& a, const ChoiceVector& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return unknownHigh(a[i]) < unknownHigh(b[i]);
    return a.size() < b.size();
}

void collectScaffolds(uint32_t ws, uint32_t we, const std::vector<ReadSegment>& segs, int minBaseQual,
                      const std::vector<FeatureSite>& multiSites, const std::vector<ClipExtensionSite>& extensions,
                      ScaffoldMap& scaffolds, int minScaffoldSupport, bool extendSoftclip, int minReadLength,
                      int minMapQual) {
    // we - ws is unsigned and would wrap for a reversed window.
    if (ws >= we) return;
    // Maps a window offset to its index in multiSites, or -1. The sites must lie inside the
    // window.
    std::vector<int> siteAt(we - ws, -1);
    for (size_t s = 0; s < multiSites.size(); ++s) siteAt[multiSites[s].pos - ws] = int(s);
    ChoiceVector choices(multiSites.size(), -1);
    // Closes one read: a vector with no known entry is not counted, and the vector is reset either
    // way for the next read.
    auto count = [&]() {
        if (std::any_of(choices.begin(), choices.end(), [](int c) { return c >= 0; })) ++scaffolds[choices];
        std::fill(choices.begin(), choices.end(), -1);
    };
    // The pieces of the first extension at a site that holds `read`.
    auto fromClips = [&](const std::vector<ClipExtension>& exts, const Read* read) {
        for (const ClipExtension& ext : exts) {
            // Only the first extension holding the read is used, and its pieces outside the window
            // are skipped.
            if (!ext.hasRead(read)) continue;
            for (const ClipPiece& piece : ext.pieces)
                if (piece.pos >= ws && piece.pos < we) choose(choices, multiSites, siteAt[piece.pos - ws], piece.seq);
            return;
        }
    };
    const Read* previous = nullptr;
    for (const ReadSegment& seg : segs) {
        if (!featureSegmentTakesPart(seg, ws, we, minReadLength, minMapQual)) continue;
        const Read* read = seg.read;
        // A change of read pointer ends the previous read. For segments r1, r1, r2 the first two
        // fill one vector, counted when r2 arrives. Segments of a read that were not adjacent
        // would count it more than once.
        if (previous && previous != read) count();
        previous = read;
        if (extendSoftclip && !extensions.empty() && std::max(seg.refStart, ws) < std::min(read->start, we) &&
            read->start >= ws)
            fromClips(extensions[read->start - ws].leading, read);
        // Runs after the leading clip, so a base seen here replaces a clip's choice at the same
        // site. The empty ClipRecorder keeps soft clips out of the walk.
        walkSegmentFeatures(
            seg, ws, we, minBaseQual,
            [&](Locus x, const std::string& text) {
                if (x < we) choose(choices, multiSites, siteAt[x - ws], text);
            },
            ClipRecorder());
        // Clamped to ws so that the offset below cannot go negative. Its pieces are applied last
        // and win over the walk.
        const uint32_t trailing = std::max(read->end, ws);
        if (extendSoftclip && !extensions.empty() && trailing < std::min(seg.refEnd, we))
            fromClips(extensions[trailing - ws].trailing, read);
    }
    // The last read has no successor to close it. Without any read this adds nothing, since every
    // entry is still -1.
    count();
    for (auto it = scaffolds.begin(); it != scaffolds.end();) {
        if (it->second < minScaffoldSupport) {
            // erase returns the next valid iterator, so this branch must not advance it again.
            it = scaffolds.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<Scaffold> makeScaffolds(const ScaffoldMap& map) {
    std::vector<Scaffold> out;
    for (const auto& [choices, support] : map) {
        Scaffold s;
        s.choices = choices;
        s.support = support;
        // The length marks "none known yet". {-1,2,-1,0} ends with first 1 and end 4, while an
        // all-unknown vector of length 3 keeps 3 and 1, an empty range for conflicts.
        s.first = int(choices.size());
        s.end = 1;
        for (size_t i = 0; i < choices.size(); ++i) {
            if (choices[i] < 0) continue;
            if (s.first == int(choices.size())) s.first = int(i);
            s.end = int(i) + 1;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// An unknown entry on either side agrees with anything: {-1,2,0} fits the colour {1,2,-1} but not
// {1,2,1}.
bool conflicts(const Scaffold& s, const ChoiceVector& color) {
    for (int i = s.first; i < s.end && i < int(color.size()); ++i) {
        const int a = s.choices[size_t(i)], b = color[size_t(i)];
        if (a >= 0 && b >= 0 && a != b) return true;
    }
    return false;
}

std::vector<ScaffoldColor> mergeScaffolds(const std::vector<Scaffold>& scaffolds, size_t siteCount,
                                          unsigned int maxHaplotype) {
    std::vector<ScaffoldColor> colors;
    // Moves forward only, so the scaffolds must arrive in ascending order of first, as
    // makeScaffolds gives them.
    size_t cursor = 0;
    for (size_t site = 0; site < siteCount; ++site) {
        std::vector<const Scaffold*> group;
        while (cursor < scaffolds.size() && scaffolds[cursor].first == int(site)) group.push_back(&scaffolds[cursor++]);
        // Support ranks scaffolds within the group that shares a first site, not across the whole
        // list. On a tie, -1 ranks last here.
        std::stable_sort(group.begin(), group.end(), [](const Scaffold* a, const Scaffold* b) {
            if (a->support != b->support) return a->support > b->support;
            return descending(a->choices, b->choices, [](int c) { return c; });
        });
        for (const Scaffold* s : group) {
            // Picks the heaviest compatible colour, the earlier one on a tie. With {0,0} seen 10
            // times, {1,1} 6 times and {-1,1} 3 times, the first two open colours and the third
            // joins {1,1}, raising it to 9. The pointer stays valid because colors grows only when
            // it is null.
            ScaffoldColor* best = nullptr;
            for (ScaffoldColor& c : colors)
                if (!conflicts(*s, c.choices) && (!best || c.weight > best->weight)) best = &c;
            if (!best) {
                colors.push_back(ScaffoldColor{s->choices, double(s->support)});
                continue;
            }
            for (size_t i = 0; i < s->choices.size(); ++i) {
                if (s->choices[i] < 0) continue;
                const int dst = best->choices[i];
                // Follows from the conflicts test above and guards the overwrite on the next line.
                VARIANT_CHECK(dst < 0 || dst == s->choices[i], "f_dst < 0 || f_dst == s.vertexInfo.scaffold[iF]");
                best->choices[i] = s->choices[i];
            }
            best->weight += s->support;
        }
    }
    // On equal weight the unknown entries now rank first, unlike in the group sort.
    std::stable_sort(colors.begin(), colors.end(), [](const ScaffoldColor& a, const ScaffoldColor& b) {
        if (a.weight != b.weight) return a.weight > b.weight;
        return descending(a.choices, b.choices, unknownHigh);
    });
    // Cut only after sorting, so the lightest colours are the ones lost.
    if (colors.size() > maxHaplotype) colors.resize(maxHaplotype);
    return colors;
}

void fillUnknownChoices(std::vector<ScaffoldColor>& colors, const std::vector<FeatureSite>& multiSites) {
    for (size_t s = 0; s < multiSites.size(); ++s) {
        int fallback = 0;
        const std::vector<Feature>& features = multiSites[s].features;
        // Visits the last index down to 1 and leaves 0 as the default. Counts {5,3,0} give
        // fallback 1. An empty list never enters the body.
        for (size_t f = features.size(); f-- > 1;) {
            if (features[f].count > 0) {
                fallback = int(f);
                break;
            }
        }
        for (ScaffoldColor& c : colors)
            if (c.choices[s] < 0) c.choices[s] = fallback;
    }
}

std::vector<ScaffoldColor> colorScaffolds(const std::vector<Scaffold>& scaffolds,
                                          const std::vector<FeatureSite>& multiSites, unsigned int maxHaplotype) {
    // Merging has to come first, because it reads -1 as free to take any feature.
    std::vector<ScaffoldColor> colors = mergeScaffolds(scaffolds, multiSites.size(), maxHaplotype);
    fillUnknownChoices(colors, multiSites);
    return colors;
}

std::string scaffoldToString(const ChoiceVector& choices, const std::vector<FeatureSite>& multiSites) {
    std::string out;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i] < 0) continue;
        const FeatureSite& site = multiSites[i];
        const std::string& text = site.features[size_t(choices[i])].seq;
        // Choice 1 at site 0, position 120, being a deletion, prints as "0:120_-+".
        out += std::to_string(i) + ":" + std::to_string(site.pos) + "_" + (text.empty() ? "-" : text) + "+";
    }
    return out;
}

using SMITHWATERMAN::appendCigar;

void applyFeature(const Feature& feature, std::string& bases, std::vector<CigarOp>& cigar) {
    const size_t n = feature.seq.size();
    bases += feature.seq;
    if (n == 0) {
        appendCigar(cigar, CIGAR_DEL, 1);
        return;
    }
    // All bases but the last are inserted before the site's own base, so "ACG" adds 2I and 1M. A
    // substitution also counts as M, since M does not imply equality.
    appendCigar(cigar, CIGAR_INS, uint32_t(n - 1));
    appendCigar(cigar, CIGAR_MATCH, 1);
}

std::unique_ptr<Haplotype> createHaplotype(const std::vector<FeatureSite>& multiSites, const ChoiceVector& choices,
                                           const std::vector<FeatureSite>& singleSites, uint32_t ws, uint32_t we,
                                           const char* ref, bool recomputeCigar) {
    std::string bases;
    std::vector<CigarOp> cigar;
    Locus cursor = ws;
    // A single-feature site differs from the reference base by selection, so the presence of one
    // already rules out the reference.
    bool isRef = singleSites.empty();
    auto put = [&](const FeatureSite& site, const Feature& feature) {
        // Enforces ascending, distinct positions. A site behind the cursor would make the unsigned
        // gap below wrap.
        VARIANT_CHECK(site.pos >= cursor && site.pos < we, "feature site outside the haplotype walk");
        // Copies the untouched reference up to the site: with ws 100, cursor 100 and a site at
        // 103, three bases and 3M go in before the feature, and the cursor moves to 104.
        bases.append(ref + (cursor - ws), site.pos - cursor);
        appendCigar(cigar, CIGAR_MATCH, site.pos - cursor);
        applyFeature(feature, bases, cigar);
        cursor = site.pos + 1;
    };
    size_t m = 0, s = 0;
    // Merges two lists that are each sorted by position, taking the smaller position next.
    while (m < multiSites.size() || s < singleSites.size()) {
        if (m < multiSites.size() && s < singleSites.size())
            VARIANT_CHECK(multiSites[m].pos != singleSites[s].pos,
                          "a position is both a multi-feature and a single-feature site");
        if (s < singleSites.size() && (m == multiSites.size() || singleSites[s].pos < multiSites[m].pos)) {
            put(singleSites[s], singleSites[s].features[0]);
            ++s;
            continue;
        }
        // An unknown or absent choice writes nothing, and the cursor stays put, so a later copy
        // brings in the reference base.
        const int c = m < choices.size() ? choices[m] : -1;
        if (c >= 0) {
            const FeatureSite& site = multiSites[m];
            const Feature& f = site.features[size_t(c)];
            if (f.seq.size() != 1 || f.seq[0] != site.refBase) isRef = false;
            put(site, f);
        }
        ++m;
    }
    bases.append(ref + (cursor - ws), we - cursor);
    appendCigar(cigar, CIGAR_MATCH, we - cursor);

    auto hap = std::make_unique<Haplotype>();
    // One extra byte for the terminator, which string::copy does not write.
    char* owned = new char[bases.size() + 1];
    bases.copy(owned, bases.size());
    owned[bases.size()] = '\0';
    hap->bases = owned;
    hap->len = bases.size();
    hap->ownsBases = true;
    hap->isRef = isRef;
    if (recomputeCigar) {
        std::vector<CigarOp> aligned;
        // The new CIGAR replaces the walk's only if it consumes the whole window and all the
        // haplotype's bases. Otherwise the walk's CIGAR, which spans both by construction, stays.
        if (computeHaplotypeCigar(ref, int32_t(we - ws), owned, int32_t(bases.size()), aligned) &&
            cigarReferenceLength(aligned) == int32_t(we - ws) && cigarQueryLength(aligned) == int32_t(bases.size()))
            cigar = std::move(aligned);
    }
    hap->cigar = std::move(cigar);
    return hap;
}
