// The eight evaluation tables of VariantEvaluator. Each evaluator counts
// pairs into its own Counters (one per state combination that received a
// record), adds shards' counters together and prints a cell's values. The
// column tables give the formats the report declares; printRows writes the
// values with the formats of each table, which differ from the declared
// ones where the tables say so.
#include "algo/vqsr/evaluator/VariantEvaluator.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "readdata/vcf/VCFCache.h"

namespace {

using Allele = VariantEvaluator::Allele;
using Evaluation = VariantEvaluator::Evaluation;
using Column = VariantEvaluator::Column;
using Site = VariantEvaluator::Site;
using SitePair = VariantEvaluator::SitePair;
using GenotypeCode = VariantEvaluator::GenotypeCode;
using ull = unsigned long long;

// Short names for the type constants, declared constexpr because the switch in CountVariants uses
// them as case labels, which must be compile-time constants. The tables compare a site's type to
// them for equality, so a type that equals none of these four and is not 0 falls through to the
// default branches.
constexpr uint32_t SNP = VariantEvaluator::TYPE_SNP, INDEL = VariantEvaluator::TYPE_INDEL,
                   MNP = VariantEvaluator::TYPE_MNP, SYMBOLIC = VariantEvaluator::TYPE_SYMBOLIC;

// x / (y or 1) in double precision.
double over(double x, double y) {
    // A divisor of zero is replaced by 1, so the numerator itself comes back: over(6, 4) is 1.5
    // and over(6, 0) is 6. The ratio columns rely on this to print a finite number when a cell has
    // counted nothing for the divisor.
    return x / (y == 0 ? 1 : y);
}

// The four ordered pairs are A-G and C-T in both directions. Anything else returns false, and the
// callers book false as a transversion, so a pair that is neither still adds to a Tv count.
bool isTransition(char ref, char alt) {
    return (ref == 'A' && alt == 'G') || (ref == 'G' && alt == 'A') || (ref == 'C' && alt == 'T') ||
           (ref == 'T' && alt == 'C');
}

// Compares just the first base of each allele. The length checks come first so that text[0] is not
// read from an empty allele; an empty allele gives false.
bool transitionOf(const Allele& ref, const Allele& alt) {
    return ref.len > 0 && alt.len > 0 && isTransition(ref.text[0], alt.text[0]);
}

// A biallelic indel whose alleles share their first base and one of which
// is that base alone.
bool isSimpleIndel(const Site& site) {
    // The first bases are read after both length checks, so the order of the conditions matters.
    // The unequal lengths mean that ALT length minus REF length cannot be 0 for an accepted site,
    // which IndelLengthHistogram depends on. REF A with ALT ATG passes; REF ATG with ALT AT does
    // not, as neither allele is a single base.
    return site.type == INDEL && site.ref.len >= 1 && site.alt.len >= 1 && site.ref.text[0] == site.alt.text[0] &&
           site.altCount == 1 && (site.ref.len == 1 || site.alt.len == 1) && site.ref.len != site.alt.len;
}

// The eval site's genotype codes, parsed once per pair where the counting
// did so.
const std::vector<GenotypeCode>& evalGenotypes(const SitePair& pair, std::vector<GenotypeCode>& scratch) {
    // The result refers either to the vector the pair points to or to the caller's scratch, so the
    // scratch must outlive the use of the result. Callers declare it beside the loop for that
    // reason and must not reuse it while reading the codes.
    if (pair.evalGenotypes) return *pair.evalGenotypes;
    scratch = VariantEvaluator::parseGenotypes(pair.eval);
    return scratch;
}

// Counters held as one array of counts, added element by element.
template <class T, size_t N>
struct CountArray : Evaluation {
    // The braces set the counts to zero, so a new cell can be incremented at once and merging it
    // changes nothing.
    std::array<T, N> n{};
};

// Common base of the tables whose cell is one fixed-size array. The evaluator object holds no
// counts itself: they live in the cell passed to each call, which is why update, merge and
// printRows can be const. A derived table supplies the Counters type that the casts below assume.
template <class Counters>
class ArrayTable : public VariantEvaluator::Evaluator {
public:
    // Both pointers are dereferenced without a check, so both cells must exist, and both must have
    // been created by the same kind of table, because the static casts do not verify the type. The
    // source keeps its values.
    void merge(std::unique_ptr<Evaluation>& target, std::unique_ptr<Evaluation>& source) const override {
        auto& into = static_cast<Counters&>(*target);
        const auto& from = static_cast<const Counters&>(*source);
        for (size_t i = 0; i < into.n.size(); ++i) into.n[i] += from.n[i];
    }

protected:
    // Creates the cell on first use. A table that calls this after its filters therefore leaves
    // the cell null until a site passes them, while one that calls it earlier creates a cell of
    // zeros even for a site it then ignores.
    static Counters& cellOf(std::unique_ptr<Evaluation>& cell) {
        if (!cell) cell = std::make_unique<Counters>();
        return static_cast<Counters&>(*cell);
    }
    static const Counters& view(const Evaluation& cell) { return static_cast<const Counters&>(cell); }
};

// ---- CountVariants ----------------------------------------------------------

class CountVariants : public ArrayTable<CountArray<uint64_t, 16>> {
public:
    using Counters = CountArray<uint64_t, 16>;
    // The enumerators are indexes into the array of 16 counts, so a new field also needs a larger
    // array in both the base class argument and the Counters alias.
    enum Field {
        CALLED,
        REF_LOCI,
        VARIANT,
        SNPS,
        MNPS,
        INSERTIONS,
        DELETIONS,
        SYMBOLICS,
        MIXED,
        COMPLEX,
        NO_CALLS,
        HETS,
        HOM_REF,
        HOM_VAR,
        SINGLETONS,
        HOM_DERIVED
    };

