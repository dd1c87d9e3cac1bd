/*
 * Checks that a k-mer store gives equal k-mers one id, whichever sequence they come from, and that
 * its shortcuts agree with a plain lookup. SequenceForKmers turns a sequence into ids through the
 * store, while some tests call insertOrFind directly. Records point into the bytes of the sequence
 * that first showed the k-mer, so the tests keep those strings alive and unchanged while the store
 * is in use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/ReadSequence.h"

namespace {

// The result borrows the string's buffer, so a temporary string must not be passed if the store is
// used afterwards.
ReadSequence sequence(const std::string& bases, bool isRef = false) {
    return ReadSequence{"s", isRef ? "ref" : "r", bases.c_str(), 0, int32_t(bases.size()), 1, isRef};
}

std::vector<int64_t> ids(KmerStore& store, const std::string& bases, int32_t k, bool isRef = false) {
    return SequenceForKmers(k, sequence(bases, isRef), store).kmerIds;
}

TEST(KmerStore, EqualKmersShareOneId) {
    KmerStore store;
    const std::string a = "ACGTACGT", b = "TTACGTAC", exact = "ACGT";
    EXPECT_EQ(ids(store, a, 4), (std::vector<int64_t>{0, 1, 2, 3, 0}));  // ACGT twice in one sequence
    // TTAC is new and gets id 4; TACG, ACGT, CGTA and GTAC are found as 3, 0, 1 and 2.
    EXPECT_EQ(ids(store, b, 4), (std::vector<int64_t>{4, 3, 0, 1, 2}));
    EXPECT_EQ(ids(store, exact, 4), (std::vector<int64_t>{0}));
    EXPECT_EQ(store.nextId, 5u);
    EXPECT_EQ(store.record(0).kmer->toString(), "Kmer{ACGT}");
    // Both sides are char pointers, so this compares addresses, not text.
    EXPECT_EQ(store.record(0).kmer->bases, a.c_str());  // bytes of the first sequence seen
}

TEST(KmerStore, HashRollsLikeADirectHash) {
    const std::string bases = "ACGTTGCAacgtNNx";
    for (bool isRef : {true, false}) {
        KmerStore store;
        SequenceForKmers s(5, sequence(bases, isRef), store);
        for (size_t i = 0; i < s.kmerIds.size(); ++i)
            EXPECT_EQ(store.record(uint64_t(s.kmerIds[i])).kmer->hash, kmerHash(bases.c_str() + i, 5)) << i;
    }
    // Each step multiplies by 33 and adds the next byte: 65 * 33 + 67 = 2212.
    EXPECT_EQ(kmerHash("AC", 2), 'A' * 33 + 'C');
    EXPECT_EQ(kmerHash("\xff", 1), -1);  // bytes are signed
}

// Every non-ACGT byte and both cases of a base share one cache slot; a cached
// successor with another last byte must not hand out its id.
TEST(KmerStore, SharedCacheSlotNeverGivesAnotherKmersId) {
    struct Case {
        std::string first, second;
    };
    for (const Case& c : {Case{"ACGTX", "ACGTN"}, Case{"ACGTA", "ACGTa"}}) {
        KmerStore store;
        // ACGT is shared. Its successors CGTX and CGTN meet in one slot, and the second must get a
        // new id.
        const std::vector<int64_t> a = ids(store, c.first, 4), b = ids(store, c.second, 4);
        EXPECT_EQ(a[0], b[0]);
        EXPECT_NE(a[1], b[1]) << c.second;
        EXPECT_EQ(store.record(uint64_t(b[1])).kmer->toString(), "Kmer{" + c.second.substr(1) + "}");
        EXPECT_EQ(ids(store, c.second, 4), b);  // found again by lookup
    }
}

TEST(KmerStore, CacheGivesSuccessorsWithoutLookup) {
    KmerStore store;
    const std::string read = "ACGTAC";
    const std::vector<int64_t> first = ids(store, read, 4);
    EXPECT_EQ(store.record(uint64_t(first[0])).next[0], first[1]);  // ACGT then A
    EXPECT_EQ(store.record(uint64_t(first[1])).next[1], first[2]);  // CGTA then C
    const std::string again = "ACGTAC";
    // The second string has its own buffer, yet yields the same ids and leaves nextId at 3.
    EXPECT_EQ(ids(store, again, 4), first);
    EXPECT_EQ(store.nextId, 3u);
}

TEST(KmerStore, PoolBlocksKeepRecordAddresses) {
    KmerStore store;
    std::string bases;
    for (int i = 0; i < 300; ++i) {  // 300 distinct 5-mers: the base-4 digits of 0..299
        // The lowest digit comes first: 6 is 2 + 1 * 4 and gives GCAAA. The text is complete
        // before the first insert because records point into it.
        for (int d = 0, x = i; d < 5; ++d, x /= 4) bases += "ACGT"[x % 4];
    }
    std::vector<const Kmer*> records;
    for (size_t i = 0; i + 5 <= bases.size(); i += 5) {
        const uint64_t id = store.insertOrFind(bases.c_str() + i, 5, kmerHash(bases.c_str() + i, 5));
        // Ids are handed out in sequence, so a new k-mer's id equals the number of records seen so
        // far.
        if (id == records.size()) records.push_back(store.record(id).kmer);
        if (records.size() == 256) {
            EXPECT_EQ(store.blockCount(), 2u);
        }
    }
    ASSERT_EQ(records.size(), 300u);
    EXPECT_EQ(store.blockCount(), 2u);
    for (size_t id = 0; id < records.size(); ++id) {
        // Pointers saved while the pool was growing must still be the current ones.
        EXPECT_EQ(store.record(id).kmer, records[id]);
        EXPECT_EQ(std::string(records[id]->bases, 5), bases.substr(id * 5, 5));
    }
}

}  // namespace
