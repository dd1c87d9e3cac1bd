/*
 * Turns sorted VCF text into records and merges them in one order: contig index, POS, then the
 * bytes of the line. A FetchState reads one line at a time into its own buffer and lends it out as
 * the current record; the aggregate stream keeps these states in a heap, copies out the smallest
 * record and advances that input. The asynchronous stream runs the same merge on a reader thread
 * and moves batches through two queues, filled ones to the consumer and used ones back. Inputs
 * must already be sorted, because the merge does not check their order.
 */
#include "readdata/vcf/VcfRecordStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/ByteSize.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/io/OpenHandle.h"

int64_t parseVcfSizeSetting(const char* text, int64_t fallback) {
    const std::optional<int64_t> bytes = parseByteSize(text, INT32_MAX);
    return bytes && *bytes > 0 ? *bytes : fallback;
}

int64_t vcfMaxLen() {
    static const int64_t value = parseVcfSizeSetting(getenv("VCF_MAX_LEN"), 1048576);
    return value;
}

int64_t vcfMaxRecordSize() {
    static const int64_t value = std::max(parseVcfSizeSetting(getenv("MAX_VCF_RECORD_SIZE"), 16777216), vcfMaxLen());
    return value;
}

// With a 0-based start, a 1-based inclusive END has the same value as the exclusive end. Start 99,
// a one-base REF and INFO "DP=3;END=150" give max(100, 150) = 150; with END=90 the result stays
// 100, as 90 is not beyond the start.
int32_t vcfRecordEnd(const char* line, int32_t start, int32_t refLength) {
    int32_t end = start + refLength;
    // INFO is the eighth column.
    const char* at = line;
    // A line with fewer than eight columns has no INFO, so the end taken from REF stands.
    for (int column = 0; column < 7; ++column) {
        at = strchr(at, '\t');
        if (!at) return end;
        ++at;
    }
    const char* stop = at + strcspn(at, "\t\n");
    while (at < stop) {
        const char* semi = static_cast<const char*>(memchr(at, ';', static_cast<size_t>(stop - at)));
        const char* itemEnd = semi ? semi : stop;
        // Only a key at the start of an item matches, so CIEND=5 is passed over, and at least one
        // character must follow the equals sign.
        if (itemEnd - at > 4 && memcmp(at, "END=", 4) == 0) {
            long long value = strtoll(at + 4, nullptr, 10);
            if (value > start && value <= INT32_MAX) end = std::max(end, static_cast<int32_t>(value));
            break;
        }
        if (!semi) break;
        at = semi + 1;
    }
    return end;
}

void VcfDroppedLines::add(const char* name, size_t length) {
    // fetch_add returns the old count, so exactly one thread sees 0 and stores the name; later
    // calls do not take the lock.
    if (count.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        firstName.assign(name, length);
    }
}

void VcfDroppedLines::report(const std::string& owner) {
    int64_t n = count.load();
    if (n == 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    fprintf(stderr, "%s: dropped %lld lines whose contig is not in the contig list (first: %s)\n", owner.c_str(),
            static_cast<long long>(n), firstName.c_str());
}

void VcfRecordStream::freeRecord(Record* record) {
    if (!record) return;
    free(record->text);
    free(record);
}

// POS is compared as a number before the text is used, so 9 comes before 10 although "10" is the
// smaller string.
bool vcfRecordLess(const VcfRecordStream::Record& a, const VcfRecordStream::Record& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.pos != b.pos) return a.pos < b.pos;
    return strcmp(a.text, b.text) < 0;
}

// ---- VcfHandle ----

VcfHandle::VcfHandle(std::string name, const std::vector<Contig>& contigList, const std::string& path,
                     VcfDroppedLines* dropped)
    : name(std::move(name)), contigs(&contigList), path(path), dropped(dropped) {
    // std::less<> lets FetchState::next() search with a string_view, without building a string per
    // line. Copies made by range() share this map.
    contigMap = std::make_shared<std::map<std::string, int32_t, std::less<>>>();
    // A name listed twice keeps its later index.
    for (size_t i = 0; i < contigList.size(); ++i) (*contigMap)[contigList[i].name] = static_cast<int32_t>(i);
    io = openHandleAuto(path, "r");
    if (!io) {
        throw RuntimeError(
            errorMessage("%s: Cannot not open file %s, %s", this->name.c_str(), path.c_str(), strerror(errno)));
    }
}

VcfHandle::~VcfHandle() = default;

std::unique_ptr<VcfHandle> VcfHandle::range(int64_t start, int64_t end) {
    std::unique_ptr<VcfHandle> copy(new VcfHandle());
    copy->name = name;
    copy->contigs = contigs;
    copy->contigMap = contigMap;
    copy->path = path;
    copy->dropped = dropped;
    copy->rangeStart = start;
    copy->rangeEnd = end;
    copy->io = io->dup();
    if (!copy->io || copy->io->seek(start, SEEK_SET) < 0) {
        throw RuntimeError(errorMessage("%s: Cannot not open file %s, %s", name.c_str(), path.c_str(),
                                        copy->io ? copy->io->error_text() : strerror(errno)));
    }
    return copy;
}

