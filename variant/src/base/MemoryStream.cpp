/*
 * Serves stdio reads from memory through fopencookie callbacks. openMemoryStream allocates a
 * cookie with the buffer pointer, size and position; the read and seek callbacks move that
 * position within 0 to size, and the close callback frees the cookie.
 */
#include "base/MemoryStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

struct MemoryCookie {
    const char* data;
    size_t size;
    size_t position;
};

ssize_t readCookie(void* cookie, char* buffer, size_t wanted) {
    auto* state = static_cast<MemoryCookie*>(cookie);
    // The position never exceeds the size, so the subtraction cannot wrap: with size 10, position
    // 8 and 4 wanted, 2 bytes are copied. At the end the result is 0, which stdio takes as end of
    // file.
    const size_t n = std::min(wanted, state->size - state->position);
    memcpy(buffer, state->data + state->position, n);
    state->position += n;
    return static_cast<ssize_t>(n);
}

int seekCookie(void* cookie, off64_t* offset, int whence) {
    auto* state = static_cast<MemoryCookie*>(cookie);
    off64_t target;
    switch (whence) {
        case SEEK_SET:
            target = *offset;
            break;
        case SEEK_CUR:
            target = static_cast<off64_t>(state->position) + *offset;
            break;
        case SEEK_END:
            target = static_cast<off64_t>(state->size) + *offset;
            break;
        default:
            *offset = static_cast<off64_t>(state->position);
            return 0;
    }
    // The sign is tested first because a negative target would become huge as size_t.
    if (target < 0 || static_cast<size_t>(target) > state->size) {
        errno = EINVAL;
        return -1;
    }
    state->position = static_cast<size_t>(target);
    *offset = target;
    return 0;
}

int closeCookie(void* cookie) {
    delete static_cast<MemoryCookie*>(cookie);
    return 0;
}

}  // namespace

FILE* openMemoryStream(const void* data, size_t size, const char* mode) {
    if (!mode || strcmp(mode, "r") != 0) {
        errno = EPERM;
        return nullptr;
    }
    auto* state = new (std::nothrow) MemoryCookie{static_cast<const char*>(data), size, 0};
    if (!state) {
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t functions{};
    functions.read = readCookie;
    functions.seek = seekCookie;
    functions.close = closeCookie;
    FILE* stream = fopencookie(state, "r", functions);
    // Without a stream the close callback never runs, so the cookie is freed here.
    if (!stream) delete state;
    return stream;
}
