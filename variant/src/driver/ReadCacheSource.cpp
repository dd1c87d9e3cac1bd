/*
 * Forwards the walker's read calls to one ReadCache through cache_, whether borrowed or owned.
 */
#include "driver/ReadCacheSource.h"

#include "readdata/read/ReadCache.h"

ReadCacheSource::ReadCacheSource(ReadCache* shared) : cache_(shared) {}

// Relies on own_ being declared before cache_: members initialise in declaration order, and cache_
// reads own_ after the move.
ReadCacheSource::ReadCacheSource(std::unique_ptr<ReadCache> own) : own_(std::move(own)), cache_(own_.get()) {}

// Defined here because unique_ptr needs the complete ReadCache type to delete it.
ReadCacheSource::~ReadCacheSource() = default;

std::unique_ptr<WalkerReadSource> ReadCacheSource::clone(FAHandle* reference) const {
    return std::make_unique<ReadCacheSource>(cache_->clone(reference));
}

void ReadCacheSource::setContig(const char* name) {
    cache_->setContig(name);
}

void ReadCacheSource::loadWindow(uint32_t start, uint32_t end) {
    cache_->loadWindow(start, end);
}

uint64_t ReadCacheSource::fetchUnmapped(uint64_t limit) {
    return cache_->fetchUnmapped(limit);
}

uint64_t ReadCacheSource::recordCount() const {
    return cache_->recordCount;
}
