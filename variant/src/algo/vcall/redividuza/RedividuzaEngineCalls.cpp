// Genotyping of an assembled Redividuza region: the events of the haplotypes
// become sites, the pair HMM scores every clip against every haplotype (in
// pool chunks), clips are realigned to their best haplotypes, read
// likelihoods are taken to the alleles of each site, genotype likelihoods of
// any ploidy give the call, and the records, the haplotype BAM and, in gvcf
// mode, the reference blocks around the calls are written.
#include "algo/vcall/redividuza/RedividuzaEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/core/AlleleCount.h"
#include "algo/vcall/core/AlleleFrequency.h"
#include "algo/vcall/core/DebugOutput.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "algo/vcall/core/HapReads.h"
#include "algo/vcall/core/RealignReads.h"
#include "algo/vcall/core/RegionChunks.h"
#include "algo/vcall/core/SampleLikelihoods.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcall/redividuza/Breakends.h"
#include "base/ThreadCoop.h"
#include "base/math/Log10.h"
#include "readdata/bam/BamAux.h"
#include "readdata/read/Read.h"

// The sites of a region and their scored calls; named so that the
// engine's region state may hold them.
namespace region_calls {

// One candidate allele at a site position: its haplotype (-1 given), REF and
// ALT bases and its kind: 0 substitution, 1 insertion or deletion, 2 breakend
// with the clip before the anchor, 3 breakend with the clip after it.
struct SiteEntry {
    int32_t haplotype = -1;
    std::string ref, alt;
    int32_t kind = 0;
};

// One scored site of a region, kept until the region's records are chosen.
// The ALT texts live in `store` (a deque: they stay in place).
struct SiteCall {
    uint32_t pos = 0;
    Allele ref;  // trimmed of the padding every real ALT shares
    std::vector<Allele> alts;
    std::vector<std::vector<int32_t>> alleleHaps;  // per allele, REF first: the haplotypes carrying it
    std::vector<int32_t> padding;
    std::deque<std::string> store;
    std::vector<double> alleleMatrix;
    std::vector<SampleLikelihoods> genotypes;
    // The site's own allele-frequency result: sites are scored before any is
    // emitted, so the engine's result holds only the last one scored.
    AlleleFrequencyResult frequencies;
    double qual = 0;
    bool variant = false;  // some sample's genotype holds an ALT allele
    std::string bndhap;    // INFO BNDHAP when an ALT is a breakend
    size_t realAlts = 0;   // ALTs before <NON_REF>, before the cap
};

}  // namespace region_calls

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr size_t REALIGN_CHUNK = 200;
const char NON_REF_CODE[1] = {14};

// The kind of a haplotype event and the variant-type bit that enables it.
int32_t eventKind(const HaplotypeEvent& e) {
    if (e.type == HaplotypeEvent::SOFT_CLIP) return e.alleleOffset == 0 ? 2 : 3;
    return e.type == HaplotypeEvent::SUBSTITUTION ? 0 : 1;
}
int32_t kindTypeBit(int32_t kind) {
    return kind == 0 ? 1 : kind == 1 ? 2 : 8;
}

// An entry's ALT text over the site's `d` reference bases at `refAt`: a
// breakend gets its dot, an indel its anchor base, a shorter REF the
// reference bases that follow it.
std::string paddedAlleleText(const region_calls::SiteEntry& e, const char* refAt, size_t d) {
    if (e.kind >= 2) return breakendText(e.kind, e.alt, refAt[0]);
    if (e.ref.size() == d && e.kind == 0) return e.alt;
    std::string padded = std::string(1, e.kind == 1 ? refAt[0] : e.alt[0]) + e.alt.substr(1);
    padded.append(refAt + e.ref.size(), d - e.ref.size());
    return padded;
}

// The clip's span widened by the bases cut off the read on either side.
bool widenedOverlaps(const ReadSegment& clip, int64_t from, int64_t to) {
    const int64_t s = int64_t(clip.refStart) - clip.readStart;
    const int64_t e = int64_t(clip.refEnd) + (clip.read->length - clip.readEnd);
    return s < to && e > from;
}

// Whether the genotype the record will carry for some sample holds an ALT
// allele: the hom-ref genotype comes first, so any other best genotype
// means its PL is above 0.
bool callsVariant(const std::vector<SampleLikelihoods>& genotypes) {
    for (const SampleLikelihoods& g : genotypes)
        if (!g.gl.empty() && std::round(-10.0 * g.gl[0]) > 0) return true;
    return false;
}

