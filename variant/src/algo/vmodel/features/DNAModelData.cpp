/*
 * Holds the category lists of the SNP and indel models and turns a record's text fields into
 * positions in them. The encoder sets are built once from the constant arrays and then only looked
 * up. encodeFeatures picks the set by record kind, derives the combined or shortened texts, stores
 * their indices and assembles the row last. The order and length of a list are part of what a
 * model was trained on, so changing either alters the meaning of stored models.
 */
#include "algo/vmodel/features/DNAModelData.h"

#include <array>
#include <cstddef>

template <typename T>
DNAModelData::Encoder<T>::Encoder(const std::vector<T>& list) : values(list) {
    // emplace leaves an existing key alone, so a repeated value keeps its first position.
    for (size_t i = 0; i < values.size(); ++i) index.emplace(values[i], static_cast<int>(i));
}

template <typename T>
int DNAModelData::Encoder<T>::indexOf(const T& value) const {
    const auto it = index.find(value);
    // Values outside the list share one index just past the end: AC "3" gives 3 with the
    // three-entry AC list. Appending an entry would therefore give that index a new meaning and
    // move the unknown value to 4.
    return it == index.end() ? static_cast<int>(index.size()) : it->second;
}

// The member templates are defined in this source file only, so both types in use are instantiated
// here to match the header's extern declarations.
template class DNAModelData::Encoder<std::string>;
template class DNAModelData::Encoder<bool>;

