// The walker's read source over the run's ReadCache: the driver's cache for
// main, a clone of it per worker.
#pragma once

#include <memory>

#include "driver/WalkerReadSource.h"

class ReadCache;

class ReadCacheSource : public WalkerReadSource {
public:
    // Over the driver's cache (not owned; it must outlive every clone).
    explicit ReadCacheSource(ReadCache* shared);
    // Over a worker's clone, owned by the source.
    explicit ReadCacheSource(std::unique_ptr<ReadCache> own);
    ~ReadCacheSource() override;

    std::unique_ptr<WalkerReadSource> clone(FAHandle* reference) const override;
    ReadCache* readCache() override { return cache_; }
    void setContig(const char* name) override;
    void loadWindow(uint32_t start, uint32_t end) override;
    uint64_t fetchUnmapped(uint64_t limit) override;
    uint64_t recordCount() const override;

private:
    std::unique_ptr<ReadCache> own_;
    ReadCache* cache_;
};
