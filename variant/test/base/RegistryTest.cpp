/*
 * Checks a registry that maps names to builders and lists the names in byte order, with hidden
 * names left out on request. A table of cases drives a local Registry<int>: each case makes its
 * adds in order, then compares both listings and looks up names. The last test covers the other
 * way in, where Registrar objects at namespace scope register themselves before main through their
 * family's add. They share the process-wide registry for their builder type, so that test reads
 * what is already there and adds nothing.
 */
#include "base/Registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using NameList = std::vector<std::string>;

struct Add {
    const char* name;
    // A plain number, so a lookup shows which of several adds under one name is in effect.
    int builder;
    Listing listing;
};

struct Lookup {
    const char* name;
    std::optional<int> builder;  // nullopt: not found
};

struct RegistryCase {
    const char* label;
    std::vector<Add> adds;  // in this order
    // Expected from names(false); `all` below is expected from names(true), which includes the
    // hidden names.
    NameList shown;
    NameList all;
    std::vector<Lookup> lookups;
};

// GoogleTest calls this to print the parameter of a failed case; without it the output would be a
// dump of the struct's bytes.
void PrintTo(const RegistryCase& c, std::ostream* out) {
    *out << c.label;
}

constexpr Listing SHOWN = Listing::SHOWN;
constexpr Listing HIDDEN = Listing::HIDDEN;

// A second add under the same name replaces both the builder and the listing. "Twice" added as 1
// shown, then as 2 hidden, is found as 2, appears once in the full list and is gone from the shown
// one. Lookups match the whole name and its case, and the empty string is a valid name.
const RegistryCase REGISTRY_CASES[] = {
    {"Empty", {}, {}, {}, {{"", std::nullopt}, {"Any", std::nullopt}}},
    {"OneName",
     {{"Alpha", 1, SHOWN}},
     {"Alpha"},
     {"Alpha"},
     {{"Alpha", 1}, {"alpha", std::nullopt}, {"Alph", std::nullopt}, {"AlphaX", std::nullopt}, {"", std::nullopt}}},
    // Byte order: upper case before '_' before lower case, bytes above 0x7f last.
    {"ByteOrder",
     {{"b", 1, SHOWN}, {"\xc3\xa9t\xc3\xa9", 2, SHOWN}, {"_z", 3, SHOWN}, {"B", 4, SHOWN}, {"Ab", 5, SHOWN}},
     {"Ab", "B", "_z", "b", "\xc3\xa9t\xc3\xa9"},
     {"Ab", "B", "_z", "b", "\xc3\xa9t\xc3\xa9"},
     {{"\xc3\xa9t\xc3\xa9", 2}, {"_z", 3}}},
    {"HiddenIsFoundButNotShown",
     {{"Shown", 1, SHOWN}, {"Hidden", 2, HIDDEN}},
     {"Shown"},
     {"Hidden", "Shown"},
     {{"Hidden", 2}, {"Shown", 1}}},
    {"LaterAddReplacesBuilderAndHides",
     {{"Twice", 1, SHOWN}, {"Other", 3, SHOWN}, {"Twice", 2, HIDDEN}},
     {"Other"},
     {"Other", "Twice"},
     {{"Twice", 2}, {"Other", 3}}},
    {"LaterAddReplacesBuilderAndShows",
     {{"Twice", 1, HIDDEN}, {"Twice", 2, SHOWN}},
     {"Twice"},
     {"Twice"},
     {{"Twice", 2}}},
    {"EmptyName", {{"", 1, SHOWN}, {"a", 2, HIDDEN}}, {""}, {"", "a"}, {{"", 1}, {"a", 2}}},
};

class RegistryCases : public testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryCases, AddFindAndList) {
    const RegistryCase& c = GetParam();
    Registry<int> registry;
    for (const Add& add : c.adds) registry.add(add.name, add.builder, add.listing);
    EXPECT_EQ(registry.names(false), c.shown);
    EXPECT_EQ(registry.names(true), c.all);
    for (const Lookup& lookup : c.lookups) {
        SCOPED_TRACE(lookup.name);
        const int* found = registry.find(lookup.name);
        // ASSERT rather than EXPECT: it ends the case on a mismatch, so below a non-null `found`
        // guarantees that lookup.builder holds a value.
        ASSERT_EQ(found != nullptr, lookup.builder.has_value());
        if (found) {
            EXPECT_EQ(*found, *lookup.builder);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, RegistryCases, testing::ValuesIn(REGISTRY_CASES),
                         [](const testing::TestParamInfo<RegistryCase>& info) {
                             return std::string(info.param.label);
                         });

// A registrar hands its own builder and the listing to its family's add.
struct ProbeBuilder {
    // Reading 7 back through the registry shows that the stored pointer leads to a constructed
    // builder.
    int id = 7;
};

struct ProbeFamily {
    static void add(const char* name, ProbeBuilder* builder, Listing listing) {
        Registry<ProbeBuilder*>::instance().add(name, builder, listing);
    }
};

// With no listing argument the name is shown. The registry holds pointers to the registrars'
// builders, so these objects stay at namespace scope to be alive while the test runs.
Registrar<ProbeFamily, ProbeBuilder> shownProbe("ShownProbe");
Registrar<ProbeFamily, ProbeBuilder> hiddenProbe("HiddenProbe", Listing::HIDDEN);

TEST(Registrar, RegistersItsOwnBuilderInTheProcessRegistry) {
    // ProbeBuilder is local to this file, so no other code can add to this registry and the exact
    // lists below hold.
    const Registry<ProbeBuilder*>& registry = Registry<ProbeBuilder*>::instance();
    EXPECT_EQ(registry.names(false), NameList{"ShownProbe"});
    EXPECT_EQ(registry.names(true), (NameList{"HiddenProbe", "ShownProbe"}));
    ProbeBuilder* const* shown = registry.find("ShownProbe");
    ProbeBuilder* const* hidden = registry.find("HiddenProbe");
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(hidden, nullptr);
    EXPECT_NE(*shown, *hidden);
    EXPECT_EQ((*shown)->id, 7);
    EXPECT_EQ((*hidden)->id, 7);
}

}  // namespace