// gvcf mode: a site that calls no variant is written only where no other
// record lies, so calls and blocks cover every base once. Such a site is
// dropped when it starts inside a record kept before it or reaches a later
// call; calls are always kept.
void dropOverlappingNonCalls(std::deque<region_calls::SiteCall>& calls) {
    std::deque<region_calls::SiteCall> kept;
    uint32_t covered = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        region_calls::SiteCall& c = calls[i];
        const uint32_t end = c.pos + uint32_t(c.ref.len);
        bool keep = c.variant;
        if (!keep) {
            keep = c.pos >= covered;
            for (size_t j = i + 1; keep && j < calls.size() && calls[j].pos < end; ++j)
                if (calls[j].variant) keep = false;
        }
        if (!keep) continue;
        covered = std::max(covered, end);
        kept.push_back(std::move(c));
    }
    calls.swap(kept);
}

}  // namespace

// The working state of one region's genotyping, filled by the steps of
// genotype in order.
struct Redividuza::Engine::RegionWork {
    explicit RegionWork(AssemblyTask& t) : task(t) {}
    AssemblyTask& task;
    const Haplotype* refHap = nullptr;
    int32_t refIndex = -1;
    uint32_t A0 = 0, A1 = 0;  // the region piece
    uint32_t L = 0, E = 0;    // contig length, region extension
    bool gvcf = false, hasGiven = false;
    size_t H = 0, R = 0;  // haplotypes, clips
    std::map<uint32_t, std::vector<region_calls::SiteEntry>> sites;
    std::vector<Allele> hapAlleles;
    std::vector<ReadSegment> clips;
    std::vector<double> matrix;  // R x H log10 likelihoods; excluded clips -NaN
    thread_coop* pool = nullptr;
    std::vector<ReadSegment> realClips;
    std::vector<std::unique_ptr<RealignedRead>> realigned;
    std::deque<region_calls::SiteCall> calls;
    uint32_t covered = 0;  // reference blocks written up to here
};

void Redividuza::Engine::genotype(AssemblyTask& task) {
    RegionWork w(task);
    if (!collectSites(w) || !scoreClips(w)) {
        if (w.gvcf) referenceConfidence(w.A0, w.A1, std::min(w.A1 + w.E, w.L), task.segments);
        return;
    }
    realignClips(w);
    if (partWriter && w.R > 0) writeHaplotypeBam(task, *w.refHap, w.clips, w.realigned, w.matrix);
    scoreSites(w);
    emitCalls(w);
}

bool Redividuza::Engine::collectSites(RegionWork& w) {
    const std::vector<std::unique_ptr<Haplotype>>& haps = w.task.haplotypes;
    for (size_t h = 0; h < haps.size(); ++h) {
        if (haps[h]->isRef) {
            w.refHap = haps[h].get();
            w.refIndex = int32_t(h);
            break;
        }
    }
    w.A0 = w.task.start, w.A1 = w.task.end;
    w.L = machine.contigLength();
    w.E = uint32_t(param.regionExtension);
    w.gvcf = emit_mode == EMIT_GVCF;
    w.hasGiven = givenCache != nullptr;
    if (!w.refHap) return false;
    w.H = haps.size();
    const Haplotype* refHap = w.refHap;

    // Events of every haplotype by position; given alleles are in the map already.
    for (const auto& [pos, entries] : w.task.candidates)
        for (const CandidateAllele& c : entries)
            w.sites[pos].push_back({-1, c.ref, c.alt, c.ref.size() != c.alt.size() ? 1 : 0});
    std::vector<HaplotypeEvent> events;
    for (size_t h = 0; h < w.H; ++h) {
        events.clear();
        haps[h]->getEvents(*refHap, events, 0);
        int32_t lastStart = -1;
        region_calls::SiteEntry* last = nullptr;
        for (const HaplotypeEvent& e : events) {
            const int32_t kind = eventKind(e);
            if ((var_type & kindTypeBit(kind)) == 0) continue;
            const uint32_t pos = uint32_t(e.loc.start);
            if (w.hasGiven && !w.task.candidates.count(pos)) continue;
            const char* r = refHap->bases + (e.loc.start - refHap->loc.start);
            const size_t rl = size_t(e.loc.end - e.loc.start);
            const char* a = haps[h]->bases + e.alleleOffset;
            const size_t al = size_t(e.alleleLength);
            if (!acgtOnly(r, rl) || !acgtOnly(a, al)) continue;
            // Events of one haplotype at one position merge (the first's kind);
            // a breakend stands alone.
            if (kind < 2 && last && lastStart == e.loc.start) {
                if (rl > last->ref.size()) last->ref.assign(r, rl);
                if (al > last->alt.size()) last->alt.assign(a, al);
                continue;
            }
            std::vector<region_calls::SiteEntry>& list = w.sites[pos];
            list.push_back({int32_t(h), std::string(r, rl), std::string(a, al), kind});
            last = kind < 2 ? &list.back() : nullptr;
            lastStart = e.loc.start;
        }
        w.hapAlleles.push_back({haps[h]->bases, int32_t(haps[h]->len), haps[h]->isRef ? 1 : 0});
    }
    return true;
}

