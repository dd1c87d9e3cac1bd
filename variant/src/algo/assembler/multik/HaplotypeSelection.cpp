// Haplotypes from the multi-k-mer assembler's final graph: the candidates
// are ranked by read support when there are too many, dangling candidates
// are placed on the reference by a local alignment, and every candidate gets
// a CIGAR against the reference, directly (computeCigar) or through the
// haplotypes accepted before it (computeCigarIterative).

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/multik/KmerPathGraph.h"
#include "algo/assembler/multik/MultiKmerAssembler.h"
#include "algo/assembler/sw/SmithWaterman.h"
#include "base/Check.h"
#include "base/Logger.h"
#include "readdata/read/Read.h"

namespace {

// The function-local static is built on first use, so no start-up order between files matters.
const Logger& selectionLogger() {
    static const Logger log("HCAssembler");
    return log;
}

// Scoring of the local placement of dangling candidates.
const SWParameters DANGLING_PARAMETERS(1, -4, -6, -1);
// Fewest target bases an alignment must cover for its candidate to be kept.
constexpr int32_t MIN_HAPLOTYPE_SPAN = 30;
// Taken off a dangling candidate's score in computeCigarIterative so that full-length candidates
// go first: a score of 200 ranks as -999800.
constexpr int64_t DANGLING_PENALTY = 1000000;

// Full means that the path runs from the reference source to the reference sink; a path that
// misses either end is dangling, unless it is the reference.
bool isFull(const PathHaplotype& c) {
    return c.startsAtRefSource && c.endsAtRefSink;
}
bool isDangling(const PathHaplotype& c) {
    return !isFull(c) && !c.isRef;
}

struct Alignment {
    std::vector<CigarOp> cigar;
    int32_t score = 0;
    // Stays -1 when nothing was aligned, which the callers treat as a failure.
    int32_t offset = -1;
};

Alignment align(SMITHWATERMAN::SWPairwiseAlignment& aligner, const char* ref, int32_t refLen, const std::string& alt,
                const SWParameters& params) {
    Alignment a;
    // Empty input never reaches the aligner and returns offset -1. This also covers a candidate
    // whose core is empty after its clips are removed.
    if (refLen <= 0 || alt.empty()) return a;
    // The aligner writes its CIGAR straight into the returned struct through this pointer.
    SWResult r(&a.cigar);
    aligner.align(r, ref, refLen, alt.data(), int32_t(alt.size()), params);
    a.score = r.score;
    a.offset = r.alignmentOffset;
    return a;
}

int32_t leadingClip(const std::vector<CigarOp>& c) {
    return !c.empty() && cigarOpCode(c.front()) == CIGAR_SOFT_CLIP ? int32_t(cigarOpLength(c.front())) : 0;
}
int32_t trailingClip(const std::vector<CigarOp>& c) {
    // A CIGAR of a single clip counts as leading only; otherwise the same bases would be
    // subtracted twice in core.
    return c.size() > 1 && cigarOpCode(c.back()) == CIGAR_SOFT_CLIP ? int32_t(cigarOpLength(c.back())) : 0;
}
bool hasRefSkip(const std::vector<CigarOp>& cigar) {
    return std::any_of(cigar.begin(), cigar.end(), [](CigarOp op) { return cigarOpCode(op) == CIGAR_REF_SKIP; });
}

// The candidate's bases over a whole target with the target's bases outside
// the aligned span [o, o + span), unless a clip stands there; and its CIGAR.
struct Placed {
    std::string bases;
    std::vector<CigarOp> cigar;
};

// Requires o + span <= targetLen, and a middle that does not repeat the clips given by L0 and L1.
// For a target of 100, o = 20, span = 50, L0 = 0 and L1 = 5, the bases are the first 20 of the
// target plus the candidate, and the CIGAR is 20M, middle, 5S. The 30 target bases behind the clip
// are left out.
Placed placeOnTarget(const char* target, int32_t targetLen, const std::string& bases, int32_t o, int32_t span,
                     int32_t L0, int32_t L1, const std::vector<CigarOp>& middle) {
    Placed p;
    const int32_t end = o + span;
    if (L0 == 0) p.bases.assign(target, size_t(o));
    p.bases += bases;
    if (L1 == 0) p.bases.append(target + end, size_t(targetLen - end));
    if (L0 > 0)
        appendMergedCigarOp(p.cigar, CIGAR_SOFT_CLIP, uint32_t(L0));
    else if (o > 0)
        appendMergedCigarOp(p.cigar, CIGAR_MATCH, uint32_t(o));
    // Merging joins the flank with a middle that starts with a match, so 20M and 50M become 70M.
    for (CigarOp op : middle) appendMergedCigarOp(p.cigar, cigarOpCode(op), cigarOpLength(op));
    if (L1 > 0)
        appendMergedCigarOp(p.cigar, CIGAR_SOFT_CLIP, uint32_t(L1));
    else if (end < targetLen)
        appendMergedCigarOp(p.cigar, CIGAR_MATCH, uint32_t(targetLen - end));
    return p;
}

// The bases without a leading L0 and a trailing L1.
std::string core(const std::string& bases, int32_t L0, int32_t L1) {
    // Clips that add up to the whole sequence or more give an empty string rather than an unsigned
    // wrap-around.
    const size_t n = bases.size() > size_t(L0 + L1) ? bases.size() - size_t(L0 + L1) : 0;
    return bases.substr(std::min(bases.size(), size_t(L0)), n);
}

// Turns candidates into haplotypes and adds them to the result, through one of two public methods.
// It keeps references to the assembler, the reference and the result, so all three must outlive
// it. The local aligner places dangling candidates; the other handles full-length ones and the
// second alignment of a core.
class Selection {
public:
    Selection(const MultiKmerAssembler& a, const Haplotype& ref, AssemblyResultSet& result)
        : a_(a),
          ref_(ref),
          result_(result),
          debug_(a.debugDumps()),
          refLen_(int32_t(ref.len)),
          local_(SW_OVERHANG_LOCAL),
          globalStart_(SW_OVERHANG_GLOBAL_START) {}