    // Keeps the pointer rather than the value. printRows reads through it, so the rows show the
    // total as it stands when they are printed, and the number must outlive this object.
    explicit CountVariants(const uint64_t* processed) : processed_(processed) {}
    const char* name() const override { return "CountVariants"; }
    const char* description() const override { return "Counts different classes of variants in the sample"; }
    const std::vector<Column>& columns() const override { return COLUMNS; }

    void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const override {
        const Site& site = pair.eval;
        if (!site.record) return;
        // The cell is created for any eval record, whatever its type, because CALLED is counted
        // for all of them further down.
        auto& c = cellOf(cell).n;
        // Number of non-reference alleles over the samples: a het adds 1 and a hom var adds 2.
        // With codes het, hom ref, hom ref it ends at 1; a single hom var already makes it 2.
        // Codes not listed in the switch add nothing.
        int nonRef = 0;
        std::vector<GenotypeCode> scratch;
        for (GenotypeCode code : evalGenotypes(pair, scratch)) {
            switch (code) {
                case VariantEvaluator::GT_NO_CALL:
                    ++c[NO_CALLS];
                    break;
                case VariantEvaluator::GT_HOM_REF:
                    ++c[HOM_REF];
                    break;
                case VariantEvaluator::GT_HOM_VAR:
                    ++c[HOM_VAR], nonRef += 2;
                    break;
                case VariantEvaluator::GT_HET:
                    ++c[HETS], ++nonRef;
                    break;
                default:
                    break;
            }
        }
        // Counted before the type is looked at, so reference, symbolic and mixed sites are part of
        // CALLED too. The genotype counts above likewise cover sites of every type.
        ++c[CALLED];
        // Type 0 and SYMBOLIC do not add to VARIANT; the other branches do. VARIANT is therefore
        // the sum of SNPS, MNPS, INSERTIONS, DELETIONS, COMPLEX and MIXED, a relation to keep when
        // adding a branch.
        switch (site.type) {
            case 0:
                ++c[REF_LOCI];
                break;
            case SNP:
            case MNP:
                ++c[VARIANT];
                ++c[site.type == SNP ? SNPS : MNPS];
                // A value of 1 means exactly one het and no hom var among the samples. The test
                // sits in the SNP and MNP branch, so an indel seen in one het does not count as a
                // singleton in this table.
                if (nonRef == 1) ++c[SINGLETONS];
                break;
            case INDEL:
                ++c[VARIANT];
                // Sorts an indel by which allele is a single base, once the alleles share their
                // first base and there is one ALT. REF A, ALT ATG is an insertion; REF ATG, ALT A
                // a deletion; REF ATG, ALT AT is complex because neither allele has length 1. More
                // than one ALT goes to COMPLEX as well. The length checks guard the reads of
                // text[0].
                if (site.ref.len >= 1 && site.alt.len >= 1 && site.ref.text[0] == site.alt.text[0] &&
                    site.altCount == 1)
                    ++c[site.ref.len == 1 ? INSERTIONS : site.alt.len == 1 ? DELETIONS : COMPLEX];
                else
                    ++c[COMPLEX];
                break;
            case SYMBOLIC:
                ++c[SYMBOLICS];
                break;
            default:
                // Reached by a nonzero type that equals none of the constants above.
                ++c[VARIANT], ++c[MIXED];
                break;
        }
    }

    // Writes one tab-separated value per entry of COLUMNS, in the same order, each with a leading
    // tab and no line end. Changing one list without the other would shift the values under the
    // wrong headings.
    void printRows(FILE* out, const Evaluation& cell, int) const override {
        const auto& c = view(cell).n;
        const double p = static_cast<double>(*processed_);
        const auto count = [&](uint64_t value) { fprintf(out, "\t%llu", static_cast<ull>(value)); };
        // The sum of the three indel classes, kept here because two columns below use it in
        // opposite directions.
        const double indels = static_cast<double>(c[INSERTIONS] + c[DELETIONS] + c[COMPLEX]);
        count(*processed_);
        count(c[CALLED]);
        count(c[REF_LOCI]);
        count(c[VARIANT]);
        // The two values are reciprocal: with 3000000 processed loci and 1500 variant loci they
        // print as 0.00050000 and 2000.00000000. With no variants the second one prints the
        // processed total, since over then divides by 1.
        fprintf(out, "\t%.8f\t%.8f", over(double(c[VARIANT]), p), over(p, double(c[VARIANT])));
        // The fields are listed by hand because the column order differs from the enum: COMPLEX is
        // printed before SYMBOLICS and MIXED but comes after them in Field.
        for (Field f : {SNPS, MNPS, INSERTIONS, DELETIONS, COMPLEX, SYMBOLICS, MIXED, NO_CALLS, HETS, HOM_REF, HOM_VAR,
                        SINGLETONS, HOM_DERIVED})
            count(c[f]);
        // Heterozygosity, its reciprocal and the het to hom var ratio. These use genotype counts
        // summed over samples, so one locus can add several hets: 1000 hets over 3000000 loci
        // print 3.33e-04 and 3000.00.
        fprintf(out, "\t%.2e\t%.2f\t%.2f", over(double(c[HETS]), p), over(p, double(c[HETS])),
                over(double(c[HETS]), double(c[HOM_VAR])));
        fprintf(out, "\t%.2e\t%.2f\t%.2f", over(indels, p), over(p, indels),
                over(double(c[INSERTIONS]), double(c[DELETIONS])));
    }

private:
    inline static const std::vector<Column> COLUMNS{{"nProcessedLoci", "%d"},
                                                    {"nCalledLoci", "%d"},
                                                    {"nRefLoci", "%d"},
                                                    {"nVariantLoci", "%d"},
                                                    {"variantRate", "%.8f"},
                                                    {"variantRatePerBp", "%.8f"},
                                                    {"nSNPs", "%d"},
                                                    {"nMNPs", "%d"},
                                                    {"nInsertions", "%d"},
                                                    {"nDeletions", "%d"},
                                                    {"nComplex", "%d"},
                                                    {"nSymbolic", "%d"},
                                                    {"nMixed", "%d"},
                                                    {"nNoCalls", "%d"},
                                                    {"nHets", "%d"},
                                                    {"nHomRef", "%d"},
                                                    {"nHomVar", "%d"},
                                                    {"nSingletons", "%d"},
                                                    {"nHomDerived", "%d"},
                                                    {"heterozygosity", "%.2e"},
                                                    {"heterozygosityPerBp", "%.2f"},
                                                    {"hetHomRatio", "%.2f"},
                                                    {"indelRate", "%.2e"},
                                                    {"indelRatePerBp", "%.2f"},
                                                    {"insertionDeletionRatio", "%.2f"}};
    const uint64_t* processed_;
};

// ---- CompOverlap ------------------------------------------------------------

class CompOverlap : public ArrayTable<CountArray<uint64_t, 3>> {
public:
    using Counters = CountArray<uint64_t, 3>;
    // Nested counts: a site reaches CONCORDANT after AT_COMP, and AT_COMP after EVAL. So
    // CONCORDANT <= AT_COMP <= EVAL holds in a cell, and merging preserves it because it adds the
    // fields separately.
    enum Field { EVAL, AT_COMP, CONCORDANT };