bool Redividuza::Engine::scoreClips(RegionWork& w) {
    // Clips of the padded region; excluded clips carry -NaN.
    std::vector<uint32_t> sitePositions;
    for (const auto& site : w.sites) sitePositions.push_back(site.first);
    genotypingSegments(w.task, sitePositions, w.clips);
    const size_t R = w.R = w.clips.size(), H = w.H;
    w.matrix.assign(R * H, 0.0);
    size_t included = 0;
    for (size_t i = 0; i < R; ++i) {
        const ReadSegment& c = w.clips[i];
        const bool excluded = c.readEnd - c.readStart < 10 || c.read->mapq < param.minMapQual ||
                              (c.read->flagWord() & param.genotypeExcludeMask) != 0;
        if (excluded) {
            w.matrix[i * H] = -std::numeric_limits<double>::quiet_NaN();
        } else {
            ++included;
        }
    }
    if (included == 0) return false;

    thread_coop* pool = w.pool = context->pool && context->pool->threadCount() >= 2 ? context->pool : nullptr;
    const PairHMM& hmm = *redividuza.pairHmm;
    const size_t C = param.phmmChunkSize > 0 ? size_t(param.phmmChunkSize) : 0;
    const size_t hmmChunk = C > 0 && C < R * H ? (C + H - 1) / H : 0;
    const AssemblyTask& task = w.task;
    const char* contig = task.contig;
    const DebugOutput debug = machine.regionShared.debugRegions.output(&machine.regionShared.debugMutex, contig,
                                                                       task.activeStart, task.activeEnd);
    // Trace lines take the debug mutex line group by line group: the engine
    // thread helps the pool while it waits, and a region assembled meanwhile
    // takes the mutex too.
    if (debug.has(DebugOutput::PAIR_HMM)) {
        const std::unique_lock<std::mutex> lock = debug.hold();
        fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", contig, task.activeStart, task.activeEnd, R, H);
        if (pool && hmmChunk > 0)
            fprintf(stderr, "CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n", contig, task.activeStart,
                    task.activeEnd, R, H, (R + hmmChunk - 1) / hmmChunk);
    }
    if (debug.has(DebugOutput::PAIR_HMM) && !(pool && hmmChunk > 0)) {
        // One call on this thread: the pair HMM's own dump stays in one piece.
        const std::unique_lock<std::mutex> lock = debug.hold();
        PairHMM::computeLikelihoods(hmm, w.clips, w.hapAlleles, w.matrix.data(), 0, uint32_t(R), -1);
    } else {
        runChunks(pool, R, hmmChunk, [&](size_t first, size_t last) {
            PairHMM::computeLikelihoods(hmm, w.clips, w.hapAlleles, w.matrix.data(), uint32_t(first), uint32_t(last),
                                        0);
        });
    }
    if (debug.has(DebugOutput::LIKELIHOODS)) dumpClipLikelihoods(w);
    return true;
}

void Redividuza::Engine::dumpClipLikelihoods(const RegionWork& w) {
    std::lock_guard<std::mutex> lock(machine.regionShared.debugMutex);
    for (const auto& h : w.task.haplotypes) {
        fprintf(stderr, "%s\t%d\t%zu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1, h->len,
                cigarToString(h->cigar).c_str());
        fwrite(h->bases, 1, h->len, stderr);
        fputc('\n', stderr);
    }
    for (size_t i = 0; i < w.R; ++i) {
        if (std::isnan(w.matrix[i * w.H])) continue;
        const ReadSegment& c = w.clips[i];
        fprintf(stderr, "%s\t%u\t%d\t%s", c.read->name ? c.read->name : "*", c.refStart + 1, c.readEnd - c.readStart,
                readCigarToString(*c.read).c_str());
        for (size_t h = 0; h < w.H; ++h) fprintf(stderr, "\t%f", w.matrix[i * w.H + h]);
        fputc('\n', stderr);
    }
}

