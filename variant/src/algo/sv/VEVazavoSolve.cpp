// The pairing core: the complement table, seed search, reference offsets
// along a haplotype CIGAR, the candidate search in chunks on the pool and
// the greedy choice of one mate per breakend.
#include "algo/sv/VEVazavo.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"

namespace VEVAZAVO {

namespace {
const char CODES[] = "=ACMGRSVTWYHKDBN";
const char COMPLEMENTS[] = "=TGKCYWBASRDMHVN";
}  // namespace

std::array<uint8_t, 256> baseCode{};

void initBaseCode() {
    baseCode.fill(0);
    for (uint8_t i = 0; i < 16; ++i) baseCode[static_cast<unsigned char>(CODES[i])] = i;
}

char complement(char c) {
    return COMPLEMENTS[baseCode[static_cast<unsigned char>(c)]];
}

std::string revcomp(const std::string& s) {
    std::string out(s.size(), '=');
    for (size_t i = 0; i < s.size(); ++i) out[s.size() - 1 - i] = complement(s[i]);
    return out;
}

KmpSearcher::KmpSearcher(const char* first, const char* last) : pattern_(first, last) {
    const int32_t n = int32_t(pattern_.size());
    failure_.assign(size_t(n) + 1, -1);
    for (int32_t i = 1, k = -1; i <= n; ++i) {
        while (k >= 0 && pattern_[size_t(k)] != pattern_[size_t(i - 1)]) k = failure_[size_t(k)];
        failure_[size_t(i)] = ++k;
    }
}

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

void VEVazavo::solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                          BreakendMap::const_iterator last) const {
    const int64_t seedLen = int64_t(std::min(uint64_t(params.minMatch), uint64_t(params.maxSeedLen)));
    for (auto b1It = first; b1It != last; ++b1It) {
        const Breakend& b1 = b1It->first;
        if (!(int64_t(b1.hap.size()) >= seedLen)) throw RuntimeError("b1.hap.size() >= seed_len");
        const int64_t h1 = int64_t(b1.hap.size());
        const int64_t ins1 = b1.insertion();
        const int64_t d = std::min(seedLen, ins1);
        const int64_t w = seedLen - d;
        const int64_t s1 = ins1 - d;
        const int64_t e1 = s1 + seedLen;
        const std::string seed = VEVAZAVO::revcomp(b1.hap.substr(size_t(s1), size_t(seedLen)));
        const VEVAZAVO::KmpSearcher searcher(seed.data(), seed.data() + seed.size());
        for (auto qIt = b1It; qIt != breakends.end(); ++qIt) {
            const Breakend& q = qIt->first;
            const std::string& hap2 = q.hap;
            const int64_t h2 = int64_t(hap2.size());
            const int64_t ins2 = q.insertion();
            const int64_t lo = ins2 - std::min(params.maxInsertion, ins2);
            const int64_t hi = std::min(h2, ins2 + params.maxOverlap);
            const int64_t from = std::max<int64_t>(0, lo - w);
            const int64_t to = std::min(h2, std::max<int64_t>(0, hi - w) + seedLen);
            if (from > to || to - from < seedLen) continue;
            const char* base = hap2.data();
            const char* end = base + to;
            for (const char* at = searcher.search(base + from, end); at != end; at = searcher.search(at + 1, end)) {
                const int64_t p = at - base;
                const int64_t off = p - (h1 - e1);
                const int64_t commonFrom = std::max<int64_t>(0, off);
                const int64_t commonTo = std::min(h2, off + h1);
                bool clean = true;
                for (int64_t j = commonFrom; j < commonTo; ++j) {
                    if (VEVAZAVO::complement(b1.hap[size_t(off + h1 - 1 - j)]) != hap2[size_t(j)]) {
                        clean = false;
                        break;
                    }
                }
                if (!clean) continue;
                const int64_t overlap = std::min(h2 - commonFrom, h1 + std::min<int64_t>(0, off));
                if (int32_t(overlap) < int32_t(params.minMatch)) continue;
                const int64_t shift = off + h1 - ins1 - ins2;
                const int32_t offset1 = refOffset(b1, shift);
                const int32_t offset2 = refOffset(q, shift);
                if (b1.chrom == q.chrom && b1.orient != q.orient && int64_t(offset1) + offset2 == 0 &&
                    int64_t(b1.pos) + offset1 == int64_t(q.pos) + 2 * q.orient - 1)
                    break;
                out.push_back({int32_t(overlap), int32_t(shift), offset1, offset2, &b1, &q});
            }
        }
    }
}

void VEVazavo::solve() {
    adjacencies.clear();
    thread_coop* pool = context()->pool;
    const int64_t size = int64_t(breakends.size());
    if (params.chunkSize == 0 || !pool || size <= params.chunkSize) {
        solveChunk(adjacencies, breakends.begin(), breakends.end());
    } else {
        const size_t chunks = size_t((size + params.chunkSize - 1) / params.chunkSize);
        std::vector<std::vector<Adjacency>> parts(chunks);
        std::vector<std::future<void>> futures;
        futures.reserve(chunks);
        auto first = breakends.cbegin();
        for (size_t c = 0; c < chunks; ++c) {
            auto last = first;
            for (int64_t i = 0; i < params.chunkSize && last != breakends.cend(); ++i) ++last;
            futures.push_back(pool->submit([this, &parts, c, first, last] { solveChunk(parts[c], first, last); }));
            first = last;
        }
        std::exception_ptr failure;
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
        size_t total = 0;
        for (const std::vector<Adjacency>& part : parts) total += part.size();
        adjacencies.reserve(total);
        for (std::vector<Adjacency>& part : parts) adjacencies.insert(adjacencies.end(), part.begin(), part.end());
    }
    std::stable_sort(adjacencies.begin(), adjacencies.end(), [](const Adjacency& x, const Adjacency& y) {
        if (x.overlap != y.overlap) return x.overlap > y.overlap;
        if (x.b1 != y.b1) return *x.b1 < *y.b1;
        if (x.b2 != y.b2) return *x.b2 < *y.b2;
        return false;
    });
    pairAdjacencies();
}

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

void VEVazavo::dumpAdjacency(const Adjacency& a) const {
    fprintf(stderr, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", a.overlap, a.shift, a.b1->chrom.c_str(), a.b1->pos + 1,
            "LR"[a.b1->orient], a.b1->support, a.b2->chrom.c_str(), a.b2->pos + 1, "LR"[a.b2->orient],
            a.b2->support);
}
