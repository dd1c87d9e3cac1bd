#include "base/UnfinishedOutputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

// A slot goes FREE -> FILLING (path being copied) -> ARMED, and leaves ARMED
// only by one compare-exchange, to REMOVING (a failure sweep) or, by its
// owner, to LEAVING (removed or finished) or CLAIMED (renamed into place),
// so the owner and a sweep never both act on it and a path is never read
// while it is being written. A slot a sweep took stays REMOVING: the process
// is on its way out. FILLING, LEAVING and CLAIMED are the owner's short
// steps that a sweep waits for, so that no exit cuts one in half (a file
// made but not yet entered, or taken out of the table but not yet removed or
// renamed).
enum SlotState : int { FREE, FILLING, ARMED, REMOVING, LEAVING, CLAIMED };

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free slot states");

}  // namespace

struct UnfinishedOutput {
    std::atomic<int> state{FREE};
    char path[PATH_MAX];
};

namespace {

constexpr int CHUNK_SLOTS = 32;

// Slots come in chunks chained from a static first one; chunks are added
// with a compare-exchange and never freed, so a signal handler may walk the
// chain at any moment.
struct Chunk {
    UnfinishedOutput slots[CHUNK_SLOTS];
    std::atomic<Chunk*> next{nullptr};
};

Chunk firstChunk;
std::atomic<bool> sealed{false};
// Threads between the open(2) of createUnfinishedOutput and the entry.
std::atomic<int> creating{0};

// How long a sweep waits for the owners' steps under way. They take a few
// system calls, but an owner's thread may not be scheduled for seconds on a
// loaded machine, or a rename may be slow: the wait ends when they do, and
// its bound only stops a hung owner from holding the exit forever. A sweep
// that runs in a signal handler on a thread inside a step of its own can
// never see that step end, so it waits only briefly.
constexpr int OWNER_WAIT_MS = 60000;
constexpr int OWN_STEP_WAIT_MS = 2000;

// The owner's steps this thread is inside (a creation, an entry being made
// or left, the claims it holds); read by a sweep in a signal handler on
// this thread. Initial-exec: read in a signal handler, so never allocated
// on first use.
thread_local int stepsOfThisThread __attribute__((tls_model("initial-exec"))) = 0;

// Counts this thread into an owner's step for the scope of one call.
struct OwnerStep {
    OwnerStep() {
        ++stepsOfThisThread;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~OwnerStep() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        --stepsOfThisThread;
    }
    OwnerStep(const OwnerStep&) = delete;
    OwnerStep& operator=(const OwnerStep&) = delete;
};

// Unlinks `path` when it is a regular file; false when one is still there.
bool unlinkRegular(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return true;
    return ::unlink(path) == 0 || errno == ENOENT;
}

// Takes an armed slot and removes its file; false when the slot was not
// armed (free, or already taken) or the removal failed.
bool takeAndRemove(UnfinishedOutput& slot) {
    int expected = ARMED;
    if (!slot.state.compare_exchange_strong(expected, REMOVING)) return false;
    return unlinkRegular(slot.path);
}

// Whether an owner is creating a file or is in a step a sweep waits for.
bool ownerStepUnderWay() {
    if (creating.load() > 0) return true;
    for (Chunk* chunk = &firstChunk; chunk; chunk = chunk->next.load(std::memory_order_acquire)) {
        for (UnfinishedOutput& slot : chunk->slots) {
            const int state = slot.state.load();
            if (state == FILLING || state == LEAVING || state == CLAIMED) return true;
        }
    }
    return false;
}

UnfinishedOutput* claimSlot() {
    for (Chunk* chunk = &firstChunk;;) {
        for (UnfinishedOutput& slot : chunk->slots) {
            int expected = FREE;
            if (slot.state.load(std::memory_order_relaxed) == FREE &&
                slot.state.compare_exchange_strong(expected, FILLING))
                return &slot;
        }
        Chunk* next = chunk->next.load(std::memory_order_acquire);
        if (!next) {
            auto* fresh = new Chunk;
            if (chunk->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel))
                next = fresh;
            else
                delete fresh;
        }
        chunk = next;
    }
}

}  // namespace

UnfinishedOutput* enterUnfinishedOutput(const char* path) {
    if (!path || !*path || std::strcmp(path, "-") == 0) return nullptr;
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return nullptr;
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const OwnerStep step;
    UnfinishedOutput* slot = claimSlot();
    std::memcpy(slot->path, path, length + 1);
    slot->state.store(ARMED);
    // Both sides are sequentially consistent: either the sweep sees this
    // slot armed, or this thread sees the sweep's mark.
    if (sealed.load()) (void)takeAndRemove(*slot);
    return slot;
}

int createUnfinishedOutput(const char* path, int flags, unsigned mode, UnfinishedOutput** entry) {
    *entry = nullptr;
    const OwnerStep step;
    creating.fetch_add(1);
    // Both sides are sequentially consistent: either a sweep sees this
    // creation and waits for it, or this thread sees the sweep's mark.
    if (sealed.load()) {
        creating.fetch_sub(1);
        errno = ECANCELED;
        return -1;
    }
    const int fd = ::open(path, flags, static_cast<mode_t>(mode));
    const int savedErrno = errno;
    if (fd >= 0) *entry = enterUnfinishedOutput(path);
    creating.fetch_sub(1);
    errno = savedErrno;
    return fd;
}

bool leaveUnfinishedOutput(UnfinishedOutput* entry, bool remove) {
    if (!entry) return true;
    const OwnerStep step;
    int expected = ARMED;
    // Neither armed nor claimed by its owner: a failure sweep has taken it.
    if (!entry->state.compare_exchange_strong(expected, LEAVING) && expected != CLAIMED) return true;
    const bool gone = !remove || unlinkRegular(entry->path);
    entry->state.store(FREE);
    // The claim this call ends (the step above still counts until return).
    if (expected == CLAIMED) --stepsOfThisThread;
    return gone;
}

bool claimUnfinishedOutput(UnfinishedOutput* entry) {
    if (!entry) return true;
    // The claim counts as a step of this thread until leaveUnfinishedOutput.
    ++stepsOfThisThread;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int expected = ARMED;
    if (entry->state.compare_exchange_strong(expected, CLAIMED)) {
        // As in enterUnfinishedOutput: either the sweep saw the claim, or
        // this thread sees the sweep's mark and removes the file itself.
        if (!sealed.load()) return true;
        (void)unlinkRegular(entry->path);
        entry->state.store(REMOVING);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --stepsOfThisThread;
    return false;
}

void removeUnfinishedOutputs() {
    const int savedErrno = errno;
    sealed.store(true);
    const int waitMs = stepsOfThisThread > 0 ? OWN_STEP_WAIT_MS : OWNER_WAIT_MS;
    for (int waited = 0; waited < waitMs && ownerStepUnderWay(); ++waited) {
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    for (Chunk* chunk = &firstChunk; chunk; chunk = chunk->next.load(std::memory_order_acquire))
        for (UnfinishedOutput& slot : chunk->slots) (void)takeAndRemove(slot);
    errno = savedErrno;
}