    // Works in two passes: the first adds the reference, settles dangling candidates and collects
    // the rest, and the second pairs the batch of CIGARs with those candidates. Candidates may be
    // rewritten or emptied on the way.
    void computeCigar(std::vector<PathHaplotype>& candidates) {
        std::vector<std::pair<const char*, int32_t>> altSeqs;
        for (PathHaplotype& c : candidates) {
            if (c.bases.empty()) continue;
            if (c.isRef) {
                VARIANT_CHECK(ref_.len == c.bases.size(), "refHaplotype.length() == hi.bases.size()");
                const Haplotype h(c.bases.c_str(), c.bases.size(), ref_.loc, true, c.score,
                                  {makeCigarOp(uint32_t(refLen_), CIGAR_MATCH)});
                // The haplotype borrows the candidate's bases and lives on the stack, which works
                // because add stores its own copy.
                result_.add(&h);
                continue;
            }
            if (isDangling(c)) placeDangling(c);
            // The pointer refers to the candidate's string, so it is taken after placeDangling has
            // finished changing it, and the vector must not change before the CIGARs are computed.
            if (!c.bases.empty()) altSeqs.emplace_back(c.bases.c_str(), int32_t(c.bases.size()));
        }
        if (altSeqs.empty()) return;
        std::vector<std::vector<CigarOp>> cigars;
        computeHaplotypeCigars(cigars, ref_.bases, refLen_, altSeqs);
        VARIANT_CHECK(altSeqs.size() == cigars.size(), "altSeqs.size() == cigars.size()");
        size_t j = 0;
        for (const PathHaplotype& c : candidates) {
            // Must skip exactly what the first pass left out of altSeqs, or j would pair CIGARs
            // with the wrong candidates.
            if (c.isRef || c.bases.empty()) continue;
            const std::vector<CigarOp>& cigar = cigars[j++];
            if (cigar.empty() || hasRefSkip(cigar)) continue;
            const int32_t span = cigarReferenceLength(cigar);
            // The haplotype is given the reference's whole loc below, so its CIGAR has to consume
            // every reference base.
            if (span < MIN_HAPLOTYPE_SPAN || span != refLen_) continue;
            const Haplotype h(c.bases.c_str(), c.bases.size(), ref_.loc, false, c.score, cigar);
            result_.add(&h);
            if (debug_) {
                char line[2048];
                std::snprintf(line, sizeof line, "Adding haplotype %s from graph with kmer %d",
                              cigarToString(cigar).c_str(), int(a_.minKmerSize));
                selectionLogger().info(line);
            }
        }
    }

