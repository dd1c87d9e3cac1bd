// The pairing core: the complement of the algo, seed search, reference offsets
// along a haplotype CIGAR, the candidate search in chunks on the pool and
// the greedy choice of one mate per breakend.
#include "algo/sv/VEVazavo.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/reference/BaseCode.h"

namespace VEVAZAVO {

namespace {
// Letters of BASE_LETTERS in upper case only; any other byte gives '='.
constexpr BaseTable COMPLEMENTS = makeComplementTable(BASE_LETTERS, LetterCase::UPPER, '=');
}  // namespace

char complement(char c) {
    return baseComplement(c, COMPLEMENTS);
}

std::string revcomp(const std::string& s) {
    return reverseComplemented(s, COMPLEMENTS);
}

// Fills failure_ so that failure_[i] is the length of the longest proper prefix that also ends the
// first i characters, with -1 at index 0. AAC gives -1, 0, 1, 0.
KmpSearcher::KmpSearcher(const char* first, const char* last) : pattern_(first, last) {
    const int32_t n = int32_t(pattern_.size());
    failure_.assign(size_t(n) + 1, -1);
    for (int32_t i = 1, k = -1; i <= n; ++i) {
        while (k >= 0 && pattern_[size_t(k)] != pattern_[size_t(i - 1)]) k = failure_[size_t(k)];
        failure_[size_t(i)] = ++k;
    }
}

// Returns the start of the first match, or last when there is none. A mismatch shortens k through
// failure_ and never moves p back, so the scan is linear.
const char* KmpSearcher::search(const char* first, const char* last) const {
    const int32_t n = int32_t(pattern_.size());
    if (n == 0) return first;
    int32_t k = 0;
    for (const char* p = first; p != last; ++p) {
        while (k >= 0 && pattern_[size_t(k)] != *p) k = failure_[size_t(k)];
        if (++k == n) return p + 1 - n;
    }
    return last;
}

}  // namespace VEVAZAVO

// Reference distance covered by walking n haplotype bases away from the breakend, negative for
// orient 1, which walks the CIGAR from its end. The operation at the breakend itself is skipped.
// With orient 0, 5I10M2D20M and n = 12, the walk takes 10M (r = 10, n = 2), 2D (r = 12) and two
// bases of 20M, giving 14.
int32_t VEVazavo::refOffset(const Breakend& b, int64_t n) {
    if (n <= 0) return 0;
    const std::vector<CigarOp> ops = parseCigar(b.cigar);
    if (ops.empty()) return 0;
    int64_t r = 0;
    auto step = [&](CigarOp op) {
        const int64_t len = cigarOpLength(op);
        const uint32_t code = cigarOpCode(op);
        // M I D N S H P = X B
        const bool query = code == 0 || code == 1 || code == 4 || code == 7 || code == 8;
        const bool reference = code == 0 || code == 2 || code == 3 || code == 7 || code == 8;
        // Ends the walk inside this operation. A deletion met when n is already 0 is still added,
        // because it consumes no query bases.
        if (n < len && query) {
            if (reference) r += n;
            return false;
        }
        if (query) n -= len;
        if (reference) r += len;
        return true;
    };
    if (b.orient == 1) {
        for (size_t i = ops.size() - 1; i-- > 0;)
            if (!step(ops[i])) break;
    } else {
        for (size_t i = 1; i < ops.size(); ++i)
            if (!step(ops[i])) break;
    }
    return int32_t(b.orient == 1 ? -r : r);
}

