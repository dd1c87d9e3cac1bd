// The assembly and feature-graph options of the assembly-based callers,
// declared once: the rows (assemblyOptionRows), their binding to the fields
// (bindAssemblyOptions) and the settings they set (AssemblyOptions), which a
// caller's parameter block holds and the region machinery reads as they are
// (HaplotypeRegionSettings::assembly). Germline and tumor-normal callers
// alike: a caller picks its rows' form (AssemblyRowForm) where its options
// differ, the prune_factor help text and whether it has the adaptive-pruning
// rows. Fields are named after the options that set them.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/AlgoOption.h"

// The largest k-mer size: far beyond any read, and low enough that the
// assemblers' larger retries (k + 10 at a time) stay within 32 bits.
constexpr int32_t MAX_KMER_SIZE = 10000;

// The usage text of prune_factor where 2 is its default.
extern const char* const PRUNE_FACTOR_HELP;

// Defaults as the callers document them; a caller whose defaults differ
// sets its own before the options are read.
struct AssemblyOptions {
    int32_t prune_factor = 2;
    // The read-threading assemblers' k-mer sizes: each 1 to MAX_KMER_SIZE,
    // never empty once the options are read.
    std::vector<int32_t> kmer_sizes{10, 25};
    int32_t assemble_mode = 1;  // AssemblyTuning's mode values and bits
    int32_t resample_depth = 10000;
    int32_t resample_read_len = 100;  // the depth track's window, >= 1
    // Adaptive pruning (the callers that have its rows).
    double prune_init_err = 0.001;
    double prune_min_lod = 1.0;
    double prune_min_seed_lod = 4.0;
    int32_t prune_max_variants = 100;
    // The feature-graph assembler.
    int32_t fg_min_base_qual = 15;
    int32_t fg_min_depth = 0;
    int32_t fg_min_indel_support = 2;
    double fg_min_indel_ratio = 0.01;
    int32_t fg_min_snp_support = 2;
    double fg_min_snp_ratio = 0.01;
    int32_t fg_min_scaffold_support = 0;
    int32_t fg_max_haplotype = 128;
    int32_t fg_extend_softclip = 0;  // soft-clipped read ends are used when 1
    int32_t fg_extend_softclip_thresh = -10;
};

// Where the callers' rows differ.
struct AssemblyRowForm {
    const char* pruneFactorHelp = PRUNE_FACTOR_HELP;
    // The rows prune_init_err, prune_min_lod, prune_min_seed_lod and
    // prune_max_variants.
    bool adaptivePruning = false;
    // fg_extend_softclip takes only 0 or 1 (else any number, 1 the only
    // one that turns it on) and fg_extend_softclip_thresh no negative
    // value (its default, -10, stays unless the option is given).
    bool strictSoftclipRows = false;
    // kmer_sizes: a leading '+' extends the caller's default list, and a
    // repeated option keeps its last value (else '+' extends the list as
    // the options before left it).
    bool kmerPlusExtendsDefaults = false;
};

// The rows, in this order: prune_factor (listed, with the form's help),
// the adaptive-pruning rows when the form has them, assemble_mode,
// resample_depth, resample_read_len, the ten fg_ rows and kmer_sizes, all
// unlisted. The texts are static.
std::vector<AlgoOption> assemblyOptionRows(const AssemblyRowForm& form);

// What binding the rows adds to a caller's own texts.
struct AssemblyBinding {
    AssemblyRowForm form;
    // The text of every refused number in place of the rows' own and the
    // table's (none: fg_min_base_qual out of 0..255 gives "<algo>: invalid
    // fg_min_base_qual <value>", any other fault the table's text).
    FaultText numberFault;
    // Set when assemble_mode is given (an owner whose presets follow the
    // option loop keeps a given mode).
    bool* assembleModeGiven = nullptr;
};

// Binds every row of the set that `table` has to its field of `options`.
// Numbers are whole decimal texts in their ranges (counts and sizes up to
// what a region of a deep sample holds, ratios and error rates in [0, 1]);
// kmer_sizes is a list of sizes a leading '+' extends, refused with
// "<algo>: kmer size list <text>" (the text after the '+') for an empty
// list, an empty item, a size that is no whole number or one outside 1 to
// MAX_KMER_SIZE.
void bindAssemblyOptions(AlgoOptionTable& table, AssemblyOptions& options, const AssemblyBinding& binding = {});
