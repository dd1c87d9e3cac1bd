// C-callable bridge to the byte channels, for the CRAM file layer, which
// treats a channel as an opaque file pointer. Each function forwards to the
// IOHandle operation of the same name; ownership of an opened channel passes
// to the caller, who releases it with ioh_close.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
class IOHandle;
extern "C" {
#else
typedef struct IOHandle IOHandle;
#endif

// openHandle(path, mode); null when the path cannot be opened (errno set).
IOHandle* ioh_open(const char* path, const char* mode);
// A local-file channel over `fd`, a writer when `mode` begins with 'w'; the
// channel closes `fd`.
IOHandle* ioh_fdopen(int fd, const char* mode);
// openHandle(path, mode) inside a gzip channel at the level the mode names;
// null when the open fails.
IOHandle* ioh_gzopen(const char* path, const char* mode);
// Closes and destroys the channel; close's result (-1 when an error was
// recorded, or for a null channel).
int ioh_close(IOHandle* ch);
// A second reader of the same source, or null.
IOHandle* ioh_dup(IOHandle* ch);
// Reads size * nitems bytes: a byte count (not items), 0 at the end, -1.
int64_t ioh_read(void* buf, size_t size, size_t nitems, IOHandle* ch);
// Writes size * nitems bytes: the byte count, or -1.
int64_t ioh_write(const void* buf, size_t size, size_t nitems, IOHandle* ch);
// One byte as 0..255, or -1 at the end of data or on failure.
int ioh_getc(IOHandle* ch);
// Writes the low byte of c; c, or -1 on failure.
int ioh_putc(int c, IOHandle* ch);
// Current position, or -1.
int64_t ioh_tell(IOHandle* ch);
// 0 on success, -1 on failure.
int ioh_seek(IOHandle* ch, int64_t pos, int whence);
// 0 or -1.
int ioh_flush(IOHandle* ch);
// Reads one line (at most size - 1 bytes, newline kept) and zero-terminates
// it; null when nothing was read.
char* ioh_gets(char* buf, int size, IOHandle* ch);

#ifdef __cplusplus
}
#endif
