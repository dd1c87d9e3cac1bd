// Somatic filters built by key. The registry `builders` holds one builder
// per filter key, in byte order of the keys; the room's registration file
// (compiled into the OBJECT library onco_filter_registrations, so the
// linker keeps it) registers each filter in one line:
//     TNFilterRegistrar<BaseQualityTNFilter> baseQual("base_qual");
// A filter class T provides
//     static const char* const DESCRIPTION;  // the help listing's text
//     static const AlgoOption OPTIONS[];     // its rows, ended by a row with no name
//     struct Options;                        // its option values, at their defaults
//     static void bindOptions(AlgoOptionTable&, Options&);  // each bound to its row
//     T(const Options&, const TNFilterContext&, std::string key);
// (CopyableTNFilter gives the empty Options of a filter without options.)
// Registration happens during static initialisation only; afterwards the
// registry is read-only and needs no lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/AlgoOption.h"
#include "algo/onco/filter/TNFilter.h"
#include "base/Registry.h"

// One filter's option values, as its builder's bindOptions made them.
class TNFilterSettings {
public:
    virtual ~TNFilterSettings() = default;
};

class TNFilterBuilder {
public:
    TNFilterBuilder(const char* description, const AlgoOption* options)
        : description_(description), options_(options) {}
    virtual ~TNFilterBuilder() = default;
    TNFilterBuilder(const TNFilterBuilder&) = delete;
    TNFilterBuilder& operator=(const TNFilterBuilder&) = delete;

    // New settings holding the filter's defaults, each of its options bound
    // to them in `table`, which must hold the filter's rows (options()): the
    // table's parse loop then reads the command line into them.
    virtual std::unique_ptr<TNFilterSettings> bindOptions(AlgoOptionTable& table) const = 0;
    // A new filter whose FILTER id is `key`, from `settings` (made by this
    // builder's bindOptions) and the run's context. Unreadable side files
    // throw the program's exceptions.
    virtual std::unique_ptr<TNFilter> build(const TNFilterSettings& settings, const TNFilterContext& context,
                                            const std::string& key) const = 0;
    // A new filter from option texts (name -> value): each of this filter's
    // is read as the command line's (a refused value throws InvalidArgument
    // with its text); names of other filters' options are left alone.
    std::unique_ptr<TNFilter> create(const TNFilterOptionValues& values, const TNFilterContext& context,
                                     const std::string& key) const;

    const char* description() const { return description_; }
    // The filter's option rows (each takes a required argument and has no
    // letter), ended by a row with no name; the first row alone for none.
    const AlgoOption* options() const { return options_; }

private:
    const char* description_;
    const AlgoOption* options_;
};

// Builds filter class T through T(values, context, key).
template <class T>
class TemplateTNFilterBuilder : public TNFilterBuilder {
public:
    TemplateTNFilterBuilder() : TNFilterBuilder(T::DESCRIPTION, T::OPTIONS) {}
    std::unique_ptr<TNFilterSettings> bindOptions(AlgoOptionTable& table) const override {
        auto settings = std::make_unique<Settings>();
        T::bindOptions(table, settings->options);
        return settings;
    }
    std::unique_ptr<TNFilter> build(const TNFilterSettings& settings, const TNFilterContext& context,
                                    const std::string& key) const override {
        return std::make_unique<T>(static_cast<const Settings&>(settings).options, context, key);
    }

private:
    struct Settings : TNFilterSettings {
        typename T::Options options;
    };
};

// The registry `builders`: filter key -> builder, walked in key order by the
// help listing and the option set-up.
class builders {
public:
    // Stores `builder` (a static object, not owned) under `key`; a later
    // registration of the key replaces it. Static initialisers only.
    static void add(const char* key, TNFilterBuilder* builder, Listing listing = Listing::SHOWN);
    // The builder of `key`, or null.
    static const TNFilterBuilder* find(std::string_view key);
    // Every registered key in byte order.
    static std::vector<std::string> keys();
};

// Registers filter class T under its key from a static initialiser, through
// its own TemplateTNFilterBuilder<T>; does nothing else.
template <class T>
using TNFilterRegistrar = Registrar<builders, TemplateTNFilterBuilder<T>>;
