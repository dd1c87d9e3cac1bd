/*
 * Turns option text into field values. Each bind function pairs an OptionSpec with a store closure
 * that parses, checks and writes a value, and add keeps the pair in bindings_.
 * OptionBinding::assign runs the closure and turns a refusal into a message. Numbers are parsed
 * into locals and stored only once accepted. The typed binds capture their fields by reference, so
 * those fields must live as long as values are assigned or inputFiles is called.
 */
#include "base/OptionBinding.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/ErrorMessage.h"
#include "base/StringUtils.h"

namespace {

constexpr double DOUBLE_MAX = std::numeric_limits<double>::max();

std::string numberText(double value) {
    // %g keeps six significant digits, so 0.5 stays "0.5" and 1234567 reads "1.23457e+06"; the
    // text is for messages only.
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string wholeExpected(const Range& range) {
    return "a whole number from " + std::to_string(range.low) + " to " + std::to_string(range.high);
}

std::string realExpected(const RealRange& range) {
    // A bound at the edge of double counts as no bound: 0 to DOUBLE_MAX reads "a number of at
    // least 0". The default range of a float field is narrower than that, so its limits are
    // printed.
    const bool lowOpen = range.low <= -DOUBLE_MAX, highOpen = range.high >= DOUBLE_MAX;
    if (lowOpen && highOpen) return "a finite number";
    if (lowOpen) return "a number up to " + numberText(range.high);
    if (highOpen) return "a number of at least " + numberText(range.low);
    return "a number from " + numberText(range.low) + " to " + numberText(range.high);
}

std::string choiceExpected(const std::vector<std::string>& words) {
    std::string text = "one of ";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) text += ", ";
        text += words[i];
    }
    return text;
}

}  // namespace

OptionBinding& OptionBinding::faultText(FaultText text) {
    faultText_ = std::move(text);
    return *this;
}

OptionBinding& OptionBinding::given(bool& flag) {
    given_ = &flag;
    return *this;
}

OptionBinding& OptionBinding::ignoreCase() {
    ignoreCase_ = true;
    return *this;
}

OptionBinding& OptionBinding::keepFirst() {
    keepFirst_ = true;
    return *this;
}

OptionBinding& OptionBinding::input(const char* noun) {
    // texts_ is set only by the string and string-list binds. Refusing the rest here lets
    // inputFiles call texts_ without a check.
    if (!texts_) throw std::logic_error("option " + spec_.name + " names no file: only texts and lists do");
    inputNoun_ = noun;
    return *this;
}

std::string OptionBinding::assign(const std::string& owner, const char* value, const FaultText& fallback) const {
    // A repeated option counts as success before its value is looked at, so even a malformed
    // repeat passes. taken_ is set only after a successful store, so a refused first value does
    // not use up the turn.
    if (keepFirst_ && taken_) return {};
    OptionFault fault;
    if (store_(*this, value, fault)) {
        taken_ = true;
        if (given_) *given_ = true;
        return {};
    }
    fault.owner = owner;
    fault.option = spec_.name;
    fault.value = value ? value : "";
    // Points into this binding, so a fault text must not keep the pointer beyond the binding's
    // life.
    fault.spec = &spec_;
    // The binding's own text is asked before the caller's fallback. Unset functions are skipped,
    // since calling an empty std::function throws.
    for (const FaultText* text : {&faultText_, &fallback}) {
        if (!*text) continue;
        std::string message = (*text)(fault);
        if (!message.empty()) return message;
    }
    return errorMessage("%s: invalid %s value \"%s\", %s expected", fault.owner.c_str(), fault.option.c_str(),
                        fault.value.c_str(), fault.expected.c_str());
}

OptionBinding& OptionBindings::add(OptionSpec spec, OptionBinding::Store store) {
    // Appending to a deque leaves references to earlier elements valid, so a binding returned here
    // can still be configured after more are added.
    return bindings_.emplace_back(std::move(spec), std::move(store));
}

