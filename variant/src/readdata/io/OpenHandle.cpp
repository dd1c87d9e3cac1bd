/*
 * Chooses a channel class from the prefix of the path, turns a channel that recorded an error
 * while opening into null plus errno, and adds the BGZF layer for names ending in "gz".
 */
#include "readdata/io/OpenHandle.h"

#include <cerrno>
#include <cstring>

#include "readdata/io/BGZFHandle.h"
#include "readdata/io/HTTPFile.h"

namespace {

bool hasPrefix(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

bool lastComponentEndsInGz(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // The dot must lie in the last component: in "a.gz/data" the slash is at 4 and the dot at 1,
    // before start 5, so the answer is false.
    return dot != std::string::npos && dot >= start && path.compare(dot + 1, std::string::npos, "gz") == 0;
}

std::unique_ptr<IOHandle> openHandle(const std::string& path, const char* mode) {
    std::unique_ptr<IOHandle> channel;
    if (hasPrefix(path, "http://") || hasPrefix(path, "https://")) {
        channel = std::make_unique<HTTPFile>(path, mode);
    } else if (hasPrefix(path, "s3://")) {
        channel = std::make_unique<S3File>(path, mode);
    } else if (hasPrefix(path, "oss://")) {
        channel = std::make_unique<OSSFile>(path, mode);
    } else {
        channel = std::make_unique<POSIXIOHandle>(path, mode);
    }
    if (channel->error()) {
        // Saved because destroying the channel may itself change errno.
        int saved = channel->errorCode;
        channel.reset();
        errno = saved;
        return nullptr;
    }
    return channel;
}

std::unique_ptr<IOHandle> openHandleAuto(const std::string& path, const char* mode) {
    auto channel = openHandle(path, mode);
    if (!channel || !lastComponentEndsInGz(path)) return channel;
    return std::make_unique<BGZFHandle>(std::move(channel), -1);
}

int64_t fileSizeOf(const std::string& path) {
    // Mode "q" opens a local path non-blocking, so a pipe without a writer does not stall the size
    // query.
    auto channel = openHandle(path, "q");
    return channel ? channel->size() : -1;
}
