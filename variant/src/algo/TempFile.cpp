/*
 * Creates temporary files and the run directory, and writes parts through a buffered descriptor. A
 * TempFile owns only its descriptor and leaves the file on disk, while a SharedPart removes its
 * file when destroyed. PartWriter keeps its first I/O error in error_, after which writes and
 * flushes fail with that errno until the next open. Its close() must be called to get the last
 * buffered bytes out, because the destructor closes the descriptor without flushing.
 */
#include "algo/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/RunExit.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

std::string systemErrorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // GNU form: returns the text
}

[[noreturn]] void throwRunDirectoryError(const std::string& runDir, int error) {
    // Printed by the driver as it stands; formatted directly, without "Error: ".
    throw RuntimeError("Failed to create temporary directory " + runDir + ": " + systemErrorText(error) + "\n");
}

void checkSuffixLength(const std::string& name, size_t length, int suffixLength) {
    // The sign is tested first, as a negative length would turn huge in the cast. Equal lengths
    // are refused too, so the name keeps at least one character before the suffix.
    if (suffixLength < 0 || length <= static_cast<size_t>(suffixLength)) {
        throw InvalidArgument(errorMessage("Temporary file name %s is not longer than its suffix length %d\n",
                                           name.c_str(), suffixLength));
    }
}

}  // namespace

