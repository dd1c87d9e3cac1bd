/*
 * Holds the checks and edits on phase blocks and bed lists that several steps share, keeping the
 * per-variant vectors equally long and the bed entries apart.
 */
#include "algo/phaser/engine/PhaseRecords.h"

#include <cstring>

#include "base/Check.h"

namespace PHASER {

int debugLevel = 0;

void check(const PhaseBlock& pb) {
    VARIANT_CHECK(pb.s < pb.e, "s < e");
    VARIANT_CHECK(pb.rs <= pb.s, "rs <= s");
    VARIANT_CHECK(pb.re >= pb.e, "re >= e");
    VARIANT_CHECK(pb.ext_s <= pb.s, "ext_s <= s");
    VARIANT_CHECK(pb.ext_e >= pb.e, "ext_e >= e");
    VARIANT_CHECK(pb.variant_tags.size() == pb.variants.size(), "variant_tags.size() == variants.size()");
    for (const std::vector<int32_t>& hap : pb.haps)
        VARIANT_CHECK(hap.size() == pb.variants.size(), "haps[i].size() == variants.size()");
}

void trimToExtension(PhaseBlock& pb) {
    const size_t n = pb.variants.size();
    size_t a = 0;
    while (a < n && pb.variants[a].pos < pb.ext_s) ++a;
    size_t b = a + 1;
    while (b < n && pb.variants[b].pos < pb.ext_e) ++b;
    // When no variant reaches ext_s, a is n and b would be n + 1; the clamp makes the erase empty
    // the vectors.
    if (b > n) b = n;
    if (a == 0 && b == n) return;
    const auto keep = [a, b](auto& v) {
        // The tail goes first, while index b still fits.
        v.erase(v.begin() + long(b), v.end());
        v.erase(v.begin(), v.begin() + long(a));
    };
    keep(pb.variants);
    keep(pb.variant_tags);
    for (std::vector<int32_t>& hap : pb.haps) keep(hap);
}

void appendBedEntry(std::deque<PhaseBedEntry>& list, PhaseBedEntry x) {
    if (list.empty() || strcmp(list.back().contig, x.contig) != 0 || list.back().e < x.s) {
        list.push_back(x);
        return;
    }
    PhaseBedEntry& last = list.back();
    if (last.e >= x.e) return;
    // After [0, 100), an entry [80, 150) shrinks to [100, 150); equal flags extend the last entry
    // to 150, others append it.
    x.s = last.e;
    if (last.flags == x.flags)
        last.e = x.e;
    else
        list.push_back(x);
}

}  // namespace PHASER
