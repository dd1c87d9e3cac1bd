#pragma once
// Read scaffolds and colours of the feature-graph assembler: per read, the
// feature it shows at each multi-feature site (its choice vector); identical
// vectors counted as scaffolds; scaffolds merged greedily, heaviest first,
// into colours, each one candidate haplotype weighted by its reads; and the
// haplotype built from one set of choices.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/feature/SoftClipExtension.h"
#include "readdata/bam/BamRecord.h"

class Haplotype;

// One entry per multi-feature site: a feature index, or -1 when unknown.
using ChoiceVector = std::vector<int>;

// Ascending at the first difference, -1 above every feature index.
struct ChoiceLess {
    bool operator()(const ChoiceVector& a, const ChoiceVector& b) const;
};
using ScaffoldMap = std::map<ChoiceVector, int, ChoiceLess>;

struct Scaffold {
    ChoiceVector choices;
    int support = 0;
    int first = 0;  // first known entry (the length when none)
    int end = 1;    // one past the last known entry (1 when none)
};

struct ScaffoldColor {
    ChoiceVector choices;
    double weight = 0;
};

// Counts the choice vectors of the reads that take part (consecutive
// segments of one read fill one vector) into `scaffolds`, then drops the
// vectors shown by fewer than minScaffoldSupport reads.
void collectScaffolds(uint32_t ws, uint32_t we, const std::vector<ReadSegment>& segs, int minBaseQual,
                      const std::vector<FeatureSite>& multiSites, const std::vector<ClipExtensionSite>& extensions,
                      ScaffoldMap& scaffolds, int minScaffoldSupport, bool extendSoftclip, int minReadLength,
                      int minMapQual);

// The map's entries in map order.
std::vector<Scaffold> makeScaffolds(const ScaffoldMap& map);

// True when some site both know differs.
bool conflicts(const Scaffold& s, const ChoiceVector& color);

// The scaffolds merged into colours: heaviest first, cut to maxHaplotype.
// Unknown entries are left -1 (fillUnknownChoices completes them).
std::vector<ScaffoldColor> mergeScaffolds(const std::vector<Scaffold>& scaffolds, size_t siteCount,
                                          unsigned int maxHaplotype);
// Each -1 takes its site's default: the highest feature index with a
// positive count (0 when only the first has one).
void fillUnknownChoices(std::vector<ScaffoldColor>& colors, const std::vector<FeatureSite>& multiSites);
// mergeScaffolds, then fillUnknownChoices.
std::vector<ScaffoldColor> colorScaffolds(const std::vector<Scaffold>& scaffolds,
                                          const std::vector<FeatureSite>& multiSites, unsigned int maxHaplotype);

// "<site>:<pos>_<text>+" per known choice ("-" for an empty text).
std::string scaffoldToString(const ChoiceVector& choices, const std::vector<FeatureSite>& multiSites);

// Appends one feature to the haplotype being built: a deletion (empty), a
// base (M) or inserted bases followed by a base (I then M), merging runs.
void applyFeature(const Feature& feature, std::string& bases, std::vector<CigarOp>& cigar);

// The window's reference [ws, we) (`ref`) with the chosen feature at every
// multi-feature site (-1 keeps the reference) and the single feature at
// every single-feature site. With recomputeCigar the CIGAR comes from an
// alignment against the window when that covers the whole window, otherwise
// from the walk. The location is left empty and the score 0.
std::unique_ptr<Haplotype> createHaplotype(const std::vector<FeatureSite>& multiSites, const ChoiceVector& choices,
                                           const std::vector<FeatureSite>& singleSites, uint32_t ws, uint32_t we,
                                           const char* ref, bool recomputeCigar);