    const char* name() const override { return "CompOverlap"; }
    const char* description() const override { return "The overlap between eval and comp sites"; }
    const std::vector<Column>& columns() const override { return COLUMNS; }

    void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const override {
        if (!pair.eval.record) return;
        auto& c = cellOf(cell).n;
        ++c[EVAL];
        // A filtered comp record is treated like a missing one, so the eval site ends up in the
        // novel column. The null test must come first because isFiltered is given the dereferenced
        // record.
        if (pair.comp.record && !VariantEvaluator::isFiltered(*pair.comp.record)) {
            ++c[AT_COMP];
            if (VariantEvaluator::allelesMatch(pair.eval, pair.comp)) ++c[CONCORDANT];
        }
    }

    void printRows(FILE* out, const Evaluation& cell, int) const override {
        const auto& c = view(cell).n;
        // Novel sites are derived as EVAL - AT_COMP, an unsigned subtraction that cannot wrap
        // given the nesting of the counts. With 200 eval sites, 150 at comp and 120 concordant,
        // the row is 200, 50, 150, 75.00, 120, 80.00: the concordant rate is relative to the sites
        // at comp, not to the eval sites.
        fprintf(out, "\t%llu\t%llu\t%llu\t%.2f\t%llu\t%.2f", ull(c[EVAL]), ull(c[EVAL] - c[AT_COMP]), ull(c[AT_COMP]),
                over(double(c[AT_COMP]), double(c[EVAL])) * 100, ull(c[CONCORDANT]),
                over(double(c[CONCORDANT]), double(c[AT_COMP])) * 100);
    }

private:
    inline static const std::vector<Column> COLUMNS{{"nEvalVariants", "%d"},   {"novelSites", "%d"},
                                                    {"nVariantsAtComp", "%d"}, {"compRate", "%.2f"},
                                                    {"nConcordant", "%d"},     {"concordantRate", "%.2f"}};
};

// ---- IndelLengthHistogram ---------------------------------------------------

// Lengths -10 to 10 at [length + 10]; the place of length 0 holds the total.
class IndelLengthHistogram : public ArrayTable<CountArray<int32_t, 21>> {
public:
    using Counters = CountArray<int32_t, 21>;
    // The array size 21 is 2 * MAX_LENGTH + 1; the two have to change together.
    static constexpr int MAX_LENGTH = 10;

    const char* name() const override { return "IndelLengthHistogram"; }
    const char* description() const override { return "Indel length histogram"; }
    const std::vector<Column>& columns() const override { return COLUMNS; }
    // One row per length from -10 to 10 except 0, whose place in the array is taken by the total.
    int rowCount() const override { return 2 * MAX_LENGTH; }

    void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const override {
        const Site& site = pair.eval;
        // A rejected site returns before cellOf, so a cell exists only once it has counted an
        // indel. That keeps the total nonzero for the division in printRows.
        if (!site.record || !isSimpleIndel(site)) return;
        const int d = static_cast<int>(site.alt.len) - static_cast<int>(site.ref.len);
        // Longer indels are left out of the total as well, so the frequencies are shares of the
        // indels within 10 bases and add up to 1 before rounding.
        if (std::abs(d) > MAX_LENGTH) return;
        auto& c = cellOf(cell).n;
        // For REF ATG and ALT A, d is -2 and index 8 is raised, then the total at index 10. As d
        // is never 0 here, the first increment cannot hit the total.
        ++c[d + MAX_LENGTH];
        ++c[MAX_LENGTH];
    }

    void printRows(FILE* out, const Evaluation& cell, int row) const override {
        const auto& c = view(cell).n;
        // Rows 0 to 9 give lengths -10 to -1; from row 10 on, 1 is added to step over length 0.
        // Row 9 is length -1 at index 9, row 10 is length 1 at index 11, and row 19 is length 10
        // at index 20.
        const int length = row < MAX_LENGTH ? row - MAX_LENGTH : row - MAX_LENGTH + 1;
        fprintf(out, "\t%d\t%.2f", length, double(c[length + MAX_LENGTH]) / double(c[MAX_LENGTH]));
    }

private:
    inline static const std::vector<Column> COLUMNS{{"Length", "%d"}, {"Freq", "%.2f"}};
};

// ---- IndelSummary -----------------------------------------------------------

class IndelSummary : public ArrayTable<CountArray<int32_t, 24>> {
public:
    using Counters = CountArray<int32_t, 24>;
    // Indexes into 24 counts. INS1 to INS3 and DEL1 to DEL3 must stay adjacent and in this order,
    // because classify computes their index from the length.
    enum Field {
        SNP_ALLELES,
        SINGLETON_SNPS,
        INDEL_ALLELES,
        SINGLETON_INDELS,
        GOLD,
        INDEL_SITES,
        MULTI_INDEL_SITES,
        NOVEL_INDELS,
        INSERTIONS,
        DELETIONS,
        LARGE_DELETIONS,
        LARGE_INSERTIONS,
        FRAMESHIFT,
        IN_FRAME,
        SNP_HETS,
        SNP_HOM_VARS,
        INDEL_HETS,
        INDEL_HOM_VARS,
        INS1,
        INS2,
        INS3,
        DEL1,
        DEL2,
        DEL3
    };
    // Smallest length change, in bases, that counts as large; lengths 4 to 10 appear in neither
    // the large nor the 1 to 3 base counts.
    static constexpr int LARGE_INDEL = 11;

