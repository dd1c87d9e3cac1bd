/*
 * Gives each distinct k-mer an id and converts sequences into lists of those ids. SequenceForKmers
 * slides along a sequence and asks insertOrFind for an id only when the successor cache of the
 * previous k-mer cannot answer. Records refer to the sequence bytes themselves, so those bytes
 * must outlive the store.
 */
#include "algo/assembler/graph/KmerStore.h"

#include <cstring>

#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/haplotype/Haplotype.h"

std::string Kmer::toString() const {
    return "Kmer{" + std::string(bases, size_t(length)) + "}";
}

// The signed cast gives the same hash whether or not plain char is signed, and unsigned arithmetic
// makes the overflow well defined. "AC" gives 65 * 33 + 67 = 2212.
int64_t kmerHash(const char* bases, size_t length) {
    uint64_t h = 0;
    for (size_t i = 0; i < length; ++i) h = h * 33 + uint64_t(int64_t(static_cast<signed char>(bases[i])));
    return int64_t(h);
}

// Only the length of `a` is used, so all k-mers of one store must have the same length.
bool KmerStore::KeyEqual::operator()(const Kmer* a, const Kmer* b) const {
    return a->bases == b->bases || std::strncmp(a->bases, b->bases, size_t(a->length)) == 0;
}

KmerStore::KmerStore() : index(1024, KeyHash{}, KeyEqual{}) {
    index.max_load_factor(1.0f);
    blocks.emplace_back(new Kmer[BLOCK_SIZE]);
    currentBlock = blocks.back().get();
    scratch = &currentBlock[0];
    blockFill = 1;
    records.reserve(1024);
}

KmerStore::~KmerStore() = default;

// `scratch` doubles as lookup key and future record: a hit leaves it to be overwritten by the next
// call, a miss makes it permanent.
uint64_t KmerStore::insertOrFind(const char* bases, uint64_t length, int64_t hash) {
    *scratch = Kmer{length, bases, hash};
    auto found = index.find(scratch);
    if (found != index.end()) return found->second;
    const uint64_t id = nextId++;
    index.emplace(scratch, id);
    KmerRecord rec;
    rec.kmer = scratch;
    records.push_back(rec);
    scratch = &currentBlock[blockFill++];
    // `scratch` already holds the last slot of the full block, so the new block starts at fill 0.
    // Older blocks do not move, which keeps the index keys valid.
    if (blockFill == BLOCK_SIZE) {
        blocks.emplace_back(new Kmer[BLOCK_SIZE]);
        currentBlock = blocks.back().get();
        blockFill = 0;
    }
    return id;
}

SequenceForKmers::SequenceForKmers(int32_t k, const ReadSequence& sequence, KmerStore& store) : seq(&sequence) {
    const char* b = sequence.bases;
    const int64_t n = int64_t(sequence.stop) - k;
    // A sequence shorter than k gets no ids; stop 10 with k 4 gives n = 6 and seven ids.
    if (n < 0) return;
    kmerIds.resize(size_t(n + 1));
    uint64_t mult = 1;  // 33^(k-1)
    for (int32_t i = 1; i < k; ++i) mult *= 33;
    auto byte = [](char c) { return uint64_t(int64_t(static_cast<signed char>(c))); };
    uint64_t hash = uint64_t(kmerHash(b, size_t(k)));
    kmerIds[0] = int64_t(store.insertOrFind(b, uint64_t(k), int64_t(hash)));
    for (int64_t i = 1; i <= n; ++i) {
        const char added = b[i + k - 1];
        KmerRecord& prev = store.record(uint64_t(kmerIds[size_t(i - 1)]));
        const int32_t code = baseToCode[static_cast<unsigned char>(added)];
        int64_t id;
        if (sequence.isRef) {
            // Drops the first byte and appends the new one. For k = 2 in ACG, (2212 - 65 * 33) *
            // 33 + 71 = 2282, the hash of CG.
            hash = (hash - byte(b[i - 1]) * mult) * 33 + byte(added);
            id = int64_t(store.insertOrFind(b + i, uint64_t(k), int64_t(hash)));
            // The record is fetched again because insertOrFind may have grown `records` and left
            // `prev` dangling.
            store.record(uint64_t(kmerIds[size_t(i - 1)])).next[code] = int32_t(id);
        } else if (prev.next[code] >= 0 &&
                   store.record(uint64_t(prev.next[code])).kmer->bases[k - 1] == added) {
            // The other k - 1 bytes are shared with the previous k-mer, so comparing the last byte
            // was enough.
            id = prev.next[code];
        } else {
            // The cache slot is shared by every non-ACGT byte and by both cases
            // of a base: a successor with another last byte gets its own lookup.
            const bool slotFree = prev.next[code] < 0;
            // Starts from the stored hash of the previous k-mer, as cache hits do not update the
            // local `hash`.
            const uint64_t h = (uint64_t(prev.kmer->hash) - byte(b[i - 1]) * mult) * 33 + byte(added);
            id = int64_t(store.insertOrFind(b + i, uint64_t(k), int64_t(h)));
            if (slotFree) store.record(uint64_t(kmerIds[size_t(i - 1)])).next[code] = int32_t(id);
        }
        kmerIds[size_t(i)] = id;
    }
}
