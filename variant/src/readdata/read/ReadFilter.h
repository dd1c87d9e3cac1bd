// Read filters and transforms: pluggable parts that keep, change, replace or
// drop each read on its way from the inputs to the algos, built by name from
// "Name" or "Name,params" through ReadFilterRegistry.
//
// Each filter source file's registrations live in an OBJECT library (see
// variant_add_registrations) so the linker keeps them, one line per filter:
//     namespace {
//     ReadFilterRegistrar<MapQualFilter> mapQual("MapQualFilter", Listing::HIDDEN);
//     }
// The registry is written during static initialisation only and read
// afterwards without locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/OptionBinding.h"
#include "base/Registry.h"

class BAMHeader;
class FAHandle;
class Read;
class thread_coop;
struct ReadGroup;

class ReadFilter {
public:
    // `name` prefixes every message the filter prints.
    explicit ReadFilter(std::string name) : name_(std::move(name)) {}
    virtual ~ReadFilter();
    ReadFilter(const ReadFilter&) = default;
    ReadFilter& operator=(const ReadFilter&) = delete;

    // `read` itself when it stays (possibly changed in place), a new read
    // that replaces it (owned by the caller from then on), or null to drop
    // it. Never deletes `read`. One thread per filter object.
    virtual Read* apply(Read* read) = 0;
    // Parses the parameter text (null: none given), "key=value" pairs at
    // ',' read in key order (a later key wins): a key bound by bindParams
    // fills its field, any other goes to setOtherParam; then, without a
    // fault, checkParams. Every fault is printed ("%s: %s val %s is %s\n"
    // for a number out of range, "%s: Invalid %s value %s\n" for one that
    // is not a number, the catalog text otherwise, unless the binding has
    // its own); false after any. The filter must then not be used.
    virtual bool setParams(const char* text);
    // What bindParams binds, for help and for tests that walk every filter.
    std::vector<OptionSpec> boundParams();
    // Called once after creation, before the first apply, on the main
    // thread; `reference` may be null. False after a message is fatal.
    // The base accepts.
    virtual bool init(const BAMHeader* header, FAHandle* reference, thread_coop* pool);
    // True asks that reads of `group` carry BI/BD qualities. Base: false.
    virtual bool needsIndelQuals(const ReadGroup& group) const;
    // Count-once rule for filters that count reads: reads of the current
    // contig starting before `start` were handed to some filter of the run
    // before (by this clone or another worker's), so they are not counted
    // again. The read cache calls it before every window fill (0 before an
    // unmapped batch). The base ignores it.
    virtual void setCountStart(uint32_t start);
    // Called once on the filter the driver built (not on clones) after the
    // traversal, once every clone is destroyed, before the algos finish. A
    // false after a printed message ends the run with status 1. Base: true.
    virtual bool finish();
    // A copy for one worker (owned by the caller), sharing read-only state;
    // `fah` is that worker's reference handle (may be null). Never re-initialised.
    virtual std::unique_ptr<ReadFilter> clone(FAHandle* fah) const = 0;
    // True when apply's answer for a read, and what clones count once merged
    // into their parent, do not depend on which clone saw which other reads:
    // the read cache may then spread one window's reads over several clones
    // (clones of a clone included) on several threads. Base: false.
    virtual bool independentReads() const;

    const std::string& name() const { return name_; }
    // The files the filter reads ("input <path> of <name>") and writes,
    // known once setParams returned, for the driver's check that no output
    // of the run names a file the run reads.
    const std::vector<RunFile>& inputFiles() const { return inputFiles_; }
    const std::vector<std::string>& outputFiles() const { return outputFiles_; }

protected:
    // Registers a file the filter reads, or one it writes.
    void readsFile(const std::string& path);
    void writesFile(const std::string& path);
    // Registers the files that the input() bindings of `params` name, once
    // they are read; the base setParams does so with its own.
    void readsFiles(const OptionBindings& params);
    // Binds the filter's parameters to its fields. The base: none.
    virtual void bindParams(OptionBindings& params);
    // A key without binding; false after printing why. The base prints
    // "%s: Unknown option %s\n" (filter name, key).
    virtual bool setOtherParam(const std::string& key, const std::string& value);
    // Checks across parameters once all were read; false after printing.
    // The base accepts.
    virtual bool checkParams();

private:
    std::string name_;
    std::vector<RunFile> inputFiles_;
    std::vector<std::string> outputFiles_;
};

class ReadFilterBuilder {
public:
    virtual ~ReadFilterBuilder();

    // A new filter called `name` with `params` applied (null allowed), or
    // null when the filter refused them (its messages are printed).
    virtual std::unique_ptr<ReadFilter> create(const char* name, const char* params) = 0;
    // Writes the filter's help to standard error with `name` filled in.
    virtual void printHelp(const char* name) const = 0;
    // The parameters a filter called `name` binds (ReadFilter::boundParams
    // of one built without parameters).
    virtual std::vector<OptionSpec> boundParams(const char* name) const = 0;
};

// Builds filter class T through T(std::string name), then T::setParams;
// help comes from the static T::printHelp(const char* name).
template <class T>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
public:
    std::unique_ptr<ReadFilter> create(const char* name, const char* params) override {
        auto filter = std::make_unique<T>(std::string(name ? name : ""));
        if (!filter->setParams(params)) return nullptr;
        return filter;
    }
    void printHelp(const char* name) const override { T::printHelp(name); }
    std::vector<OptionSpec> boundParams(const char* name) const override {
        T filter{std::string(name ? name : "")};
        return filter.boundParams();
    }
};

class ReadFilterRegistry {
public:
    // Stores `builder` (not owned; a static object) under `name` (exact
    // bytes); a later registration under the same name replaces it. A hidden
    // filter is left out of help lists but can still be built by name.
    static void add(const char* name, ReadFilterBuilder* builder, Listing listing = Listing::SHOWN);
    // The builder of `name`, or null. Prints nothing.
    static ReadFilterBuilder* find(const char* name);
    // Builds a filter from "Name" (null parameters) or "Name,params" (all
    // after the first comma, possibly empty). An unknown name prints
    // "Unknown ReadFilter %s\n" and returns null; refused parameters give
    // null. Does not call init. Main thread.
    static std::unique_ptr<ReadFilter> create(const char* text);
    // Registered names in byte order: all with `all`, else the listed ones.
    static std::vector<std::string> list(bool all);
};

// Registers filter class T under a name from a static initialiser through
// its own TemplateReadFilterBuilder<T>; does nothing else.
template <class T>
using ReadFilterRegistrar = Registrar<ReadFilterRegistry, TemplateReadFilterBuilder<T>>;

// The help topic "read_filter": argv[0] is the topic name. Without further
// words it lists the listed filters; otherwise prints the help of each named
// filter (unknown names are skipped silently). Writes to standard error.
void printReadFilterHelp(int argc, char** argv);

// The filters' parameter loop (ReadFilter::setParams and filters that
// delegate their parameters): the "key=value" pairs of `text` at ',' in key
// order (a later key wins); a key of `params` fills its field, any other
// goes to `onOther` (false after printing why). Every fault is printed, as
// setParams says. Returns the number of faults.
int readFilterParams(const std::string& filter, const char* text, const OptionBindings& params,
                     const std::function<bool(const std::string& key, const std::string& value)>& onOther);

// "out of range [low, high]" for the "%s: %s val %s is %s\n" messages.
std::string rangeText(uint32_t low, uint32_t high);
