// Little-endian fields of the index files (.idx, .tbi): appended to a byte
// buffer for writing, read one at a time from a channel; and the warning
// every index reader gives for an index older than its data.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "readdata/io/IOHandle.h"

class OutputFileGuard;

static_assert(std::endian::native == std::endian::little, "index files are written in host byte order");

inline void putInt32(std::string& out, int32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }
inline void putUInt32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }
inline void putInt64(std::string& out, int64_t value) { out.append(reinterpret_cast<const char*>(&value), 8); }
// The text and its terminating NUL.
inline void putText(std::string& out, const std::string& text) { out.append(text.c_str(), text.size() + 1); }

// Reads exactly `n` bytes; false on a short read or an error.
inline bool readExact(IOHandle& in, void* buffer, int64_t n) {
    char* at = static_cast<char*>(buffer);
    while (n > 0) {
        int64_t got = in.read(at, n);
        if (got <= 0) return false;
        at += got;
        n -= got;
    }
    return true;
}
inline bool readInt32(IOHandle& in, int32_t& value) { return readExact(in, &value, 4); }
inline bool readUInt32(IOHandle& in, uint32_t& value) { return readExact(in, &value, 4); }
inline bool readInt64(IOHandle& in, int64_t& value) { return readExact(in, &value, 8); }
// Reads a NUL-terminated text (the NUL is dropped); false when the data ends
// first.
bool readText(IOHandle& in, std::string& text);
// Writes the whole buffer; false on a short write.
inline bool writeAll(IOHandle& out, const std::string& bytes) {
    return out.write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
}
// The channel's error text, or "file truncated" when it records no error.
const char* indexErrorText(IOHandle& channel);
// Prints "Warning: outdated index file %s\n" to stderr: the data file changed
// after `indexPath` was made, so the index may not describe it any more.
void warnOutdatedIndex(const std::string& indexPath);

// Prepares the index file `path` of the data file guarded by `data` (null:
// none) in `guard` and opens it; null with errno set when it cannot be
// created (nothing printed).
std::unique_ptr<IOHandle> openIndexOutput(const std::string& path, OutputFileGuard* data,
                                          std::unique_ptr<OutputFileGuard>& guard);
// The index file is complete (OutputFileGuard::keep); false after printing
// why it could not be moved into place.
bool keepIndexFile(OutputFileGuard& guard);
