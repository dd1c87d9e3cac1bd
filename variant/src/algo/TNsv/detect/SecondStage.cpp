/*
 * Looks for the mate of each seeded clip point by testing later points' junction seeds against a
 * k-mer index of its reverse complement. runSecondStage makes one task per point; the task,
 * PairBreakingPoint, indexes A in its thread's buffer, walks the later points and puts the first
 * pair that MatchBreakingPoints accepts into its own result slot. The progress count is shared
 * between tasks and changes under a mutex. The output map is filled from the calling thread once
 * the tasks are over.
 */
#include "algo/TNsv/detect/SecondStage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <mutex>

#include "algo/TNsv/seq/SeqText.h"
#include "algo/TNsv/seq/SvTables.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"

namespace {

// A set of 4,096 bits over hashed k-mer keys: no false negatives.
class KeyFilter {
public:
    void add(uint64_t key) {
        const uint64_t h = hash(key);
        // The hash keeps the top 12 bits of the product, 0 to 4095: the upper 6 pick one of the 64
        // words, the lower 6 the bit in it. Hash 130 is bit 2 of word 2. Two keys can share a bit,
        // so a set bit proves nothing, while a clear bit proves the key was not added. The shift
        // of 52 and the array size must change together.
        bits_[h >> 6] |= uint64_t{1} << (h & 63);
    }
    bool mayHold(uint64_t key) const {
        const uint64_t h = hash(key);
        return (bits_[h >> 6] >> (h & 63)) & 1;
    }

private:
    static uint64_t hash(uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 52; }
    std::array<uint64_t, 64> bits_{};
};

uint32_t junctionPosition(const PointMtStruct& p) {
    return p.side == 'R' ? p.position - 1 : p.position;
}

// Seeded points after A that a task accounts for: the rest of its own
// entry and every later entry with a contig number.
uint64_t laterPoints(const SecondStageShared& shared, SeededPointMap::const_iterator entry, size_t i) {
    // With 5 points in the entry and i = 1, 3 remain. i must be a valid index, or the unsigned
    // subtraction wraps.
    uint64_t n = entry->second.size() - i - 1;
    for (auto it = std::next(entry); it != shared.seeds.end(); ++it)
        if (shared.contigOrder.count(it->first)) n += it->second.size();
    return n;
}

void countProgress(SecondStageShared& shared, uint64_t count) {
    std::lock_guard<std::mutex> hold(SvCoreMutexes[1]);
    const uint64_t old = shared.done;
    shared.done += count;
    const uint64_t g = shared.totalPairs;
    // A line is printed when the count enters a higher 5 % step: with g = 200, going from 8 to 10
    // moves from 4 % to 5 % and prints, going from 10 to 19 stays within one step and does not. A
    // printed p is therefore at least 5, which the division by p below relies on.
    if (g == 0 || (shared.done * 100 / g) / 5 <= (old * 100 / g) / 5) return;
    const int p = static_cast<int>(shared.done * 100 / g);
    const double elapsed = wallSeconds() - shared.startTime;
    fprintf(stderr, "TNsv 2nd stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB\n",
            p, elapsed, (100 - p) * elapsed / p, static_cast<int>(residentSize() >> 20),
            static_cast<int>(peakRss() >> 20));
}

}  // namespace

uint64_t reverseComplementWord(uint64_t w) {
    uint64_t out = 0;
    for (int g = 0; g < 4; ++g) out |= uint64_t{ReverseComplementTable[(w >> (16 * g)) & 0xffff]} << (16 * (3 - g));
    return out;
}

SecondStageBuffers::SecondStageBuffers(size_t threads, size_t words) : buffers_(threads), words_(words) {}

uint64_t* SecondStageBuffers::get() {
    // No lock is taken, because the table gets its full size in the constructor and a thread
    // touches only its own slot. The next task on the same thread overwrites the buffer, so
    // nothing in it may outlive a task.
    const size_t slot = static_cast<size_t>(thread_coop::threadIndex() + 1);
    VARIANT_CHECK(slot < buffers_.size(), "second-stage task on a thread without a buffer");
    if (!buffers_[slot]) buffers_[slot] = std::make_unique<uint64_t[]>(std::max<size_t>(words_, 1));
    return buffers_[slot].get();
}