    // Needs a result that holds just the reference haplotype. Each round aligns the open
    // candidates to the newest target, while their records remember the best target so far. The
    // best record overall then becomes a haplotype and the next target, so later candidates can be
    // described through similar ones accepted earlier. Each round that does not end the loop
    // closes one candidate, so it terminates.
    void computeCigarIterative(const std::vector<PathHaplotype>& candidates) {
        VARIANT_CHECK(result_.haplotypes.size() == 1, "assemblyResultSet.getHaplotypeCount() == 1");
        struct Record {
            // Points to the reference haplotype or to an entry of made; both live until the loop
            // ends.
            const Haplotype* target = nullptr;
            std::vector<CigarOp> cigar;
            int64_t score = 0;
            int32_t offset = 0;
            bool done = false;
        };
        std::vector<Record> records(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i)
            records[i].done = candidates[i].isRef || candidates[i].bases.empty();
        // The made haplotypes borrow their bases from these strings. A deque does not move its
        // elements on push_back, whereas a growing vector would move short strings and leave the
        // pointers dangling.
        std::deque<std::string> madeBases;
        std::deque<std::unique_ptr<Haplotype>> made;
        const Haplotype* target = result_.refHaplotype;
        for (;;) {
            if (debug_) {
                std::fputs("Align to hap :", stderr);
                target->printEvents(stderr, ref_, true);
                std::fputc('\n', stderr);
            }
            const std::string targetBases(target->bases, target->len);
            int64_t winner = -1;
            for (size_t i = 0; i < candidates.size(); ++i) {
                Record& rec = records[i];
                if (rec.done) continue;
                const PathHaplotype& c = candidates[i];
                const bool dangling = isDangling(c);
                const Alignment al =
                    dangling ? align(local_, target->bases, int32_t(target->len), c.bases, DANGLING_PARAMETERS)
                             : align(globalStart_, target->bases, int32_t(target->len), c.bases, defaultSWParameters);
                if (debug_)
                    std::fprintf(stderr, "%s %lu %s align at %d, cigar %s, matching score (%d)\n",
                                 dangling ? "Dangling Hap" : "Hap", (unsigned long)i, c.bases.c_str(), int(al.offset),
                                 cigarToString(al.cigar).c_str(), int(al.score));
                // A refused candidate sits out this round but stays open, so a later target may
                // still take it.
                if (al.offset < 0 || al.score < 0) {
                    if (debug_)
                        std::fprintf(stderr,
                                     "Hap_%lu %s failed to aligned due to negtive start (%d) or bad matching "
                                     "score(%d)\n",
                                     (unsigned long)i, c.bases.c_str(), int(al.offset), int(al.score));
                    continue;
                }
                const int32_t span = cigarReferenceLength(al.cigar);
                if (span < MIN_HAPLOTYPE_SPAN) {
                    if (debug_)
                        std::fprintf(stderr,
                                     "Hap_%lu %s failed to align ue to cigar %s has too small aligned region %d\n",
                                     (unsigned long)i, c.bases.c_str(), cigarToString(al.cigar).c_str(), int(span));
                    continue;
                }
                const int64_t s = al.score - (dangling ? DANGLING_PENALTY : 0);
                // On a tie the earlier target is kept.
                if (!rec.target || rec.score < s) {
                    rec.target = target;
                    rec.cigar = al.cigar;
                    rec.score = s;
                    rec.offset = al.offset;
                }
                // The comparison uses the best score over all targets so far, not just this
                // round's. On a tie the lower index wins.
                if (winner < 0 || rec.score > records[size_t(winner)].score) winner = int64_t(i);
            }
            if (winner < 0) break;
            Record& w = records[size_t(winner)];
            const PathHaplotype& c = candidates[size_t(winner)];
            // Set before the second alignment, so a candidate that fails there is dropped for good
            // instead of winning again.
            w.done = true;
            // The target of the best score may be older than the current one, so the offsets and
            // bases below must be taken from T.
            const Haplotype& T = *w.target;
            std::vector<CigarOp> middle = w.cigar;
            const int32_t o = w.offset;
            const int32_t span = cigarReferenceLength(middle);
            int32_t L0 = 0, L1 = 0;
            // Clips are only separated for dangling candidates; for the others both lengths stay 0
            // and the first CIGAR is used as it is.
            if (isDangling(c)) {
                L0 = leadingClip(middle);
                L1 = trailingClip(middle);
            }
            if (L0 > 0 || L1 > 0) {
                // The local alignment chose the span; now the unclipped core is aligned again to
                // just that span with the default scoring.
                const Alignment re = align(globalStart_, T.bases + o, span, core(c.bases, L0, L1), defaultSWParameters);
                const int32_t reSpan = cigarReferenceLength(re.cigar);
                const std::string where = T.loc.contigName ? T.loc.toString() : std::string();
                // The result must start at 0 and use the whole span, because placeOnTarget sets
                // the flanks directly against [o, o + span).
                if (re.offset != 0 || reSpan != span) {
                    if (debug_)
                        std::fprintf(stderr,
                                     "DanglingHap %d %s failed to realign to hap %s %s expected range(%d,%d), got "
                                     "range (%d,%d)\n",
                                     int(winner), c.bases.c_str(), where.c_str(), targetBases.c_str(), int(o),
                                     int(o + span), int(re.offset + o), int(re.offset + reSpan + o));
                    continue;
                }
                middle = re.cigar;
                if (debug_)
                    std::fprintf(stderr,
                                 "DanglingHap %d %s realign to hap %s %s at range (%d, %d) and got %s, sc_s=%d "
                                 "sc_e=%d\n",
                                 int(winner), c.bases.c_str(), where.c_str(), targetBases.c_str(), int(o),
                                 int(o + span), cigarToString(middle).c_str(), int(L0), int(L1));
            }
            Placed p = placeOnTarget(T.bases, int32_t(T.len), c.bases, o, span, L0, L1, middle);
            // The CIGAR's first reference base: the aligned start behind a clip, else the target's start.
            const int32_t first = L0 > 0 ? o : 0;
            std::vector<CigarOp> toRef;
            int32_t start;
            // A CIGAR against the reference needs no translation.
            if (&T == result_.refHaplotype || T.isRef) {
                toRef = p.cigar;
                start = T.loc.start + first;
            } else {
                // Here the CIGAR describes differences from T, so it is combined with T's own
                // CIGAR to describe differences from the reference. The returned value shifts the
                // start from T.loc.start.
                start = T.loc.start + applyCigarToCigar(p.cigar, T.cigar, toRef, first);
            }
            int32_t offset = start - ref_.loc.start;
            // May turn leading differences into a clip and move offset forward, so start and the
            // end of loc are computed from its results.
            normalizeHapCigar(p.bases.c_str(), ref_.bases, offset, toRef);
            start = ref_.loc.start + offset;
            madeBases.push_back(std::move(p.bases));
            const GenomeLoc loc{start, start + cigarReferenceLength(toRef), ref_.loc.contigName};
            // The stored score still contains the dangling penalty: 250 becomes 0.25 for a full
            // candidate and -999.75 for a dangling one.
            made.push_back(std::make_unique<Haplotype>(madeBases.back().c_str(), madeBases.back().size(), loc, false,
                                                       double(w.score) * 0.001, toRef));
            result_.add(made.back().get());
            if (debug_) {
                std::fprintf(stderr, "Add haplotype %d : ", int(winner));
                made.back()->printEvents(stderr, ref_, true);
                std::fputc('\n', stderr);
            }
            // The new haplotype becomes the target even when add refused it as a duplicate, since
            // made keeps it alive independently of the result.
            target = made.back().get();
        }
    }

private:
    // Places a dangling candidate: completed with reference bases (its bases
    // replaced), added at once with its clips, or dropped (bases emptied).
    void placeDangling(PathHaplotype& c) {
        const Alignment al = align(local_, ref_.bases, refLen_, c.bases, DANGLING_PARAMETERS);
        if (debug_)
            std::fprintf(stderr, "DanglingHap %s align to ref at %d, cigar %s, matching score (%d)\n", c.bases.c_str(),
                         int(al.offset), cigarToString(al.cigar).c_str(), int(al.score));
        if (al.offset < 0) {
            if (debug_)
                std::fprintf(stderr, "DanglingHap %s failed to aligned to ref has negtive start (%d)\n",
                             c.bases.c_str(), int(al.offset));
            c.bases.clear();
            return;
        }
        const int32_t span = cigarReferenceLength(al.cigar);
        const int32_t refEnd = al.offset + span;
        VARIANT_CHECK(refEnd <= refLen_, "stop <= (int)refHaplotype.length()");
        // A clip is misplaced when reference bases remain beside it, so that the clipped bases
        // differ from sequence that is there. With 10S80M at offset 50 the clip is misplaced; at
        // offset 0 it merely hangs over the reference's edge.
        bool misplaced = false;
        for (size_t i = 0; i < al.cigar.size(); ++i) {
            if (cigarOpCode(al.cigar[i]) != CIGAR_SOFT_CLIP) continue;
            const bool first = i == 0, last = i + 1 == al.cigar.size();
            if ((first && al.offset > 0) || (last && refEnd < refLen_) || (!first && !last)) misplaced = true;
        }
        const int32_t L0 = leadingClip(al.cigar), L1 = trailingClip(al.cigar);
        // The usual way: the clipped ends are replaced by reference sequence and the candidate
        // joins the batch as a full-length one. With a reference of 300, 10S80M at offset 50 gives
        // 50 + 80 + 170 = 300 bases.
        if (!(misplaced && a_.keepDanglingClips)) {
            std::string bases(ref_.bases, size_t(al.offset));
            bases += core(c.bases, L0, L1);
            bases.append(ref_.bases + refEnd, size_t(refLen_ - refEnd));
            c.bases = std::move(bases);
            return;
        }
        const Alignment re =
            align(globalStart_, ref_.bases + al.offset, span, core(c.bases, L0, L1), defaultSWParameters);
        const int32_t reSpan = cigarReferenceLength(re.cigar);
        // As in computeCigarIterative, the core has to fill the span exactly, or the flanks would
        // not join up.
        if (re.offset != 0 || reSpan != span) {
            if (debug_)
                std::fprintf(stderr,
                             "DanglingHap %s failed to re-align to ref expected range(%d,%d), got range (%d,%d)\n",
                             c.bases.c_str(), int(al.offset), int(refEnd), int(re.offset + al.offset),
                             int(re.offset + reSpan + al.offset));
            c.bases.clear();
            return;
        }
        if (debug_)
            std::fprintf(stderr, "DanglingHap %s realign to ref at range (%d, %d) and got %s\n", c.bases.c_str(),
                         int(al.offset), int(refEnd), cigarToString(re.cigar).c_str());
        const Placed p = placeOnTarget(ref_.bases, refLen_, c.bases, al.offset, span, L0, L1, re.cigar);
        // A clipped side ends at the aligned span, while an unclipped side was filled up to the
        // reference's edge. With 10S80M at offset 50 and a reference of 300, loc runs from 50 to
        // the end and the CIGAR is 10S250M.
        const GenomeLoc loc{ref_.loc.start + (L0 > 0 ? al.offset : 0), L1 > 0 ? ref_.loc.start + refEnd : ref_.loc.end,
                            ref_.loc.contigName};
        const Haplotype h(p.bases.c_str(), p.bases.size(), loc, false, c.score, p.cigar);
        result_.add(&h);
        // Already added, so emptying the bases keeps computeCigar from aligning it again.
        c.bases.clear();
    }

