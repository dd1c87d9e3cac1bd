// A read-only C stream over a caller's memory buffer.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens a stream reading `data[0, size)`; the buffer must outlive the stream,
// and fclose frees only the stream's own state. `mode` must be exactly "r":
// otherwise errno is EPERM and null is returned (null also when out of memory).
// Seeking outside [0, size] fails with EINVAL and keeps the position.
FILE* openMemoryStream(const void* data, size_t size, const char* mode);