void Redividuza::Engine::realignClips(RegionWork& w) {
    // Realignment into a copy of the clips, for the annotations and the haplotype BAM.
    const size_t R = w.R, H = w.H;
    w.realClips = w.clips;
    for (ReadSegment& c : w.realClips) c.mate = nullptr;
    w.realigned.resize(R);
    std::vector<const Haplotype*> hapList;
    for (const auto& h : w.task.haplotypes) hapList.push_back(h.get());
    runChunks(w.pool, R, REALIGN_CHUNK, [&](size_t first, size_t last) {
        realignReadChunk(hapList, w.matrix.data(), *w.refHap, w.realClips, first, last, w.task.debug, w.realigned);
    });

    if (param.outputAssembleMetric) {
        size_t n = 0, poor = 0;
        for (size_t i = 0; i < R; ++i) {
            const double v = w.matrix[i * H];
            if (!std::isnan(v) || !std::signbit(v)) ++n;
            if (std::isnan(v) && !std::signbit(v)) ++poor;
        }
        if (n > 0) ++machine.metrics.hist_poor_read_ratio[100 * poor / n];
        ++machine.metrics.hist_hcnt[std::min<size_t>(H, 128)];
    }
}

// Reference confidence: the stretches before and after the call region get
// clips of their own, the call region the padded region's clips.
void Redividuza::Engine::referenceAround(RegionWork& w) {
    const uint32_t A0 = w.A0, A1 = w.A1, E = w.E, L = w.L;
    const AssemblyTask& task = w.task;
    evidence.prepare(A1 - A0, samples->size(), size_t(param.ploidy) + 1);
    const EvidenceSettings settings = evidenceSettings();
    const uint32_t C0 = std::clamp(task.activeStart, A0, A1), C1 = std::clamp(task.activeEnd, C0, A1);
    std::vector<ReadSegment> side;
    auto pass = [&](uint32_t from, uint32_t to, uint32_t u, uint32_t v, uint32_t limit) {
        if (from >= to) return;
        machine.buildSegments(u, std::min(v, L), task.reads, side);
        accumulateReferenceConfidence(settings, from, to, A0, std::min(limit, refEnd), side, 6, 10, evidence);
    };
    pass(A0, C0, A0 > E ? A0 - E : 0, C0 + E, C0 + E);
    if (C0 < C1)
        accumulateReferenceConfidence(settings, C0, C1, A0, std::min(task.extendedEnd, refEnd), w.clips, 6, 10,
                                      evidence);
    pass(C1, A1, C1 > E ? C1 - E : 0, A1 + E, A1 + E);
}

void Redividuza::Engine::blocksTo(RegionWork& w, uint32_t to) {
    if (w.covered >= to) return;
    addReferenceConfidence(w.covered, to, refBases.data() + (w.covered - refStart),
                           evidence.depth.data() + (w.covered - w.A0), evidence.row(0, w.covered - w.A0), param.ploidy);
    w.covered = to;
}

// Sites of the call region, inside the active region so records stay in
// order. Every site is scored first; then, in gvcf mode, the ones that call
// no variant are dropped where they would overlap another record (their
// bases go to the blocks).
void Redividuza::Engine::scoreSites(RegionWork& w) {
    const uint32_t siteFrom = std::max(w.task.activeStart, w.A0), siteTo = std::min(w.task.activeEnd, w.A1);
    for (auto it = w.sites.lower_bound(siteFrom); it != w.sites.end() && it->first < siteTo; ++it) {
        const uint32_t p = it->first;
        if (p < refStart || p >= refEnd) continue;
        size_t d = 0;
        for (const region_calls::SiteEntry& e : it->second)
            if (!w.hasGiven || e.haplotype < 0) d = std::max(d, e.ref.size());
        d = std::min<size_t>(d, refEnd - p);
        if (d == 0) continue;
        region_calls::SiteCall& call = w.calls.emplace_back();
        call.pos = p;
        if (!scoreSite(w, call, it->second, d)) w.calls.pop_back();
    }
    if (w.gvcf) dropOverlappingNonCalls(w.calls);
}