namespace {

// The seed of one breakend b1 and what its occurrences are measured by.
struct Seed {
    int64_t len = 0;  // seed_len
    int64_t h1 = 0;   // b1's haplotype length
    int64_t ins1 = 0;
    int64_t w = 0;  // reference-side bases in the seed
    // End, exclusive, of the seed's source range in b1's haplotype.
    int64_t e1 = 0;
    std::string text;
};

// Takes up to seedLen bases from the end of b1's insertion and fills up with w reference-side
// bases. For seedLen 10, an insertion of 4 gives w = 6 and range [0, 10); one of 15 gives w = 0
// and range [5, 15). Reverse complementing puts the w bases first, so b1's breakpoint falls at p +
// w in q.
Seed makeSeed(const VEVazavo::Breakend& b1, int64_t seedLen) {
    if (!(int64_t(b1.hap.size()) >= seedLen)) throw RuntimeError("b1.hap.size() >= seed_len");
    Seed seed;
    seed.len = seedLen;
    seed.h1 = int64_t(b1.hap.size());
    seed.ins1 = b1.insertion();
    const int64_t d = std::min(seedLen, seed.ins1);
    seed.w = seedLen - d;
    const int64_t s1 = seed.ins1 - d;
    seed.e1 = s1 + seedLen;
    seed.text = VEVAZAVO::revcomp(b1.hap.substr(size_t(s1), size_t(seedLen)));
    return seed;
}

// The search window [from, to) of q's haplotype for a seed with w
// reference-side bases.
void searchWindow(const VEVazavo::Breakend& q, const VEVazavo::Params& params, int64_t seedLen, int64_t w,
                  int64_t& from, int64_t& to) {
    // Keeps p + w, b1's breakpoint in q, between maxInsertion before and maxOverlap after the end
    // of q's insertion. With ins2 = 5, limits 50 and 20, w = 6, a seed of 10 and h2 = 100, lo = 0
    // and hi = 25, so the window is [0, 29).
    const int64_t h2 = int64_t(q.hap.size());
    const int64_t ins2 = q.insertion();
    const int64_t lo = ins2 - std::min(params.maxInsertion, ins2);
    const int64_t hi = std::min(h2, ins2 + params.maxOverlap);
    from = std::max<int64_t>(0, lo - w);
    to = std::min(h2, std::max<int64_t>(0, hi - w) + seedLen);
}

// Used both to build and to query the index. Equal hashes do not prove equal text, so solveChunk
// compares the bases too.
uint64_t textHash(const char* text, int64_t length) {
    uint64_t h = 1469598103934665603ull;
    for (int64_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    return h;
}

// One seed occurrence at p in q's haplotype: appends its adjacency when the
// overlap is clean and long enough; false when q only rejoins b1's
// neighbouring reference base (q is then given up for b1).
bool tryOccurrence(const VEVazavo::Breakend& b1, const Seed& seed, const VEVazavo::Breakend& q, int64_t p,
                   const VEVazavo::Params& params, std::vector<VEVazavo::Adjacency>& out) {
    const std::string& hap2 = q.hap;
    const int64_t h1 = seed.h1;
    const int64_t h2 = int64_t(hap2.size());
    // Start of b1's reverse-complemented haplotype in q's coordinates. With h1 = 100, e1 = 10, p =
    // 30 and h2 = 100, off = -60 and the shared range is [0, 40).
    const int64_t off = p - (h1 - seed.e1);
    const int64_t commonFrom = std::max<int64_t>(0, off);
    const int64_t commonTo = std::min(h2, off + h1);
    for (int64_t j = commonFrom; j < commonTo; ++j)
        if (VEVAZAVO::complement(b1.hap[size_t(off + h1 - 1 - j)]) != hap2[size_t(j)]) return true;
    const int64_t overlap = std::min(h2 - commonFrom, h1 + std::min<int64_t>(0, off));
    if (int32_t(overlap) < int32_t(params.minMatch)) return true;
    // Distance from q's breakpoint to b1's: positive when the reference sides overlap, negative
    // when extra bases lie between them. With the numbers above, ins1 = 4 and 33 inserted bases in
    // q, it is -60 + 100 - 4 - 33 = 3. A negative shift makes both offsets 0.
    const int64_t shift = off + h1 - seed.ins1 - q.insertion();
    const int32_t offset1 = VEVazavo::refOffset(b1, shift);
    const int32_t offset2 = VEVazavo::refOffset(q, shift);
    // For example, b1 with orient 1 at 100 and q with orient 0 at 101, both offsets 0: 100 equals
    // 101 - 1, so joining them restores the plain reference.
    if (b1.chrom == q.chrom && b1.orient != q.orient && int64_t(offset1) + offset2 == 0 &&
        int64_t(b1.pos) + offset1 == int64_t(q.pos) + 2 * q.orient - 1)
        return false;
    out.push_back({int32_t(overlap), int32_t(shift), offset1, offset2, &b1, &q});
    return true;
}

}  // namespace

// Tries each b1 of the chunk against itself and the breakends after it in the whole map, so a pair
// split across chunks is still tried, and only once. Both paths below append in the same order.
void VEVazavo::solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                          BreakendMap::const_iterator last, const SeedIndex* index) const {
    const int64_t seedLen = int64_t(std::min(uint64_t(params.minMatch), uint64_t(params.maxSeedLen)));
    for (auto b1It = first; b1It != last; ++b1It) {
        const Breakend& b1 = b1It->first;
        const Seed seed = makeSeed(b1, seedLen);
        if (index) {
            // Occurrences by (candidate, position): the order of the search below.
            const uint32_t self = index->order.at(&b1);
            const uint64_t hash = textHash(seed.text.data(), seedLen);
            auto it = std::lower_bound(index->entries.begin(), index->entries.end(), hash,
                                       [](const SeedIndex::Entry& e, uint64_t h) { return e.hash < h; });
            // Entries of one hash are sorted by breakend, so those of a given-up q are adjacent
            // and one pointer is enough to skip them.
            const Breakend* abandoned = nullptr;
            for (; it != index->entries.end() && it->hash == hash; ++it) {
                if (it->breakend < self) continue;
                const Breakend& q = *index->breakends[it->breakend];
                if (&q == abandoned) continue;
                int64_t from = 0, to = 0;
                searchWindow(q, params, seedLen, seed.w, from, to);
                if (int64_t(it->pos) < from || int64_t(it->pos) + seedLen > to) continue;
                if (q.hap.compare(it->pos, size_t(seedLen), seed.text) != 0) continue;
                if (!tryOccurrence(b1, seed, q, it->pos, params, out)) abandoned = &q;
            }
            continue;
        }
        const VEVAZAVO::KmpSearcher searcher(seed.text.data(), seed.text.data() + seed.text.size());
        for (auto qIt = b1It; qIt != breakends.end(); ++qIt) {
            const Breakend& q = qIt->first;
            int64_t from = 0, to = 0;
            searchWindow(q, params, seedLen, seed.w, from, to);
            if (from > to || to - from < seedLen) continue;
            const char* base = q.hap.data();
            const char* end = base + to;
            // Restarting at at + 1 also finds occurrences that overlap the previous one.
            for (const char* at = searcher.search(base + from, end); at != end; at = searcher.search(at + 1, end))
                if (!tryOccurrence(b1, seed, q, at - base, params, out)) break;
        }
    }
}

