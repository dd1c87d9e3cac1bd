#include "base/RunExit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/UnfinishedOutputs.h"
#include "base/UrlRedaction.h"

namespace {

// Passes over a directory before giving up on it.
constexpr int REMOVAL_PASSES = 4;
constexpr int MAX_FLUSHERS = 4;

// Written once by the main thread before `runDirRecorded` is set; read by
// exits on any thread and by signal handlers.
char runDirPath[PATH_MAX];
// Where an exit moves the run directory before emptying it ("" when the
// name would be too long).
char runDirAside[PATH_MAX];
constexpr char ASIDE_SUFFIX[] = ".removing";
std::atomic<bool> runDirRecorded{false};
// The recorded run directory, held open from the start: an exit after a
// failure to open files (no descriptor left) can still empty it.
std::atomic<int> runDirFd{-1};

// Process groups of the children under way; 0 is a free slot.
constexpr int MAX_CHILD_GROUPS = 8;
std::atomic<int> childGroups[MAX_CHILD_GROUPS];

std::atomic<void (*)()> flushers[MAX_FLUSHERS];
std::atomic<int> flusherCount{0};

std::atomic<bool> exitTaken{false};
std::atomic<bool> stopNoted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers set stopNoted");
thread_local bool exitIsMine = false;
// Orders a failure's text after every progress line already begun.
std::mutex messageMutex;

// Unlinks `name` inside `dirFd` whatever it is (a directory only when
// empty); true when it is gone.
bool unlinkEntry(int dirFd, const char* name) {
    if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

void setRunDirectoryToRemove(const std::string& path) {
    runDirRecorded.store(false);
    const int held = runDirFd.exchange(-1);
    if (held >= 0) close(held);
    if (path.empty() || path.size() >= sizeof runDirPath) return;
    std::memcpy(runDirPath, path.c_str(), path.size() + 1);
    runDirAside[0] = '\0';
    if (path.size() + sizeof ASIDE_SUFFIX <= sizeof runDirAside) {
        std::memcpy(runDirAside, path.c_str(), path.size());
        std::memcpy(runDirAside + path.size(), ASIDE_SUFFIX, sizeof ASIDE_SUFFIX);
    }
    runDirFd.store(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    runDirRecorded.store(true);
}

bool removeDirectoryEntries(int dirFd) {
    // getdents64 straight into a stack buffer: opendir allocates.
    alignas(struct dirent64) char buffer[4096];
    for (int pass = 0; pass < REMOVAL_PASSES; ++pass) {
        if (lseek(dirFd, 0, SEEK_SET) < 0) return false;
        bool sawEntry = false;
        for (;;) {
            const long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                sawEntry = true;
                (void)unlinkEntry(dirFd, name);
            }
        }
        // A pass that found nothing proves the directory empty.
        if (!sawEntry) return true;
    }
    return false;
}

namespace {

// Empties the directory `path` and removes it; `heldFd`, when not -1, is
// that directory already open, so no descriptor is needed.
bool removeDirectory(const char* path, int heldFd) {
    const int savedErrno = errno;
    bool gone = false;
    for (int attempt = 0; attempt < REMOVAL_PASSES && !gone; ++attempt) {
        const int fd = heldFd >= 0 ? heldFd : open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            gone = errno == ENOENT;
            break;
        }
        (void)removeDirectoryEntries(fd);
        if (fd != heldFd) close(fd);
        // Not empty: a thread made a file after the last pass; go again.
        gone = rmdir(path) == 0 || errno == ENOENT;
        if (!gone && errno != ENOTEMPTY && errno != EEXIST) break;
    }
    errno = savedErrno;
    return gone;
}

}  // namespace

bool removeDirectoryWithEntries(const char* path) {
    return removeDirectory(path, -1);
}

void removeRecordedRunDirectory() {
    if (!runDirRecorded.load()) return;
    // Threads still running make their files by the directory's name: once
    // it is moved aside none can add a file to it, so emptying it ends.
    const int savedErrno = errno;
    const bool moved = runDirAside[0] && rename(runDirPath, runDirAside) == 0;
    errno = savedErrno;
    (void)removeDirectory(moved ? runDirAside : runDirPath, runDirFd.load());
}

bool enterChildGroup(int group) {
    if (group <= 0) return false;
    for (std::atomic<int>& slot : childGroups) {
        int free = 0;
        if (!slot.compare_exchange_strong(free, group)) continue;
        // An exit that began before the entry may have swept the slots
        // already.
        if (exitTaken.load() || stopNoted.load()) (void)kill(-group, SIGKILL);
        return true;
    }
    return false;
}

void leaveChildGroup(int group) {
    if (group <= 0) return;
    (void)kill(-group, SIGKILL);
    for (std::atomic<int>& slot : childGroups) {
        int entered = group;
        if (slot.compare_exchange_strong(entered, 0)) return;
    }
}

void stopChildGroups() {
    const int savedErrno = errno;
    for (std::atomic<int>& slot : childGroups)
        if (const int group = slot.load(); group > 0) (void)kill(-group, SIGKILL);
    errno = savedErrno;
}

void addOutputFlusher(void (*flush)()) {
    const int slot = flusherCount.fetch_add(1);
    if (slot < MAX_FLUSHERS) flushers[slot].store(flush);
}

void flushBufferedOutput() {
    for (auto& slot : flushers) {
        if (void (*flush)() = slot.load()) flush();
    }
    fflush(stdout);
    fflush(stderr);
}

void claimExit() {
    if (exitIsMine) return;
    if (!stopNoted.load() && !exitTaken.exchange(true)) {
        exitIsMine = true;
        return;
    }
    // The thread that took it ends the process.
    for (;;) pause();
}

void noteStopSignal() {
    stopNoted.store(true);
}

bool takeExit() {
    const bool first = !exitTaken.exchange(true);
    exitIsMine = true;
    return first;
}

void cleanUpAfterFailure() {
    stopChildGroups();
    removeUnfinishedOutputs();
    removeRecordedRunDirectory();
    flushBufferedOutput();
}

void exitAfterFailure(int status) {
    claimExit();
    cleanUpAfterFailure();
    _Exit(status);
}

void printFailure(const char* text) {
    const std::string redacted = redactUrls(text ? text : "");
    const std::lock_guard<std::mutex> lock(messageMutex);
    fputs(redacted.c_str(), stderr);
    if (redacted.empty() || redacted.back() != '\n') fputc('\n', stderr);
}

void printWhileRunning(const char* line) {
    const std::lock_guard<std::mutex> lock(messageMutex);
    if (exitTaken.load()) return;
    fputs(line, stderr);
}