    const MultiKmerAssembler& a_;
    const Haplotype& ref_;
    AssemblyResultSet& result_;
    const bool debug_;
    const int32_t refLen_;
    SMITHWATERMAN::SWPairwiseAlignment local_;
    SMITHWATERMAN::SWPairwiseAlignment globalStart_;
};

}  // namespace

// Gathers the graph's paths and the dangling candidates, reduces them to maxHaplotypes and lets
// Selection build the haplotypes. An empty reference ends the call with a warning and leaves the
// result as it was.
void selectHaplotypes(const MultiKmerAssembler& assembler, const MultiKmerAssemblyResult& run,
                      const Haplotype& refHaplotype, AssemblyResultSet& result, const ReadSequenceSet& sequences) {
    const std::string region = refHaplotype.loc.contigName ? refHaplotype.loc.toString() : std::string();
    if (refHaplotype.len == 0) {
        selectionLogger().warn("Warning in Smith-Waterman: zero ref length");
        return;
    }
    // A limit of zero or less still lets one candidate through.
    const size_t maxHaps = size_t(std::max(assembler.maxHaplotypes, 1));
    const size_t perNode = maxHaps * size_t(MultiKmerAssembler::SUFFIXES_PER_HAPLOTYPE);
    std::vector<PathHaplotype> candidates;
    if (GRAPH::enumeratePathHaplotypes(*run.pGraph_, candidates, assembler.debugDumps(), perNode)) {
        char line[1024];
        std::snprintf(line, sizeof line, "%s: graph paths cut to the first %zu per node", region.c_str(), perNode);
        selectionLogger().warn(line);
    }
    // Dangling candidates go to the back, so they are the first to fall when the list is simply
    // cut to length.
    if (run.danglingHaps) candidates.insert(candidates.end(), run.danglingHaps->begin(), run.danglingHaps->end());
    if (candidates.size() > maxHaps) {
        // Ranking searches every read in every candidate, so the product measures its cost; 64
        // bits keep it from overflowing.
        const uint64_t pairs = uint64_t(sequences.sequences.size()) * candidates.size();
        if (pairs > MultiKmerAssembler::MAX_RANKING_PAIRS) {
            char line[1024];
            std::snprintf(line, sizeof line,
                          "skip selectHaplotype %s due to big read number %lu and big hap number %lu\n", region.c_str(),
                          (unsigned long)sequences.sequences.size(), (unsigned long)candidates.size());
            selectionLogger().warn(line);
            candidates.resize(maxHaps);
        } else {
            std::vector<const char*> bases;
            // These pointers must not be used after the candidates are moved, so the ranking is
            // finished before kept is filled.
            for (const PathHaplotype& c : candidates) bases.push_back(c.bases.c_str());
            std::vector<HapCoverInfo> order;
            evaluateHaps(sequences, bases, order);
            std::vector<PathHaplotype> kept;
            // The ranking returns each candidate once and there are more than maxHaps of them, so
            // the index is in range and nothing is moved from twice.
            for (size_t i = 0; i < maxHaps; ++i) kept.push_back(std::move(candidates[size_t(order[i].hapIndex)]));
            candidates = std::move(kept);
        }
    }
    Selection selection(assembler, refHaplotype, result);
    if (assembler.coalignHaplotypes)
        selection.computeCigarIterative(candidates);
    else
        selection.computeCigar(candidates);
}

