/*
 * Reads NUL-terminated strings byte by byte from a channel and supplies the messages for index
 * files that fail to read or are outdated.
 */
#include "readdata/IndexBytes.h"

#include <cstdio>

bool readText(IOHandle& in, std::string& text) {
    text.clear();
    char c;
    for (;;) {
        if (in.read(&c, 1) != 1) return false;
        if (c == '\0') return true;
        text.push_back(c);
    }
}

const char* indexErrorText(IOHandle& channel) {
    return channel.error() != 0 ? channel.error_text() : "file truncated";
}

void warnOutdatedIndex(const std::string& indexPath) {
    fprintf(stderr, "Warning: outdated index file %s\n", indexPath.c_str());
}