// Lists every haplotype position where a seed could start. A null result, for seeds below
// MIN_INDEXED_SEED, sends solveChunk to the KMP search. Ordinals follow the map order, so
// comparing them with self there equals starting at b1It.
std::unique_ptr<VEVazavo::SeedIndex> VEVazavo::makeSeedIndex() const {
    const int64_t seedLen = int64_t(std::min(uint64_t(params.minMatch), uint64_t(params.maxSeedLen)));
    if (seedLen < MIN_INDEXED_SEED) return nullptr;
    auto index = std::make_unique<SeedIndex>();
    index->seedLen = seedLen;
    index->breakends.reserve(breakends.size());
    index->order.reserve(breakends.size());
    for (const auto& [q, mate] : breakends) {
        const uint32_t n = uint32_t(index->breakends.size());
        index->breakends.push_back(&q);
        index->order.emplace(&q, n);
        // Every window a seed can have lies in [lowest from, highest to).
        int64_t from = 0, to = 0, ignored = 0;
        searchWindow(q, params, seedLen, seedLen, from, ignored);
        searchWindow(q, params, seedLen, 0, ignored, to);
        for (int64_t p = from; p + seedLen <= to; ++p)
            index->entries.push_back({textHash(q.hap.data() + p, seedLen), n, uint32_t(p)});
    }
    std::sort(index->entries.begin(), index->entries.end(), [](const SeedIndex::Entry& x, const SeedIndex::Entry& y) {
        if (x.hash != y.hash) return x.hash < y.hash;
        if (x.breakend != y.breakend) return x.breakend < y.breakend;
        return x.pos < y.pos;
    });
    return index;
}