TempFile::~TempFile() {
    if (fd_ >= 0) close(fd_);
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    // Without this both objects would close the same descriptor.
    other.fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

SharedPart::~SharedPart() {
    if (!path_.empty()) unlink(path_.c_str());
}

int TempFile::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

TempFile tempfile(const std::string& dir, const std::string& file, int suffixLength) {
    // With no directory nothing is created: the name comes back as given, without a descriptor.
    if (dir.empty()) return TempFile(file, -1);
    size_t slash = file.rfind('/');
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    checkSuffixLength(file, base.size(), suffixLength);
    size_t stem = base.size() - static_cast<size_t>(suffixLength);
    // For part.vcf and suffix length 4 the template is part_XXXXXX.vcf; mkostemps then writes the
    // chosen characters into path itself.
    std::string path = dir + "/" + base.substr(0, stem) + "_XXXXXX" + base.substr(stem);
    int fd = mkostemps(path.data(), suffixLength, O_CLOEXEC);
    if (fd < 0) {
        // Saved before the message is built, which may change errno.
        int error = errno;
        throw RuntimeError(errorMessage("Failed to create temporary file for %s in directory %s: %s\n", base.c_str(),
                                        dir.c_str(), systemErrorText(error).c_str()));
    }
    return TempFile(std::move(path), fd);
}

TempFile tempfileForEngine(const Algo::Engine& engine, const std::string& file, int suffixLength) {
    checkSuffixLength(file, file.size(), suffixLength);
    size_t stem = file.size() - static_cast<size_t>(suffixLength);
    std::string name = file.substr(0, stem) + "_" + std::to_string(engine.context->shard.index) + file.substr(stem);
    // The directory comes from the algo's (main's) context, not the worker's.
    return tempfile(engine.algo->context()->runDir, name, suffixLength);
}

namespace {

constexpr size_t PART_BUFFER = size_t(1) << 16;

}  // namespace

PartWriter::~PartWriter() {
    if (fd_ >= 0) ::close(fd_);
}

bool PartWriter::open(TempFile file) {
    if (fd_ >= 0) ::close(fd_);
    path_ = file.path();
    fd_ = file.release();
    buffer_.clear();
    written_ = 0;
    // A TempFile without a descriptor, such as tempfile gives for an empty directory, is reported
    // as ENOENT.
    error_ = fd_ < 0 ? ENOENT : 0;
    errno = error_;
    return fd_ >= 0;
}

bool PartWriter::open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    buffer_.clear();
    written_ = 0;
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

bool PartWriter::writeOut(const char* data, size_t size) {
    while (size > 0 && error_ == 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as EIO, since retrying it might never end.
        if (n <= 0) {
            error_ = n < 0 && errno != 0 ? errno : EIO;
            break;
        }
        data += n;
        size -= size_t(n);
        written_ += n;
    }
    errno = error_;
    return error_ == 0;
}

bool PartWriter::write(const char* data, size_t size) {
    if (error_ != 0) {
        errno = error_;
        return false;
    }
    // Flushing first keeps the bytes in order: with 60000 buffered, 10000 more exceed 65536. It
    // also means that the direct write below finds an empty buffer.
    if (buffer_.size() + size > PART_BUFFER && !flush()) return false;
    if (size >= PART_BUFFER) return writeOut(data, size);
    buffer_.append(data, size);
    return true;
}

bool PartWriter::printf(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        errno = EINVAL;
        return false;
    }
    if (size_t(n) < sizeof line) return write(line, size_t(n));
    // One character more than the text, for the closing NUL, which is dropped afterwards. The
    // first vsnprintf used up args, so it has to be started again.
    std::string text(size_t(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.pop_back();
    return write(text);
}

bool PartWriter::flush() {
    if (error_ != 0 || fd_ < 0) {
        errno = error_ != 0 ? error_ : EBADF;
        return false;
    }
    const bool ok = writeOut(buffer_.data(), buffer_.size());
    // Emptied after a failure as well, since part of it may already be in the file and error_
    // stops further writes.
    buffer_.clear();
    return ok;
}

bool PartWriter::close() {
    if (fd_ < 0) {
        errno = error_ != 0 ? error_ : EBADF;
        return false;
    }
    bool ok = flush();
    // Kept because ::close may change errno. The descriptor is closed even when the flush failed,
    // and the earlier error is the one reported.
    const int error = errno;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) {
        error_ = errno;
        ok = false;
    }
    errno = ok ? 0 : (error_ != 0 ? error_ : error);
    return ok;
}

bool readyVcfPart(const Algo::Engine& engine, VCFWriter& writer, std::shared_ptr<SharedPart>& part,
                  const std::string& file, int64_t limit) {
    if (part && writer.fileBytes() >= limit) {
        // The writer closes before this share is given up, because dropping the last share unlinks
        // the file.
        writer.close();
        part.reset();
    }
    if (part) return false;
    // The temporary's descriptor closes at the end of this statement, but the file stays, and the
    // writer opens it again by its path.
    part = std::make_shared<SharedPart>(tempfileForEngine(engine, file, 0).path());
    writer.open(part->path());
    return true;
}

std::string resolveTempDirectory(const std::string& tempDirOption) {
    if (!tempDirOption.empty()) return tempDirOption;
    for (const char* variable : {"BREVANTO_TMPDIR", "TMPDIR"}) {
        const char* value = getenv(variable);
        // A variable set to an empty text counts as unset.
        if (value && *value) return value;
    }
    return "/tmp";
}

std::string runDirectoryPath(const std::string& tempDir, pid_t pid) {
    return tempDir + "/job" + std::to_string(static_cast<long long>(pid));
}

void createRunDirectory(const std::string& runDir) {
    bool created = mkdir(runDir.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) throwRunDirectoryError(runDir, errno);
    // Open without following a link, then check what was opened.
    int fd = open(runDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwRunDirectoryError(runDir, created ? errno : EEXIST);
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    // For a path that was already there, a failed owner or mode check is reported as EEXIST.
    int error = created ? errno : EEXIST;
    if (ok && created) {
        // The umask may have taken bits away; the owner needs all three.
        ok = fchmod(fd, 0700) == 0;
        error = errno;
    } else if (ok) {
        // Our own private directory under our process id: only a process of
        // ours that died with this id can have left it. Its files go.
        ok = (info.st_mode & 07777) == 0700;
        // Works on the open descriptor, so the entries removed are those of the directory just
        // checked.
        if (ok && !removeDirectoryEntries(fd)) {
            ok = false;
            error = ENOTEMPTY;
        }
    }
    close(fd);
    if (!ok) throwRunDirectoryError(runDir, error);
}

bool removeRunDirectory(const std::string& runDir) {
    return removeDirectoryWithEntries(runDir.c_str());
}
