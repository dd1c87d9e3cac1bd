// Record streams over sorted VCF inputs: VcfHandle reads one sorted file (or
// one byte range of it) as lightly parsed records; AggregateVcfRecordStream
// merges several handles through a heap in record order (contig index, POS,
// whole line bytewise); AsyncAggregateVcfRecordStream runs that merge on a
// reader thread of its own and hands records over in batches.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/BlockingQueue.h"
#include "readdata/reference/Contig.h"
#include "readdata/io/IOHandle.h"

class thread_coop;

// Buffer size for merge inputs (VCF_MAX_LEN, default 1 MiB), read once.
[[nodiscard]] int64_t vcfMaxLen();
// Largest line a merge input grows its buffer to (MAX_VCF_RECORD_SIZE,
// default 16 MiB, never below vcfMaxLen()), read once.
[[nodiscard]] int64_t vcfMaxRecordSize();
// Parses a size setting: a positive decimal with an optional K/M/G suffix
// (either case); `fallback` when absent, not positive or badly suffixed.
[[nodiscard]] int64_t parseVcfSizeSetting(const char* text, int64_t fallback);
// End (exclusive, 0-based) of a record for its index: INFO END when present
// and beyond the start, else start + |REF|. `line` is one data line.
[[nodiscard]] int32_t vcfRecordEnd(const char* line, int32_t start, int32_t refLength);

// Lines dropped because their CHROM is not in the contig list: counted over
// every input of one merge (any thread), reported once by the merge owner.
struct VcfDroppedLines {
    std::atomic<int64_t> count{0};
    std::mutex mutex;
    std::string firstName;
    void add(const char* name, size_t length);
    // Prints one warning "<owner>: dropped N lines ..." when any was counted.
    void report(const std::string& owner);
};

class VcfRecordStream {
public:
    // One record (24 bytes): the text is NUL-terminated, malloc'ed and owned
    // by the record in the records streams hand out.
    struct Record {
        int32_t contig;
        int32_t pos;
        int32_t length;  // with the newline
        int32_t refLength;
        char* text;
    };
    virtual ~VcfRecordStream() = default;
    // Delivers the next record into *record (allocated on the first call,
    // reused afterwards; the caller frees text and record, see freeRecord).
    // 1 when a record was delivered, 0 at the end; throws on input faults.
    [[nodiscard]] virtual int next(Record** record) = 0;
    static void freeRecord(Record* record);
};

// Record order: contig, POS, then the whole text bytewise.
[[nodiscard]] bool vcfRecordLess(const VcfRecordStream::Record& a, const VcfRecordStream::Record& b);

// One sorted input (or byte range of one): contig map, open handle, range.
class VcfHandle {
public:
    // Opens `path` ("r", BGZF for ".gz"); RuntimeError when it cannot.
    VcfHandle(std::string name, const std::vector<Contig>& contigs, const std::string& path,
              VcfDroppedLines* dropped = nullptr);
    virtual ~VcfHandle();
    // A copy reading [start, end) (end <= 0: to the end) through a duplicate
    // of the handle, positioned at start; RuntimeError when that fails.
    [[nodiscard]] std::unique_ptr<VcfHandle> range(int64_t start, int64_t end);

    // The read state of one handle inside a merge: its current record.
    class FetchState {
    public:
        explicit FetchState(VcfHandle& handle);
        ~FetchState();
        // Moves to the next data record; false at the end. Throws RuntimeError
        // on read faults, corrupt lines and lines above the size cap.
        [[nodiscard]] bool next();
        const VcfRecordStream::Record& current() const { return record; }

    private:
        // Reads one whole line into `line`; false at the end of the range.
        bool readLine();
        VcfHandle& handle;
        std::vector<char> line;
        size_t lineLength = 0;
        VcfRecordStream::Record record{};
    };

    std::string name;
    const std::vector<Contig>* contigs;
    std::shared_ptr<std::map<std::string, int32_t, std::less<>>> contigMap;
    std::string path;
    std::unique_ptr<IOHandle> io;
    int64_t rangeStart = 0;
    int64_t rangeEnd = -1;
    VcfDroppedLines* dropped = nullptr;

private:
    VcfHandle() = default;
};

// k-way merge of handles (not owned; they must outlive the stream). One thread.
class AggregateVcfRecordStream : public VcfRecordStream {
public:
    // Reads the first record of each input (exceptions propagate).
    explicit AggregateVcfRecordStream(const std::vector<VcfHandle*>& inputs);
    ~AggregateVcfRecordStream() override;
    [[nodiscard]] int next(Record** record) override;

private:
    std::vector<std::unique_ptr<VcfHandle::FetchState>> states;
    std::vector<VcfHandle::FetchState*> heap;
};

// The merge of `inputs` on a reader thread of its own, three batches ahead
// at most. next() runs on the consumer's thread; a failure of the reader is
// rethrown there. Destroying the stream early is allowed.
class AsyncAggregateVcfRecordStream : public VcfRecordStream {
public:
    struct RecordBuffer {
        static constexpr uint32_t CAPACITY = 5120;
        static constexpr uint64_t BYTE_BUDGET = 20971520;
        RecordBuffer();
        ~RecordBuffer();
        uint32_t count = 0;
        uint32_t readIndex = 0;
        uint64_t bytes = 0;
        std::vector<Record> records;
    };

    // Throws when reading the first records fails.
    explicit AsyncAggregateVcfRecordStream(const std::vector<VcfHandle*>& inputs);
    ~AsyncAggregateVcfRecordStream() override;
    [[nodiscard]] int next(Record** record) override;

private:
    void start();
    void readerMain();

    std::unique_ptr<thread_coop> pool;
    BlockingQueue<RecordBuffer> filledBuffers;
    BlockingQueue<RecordBuffer> freeBuffers;
    RecordBuffer* current = nullptr;
    std::unique_ptr<AggregateVcfRecordStream> source;
    std::exception_ptr failure;  // set by the reader before it closes filledBuffers
    bool ended = false;
};