namespace {

constexpr const char* AC_LIST[] = {"1,1", "1", "2"};
constexpr const char* BASE_LIST[] = {"A", "C", "G", "T"};
constexpr const char* SNP_ALT_LIST[] = {"A", "A,C", "A,G", "A,T", "C", "C,A", "C,G", "C,T",
                                        "G", "G,A", "G,C", "G,T", "T", "T,A", "T,C", "T,G"};
constexpr const char* SNP_REF_ALT_LIST[] = {"A_C", "A_C,G", "A_C,T", "A_G", "A_G,C", "A_G,T", "A_T", "A_T,C", "A_T,G",
                                            "C_A", "C_A,G", "C_A,T", "C_G", "C_G,A", "C_G,T", "C_T", "C_T,A", "C_T,G",
                                            "G_A", "G_A,C", "G_A,T", "G_C", "G_C,A", "G_C,T", "G_T", "G_T,A", "G_T,C",
                                            "T_A", "T_A,C", "T_A,G", "T_C", "T_C,A", "T_C,G", "T_G", "T_G,A", "T_G,C"};
constexpr const char* AC_MLEAF_LIST[] = {"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"};
// "multi" comes last, at index 64. A short text that is not listed, such as "AAA", is not folded
// into it but gets the unknown index 65.
constexpr const char* INDEL_ALLELE_LIST[] = {
    "A",   "AAC", "AAG", "AAT", "AC",  "ACC", "ACG", "ACT", "AG",  "AGC", "AGG", "AGT", "AT",
    "ATC", "ATG", "ATT", "C",   "CA",  "CAA", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA",
    "CGG", "CGT", "CT",  "CTA", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAT", "GC",  "GCA",
    "GCC", "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTT", "T",   "TA",  "TAA", "TAC",
    "TAG", "TC",  "TCA", "TCC", "TCG", "TG",  "TGA", "TGC", "TGG", "TTA", "TTC", "TTG", "multi"};
// The empty text at index 0 is the category of a record without a repeat unit. The numbers are
// unit lengths kept as text, sorted as strings, so "10" precedes "4".
constexpr const char* REPEAT_UNIT_LIST[] = {
    "",    "10",  "11",  "12",  "13",  "14",  "4",   "5",   "6",   "7",   "8",   "9",   "A",   "AAC",  "AAG",
    "AAT", "AC",  "ACA", "ACC", "ACG", "ACT", "AG",  "AGA", "AGC", "AGG", "AGT", "AT",  "ATA", "ATC",  "ATG",
    "ATT", "C",   "CA",  "CAA", "CAC", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA", "CGC", "CGG",  "CGT",
    "CT",  "CTA", "CTC", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAG", "GAT", "GC",  "GCA", "GCC",  "GCG",
    "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTG", "GTT", "T",   "TA",  "TAA", "TAC", "TAG",  "TAT",
    "TC",  "TCA", "TCC", "TCG", "TCT", "TG",  "TGA", "TGC", "TGG", "TGT", "TTA", "TTC", "TTG", "multi"};

// Texts up to this length are their own REF, ALT and repeat-unit category.
constexpr size_t SHORT_TEXT = 3;
// Repeat units of 4 to 14 bases take their length as category, longer ones "multi".
constexpr int32_t LONGEST_COUNTED_UNIT = 14;

const std::string& multi() {
    static const std::string text = "multi";
    return text;
}

const std::string& shortOrMulti(const std::string& text) {
    // Returns a reference to the argument or to the static text, never a copy, so the argument
    // must live as long as the result is used. The length counts commas too: "A,C" is looked up as
    // it stands, "A,AC" becomes "multi".
    return text.size() <= SHORT_TEXT ? text : multi();
}

// The lists above are constants, so encoder sets built during static
// initialisation elsewhere find them filled.
template <size_t N>
std::vector<std::string> texts(const char* const (&list)[N]) {
    return std::vector<std::string>(list, list + N);
}

std::vector<bool> flags() {
    // The flag's index equals its value: false is 0 and true is 1.
    return {false, true};
}

void encodeIndel(RecordFeatures& f, const IndelEncoders& e) {
    f.ruLength = static_cast<int32_t>(f.ru.size());
    static constexpr std::array<char, 4> BASES = {'A', 'C', 'G', 'T'};
    std::array<int, 4> counts{};
    for (char c : f.ru)
        for (size_t b = 0; b < BASES.size(); ++b) counts[b] += c == BASES[b];
    // The 0.25 per base and the 1 in the divisor keep the shares summing to 1 for units made of A,
    // C, G and T, and avoid a division by zero. "AAT" gives 2.25 / 4 = 0.5625 for A and 0.0625 for
    // C; an empty unit gives 0.25 for each base.
    for (size_t b = 0; b < BASES.size(); ++b) f.ruBaseRatio[b] = (counts[b] + 0.25) / (f.ruLength + 1);
    // "CAG" stays "CAG", a unit of 6 bases becomes "6" and one of 15 becomes "multi".
    if (f.ruLength <= int32_t(SHORT_TEXT))
        f.ruCategory = f.ru;
    else if (f.ruLength <= LONGEST_COUNTED_UNIT)
        f.ruCategory = std::to_string(f.ruLength);
    else
        f.ruCategory = multi();
    f.acIndex = e.ac.indexOf(f.acText);
    f.dbIndex = e.db.indexOf(f.db);
    f.refIndex = e.ref.indexOf(shortOrMulti(f.ref));
    f.altIndex = e.alt.indexOf(shortOrMulti(f.alt));
    f.ruIndex = e.ru.indexOf(f.ruCategory);
}

void encodeSnp(RecordFeatures& f, const SnpEncoders& e) {
    // Must match the spelling of the list entries: REF A with ALT G gives "A_G", index 3. The AC
    // text "1" with "[0.5]" gives "1_[0.5]", index 1.
    f.refAltInter.assign(f.ref).append(1, '_').append(f.alt);
    f.acMleafInter.assign(f.acText).append(1, '_').append(f.mleafCategory);
    f.acIndex = e.ac.indexOf(f.acText);
    f.dbIndex = e.db.indexOf(f.db);
    f.refIndex = e.ref.indexOf(f.ref);
    f.altIndex = e.alt.indexOf(f.alt);
    f.acMleafIndex = e.acMleafInter.indexOf(f.acMleafInter);
    f.refAltIndex = e.refAltInter.indexOf(f.refAltInter);
}

}  // namespace

SnpEncoders::SnpEncoders()
    : ac(texts(AC_LIST)),
      db(flags()),
      ref(texts(BASE_LIST)),
      alt(texts(SNP_ALT_LIST)),
      refAltInter(texts(SNP_REF_ALT_LIST)),
      acMleafInter(texts(AC_MLEAF_LIST)) {}

IndelEncoders::IndelEncoders()
    : ac(texts(AC_LIST)),
      db(flags()),
      ref(texts(INDEL_ALLELE_LIST)),
      alt(texts(INDEL_ALLELE_LIST)),
      ru(texts(REPEAT_UNIT_LIST)) {}

void encodeFeatures(RecordFeatures& record, const SnpEncoders& snp, const IndelEncoders& indel) {
    // Kinds 1 and 2 share the indel encoders. After mirrorRecord this has to run again, since the
    // ALT index comes from the exchanged text.
    if (record.kind == 0)
        encodeSnp(record, snp);
    else
        encodeIndel(record, indel);
    assembleFeatureRow(record);
}
