#include "algo/onco/kelvano/TNPhaser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "readdata/vcf/VCFRecord.h"

namespace {

// A segment supports every haplotype within this of its best value.
constexpr double SUPPORT_TOLERANCE = 1e-6;

// The greedy cover of selectHaplotypes: the support left of every
// haplotype, the segments each one holds, the haplotypes each segment
// supports.
struct HaplotypeCover {
    std::vector<int> support;
    std::vector<std::vector<int>> hapSegments;
    std::vector<std::vector<int>> segmentHaps;
    std::vector<bool> covered;

    // Flags `h` and takes its uncovered segments' support from every
    // haplotype not flagged yet.
    void take(int h, std::vector<int>& flags) {
        flags[size_t(h)] = 1;
        for (int s : hapSegments[size_t(h)]) {
            if (covered[size_t(s)]) continue;
            for (int j : segmentHaps[size_t(s)])
                if (!flags[size_t(j)]) --support[size_t(j)];
            covered[size_t(s)] = true;
        }
    }
};

}  // namespace

void selectHaplotypes(int nSegments, int nHaps, const double* likelihoods, std::vector<int>& hapFlags, int minSupport) {
    if (nHaps <= 0 || nSegments < 0) return;
    const size_t haps = size_t(nHaps);
    hapFlags.resize(haps, 0);
    HaplotypeCover cover;
    cover.support.assign(haps, 0);
    cover.hapSegments.assign(haps, {});
    cover.segmentHaps.assign(size_t(nSegments), {});
    cover.covered.assign(size_t(nSegments), false);
    std::vector<int> unique(haps, 0);

    // 1. Support: every haplotype within the tolerance of the segment's best.
    for (int s = 0; s < nSegments; ++s) {
        const double* row = likelihoods + size_t(s) * haps;
        if (std::isnan(row[0])) continue;
        double m = row[0];
        size_t h = 0;
        for (size_t j = 1; j < haps; ++j)
            if (row[j] > m) {
                m = row[j];
                h = j;
            }
        for (size_t j = 0; j < haps; ++j) {
            if (!(row[j] > m - SUPPORT_TOLERANCE)) continue;
            cover.hapSegments[j].push_back(s);
            cover.segmentHaps[size_t(s)].push_back(int(j));
            ++cover.support[j];
        }
        if (cover.segmentHaps[size_t(s)].size() == 1) ++unique[h];
    }

    // 2. Haplotypes enough segments need alone.
    for (size_t i = 0; i < haps; ++i)
        if (unique[i] >= minSupport) cover.take(int(i), hapFlags);

    // 3. The best-supported rest while its support reaches the minimum.
    for (;;) {
        int best = -1;
        for (size_t i = 0; i < haps; ++i)
            if (!hapFlags[i] && (best < 0 || cover.support[i] > cover.support[size_t(best)])) best = int(i);
        if (best < 0 || cover.support[size_t(best)] < minSupport) break;
        cover.take(best, hapFlags);
    }
}

BuggyTNPhaser::BuggyTNPhaser(const std::vector<Allele>& haplotypeSeqs, std::vector<VCFRecord>& records,
                             const std::vector<int>& hapFlags)
    : haplotypeSeqs(haplotypeSeqs), records(records), hapFlags(hapFlags) {}

void BuggyTNPhaser::add(const std::vector<Allele>& siteAlts, const std::vector<std::vector<int32_t>>& alleleHaplotypes,
                        bool germlineRisk) {
    // 1. One kept ALT (several only without germline risk: the first counts).
    int32_t kept = 0, allele = -1;
    for (size_t j = 0; j < siteAlts.size(); ++j) {
        if (siteAlts[j].len == 0) continue;
        if (allele < 0) allele = int32_t(j);
        ++kept;
    }
    if (kept == 0 || (kept != 1 && germlineRisk)) return;
    if (size_t(allele) + 1 >= alleleHaplotypes.size()) return;

    // 2. The anchor: the first flagged haplotype other than the reference.
    const int32_t nHaps = int32_t(haplotypeSeqs.size());
    const auto flagged = [&](int32_t h) { return size_t(h) < hapFlags.size() && hapFlags[size_t(h)] != 0; };
    int32_t b = nHaps;
    for (int32_t h = 0; h < nHaps; ++h)
        if (h != refHap && flagged(h)) {
            b = h;
            break;
        }

    // 3-4. The key: the flagged haplotypes that differ from b about the ALT.
    const std::vector<int32_t>& carriers = alleleHaplotypes[size_t(allele) + 1];
    const bool carriedByB = std::find(carriers.begin(), carriers.end(), b) != carriers.end();
    workKey.assign(size_t(nHaps), carriedByB);
    for (int32_t h : carriers)
        if (h >= 0 && h < nHaps) workKey[size_t(h)] = !carriedByB;
    for (int32_t h = 0; h < nHaps; ++h)
        if (!flagged(h)) workKey[size_t(h)] = false;

    // 5. The call: its key, its record (the last one) and its risk bit.
    keys.push_back(workKey);
    const int32_t id = int32_t(records.size());
    ids.push_back(carriedByB ? id : -id);
    germlineRisks.push_back(germlineRisk);
}

void BuggyTNPhaser::phase(const char* sampleName) {
    // 1-2. Calls by key, germline-risk calls apart; a key they hold is theirs.
    using Groups = std::map<std::vector<bool>, std::vector<int32_t>>;
    Groups risky, others;
    for (size_t c = 0; c < keys.size(); ++c) {
        if (std::find(keys[c].begin(), keys[c].end(), true) == keys[c].end()) continue;
        (germlineRisks[c] ? risky : others)[keys[c]].push_back(ids[c]);
    }
    std::vector<const std::vector<int32_t>*> sets;
    for (const auto& [key, group] : risky) sets.push_back(&group);
    for (const auto& [key, group] : others)
        if (!risky.count(key)) sets.push_back(&group);

    // 3. Every set of two or more calls, named after its first record.
    for (const std::vector<int32_t>* set : sets) {
        if (set->size() < 2) continue;
        const int32_t f = set->front();
        const VCFRecord& first = records[size_t(std::abs(f)) - 1];
        std::string name = std::to_string(uint32_t(first.pos) + 1) + "_" + alleleText(first.ref) + "_" +
                           (first.alts.empty() ? std::string() : alleleText(first.alts[0]));
        for (int32_t g : *set) {
            VCFRecord& record = records[size_t(std::abs(g)) - 1];
            record.setFormat(sampleName, "PID", "%s", name.c_str());
            record.setFormat(sampleName, "PGT", "%s", (g > 0) == (f > 0) ? "0|1" : "1|0");
        }
        phaseSpan += records[size_t(std::abs(set->back())) - 1].pos - first.pos;
    }
}