SeedIndex BuildKmerIndex(const PointMtStruct& point, int k, uint64_t* buffer, int64_t& length) {
    length = int64_t{point.refLen} + point.altLen;
    const size_t words = packedWordCount(static_cast<size_t>(length));
    for (size_t j = 0; j < words; ++j) buffer[j] = reverseComplementWord(point.bases[words - 1 - j]);
    // Reversing the word order moves the unused slots of the last word to the front. With 32 bases
    // to a word, 100 bases in 4 words give a pad of 28, so the k-mer with start 0 is read at slot
    // 28.
    const int64_t pad = static_cast<int64_t>(words) * BASE_PER_DATA - length;
    SeedIndex index;
    index.max_load_factor(1.0);
    // A text shorter than k leaves the index empty. Counting down makes each key's list run from
    // its highest start to its lowest, the order in which the match search receives it.
    for (int64_t t = length - k; t >= 0; --t)
        index[loadPackedBases(buffer, static_cast<uint64_t>(pad + t), static_cast<unsigned>(k))].push_back(
            static_cast<int32_t>(t));
    return index;
}

bool MatchBreakingPoints(const SeedIndex& index, PointMtStruct& A, const uint64_t* rc, int64_t length, PointMtStruct& B,
                         uint32_t contigA, uint32_t contigB, int64_t minMatch, const SecondStageSettings& settings,
                         BNDIndex& pair) {
    if (contigA == contigB) {
        // Positions are unsigned, so the smaller is taken from the larger. With minSvSize 150, a
        // distance of 150 is refused and 151 passes.
        const uint32_t distance = A.position > B.position ? A.position - B.position : B.position - A.position;
        if (distance <= settings.minSvSize || distance > settings.maxDistance) return false;
    }
    const int64_t words = static_cast<int64_t>(packedWordCount(static_cast<size_t>(length)));
    SeedQuery q;
    q.target = rc;
    q.targetLength = length;
    q.targetWords = words;
    q.query = B.bases;
    q.queryLength = int64_t{B.refLen} + B.altLen;
    q.seedStart = B.seedStart;
    q.k = settings.k;
    q.key = B.junctionSeed;
    // The match may not be shorter than B's clipped part, even when the general minimum is lower.
    q.minTotal = std::max<int64_t>(minMatch, B.altLen);
    q.minFlank = settings.minFlank;
    q.expected = A.refLen;
    q.side = A.side;
    // Goes in as A's junction and may be moved by the match, so pos1 has to be read from it after
    // the call.
    int64_t offset = junctionPosition(A);
    SeedMatch m;
    if (!seedMatchPacked(q, index, offset, m)) return false;
    pair = BNDIndex();
    pair.first = &A;
    pair.second = &B;
    pair.contig1 = contigA;
    pair.contig2 = contigB;
    pair.pos1 = static_cast<uint32_t>(offset);
    pair.pos2 = junctionPosition(B);
    pair.penaltyCount = static_cast<int32_t>(m.insertLength);
    pair.support[0] = static_cast<uint32_t>(m.backwardFlank);
    pair.support[1] = static_cast<uint32_t>(m.forwardFlank);
    ExtractInsertedSequence(m.insertLength, rc, m.targetStart, A.refLen, m.total, A.side == 'L', B.side == 'R',
                            pair.inserted1, pair.inserted2, words * BASE_PER_DATA - length);
    return true;
}

void ExtractInsertedSequence(int64_t insertLength, const uint64_t* rc, int64_t matchStart, int64_t anchored,
                             int64_t matchLength, bool aIsLeft, bool bIsRight, std::string& inserted1,
                             std::string& inserted2, int64_t pad) {
    inserted1.clear();
    inserted2.clear();
    // Example: a match from 60 over 50 bases with 100 anchored reaches 10 past the anchored part.
    // An insert length of 4 then takes the 4 bases from slot pad + 100 on; an insert length of 12
    // would be cut to 10, so no base outside the match is reported.
    const int64_t past = matchStart + matchLength - anchored;
    if (insertLength <= 0 || past <= 0) return;
    const std::string bases =
        unpackBases(rc, static_cast<size_t>(pad + anchored), static_cast<size_t>(std::min(insertLength, past)));
    inserted1 = aIsLeft ? reverseComplement(bases) : bases;
    inserted2 = bIsRight ? reverseComplement(bases) : bases;
}

