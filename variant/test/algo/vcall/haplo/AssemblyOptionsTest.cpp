// The assembly rows every assembly-based caller shares: which rows a form
// has, how each value is read and refused, and what a caller's own texts
// and presets get from the binding.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcall/haplo/AssemblyOptions.h"

namespace {

// The rows of `form` in a table bound to `options` with `binding`.
struct BoundRows {
    // addTable gets a bare pointer, so a row with a null name is pushed last to mark the end of
    // the array. It has to go in before data() is taken, because push_back may move the storage.
    explicit BoundRows(const AssemblyBinding& binding = {}) {
        rows = assemblyOptionRows(binding.form);
        rows.push_back({nullptr, 0, 0, nullptr});
        table.addTable(rows.data());
        bindAssemblyOptions(table, options, binding);
    }
    // The refusal of `value` for `option` ("" when taken).
    std::string give(const char* option, const char* value) const {
        // find gives null for an option that has no binding. That case gets its own text, so an
        // absent or misspelt option can't pass for a taken value.
        const OptionBinding* binding = table.bindings().find(option);
        return binding ? binding->assign("Probe", value) : "no binding";
    }

    // Declared before the table and so destroyed after it: the pointer handed to addTable stays
    // good for the table's whole life.
    std::vector<AlgoOption> rows;
    AlgoOptionTable table;
    AssemblyOptions options;
};

// Names are copied into strings so that two lists compare by text and not by pointer.
std::vector<std::string> rowNames(const AssemblyRowForm& form) {
    std::vector<std::string> names;
    for (const AlgoOption& row : assemblyOptionRows(form)) names.emplace_back(row.name);
    return names;
}

TEST(AssemblyOptionRows, PruneFactorListedFirstAdaptivePruningOnlyWhereAsked) {
    AssemblyRowForm adaptive;
    adaptive.adaptivePruning = true;
    adaptive.pruneFactorHelp = "own help";
    const std::vector<AlgoOption> rows = assemblyOptionRows(adaptive);
    EXPECT_STREQ(rows.front().name, "prune_factor");
    EXPECT_STREQ(rows.front().help, "own help");
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].help, nullptr) << rows[i].name;
    EXPECT_STREQ(assemblyOptionRows({}).front().help, PRUNE_FACTOR_HELP);

    std::vector<std::string> plain = rowNames({}), withPruning = rowNames(adaptive);
    const std::vector<std::string> pruning{"prune_init_err", "prune_min_lod", "prune_min_seed_lod",
                                           "prune_max_variants"};
    // The four pruning rows sit at indexes 1 to 4, right behind prune_factor. Once they are erased
    // the rest must equal the plain form, so the switch only inserts rows, 19 against 15, and
    // neither drops nor reorders the others.
    EXPECT_EQ(std::vector<std::string>(withPruning.begin() + 1, withPruning.begin() + 5), pruning);
    withPruning.erase(withPruning.begin() + 1, withPruning.begin() + 5);
    EXPECT_EQ(withPruning, plain);
    EXPECT_EQ(plain.size(), 15u);
    EXPECT_EQ(plain.back(), "kmer_sizes");
}

// One value given to one option. The name becomes the test's suffix, so it has to be unique and
// made of letters and digits.
struct ValueCase {
    const char* name;
    bool strict;  // the form with 0/1 fg_extend_softclip and no negative threshold
    const char* option;
    const char* value;
    std::string fault;  // "" when taken
};

// What the field of each option holds, as text.
std::string fieldText(const AssemblyOptions& o, const std::string& option) {
    // Brackets keep the items apart: {1, 5} reads [1][5] while {15} reads [15].
    if (option == "kmer_sizes") {
        std::string text;
        for (int32_t k : o.kmer_sizes) text += "[" + std::to_string(k) + "]";
        return text;
    }
    if (option == "fg_extend_softclip") return std::to_string(o.fg_extend_softclip);
    if (option == "fg_extend_softclip_thresh") return std::to_string(o.fg_extend_softclip_thresh);
    if (option == "fg_min_base_qual") return std::to_string(o.fg_min_base_qual);
    if (option == "fg_max_haplotype") return std::to_string(o.fg_max_haplotype);
    if (option == "fg_min_indel_ratio") return std::to_string(o.fg_min_indel_ratio);
    if (option == "resample_read_len") return std::to_string(o.resample_read_len);
    // An option without a branch reads the same before and after, so a refused case for a further
    // option needs a branch here for its comparison to mean anything.
    return "?";
}

class AssemblyOptionValue : public testing::TestWithParam<ValueCase> {};

TEST_P(AssemblyOptionValue, TakenOrRefusedAndFieldKeptWhenRefused) {
    const ValueCase& c = GetParam();
    AssemblyBinding binding;
    binding.form.strictSoftclipRows = c.strict;
    BoundRows bound(binding);
    // Read before the value is given, to have the state a refusal must leave in place. A taken
    // value is checked here just for its empty fault; ValuesReachTheirFields looks at what gets
    // stored.
    const std::string before = fieldText(bound.options, c.option);
    EXPECT_EQ(bound.give(c.option, c.value), c.fault);
    if (!c.fault.empty()) {
        EXPECT_EQ(fieldText(bound.options, c.option), before);
    }
}

