/*
 * Turns channel objects into plain pointers for C callers: the opening and dup functions give up a
 * unique_ptr or a new object, and ioh_close deletes it. Apart from closing and duplicating, the
 * calls need a non-null channel, since they use it unchecked.
 */
#include "readdata/io/IOHandleC.h"

#include <cerrno>
#include <cstdio>

#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"

IOHandle* ioh_open(const char* path, const char* mode) {
    return openHandle(path, mode).release();
}

IOHandle* ioh_fdopen(int fd, const char* mode) {
    // A null mode counts as reading.
    return new POSIXIOHandle(fd, mode && mode[0] == 'w');
}

IOHandle* ioh_gzopen(const char* path, const char* mode) {
    auto inner = openHandle(path, mode);
    if (!inner) return nullptr;
    return new GzipHandle(std::move(inner), gzipLevelFromMode(mode));
}

int ioh_close(IOHandle* ch) {
    if (!ch) return -1;
    // The result is taken first because close reports the errors of the last flush, and the object
    // is gone after delete.
    int result = ch->close();
    delete ch;
    return result;
}

IOHandle* ioh_dup(IOHandle* ch) {
    return ch ? ch->dup().release() : nullptr;
}

int64_t ioh_read(void* buf, size_t size, size_t nitems, IOHandle* ch) {
    return ch->read(buf, static_cast<int64_t>(size * nitems));
}

int64_t ioh_write(const void* buf, size_t size, size_t nitems, IOHandle* ch) {
    return ch->write(buf, static_cast<int64_t>(size * nitems));
}

int ioh_getc(IOHandle* ch) {
    // Unsigned, so that a 0xFF byte comes back as 255 and not as the -1 of a failure.
    unsigned char c;
    return ch->read(&c, 1) == 1 ? c : -1;
}

int ioh_putc(int c, IOHandle* ch) {
    unsigned char byte = static_cast<unsigned char>(c);
    return ch->write(&byte, 1) == 1 ? c : -1;
}

int64_t ioh_tell(IOHandle* ch) {
    return ch->seek(0, SEEK_CUR);
}

int ioh_seek(IOHandle* ch, int64_t pos, int whence) {
    return ch->seek(pos, whence) < 0 ? -1 : 0;
}

int ioh_flush(IOHandle* ch) {
    return ch->flush();
}

char* ioh_gets(char* buf, int size, IOHandle* ch) {
    if (size < 1) return nullptr;
    // One byte is kept back for the zero: with size 8 at most 7 bytes are read, and the zero lands
    // at buf[7] at the latest.
    int64_t got = ch->read_until(buf, size - 1, '\n');
    if (got < 1) return nullptr;
    buf[got] = '\0';
    return buf;
}
