/*
 * Reads index texts, words read errors and creates index files under an OutputFileGuard, which the
 * caller holds until keepIndexFile finishes the file and turns a thrown Exception into a false
 * result.
 */
#include "readdata/index/IndexBytes.h"

#include <cerrno>
#include <cstdio>

#include "base/Exception.h"
#include "readdata/io/OutputFileGuard.h"

bool readText(IOHandle& in, std::string& text) {
    text.clear();
    char c;
    for (;;) {
        // One byte at a time, so nothing past the NUL is consumed and the next field can be read.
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

std::unique_ptr<IOHandle> openIndexOutput(const std::string& path, OutputFileGuard* data,
                                          std::unique_ptr<OutputFileGuard>& guard) {
    guard = std::make_unique<OutputFileGuard>(path, data);
    return guard->openChannel();
}

bool keepIndexFile(OutputFileGuard& guard) {
    try {
        guard.keep();
    } catch (const Exception& e) {
        fputs(e.what(), stderr);
        return false;
    }
    return true;
}
