#include "readdata/OutputFileGuard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

OutputFileGuard::~OutputFileGuard() {
    (void)discard();
}

bool OutputFileGuard::discard() {
    if (kept_ || path_.empty() || path_ == "-") return true;
    kept_ = true;
    // Only a regular file is ours to remove (never a device such as /dev/null).
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return true;
    return ::unlink(path_.c_str()) == 0 || errno == ENOENT;
}