// Ranks haplotypes by repeatedly dropping the one with the least unique read support, then
// reversing the order of removal. Say h0 alone holds a read seen 3 times, h0 and h1 share one seen
// twice, and h2 alone holds one seen 5 times. h1 goes first with 0 unique, which raises h0 from 3
// to 5. h0 and h2 then tie on unique and total support, so the lower index h0 goes next, and the
// ranking is h2, h0, h1.
void evaluateHaps(const ReadSequenceSet& sequences, const std::vector<const char*>& haplotypeBases,
                  std::vector<HapCoverInfo>& ordered) {
    const size_t nR = sequences.sequences.size(), nH = haplotypeBases.size();
    // One row per read and one column per haplotype; 0 stands for a read the haplotype does not
    // contain, so counts have to be positive.
    std::vector<int32_t> cover(nR * nH, 0);
    std::vector<int32_t> readCovCnt(nR, 0), totalCover(nH, 0), uniqueCover(nH, 0);
    for (size_t r = 0; r < nR; ++r) {
        const ReadSequence& s = sequences.sequences[r];
        // Only the part from start to stop is searched. An empty part is found in every haplotype
        // and so favours none of them.
        const std::string_view read(s.bases + s.start, size_t(std::max(s.stop - s.start, 0)));
        for (size_t h = 0; h < nH; ++h) {
            // Support means an exact substring match; one differing base and the read does not
            // count.
            if (std::string_view(haplotypeBases[h]).find(read) == std::string_view::npos) continue;
            cover[r * nH + h] = s.count;
            ++readCovCnt[r];
            totalCover[h] += s.count;
        }
    }
    for (size_t r = 0; r < nR; ++r) {
        // A read held by several haplotypes says nothing yet about which of them is needed.
        if (readCovCnt[r] != 1) continue;
        for (size_t h = 0; h < nH; ++h) uniqueCover[h] += cover[r * nH + h];
    }
    const std::vector<int32_t> initialUnique = uniqueCover;
    std::vector<bool> dropped(nH, false);
    ordered.clear();
    for (size_t round = 0; round < nH; ++round) {
        int64_t worst = -1;
        for (size_t h = 0; h < nH; ++h) {
            if (dropped[h]) continue;
            // Lower total support breaks a tie; after that the strict comparison keeps the lower
            // index.
            if (worst < 0 || uniqueCover[h] < uniqueCover[size_t(worst)] ||
                (uniqueCover[h] == uniqueCover[size_t(worst)] && totalCover[h] < totalCover[size_t(worst)]))
                worst = int64_t(h);
        }
        VARIANT_CHECK(worst >= 0, "worst_iH >= 0");
        const size_t w = size_t(worst);
        dropped[w] = true;
        ordered.push_back(HapCoverInfo{int32_t(w), totalCover[w], initialUnique[w], uniqueCover[w], 0});
        for (size_t r = 0; r < nR; ++r) {
            if (cover[r * nH + w] == 0) continue;
            // Removing w may leave one last holder of a shared read, whose count then becomes
            // unique to it. At 0 nobody is left, and above 1 the read is still shared.
            if (--readCovCnt[r] != 1) continue;
            for (size_t h = 0; h < nH; ++h) {
                if (dropped[h] || cover[r * nH + h] == 0) continue;
                uniqueCover[h] += cover[r * nH + h];
                break;
            }
        }
    }
    VARIANT_CHECK(ordered.size() == nH, "(int)orderedHapCoverInfo.size() == nHap");
    for (size_t r = 0; r < nR; ++r) VARIANT_CHECK(readCovCnt[r] < 2, "readCovCnt[iR] < 2");
    // The last survivor comes first, so callers can keep a prefix of the list.
    std::reverse(ordered.begin(), ordered.end());
    int32_t sum = 0;
    for (HapCoverInfo& info : ordered) {
        sum += info.uniqueCover;
        info.cumulativeCover = sum;
    }
}

