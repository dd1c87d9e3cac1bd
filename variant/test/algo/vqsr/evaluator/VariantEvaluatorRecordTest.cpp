// The record helpers, the state enumeration and the eight tables of
// VariantEvaluator on hand-written records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>

#include "algo/vqsr/evaluator/VariantEvaluator.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

using VE = VariantEvaluator;

// Record lines with blank-separated columns, parsed as the reader parses
// them and kept alive for the test.
class Records {
public:
    // Blanks become tabs, so a column value cannot contain a blank itself, while tabs in the input
    // pass through unchanged. A line that does not parse is recorded as a test failure, and the
    // event is still returned.
    const VcfEvent& add(const std::string& columns) {
        std::string line = columns;
        for (char& c : line)
            if (c == ' ') c = '\t';
        // The parser gets a bare char pointer, so the closing zero is appended before data() is
        // taken; push_back may move the buffer, and a pointer taken earlier would dangle.
        texts_.emplace_back(line.begin(), line.end());
        texts_.back().push_back('\0');
        events_.emplace_back();
        EXPECT_EQ(parseVcfEventLine(events_.back(), texts_.back().data()), 0) << columns;
        return events_.back();
    }
    // The site is built from the stored event, not from a temporary, so it can be used as long as
    // this Records object lives.
    VE::Site site(const std::string& columns, int32_t track = 0) { return VE::parseSite(add(columns), track); }

private:
    // Adding at the end of a deque does not move the elements it already holds, so references
    // returned by add() stay valid while more records are added. The match tests rely on this, as
    // they hold two sites from one Records at once. A vector could reallocate and break them.
    std::deque<std::vector<char>> texts_;
    std::deque<VcfEvent> events_;
};

// Built from pointer and length, so a zero byte inside the allele is kept and can be compared with
// NO_CODE.
std::string text(const VE::Allele& allele) {
    return std::string(allele.text, allele.len);
}

// ---- sites ------------------------------------------------------------------

struct SiteCase {
    const char* name;
    const char* ref;
    const char* alt;
    // The TYPE_ bits of the ALT items combined with OR, so one site can have several types; 0 when
    // there is no ALT.
    uint32_t type;
    int32_t altCount;
    // A std::string rather than a char pointer, since the expected bytes may be a single zero
    // byte.
    std::string firstAlt;  // bytes of the stored first ALT
};

// The instantiated suite is called Cases/ParseSite, so it does not clash with the plain ParseSite
// test further down.
class ParseSite : public testing::TestWithParam<SiteCase> {};

TEST_P(ParseSite, TypesCountAndFirstAlt) {
    const SiteCase& c = GetParam();
    Records records;
    // Track 3 differs from the default 0, so the check on site.track shows that the argument
    // reaches the site.
    const VE::Site site = records.site(std::string("chr1 10 . ") + c.ref + " " + c.alt + " . PASS .", 3);
    EXPECT_EQ(site.type, c.type);
    EXPECT_EQ(site.altCount, c.altCount);
    EXPECT_EQ(site.track, 3);
    EXPECT_EQ(text(site.ref), c.ref);
    EXPECT_EQ(text(site.alt), c.firstAlt);
}

// The constructor takes just one byte from the result of symbolicAlleleCode; the 7 is the length
// of "<*:DEL>".
const std::string DEL_CODE(symbolicAlleleCode("<*:DEL>", 7), 1);
// Stored for a symbolic allele that has no code, such as "<DEL>" in the cases below. The length is
// given explicitly, because a literal "\0" would make an empty string.
const std::string NO_CODE(1, '\0');

// The type is gathered over the ALT items, while the stored allele is the first one only: "C" to
// "<DEL>,A" is SNP and symbolic, but keeps the byte of "<DEL>". An item equal to REF adds no type
// yet still counts, so "A,G" on REF "A" is a SNP site with 2 ALTs. A lone "." means no ALT and a
// count of 0. When "." comes first in a longer column, the whole text ".,G" is stored as one ALT
// and the count is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSite,
    testing::Values(SiteCase{"SnpAndSymbolic", "C", "A,<DEL>", VE::TYPE_SNP | VE::TYPE_SYMBOLIC, 2, "A"},
                    SiteCase{"SymbolicAndSnp", "C", "<DEL>,A", VE::TYPE_SNP | VE::TYPE_SYMBOLIC, 2, NO_CODE},
                    SiteCase{"NoAlt", "A", ".", 0, 0, "."}, SiteCase{"AltEqualToRef", "A", "A,G", VE::TYPE_SNP, 2, "A"},
                    SiteCase{"Deletion", "AT", "A", VE::TYPE_INDEL, 1, "A"},
                    SiteCase{"Mnp", "AT", "GC", VE::TYPE_MNP, 1, "GC"}, SiteCase{"Snp", "A", "G", VE::TYPE_SNP, 1, "G"},
                    SiteCase{"KnownSymbolicCode", "A", "<*:DEL>", VE::TYPE_SYMBOLIC, 1, DEL_CODE},
                    SiteCase{"DotFirstStandsForColumn", "A", ".,G", VE::TYPE_SNP, 1, ".,G"},
                    SiteCase{"MnpAndIndel", "AC", "GT,A", VE::TYPE_MNP | VE::TYPE_INDEL, 2, "GT"}),
    [](const testing::TestParamInfo<SiteCase>& info) { return std::string(info.param.name); });

