/*
 * Reduces each added site to a haplotype set plus a sign, then compares the sets pairwise to form
 * phase groups. add must run once per site, directly after its record is appended, and phase runs
 * after the last add. The sets and signed record numbers kept by add are the only link between the
 * two steps, and phase uses those numbers to find the records it writes to.
 */
#include "algo/vcall/annotator/Phaser.h"

#include <algorithm>
#include <cstdlib>

#include "readdata/vcf/VCFRecord.h"

namespace {

// <NON_REF> as text or as its one-byte code.
bool isNonRef(const std::string& alt) {
    return alt == "<NON_REF>" || (alt.size() == 1 && alt[0] == symbolicAlleleCode("<NON_REF>", 9)[0]);
}

bool emptySet(const std::vector<bool>& set) {
    return std::find(set.begin(), set.end(), true) == set.end();
}

}  // namespace

const AnnotationDef PhaserAnnotator::DEFS[] = {
    {ANNOTATION_FORMAT, "PGT", "1", "String",
     "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation to "
     "one another\""},
    {ANNOTATION_FORMAT, "PID", "1", "String",
     "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) "
     "connects records within a phasing group\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

BuggyPhaser::BuggyPhaser(int32_t hapCount, int32_t refHap, std::vector<VCFRecord>* records)
    : hapCount(hapCount), refHap(refHap), records(records), workSet(size_t(std::max(hapCount, 0)), false) {}

void BuggyPhaser::add(const std::vector<std::string>& alts, const std::vector<std::vector<int32_t>>& alleleHaps) {
    int32_t chosen = -1;
    for (size_t k = 0; k < alts.size(); ++k) {
        if (alts[k].empty() || isNonRef(alts[k])) continue;
        if (chosen >= 0) return;
        chosen = int32_t(k);
    }
    if (chosen < 0 || size_t(chosen) + 1 >= alleleHaps.size()) return;
    const std::vector<int32_t>& carriers = alleleHaps[size_t(chosen) + 1];
    // The lowest haplotype index that is not the reference serves as the yardstick for the sign.
    const int32_t firstNonRef = refHap == 0 ? 1 : 0;
    const bool positive = std::find(carriers.begin(), carriers.end(), firstNonRef) != carriers.end();
    // If the yardstick haplotype carries the ALT, the set holds the non-carriers, otherwise the
    // carriers. Complementary sites thus end with equal sets and opposite signs. With 4 haplotypes
    // and reference 0, carriers {1, 2} give {3} with plus, and carriers {3} give {3} with minus.
    std::vector<bool> set(size_t(std::max(hapCount, 0)), positive);
    for (int32_t h : carriers)
        if (h >= 0 && h < hapCount) set[size_t(h)] = !positive;
    if (refHap >= 0 && refHap < hapCount) set[size_t(refHap)] = false;
    siteSets.push_back(std::move(set));
    // The count after the append is the record's 1-based number. Starting at 1 matters, since 0
    // could not carry a sign.
    const int32_t n = int32_t(records->size());
    siteRecords.push_back(positive ? n : -n);
}

void BuggyPhaser::phase(const char* sample) {
    std::fill(workSet.begin(), workSet.end(), false);
    const size_t sites = siteSets.size();
    // 0 means ungrouped; otherwise the magnitude is the group number and the sign the orientation
    // within it.
    std::vector<int32_t> group(sites, 0);
    int32_t groups = 0;
    for (size_t i = 0; i < sites; ++i) {
        for (size_t j = i + 1; j < sites; ++j) {
            const bool iEmpty = emptySet(siteSets[i]), jEmpty = emptySet(siteSets[j]);
            const bool same = siteSets[i] == siteSets[j];
            const bool sameSign = (siteRecords[i] > 0) == (siteRecords[j] > 0);
            bool inPhase;
            // An empty set, such as that of an ALT on every non-reference haplotype, is in phase
            // with any site.
            if (iEmpty || jEmpty || (same && sameSign))
                inPhase = true;
            else if (same)
                inPhase = false;
            else
                continue;
            if (group[i] == 0 && group[j] == 0) {
                group[i] = ++groups;
                group[j] = inPhase ? groups : -groups;
            } else if (group[i] == 0) {
                return;  // the later site is grouped, the earlier one not: the region stays unphased
            } else if (group[j] == 0) {
                // The new member's sign is relative to site i: opposite phase to a site in group
                // -2 gives 2. Pairs already grouped are left as they are.
                group[j] = inPhase ? group[i] : -group[i];
            }
        }
    }
    for (int32_t k = 1; k <= groups; ++k) {
        std::string id;
        int32_t firstPos = -1, lastPos = -1;
        for (size_t s = 0; s < sites; ++s) {
            if (std::abs(group[s]) != k) continue;
            VCFRecord& record = (*records)[size_t(std::abs(siteRecords[s])) - 1];
            if (firstPos < 0) {
                firstPos = record.pos;
                // The group's first site names it: position 999, REF A and ALT G give "1000_A_G".
                id = std::to_string(uint32_t(record.pos) + 1) + "_" + alleleText(record.ref) + "_" +
                     (record.alts.empty() ? std::string() : alleleText(record.alts[0]));
            }
            lastPos = record.pos;
            record.setFormat(sample, "PID", "%s", id.c_str());
            record.setFormat(sample, "PGT", "%s", group[s] > 0 ? "0|1" : "1|0");
            if (writePS) record.setFormat(sample, "PS", "%u", uint32_t(firstPos) + 1);
        }
        // Sites at 100 and 150 add 50.
        phasedSpan += lastPos - firstPos;
    }
}
