/*
 * Decides, locus by locus over a stretch, whether the tumor reads show enough evidence to be worth
 * assembling. All steps share one set of tables: they are reset for the stretch, filled read by
 * read, condensed into one best alternative allele per sample and locus, and finally turned into
 * status bits. That order is required, as each step reads what the previous one left. Tumor
 * observations are kept singly because the log odds need each quality, while the normal is held as
 * counts and sums. The pileup dump and the distant-mate filter work on reads alone, without these
 * tables.
 */
#include "algo/onco/ravozazoziri2/RAvozazoziri2Loci.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "algo/onco/ravozazoziri2/SomaticLikelihoodModel.h"
#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"
#include "readdata/read/PileupWindow.h"
#include "readdata/reference/BaseCode.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

const uint32_t INDEL_KINDS = ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL;
// Insertions have no entry of their own; they are noticed through the kind of block that follows a
// base.
const uint32_t PILEUP_KINDS = ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL;

// Before the cap, 1 base gives 30 and 3 bases give 50. The 64-bit product keeps a very large
// length from wrapping around below the cap.
int32_t indelQual(uint32_t length) {
    return int32_t(std::min<uint64_t>(10 * uint64_t(length) + 20, OBS_INDEL_QUAL_CAP));
}

// The mate's extent is estimated from this read's length: a mate starting at 1000 and a read of
// 150 bases give [1000, 1150). Unpaired reads, unmapped mates and mates on another contig count as
// no overlap.
bool insideMateSpan(const Read& read, uint32_t pos) {
    if (!(read.flag & BAM_FPAIRED) || (read.flag & BAM_FMUNMAP) || read.mateTid != read.tid) return false;
    return pos >= read.mateStart && uint64_t(pos) < uint64_t(read.mateStart) + uint64_t(read.length);
}

}  // namespace

void RaviLociTables::reset(uint32_t start, uint32_t n) {
    from = start;
    window.reset(start, start + n);
    tumor.assign(n, LocusAlleleEvidence{});
    normal.assign(n, LocusAlleleEvidence{});
    status.assign(n, 0);
    tumorObservations.clear();
    normalCount.assign(size_t(n) * OBS_CODES, 0);
    normalQualSum.assign(size_t(n) * OBS_CODES, 0);
}

// Adds one read to the tables; ref[0] must be the base at t.from. Depth grows for every entry,
// before the quality tests, so a low-quality mismatch still counts as a non-alternative read later
// on.
void collectReadObservations(const Read& read, bool tumor, const char* ref, RaviLociTables& t) {
    const uint32_t from = t.from;
    const uint8_t* quals = read.getQual();
    std::vector<LocusAlleleEvidence>& evidence = tumor ? t.tumor : t.normal;
    const auto observe = [&](uint32_t pos, int32_t code, int32_t qual) {
        const uint32_t i = pos - from;
        if (tumor) {
            t.tumorObservations.emplace_back(i, observationWord(code, qual));
        } else {
            ++t.normalCount[size_t(i) * OBS_CODES + size_t(code)];
            t.normalQualSum[size_t(i) * OBS_CODES + size_t(code)] += qual;
        }
    };
    const auto qualAt = [&](int32_t offset) {
        // Yields 0 outside the read or without qualities, which fails the neighbour tests at clip
        // edges.
        return quals && offset >= 0 && offset < read.length ? int32_t(quals[offset]) : 0;
    };
    t.window.forEachEntry(read, PILEUP_KINDS, [&](const PileupEntry& e) {
        const uint32_t x = e.position;
        ++evidence[x - from].depth;
        if (e.deletion) {
            observe(x, OBS_INDEL, indelQual(e.opLength));
            return;
        }
        // The base before an insertion or a deletion stands for the gap.
        if (e.after & INDEL_KINDS) {
            observe(x, OBS_INDEL, indelQual(e.afterLength));
            return;
        }
        const int32_t q = e.quality;
        // Both the aligned base and the first clipped base must reach the minimum quality. If
        // either falls short, the entry goes on to the ordinary base comparison instead of being
        // dropped.
        if (e.after == ALIGN_BLOCK_SOFT_CLIP && q >= OBS_MIN_BASE_QUAL && qualAt(e.offset + 1) >= OBS_MIN_BASE_QUAL) {
            observe(x, OBS_INDEL, OBS_CLIP_QUAL);
            return;
        }
        if (e.before == ALIGN_BLOCK_SOFT_CLIP && q >= OBS_MIN_BASE_QUAL && qualAt(e.offset - 1) >= OBS_MIN_BASE_QUAL) {
            observe(x, OBS_INDEL, OBS_CLIP_QUAL);
            return;
        }
        if (e.base == ref[x - from] || q < OBS_MIN_BASE_QUAL) return;
        const int32_t code = baseCode(e.base);
        int32_t qual = q;
        // The cap applies where the mate may show the same base of the fragment a second time, and
        // it comes before the bonus, so a capped base still gains the bonus. Codes of 4 and above
        // keep the plain quality.
        if (code < 4) qual = (insideMateSpan(read, x) ? std::min(q, OBS_OVERLAP_QUAL_CAP) : q) + OBS_QUAL_BONUS;
        observe(x, code, qual);
    });
}

