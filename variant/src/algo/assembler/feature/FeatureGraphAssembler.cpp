/*
 * Turns the reads over one window into candidate haplotypes and adds them, ordered, to the
 * caller's result. run collects the features at each position, splits the sites into those with
 * several features and those with one, and forms choice vectors over the former. One haplotype is
 * built per vector. Candidates gather in a local set first, so that sorting can happen before
 * anything reaches the result. The print helpers write to standard error and change no data.
 */
#include "algo/assembler/feature/FeatureGraphAssembler.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algo/assembler/feature/FeatureScaffold.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "base/Logger.h"
#include "readdata/read/ReadSegment.h"

namespace {

const Logger& featureGraphLogger() {
    // A function-local static is built on first use, and only once even when several threads
    // arrive together.
    static const Logger log("FeatureGraphAssembler");
    return log;
}

// Tested as a bit, so debug values 5 and 6 turn the listings on just as 4 does.
constexpr int DEBUG_LISTINGS = 4;

// "Features at contig:pos(ref,depth) text(count) ..." with the given counts.
void printSite(const char* label, const char* contig, const FeatureSite& site, const std::vector<int>& counts) {
    // counts runs parallel to site.features and must be at least as long. The fixed buffer takes
    // only numbers and one character, while the contig and feature texts, which have no length
    // limit, go straight into the string.
    std::string line = label;
    char buf[64];
    std::snprintf(buf, sizeof buf, ":%u(%c,%d) ", site.pos, site.refBase, site.depth);
    line += std::string(contig) + buf;
    for (size_t f = 0; f < site.features.size(); ++f) {
        const std::string& text = site.features[f].seq;
        std::snprintf(buf, sizeof buf, "(%d) ", counts[f]);
        // An empty text is a deletion and prints as "-".
        line += (text.empty() ? std::string("-") : text) + buf;
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

void printSite(const char* label, const char* contig, const FeatureSite& site) {
    std::vector<int> counts;
    for (const Feature& f : site.features) counts.push_back(f.count);
    printSite(label, contig, site, counts);
}

// Entry i belongs to window position ws + i, hence the sum in the printed position.
void printExtensions(const char* contig, uint32_t ws, const std::vector<ClipExtensionSite>& extensions) {
    for (size_t i = 0; i < extensions.size(); ++i) {
        for (const bool leading : {true, false}) {
            for (const ClipExtension& ext : leading ? extensions[i].leading : extensions[i].trailing) {
                std::string line = std::string(leading ? "leading" : "trailing") + " softclip at " + contig + ":" +
                                   std::to_string(ws + i) + " " + ext.seq + " generates ";
                for (const ClipPiece& p : ext.pieces) line += std::to_string(p.pos) + ":" + p.seq + " ";
                line += "\n";
                std::fputs(line.c_str(), stderr);
            }
        }
    }
}

// Per multi-feature site and feature, the support of the scaffolds each
// colour takes first (the first colour that does not conflict).
void printColorCoverage(const char* contig, const std::vector<FeatureSite>& multiSites,
                        const std::vector<Scaffold>& scaffolds, const std::vector<ScaffoldColor>& colors) {
    std::vector<std::vector<int>> counts;
    for (const FeatureSite& site : multiSites) counts.emplace_back(site.features.size(), 0);
    for (const Scaffold& s : scaffolds) {
        // Takes the first match in the final colour order, which need not be the colour the
        // scaffold was merged into.
        const auto c = std::find_if(colors.begin(), colors.end(),
                                    [&](const ScaffoldColor& color) { return !conflicts(s, color.choices); });
        // Happens when the cut to maxHaplotype removed the colours this scaffold agrees with.
        if (c == colors.end()) continue;
        for (size_t i = 0; i < s.choices.size(); ++i)
            if (s.choices[i] >= 0) counts[i][size_t(s.choices[i])] += s.support;
    }
    std::fputs("Features covered by color:\n", stderr);
    for (size_t i = 0; i < multiSites.size(); ++i) printSite("Features at ", contig, multiSites[i], counts[i]);
}

// Integer keys make nearly equal scores tie and still give the sort a consistent order, which a
// tolerance test would not. For example 3.0000004 and 3.0 both become 3000000, and the next
// criterion decides.
int64_t scoreKey(double score) {
    return int64_t(std::trunc(score * 1000000.0));
}

}  // namespace

void sortFeatureCandidates(std::vector<Haplotype*>& haplotypes) {
    std::stable_sort(haplotypes.begin(), haplotypes.end(), [](const Haplotype* a, const Haplotype* b) {
        if (a->isRef != b->isRef) return a->isRef;
        const int64_t sa = scoreKey(a->score), sb = scoreKey(b->score);
        if (sa != sb) return sa > sb;
        if (a->len != b->len) return a->len < b->len;
        // The lengths are equal here, so one length bounds both buffers. Two empty sequences skip
        // memcmp and count as equal.
        return a->len && std::memcmp(a->bases, b->bases, a->len) < 0;
    });
}

void FeatureGraphAssembler::run(const Haplotype& refHaplotype, const std::vector<ReadSegment>& segs,
                                AssemblyResultSet& result) const {
    const FeatureGraphParam& p = *params_;
    const bool listings = debugFlags_ & DEBUG_LISTINGS;
    const uint32_t ws = uint32_t(refHaplotype.loc.start), we = uint32_t(refHaplotype.loc.end);
    // The empty string stands in for a null name because the print helpers build a std::string
    // from it.
    const char* contig = refHaplotype.loc.contigName ? refHaplotype.loc.contigName : "";
    const char* ref = refHaplotype.bases;

    // Holding the reference first means a candidate with the same bases is refused as a duplicate.
    AssemblyResultSet own;
    own.add(&refHaplotype);

    std::vector<FeatureSite> sites;
    std::vector<SoftClipSite> clipSites;
    collectFeatures(ws, we, segs, ref, sites, clipSites, p.minBaseQual, p.extendSoftclip, p.minReadLength,
                    p.minMapQual);
    // Stays empty when soft clips are off, and collectScaffolds tests for that before indexing it.
    std::vector<ClipExtensionSite> extensions;
    if (p.extendSoftclip) handleSoftClips(ws, we, ref, clipSites, sites, extensions, p.extendSoftclipThresh);
    std::vector<FeatureSite> multiSites, singleSites;
    selectFeatureSites(sites, multiSites, singleSites, p);
    if (listings) {
        if (p.extendSoftclip) printExtensions(contig, ws, extensions);
        for (const FeatureSite& s : multiSites) printSite("Features at ", contig, s);
        for (const FeatureSite& s : singleSites) printSite("Single Features at ", contig, s);
    }

    // Choice vectors with their scores.
    std::vector<std::pair<ChoiceVector, double>> candidates;
    const size_t m = multiSites.size();
    if (m == 0) {
        // One empty choice vector still yields one haplotype, which carries the single-feature
        // sites. Without such sites it equals the reference window.
        candidates.emplace_back(ChoiceVector(), 0.0);
    } else if (m == 1) {
        // With one site there is nothing to link, so each feature becomes a candidate with score
        // 0, and maxHaplotype does not apply.
        for (size_t f = 0; f < multiSites[0].features.size(); ++f) candidates.emplace_back(ChoiceVector{int(f)}, 0.0);
    } else {
        // From two sites on, reads decide which features go together. If no scaffold survives,
        // there are no candidates and the reference stands alone.
        ScaffoldMap map;
        collectScaffolds(ws, we, segs, p.minBaseQual, multiSites, extensions, map, p.minScaffoldSupport,
                         p.extendSoftclip, p.minReadLength, p.minMapQual);
        if (listings)
            for (const auto& [choices, n] : map)
                std::fprintf(stderr, "%s(%d)\n", scaffoldToString(choices, multiSites).c_str(), n);
        const std::vector<Scaffold> scaffolds = makeScaffolds(map);
        std::vector<ScaffoldColor> colors = mergeScaffolds(scaffolds, m, p.maxHaplotype);
        // Must come before the two steps below: filled-in choices could conflict with scaffolds
        // that the open entries allowed, and the loop after that moves the choice vectors away.
        if (debugFlags_) printColorCoverage(contig, multiSites, scaffolds, colors);
        fillUnknownChoices(colors, multiSites);
        // The colour's weight becomes the haplotype's score, so a colour backed by 12 reads scores
        // 12.
        for (ScaffoldColor& c : colors) candidates.emplace_back(std::move(c.choices), c.weight);
        if (listings) {
            char buf[2048];
            std::snprintf(buf, sizeof buf, "%lu features, %lu scaffolds, %lu colors", (unsigned long)m,
                          (unsigned long)scaffolds.size(), (unsigned long)candidates.size());
            featureGraphLogger().info(buf);
        }
    }
    for (const auto& [choices, score] : candidates) {
        std::unique_ptr<Haplotype> hap =
            createHaplotype(multiSites, choices, singleSites, ws, we, ref, p.recomputeCigar);
        // createHaplotype leaves the location empty, so the window is set here, with the original
        // contig pointer rather than the printable one.
        hap->loc = GenomeLoc{int32_t(ws), int32_t(we), refHaplotype.loc.contigName};
        hap->score = score;
        if (listings) std::fprintf(stderr, "haplotype: %s \n", hap->toString(true).c_str());
        // hap is destroyed at the end of the round, so later steps go through own.haplotypes.
        own.add(hap.get());
    }
    if (listings) std::fprintf(stderr, "total haplotype: %d \n", int(own.haplotypes.size()));

    // Sorts a copy of the pointer list. own has to live until the last add below has run.
    std::vector<Haplotype*> ordered = own.haplotypes;
    sortFeatureCandidates(ordered);
    for (const Haplotype* h : ordered) result.add(h);
    if (listings) {
        std::fprintf(stderr, "select %d haplotypes\n", int(result.haplotypes.size()));
        for (size_t i = 0; i < result.haplotypes.size(); ++i)
            std::fprintf(stderr, "haplotype %d : %s \n", int(i), result.haplotypes[i]->toString(true).c_str());
    }
}