OptionBinding& OptionBindings::bindWhole(const char* name, Range range, std::function<void(int64_t)> set) {
    OptionSpec spec{name, OptionKind::WHOLE, range, {}, {}};
    return add(std::move(spec),
               [range, set = std::move(set)](const OptionBinding&, const char* value, OptionFault& fault) {
                   int64_t number = 0;
                   const int rc = parseWholeLong(value ? value : "", number);
                   if (rc == 0 && number >= range.low && number <= range.high) {
                       set(number);
                       return true;
                   }
                   fault.expected = wholeExpected(range);
                   // Anything but EINVAL counts as a number outside the bounds: for 0 to 255,
                   // "300" parses with rc 0, fails the range test and sets this to true.
                   fault.outOfRange = rc != EINVAL;
                   return false;
               });
}

namespace {

// The items of `text` at ',', each a whole number within `range`; false
// with the fault's `expected` and `outOfRange` set for the first that is not.
bool readWholeItems(const char* text, const Range& range, std::vector<int64_t>& numbers, OptionFault& fault) {
    for (const std::string& item : splitByChar(text ? text : "", ',')) {
        int64_t number = 0;
        const int rc = parseWholeLong(item, number);
        if (rc != 0 || number < range.low || number > range.high) {
            fault.expected = "whole numbers from " + std::to_string(range.low) + " to " + std::to_string(range.high) +
                             " separated by ','";
            fault.outOfRange = rc != EINVAL;
            return false;
        }
        // Items before a refused one are already in the vector, so callers must discard it when
        // the result is false.
        numbers.push_back(number);
    }
    return true;
}

}  // namespace

OptionBinding& OptionBindings::bindWholeList(const char* name, Range range, std::function<void(int64_t)> append) {
    OptionSpec spec{name, OptionKind::WHOLE, range, {}, {}};
    return add(std::move(spec),
               [range, append = std::move(append)](const OptionBinding&, const char* value, OptionFault& fault) {
                   std::vector<int64_t> numbers;
                   // Nothing is appended until the whole list has passed: "1,2,x" leaves the field
                   // without 1 and 2.
                   if (!readWholeItems(value, range, numbers, fault)) return false;
                   for (int64_t number : numbers) append(number);
                   return true;
               });
}

OptionBinding& OptionBindings::bindExtensibleList(const char* name, Range range, std::function<void()> clear,
                                                  std::function<void(int64_t)> append, std::function<void()> restart) {
    OptionSpec spec{name, OptionKind::WHOLE, range, {}, {}};
    return add(std::move(spec), [range, clear = std::move(clear), append = std::move(append),
                                 restart = std::move(restart)](const OptionBinding&, const char* value,
                                                               OptionFault& fault) {
        const char* items = value ? value : "";
        // Only the first character is the marker, and it is skipped before the items are parsed.
        const bool extends = *items == '+';
        std::vector<int64_t> numbers;
        // Parsing comes before clear and restart, because after either of them a refusal could no
        // longer leave the field as it was.
        if (!readWholeItems(items + (extends ? 1 : 0), range, numbers, fault)) return false;
        // With 10 and 20 in the field, "30" leaves 30 and "+30" leaves 10, 20, 30. With a restart
        // that puts back a base of 10, "+30" leaves 10, 30 whatever the field held.
        if (!extends)
            clear();
        else if (restart)
            restart();
        for (int64_t number : numbers) append(number);
        return true;
    });
}

OptionBinding& OptionBindings::bindReal(const char* name, RealRange range, std::function<void(double)> set) {
    OptionSpec spec{name, OptionKind::REAL, {0, 0}, range, {}};
    return add(std::move(spec),
               [range, set = std::move(set)](const OptionBinding&, const char* value, OptionFault& fault) {
                   double number = 0;
                   const int rc = parseWholeDouble(value ? value : "", number);
                   // NaN fails both comparisons, so it cannot reach the field through this test.
                   if (rc == 0 && number >= range.low && number <= range.high) {
                       set(number);
                       return true;
                   }
                   fault.expected = realExpected(range);
                   fault.outOfRange = rc != EINVAL;
                   return false;
               });
}

OptionBinding& OptionBindings::bind(const char* name, double& field, RealRange range) {
    return bindReal(name, range, [&field](double v) { field = v; });
}