    const char* name() const override { return "IndelSummary"; }
    const char* description() const override { return "Evaluation summary for indels"; }
    const std::vector<Column>& columns() const override { return COLUMNS; }

    void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const override {
        const Site& site = pair.eval;
        if (!site.record) return;
        // Made before the type is checked, so a record that is neither SNP nor INDEL still creates
        // the cell and leaves its counts unchanged.
        auto& c = cellOf(cell).n;
        int hets = 0, homVars = 0;
        std::vector<GenotypeCode> scratch;
        for (GenotypeCode code : evalGenotypes(pair, scratch)) {
            hets += code == VariantEvaluator::GT_HET;
            homVars += code == VariantEvaluator::GT_HOM_VAR;
        }
        // One het and no hom var over the samples. Hom ref and missing genotypes do not affect it,
        // so one het among many no-calls still qualifies.
        const bool singleton = homVars == 0 && hets == 1;
        if (site.type == SNP) {
            // Counts alleles, not sites: a SNP site with two ALTs adds 2 here, yet at most 1 to
            // SINGLETON_SNPS. For indels, the singleton count below adds the number of ALTs
            // instead.
            c[SNP_ALLELES] += site.altCount;
            c[SNP_HETS] += hets;
            c[SNP_HOM_VARS] += homVars;
            if (singleton) ++c[SINGLETON_SNPS];
        } else if (site.type == INDEL) {
            ++c[INDEL_SITES];
            c[INDEL_HETS] += hets;
            c[INDEL_HOM_VARS] += homVars;
            if (site.altCount == 1) {
                classify(c, static_cast<int>(site.alt.len) - static_cast<int>(site.ref.len));
            } else {
                ++c[MULTI_INDEL_SITES];
                const std::vector<Allele> alleles = VariantEvaluator::alleleList(site);
                // Starts at 1 because the list has REF at index 0. Each ALT is compared with the
                // same REF, so REF AT with ALTs A and ATGG counts one deletion of 1 base and one
                // insertion of 2.
                for (size_t i = 1; i < alleles.size(); ++i)
                    classify(c, static_cast<int>(alleles[i].len) - static_cast<int>(site.ref.len));
            }
            c[INDEL_ALLELES] += site.altCount;
            if (singleton) c[SINGLETON_INDELS] += site.altCount;
            // Novel here means that the pair has no comp record. Unlike in CompOverlap, a filtered
            // comp record makes the indel known, and the alleles are not compared.
            if (!pair.comp.record) c[NOVEL_INDELS] += site.altCount;
        }
    }

    void printRows(FILE* out, const Evaluation& cell, int) const override {
        const auto& c = view(cell).n;
        // Takes doubles so that integer counts are not divided as integers, and goes through over
        // so that a zero divisor leaves the numerator.
        const auto ratio = [&](double x, double y) { fprintf(out, "\t%.2f", over(x, y)); };
        const auto count = [&](Field f) { fprintf(out, "\t%d", c[f]); };
        count(SNP_ALLELES);
        count(SINGLETON_SNPS);
        count(INDEL_ALLELES);
        count(SINGLETON_INDELS);
        count(GOLD);
        ratio(c[GOLD] * 100.0, c[INDEL_ALLELES]);
        count(MULTI_INDEL_SITES);
        // Divided by indel sites, not by indel alleles as the other percentages around it are,
        // because the numerator counts sites. With 5 multiallelic sites among 40 this prints
        // 12.50.
        ratio(c[MULTI_INDEL_SITES] * 100.0, c[INDEL_SITES]);
        ratio(c[SNP_ALLELES], c[INDEL_ALLELES]);
        ratio(c[SINGLETON_SNPS], c[SINGLETON_INDELS]);
        count(NOVEL_INDELS);
        ratio(c[NOVEL_INDELS] * 100.0, c[INDEL_ALLELES]);
        count(INSERTIONS);
        count(DELETIONS);
        ratio(c[INSERTIONS], c[DELETIONS]);
        count(LARGE_DELETIONS);
        count(LARGE_INSERTIONS);
        ratio(c[LARGE_INSERTIONS], c[LARGE_DELETIONS]);
        count(FRAMESHIFT);
        count(IN_FRAME);
        ratio(c[FRAMESHIFT] * 100.0, c[FRAMESHIFT] + c[IN_FRAME]);
        ratio(c[SNP_HETS], c[SNP_HOM_VARS]);
        ratio(c[INDEL_HETS], c[INDEL_HOM_VARS]);
        // With 30 insertions of one base, 10 of two and 8 of three, this prints 5.00.
        ratio(c[INS1] + c[INS2], c[INS3]);
        ratio(c[DEL1] + c[DEL2], c[DEL3]);
    }

private:
    // One ALT allele, d = its length minus the REF length.
    static void classify(std::array<int32_t, 24>& c, int d) {
        // A difference of 0 counts as neither insertion nor deletion, so INSERTIONS + DELETIONS
        // can be less than INDEL_ALLELES.
        if (d > 0) {
            ++c[INSERTIONS];
            if (d >= LARGE_INDEL)
                ++c[LARGE_INSERTIONS];
            else if (d <= 3)
                ++c[INS1 + d - 1];
        } else if (d < 0) {
            ++c[DELETIONS];
            if (d <= -LARGE_INDEL)
                ++c[LARGE_DELETIONS];
            else if (d >= -3)
                ++c[DEL1 - d - 1];
        }
    }

