// The feature record of one VCF record for the variant model: the raw
// annotations, the derived values, the neighbourhood values and the category
// indices, and the row a model reads (values by column, with the column
// names). The names are a file format: model files list them per model.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The value of a feature the record does not give.
inline constexpr int32_t MISSING_INT = -999;
inline constexpr double MISSING_DOUBLE = -999.0;

// The column names of one record kind and their positions, built once per
// process; every record of that kind points at the same table.
struct FeatureColumns {
    std::vector<std::string> names;
    std::map<std::string, int> columnIndex;
};

struct RecordFeatures {
    int32_t dbPresent = 0;  // the input's header defines INFO DB
    int32_t label = -1;     // training class; negative: none
    int32_t kind = 0;       // 0 SNP, 1 INDEL, 2 INDEL with two ALTs, ploidy 2 and a repeat unit
    int32_t ploidy = 0;     // alleles in the first sample's GT
    std::string chrom;
    int32_t pos = 0;  // 0-based
    double qual = 0;  // NaN when missing
    double mqRankSum = 0, fs = 0, mq = 0, sor = 0;
    int32_t dp = 0;
    double qd = 0, nbq = 0;
    int32_t gq = 0;
    int32_t sampleDp = 0;
    int32_t udp = 0;
    bool db = false;
    double readPosEndDist = 0, entropy = 0;
    std::string acText;
    std::string mleafCategory;
    std::string ref, alt;    // alt: the ALT texts joined by ","
    std::string ru;          // the repeat unit as written
    std::string ruCategory;  // its category (indels), kept apart so a second encoding repeats the first
    std::string refAltInter, acMleafInter;
    std::array<int32_t, 3> ad{};
    std::array<int32_t, 6> pl{};
    std::array<double, 5> plRatio{};  // pl[k] / pl[0], k = 1..5
    double plMedian = 0;
    double plDiffOverDp = 0, dpDiffRatio = 0, ad1Ratio = 0, ad2Ratio = 0, adDiffDp = 0, pl12DiffRatio = 0,
           pl12DiffDp = 0, pl23DiffDp = 0, pl13DiffDp = 0;
    int32_t ad12Diff = 0;
    double mqByNbq = 0, mqrsByDp = 0, udpRatio = 0, gqByDp = 0, pl34DiffRatio = 0, pl35DiffRatio = 0;
    int32_t pl01Diff = 0, pl02Diff = 0, udpDiff = 0;
    double mqPrevDiffRatio = 0, mqAfterDiffRatio = 0, posDistMean = 0, mqDiffMean = 0, qualPrevDiffRatio = 0,
           qualAfterDiffRatio = 0;
    std::array<int32_t, 4> nbCount{};  // half-widths 20, 100, 200, 1000
    // Window means for the half-widths 100, 200, 1000.
    std::array<double, 3> nbQualMean{}, nbMqMean{}, nbNbqMean{}, nbGqMean{}, nbReadPosEndDistMean{}, nbAdDiffDpMean{};
    int32_t ruLength = 0;
    std::array<double, 4> ruBaseRatio{};  // A, C, G, T
    std::array<int32_t, 3> rpa{};
    int32_t rpa1Diff = 0, rpa2Diff = 0;
    int32_t acIndex = 0, dbIndex = 0, refIndex = 0, altIndex = 0, acMleafIndex = 0, refAltIndex = 0, ruIndex = 0;
    double gc = 0;

    // The row, by column; `columns` names them (null until the first
    // assembly). Both are rebuilt by assembleFeatureRow.
    std::vector<double> values;
    const FeatureColumns* columns = nullptr;

    // The column names in column order (empty before the first assembly).
    const std::vector<std::string>& names() const;
    // Column name -> position in `values` (empty before the first assembly).
    const std::map<std::string, int>& columnIndex() const;
};

// Base columns 0 to 68 ("GC" and "DB_present" are columns 69 and 70 but not
// in this list), the extra columns of a model's default SNP and INDEL lists,
// and the columns whose values are categories or flags.
extern const std::vector<std::string> baseFeatureNames;
extern const std::vector<std::string> snpExtraFeatureNames;
extern const std::vector<std::string> indelExtraFeatureNames;
extern const std::vector<std::string> categoricalFeatureNames;

// A model's default feature list: baseFeatureNames then the kind's extra
// names (71 for SNPs, kind 0; 74 for INDELs).
std::vector<std::string> defaultFeatureNames(int32_t kind);

// Fills `values` with the 71 base columns and the kind's extra columns (2
// for SNPs, 8 for INDELs) and points `columns` at the kind's names.
void assembleFeatureRow(RecordFeatures& record);

// Stores `value` in dbPresent of every record of `records`.
void setDbPresent(std::vector<RecordFeatures>& records, int32_t value);
