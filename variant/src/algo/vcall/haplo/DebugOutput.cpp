/*
 * Picks a region's debug level, zero when the region matches none of the configured ones, and
 * serialises its stderr output through a shared mutex; a null mutex means no locking.
 */
#include "algo/vcall/haplo/DebugOutput.h"

#include <cstdio>

#include "algo/vcall/caller/DebugRegions.h"

DebugOutput DebugOutput::of(const DebugRegions& regions, std::mutex* mutex, const char* contig, uint32_t start,
                            uint32_t end) {
    return DebugOutput(regions.matches(contig, start, end) ? regions.level : 0, mutex);
}

std::unique_lock<std::mutex> DebugOutput::hold() const {
    return mutex_ ? std::unique_lock<std::mutex>(*mutex_) : std::unique_lock<std::mutex>();
}

void DebugOutput::write(const std::string& text) const {
    const std::unique_lock<std::mutex> lock = hold();
    fputs(text.c_str(), stderr);
}