    inline static const std::vector<Column> COLUMNS{{"n_SNPs", "%d"},
                                                    {"n_singleton_SNPs", "%d"},
                                                    {"n_indels", "%d"},
                                                    {"n_singleton_indels", "%d"},
                                                    {"n_indels_matching_gold_standard", "%d"},
                                                    {"gold_standard_matching_rate", "%s"},
                                                    {"n_multiallelic_indel_sites", "%s"},
                                                    {"percent_of_sites_with_more_than_2_alleles", "%s"},
                                                    {"SNP_to_indel_ratio", "%s"},
                                                    {"SNP_to_indel_ratio_for_singletons", "%s"},
                                                    {"n_novel_indels", "%d"},
                                                    {"indel_novelty_rate", "%s"},
                                                    {"n_insertions", "%s"},
                                                    {"n_deletions", "%s"},
                                                    {"insertion_to_deletion_ratio", "%s"},
                                                    {"n_large_deletions", "%s"},
                                                    {"n_large_insertions", "%s"},
                                                    {"insertion_to_deletion_ratio_for_large_indels", "%s"},
                                                    {"n_coding_indels_frameshifting", "%s"},
                                                    {"n_coding_indels_in_frame", "%s"},
                                                    {"frameshift_rate_for_coding_indels", "%s"},
                                                    {"SNP_het_to_hom_ratio", "%s"},
                                                    {"indel_het_to_hom_ratio", "%s"},
                                                    {"ratio_of_1_and_2_to_3_bp_insertions", "%s"},
                                                    {"ratio_of_1_and_2_to_3_bp_deletions", "%s"}};
};

// ---- MultiallelicSummary ----------------------------------------------------

class MultiallelicSummary : public ArrayTable<CountArray<int32_t, 8>> {
public:
    using Counters = CountArray<int32_t, 8>;
    // TI and TV count ALT alleles of multiallelic SNP sites, while the other fields count sites.
    // KNOWN_PARTIAL and KNOWN_COMPLETE exclude each other for a site, so their sum does not exceed
    // MULTI_SNPS.
    enum Field { SNPS, MULTI_SNPS, INDELS, MULTI_INDELS, TI, TV, KNOWN_PARTIAL, KNOWN_COMPLETE };

    explicit MultiallelicSummary(const uint64_t* processed) : processed_(processed) {}
    const char* name() const override { return "MultiallelicSummary"; }
    const char* description() const override { return "Evaluation summary for multi-allelic variants"; }
    const std::vector<Column>& columns() const override { return COLUMNS; }

    void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const override {
        const Site& site = pair.eval;
        // Other types return before the cell is created, so they do not bring an empty cell into
        // being.
        if (!site.record || (site.type != SNP && site.type != INDEL)) return;
        auto& c = cellOf(cell).n;
        ++c[site.type == SNP ? SNPS : INDELS];
        // Sites with one ALT matter only as the denominator of the multiallelic ratios; Ti, Tv and
        // known status are left to the multiallelic SNPs below.
        if (site.altCount == 1) return;
        if (site.type == INDEL) {
            ++c[MULTI_INDELS];
            return;
        }
        ++c[MULTI_SNPS];
        const std::vector<Allele> alleles = VariantEvaluator::alleleList(site);
        // REF A with ALTs G and T adds one to TI and one to TV.
        for (size_t i = 1; i < alleles.size(); ++i) ++c[transitionOf(site.ref, alleles[i]) ? TI : TV];
        if (!pair.comp.record) return;
        const std::vector<Allele> comp = VariantEvaluator::alleleList(pair.comp);
        // Number of eval ALTs that also occur among the comp ALTs, in any order. Extra ALTs in
        // comp do not matter. With eval ALTs G and T, a comp ALT of G gives 1 and a partial match;
        // comp ALTs C, G and T give 2 and a complete one. With 0 neither field is raised, which
        // leaves the site novel in the printed rate.
        size_t found = 0;
        for (size_t i = 1; i < alleles.size(); ++i) {
            bool in = false;
            for (size_t j = 1; j < comp.size(); ++j) in = in || alleles[i] == comp[j];
            found += in;
        }
        if (found == alleles.size() - 1)
            ++c[KNOWN_COMPLETE];
        else if (found > 0)
            ++c[KNOWN_PARTIAL];
    }

    void printRows(FILE* out, const Evaluation& cell, int) const override {
        const auto& c = view(cell).n;
        const double p = static_cast<double>(*processed_);
        fprintf(out, "\t%llu\t%d\t%d\t%.5f\t%.3f", ull(*processed_), c[SNPS], c[MULTI_SNPS], over(c[MULTI_SNPS], p),
                over(c[MULTI_SNPS], c[SNPS]));
        fprintf(out, "\t%d\t%d\t%.5f\t%.3f", c[INDELS], c[MULTI_INDELS], over(c[MULTI_INDELS], p),
                over(c[MULTI_INDELS], c[INDELS]));
        // The novelty rate is what remains after partly and fully known sites: 10 multiallelic
        // SNPs with 2 partial and 3 complete matches give 100 - 5 / 10 * 100, or 50.00. With no
        // multiallelic SNPs it is 100.00.
        fprintf(out, "\t%d\t%d\t%.2f\t%d\t%d\t%.2f", c[TI], c[TV], over(c[TI], c[TV]), c[KNOWN_PARTIAL],
                c[KNOWN_COMPLETE], 100 - over(c[KNOWN_COMPLETE] + c[KNOWN_PARTIAL], c[MULTI_SNPS]) * 100);
    }

private:
    inline static const std::vector<Column> COLUMNS{{"nProcessedLoci", "%d"},
                                                    {"nSNPs", "%d"},
                                                    {"nMultiSNPs", "%d"},
                                                    {"processedMultiSnpRatio", "%.5f"},
                                                    {"variantMultiSnpRatio", "%.3f"},
                                                    {"nIndels", "%d"},
                                                    {"nMultiIndels", "%d"},
                                                    {"processedMultiIndelRatio", "%.5f"},
                                                    {"variantMultiIndelRatio", "%.3f"},
                                                    {"nTi", "%d"},
                                                    {"nTv", "%d"},
                                                    {"TiTvRatio", "%.2f"},
                                                    {"knownSNPsPartial", "%d"},
                                                    {"knownSNPsComplete", "%d"},
                                                    {"SNPNoveltyRate", "%s"}};
    const uint64_t* processed_;
};

// ---- TiTvVariantEvaluator ---------------------------------------------------

class TiTvVariantEvaluator : public ArrayTable<CountArray<uint64_t, 6>> {
public:
    using Counters = CountArray<uint64_t, 6>;
    enum Field { TI, TV, TI_COMP, TV_COMP, TI_DERIVED, TV_DERIVED };

