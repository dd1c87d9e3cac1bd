#pragma once
// Site features of the feature-graph assembler: per reference position of a
// window, the distinct things the reads show there (a base, a deletion, or
// inserted bases followed by a base) with their read counts; the
// soft-clipped read ends met at each position; and the selection of the
// positions where the reads disagree with the reference. Everything belongs
// to one assembler run on one thread; reads are referenced, not owned.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algo/assembler/feature/FeatureGraphParam.h"

class Read;
struct ReadSegment;

using Locus = uint32_t;

struct Feature {
    std::string seq;  // one base; empty: deleted; longer: inserted bases and the base
    int count = 0;
};

struct FeatureSite {
    Locus pos = 0;
    char refBase = 'N';
    int depth = 0;                  // observations recorded
    std::vector<Feature> features;  // in order of first record
    std::map<std::string, int> featureIndex;

    // Adds `weight` to the feature `text` (appended when new); depth grows by 1.
    void addFeature(const std::string& text, int weight);
    // Index of the feature `text`, or -1.
    int find(const std::string& text) const;
};

// Clip keys: longest first, equal lengths bytewise.
struct ClipKeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using ClipReadMap = std::map<std::string, std::vector<const Read*>, ClipKeyLess>;

struct SoftClipSite {
    ClipReadMap leading;   // key read outward from the alignment (reversed)
    ClipReadMap trailing;  // key in read order; the site is the one after the last aligned base
};

// The read filter of the feature passes: length, mapping quality, badmate
// flag and overlap with [ws, we).
bool featureSegmentTakesPart(const ReadSegment& seg, uint32_t ws, uint32_t we, int minReadLength, int minMapQual);

// Callbacks of walkSegmentFeatures: a text recorded at a position, and a
// soft clip met at its alignment edge (read offsets [first, end)).
using FeatureRecorder = std::function<void(Locus pos, const std::string& text)>;
using ClipRecorder = std::function<void(bool leading, Locus pos, int32_t first, int32_t end)>;

// Walks the segment's aligned, inserted and deleted bases over the window
// and records one text per position: good bases (quality above
// minBaseQual), insertions as the prefix of the next position's text, empty
// text for deletions. Soft clips go to `onClip` when it is set.
void walkSegmentFeatures(const ReadSegment& seg, uint32_t ws, uint32_t we, int minBaseQual,
                         const FeatureRecorder& record, const ClipRecorder& onClip);

// Sizes `sites` and `clipSites` to the window and runs the read pass over
// the segments that take part; `ref` holds the window's we - ws bases.
void collectFeatures(uint32_t ws, uint32_t we, const std::vector<ReadSegment>& segs, const char* ref,
                     std::vector<FeatureSite>& sites, std::vector<SoftClipSite>& clipSites, int minBaseQual,
                     bool extendSoftclip, int minReadLength, int minMapQual);

// Keeps the features that pass the support thresholds; sites with two or
// more go to `multiSites`, sites with one that is not the reference base to
// `singleSites`, both in window order.
void selectFeatureSites(const std::vector<FeatureSite>& sites, std::vector<FeatureSite>& multiSites,
                        std::vector<FeatureSite>& singleSites, const FeatureGraphParam& params);
