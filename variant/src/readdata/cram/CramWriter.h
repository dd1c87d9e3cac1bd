// The CRAM writers: `CramWriter` (one output record by record: a complete
// CRAM file with its index, or the part file of one shard holding only
// container bodies) and `ParallelCramWriter` (the final file of a parallel
// run: fresh container headers numbered for the whole file, bodies copied
// from the parts). `CramData` carries a part's kept containers and index
// entries to the final writer. Containers never mix contigs unless
// multi_ref_per_slice is set. Single-contig containers go through the
// file's long-lived htslib encoder on the writer's thread, the others through
// an encoder of their own. Once the file has learned its codec statistics, the
// blocks of every container are compressed on the task pool (the others
// also encoded there) while the next one fills; containers are written in
// the order they were filled.
//
// Containers close at a contig change (unless multi_ref_per_slice), at
// bases_per_container or when full. Streamed containers are encoded on the
// writer's thread, the others by an encoder of their own. Until a container
// settles the file's codec statistics, containers are compressed on the
// writer's thread; from then on each gets a copy of them and is compressed
// (the others also encoded) on the pool, and written in filling order. The
// output does not depend on the thread count.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/ReadWriter.h"
#include "readdata/cram/CramIndex.h"

class CRAMImpl;
class CramIndexHelper;
struct CramContainer;
struct CramFile;

class CramData : public WriterDataImpl {
public:
    CramData();
    // Frees the kept containers.
    ~CramData() override;
    std::deque<CraiEntry> entries;
    std::vector<CramContainer*> containers;
};

class CramWriter : public ReadWriter {
public:
    // Reads bases_per_container, output_index_file and multi_ref_per_slice;
    // the other options go to the CRAM handle.
    CramWriter(std::string path, FAHandle* reference, const WriterOptions& options);
    ~CramWriter() override;

    // Throws RuntimeError when the output cannot be opened or its header
    // written, InvalidArgument for bad options.
    void open(const char* path, const BamRawHeader* header, int writeHeader, int buildIndex) override;
    // 0, or -1 with the error recorded (512 "Failed to encode container",
    // 256 "Failed to flush container", errno, or the handle's error).
    [[nodiscard]] int write(const BamRecord& record) override;
    // Finishes queued encodings (throws RuntimeError on failure); with a pool
    // encodes later containers on it.
    void setAsync(thread_coop* pool) override;
    [[nodiscard]] int close() override;

    struct Block {
        std::future<void> done;
        CramFile* file = nullptr;
        CramContainer* container = nullptr;
        int32_t result = 0;
    };
    struct BlockQueue;

private:
    [[nodiscard]] int dispatchContainer();
    [[nodiscard]] int writeContainer(CramFile* file, CramContainer* container);
    // Waits for the oldest queued block and writes it; -1 with the error set.
    [[nodiscard]] int finishBlock(Block* block);
    void finishQueue();
    // Writes every queued block in order; -1 with the error set.
    [[nodiscard]] int drainBlocks();
    // Compresses (`encode`: encodes and compresses) a container in filling
    // order and writes it: here until one container has settled the file's
    // metrics, then on the pool when there is one. Takes the container; -1
    // with the error set.
    [[nodiscard]] int queueContainer(CramContainer* container, bool encode);
    // Queues the containers the encoder gave back, in order, after a
    // `result` of 0; frees them otherwise. The result, or -1.
    [[nodiscard]] int takeBack(std::vector<CramContainer*>& done, int result);
    // Feeds a stream-eligible container to the encoder (owned from now on).
    [[nodiscard]] int feedStream(CramContainer* container);
    // Ends the encoder and queues what it still held.
    [[nodiscard]] int drainStream();
    int ioFailure();
    // Records 512 "Failed to encode container"; -1.
    int encodeFailure();

    std::unique_ptr<CRAMImpl> cram;
    FAHandle* reference = nullptr;
    std::unique_ptr<CramIndexHelper> indexHelper;
    // Removes the output unless close finished it and its index.
    std::unique_ptr<OutputFileGuard> outputGuard;
    const BamRawHeader* header = nullptr;
    std::unique_ptr<BlockQueue> blockQueue;
    CramData cramData;
    int64_t basesPerContainer = 0xA00000;
    int64_t basesInContainer = 0;
    int32_t lastRefId = -2;
    int32_t statsLearned = 0;
    int32_t multiRefPerSlice = 0;
    std::string indexFileName;
};

class ParallelCramWriter : public ParallelReadWriter {
public:
    ParallelCramWriter(std::string path, FAHandle* reference, const WriterOptions& options);
    ~ParallelCramWriter() override;

    // Writes the file definition and header container. Throws InvalidArgument
    // "CramWriter: cram output requires reference" without a reference.
    void open(const BamRawHeader* header) override;
    // Copies the part's containers (renumbered) and moves its index entries.
    void merge(std::unique_ptr<Result> result) override;
    // Writes the EOF container, then the index files; throws RuntimeError
    // "Failed to write to %s: %s\n" when the file cannot be finished (it is
    // removed with its index files).
    void close() override;

private:
    FAHandle* reference = nullptr;
    std::unique_ptr<CRAMImpl> cram;
    std::unique_ptr<CramIndexHelper> indexHelper;
    std::unique_ptr<OutputFileGuard> outputGuard;
    std::string indexFileName;
};

// The index files a complete CRAM output at `path` gets with `options`
// ("" for none), as the writers name them. Throws InvalidArgument for a bad
// output_index_file or CRAM_INDEX_OUTPUT_FORMAT value.
void cramOutputIndexPaths(const std::string& path, const WriterOptions& options, std::string& craiPath,
                          std::string& baiPath);

// Opens a CRAM output with the reference and the options: with writeHeader
// (or "-": standard output) a complete file written through the temporary
// name of a new `*guard` (required then); else a part file at `path`, which
// gets an in-place `*guard` (when given) as soon as it is open. With a
// header, gives it to the file and, with writeHeader, writes it. Throws
// RuntimeError "Failed to write to %s: %s\n".
std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                         const BamRawHeader* header, int writeHeader,
                                         std::unique_ptr<OutputFileGuard>* guard);