// The texts depend on the option as well as on the kind of fault. For fg_min_base_qual, 256 gets a
// short text and 1x the long one that names the range, while fg_max_haplotype answers -1 with the
// long one. A k-mer list fault quotes the list without its leading plus: "+15,3x1" shows as
// 15,3x1, and a lone "+" as nothing, which leaves a space at the end. fg_extend_softclip gets 2
// twice, as just the strict form refuses it.
INSTANTIATE_TEST_SUITE_P(
    Rows, AssemblyOptionValue,
    testing::Values(ValueCase{"KmerReplaced", false, "kmer_sizes", "15,31", ""},
                    ValueCase{"KmerExtended", false, "kmer_sizes", "+35", ""},
                    ValueCase{"KmerDecimal", false, "kmer_sizes", "010", ""},
                    ValueCase{"KmerHexIsNoNumber", false, "kmer_sizes", "0x10", "Probe: kmer size list 0x10"},
                    ValueCase{"KmerTextAfterThePlus", false, "kmer_sizes", "+15,3x1", "Probe: kmer size list 15,3x1"},
                    ValueCase{"KmerNothingAfterThePlus", false, "kmer_sizes", "+", "Probe: kmer size list "},
                    ValueCase{"KmerEmptyItem", false, "kmer_sizes", "10,,25", "Probe: kmer size list 10,,25"},
                    ValueCase{"KmerZero", false, "kmer_sizes", "0", "Probe: kmer size list 0"},
                    ValueCase{"KmerAboveTheLargest", false, "kmer_sizes", "10001", "Probe: kmer size list 10001"},
                    ValueCase{"SoftclipAnyNumber", false, "fg_extend_softclip", "2", ""},
                    ValueCase{"SoftclipStrictSwitch", true, "fg_extend_softclip", "2",
                              "Error: Probe: invalid fg_extend_softclip value \"2\", a whole number from 0 to 1 "
                              "expected"},
                    ValueCase{"ThreshNegative", false, "fg_extend_softclip_thresh", "-5", ""},
                    ValueCase{"ThreshStrictNonNegative", true, "fg_extend_softclip_thresh", "-5",
                              "Error: Probe: invalid fg_extend_softclip_thresh value \"-5\", a whole number from 0 "
                              "to 2147483647 expected"},
                    ValueCase{"QualityOutOfRange", false, "fg_min_base_qual", "256",
                              "Probe: invalid fg_min_base_qual 256"},
                    ValueCase{"QualityNoNumber", false, "fg_min_base_qual", "1x",
                              "Error: Probe: invalid fg_min_base_qual value \"1x\", a whole number from 0 to 255 "
                              "expected"},
                    ValueCase{"HaplotypesNegative", false, "fg_max_haplotype", "-1",
                              "Error: Probe: invalid fg_max_haplotype value \"-1\", a whole number from 0 to 100000 "
                              "expected"},
                    ValueCase{"RatioAboveOne", false, "fg_min_indel_ratio", "1.5",
                              "Error: Probe: invalid fg_min_indel_ratio value \"1.5\", a number from 0 to 1 "
                              "expected"},
                    ValueCase{"ReadLengthDecimal", false, "resample_read_len", "0120", ""}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(AssemblyOptionBinding, ValuesReachTheirFields) {
    BoundRows bound;
    // All four go into the same options object, so a later value must not disturb an earlier
    // field. The plus adds 35 to the default 10 and 25, and 0120 is read as decimal 120, where
    // octal would give 80.
    for (const auto& [option, value] : std::vector<std::pair<const char*, const char*>>{
             {"kmer_sizes", "+35"}, {"fg_extend_softclip", "1"}, {"resample_read_len", "0120"}, {"prune_factor", "0"}})
        ASSERT_EQ(bound.give(option, value), "") << option;
    EXPECT_EQ(bound.options.kmer_sizes, (std::vector<int32_t>{10, 25, 35}));
    EXPECT_EQ(bound.options.fg_extend_softclip, 1);
    EXPECT_EQ(bound.options.resample_read_len, 120);
    EXPECT_EQ(bound.options.prune_factor, 0);
    EXPECT_EQ(bound.give("prune_init_err", "0.1"), "no binding");  // the form has no adaptive-pruning rows
}

TEST(AssemblyOptionBinding, OwnerTextForEveryNumberAndAGivenMode) {
    bool modeGiven = false;
    AssemblyBinding binding;
    binding.form.adaptivePruning = true;
    // What this returns is the whole refusal: neither the "Probe" name nor the allowed range is
    // added around it.
    binding.numberFault = [](const OptionFault& fault) {
        return fault.option + (fault.outOfRange ? " out of range" : " no number");
    };
    binding.assembleModeGiven = &modeGiven;
    BoundRows bound(binding);
    EXPECT_EQ(bound.give("fg_min_base_qual", "256"), "fg_min_base_qual out of range");
    EXPECT_EQ(bound.give("prune_min_lod", "-21"), "prune_min_lod out of range");
    EXPECT_EQ(bound.give("prune_init_err", "x"), "prune_init_err no number");
    EXPECT_EQ(bound.give("kmer_sizes", "x"), "Probe: kmer size list x");  // the list keeps its own text
    // Four values for other options have been refused by now, and none of them may set the flag;
    // taking assemble_mode does.
    EXPECT_FALSE(modeGiven);
    EXPECT_EQ(bound.give("assemble_mode", "4"), "");
    EXPECT_TRUE(modeGiven);
    EXPECT_EQ(bound.options.assemble_mode, 4);
}

}  // namespace
