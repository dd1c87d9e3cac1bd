// The channel openers: pick the channel kind for a path (local file, remote
// object, BGZF over either). They know every channel type, so they live apart
// from the IOHandle base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/io/IOHandle.h"

// Opens `path` by its prefix: "http://", "https://", "s3://" and "oss://" are
// remote objects (HTTPFile.h), anything else a local file. Null on
// failure, with errno set; opening the first "s3://" or "oss://" path may
// throw the credential store's RuntimeError. The caller owns the channel.
[[nodiscard]] std::unique_ptr<IOHandle> openHandle(const std::string& path, const char* mode);
// openHandle, wrapped in a BGZF channel at the default level when
// lastComponentEndsInGz(path). Null on failure (errno set).
[[nodiscard]] std::unique_ptr<IOHandle> openHandleAuto(const std::string& path, const char* mode);
// Size of the file at `path`, -1 when it cannot be opened.
[[nodiscard]] int64_t fileSizeOf(const std::string& path);
// True when the last path component's last extension is exactly "gz".
[[nodiscard]] bool lastComponentEndsInGz(const std::string& path);