    const char* name() const override { return "TiTvVariantEvaluator"; }
    const char* description() const override { return "Ti/Tv Variant Evaluator"; }
    const std::vector<Column>& columns() const override { return COLUMNS; }

    void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const override {
        const auto biallelicSnp = [](const Site& site) {
            return site.record && site.type == SNP && site.altCount == 1;
        };
        // Eval and comp are counted independently, so a pair with just one of the two sites still
        // adds to its own pair of counts. The cell is created when either side is a biallelic SNP.
        // The comp side is counted without a look at its filter.
        if (biallelicSnp(pair.eval)) ++cellOf(cell).n[transitionOf(pair.eval.ref, pair.eval.alt) ? TI : TV];
        if (biallelicSnp(pair.comp)) ++cellOf(cell).n[transitionOf(pair.comp.ref, pair.comp.alt) ? TI_COMP : TV_COMP];
    }

    void printRows(FILE* out, const Evaluation& cell, int) const override {
        const auto& c = view(cell).n;
        // Each pair supplies the two counts and their ratio for three consecutive columns, so the
        // order of the pairs must follow COLUMNS.
        for (auto [ti, tv] : {std::pair{TI, TV}, std::pair{TI_COMP, TV_COMP}, std::pair{TI_DERIVED, TV_DERIVED}})
            fprintf(out, "\t%llu\t%llu\t%.2f", ull(c[ti]), ull(c[tv]), over(double(c[ti]), double(c[tv])));
    }

private:
    inline static const std::vector<Column> COLUMNS{
        {"nTi", "%d"},        {"nTv", "%d"},        {"tiTvRatio", "%.2f"},
        {"nTiInComp", "%d"},  {"nTvInComp", "%d"},  {"TiTvRatioStandard", "%.2f"},
        {"nTiDerived", "%d"}, {"nTvDerived", "%d"}, {"tiTvDerivedRatio", "%.2f"}};
};

// ---- ValidationReport -------------------------------------------------------

// A 4 x 4 matrix [comp status][eval status], row by row.
class ValidationReport : public ArrayTable<CountArray<int32_t, 16>> {
public:
    using Counters = CountArray<int32_t, 16>;
    // The values are the row and column numbers of the matrix and are used in index arithmetic, so
    // they must remain 0 to 3.
    enum Status { NO_CALL = 0, FILTERED = 1, MONO = 2, POLY = 3 };

    // `codes`: the site's genotype codes.
    static Status siteStatus(const Site& site, const std::vector<GenotypeCode>& codes) {
        // The order of the tests decides the result. A missing record or a type of 0 is NO_CALL
        // even if the record is filtered, and a filtered site is FILTERED whatever its genotypes
        // are.
        if (!site.record || site.type == 0) return NO_CALL;
        if (VariantEvaluator::isFiltered(*site.record)) return FILTERED;
        // Without sample columns there are no genotypes to judge by, so an unfiltered variant
        // record counts as polymorphic.
        if (!site.record->has(VcfEvent::SAMPLES)) return POLY;
        // One het or hom var sample is enough for POLY. If the codes are all hom ref or missing,
        // or the list is empty, the site is MONO.
        for (GenotypeCode code : codes)
            if (code == VariantEvaluator::GT_HOM_VAR || code == VariantEvaluator::GT_HET) return POLY;
        return MONO;
    }

    const char* name() const override { return "ValidationReport"; }
    const char* description() const override {
        return "Assess site accuracy and sensitivity of callset against follow-up validation assay";
    }
    const std::vector<Column>& columns() const override { return COLUMNS; }

    void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const override {
        // The comp sites define the matrix: an eval site without a comp record is not counted here
        // and cannot become a false positive.
        if (!pair.comp.record) return;
        std::vector<GenotypeCode> scratch;
        const Status comp = siteStatus(pair.comp, VariantEvaluator::parseGenotypes(pair.comp));
        // Comp selects the row and eval the column: comp MONO with eval POLY is 2 * 4 + 3, index
        // 11, which printRows reads as a false positive.
        ++cellOf(cell).n[comp * 4 + siteStatus(pair.eval, evalGenotypes(pair, scratch))];
    }

