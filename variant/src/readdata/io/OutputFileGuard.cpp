/*
 * Writes a regular output under a temporary name and renames it to its final name when the guard
 * is kept; a guard destroyed before that discards the file. The writer takes the descriptor or a
 * channel from the guard, finishes, and then keep() leads through commit() to moveIntoPlace(). An
 * index guard linked to a data guard hands its temporary over instead, so it should be kept first
 * and the data guard must outlive it. Between holdOutputMoves and releaseHeldOutputs the moves are
 * queued in one process-wide list under a lock.
 */
#include "readdata/io/OutputFileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/UnfinishedOutputs.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"

namespace {

constexpr int CREATE_ATTEMPTS = 100;

bool isRemote(const std::string& path) {
    return path.find("://") != std::string::npos;
}

// The name the finished file goes to: a symbolic link to a regular file
// stands for its target, so the data lands where the link points.
std::string finalPathOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // A dangling link, or one leading to a device, keeps its own name; a later rename onto a
    // dangling link replaces the link itself.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Written in place: standard output, remote objects, existing non-regular
// files (a device, a pipe).
bool writtenDirectly(const std::string& path) {
    if (path.empty() || path == "-" || isRemote(path)) return true;
    struct stat st;
    // A path that does not exist yet fails stat and so goes through a temporary.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Six letters or digits, different in every call and process.
std::string randomTag() {
    static const char CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, so drawing a tag needs no lock.
    thread_local std::mt19937_64 rng([] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device() ^ uint64_t(::getpid());
    }());
    uint64_t bits = rng();
    std::string tag(6, 'x');
    for (char& c : tag) {
        // Takes base-62 digits from the low end, leaving out the array's closing zero: bits = 130
        // gives 130 % 62 = 6 'G', then 2 'C', then zeros, hence "GCAAAA".
        c = CHARS[bits % (sizeof CHARS - 1)];
        bits /= sizeof CHARS - 1;
    }
    return tag;
}

// Creates "<folder>/.<name>.<tag>.tmp" for `finalPath` exclusively and
// enters it in the table of unfinished outputs; the descriptor, or -1 with
// errno set.
int createTemporary(const std::string& finalPath, std::string& tempPath, UnfinishedOutput** entry) {
    const size_t slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        // The temporary shares the folder of the final file, because rename cannot cross file
        // systems: "out/a.bam" becomes "out/.a.bam.GCAAAA.tmp".
        tempPath = folder + "." + name + "." + randomTag() + ".tmp";
        const int fd = createUnfinishedOutput(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666, entry);
        // Another tag helps only against a name clash, which O_EXCL reports as EEXIST; other
        // errors end the loop at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Removes a regular file at `path` (a stale index); false when one stays.
bool removeStale(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // lstat does not follow links, so a link or device at the index path is left alone and does
    // not count as a failure.
    if (!S_ISREG(st.st_mode)) return true;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The moves recorded while holding (holdOutputMoves).
struct HeldMoves {
    std::mutex lock;
    bool holding = false;
    std::string scratchPrefix;  // "<scratch folder>/", moved at once
    std::vector<std::function<void()>> moves;
};

HeldMoves& heldMoves() {
    static HeldMoves held;
    return held;
}

}  // namespace

void holdOutputMoves(const std::string& scratchFolder) {
    HeldMoves& held = heldMoves();
    std::lock_guard<std::mutex> hold(held.lock);
    held.holding = true;
    // The closing slash keeps the match to whole folder names: "tmp/" covers "tmp/x" but not
    // "tmp2/x".
    held.scratchPrefix = scratchFolder.empty() ? "" : scratchFolder + "/";
}

void releaseHeldOutputs() {
    HeldMoves& held = heldMoves();
    std::vector<std::function<void()>> moves;
    {
        // Holding ends and the list is taken under one lock, so a concurrent commit either lands
        // in this batch or moves by itself. The moves then run unlocked, in the order they were
        // recorded.
        std::lock_guard<std::mutex> hold(held.lock);
        held.holding = false;
        moves.swap(held.moves);
    }
    for (auto& move : moves) move();
}

bool outputTakesIndex(const std::string& path) {
    if (path.empty() || path == "-") return false;
    if (isRemote(path)) return true;
    struct stat st;
    // A file that does not exist yet qualifies; an existing device or pipe does not.
    return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

OutputFileGuard::OutputFileGuard(const std::string& path, OutputFileGuard* data)
    : name_(path), finalPath_(finalPathOf(path)), writePath_(path), data_(data), takesIndex_(outputTakesIndex(path)) {
    // Registered before anything is created, so that the data guard's commit removes an old index
    // at this path even if no new one is handed over.
    if (data_) data_->addIndex(path);
    if (writtenDirectly(path)) return;
    mode_ = RENAME;
    fd_ = createTemporary(finalPath_, writePath_, &entry_);
    if (fd_ < 0) {
        // Reported by the writer when it opens the output.
        createError_ = errno;
        writePath_ = path;
    }
}

OutputFileGuard::OutputFileGuard(const std::string& path, InPlace)
    : mode_(IN_PLACE), name_(path), finalPath_(path), writePath_(path), entry_(enterUnfinishedOutput(path.c_str())) {}

// discard() closes the descriptor once: a second close(2) of its number
// would shut whatever file another thread opened under it in between.
OutputFileGuard::~OutputFileGuard() {
    (void)discard();
}

// Gives the descriptor away once; the caller then owns it. In RENAME mode a second call fails with
// EBADF, and a failed creation shows up here with its saved errno.
int OutputFileGuard::takeDescriptor() {
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    if (mode_ == RENAME) {
        errno = createError_ ? createError_ : EBADF;
        return -1;
    }
    // A duplicate, so that closing the channel leaves the process's own standard output open.
    if (writePath_ == "-") return ::fcntl(1, F_DUPFD_CLOEXEC, 0);
    return ::open(writePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::unique_ptr<IOHandle> OutputFileGuard::openChannel() {
    if (isRemote(writePath_)) return openHandle(writePath_, "w");
    const int fd = takeDescriptor();
    if (fd < 0) return nullptr;
    return std::make_unique<POSIXIOHandle>(fd, true);
}

std::unique_ptr<IOHandle> OutputFileGuard::openChannelAuto() {
    std::unique_ptr<IOHandle> channel = openChannel();
    // The extension is judged on the requested name, as the path being written ends in ".tmp".
    if (channel && lastComponentEndsInGz(name_)) channel = std::make_unique<BGZFHandle>(std::move(channel), -1);
    return channel;
}

FILE* OutputFileGuard::openStream(const char* mode) {
    const int fd = takeDescriptor();
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, mode);
    if (!stream) {
        // When fdopen fails the descriptor still belongs to this function; its errno is kept
        // across the close.
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

void OutputFileGuard::addIndex(const std::string& indexPath) {
    if (mode_ != RENAME) return;
    // Resolved the same way as the index guard's own final path, so that adopt() finds this entry
    // by comparing strings. It stays a placeholder until then.
    const std::string finalPath = finalPathOf(indexPath);
    for (const Index& index : indexes_)
        if (index.finalPath == finalPath) return;
    indexes_.push_back(Index{finalPath, "", nullptr, false});
}

void OutputFileGuard::adopt(const std::string& finalPath, const std::string& tempPath, UnfinishedOutput* entry) {
    addIndex(finalPath);
    for (Index& index : indexes_) {
        if (index.finalPath != finalPath) continue;
        // A second file for the same index: the newer one wins.
        if (index.handedOver) (void)leaveUnfinishedOutput(index.entry, true);
        index.tempPath = tempPath;
        index.entry = entry;
        index.handedOver = true;
    }
}

void OutputFileGuard::keep() {
    if (done_) return;
    // A descriptor nobody took is closed here, and the empty file is still moved into place.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (mode_ == IN_PLACE) {
        done_ = true;
        (void)leaveUnfinishedOutput(entry_, false);
        return;
    }
    // Written in place, or never created (its writer reported that).
    if (mode_ == DIRECT || createError_) {
        done_ = true;
        return;
    }
    // An index waits for its data file. If the data guard is already done, the index is committed
    // on its own.
    if (data_ && data_->mode_ == RENAME && !data_->done_) {
        data_->adopt(finalPath_, writePath_, entry_);
        entry_ = nullptr;
        done_ = true;
        return;
    }
    commit();
}

void OutputFileGuard::keepAtOnce() {
    // Applies to this guard's own commit; for an index that is handed over, the data guard's flag
    // decides.
    atOnce_ = true;
    keep();
}

void OutputFileGuard::commit() {
    // Set before the move, which may throw: the destructor's discard() then leaves alone the
    // entries that moveIntoPlace has settled.
    done_ = true;
    UnfinishedOutput* entry = entry_;
    entry_ = nullptr;
    HeldMoves& held = heldMoves();
    {
        std::lock_guard<std::mutex> hold(held.lock);
        const std::string& scratch = held.scratchPrefix;
        const bool fromScratch = !scratch.empty() && finalPath_.compare(0, scratch.size(), scratch) == 0;
        if (held.holding && !atOnce_ && !fromScratch) {
            held.moves.push_back(
                [writePath = writePath_, finalPath = finalPath_, entry, indexes = std::move(indexes_)]() mutable {
                    moveIntoPlace(writePath, finalPath, entry, indexes);
                });
            indexes_.clear();
            return;
        }
    }
    moveIntoPlace(writePath_, finalPath_, entry, indexes_);
}

void OutputFileGuard::moveIntoPlace(const std::string& writePath, const std::string& finalPath, UnfinishedOutput* entry,
                                    std::vector<Index>& indexes) {
    // Everything is claimed before any file is touched, so a refused claim fails with ECANCELED
    // while the old output and its indexes are still intact.
    bool claimed = claimUnfinishedOutput(entry);
    for (const Index& index : indexes)
        if (index.handedOver && !claimUnfinishedOutput(index.entry)) claimed = false;
    auto fail = [&](int error) {
        (void)leaveUnfinishedOutput(entry, true);
        for (const Index& index : indexes)
            if (index.handedOver) (void)leaveUnfinishedOutput(index.entry, true);
        throw RuntimeError(
            errorMessage("Failed to move output %s into place: %s\n", finalPath.c_str(), std::strerror(error)));
    };
    if (!claimed) fail(ECANCELED);
    // Old indexes go first, then the data moves in, then the new indexes, so a regular old index
    // file never sits beside new data.
    for (const Index& index : indexes)
        if (!removeStale(index.finalPath)) fail(errno);
    if (::rename(writePath.c_str(), finalPath.c_str()) != 0) fail(errno);
    (void)leaveUnfinishedOutput(entry, false);
    for (Index& index : indexes) {
        if (!index.handedOver) continue;
        if (::rename(index.tempPath.c_str(), index.finalPath.c_str()) != 0) {
            // The data file is already in place and stays. Indexes moved earlier have handedOver
            // cleared, so this loop gives up just the remaining ones.
            const int error = errno;
            for (Index& rest : indexes)
                if (rest.handedOver) (void)leaveUnfinishedOutput(rest.entry, true);
            throw RuntimeError(errorMessage("Failed to move output %s into place: %s\n", index.finalPath.c_str(),
                                            std::strerror(error)));
        }
        (void)leaveUnfinishedOutput(index.entry, false);
        index.handedOver = false;
    }
}

bool OutputFileGuard::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // After a keep there is nothing left to remove, and a repeated discard also ends here.
    if (done_) return true;
    done_ = true;
    bool gone = leaveUnfinishedOutput(entry_, true);
    for (Index& index : indexes_) {
        // The call stands before "&& gone" so that it runs for every handed-over index, even after
        // an earlier removal failed.
        if (index.handedOver) gone = leaveUnfinishedOutput(index.entry, true) && gone;
        index.handedOver = false;
    }
    return gone;
}