VcfHandle::FetchState::FetchState(VcfHandle& handle) : handle(handle) {
    line.resize(static_cast<size_t>(vcfMaxLen()));
}

VcfHandle::FetchState::~FetchState() = default;

// The range end is tested only where a line starts. A line that begins before rangeEnd is read
// whole even when it runs past it, so adjoining ranges have to meet at a line boundary.
bool VcfHandle::FetchState::readLine() {
    IOHandle& io = *handle.io;
    if (handle.rangeEnd > 0) {
        int64_t at = io.seek(0, SEEK_CUR);
        if (at < 0) throw RuntimeError(errorMessage("%s: %s", handle.name.c_str(), io.error_text()));
        if (at >= handle.rangeEnd) return false;
    }
    lineLength = 0;
    for (;;) {
        // Keep one byte for the terminating NUL.
        int64_t room = static_cast<int64_t>(line.size() - lineLength) - 1;
        int64_t n = io.read_until(line.data() + lineLength, room, '\n');
        if (n < 0) throw RuntimeError(errorMessage("%s: %s", handle.name.c_str(), io.error_text()));
        lineLength += static_cast<size_t>(n);
        // A short read without a newline means the input has ended, so a last line lacking its
        // newline is still delivered. Only a completely filled buffer goes on to grow.
        if (n == 0 || line[lineLength - 1] == '\n' || n < room) break;
        // The line did not fit: grow, never cut it into separate records.
        if (static_cast<int64_t>(line.size()) >= vcfMaxRecordSize()) {
            throw RuntimeError(errorMessage("%s: Cannot handle vcf lines longer than %lld in file %s\n",
                                            handle.name.c_str(), static_cast<long long>(line.size() - 1),
                                            handle.path.c_str()));
        }
        // With the default sizes the buffer grows through 1, 2, 4, 8 and 16 MiB. Resizing may move
        // it, so next() takes record.text only once the line is complete.
        line.resize(static_cast<size_t>(std::min<int64_t>(2 * static_cast<int64_t>(line.size()), vcfMaxRecordSize())));
    }
    line[lineLength] = '\0';
    return lineLength > 0;
}

// The record's text points into the line buffer and is valid only until the following call;
// whoever keeps a record must copy the text first.
bool VcfHandle::FetchState::next() {
    while (readLine()) {
        const char* text = line.data();
        if (text[0] == '#') continue;
        const char* tab1 = static_cast<const char*>(memchr(text, '\t', lineLength));
        const char* tab2 = tab1 ? strchr(tab1 + 1, '\t') : nullptr;
        const char* tab3 = tab2 ? strchr(tab2 + 1, '\t') : nullptr;
        // REF is the fourth column, so three tabs are the least a data line needs. A blank line
        // fails here too.
        if (!tab3) {
            throw RuntimeError(errorMessage("%s: %s is corrupted", handle.name.c_str(), handle.path.c_str()));
        }
        auto found = handle.contigMap->find(std::string_view(text, static_cast<size_t>(tab1 - text)));
        if (found == handle.contigMap->end()) {
            if (handle.dropped) handle.dropped->add(text, static_cast<size_t>(tab1 - text));
            continue;
        }
        const char* ref = tab3 + 1;
        record.contig = found->second;
        record.pos = static_cast<int32_t>(strtol(tab1 + 1, nullptr, 10));
        record.length = static_cast<int32_t>(lineLength);
        record.refLength = static_cast<int32_t>(strcspn(ref, "\t\n"));
        record.text = line.data();
        return true;
    }
    record.text = nullptr;
    return false;
}

// ---- AggregateVcfRecordStream ----

namespace {

// Heap comparison: the smallest record on top.
bool fetchGreater(const VcfHandle::FetchState* a, const VcfHandle::FetchState* b) {
    // The standard heap functions keep the largest element in front; swapping the operands brings
    // the smallest record there.
    return vcfRecordLess(b->current(), a->current());
}

}  // namespace

// An input without any record never enters the heap. The states are held by unique_ptr so that the
// heap's raw pointers stay valid while the vector grows.
AggregateVcfRecordStream::AggregateVcfRecordStream(const std::vector<VcfHandle*>& inputs) {
    for (VcfHandle* input : inputs) {
        states.push_back(std::make_unique<VcfHandle::FetchState>(*input));
        if (states.back()->next()) {
            heap.push_back(states.back().get());
            std::push_heap(heap.begin(), heap.end(), fetchGreater);
        }
    }
}

