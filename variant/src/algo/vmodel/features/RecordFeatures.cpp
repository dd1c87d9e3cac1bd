/*
 * Defines the column names of the model's feature rows and writes a record's fields into such a
 * row. Names and values are kept in step by position alone: makeColumns lays out the base names,
 * GC, DB_present and a kind's extra names, and assembleFeatureRow pushes the values in that same
 * order. The name tables are built once for SNPs and once for the indel kinds, and records point
 * at them. Derived, neighbourhood and category fields have to be filled before the row is
 * assembled, since it copies whatever they hold.
 */
#include "algo/vmodel/features/RecordFeatures.h"

#include <cstddef>

// Columns 0 to 46 match the long initializer list in assembleFeatureRow, 47 to 50 the window
// counts and 51 to 68 the window means. Inserting or moving a name needs the same change there, or
// values would be read under the wrong name.
const std::vector<std::string> baseFeatureNames = {
    "QUAL",
    "MQRankSum",
    "FS",
    "MQ",
    "SOR",
    "DP",
    "QD",
    "NBQ",
    "GQ",
    "Entropy",
    "ReadPosEndDist",
    "AC",
    "DB",
    "REF",
    "ALT",
    "AD_0",
    "AD_2",
    "PL_1",
    "PL_2",
    "PL_3",
    "PL_1_r",
    "PL_5_r",
    "PLdiffOverDP",
    "DPdiffratio",
    "AD_1_r",
    "AD_2_r",
    "AD_diff_DP",
    "PL_12_diff_r",
    "AD_12_diff",
    "PL_12_diff_DP",
    "MQ_by_NBQ",
    "MQRS_by_DP",
    "UDP_r",
    "GQ_by_DP",
    "PL_34_diff_r",
    "PL_35_diff_r",
    "PL_01_diff",
    "PL_02_diff",
    "PL_23_diff_DP",
    "PL_13_diff_DP",
    "mq_prev_diff_r",
    "mq_after_diff_r",
    "pos_dist_mean",
    "mq_diff_mean",
    "qual_prev_diff_r",
    "qual_after_diff_r",
    "UDP_diff",
    "NB_20",
    "NB_100",
    "NB_200",
    "NB_1000",
    "NB_QUAL_MEAN_100",
    "NB_QUAL_MEAN_200",
    "NB_QUAL_MEAN_1000",
    "NB_MQ_MEAN_100",
    "NB_MQ_MEAN_200",
    "NB_MQ_MEAN_1000",
    "NB_NBQ_MEAN_100",
    "NB_NBQ_MEAN_200",
    "NB_NBQ_MEAN_1000",
    "NB_GQ_MEAN_100",
    "NB_GQ_MEAN_200",
    "NB_GQ_MEAN_1000",
    "NB_ReadPosEndDist_MEAN_100",
    "NB_ReadPosEndDist_MEAN_200",
    "NB_ReadPosEndDist_MEAN_1000",
    "NB_AD_diff_DP_MEAN_100",
    "NB_AD_diff_DP_MEAN_200",
    "NB_AD_diff_DP_MEAN_1000",
};