void PairBreakingPoint(SecondStageShared& shared, SeededPointMap::const_iterator entry, size_t i,
                       std::optional<BNDIndex>& result) {
    PointMtStruct& A = *entry->second[i];
    const SecondStageSettings& s = shared.settings;
    auto own = shared.contigOrder.find(entry->first);
    if (!breakendUsable(A, shared.groups) || static_cast<int64_t>(A.readCount) <= s.minReadSupport ||
        own == shared.contigOrder.end())
        return;
    uint64_t* rc = shared.buffers.get();
    // Must come before BuildKmerIndex, which writes the words without a bounds check of its own.
    if (packedWordCount(size_t{A.refLen} + A.altLen) > shared.buffers.words())
        throw RuntimeError(errorMessage("buffer large enough"));
    int64_t length = 0;
    const SeedIndex index = BuildKmerIndex(A, s.k, rc, length);
    if (length < s.minMatchLen) return;
    const int64_t minMatch = std::max<int64_t>(s.minMatchLen, A.altLen);
    // Most partners' seeds are not among A's k-mers: a bit per hashed key
    // turns those away before the index lookup (which would fail anyway).
    KeyFilter filter;
    // The filter has to hold every key of the index; a key left out would silently lose its
    // partners.
    for (const auto& [key, starts] : index) filter.add(key);
    BNDIndex pair;
    bool found = false;
    for (auto it = entry; it != shared.seeds.end() && !found; ++it) {
        auto number = shared.contigOrder.find(it->first);
        if (number == shared.contigOrder.end()) continue;
        // In A's own entry the walk starts behind A, so a point is not paired with itself and a
        // pair is tried from one side only.
        for (size_t j = it == entry ? i + 1 : 0; j < it->second.size() && !found; ++j) {
            PointMtStruct& B = *it->second[j];
            found = filter.mayHold(B.junctionSeed) &&
                    MatchBreakingPoints(index, A, rc, length, B, own->second, number->second, minMatch, s, pair);
        }
    }
    if (found) result = std::move(pair);
    // Counts the later points even if the walk stopped at an early hit. For 4 points the tasks
    // then add 3, 2, 1 and 0, which is the 6 of n(n - 1) / 2.
    countProgress(shared, laterPoints(shared, entry, i));
}

void runSecondStage(thread_coop* pool, SecondStageShared& shared, BndPairArena& arena, BndCandidateMap& out) {
    struct Task {
        SeededPointMap::const_iterator entry;
        size_t index;
    };
    std::vector<Task> tasks;
    for (auto it = shared.seeds.begin(); it != shared.seeds.end(); ++it)
        for (size_t i = 0; i < it->second.size(); ++i) tasks.push_back({it, i});
    // Sized once before a task starts, since running tasks hold references to its elements.
    std::vector<std::optional<BNDIndex>> results(tasks.size());
    if (pool) {
        std::vector<std::future<void>> futures;
        futures.reserve(tasks.size());
        for (size_t t = 0; t < tasks.size(); ++t)
            futures.push_back(pool->submit([&shared, &tasks, &results, t] {
                PairBreakingPoint(shared, tasks[t].entry, tasks[t].index, results[t]);
            }));
        // The waits come in a loop of their own because get can throw. Leaving the function while
        // tasks still run would destroy the tasks and results they refer to.
        for (std::future<void>& f : futures) {
            pool->help(0);
            f.wait();
        }
        for (std::future<void>& f : futures) f.get();
    } else {
        // In place, with the same rule: every task runs, then the first
        // failure is thrown.
        std::exception_ptr failure;
        for (size_t t = 0; t < tasks.size(); ++t) try {
                PairBreakingPoint(shared, tasks[t].entry, tasks[t].index, results[t]);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        if (failure) std::rethrow_exception(failure);
    }
    for (size_t t = 0; t < tasks.size(); ++t) {
        if (!results[t]) continue;
        // The map stores plain pointers into the arena, so the arena must outlive it.
        BNDIndex* pair = arena.make();
        *pair = std::move(*results[t]);
        out[tasks[t].entry->first][pair->first->position].push_back(pair);
    }
}