void summarizeLoci(RaviLociTables& t, bool tablePsi) {
    const uint32_t n = t.size();
    // The tumor observations grouped by locus, read order kept.
    std::vector<uint32_t> first(size_t(n) + 1, 0);
    // A counting sort: loci with 2, 0 and 3 observations give first = 0, 2, 2, 5, so locus i owns
    // words[first[i]] up to words[first[i + 1]]. The filling advances a copy, since the loop below
    // still needs the starts.
    for (const auto& [i, word] : t.tumorObservations) ++first[i + 1];
    for (uint32_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<uint32_t> words(t.tumorObservations.size());
    {
        std::vector<uint32_t> fill(first.begin(), first.end() - 1);
        for (const auto& [i, word] : t.tumorObservations) words[fill[i]++] = word;
    }
    const auto psi = [tablePsi](int32_t k) {
        return tablePsi ? digammaOfCountPlusOne(uint32_t(k)) : digamma(double(k) + 1);
    };
    for (uint32_t i = 0; i < n; ++i) {
        LocusAlleleEvidence& e = t.tumor[i];
        int32_t count[OBS_CODES] = {}, sum[OBS_CODES] = {};
        for (uint32_t k = first[i]; k < first[i + 1]; ++k) {
            const int32_t code = int32_t(words[k] >> 16);
            ++count[code];
            sum[code] += int32_t(words[k] & 0xFFFF);
        }
        // The best allele is the one with the largest quality sum, not the largest count; a tie
        // goes to the lower code. Without observations this stays at code 0 with count 0, and the
        // block below is skipped.
        int32_t best = 0;
        for (int32_t c = 1; c < OBS_CODES; ++c)
            if (sum[c] > sum[best]) best = c;
        e.altCode = best;
        e.altCount = count[best];
        if (e.altCount > 0 && e.depth > 0) {
            const int32_t nRef = std::max(e.depth - e.altCount, 0);
            // R weighs reference against alternative support; with 8 and 2 reads it is exp(psi(8)
            // - psi(2)) = exp(1.218), about 3.38.
            const double R = std::exp(psi(nRef) - psi(e.altCount));
            // This is the log of the beta function B(nRef + 1, altCount + 1): for 8 and 2 reads,
            // ln(8! * 2! / 11!) = ln(1/495), about -6.2.
            e.betaLogTerm = lnGamma(nRef + 1.0) + lnGamma(e.altCount + 1.0) - lnGamma(nRef + e.altCount + 2.0);
            for (uint32_t k = first[i]; k < first[i + 1]; ++k) {
                if (int32_t(words[k] >> 16) != best) continue;
                const int32_t q = int32_t(words[k] & 0xFFFF);
                const double err = std::pow(10.0, -q / 10.0);
                // z is the weight given to the read as a true alternative. With R = 3.38 and
                // quality 20, err is 0.01 and z = 0.99 / (0.99 + 0.0338), about 0.967; more
                // reference reads raise R and lower z.
                const double z = (1 - err) / (1 - err + R * err);
                const double v = z * (1 - z);
                // A rational approximation of the binary entropy of z in natural logs: at z = 0.5,
                // v is 0.25 and the term 0.6875, against ln 2 = 0.693.
                e.entropySum += v * (11 + 33 * v) / (2 + 20 * v);
                e.readLogTerm += z * (std::log(1 - err) - std::log(err));
                e.altQualSum += q;
            }
        }
        LocusAlleleEvidence& m = t.normal[i];
        const int32_t* nc = &t.normalCount[size_t(i) * OBS_CODES];
        const int32_t* ns = &t.normalQualSum[size_t(i) * OBS_CODES];
        int32_t nb = 0;
        // The normal follows the same choice and tie rule, so its allele code can be compared with
        // the tumor's.
        for (int32_t c = 1; c < OBS_CODES; ++c)
            if (ns[c] > ns[nb]) nb = c;
        m.altCode = nb;
        m.altCount = nc[nb];
        m.altQualSum = ns[nb];
    }
}

double tumorLociLod(const LocusAlleleEvidence& e) {
    // The three terms are natural logs; the factor turns their sum into log10, the unit of
    // minInitTumorLod.
    return (e.betaLogTerm + e.readLogTerm + e.entropySum) * LOG10_E;
}

double germlineAlleleFrequency(const char* info) {
    const char* p = info;
    while (p && *p) {
        const char* end = strchr(p, ';');
        // Compared only at the start of a field, so a key such as MAF= does not match. atof stops
        // at the first comma: AF=0.01,0.2 gives 0.01. A null text or a missing key gives 0.
        if (strncmp(p, "AF=", 3) == 0) return atof(p + 3);
        p = end ? end + 1 : nullptr;
    }
    return 0.0;
}

// Needs summarizeLoci to have run. The tests go in sequence and the first one that fails sets its
// bit and ends the locus, so a status names one reason; a low byte of 0 means active.
void checkActiveLoci(RaviLociTables& t, const ActiveLociSettings& s, VCFCache* germline,
                     const std::vector<std::unique_ptr<VCFCache>>& pons) {
    std::vector<VCFCache::Event*> events;
    for (uint32_t i = 0; i < t.size(); ++i) {
        const uint32_t pos = t.from + i;
        const int P = int(pos + 1);
        const LocusAlleleEvidence& e = t.tumor[i];
        uint32_t& status = t.status[i];
        if (e.depth == 0) {
            status |= RAVO_NO_TUMOR_READ;
            continue;
        }
        const double lod = tumorLociLod(e);
        if (s.report)
            fprintf(stderr, "At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f\n", P,
                    e.altCount, e.depth - e.altCount, e.altQualSum, lod * LN_10);
        if (lod < s.minInitTumorLod) {
            status |= RAVO_LOW_LOD;
            if (s.report)
                fprintf(stderr, "Locus %d is not active due to tumorLod(%.6f) < %.6f\n", P, lod * LN_10,
                        s.minInitTumorLod * LN_10);
            continue;
        }
        if (!s.tumorNormal && germline) {
            events.clear();
            germline->query(pos, pos + 1, events);
            for (const VCFCache::Event* event : events) {
                // The sign is tested first, because a negative position would become a huge
                // unsigned number in the cast.
                if (event->pos < 0 || uint32_t(event->pos) > pos || event->end <= int32_t(pos)) continue;
                const double af = germlineAlleleFrequency(event->column(VcfEvent::INFO));
                if (af > s.maxGermlineAf) {
                    status |= RAVO_GERMLINE;
                    if (s.report)
                        fprintf(stderr, "Locus %d is not active due to germline af %.6f > %.6f \n", P, af,
                                s.maxGermlineAf);
                    break;
                }
            }
            if (status & 0xFF) continue;
        }
        if (s.tumorNormal) {
            const LocusAlleleEvidence& m = t.normal[i];
            if (s.report)
                fprintf(stderr, "At locus %d normalAltCount=%d normalQualSum=%d\n", P, m.altCount, m.altQualSum);
            const double share = RAVO_NORMAL_ALT_SHARE * m.depth;
            // All three conditions must hold, with strict comparisons: the normal's best allele is
            // the tumor's, its count exceeds the share of the depth, and its quality sum passes
            // the threshold. A different allele in the normal does not silence the locus.
            if (m.altCode == e.altCode && m.altCount > share && m.altQualSum > RAVO_NORMAL_QUAL_SUM) {
                status |= RAVO_NORMAL_ALT;
                if (s.report)
                    fprintf(stderr,
                            "Locus %d is not active due to normalAltCount(%d) > %.6f && normalQualSum %d > %d\n", P,
                            m.altCount, share, m.altQualSum, RAVO_NORMAL_QUAL_SUM);
                continue;
            }
        }
        if (!s.callPonSites) {
            for (const auto& pon : pons) {
                events.clear();
                pon->query(pos, pos + 1, events);
                // Any panel event overlapping the position is enough here, even one that starts
                // earlier.
                if (events.empty()) continue;
                status |= RAVO_PON;
                if (s.report) fprintf(stderr, "Locus %d is not active due to pon\n", P);
                break;
            }
        }
        if (!(status & 0xFF) && s.report) fprintf(stderr, "Locus %d is active\n", P);
    }
}

void dumpPileupForRead(FILE* out, const char* ref, uint32_t from, uint32_t to, const Read& read, uint32_t a) {
    const char* name = read.name ? read.name : "*";
    // The whole read counts here, in short fragments too.
    PileupWindow window;
    window.reset(a, a + 1);
    window.setClipShortFragments(false);
    window.forEachEntry(read, PILEUP_KINDS, [&](const PileupEntry& e) {
        char base = e.base, mark = 'N';
        int qual = e.quality;
        if (e.deletion) {
            base = 'D';
            qual = 16;
        } else if (!(e.after & INDEL_KINDS)) {
            // Outside [from, to) there is no reference base to compare with, so the base is taken
            // as not differing.
            const bool differs = a >= from && a < to && e.base != ref[a - from];
            const bool clipEdge = e.before == ALIGN_BLOCK_SOFT_CLIP || e.after == ALIGN_BLOCK_SOFT_CLIP;
            if (!clipEdge && !differs) mark = 'R';
        }
        fprintf(out, "%s %d %c %d %c\n", name, int(read.mapq), base, qual, mark);
    });
}

// Thins reads with distant mates that share a sample, soft-clipped start and read number. Such a
// set is split by the mate's contig; a group holding more than half of it keeps its first read,
// and the other groups lose all of theirs. Other reads pass through, and the order is preserved.
void filterDistantMates(std::vector<Read*>& reads, int32_t (*sampleOf)(const Read&)) {
    const auto distant = [](const Read& r) {
        if (!(r.flag & BAM_FPAIRED) || (r.flag & BAM_FMUNMAP)) return false;
        return r.mateTid != r.tid || std::abs(int64_t(r.insertSize)) >= DISTANT_MATE_INSERT;
    };
    using Key = std::pair<int32_t, int64_t>;
    const auto keyOf = [&](const Read& r) {
        // The 1 added keeps a start of 0 distinct once the sign marks first or second read.
        // Without sampleOf, all samples share the key -1.
        const int64_t s = int64_t(r.getSoftStart()) + 1;
        return Key{sampleOf ? sampleOf(r) : -1, (r.flag & BAM_FREAD1) ? s : -s};
    };
    std::map<Key, int32_t> counts;
    std::map<std::pair<Key, int32_t>, std::vector<size_t>> groups;
    for (size_t k = 0; k < reads.size(); ++k) {
        if (!distant(*reads[k])) continue;
        const Key key = keyOf(*reads[k]);
        ++counts[key];
        groups[{key, reads[k]->mateTid}].push_back(k);
    }
    if (groups.empty()) return;
    std::vector<bool> drop(reads.size(), false);
    for (const auto& [group, members] : groups) {
        const int32_t c = counts[group.first];
        // Example: 5 reads under one key, 3 with mates on one contig and 2 on another. c / 2 is 2,
        // so the group of 3 keeps one read and the group of 2 none. An even split of 2 and 2 drops
        // all four, while a lone read stays because 1 > 0.
        const bool keepFirst = int32_t(members.size()) > c / 2;
        for (size_t m = keepFirst ? 1 : 0; m < members.size(); ++m) drop[members[m]] = true;
    }
    size_t out = 0;
    for (size_t k = 0; k < reads.size(); ++k)
        if (!drop[k]) reads[out++] = reads[k];
    reads.resize(out);
}
