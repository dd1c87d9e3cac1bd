#include "readdata/bam/BamDataSlabs.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/LargeBlock.h"
#include "readdata/bam/BamRecord.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer the bytes of a slab that no record holds are
// poisoned, so a record that overruns its buffer is caught as with malloc.
#define SLAB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SLAB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SLAB_POISON(p, n) ((void)(p), (void)(n))
#define SLAB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// The head of every slab; the buffers follow it.
struct Slab {
    BamDataSlabs::State* owner;
    size_t live;  // buffers handed out and not released
};

constexpr size_t BUFFER_ALIGN = 16;
constexpr size_t HEAD_BYTES = (sizeof(Slab) + BUFFER_ALIGN - 1) & ~(BUFFER_ALIGN - 1);

Slab* slabOf(void* data) {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(data) & ~uintptr_t(BamDataSlabs::SLAB_BYTES - 1));
}

}  // namespace

// Everything below is guarded by `lock`. The state outlives the pool while
// buffers are out: `closed` marks the pool gone, and the release that
// empties the last slab frees the slab and the state.
struct BamDataSlabs::State {
    std::mutex lock;
    Slab* current = nullptr;
    size_t used = 0;  // bytes of the current slab handed out, head included
    std::vector<Slab*> free;
    size_t slabs = 0;
    bool closed = false;

    void drop(Slab* slab) {
        SLAB_UNPOISON(slab, SLAB_BYTES);
        FreeLargeBlock()(slab);
        --slabs;
    }
};

BamDataSlabs::BamDataSlabs() : state_(new State) {}

BamDataSlabs::~BamDataSlabs() {
    bool last = false;
    {
        const std::lock_guard<std::mutex> guard(state_->lock);
        State& s = *state_;
        s.closed = true;
        for (Slab* slab : s.free) s.drop(slab);
        s.free.clear();
        if (s.current && s.current->live == 0) s.drop(s.current);
        s.current = nullptr;
        last = s.slabs == 0;
    }
    if (last) delete state_;
}

bool BamDataSlabs::allocate(BamRecord& record, size_t bytes) {
    if (bytes > LARGEST_BUFFER) return false;
    bytes = (std::max<size_t>(bytes, 1) + BUFFER_ALIGN - 1) & ~(BUFFER_ALIGN - 1);
    const std::lock_guard<std::mutex> guard(state_->lock);
    State& s = *state_;
    if (!s.current || s.used + bytes > SLAB_BYTES) {
        // The full slab returns to the free list when its last buffer goes.
        Slab* next = nullptr;
        if (!s.free.empty()) {
            next = s.free.back();
            s.free.pop_back();
        } else {
            next = static_cast<Slab*>(allocateLargeBlock(SLAB_BYTES));
            ++s.slabs;
            next->owner = &s;
            SLAB_POISON(reinterpret_cast<uint8_t*>(next) + HEAD_BYTES, SLAB_BYTES - HEAD_BYTES);
        }
        next->live = 0;
        if (s.current && s.current->live == 0) s.free.push_back(s.current);
        s.current = next;
        s.used = HEAD_BYTES;
    }
    record.data = reinterpret_cast<uint8_t*>(s.current) + s.used;
    SLAB_UNPOISON(record.data, bytes);
    record.capacity = int32_t(bytes);
    record.slabData = true;
    s.used += bytes;
    ++s.current->live;
    return true;
}

size_t BamDataSlabs::slabCount() const {
    const std::lock_guard<std::mutex> guard(state_->lock);
    return state_->slabs;
}

size_t BamDataSlabs::freeSlabCount() const {
    const std::lock_guard<std::mutex> guard(state_->lock);
    return state_->free.size();
}

void releaseSlabData(void* data, size_t bytes) {
    Slab* slab = slabOf(data);
    BamDataSlabs::State* s = slab->owner;
    bool last = false;
    {
        const std::lock_guard<std::mutex> guard(s->lock);
        SLAB_POISON(data, bytes);
        if (--slab->live != 0) return;
        if (slab == s->current) {
            // Empty while still being carved: carving starts over.
            s->used = HEAD_BYTES;
        } else if (s->closed) {
            s->drop(slab);
            last = s->slabs == 0;
        } else {
            s->free.push_back(slab);
        }
    }
    if (last) delete s;
}
