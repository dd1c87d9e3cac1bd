// Options bound to fields: a name tied once to the field it sets and to the
// form of its value (a whole number in a range, a finite number in a range,
// a flag, a text, a list "a,b,c", one word of a set). The one family of
// checked value parsers behind the algo option tables, the driver's options
// and the read-filter parameters ("Name,key=value,..."), so that a value is
// read, range-checked and refused the same way everywhere.
//
// A refused value gives one text: the binding's own (faultText) where the
// option has one, else the catalog's "%s: invalid %s value \"%s\", %s
// expected" (owner, option, value, what the option takes), with "Error: "
// in front. A whole number is decimal digits with an optional sign and
// nothing else; a number is a finite decimal floating-point text, NaN and
// infinity refused.
#pragma once

#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/RunFile.h"

enum class OptionKind { WHOLE, REAL, FLAG, TEXT, LIST, CHOICE };

// The bounds of a whole-number option, both included.
struct Range {
    int64_t low;
    int64_t high;
};

// The bounds of a floating-point option, both included.
struct RealRange {
    double low;
    double high;
};

// One word of an enumeration and the value it stands for.
template <class T>
struct Choice {
    const char* word;
    T value;
};
template <class T>
using Choices = std::vector<Choice<T>>;

// What a binding accepts, without its field: enough to describe the option
// and to walk every bound option of a table.
struct OptionSpec {
    std::string name;
    OptionKind kind = OptionKind::TEXT;
    Range range{0, 0};               // WHOLE
    RealRange realRange{0, 0};       // REAL
    std::vector<std::string> words;  // CHOICE
};

// A refused value, for a binding's own fault text.
struct OptionFault {
    std::string owner;                 // the algo or filter name
    std::string option;                // the option's name
    std::string value;                 // the text given
    std::string expected;              // what the option takes: "a whole number from 0 to 255"
    bool outOfRange = false;           // a number read in full but outside the bounds
    const OptionSpec* spec = nullptr;  // the refusing binding's
};
using FaultText = std::function<std::string(const OptionFault&)>;

class OptionBinding {
public:
    // Reads the value into the field; false with `fault.expected` (and
    // `fault.outOfRange`) set when refused.
    using Store = std::function<bool(const OptionBinding& self, const char* value, OptionFault& fault)>;
    OptionBinding(OptionSpec spec, Store store) : spec_(std::move(spec)), store_(std::move(store)) {}

    const OptionSpec& spec() const { return spec_; }
    const std::string& name() const { return spec_.name; }
    bool caseIgnored() const { return ignoreCase_; }
    // The option's own text for a refused value, in place of the catalog's;
    // a text that gives "" leaves that fault to the catalog's.
    OptionBinding& faultText(FaultText text);
    // `flag` becomes true whenever the option's value is taken.
    OptionBinding& given(bool& flag);
    // Enumerations: words match without regard to letter case.
    OptionBinding& ignoreCase();
    // Only the first occurrence of the option is read: later ones are
    // ignored, unread, and the first value stays.
    OptionBinding& keepFirst();
    // The option names files the run reads (a text, or each item of a
    // list): once the options are read, OptionBindings::inputFiles lists the
    // field's values, `noun` naming them in messages ("input",
    // "reference"). On a binding of another form a programming fault
    // (std::logic_error).
    OptionBinding& input(const char* noun = "input");

    // Reads `value` (null: none given) into the field. Returns "" or the
    // text of the refusal (the first that is not empty of the binding's
    // own, `fallback`'s and the catalog's); the field keeps its value when refused.
    std::string assign(const std::string& owner, const char* value, const FaultText& fallback = {}) const;

private:
    friend class OptionBindings;
    OptionSpec spec_;
    Store store_;
    FaultText faultText_;
    bool* given_ = nullptr;
    bool ignoreCase_ = false;
    bool keepFirst_ = false;
    mutable bool taken_ = false;  // keepFirst: a value was read
    std::function<std::vector<std::string>()> texts_;  // TEXT and LIST: the field's values
    const char* inputNoun_ = nullptr;                  // set by input()
};

class OptionBindings {
public:
    // The full range of T within 64 signed bits.
    template <std::integral T>
    static constexpr Range fullRange() {
        constexpr auto high = std::numeric_limits<T>::max();
        return Range{int64_t(std::numeric_limits<T>::min()),
                     uint64_t(high) > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(high)};
    }

