#include "readdata/read/ReadFilter.h"

#include <cstdio>
#include <cstring>

ReadFilter::~ReadFilter() = default;

bool ReadFilter::setParams(const char*) {
    return true;
}

bool ReadFilter::init(const BAMHeader*, FAHandle*, thread_coop*) {
    return true;
}

void ReadFilter::setCountStart(uint32_t) {}

bool ReadFilter::finish() {
    return true;
}

bool ReadFilter::needsIndelQuals(const ReadGroup&) const {
    return false;
}

bool ReadFilter::independentReads() const {
    return false;
}

ReadFilterBuilder::~ReadFilterBuilder() = default;

namespace {
using ReadFilters = Registry<ReadFilterBuilder*>;
}  // namespace

void ReadFilterRegistry::add(const char* name, ReadFilterBuilder* builder, Listing listing) {
    ReadFilters::instance().add(name, builder, listing);
}

ReadFilterBuilder* ReadFilterRegistry::find(const char* name) {
    ReadFilterBuilder* const* builder = name ? ReadFilters::instance().find(name) : nullptr;
    return builder ? *builder : nullptr;
}

std::unique_ptr<ReadFilter> ReadFilterRegistry::create(const char* text) {
    if (!text) text = "";
    const char* comma = strchr(text, ',');
    const std::string name = comma ? std::string(text, size_t(comma - text)) : std::string(text);
    const char* params = comma ? comma + 1 : nullptr;
    ReadFilterBuilder* builder = find(name.c_str());
    if (!builder) {
        fprintf(stderr, "Unknown ReadFilter %s\n", name.c_str());
        return nullptr;
    }
    return builder->create(name.c_str(), params);
}

std::vector<std::string> ReadFilterRegistry::list(bool all) {
    return ReadFilters::instance().names(all);
}

void printReadFilterHelp(int argc, char** argv) {
    if (argc <= 1) {
        fprintf(stderr, "\nAvailable read filters:\n");
        for (const std::string& name : ReadFilterRegistry::list(false)) fprintf(stderr, "  %s\n", name.c_str());
        fprintf(stderr, "\nFor specific read filter help information, type\n");
        fprintf(stderr, "  driver --help read_filter read_filter_name\n");
        return;
    }
    for (int i = 1; i < argc; ++i) {
        if (ReadFilterBuilder* builder = ReadFilterRegistry::find(argv[i])) builder->printHelp(argv[i]);
    }
}

std::string rangeText(uint32_t low, uint32_t high) {
    return "out of range [" + std::to_string(low) + ", " + std::to_string(high) + "]";
}
