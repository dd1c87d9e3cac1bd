/*
 * Builds the rows of the assembly options and ties each one to its field and accepted range. Rows
 * and bindings are separate lists joined by option name: assemblyOptionRows returns the rows of a
 * caller's form, and bindAssemblyOptions looks each name up in the caller's table and skips the
 * ones it lacks. A new option therefore needs both a row and a binding under the same spelling.
 * Both functions must be given the same AssemblyRowForm, since one decides which rows exist and
 * the other how strictly they are read.
 */
#include "algo/vcall/haplo/AssemblyOptions.h"

#include <getopt.h>

#include <limits>

const char* const PRUNE_FACTOR_HELP = "Pruning factor in the kmer graph (default: 2)";

namespace {

const AlgoOption ADAPTIVE_PRUNING_ROWS[] = {
    {"prune_init_err", required_argument, 0, nullptr},
    {"prune_min_lod", required_argument, 0, nullptr},
    {"prune_min_seed_lod", required_argument, 0, nullptr},
    {"prune_max_variants", required_argument, 0, nullptr},
};

const AlgoOption UNLISTED_ROWS[] = {
    {"assemble_mode", required_argument, 0, nullptr},
    {"resample_depth", required_argument, 0, nullptr},
    {"resample_read_len", required_argument, 0, nullptr},
    {"fg_min_base_qual", required_argument, 0, nullptr},
    {"fg_min_depth", required_argument, 0, nullptr},
    {"fg_min_indel_support", required_argument, 0, nullptr},
    {"fg_min_indel_ratio", required_argument, 0, nullptr},
    {"fg_min_snp_support", required_argument, 0, nullptr},
    {"fg_min_snp_ratio", required_argument, 0, nullptr},
    {"fg_min_scaffold_support", required_argument, 0, nullptr},
    {"fg_max_haplotype", required_argument, 0, nullptr},
    {"fg_extend_softclip", required_argument, 0, nullptr},
    {"fg_extend_softclip_thresh", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
};

// Limits of the int32_t fields: a number inside them also fits the field it is stored in.
constexpr int64_t INT_HIGH = std::numeric_limits<int32_t>::max();
constexpr int64_t INT_LOW = std::numeric_limits<int32_t>::min();
// Counts and sizes a region of a deep sample can hold within a few GB:
// reads kept per region, haplotypes made of a graph, variants weighed by
// pruning, and the depth track's window.
constexpr int64_t MAX_RESAMPLE_DEPTH = 1000000;
constexpr int64_t MAX_HAPLOTYPES = 100000;
constexpr int64_t MAX_PRUNE_VARIANTS = 100000;
constexpr int64_t MAX_RESAMPLE_READ_LEN = 1000000;
constexpr RealRange SHARE{0, 1};
constexpr RealRange LOD{-20, 200};

// Words the out-of-range fault and returns an empty text for any other, which leaves that fault to
// the table's wording. A quality of 300 gives "<owner>: invalid fg_min_base_qual 300".
std::string qualityText(const OptionFault& fault) {
    return fault.outOfRange ? fault.owner + ": invalid " + fault.option + " " + fault.value : std::string();
}

}  // namespace

std::vector<AlgoOption> assemblyOptionRows(const AssemblyRowForm& form) {
    std::vector<AlgoOption> rows{{"prune_factor", required_argument, 0, form.pruneFactorHelp}};
    if (form.adaptivePruning)
        rows.insert(rows.end(), std::begin(ADAPTIVE_PRUNING_ROWS), std::end(ADAPTIVE_PRUNING_ROWS));
    rows.insert(rows.end(), std::begin(UNLISTED_ROWS), std::end(UNLISTED_ROWS));
    return rows;
}

void bindAssemblyOptions(AlgoOptionTable& table, AssemblyOptions& o, const AssemblyBinding& binding) {
    // The binding's numberFault wins over a row's own text; with neither, the bound option is left
    // untouched. kmer_sizes does not pass through here and keeps its list wording even when
    // numberFault is set.
    const auto own = [&](OptionBinding& bound, const FaultText& text = {}) {
        if (binding.numberFault) {
            bound.faultText(binding.numberFault);
        } else if (text) {
            bound.faultText(text);
        }
    };
    const bool strict = binding.form.strictSoftclipRows;
    const Range softclip = strict ? Range{0, 1} : Range{INT_LOW, INT_HIGH};
    const Range softclipThresh{strict ? 0 : INT_LOW, INT_HIGH};
    const struct {
        const char* row;
        int32_t* field;
        Range range;
    } whole[] = {
        {"prune_factor", &o.prune_factor, {0, INT_HIGH}},
        {"prune_max_variants", &o.prune_max_variants, {0, MAX_PRUNE_VARIANTS}},
        {"assemble_mode", &o.assemble_mode, {0, INT_HIGH}},
        {"resample_depth", &o.resample_depth, {0, MAX_RESAMPLE_DEPTH}},
        {"resample_read_len", &o.resample_read_len, {1, MAX_RESAMPLE_READ_LEN}},
        {"fg_min_depth", &o.fg_min_depth, {0, INT_HIGH}},
        {"fg_min_indel_support", &o.fg_min_indel_support, {0, INT_HIGH}},
        {"fg_min_snp_support", &o.fg_min_snp_support, {0, INT_HIGH}},
        {"fg_min_scaffold_support", &o.fg_min_scaffold_support, {0, INT_HIGH}},
        {"fg_max_haplotype", &o.fg_max_haplotype, {0, MAX_HAPLOTYPES}},
        {"fg_extend_softclip", &o.fg_extend_softclip, softclip},
        {"fg_extend_softclip_thresh", &o.fg_extend_softclip_thresh, softclipThresh},
    };
    for (const auto& [row, field, range] : whole) {
        // A form without adaptive pruning has no prune_max_variants row, so a missing name is
        // normal here and no error.
        if (!table.hasRow(row)) continue;
        OptionBinding& bound = table.bind(row, *field, range);
        own(bound);
        // Compared as string_view because `row` is a plain pointer, and == on that would compare
        // addresses.
        if (binding.assembleModeGiven && std::string_view(row) == "assemble_mode")
            bound.given(*binding.assembleModeGiven);
    }
    const struct {
        const char* row;
        double* field;
        RealRange range;
    } real[] = {
        {"prune_init_err", &o.prune_init_err, SHARE},       {"prune_min_lod", &o.prune_min_lod, LOD},
        {"prune_min_seed_lod", &o.prune_min_seed_lod, LOD}, {"fg_min_indel_ratio", &o.fg_min_indel_ratio, SHARE},
        {"fg_min_snp_ratio", &o.fg_min_snp_ratio, SHARE},
    };
    for (const auto& [row, field, range] : real)
        if (table.hasRow(row)) own(table.bind(row, *field, range));
    // Bound apart from the list above because it alone among the numbers has a text of its own.
    if (table.hasRow("fg_min_base_qual"))
        own(table.bind("fg_min_base_qual", o.fg_min_base_qual, Range{0, 255}), qualityText);
    // The last argument picks what a '+' extends. From the default 10, 25, the options +35 and
    // then +45 end as 10, 25, 45 with the defaults as base, and as 10, 25, 35, 45 without.
    if (table.hasRow("kmer_sizes"))
        table
            .bindExtensible("kmer_sizes", o.kmer_sizes, Range{1, MAX_KMER_SIZE},
                            binding.form.kmerPlusExtendsDefaults ? &o.kmer_sizes : nullptr)
            .faultText([](const OptionFault& fault) {
                // The message shows the list without its '+': a refused "+0" is reported as "0",
                // and an empty value as nothing.
                const std::string& text = fault.value;
                return fault.owner + ": kmer size list " + (text.empty() || text[0] != '+' ? text : text.substr(1));
            });
}