    // A whole number within `range` (default: the field type's).
    template <std::integral T>
    requires(!std::same_as<T, bool>) OptionBinding& bind(const char* name, T& field, Range range = fullRange<T>()) {
        return bindWhole(name, range, [&field](int64_t v) { field = static_cast<T>(v); });
    }
    // Whole numbers within `range`, items at ',' (an empty item is refused);
    // each occurrence appends all its items, or none when one is refused.
    template <std::integral T>
    requires(!std::same_as<T, bool>) OptionBinding& bind(const char* name, std::vector<T>& field,
                                                         Range range = fullRange<T>()) {
        return bindWholeList(name, range, [&field](int64_t v) { field.push_back(static_cast<T>(v)); });
    }
    // Whole numbers within `range`, items at ',' (an empty item or an empty
    // list is refused), the list a leading '+' extends: "+30" appends 30
    // to what the field holds, "30" replaces it. With `extendsFrom`, '+'
    // extends that list instead (copied now), so each occurrence replaces
    // the one before. All or nothing: a refused value leaves the field as
    // it was.
    template <std::integral T>
    requires(!std::same_as<T, bool>) OptionBinding& bindExtensible(const char* name, std::vector<T>& field,
                                                                   Range range = fullRange<T>(),
                                                                   const std::vector<T>* extendsFrom = nullptr) {
        std::function<void()> restart;
        if (extendsFrom) restart = [&field, base = *extendsFrom]() { field = base; };
        return bindExtensibleList(
            name, range, [&field]() { field.clear(); }, [&field](int64_t v) { field.push_back(static_cast<T>(v)); },
            std::move(restart));
    }
    // A finite number within `range` (default: every finite double).
    OptionBinding& bind(const char* name, double& field,
                        RealRange range = {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()});
    OptionBinding& bind(const char* name, float& field,
                        RealRange range = {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()});
    // A finite number within `range`, appended at each occurrence of the
    // option (one number each: a repeated option builds the list).
    OptionBinding& bind(const char* name, std::vector<double>& field,
                        RealRange range = {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()});
    // A flag: true when given without a value, else "true" or "false" in any
    // letter case.
    OptionBinding& bind(const char* name, bool& field);
    // A text, taken as given.
    OptionBinding& bind(const char* name, std::string& field);
    // A list: every item between `separator`s appended (an empty value
    // appends nothing); with separator 0 the whole value is one item. Each
    // occurrence of the option appends.
    OptionBinding& bind(const char* name, std::vector<std::string>& field, char separator = ',');
    // One word of `choices`; the field takes its value.
    template <class T>
    OptionBinding& bind(const char* name, T& field, const Choices<T>& choices) {
        std::vector<std::string> words;
        std::vector<T> values;
        for (const Choice<T>& choice : choices) {
            words.emplace_back(choice.word);
            values.push_back(choice.value);
        }
        return bindChoice(name, std::move(words),
                          [&field, values = std::move(values)](size_t index) { field = values[index]; });
    }

    // The binding of `name`, or null.
    const OptionBinding* find(std::string_view name) const;
    // Every binding's spec, in the order bound.
    std::vector<OptionSpec> specs() const;
    // The files the input() bindings name, in the order bound, each through
    // inputFile with `owner`; empty values are left out. Read once the
    // options are parsed (the fields must still live).
    std::vector<RunFile> inputFiles(const std::string& owner) const;

private:
    OptionBinding& add(OptionSpec spec, OptionBinding::Store store);
    OptionBinding& bindWhole(const char* name, Range range, std::function<void(int64_t)> set);
    OptionBinding& bindWholeList(const char* name, Range range, std::function<void(int64_t)> append);
    OptionBinding& bindExtensibleList(const char* name, Range range, std::function<void()> clear,
                                      std::function<void(int64_t)> append, std::function<void()> restart);
    OptionBinding& bindReal(const char* name, RealRange range, std::function<void(double)> set);
    OptionBinding& bindChoice(const char* name, std::vector<std::string> words, std::function<void(size_t)> set);

    std::deque<OptionBinding> bindings_;  // a deque: bind() hands out references
};
