// Somatic filters built by key. The registry `builders` holds one builder
// per filter key, in byte order of the keys; the room's registration file
// (compiled into the OBJECT library onco_filter_registrations, so the
// linker keeps it) registers each filter in one line:
//     TNFilterRegistrar<BaseQualityTNFilter> baseQual("base_qual");
// A filter class T provides
//     static const char* const DESCRIPTION;  // the help listing's text
//     static const AlgoOption OPTIONS[];     // its rows, ended by a row with no name
//     T(const TNFilterOptionValues&, const TNFilterContext&, std::string key);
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

class TNFilterBuilder {
public:
    TNFilterBuilder(const char* description, const AlgoOption* options)
        : description_(description), options_(options) {}
    virtual ~TNFilterBuilder() = default;
    TNFilterBuilder(const TNFilterBuilder&) = delete;
    TNFilterBuilder& operator=(const TNFilterBuilder&) = delete;

    // A new filter whose FILTER id is `key`, from the options of this filter
    // given on the command line (`values`) and the run's context. Option
    // faults and unreadable side files throw the program's exceptions.
    virtual std::unique_ptr<TNFilter> create(const TNFilterOptionValues& values, const TNFilterContext& context,
                                             const std::string& key) const = 0;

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
    std::unique_ptr<TNFilter> create(const TNFilterOptionValues& values, const TNFilterContext& context,
                                     const std::string& key) const override {
        return std::make_unique<T>(values, context, key);
    }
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