AggregateVcfRecordStream::~AggregateVcfRecordStream() = default;

int AggregateVcfRecordStream::next(Record** record) {
    if (heap.empty()) return 0;
    // A null *record asks for a new one; otherwise its old text is freed before being replaced. At
    // the end of the merge neither happens, and *record stays as it was.
    if (!*record) {
        *record = static_cast<Record*>(calloc(1, sizeof(Record)));
        if (!*record) throw std::bad_alloc();
    } else {
        free((*record)->text);
    }
    VcfHandle::FetchState* top = heap.front();
    **record = top->current();
    (*record)->text = strdup(top->current().text);
    if (!(*record)->text) throw std::bad_alloc();
    // The state leaves the heap before it advances, because changing a record inside the heap
    // would break its order. The text was duplicated earlier because next() overwrites the line
    // buffer.
    std::pop_heap(heap.begin(), heap.end(), fetchGreater);
    heap.pop_back();
    if (top->next()) {
        heap.push_back(top);
        std::push_heap(heap.begin(), heap.end(), fetchGreater);
    }
    return 1;
}

// ---- AsyncAggregateVcfRecordStream ----

AsyncAggregateVcfRecordStream::RecordBuffer::RecordBuffer() : records(CAPACITY, Record{0, 0, 0, 0, nullptr}) {}

AsyncAggregateVcfRecordStream::RecordBuffer::~RecordBuffer() {
    for (Record& slot : records) free(slot.text);
}

// The source reads its first records here on the caller's thread, before the reader starts, so
// those failures come straight out of the constructor.
AsyncAggregateVcfRecordStream::AsyncAggregateVcfRecordStream(const std::vector<VcfHandle*>& inputs)
    : pool(std::make_unique<thread_coop>()), source(std::make_unique<AggregateVcfRecordStream>(inputs)) {
    start();
}

void AsyncAggregateVcfRecordStream::start() {
    current = nullptr;
    // These three buffers are all that ever circulate, which bounds the memory: a reader ahead of
    // the consumer waits for a free one.
    for (int i = 0; i < 3; ++i) (void)freeBuffers.push(new RecordBuffer());
    pool->spawn([this] { readerMain(); });
}

void AsyncAggregateVcfRecordStream::readerMain() {
    RecordBuffer* batch = nullptr;
    try {
        for (;;) {
            batch = freeBuffers.pop();
            if (!batch) break;
            batch->count = 0;
            batch->bytes = 0;
            bool end = false;
            // The budget is tested before each record, so a batch can exceed it by one record. The
            // 24 added per record is the size of Record itself.
            while (batch->bytes < RecordBuffer::BYTE_BUDGET && batch->count < RecordBuffer::CAPACITY) {
                Record* slot = &batch->records[batch->count];
                if (!source->next(&slot)) {
                    end = true;
                    break;
                }
                batch->bytes += static_cast<uint64_t>(slot->length) + 24;
                ++batch->count;
            }
            RecordBuffer* filled = batch;
            // Ownership passes to the queue, so the pointer is cleared first and the catch block
            // cannot delete the same batch again.
            batch = nullptr;
            if (!filledBuffers.push(filled)) delete filled;
            if (end) break;
        }
    } catch (...) {
        // Records already in the unfinished batch are discarded, while batches queued earlier
        // still reach the consumer before the exception does.
        failure = std::current_exception();
        delete batch;
    }
    (void)filledBuffers.push(nullptr);
}

int AsyncAggregateVcfRecordStream::next(Record** record) {
    while (!current || current->readIndex >= current->count) {
        if (ended) return 0;
        // A used batch goes back to the reader with its texts still allocated; they are freed when
        // its slots are refilled or the buffer is destroyed.
        if (current && !freeBuffers.push(current)) delete current;
        current = filledBuffers.pop();
        if (!current) {
            ended = true;
            // The reader closed the queue after storing any failure.
            if (failure) std::rethrow_exception(failure);
            return 0;
        }
        current->readIndex = 0;
    }
    if (!*record) {
        *record = static_cast<Record*>(calloc(1, sizeof(Record)));
        if (!*record) throw std::bad_alloc();
        (*record)->refLength = 1;
    }
    // Swapping avoids a copy: the caller receives the text, and the slot takes the caller's
    // previous one, which the source frees on reusing the slot.
    std::swap(**record, current->records[current->readIndex]);
    ++current->readIndex;
    return 1;
}

AsyncAggregateVcfRecordStream::~AsyncAggregateVcfRecordStream() {
    (void)freeBuffers.push(nullptr);
    // The null pushed before this ends a reader waiting for a buffer. The batches may be deleted
    // only after the join, when the reader can no longer touch them.
    pool->join();
    delete current;
    while (RecordBuffer* batch = freeBuffers.pop()) delete batch;
    while (RecordBuffer* batch = filledBuffers.pop()) delete batch;
}