void evaluateHapsOfHaplotypes(const void*, const ReadSequenceSet& sequences, const std::vector<Haplotype*>& haplotypes,
                              std::vector<HapCoverInfo>& ordered) {
    std::vector<const char*> bases;
    // The length is not passed on, so the bases must end with a NUL.
    for (const Haplotype* h : haplotypes) bases.push_back(h->bases);
    evaluateHaps(sequences, bases, ordered);
}

// Rebuilds the CIGAR from the bases. Each run of mismatches and gaps between identical bases
// becomes one match block plus at most one insertion or deletion, and runs at either end become
// soft clips. If the other bases agree, 4M1X2I4M becomes 5M2I4M. The CIGAR must fit both
// sequences, since their bases are read without a length check.
void normalizeHapCigar(const char* hap, const char* ref, int32_t& refOffset, std::vector<CigarOp>& cigar) {
    std::vector<CigarOp> out;
    int32_t h = 0, r = refOffset;
    bool seenIdentical = false, open = false;
    int32_t diffH = 0, diffR = 0, firstIdentical = refOffset;
    auto closeDiff = [&]() {
        if (!open) return;
        // Before the first identical base there is no anchor, so the haplotype's bases are clipped
        // and skipped reference bases are expressed only through refOffset.
        if (!seenIdentical) {
            if (diffH > 0) appendMergedCigarOp(out, CIGAR_SOFT_CLIP, uint32_t(diffH));
        } else {
            // The shorter side is paired off as matches and the rest is the gap: 3 haplotype bases
            // against 1 reference base give 1M2I.
            const int32_t m = std::min(diffH, diffR);
            if (m > 0) appendMergedCigarOp(out, CIGAR_MATCH, uint32_t(m));
            if (diffH > diffR) appendMergedCigarOp(out, CIGAR_INS, uint32_t(diffH - diffR));
            if (diffR > diffH) appendMergedCigarOp(out, CIGAR_DEL, uint32_t(diffR - diffH));
        }
        open = false;
        diffH = diffR = 0;
    };
    for (CigarOp c : cigar) {
        const uint32_t op = cigarOpCode(c);
        const int32_t n = int32_t(cigarOpLength(c));
        switch (op) {
            case CIGAR_MATCH:
            case CIGAR_EQUAL:
            case CIGAR_DIFF:
                for (int32_t i = 0; i < n; ++i, ++h, ++r) {
                    if (hap[h] != ref[r]) {
                        open = true;
                        ++diffH;
                        ++diffR;
                        continue;
                    }
                    if (!seenIdentical) firstIdentical = r;
                    // Must run before seenIdentical is set, because closeDiff uses the flag to
                    // recognise the leading run.
                    closeDiff();
                    seenIdentical = true;
                    appendMergedCigarOp(out, CIGAR_MATCH, 1);
                }
                break;
            case CIGAR_INS:
            // A clip inside the CIGAR is treated like an insertion; only its position in the
            // result decides whether it becomes a clip again.
            case CIGAR_SOFT_CLIP:
                open = true;
                diffH += n;
                h += n;
                break;
            case CIGAR_DEL:
                open = true;
                diffR += n;
                r += n;
                break;
            default:
                std::fprintf(stderr, "invalid orgCigar op %d in haplotype\n", int(op));
                VARIANT_CHECK(false, "valid haplotype CIGAR operation");
        }
    }
    // A trailing run has no identical base behind it. Its reference bases are dropped, so the
    // CIGAR may cover less of the reference than before.
    if (open && diffH > 0) appendMergedCigarOp(out, CIGAR_SOFT_CLIP, uint32_t(diffH));
    // If 10M differs in its first two bases, the result is 2S8M and the offset grows by 2. With no
    // identical base at all the offset stays as it was.
    if (seenIdentical) refOffset = firstIdentical;
    cigar = std::move(out);
}