    void printRows(FILE* out, const Evaluation& cell, int) const override {
        const auto& c = view(cell).n;
        const auto at = [&](int comp, int eval) { return c[comp * 4 + eval]; };
        // Covers the whole matrix, including the rows where comp is NO_CALL or FILTERED. Those
        // rows enter none of TP, FP, FN and TN, so the four can add up to less than nComp.
        int total = 0;
        for (int32_t value : c) total += value;
        const int tp = at(POLY, POLY), fp = at(MONO, POLY);
        // Any eval status other than POLY counts as a negative call, so a filtered eval site at a
        // polymorphic comp site is a false negative just like an absent one.
        const int fn = at(POLY, NO_CALL) + at(POLY, FILTERED) + at(POLY, MONO);
        const int tn = at(MONO, NO_CALL) + at(MONO, FILTERED) + at(MONO, MONO);
        // An empty denominator yields 100 rather than 0, unlike over. Multiplying by 100.0 first
        // makes the division a floating-point one. With 90 TP, 10 FP and 30 FN, sensitivity is
        // 75.00, PPV 90.00 and FDR 10.00; with no positive eval calls PPV is 100.00 and FDR 0.00.
        const auto rate = [](int x, int y) { return y > 0 ? 100.0 * x / y : 100.0; };
        const double ppv = rate(tp, tp + fp);
        fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%.2f\t%.2f\t%.2f\t%.2f", total, tp, fp, fn, tn, rate(tp, tp + fn),
                rate(tn, tn + fp), ppv, 100 - ppv);
        for (int comp : {MONO, POLY})
            for (int eval : {NO_CALL, FILTERED, MONO, POLY}) fprintf(out, "\t%d", at(comp, eval));
        fprintf(out, "\t%d\t%d", at(FILTERED, 0) + at(FILTERED, 1) + at(FILTERED, 2) + at(FILTERED, 3), 0);
    }

private:
    inline static const std::vector<Column> COLUMNS{{"nComp", "%d"},
                                                    {"TP", "%d"},
                                                    {"FP", "%d"},
                                                    {"FN", "%d"},
                                                    {"TN", "%d"},
                                                    {"sensitivity", "%.2f"},
                                                    {"specificity", "%.2f"},
                                                    {"PPV", "%.2f"},
                                                    {"FDR", "%.2f"},
                                                    {"CompMonoEvalNoCall", "%d"},
                                                    {"CompMonoEvalFiltered", "%d"},
                                                    {"CompMonoEvalMono", "%d"},
                                                    {"CompMonoEvalPoly", "%d"},
                                                    {"CompPolyEvalNoCall", "%d"},
                                                    {"CompPolyEvalFiltered", "%d"},
                                                    {"CompPolyEvalMono", "%d"},
                                                    {"CompPolyEvalPoly", "%d"},
                                                    {"CompFiltered", "%d"},
                                                    {"nDifferentAlleleSites", "%d"}};
};

// ---- VariantSummary ---------------------------------------------------------

// Records of {count, known, ti, tv, dp} in groups of three (SNP, INDEL, SV):
// group 0 the site level, group k sample k.
class VariantSummary : public VariantEvaluator::Evaluator {
public:
    // CLASSES is the number of classes, 3, and so the distance between one group and the next. The
    // record of sample k and class c is at CLASSES * k + c: with two samples there are 9 records,
    // and the indels of sample 2 are at index 7.
    enum Class { CLASS_SNP, CLASS_INDEL, CLASS_SV, CLASSES };
    enum Field { COUNT, KNOWN, TI, TV, DP };
    static constexpr uint32_t SV_LENGTH = 50;

    struct Counters : Evaluation {
        // The elements of the vector are value-initialized, so the counts start at zero.
        explicit Counters(size_t records) : records(records) {}
        std::vector<std::array<int32_t, 5>> records;
    };

    explicit VariantSummary(const uint64_t* processed) : processed_(processed) {}
    const char* name() const override { return "VariantSummary"; }
    const char* description() const override { return "1000 Genomes Phase I summary of variants table"; }
    const std::vector<Column>& columns() const override { return COLUMNS; }

    // Classifies the site, makes the cell large enough for its samples, then counts it once at
    // site level and once per sample that carries a variant genotype. Reference, MNP and mixed
    // types return before a cell is made.
    void update(std::unique_ptr<Evaluation>& cell, const SitePair& pair) const override {
        const Site& site = pair.eval;
        if (!site.record) return;
        int kind;
        if (site.type == SNP)
            kind = CLASS_SNP;
        else if (site.type == SYMBOLIC)
            kind = CLASS_SV;
        else if (site.type == INDEL)
            kind = isLarge(site) ? CLASS_SV : CLASS_INDEL;
        else
            return;
        std::vector<GenotypeCode> scratch;
        const std::vector<GenotypeCode>& codes = evalGenotypes(pair, scratch);
        const size_t records = CLASSES * (codes.size() + 1);
        if (!cell) {
            cell = std::make_unique<Counters>(records);
        } else if (static_cast<Counters&>(*cell).records.size() < records) {
            // A site with more samples than the cell has room for gets a larger zeroed object,
            // into which merge adds the old counts. Since the new object is the larger one, merge
            // does not swap and the result stays in grown.
            std::unique_ptr<Evaluation> grown = std::make_unique<Counters>(records);
            merge(grown, cell);
            cell = std::move(grown);
        }
        // Taken after the cell may have been replaced; a reference obtained earlier would point
        // into the destroyed object.
        auto& r = static_cast<Counters&>(*cell).records;
        // 1 for a transition, 0 for a transversion and -1 when neither applies, as for indels and
        // SNPs with several ALTs. The lambda below uses t and 1 - t as the two increments, so
        // exactly one of TI and TV grows when t is not negative.
        const int t = site.type == SNP && site.altCount == 1 ? transitionOf(site.ref, site.alt) : -1;
        const auto countInto = [&](std::array<int32_t, 5>& record, bool dp) {
            ++record[COUNT];
            if (dp) ++record[DP];
            if (t >= 0) record[TI] += t, record[TV] += 1 - t;
        };
        // The DP field counts the sites or genotypes for which depth is present, not the depth
        // itself. The test is a text search in INFO here and in FORMAT for the samples.
        countInto(r[kind], strstr(site.record->column(VcfEvent::INFO), "DP=") != nullptr);
        // Known status is kept at site level only, and any comp record grants it, filtered or not.
        // The KNOWN field of the sample groups stays 0.
        if (pair.comp.record) ++r[kind][KNOWN];
        const bool formatDp = strstr(site.record->column(VcfEvent::FORMAT), "DP") != nullptr;
        // Any code besides no-call and hom ref counts as carrying the variant. Sample k of the
        // list, counted from 0, goes to group k + 1 because group 0 is the site level.
        for (size_t k = 0; k < codes.size(); ++k)
            if (codes[k] != VariantEvaluator::GT_NO_CALL && codes[k] != VariantEvaluator::GT_HOM_REF)
                countInto(r[CLASSES * (k + 1) + kind], formatDp);
    }