OptionBinding& OptionBindings::bind(const char* name, float& field, RealRange range) {
    // The default range is float's own, which keeps the narrowed value finite; extra digits are
    // rounded away.
    return bindReal(name, range, [&field](double v) { field = float(v); });
}

OptionBinding& OptionBindings::bind(const char* name, std::vector<double>& field, RealRange range) {
    return bindReal(name, range, [&field](double v) { field.push_back(v); });
}

OptionBinding& OptionBindings::bind(const char* name, bool& field) {
    OptionSpec spec{name, OptionKind::FLAG, {0, 0}, {0, 0}, {}};
    return add(std::move(spec), [&field](const OptionBinding&, const char* value, OptionFault& fault) {
        // Null means the flag came without a value and sets it; an empty string is not null and
        // goes to parseBool.
        if (!value) {
            field = true;
            return true;
        }
        if (parseBool(value, field) == 0) return true;
        fault.expected = "true or false";
        return false;
    });
}

OptionBinding& OptionBindings::bind(const char* name, std::string& field) {
    OptionSpec spec{name, OptionKind::TEXT, {0, 0}, {0, 0}, {}};
    OptionBinding& binding = add(std::move(spec), [&field](const OptionBinding&, const char* value, OptionFault&) {
        field = value ? value : "";
        return true;
    });
    // Reads the field when called, not when bound, so inputFiles sees the value the options left
    // there.
    binding.texts_ = [&field] { return std::vector<std::string>{field}; };
    return binding;
}

OptionBinding& OptionBindings::bind(const char* name, std::vector<std::string>& field, char separator) {
    OptionSpec spec{name, OptionKind::LIST, {0, 0}, {0, 0}, {}};
    OptionBinding& binding =
        add(std::move(spec), [&field, separator](const OptionBinding&, const char* value, OptionFault&) {
            const std::string text = value ? value : "";
            // With ',' the value "a,b" appends two items; with separator 0 it stays one. In that
            // mode an empty value is appended too, and inputFiles later passes over it.
            if (separator == 0) {
                field.push_back(text);
            } else if (!text.empty()) {
                for (std::string& item : splitByChar(text, separator)) field.push_back(std::move(item));
            }
            return true;
        });
    binding.texts_ = [&field] { return field; };
    return binding;
}

OptionBinding& OptionBindings::bindChoice(const char* name, std::vector<std::string> words,
                                          std::function<void(size_t)> set) {
    OptionSpec spec{name, OptionKind::CHOICE, {0, 0}, {0, 0}, words};
    // The closure keeps its own copy of the words, in the order given, because the index passed to
    // set is a position in that list.
    return add(std::move(spec), [words, set = std::move(set)](const OptionBinding& self, const char* value,
                                                              OptionFault& fault) {
        const std::string text = value ? value : "";
        for (size_t i = 0; i < words.size(); ++i) {
            // The case setting is read from the binding at each assignment, so ignoreCase() works
            // although it is chained after the bind call.
            const bool same = self.caseIgnored() ? strcasecmp(words[i].c_str(), text.c_str()) == 0 : words[i] == text;
            if (same) {
                set(i);
                return true;
            }
        }
        fault.expected = choiceExpected(words);
        return false;
    });
}

const OptionBinding* OptionBindings::find(std::string_view name) const {
    // Scans in the order bound, so if a name was bound twice the first binding is found.
    for (const OptionBinding& binding : bindings_) {
        if (binding.name() == name) return &binding;
    }
    return nullptr;
}

std::vector<OptionSpec> OptionBindings::specs() const {
    std::vector<OptionSpec> all;
    all.reserve(bindings_.size());
    for (const OptionBinding& binding : bindings_) all.push_back(binding.spec());
    return all;
}

std::vector<RunFile> OptionBindings::inputFiles(const std::string& owner) const {
    std::vector<RunFile> files;
    for (const OptionBinding& binding : bindings_) {
        // A noun is set only through input(), which has already checked that texts_ exists.
        if (!binding.inputNoun_) continue;
        for (const std::string& path : binding.texts_())
            if (!path.empty()) files.push_back(inputFile(path, owner, binding.inputNoun_));
    }
    return files;
}