// The stored REF is a single byte, the same length as ALT "A", so a comparison with it could not
// give an indel. The type comes from the 9 characters of "<NON_REF>" against 1.
TEST(ParseSite, SymbolicRefIsItsCode) {
    Records records;
    const VE::Site site = records.site("chr1 10 . <NON_REF> A . PASS .");
    EXPECT_EQ(text(site.ref), std::string(symbolicAlleleCode("<NON_REF>", 9), 1));
    EXPECT_EQ(site.type, VE::TYPE_INDEL);  // the item is tested against REF as written
}

// ---- genotypes --------------------------------------------------------------

struct GenotypeCase {
    const char* name;
    const char* samples;  // after FORMAT; null: no FORMAT and no sample column
    // 0 is a missing genotype, 1 homozygous reference, 2 homozygous for an ALT, 3 two different
    // alleles and -1 a column that could not be read.
    std::vector<int> codes;
};

class ParseGenotypes : public testing::TestWithParam<GenotypeCase> {};

TEST_P(ParseGenotypes, OneCodePerColumn) {
    const GenotypeCase& c = GetParam();
    Records records;
    std::string line = "chr1 10 . A G . PASS .";
    // FORMAT is GT alone and the sample columns follow it, separated by blanks like the rest of
    // the line.
    if (c.samples) line += std::string(" GT ") + c.samples;
    const std::vector<VE::GenotypeCode> codes = VE::parseGenotypes(records.site(line));
    // The codes are converted to int so that they can be compared with the plain numbers of the
    // case.
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.end()), c.codes);
}

// Alleles are compared as numbers: "10/10" is homozygous, "3/12" is not, and "0/00" equals 0/0.
// "1/2" is heterozygous although it has no reference allele. A number too large to hold, such as
// 99999999999, makes the column unparsed instead of wrapping round to some allele. Reading starts
// at the beginning of the column, so "0/1:35" gives 3 and "35:1/1" gives -1. Without sample
// columns there is still one code, -1, which is why VariantSummary reports one sample for such a
// record.
INSTANTIATE_TEST_SUITE_P(Cases, ParseGenotypes,
                         testing::Values(GenotypeCase{"Forms", "./. 0|1 1/1 0/0 1/2 2|2 .|.", {0, 3, 2, 1, 3, 2, 0}},
                                         GenotypeCase{"Unparsed", "1 . 35:0/1 0-1 A/B", {-1, -1, -1, -1, -1}},
                                         GenotypeCase{"MultiDigit", "10/10 3/12 0/00", {2, 3, 1}},
                                         GenotypeCase{"OverflowIsUnparsed", "99999999999/1 1/99999999999", {-1, -1}},
                                         GenotypeCase{"GenotypeReadFromColumnStart", "0/1:35 35:1/1", {3, -1}},
                                         GenotypeCase{"NoSampleColumns", nullptr, {-1}}),
                         [](const testing::TestParamInfo<GenotypeCase>& info) { return std::string(info.param.name); });

// ---- allele lists, matches and filters -----------------------------------------

TEST(AlleleList, RefThenEveryItemWithSymbolicCodes) {
    Records records;
    // Four ALT items give five alleles with REF in front. Unlike in parseSite's count, a "." after
    // the first item is kept as an allele of its own, and "<INV>" has no code, so it becomes the
    // zero byte.
    const std::vector<VE::Allele> alleles = VE::alleleList(records.site("chr1 10 . A G,.,<*:DEL>,<INV> . PASS ."));
    std::vector<std::string> texts;
    for (const VE::Allele& allele : alleles) texts.push_back(text(allele));
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "G", ".", DEL_CODE, NO_CODE}));
}

struct MatchCase {
    const char* name;
    const char* evalRef;
    const char* evalAlt;
    const char* compRef;
    const char* compAlt;
    // Applies to eval against comp in this order; the relation is not symmetric.
    bool match;
};

class AllelesMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(AllelesMatch, EvalAgainstComp) {
    const MatchCase& c = GetParam();
    Records records;
    const VE::Site eval = records.site(std::string("chr1 10 . ") + c.evalRef + " " + c.evalAlt + " . PASS .");
    const VE::Site comp = records.site(std::string("chr1 10 . ") + c.compRef + " " + c.compAlt + " . PASS .");
    // The eval site goes first: its alleles are the ones looked up in the comp site.
    EXPECT_EQ(VE::allelesMatch(eval, comp), c.match);
}

// REF and ALT are treated as one set, so G to A matches A to G. Each eval allele has to be present
// in comp, but comp may have more: eval {A, G, T} matches comp {A, T, G, C}, while it fails
// against comp {A, G} because T is absent. "AT" and "AC" as REF differ, and the shared ALT "A"
// does not help. "<DEL>" and "<INV>" both have no code, are stored as the same zero byte and
// therefore count as equal.
INSTANTIATE_TEST_SUITE_P(Cases, AllelesMatch,
                         testing::Values(MatchCase{"SwappedBiallelic", "G", "A", "A", "G", true},
                                         MatchCase{"OtherAlt", "A", "G", "A", "C", false},
                                         MatchCase{"EveryEvalAlleleInComp", "A", "G,T", "A", "T,G,C", true},
                                         MatchCase{"EvalAlleleMissingFromComp", "A", "G,T", "A", "G", false},
                                         MatchCase{"OtherRef", "AT", "A", "AC", "A", false},
                                         MatchCase{"UncodedSymbolicAllEqual", "A", "<DEL>,G", "A", "G,<INV>", true}),
                         [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(IsFiltered, OnlyNamedFiltersFilter) {
    Records records;
    // Both spellings of an unfiltered record have to give false.
    for (const char* filter : {"PASS", "."})
        EXPECT_FALSE(VE::isFiltered(records.add(std::string("chr1 10 . A G . ") + filter + " ."))) << filter;
    // Written with real tabs to make the empty FILTER column between two of them visible; an empty
    // value does not filter either.
    EXPECT_FALSE(VE::isFiltered(records.add("chr1\t10\t.\tA\tG\t.\t\t.")));
    EXPECT_FALSE(VE::isFiltered(records.add("chr1 10 . A G")));  // no FILTER column
    // The whole column is judged, so "PASS;LowQual" counts as filtered although it contains PASS.
    for (const char* filter : {"LowQual", "q10;s50", "PASS;LowQual"})
        EXPECT_TRUE(VE::isFiltered(records.add(std::string("chr1 10 . A G . ") + filter + " ."))) << filter;
}

// ---- state combinations ------------------------------------------------------

std::vector<int32_t> combinations(const std::vector<std::vector<bool>>& selected) {
    std::vector<int32_t> indexes;
    // The constructor already stands on the first selected combination, so index() is read before
    // the first next(). A negative index means there are no more.
    for (VE::StateIterator it(selected); it.index() >= 0; it.next()) indexes.push_back(it.index());
    return indexes;
}

TEST(StateIterator, SelectedCombinationsInIndexOrderLastFastest) {
    // The index counts through all states, selected or not, with the last dimension running
    // fastest. Here the sizes are 2, 1, 1 and 3, so the index is 3 * first + last; with 0 and 2
    // selected in the last dimension that gives 0, 2, 3 and 5.
    EXPECT_EQ(combinations({{true, true}, {true}, {true}, {true, false, true}}), (std::vector<int32_t>{0, 2, 3, 5}));
    // Sizes 3 and 3, first state 1 or 2, second 0 or 2: 3 * 1 + 0 = 3, then 5, 6 and 8.
    EXPECT_EQ(combinations({{false, true, true}, {true, false, true}}), (std::vector<int32_t>{3, 5, 6, 8}));
    EXPECT_EQ(combinations({{true, true}, {true, true, true}}), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // One dimension without a selected state leaves nothing to visit, and the iterator has to be
    // at its end right after construction. The next line checks the same for a dimension with no
    // states at all.
    EXPECT_TRUE(combinations({{true}, {false, false}}).empty());
    EXPECT_TRUE(combinations({{}, {true}}).empty());
}

TEST(StateIterator, StatesFollowTheIndex) {
    // With sizes 3 and 2 the selected indexes are 0, 1, 4 and 5.
    const std::vector<std::vector<bool>> selected{{true, false, true}, {true, true}};
    VE::StateIterator it(selected);
    it.next();
    EXPECT_EQ(it.states(), (std::vector<uint32_t>{0, 1}));
    it.next();
    // From index 1 the step jumps over 2 and 3, which belong to the unselected middle state: 2 * 2
    // + 0 = 4.
    EXPECT_EQ(it.states(), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(it.index(), 4);
}

// ---- tables ----------------------------------------------------------------------

constexpr uint64_t PROCESSED = 1000;

// The eight evaluators and one cell each.
class Tables {
public:
    // The evaluators get the address of processed_, so this object has to stay where it is while
    // they are in use. Members are initialised in declaration order, so processed_ already has its
    // value and evaluators_ its size when they are needed here. The cells start out null.
    Tables() : evaluators_(VE::createEvaluators(&processed_)), cells_(evaluators_.size()) {}

    // Each evaluator receives its own cell by reference and creates it when the pair gives it
    // something to count. A cell that is still null afterwards means the table had nothing to
    // record, and the cases test for that.
    void update(const VE::SitePair& pair) {
        for (size_t i = 0; i < evaluators_.size(); ++i) evaluators_[i]->update(cells_[i], pair);
    }
    const VE::Evaluator& evaluator(const std::string& name) const { return *evaluators_[indexOf(name)]; }
    // Returns the pointer itself and not the evaluation, because merge() has to be able to fill an
    // empty target.
    std::unique_ptr<VE::Evaluation>& cell(const std::string& name) { return cells_[indexOf(name)]; }

    // Column -> printed value of row `row` of the table's cell; empty when
    // the table has no cell.
    std::map<std::string, std::string> row(const std::string& name, int row = 0) {
        std::map<std::string, std::string> values;
        const VE::Evaluation* cell = cells_[indexOf(name)].get();
        // An empty map stands for a missing cell; a printed row has at least one column and so
        // never looks like this.
        if (!cell) return values;
        char* buffer = nullptr;
        size_t size = 0;
        // The buffer and size of open_memstream are valid only after a flush or close, so fclose
        // comes before the copy into `printed`. The buffer belongs to the caller and is freed once
        // copied.
        FILE* out = open_memstream(&buffer, &size);
        evaluator(name).printRows(out, *cell, row);
        fclose(out);
        std::string printed(buffer, size);
        free(buffer);
        std::stringstream in(printed);
        std::string field;
        // A tab stands in front of each value, so the text before the first one has to be empty.
        std::getline(in, field, '\t');  // before the first tab: nothing
        EXPECT_EQ(field, "");
        const auto& columns = evaluator(name).columns();
        size_t at = 0;
        // `at` also advances over fields beyond the known columns, so the count check below
        // catches a row with too many values as well as one with too few.
        for (; std::getline(in, field, '\t'); ++at)
            if (at < columns.size()) values[columns[at].name] = field;
        EXPECT_EQ(at, columns.size()) << name << ": " << printed;
        return values;
    }

private:
    size_t indexOf(const std::string& name) const {
        for (size_t i = 0; i < evaluators_.size(); ++i)
            if (name == evaluators_[i]->name()) return i;
        // Index 0 is returned after the failure so that the callers' vector access stays in range.
        ADD_FAILURE() << "no evaluator " << name;
        return 0;
    }

    // Has to stay declared before the evaluators, which keep using its address.
    uint64_t processed_ = PROCESSED;
    std::vector<std::unique_ptr<VE::Evaluator>> evaluators_;
    std::vector<std::unique_ptr<VE::Evaluation>> cells_;
};

TEST(Tables, NamesColumnsAndRowsInReportOrder) {
    // Only names and shapes are read here, so the processed count can be 0.
    uint64_t processed = 0;
    const auto evaluators = VE::createEvaluators(&processed);
    std::vector<std::string> names;
    std::vector<size_t> widths;
    for (const auto& evaluator : evaluators) {
        names.push_back(evaluator->name());
        widths.push_back(evaluator->columns().size());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"CompOverlap", "CountVariants", "IndelLengthHistogram", "IndelSummary",
                                               "MultiallelicSummary", "TiTvVariantEvaluator", "ValidationReport",
                                               "VariantSummary"}));
    // Value columns only, without those that name the table and stratum; the full report declares
    // five more for each table. The order of the evaluators matters too, since the next line finds
    // the histogram by position 2.
    EXPECT_EQ(widths, (std::vector<size_t>{6, 25, 2, 25, 15, 9, 19, 15}));
    EXPECT_EQ(evaluators[2]->rowCount(), 20);
}

struct Expect {
    const char* table;
    // In IndelLengthHistogram rows 0 to 9 are lengths -10 to -1 and rows 10 to 19 are 1 to 10, as
    // there is no length 0. A 3-base deletion is therefore in row 7, -10 + 7 = -3, and a 1-base
    // insertion in row 10.
    int row;
    const char* column;  // null: the table has no cell
    // Compared as printed text, so the number of decimals is part of the test: one variant in 1000
    // loci is "0.00100000" as variantRate but "1.00e-03" as indelRate.
    const char* value;
};

struct TableCase {
    const char* name;
    const char* eval;  // record line, or null for a comp record alone
    // A comp record whose FILTER names a filter is not "at comp" for CompOverlap, yet
    // ValidationReport counts it in nComp and CompFiltered.
    const char* comp;  // record line, or null for none
    std::vector<Expect> expects;
};

class TableCounts : public testing::TestWithParam<TableCase> {};

TEST_P(TableCounts, PrintedValues) {
    const TableCase& c = GetParam();
    Records records;
    // A side that is not set below keeps its default, which stands for no record at the position.
    VE::SitePair pair;
    if (c.eval) pair.eval = records.site(c.eval);
    if (c.comp) pair.comp = records.site(c.comp);
    // Fresh tables for each case, so the printed values come from this one pair alone.
    Tables tables;
    tables.update(pair);
    for (const Expect& e : c.expects) {
        const std::map<std::string, std::string> row = tables.row(e.table, e.row);
        if (!e.column) {
            // row() returns an empty map only if the evaluator made no cell.
            EXPECT_TRUE(row.empty()) << e.table << " has a cell";
            continue;
        }
        auto found = row.find(e.column);
        // ASSERT is needed because the iterator is dereferenced on the next line.
        ASSERT_NE(found, row.end()) << e.table << " row " << e.row << " has no " << e.column;
        EXPECT_EQ(found->second, e.value) << e.table << " row " << e.row << " " << e.column;
    }
}

// Several ratios use 1 in place of a zero divisor: one het and no hom give hetHomRatio 1 / 1 =
// 1.00, and no variants give variantRatePerBp 1000 / 1. The validation rates differ: with nothing
// to divide, sensitivity, specificity and PPV print 100.00 and FDR 0.00. Per-sample counts are
// whole numbers, so 1 indel in 2 samples prints 0. Insertions of 12 bases miss the histogram but
// are still indels in VariantSummary, while 60 bases make an SV. IndelSummary counts each ALT, so
// "G,T" gives n_SNPs 2 where MultiallelicSummary counts one site.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableCounts,
    testing::Values(TableCase{"EvalWithoutComp",
                              "chr1 10 . A G . PASS . GT 0/1",
                              nullptr,
                              {{"CompOverlap", 0, "nEvalVariants", "1"},
                               {"CompOverlap", 0, "novelSites", "1"},
                               {"CompOverlap", 0, "nVariantsAtComp", "0"},
                               {"CompOverlap", 0, "compRate", "0.00"},
                               {"ValidationReport", 0, nullptr, nullptr},
                               {"CountVariants", 0, "nSingletons", "1"},
                               {"CountVariants", 0, "variantRate", "0.00100000"},
                               {"CountVariants", 0, "variantRatePerBp", "1000.00000000"},
                               {"CountVariants", 0, "heterozygosity", "1.00e-03"},
                               {"CountVariants", 0, "hetHomRatio", "1.00"},
                               {"CountVariants", 0, "nProcessedLoci", "1000"},
                               {"TiTvVariantEvaluator", 0, "nTi", "1"},
                               {"TiTvVariantEvaluator", 0, "tiTvRatio", "1.00"},
                               {"IndelSummary", 0, "n_singleton_SNPs", "1"}}},
                    TableCase{"LowQualCompIsNotAtComp",
                              "chr1 10 . A G . PASS . GT 0/1",
                              "chr1 10 . A G . LowQual . GT 0/1",
                              {{"CompOverlap", 0, "nEvalVariants", "1"},
                               {"CompOverlap", 0, "nVariantsAtComp", "0"},
                               {"CompOverlap", 0, "nConcordant", "0"},
                               {"ValidationReport", 0, "CompFiltered", "1"},
                               {"ValidationReport", 0, "nComp", "1"}}},
                    TableCase{"SwappedAllelesConcordant",
                              "chr1 10 . G A . PASS . GT 1/1",
                              "chr1 10 . A G . . . GT 0/1",
                              {{"CompOverlap", 0, "nVariantsAtComp", "1"},
                               {"CompOverlap", 0, "nConcordant", "1"},
                               {"CompOverlap", 0, "concordantRate", "100.00"},
                               {"ValidationReport", 0, "TP", "1"},
                               {"ValidationReport", 0, "sensitivity", "100.00"},
                               {"TiTvVariantEvaluator", 0, "nTiInComp", "1"},
                               {"CountVariants", 0, "nHomVar", "1"},
                               {"CountVariants", 0, "nSingletons", "0"}}},
                    TableCase{"ThreeBaseDeletion",
                              "chr1 10 . ACGT A . PASS . GT 0/1",
                              nullptr,
                              {{"IndelLengthHistogram", 7, "Length", "-3"},
                               {"IndelLengthHistogram", 7, "Freq", "1.00"},
                               {"IndelLengthHistogram", 6, "Freq", "0.00"},
                               {"IndelLengthHistogram", 0, "Length", "-10"},
                               {"IndelLengthHistogram", 10, "Length", "1"},
                               {"IndelLengthHistogram", 19, "Length", "10"},
                               {"IndelSummary", 0, "n_deletions", "1"},
                               {"IndelSummary", 0, "n_insertions", "0"},
                               {"IndelSummary", 0, "ratio_of_1_and_2_to_3_bp_deletions", "0.00"},
                               {"IndelSummary", 0, "n_novel_indels", "1"},
                               {"IndelSummary", 0, "indel_novelty_rate", "100.00"},
                               {"CountVariants", 0, "nDeletions", "1"},
                               {"CountVariants", 0, "nInsertions", "0"},
                               {"TiTvVariantEvaluator", 0, nullptr, nullptr}}},
                    TableCase{"InsertionHetAndHomRef",
                              "chr1 10 . A AC . PASS . GT 0/1 0/0",
                              nullptr,
                              {{"CountVariants", 0, "nInsertions", "1"},
                               {"CountVariants", 0, "nSingletons", "0"},
                               {"CountVariants", 0, "nHets", "1"},
                               {"CountVariants", 0, "nHomRef", "1"},
                               {"CountVariants", 0, "indelRate", "1.00e-03"},
                               {"IndelSummary", 0, "n_singleton_indels", "1"},
                               {"IndelSummary", 0, "indel_het_to_hom_ratio", "1.00"},
                               {"IndelLengthHistogram", 10, "Freq", "1.00"},
                               {"VariantSummary", 0, "nSamples", "2"},
                               {"VariantSummary", 0, "nIndels", "1"},
                               {"VariantSummary", 0, "nIndelsPerSample", "0"}}},
                    TableCase{"TwelveBaseInsertion",
                              "chr1 10 . A ACCCCCCCCCCCC . PASS . GT 0/1",
                              nullptr,
                              {{"IndelLengthHistogram", 0, nullptr, nullptr},
                               {"IndelSummary", 0, "n_large_insertions", "1"},
                               {"IndelSummary", 0, "n_insertions", "1"},
                               {"VariantSummary", 0, "nIndels", "1"},
                               {"VariantSummary", 0, "nSVs", "0"}}},
                    TableCase{
                        "SixtyBaseInsertionIsSv",
                        "chr1 10 . A ACCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC . PASS . GT 1/1",
                        nullptr,
                        {{"VariantSummary", 0, "nIndels", "0"},
                         {"VariantSummary", 0, "nSVs", "1"},
                         {"VariantSummary", 0, "nSVsPerSample", "1"},
                         {"VariantSummary", 0, "SVNoveltyRate", "100.00"}}},
                    TableCase{"MultiallelicSnpNoComp",
                              "chr1 10 . A G,T . PASS . GT 1/2",
                              nullptr,
                              {{"MultiallelicSummary", 0, "nMultiSNPs", "1"},
                               {"MultiallelicSummary", 0, "nTi", "1"},
                               {"MultiallelicSummary", 0, "nTv", "1"},
                               {"MultiallelicSummary", 0, "knownSNPsPartial", "0"},
                               {"MultiallelicSummary", 0, "SNPNoveltyRate", "100.00"},
                               {"MultiallelicSummary", 0, "processedMultiSnpRatio", "0.00100"},
                               {"TiTvVariantEvaluator", 0, nullptr, nullptr},
                               {"IndelSummary", 0, "n_SNPs", "2"}}},
                    TableCase{"MultiallelicSnpPartlyKnown",
                              "chr1 10 . A G,T . PASS . GT 1/2",
                              "chr1 10 . A G . PASS . GT 0/1",
                              {{"MultiallelicSummary", 0, "knownSNPsPartial", "1"},
                               {"MultiallelicSummary", 0, "knownSNPsComplete", "0"},
                               {"MultiallelicSummary", 0, "SNPNoveltyRate", "0.00"}}},
                    TableCase{"MultiallelicSnpFullyKnown",
                              "chr1 10 . A G,T . PASS . GT 1/2",
                              "chr1 10 . A T,G . PASS . GT 1/2",
                              {{"MultiallelicSummary", 0, "knownSNPsComplete", "1"},
                               {"MultiallelicSummary", 0, "knownSNPsPartial", "0"}}},
                    TableCase{"CompWithoutAltCountsInNCompOnly",
                              nullptr,
                              "chr1 10 . A . . PASS . GT 0/0",
                              {{"ValidationReport", 0, "nComp", "1"},
                               {"ValidationReport", 0, "TP", "0"},
                               {"ValidationReport", 0, "TN", "0"},
                               {"ValidationReport", 0, "CompFiltered", "0"},
                               {"ValidationReport", 0, "sensitivity", "100.00"},
                               {"ValidationReport", 0, "specificity", "100.00"},
                               {"ValidationReport", 0, "PPV", "100.00"},
                               {"ValidationReport", 0, "FDR", "0.00"},
                               {"CompOverlap", 0, nullptr, nullptr},
                               {"CountVariants", 0, nullptr, nullptr}}},
                    TableCase{"CompMonoEvalPolyIsFalsePositive",
                              "chr1 10 . A G . PASS . GT 0/1",
                              "chr1 10 . A G . PASS . GT 0/0",
                              {{"ValidationReport", 0, "FP", "1"},
                               {"ValidationReport", 0, "CompMonoEvalPoly", "1"},
                               {"ValidationReport", 0, "PPV", "0.00"},
                               {"ValidationReport", 0, "FDR", "100.00"},
                               {"ValidationReport", 0, "specificity", "0.00"}}},
                    TableCase{"FilteredEvalAgainstPolyComp",
                              "chr1 10 . A G . LowQual . GT 0/1",
                              "chr1 10 . A G . PASS .",
                              {{"ValidationReport", 0, "CompPolyEvalFiltered", "1"},
                               {"ValidationReport", 0, "FN", "1"},
                               {"ValidationReport", 0, "sensitivity", "0.00"}}},
                    TableCase{"RefOnlyRecordZeroDivisors",
                              "chr1 10 . A . . PASS . GT 0/0",
                              nullptr,
                              {{"CountVariants", 0, "nRefLoci", "1"},
                               {"CountVariants", 0, "nVariantLoci", "0"},
                               {"CountVariants", 0, "variantRatePerBp", "1000.00000000"},
                               {"CountVariants", 0, "hetHomRatio", "0.00"},
                               {"CountVariants", 0, "insertionDeletionRatio", "0.00"},
                               {"CountVariants", 0, "heterozygosityPerBp", "1000.00"},
                               {"IndelSummary", 0, "SNP_to_indel_ratio", "0.00"},
                               {"VariantSummary", 0, nullptr, nullptr},
                               {"MultiallelicSummary", 0, nullptr, nullptr}}},
                    TableCase{"MixedTypes",
                              "chr1 10 . AC GT,A . PASS . GT 1/2",
                              nullptr,
                              {{"CountVariants", 0, "nMixed", "1"},
                               {"CountVariants", 0, "nVariantLoci", "1"},
                               {"CountVariants", 0, "nMNPs", "0"}}},
                    TableCase{"SymbolicIsNoVariantLocus",
                              "chr1 10 . A <DEL> . PASS . GT 0/1",
                              nullptr,
                              {{"CountVariants", 0, "nSymbolic", "1"},
                               {"CountVariants", 0, "nVariantLoci", "0"},
                               {"VariantSummary", 0, "nSVs", "1"}}},
                    TableCase{"NoSampleColumnsCountsForOneSample",
                              "chr1 10 . C T . PASS DP=30",
                              nullptr,
                              {{"VariantSummary", 0, "nSamples", "1"},
                               {"VariantSummary", 0, "nSNPs", "1"},
                               {"VariantSummary", 0, "nSNPsPerSample", "1"},
                               {"VariantSummary", 0, "TiTvRatioPerSample", "1.00"},
                               {"VariantSummary", 0, "SNPDPPerSample", "0.0"},
                               {"CountVariants", 0, "nHets", "0"}}},
                    TableCase{"TransversionsAndKnownSnp",
                              "chr1 10 . A C . PASS DP=9 GT:DP 0/1:9 1/1:4",
                              "chr1 10 . C A . PASS .",
                              {{"TiTvVariantEvaluator", 0, "nTv", "1"},
                               {"TiTvVariantEvaluator", 0, "nTvInComp", "1"},
                               {"TiTvVariantEvaluator", 0, "TiTvRatioStandard", "0.00"},
                               {"VariantSummary", 0, "SNPNoveltyRate", "0.00"},
                               {"VariantSummary", 0, "SNPDPPerSample", "1.0"},
                               {"VariantSummary", 0, "nSNPsPerSample", "1"},
                               {"VariantSummary", 0, "TiTvRatio", "0.00"},
                               {"IndelSummary", 0, "SNP_het_to_hom_ratio", "1.00"}}}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// Lowercase bases are transversions; only the first character is compared.
TEST(TableCounts, TransitionNeedsUpperCaseFirstBases) {
    Records records;
    Tables tables;
    // A to G and T to C are the two transitions. G to T is a transversion, and a to g joins it
    // because of its case, which gives 2 and 2.
    for (const char* line :
         {"chr1 10 . a g . PASS .", "chr1 11 . A G . PASS .", "chr1 12 . T C . PASS .", "chr1 13 . G T . PASS ."})
        tables.update({records.site(line), {}});
    // The four updates went into one cell, so these are totals over all four records.
    EXPECT_EQ(tables.row("TiTvVariantEvaluator")["nTi"], "2");
    EXPECT_EQ(tables.row("TiTvVariantEvaluator")["nTv"], "2");
}

TEST(TableCounts, MergeAddsCountsFieldByField) {
    Records records;
    Tables a, b;
    a.update({records.site("chr1 10 . A G . PASS . GT 0/1"), {}});
    // The only pair with a comp record. It supplies the single nVariantsAtComp after the merge,
    // and its 1/1 genotype keeps nHets at 2.
    b.update({records.site("chr1 20 . A AT . PASS . GT 1/1"), records.site("chr1 20 . A AT . PASS .")});
    b.update({records.site("chr1 30 . C T . PASS . GT 0/1"), {}});
    // Counts live in the cells and not in the evaluators, so a's evaluator can merge a cell that
    // b's evaluator filled. Only a is read afterwards.
    for (const char* name : {"CompOverlap", "CountVariants", "IndelSummary", "TiTvVariantEvaluator"})
        a.evaluator(name).merge(a.cell(name), b.cell(name));
    // One record from a and two from b.
    EXPECT_EQ(a.row("CompOverlap")["nEvalVariants"], "3");
    EXPECT_EQ(a.row("CompOverlap")["nVariantsAtComp"], "1");
    EXPECT_EQ(a.row("CountVariants")["nSNPs"], "2");
    EXPECT_EQ(a.row("CountVariants")["nInsertions"], "1");
    EXPECT_EQ(a.row("CountVariants")["nHets"], "2");
    EXPECT_EQ(a.row("IndelSummary")["n_insertions"], "1");
    // A to G from a and C to T from b; the insertion is neither a transition nor a transversion.
    EXPECT_EQ(a.row("TiTvVariantEvaluator")["nTi"], "2");
}

// A record with more samples grows the cell without losing what it held;
// merging cells of different sizes keeps the larger in the target.
TEST(VariantSummaryCells, GrowAndMergeEitherWay) {
    Records records;
    const char* oneSample = "chr1 10 . A G . PASS DP=5 GT:DP 0/1:5";
    // One het, one homozygous ALT and one homozygous reference sample, so the second record adds a
    // SNP to the first two samples and none to the third.
    const char* threeSamples = "chr1 20 . C A . PASS . GT 0/1 1/1 0/0";
    Tables grown;
    grown.update({records.site(oneSample), {}});
    // The first record made a cell for one sample; this one needs three, and sample 0 has to keep
    // its earlier count.
    grown.update({records.site(threeSamples), {}});
    std::map<std::string, std::string> row = grown.row("VariantSummary");
    EXPECT_EQ(row["nSamples"], "3");
    EXPECT_EQ(row["nSNPs"], "2");
    EXPECT_EQ(row["nSNPsPerSample"], "1");  // (2 + 1 + 0) / 3
    // Over all samples there is one transition, A to G, and one transversion, C to A: 1 / 1.
    EXPECT_EQ(row["TiTvRatio"], "1.00");
    EXPECT_EQ(row["TiTvRatioPerSample"], "0.33");  // (1 / 1 + 0 / 1 + 0) / 3
    // This is 1 / 3 with one decimal; the second record has no DP and adds nothing.
    EXPECT_EQ(row["SNPDPPerSample"], "0.3");

    for (bool smallFirst : {true, false}) {
        // Built anew in each round, because merge changes the target cell.
        Tables small, large;
        small.update({records.site(oneSample), {}});
        large.update({records.site(threeSamples), {}});
        // In the first round the one-sample cell is the target and has to grow to three samples;
        // in the second the target already has the larger size and the source covers only its
        // first sample.
        Tables& target = smallFirst ? small : large;
        Tables& source = smallFirst ? large : small;
        target.evaluator("VariantSummary").merge(target.cell("VariantSummary"), source.cell("VariantSummary"));
        // Compares the complete printed row with that of the tables that saw both records
        // directly, so merging in either direction has to equal counting in one go.
        EXPECT_EQ(target.row("VariantSummary"), row) << (smallFirst ? "into the smaller" : "into the larger");
    }
}

}  // namespace
