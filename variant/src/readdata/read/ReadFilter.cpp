#include "readdata/read/ReadFilter.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "base/StringUtils.h"

namespace {

std::string boundText(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// The filters' texts for a refused number; other forms keep the catalog's.
std::string filterFaultText(const OptionFault& fault) {
    const OptionSpec& spec = *fault.spec;
    if (spec.kind != OptionKind::WHOLE && spec.kind != OptionKind::REAL) return {};
    if (!fault.outOfRange) return fault.owner + ": Invalid " + fault.option + " value " + fault.value;
    const std::string range =
        spec.kind == OptionKind::WHOLE
            ? "out of range [" + std::to_string(spec.range.low) + ", " + std::to_string(spec.range.high) + "]"
            : "out of range [" + boundText(spec.realRange.low) + ", " + boundText(spec.realRange.high) + "]";
    return fault.owner + ": " + fault.option + " val " + fault.value + " is " + range;
}

}  // namespace

ReadFilter::~ReadFilter() = default;

int readFilterParams(const std::string& filter, const char* text, const OptionBindings& params,
                     const std::function<bool(const std::string& key, const std::string& value)>& onOther) {
    if (!text) return 0;
    std::map<std::string, std::string> keys;
    splitKeyValues(text, ",", "=", keys);
    int faults = 0;
    for (const auto& [key, value] : keys) {
        if (const OptionBinding* binding = params.find(key)) {
            std::string fault = binding->assign(filter, value.c_str(), filterFaultText);
            if (fault.empty()) continue;
            fprintf(stderr, "%s\n", fault.c_str());
        } else if (onOther(key, value)) {
            continue;
        }
        ++faults;
    }
    return faults;
}

bool ReadFilter::setParams(const char* text) {
    OptionBindings params;
    bindParams(params);
    const int faults = readFilterParams(name(), text, params, [this](const std::string& key, const std::string& value) {
        return setOtherParam(key, value);
    });
    readsFiles(params);
    return faults == 0 && checkParams();
}

void ReadFilter::readsFile(const std::string& path) {
    if (!path.empty()) inputFiles_.push_back(inputFile(path, name_));
}

void ReadFilter::writesFile(const std::string& path) {
    if (!path.empty()) outputFiles_.push_back(path);
}

void ReadFilter::readsFiles(const OptionBindings& params) {
    for (RunFile& file : params.inputFiles(name_)) inputFiles_.push_back(std::move(file));
}

std::vector<OptionSpec> ReadFilter::boundParams() {
    OptionBindings params;
    bindParams(params);
    return params.specs();
}

void ReadFilter::bindParams(OptionBindings&) {}

bool ReadFilter::setOtherParam(const std::string& key, const std::string&) {
    fprintf(stderr, "%s: Unknown option %s\n", name().c_str(), key.c_str());
    return false;
}

bool ReadFilter::checkParams() {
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
