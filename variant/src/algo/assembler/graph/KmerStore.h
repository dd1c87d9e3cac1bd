#pragma once
// Interned k-mers of one k-mer size: every distinct k-mer gets a small id and
// one pooled record that points at the bytes where the k-mer was first seen
// (never copied, never moved), with a successor cache by next-base code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ReadSequence;

struct Kmer {
    uint64_t length = 0;
    const char* bases = nullptr;  // `length` bytes inside a sequence owned elsewhere
    int64_t hash = 0;

    // "Kmer{" bases "}".
    std::string toString() const;
};

// Base-33 polynomial hash of bytes taken as signed values, wrapping.
int64_t kmerHash(const char* bases, size_t length);

struct KmerRecord {
    Kmer* kmer = nullptr;
    int32_t next[5] = {-1, -1, -1, -1, -1};  // successor id by base code of the next byte
};

class KmerStore {
public:
    static constexpr size_t BLOCK_SIZE = 256;

    KmerStore();
    KmerStore(const KmerStore&) = delete;
    KmerStore& operator=(const KmerStore&) = delete;
    ~KmerStore();

    // The id of an interned equal k-mer (same pointer, or equal bytes up to
    // `length` or a NUL), else a new id; a new record keeps its address for
    // the life of the store.
    uint64_t insertOrFind(const char* bases, uint64_t length, int64_t hash);
    // Takes ownership of a text whose bytes k-mers may point into.
    void own(std::unique_ptr<std::string> text) { ownedSequences.push_back(std::move(text)); }

    const KmerRecord& record(uint64_t id) const { return records[id]; }
    KmerRecord& record(uint64_t id) { return records[id]; }
    size_t blockCount() const { return blocks.size(); }

    uint64_t nextId = 0;
    std::vector<KmerRecord> records;  // by id

private:
    struct KeyHash {
        size_t operator()(const Kmer* k) const { return size_t(k->hash); }
    };
    struct KeyEqual {
        bool operator()(const Kmer* a, const Kmer* b) const;
    };

    std::vector<std::unique_ptr<Kmer[]>> blocks;
    size_t blockFill = 0;
    Kmer* currentBlock = nullptr;
    std::unordered_map<const Kmer*, uint64_t, KeyHash, KeyEqual> index;
    Kmer* scratch = nullptr;  // next free record, the lookup key
    std::vector<std::unique_ptr<std::string>> ownedSequences;
};

// The k-mer ids of one sequence at positions 0 .. stop - k (positions before
// `start` included), interned into `store`; the sequence must outlive it.
struct SequenceForKmers {
    SequenceForKmers(int32_t kmerSize, const ReadSequence& sequence, KmerStore& store);

    const ReadSequence* seq;
    std::vector<int64_t> kmerIds;
};