// Pairing comes last because it stores pointers into adjacencies, which a later sort or growth
// would spoil.
void VEVazavo::solve() {
    adjacencies.clear();
    thread_coop* pool = context()->pool;
    const int64_t size = int64_t(breakends.size());
    const std::unique_ptr<SeedIndex> index = makeSeedIndex();
    if (params.chunkSize == 0 || !pool || size <= params.chunkSize) {
        solveChunk(adjacencies, breakends.begin(), breakends.end(), index.get());
    } else {
        // Rounds up: 10 breakends in chunks of 4 give 3 chunks, of 4, 4 and 2.
        const size_t chunks = size_t((size + params.chunkSize - 1) / params.chunkSize);
        std::vector<std::vector<Adjacency>> parts(chunks);
        std::vector<std::future<void>> futures;
        futures.reserve(chunks);
        auto first = breakends.cbegin();
        for (size_t c = 0; c < chunks; ++c) {
            auto last = first;
            for (int64_t i = 0; i < params.chunkSize && last != breakends.cend(); ++i) ++last;
            futures.push_back(pool->submit(
                [this, &parts, c, first, last, &index] { solveChunk(parts[c], first, last, index.get()); }));
            first = last;
        }
        std::exception_ptr failure;
        // Waits for all tasks before the first get: they use parts and index from this stack
        // frame, which a rethrow would destroy while others still run.
        for (std::future<void>& future : futures) {
            pool->help(0);
            future.wait();
        }
        for (std::future<void>& future : futures) {
            try {
                future.get();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        // Joining the parts in chunk order gives the same sequence as the single-threaded path.
        size_t total = 0;
        for (const std::vector<Adjacency>& part : parts) total += part.size();
        adjacencies.reserve(total);
        for (std::vector<Adjacency>& part : parts) adjacencies.insert(adjacencies.end(), part.begin(), part.end());
    }
    // Longest overlap first, as pairAdjacencies takes the first fit. Ties compare breakends by
    // value, not address, and full ties keep the order found, so thread timing cannot change the
    // result.
    std::stable_sort(adjacencies.begin(), adjacencies.end(), [](const Adjacency& x, const Adjacency& y) {
        if (x.overlap != y.overlap) return x.overlap > y.overlap;
        if (x.b1 != y.b1) return *x.b1 < *y.b1;
        if (x.b2 != y.b2) return *x.b2 < *y.b2;
        return false;
    });
    pairAdjacencies();
}

// Takes an adjacency when neither breakend has a mate yet. Overlaps A-B 50, B-C 40 and C-D 30
// yield A-B and C-D, since B is taken when B-C comes up.
void VEVazavo::pairAdjacencies() {
    for (const Adjacency& a : adjacencies) {
        if (params.dumpMatches) dumpAdjacency(a);
        const auto first = breakends.find(*a.b1);
        const auto second = breakends.find(*a.b2);
        if (first->second || second->second) continue;
        second->second = &a;
        first->second = &a;
    }
}

// Positions are printed 1-based. The orient value indexes "LR", so it must be 0 or 1.
void VEVazavo::dumpAdjacency(const Adjacency& a) const {
    fprintf(stderr, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", a.overlap, a.shift, a.b1->chrom.c_str(), a.b1->pos + 1,
            "LR"[a.b1->orient], a.b1->support, a.b2->chrom.c_str(), a.b2->pos + 1, "LR"[a.b2->orient],
            a.b2->support);
}
