// Base of transforms applied to raw records as the read source hands them
// out: each returns the record (changed or not) or null to drop it. The read
// source applies its transforms in order, stops at the first null, and gives
// every worker its own clones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct BamRecord;

class RawReadFilter {
public:
    explicit RawReadFilter(std::string name) : name_(std::move(name)) {}
    virtual ~RawReadFilter();
    RawReadFilter(const RawReadFilter&) = default;
    RawReadFilter& operator=(const RawReadFilter&) = delete;

    // The record, changed in place or not, or null to drop it. `inputIndex`
    // is the input the record was read from. Called by one worker thread per
    // object (each worker holds its own clone).
    virtual BamRecord* apply(BamRecord* record, int32_t inputIndex) = 0;
    // Takes one parameter text; false rejects it. The base accepts.
    virtual bool setParameter(const char* text);
    // Prepares the filter before the traversal; false fails the run. The base accepts.
    virtual bool init();
    // A new copy for a worker (owned by the caller); the read source passes 0.
    virtual std::unique_ptr<RawReadFilter> clone(int32_t argument) const = 0;

    const std::string& name() const { return name_; }

private:
    std::string name_;
};