const std::vector<std::string> snpExtraFeatureNames = {"REF_ALT_inter", "AC_MLEAF_inter"};
// The indel row has three more extras, the RPA columns, which a model list can still pick by name.
const std::vector<std::string> indelExtraFeatureNames = {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"};
// Covers both kinds together: an SNP row has no RU, and an indel row has neither REF_ALT_inter nor
// AC_MLEAF_inter.
const std::vector<std::string> categoricalFeatureNames = {
    "AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"};

namespace {

// The 71 shared columns come first, so the first extra name gets index 71: REF_ALT_inter for SNPs,
// RU_A_r for indels.
FeatureColumns makeColumns(const std::vector<std::string>& extra) {
    FeatureColumns columns;
    columns.names = baseFeatureNames;
    columns.names.push_back("GC");
    columns.names.push_back("DB_present");
    columns.names.insert(columns.names.end(), extra.begin(), extra.end());
    for (size_t i = 0; i < columns.names.size(); ++i) columns.columnIndex[columns.names[i]] = static_cast<int>(i);
    return columns;
}

// Built on first use, so the order of static initialisation never matters.
const FeatureColumns& snpColumns() {
    static const FeatureColumns columns = makeColumns(snpExtraFeatureNames);
    return columns;
}

const FeatureColumns& indelColumns() {
    static const FeatureColumns columns =
        makeColumns({"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU", "RPA_0", "RPA_1_d", "RPA_2_d"});
    return columns;
}

// An empty table for records whose columns pointer is still null, so that names and columnIndex
// can return a reference in that case too.
const FeatureColumns& noColumns() {
    static const FeatureColumns columns;
    return columns;
}

}  // namespace

// The reference is to a table that lives until the process ends, not to the record, so it stays
// valid after the record is gone.
const std::vector<std::string>& RecordFeatures::names() const {
    return (columns ? *columns : noColumns()).names;
}

const std::map<std::string, int>& RecordFeatures::columnIndex() const {
    return (columns ? *columns : noColumns()).columnIndex;
}

// Positions in this list are not row columns from 69 on, because GC and DB_present are left out:
// REF_ALT_inter is entry 69 here but column 71 of an SNP row.
std::vector<std::string> defaultFeatureNames(int32_t kind) {
    std::vector<std::string> names = baseFeatureNames;
    const std::vector<std::string>& extra = kind == 0 ? snpExtraFeatureNames : indelExtraFeatureNames;
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
}

void assembleFeatureRow(RecordFeatures& r) {
    std::vector<double>& v = r.values;
    // Clearing first makes a second assembly replace the row instead of lengthening it.
    v.clear();
    v.insert(v.end(), {r.qual,
                       r.mqRankSum,
                       r.fs,
                       r.mq,
                       r.sor,
                       double(r.dp),
                       r.qd,
                       r.nbq,
                       double(r.gq),
                       r.entropy,
                       r.readPosEndDist,
                       double(r.acIndex),
                       double(r.dbIndex),
                       double(r.refIndex),
                       double(r.altIndex),
                       double(r.ad[0]),
                       double(r.ad[2]),
                       double(r.pl[1]),
                       double(r.pl[2]),
                       double(r.pl[3]),
                       r.plRatio[0],
                       r.plRatio[4],
                       r.plDiffOverDp,
                       r.dpDiffRatio,
                       r.ad1Ratio,
                       r.ad2Ratio,
                       r.adDiffDp,
                       r.pl12DiffRatio,
                       double(r.ad12Diff),
                       r.pl12DiffDp,
                       r.mqByNbq,
                       r.mqrsByDp,
                       r.udpRatio,
                       r.gqByDp,
                       r.pl34DiffRatio,
                       r.pl35DiffRatio,
                       double(r.pl01Diff),
                       double(r.pl02Diff),
                       r.pl23DiffDp,
                       r.pl13DiffDp,
                       r.mqPrevDiffRatio,
                       r.mqAfterDiffRatio,
                       r.posDistMean,
                       r.mqDiffMean,
                       r.qualPrevDiffRatio,
                       r.qualAfterDiffRatio,
                       double(r.udpDiff)});
    for (int32_t count : r.nbCount) v.push_back(double(count));
    // For each quantity the three half-widths follow one another, as in the names:
    // NB_QUAL_MEAN_100, _200, _1000, then NB_MQ_MEAN_100.
    for (const std::array<double, 3>* means :
         {&r.nbQualMean, &r.nbMqMean, &r.nbNbqMean, &r.nbGqMean, &r.nbReadPosEndDistMean, &r.nbAdDiffDpMean})
        v.insert(v.end(), means->begin(), means->end());
    v.push_back(r.gc);
    v.push_back(double(r.dbPresent));
    if (r.kind == 0) {
        v.push_back(double(r.refAltIndex));
        v.push_back(double(r.acMleafIndex));
        r.columns = &snpColumns();
    } else {
        // Kinds 1 and 2 both come here and get 79 columns, against 73 for an SNP.
        v.insert(v.end(), r.ruBaseRatio.begin(), r.ruBaseRatio.end());
        v.insert(v.end(), {double(r.ruIndex), double(r.rpa[0]), double(r.rpa1Diff), double(r.rpa2Diff)});
        r.columns = &indelColumns();
    }
}

// Changes the field alone: a row assembled earlier keeps its old DB_present value until it is
// assembled again.
void setDbPresent(std::vector<RecordFeatures>& records, int32_t value) {
    for (RecordFeatures& record : records) record.dbPresent = value;
}