bool Redividuza::Engine::scoreSite(RegionWork& w, region_calls::SiteCall& call,
                                   const std::vector<region_calls::SiteEntry>& entries, size_t d) {
    const uint32_t p = call.pos;
    const char* refAt = refBases.data() + (p - refStart);
    const Allele ref{refAt, int32_t(d), 0};
    const bool allSnp = siteAlleles(w, call, entries, d);
    siteAlleleLikelihoods(w, call, d);
    capAltAlleles(w, call);
    siteGenotypes(w, call);

    std::vector<Allele>& alts = call.alts;
    if (alts.empty()) {
        if (emit_mode != EMIT_ALL) return false;
        call.ref = {refAt, 1, 0};
        call.qual = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const size_t A1s = alts.size() + 1;
    const int32_t n =
        calcVariantQual(ref, alts, call.genotypes, call.qual, emit_mode, call_conf, emit_conf, genotype_model, allSnp);
    if (n == 0 && !w.hasGiven) return false;
    call.frequencies = afResult;
    for (size_t r = 0; r < w.R; ++r)
        if (!widenedOverlaps(w.clips[r], p, int64_t(p + d)))
            call.alleleMatrix[r * A1s] = std::numeric_limits<double>::quiet_NaN();
    // Common suffix: over the kept ALTs, or every ALT when none passed and
    // the flavour says so; breakend ALTs keep their text.
    const bool everyAlt = param.trimOverDroppedAlts && n < 1;
    int32_t T = int32_t(d) - 1;
    for (size_t a = 0; a < alts.size(); ++a)
        if ((alts[a].len > 0 || everyAlt) && a < call.padding.size() && alts[a].seq != NON_REF_CODE)
            T = std::min(T, call.padding[a]);
    call.ref = ref;
    if (T > 0) {
        call.ref.len -= T;
        for (size_t a = 0; a < alts.size(); ++a)
            if (alts[a].len > 0 && alts[a].seq != NON_REF_CODE && !isBreakendAllele(alts[a])) alts[a].len -= T;
    }
    call.bndhap =
        breakendHaplotypes(alts, w.R, w.task.haplotypes, call.alleleHaps, w.matrix.data(), call.alleleMatrix.data());
    call.variant = callsVariant(call.genotypes);
    return true;
}

bool Redividuza::Engine::siteAlleles(RegionWork& w, region_calls::SiteCall& call,
                                     const std::vector<region_calls::SiteEntry>& entries, size_t d) {
    const char* refAt = refBases.data() + (call.pos - refStart);
    std::vector<Allele>& alts = call.alts;
    std::vector<std::vector<int32_t>>& alleleHaps = call.alleleHaps;
    std::vector<bool> carries(w.H, false);
    alleleHaps.assign(1, {});
    bool allSnp = true;
    for (const region_calls::SiteEntry& e : entries) {
        if (e.alt.empty()) continue;
        if (e.haplotype >= 0) {
            carries[size_t(e.haplotype)] = true;
            if (w.hasGiven && e.ref.size() > d) continue;
        }
        if (e.ref.size() > d) continue;
        const std::string padded = paddedAlleleText(e, refAt, d);
        const int32_t pad = int32_t(d - e.ref.size());
        if (e.ref.size() != 1 || e.alt.size() != 1) allSnp = false;
        size_t found = alts.size();
        for (size_t i = 0; i < alts.size(); ++i)
            if (size_t(alts[i].len) == padded.size() && std::equal(padded.begin(), padded.end(), alts[i].seq))
                found = i;
        if (found < alts.size()) {
            if (e.haplotype >= 0) alleleHaps[found + 1].push_back(e.haplotype);
            continue;
        }
        if (e.haplotype >= 0 && w.hasGiven) continue;
        call.store.push_back(padded);
        alts.push_back({call.store.back().data(), int32_t(call.store.back().size()), 0});
        call.padding.push_back(pad);
        alleleHaps.push_back(e.haplotype >= 0 ? std::vector<int32_t>{e.haplotype} : std::vector<int32_t>{});
    }
    for (size_t h = 0; h < w.H; ++h)
        if (!carries[h]) alleleHaps[0].push_back(int32_t(h));
    call.realAlts = alts.size();
    if (w.gvcf) {
        alts.push_back({NON_REF_CODE, 1, 0});
        alleleHaps.emplace_back();
    }
    return allSnp;
}

// Read-by-allele likelihoods: per clip over the site, the best haplotype
// carrying each allele; in gvcf mode <NON_REF> the second best allele.
void Redividuza::Engine::siteAlleleLikelihoods(RegionWork& w, region_calls::SiteCall& call, size_t d) {
    const size_t R = w.R, H = w.H, realAlts = call.realAlts;
    const size_t A1s = call.alts.size() + 1;
    const uint32_t p = call.pos;
    call.alleleMatrix.assign(R * A1s, 0.0);
    for (size_t r = 0; r < R; ++r) {
        const double* row = &w.matrix[r * H];
        double* out = &call.alleleMatrix[r * A1s];
        if (!widenedOverlaps(w.clips[r], int64_t(p) - 2, int64_t(p + d) + 2)) {
            std::fill(out, out + A1s, std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        if (std::isnan(row[0])) {
            std::fill(out, out + A1s, row[0]);
            continue;
        }
        for (size_t a = 0; a <= realAlts; ++a) {
            double best = NEG_INF;
            for (int32_t h : call.alleleHaps[a]) best = std::max(best, row[h]);
            out[a] = best;
        }
        if (w.gvcf) {
            double first = NEG_INF, second = NEG_INF;
            for (size_t a = 0; a <= realAlts; ++a) {
                if (out[a] > first) {
                    second = first;
                    first = out[a];
                } else if (out[a] > second) {
                    second = out[a];
                }
            }
            out[realAlts + 1] = realAlts > 0 ? second : NEG_INF;
        }
    }
}

// Alternate-allele cap: the max_alt_alleles ALTs with the highest summed
// read likelihoods stay (ties to the earlier allele).
void Redividuza::Engine::capAltAlleles(RegionWork& w, region_calls::SiteCall& call) {
    const size_t R = w.R, realAlts = call.realAlts;
    std::vector<Allele>& alts = call.alts;
    const size_t A1s = alts.size() + 1;
    std::vector<double> scores(A1s, 0.0);
    for (size_t a = 1; a <= realAlts; ++a)
        for (size_t r = 0; r < R; ++r)
            if (!std::isnan(call.alleleMatrix[r * A1s + a])) scores[a] += call.alleleMatrix[r * A1s + a];
    const size_t M = size_t(std::max(param.maxAltAlleles, 0));
    if (M == 0 || alts.size() <= M) return;
    std::vector<double> sorted(scores);
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    const double t = sorted[M];
    int64_t k = std::count(sorted.begin(), sorted.begin() + int64_t(M) + 1, t);
    std::vector<size_t> keep;
    for (size_t a = 1; a < A1s && keep.size() < M; ++a) {
        if (scores[a] > t || (scores[a] == t && k > 0)) {
            if (scores[a] == t) --k;
            keep.push_back(a);
        }
    }
    std::vector<Allele> keptAlts;
    std::vector<std::vector<int32_t>> keptHaps{call.alleleHaps[0]};
    std::vector<int32_t> keptPad;
    std::vector<double> keptMatrix(R * (keep.size() + 1));
    for (size_t a : keep) {
        keptAlts.push_back(alts[a - 1]);
        keptHaps.push_back(call.alleleHaps[a]);
        keptPad.push_back(a - 1 < call.padding.size() ? call.padding[a - 1] : 0);
    }
    for (size_t r = 0; r < R; ++r) {
        keptMatrix[r * (keep.size() + 1)] = call.alleleMatrix[r * A1s];
        for (size_t j = 0; j < keep.size(); ++j)
            keptMatrix[r * (keep.size() + 1) + j + 1] = call.alleleMatrix[r * A1s + keep[j]];
    }
    alts.swap(keptAlts);
    call.alleleHaps.swap(keptHaps);
    call.padding.swap(keptPad);
    call.alleleMatrix.swap(keptMatrix);
}

// Genotype likelihoods per sample, of any ploidy, from the clips of the sample over the site.
void Redividuza::Engine::siteGenotypes(RegionWork& w, region_calls::SiteCall& call) {
    const size_t A1s = call.alts.size() + 1;
    const int32_t P = param.ploidy;
    call.genotypes.assign(samples->size(), SampleLikelihoods());
    const double log10P = log10OfInt(P);
    for (size_t s = 0; s < samples->size(); ++s) {
        SampleLikelihoods& g = call.genotypes[s];
        g.ploidy = P;
        std::vector<size_t> rows;
        for (size_t r = 0; r < w.R; ++r)
            if (machine.sampleOf(*w.clips[r].read) == int32_t(s) && !std::isnan(call.alleleMatrix[r * A1s]))
                rows.push_back(r);
        if (rows.empty()) continue;
        double best = NEG_INF;
        for (AlleleCount gt(int(A1s) - 1, P); gt.index >= 0; gt.advance()) {
            double value = 0;
            for (size_t r : rows) {
                const double* row = &call.alleleMatrix[r * A1s];
                double sum = NEG_INF;
                for (size_t a = 0; a < A1s; ++a)
                    if (gt.counts[a] > 0) sum = tableLog10Add(sum, log10OfInt(gt.counts[a]) + row[a]);
                value += sum - log10P;
            }
            g.gl.push_back(value);
            best = std::max(best, value);
        }
        for (double& v : g.gl) v = std::round((v - best) * -10.0) * -0.1;
    }
}

// The records of the scored sites in order, phased as a region; in gvcf mode
// the blocks before, between and after them.
void Redividuza::Engine::emitCalls(RegionWork& w) {
    w.covered = w.A0;
    beginPhasing(int32_t(w.H), w.refIndex);
    for (region_calls::SiteCall& call : w.calls) {
        if (w.gvcf) {
            if (w.covered == w.A0) referenceAround(w);
            blocksTo(w, call.pos);
        }
        if (!call.bndhap.empty()) record.setInfo("BNDHAP", "%s", call.bndhap.c_str());
        afResult = std::move(call.frequencies);
        emitRecord({.pos = call.pos,
                    .ref = &call.ref,
                    .alts = &call.alts,
                    .genotypes = &call.genotypes,
                    .qual = call.qual,
                    .reads = &w.realClips,
                    .likelihoods = call.alleleMatrix.data()});
        addPhasedSite(call.alts, call.alleleHaps);
        w.covered = std::max(w.covered, call.pos + uint32_t(call.ref.len));
    }
    finishPhasing();
    if (!w.gvcf) return;
    if (w.covered == w.A0) {
        evidence.prepare(w.A1 - w.A0, samples->size(), size_t(param.ploidy) + 1);
        accumulateReferenceConfidence(evidenceSettings(), w.A0, w.A1, w.A0, std::min({w.A1 + w.E, w.L, refEnd}),
                                      w.task.segments, 6, 10, evidence);
    }
    blocksTo(w, w.A1);
}

void Redividuza::Engine::writeHaplotypeBam(const AssemblyTask& task, const Haplotype& refHap,
                                           std::vector<ReadSegment>& clips,
                                           std::vector<std::unique_ptr<RealignedRead>>& realigned,
                                           const std::vector<double>& matrix) {
    const int64_t E = param.regionExtension;
    partWriter->flush(int32_t(std::max<int64_t>(0, int64_t(task.start) - E)));
    const uint32_t s = uint32_t(refHap.loc.start), e = uint32_t(refHap.loc.end);
    const size_t H = task.haplotypes.size();
    char tag[96];
    for (size_t l = 0; l < H; ++l) {
        HapRead read(*task.haplotypes[l], *clips[0].read);
        auto record = std::make_unique<BamRecord>();
        read.toBam(*record);
        if (record->pos < int32_t(s)) continue;
        snprintf(tag, sizeof tag, "A%u_%u_H%zu", s, e, l);
        addZTag(*record, "ZH", tag);
        partWriter->add(std::move(record));
    }
    for (size_t l = 0; l < clips.size(); ++l) {
        std::unique_ptr<RealignedRead> own;
        const RealignedRead* read = realigned[l].get();
        if (!read) {
            own = std::make_unique<RealignedRead>(false, clips[l]);
            read = own.get();
        }
        const int32_t k = read->hapIndex;
        auto record = std::make_unique<BamRecord>();
        read->toBam(*record);
        if (record->pos < int32_t(s)) continue;
        snprintf(tag, sizeof tag, "A%u_%u_H%d", s, e, k);
        addZTag(*record, "ZH", tag);
        snprintf(tag, sizeof tag, "A%u_%u_H%d_R%zu", s, e, k, l);
        addZTag(*record, "ZR", tag);
        const double first = matrix[l * H];
        if (!std::isnan(first)) {
            record->mapq = hapMappingQuality(&matrix[l * H], H);
        } else if (!std::signbit(first)) {
            record->mapq = 0;
        }
        partWriter->add(std::move(record));
    }
}