    // The larger object ends in `target`; the smaller is added into it.
    void merge(std::unique_ptr<Evaluation>& target, std::unique_ptr<Evaluation>& source) const override {
        // Swapping the pointers lets the loop run over the shorter vector without resizing. The
        // caller must not assume that source still owns the object it passed in. The references
        // below are taken after the swap for the same reason. Adding by index is right for
        // different sizes because sample k has the same position in both.
        if (static_cast<Counters&>(*target).records.size() < static_cast<Counters&>(*source).records.size())
            std::swap(target, source);
        auto& into = static_cast<Counters&>(*target).records;
        const auto& from = static_cast<const Counters&>(*source).records;
        for (size_t i = 0; i < from.size(); ++i)
            for (size_t f = 0; f < into[i].size(); ++f) into[i][f] += from[i][f];
    }

    void printRows(FILE* out, const Evaluation& cell, int) const override {
        const auto& r = static_cast<const Counters&>(cell).records;
        // Reverses the size formula from update: 9 records make 3 groups, and one of them is the
        // site level, so there are 2 samples.
        const int samples = static_cast<int>(r.size() / CLASSES) - 1;
        int sampleCount[CLASSES] = {}, sampleDp[CLASSES] = {};
        double sampleTiTv = 0;
        for (int k = 1; k <= samples; ++k) {
            for (int kind = 0; kind < CLASSES; ++kind) {
                sampleCount[kind] += r[CLASSES * k + kind][COUNT];
                sampleDp[kind] += r[CLASSES * k + kind][DP];
            }
            // Sums the ratios of the samples, so the printed value is their mean and not the ratio
            // of the summed counts: 20/10 and 10/10 give (2 + 1) / 2 = 1.50. The SNP record is at
            // offset 0 of the group, hence no class is added to the index.
            sampleTiTv += over(r[CLASSES * k][TI], r[CLASSES * k][TV]);
        }
        // Share of sites without a comp record, in percent: 30 known of 40 gives 25.00. A class
        // with no sites gives 100.00.
        const auto novelty = [&](int kind) { return 100 - over(r[kind][KNOWN], r[kind][COUNT]) * 100; };
        // The SNP count per sample is an integer division to suit its %d format, while the Ti/Tv
        // and DP means are computed in double.
        fprintf(out, "\t%d\t%llu\t%d\t%.2f\t%.2f\t%d\t%.2f\t%.1f", samples, ull(*processed_), r[CLASS_SNP][COUNT],
                over(r[CLASS_SNP][TI], r[CLASS_SNP][TV]), novelty(CLASS_SNP), sampleCount[CLASS_SNP] / samples,
                sampleTiTv / samples, double(sampleDp[CLASS_SNP]) / samples);
        fprintf(out, "\t%d\t%.2f\t%d\t%.1f", r[CLASS_INDEL][COUNT], novelty(CLASS_INDEL),
                sampleCount[CLASS_INDEL] / samples, double(sampleDp[CLASS_INDEL]) / samples);
        fprintf(out, "\t%d\t%.2f\t%d", r[CLASS_SV][COUNT], novelty(CLASS_SV), sampleCount[CLASS_SV] / samples);
    }

private:
    // An indel with an ALT allele more than SV_LENGTH bases longer or
    // shorter than the REF.
    static bool isLarge(const Site& site) {
        // Subtracts the shorter length from the longer, so the difference cannot wrap below zero.
        // The limit is exclusive: a change of 50 bases is still an indel, 51 makes it a structural
        // variant.
        const auto differs = [&](const Allele& alt) {
            return (alt.len > site.ref.len ? alt.len - site.ref.len : site.ref.len - alt.len) > SV_LENGTH;
        };
        // With one ALT the site's own alt is enough, which avoids building the allele list.
        // Otherwise a single large ALT moves the whole site to the SV class, even if the others
        // are short.
        if (site.altCount == 1) return differs(site.alt);
        const std::vector<Allele> alleles = VariantEvaluator::alleleList(site);
        for (size_t i = 1; i < alleles.size(); ++i)
            if (differs(alleles[i])) return true;
        return false;
    }

    inline static const std::vector<Column> COLUMNS{{"nSamples", "%d"},
                                                    {"nProcessedLoci", "%d"},
                                                    {"nSNPs", "%d"},
                                                    {"TiTvRatio", "%.2f"},
                                                    {"SNPNoveltyRate", "%s"},
                                                    {"nSNPsPerSample", "%d"},
                                                    {"TiTvRatioPerSample", "%.2f"},
                                                    {"SNPDPPerSample", "%.1f"},
                                                    {"nIndels", "%d"},
                                                    {"IndelNoveltyRate", "%s"},
                                                    {"nIndelsPerSample", "%d"},
                                                    {"IndelDPPerSample", "%.1f"},
                                                    {"nSVs", "%d"},
                                                    {"SVNoveltyRate", "%s"},
                                                    {"nSVsPerSample", "%d"}};
    const uint64_t* processed_;
};

}  // namespace

// Builds one object of each table and hands ownership to the caller. The pointer to the processed
// total is shared by three of them and not owned, so it must stay valid until their last printRows
// call.
std::vector<std::unique_ptr<VariantEvaluator::Evaluator>> VariantEvaluator::createEvaluators(
    const uint64_t* processedBases) {
    std::vector<std::unique_ptr<Evaluator>> list;
    // The tables are added in alphabetical order of their names; a caller that addresses tables by
    // position depends on this order.
    list.push_back(std::make_unique<CompOverlap>());
    list.push_back(std::make_unique<CountVariants>(processedBases));
    list.push_back(std::make_unique<IndelLengthHistogram>());
    list.push_back(std::make_unique<IndelSummary>());
    list.push_back(std::make_unique<MultiallelicSummary>(processedBases));
    list.push_back(std::make_unique<TiTvVariantEvaluator>());
    list.push_back(std::make_unique<ValidationReport>());
    list.push_back(std::make_unique<VariantSummary>(processedBases));
    return list;
}
