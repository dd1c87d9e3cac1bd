/*
 * Turns single annotations of a VCF record into hard verdicts: 1.0 for a failing allele, 0.0 for a
 * passing one. The filters follow one path: bindOptions ties option names to an Options struct,
 * the constructor copies the values into members, and predict compares a record's field with them.
 * Site-level filters reach one verdict and repeat it, while allele-level filters judge the entries
 * of the field one by one. An empty result means no opinion, which differs from a list of zeros.
 */
#include "algo/onco/filter/plugins/ThresholdFilters.h"

#include <cstdlib>

#include "algo/onco/filter/RecordValues.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// The list is sized by the record's ALTs, not by the annotation: a failing site with two ALTs
// gives {1.0, 1.0}. A record without ALTs gives an empty list, the same as no opinion.
std::vector<double> sameForEveryAlt(const VCFRecord& record, bool fails) {
    return std::vector<double>(record.alts.size(), fails ? 1.0 : 0.0);
}

}  // namespace

const char* const BaseQualityTNFilter::DESCRIPTION = "Median Base Quality Filter";
// The header declares this array without a size, so the entry with the null name marks its end and
// has to stay last. The default in the help text is typed by hand; the working one is the
// initializer in Options, so change both together.
const AlgoOption BaseQualityTNFilter::OPTIONS[] = {
    {"min_median_base_qual", required_argument, 0, "Minimum median base quality (default: 20)"},
    {nullptr, 0, 0, nullptr},
};

void BaseQualityTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "min_median_base_qual", options.minMedianBaseQual, 0, 255);
}

BaseQualityTNFilter::BaseQualityTNFilter(const Options& options, const TNFilterContext&, std::string key)
    : CopyableTNFilter(std::move(key)), minMedianBaseQual_(options.minMedianBaseQual) {}

std::vector<double> BaseQualityTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const RecordNumbers<double> mbqValues(record, "MBQ");
    const std::vector<double>& mbq = mbqValues.list();
    // MBQ holds the REF value first, so fewer than two values leave no ALT to judge.
    if (mbq.size() < 2) return {};
    std::vector<double> probabilities;
    // The comparison is strict, so the limit itself passes: with a limit of 20, MBQ 35,18,20 skips
    // the REF's 35 and gives {1.0, 0.0}.
    for (size_t i = 1; i < mbq.size(); ++i) probabilities.push_back(mbq[i] < minMedianBaseQual_ ? 1.0 : 0.0);
    return probabilities;
}

void BaseQualityTNFilter::headerLines(VCFHeader& header) const {
    // The inner quotes belong to the text, because the Description of a VCF FILTER line is a
    // quoted string.
    addFilterLine(header, "\"alt median base quality\"");
}

const char* const FragmentLengthTNFilter::DESCRIPTION = "Median Fragment Length Difference Filter";
const AlgoOption FragmentLengthTNFilter::OPTIONS[] = {
    {"max_mfrl_diff", required_argument, 0, "Maximum median fragment length difference (default: 10000)"},
    {nullptr, 0, 0, nullptr},
};

void FragmentLengthTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "max_mfrl_diff", options.maxMfrlDiff, 0, INT_NO_UPPER_BOUND);
}

FragmentLengthTNFilter::FragmentLengthTNFilter(const Options& options, const TNFilterContext&,
                                               std::string key)
    : CopyableTNFilter(std::move(key)),
      maxMfrlDiff_(options.maxMfrlDiff) {}

std::vector<double> FragmentLengthTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const RecordNumbers<int> mfrlValues(record, "MFRL");
    const std::vector<int>& mfrl = mfrlValues.list();
    // An absent field is no opinion, but a lone value is a malformed record: without this order of
    // the two tests, a record lacking MFRL would throw.
    if (mfrl.empty()) return {};
    if (mfrl.size() < 2) throw InvalidArgument(inconsistentFieldsText(record));
    // Widening before the subtraction keeps two extreme int values from overflowing. MFRL
    // 300,11000 gives 10700, above the default 10000, so the site fails. Only the first two
    // entries are compared, whatever the number of ALTs.
    const long long difference = std::llabs(static_cast<long long>(mfrl[1]) - mfrl[0]);
    return sameForEveryAlt(record, difference > maxMfrlDiff_);
}

void FragmentLengthTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"abs(ref - alt) median fragment length\"");
}

const char* const MappingQualityTNFilter::DESCRIPTION = "Median Mapping Quality Filter";
const AlgoOption MappingQualityTNFilter::OPTIONS[] = {
    {"min_median_map_qual", required_argument, 0, "Minimum median mapping quality (default: 30)"},
    {"long_indel_length", required_argument, 0,
     "Indels longer than this value will use reference \nmapping quality (default: 5)"},
    {nullptr, 0, 0, nullptr},
};

void MappingQualityTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "min_median_map_qual", options.minMedianMapQual, 0, 255);
    bindTNFilterOption(table, "long_indel_length", options.longIndelLength, 0, INT_NO_UPPER_BOUND);
}

MappingQualityTNFilter::MappingQualityTNFilter(const Options& options, const TNFilterContext&,
                                               std::string key)
    : CopyableTNFilter(std::move(key)),
      minMedianMapQual_(options.minMedianMapQual),
      longIndelLength_(options.longIndelLength) {}

// Only insertions can be long: a deletion's length difference is negative.
std::vector<double> MappingQualityTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const RecordNumbers<double> mmqValues(record, "MMQ");
    const std::vector<double>& mmq = mmqValues.list();
    if (mmq.size() < 2) return {};
    // Entry j of MMQ belongs to alts[j - 1], so this test keeps the loop inside the ALT list:
    // three values with a single ALT throw here before alts[1] is touched. A shorter MMQ list is
    // accepted and gives a shorter result.
    if (mmq.size() - 1 > record.alts.size()) throw InvalidArgument(inconsistentFieldsText(record));
    const long long refLength = record.ref.len;
    std::vector<double> probabilities;
    for (size_t j = 1; j < mmq.size(); ++j) {
        const VCFRecord::Allele& alt = record.alts[j - 1];
        // A symbolic ALT has no sequence length to compare with the REF. It still gets an entry,
        // since skipping it would shift the verdicts of later ALTs by one.
        if (isSymbolicAllele(alt)) {
            probabilities.push_back(0.0);
            continue;
        }
        const long long lengthDifference = static_cast<long long>(alt.len) - refLength;
        // A difference equal to the limit already counts as long. With the default 5, REF length 1
        // and ALT length 6 give 5, so the REF's value mmq[0] is judged in place of the ALT's; ALT
        // length 5 gives 4 and uses mmq[j]. A limit of 0 would send substitutions of equal length
        // to mmq[0] as well.
        const double used = lengthDifference >= longIndelLength_ ? mmq[0] : mmq[j];
        probabilities.push_back(used < minMedianMapQual_ ? 1.0 : 0.0);
    }
    return probabilities;
}

void MappingQualityTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"ref - alt median mapping quality\"");
}

const char* const AlleleFractionTNFilter::DESCRIPTION = "Low Allele Fraction Filter";
const AlgoOption AlleleFractionTNFilter::OPTIONS[] = {
    {"min_tumor_af", required_argument, 0, "Minimum tumor allele fraction (default: 0)"},
    {nullptr, 0, 0, nullptr},
};

void AlleleFractionTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    // The bounds 0 and 1 fit a fraction, so 5 percent is given as 0.05.
    bindTNFilterOption(table, "min_tumor_af", options.minTumorAf, 0, 1);
}

AlleleFractionTNFilter::AlleleFractionTNFilter(const Options& options, const TNFilterContext& context,
                                               std::string key)
    : CopyableTNFilter(std::move(key)),
      minTumorAf_(options.minTumorAf),
      tumorSample_(context.tumorSample) {}

std::vector<double> AlleleFractionTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    // AF is read from the tumor sample's FORMAT column, not from INFO, hence the sample name kept
    // from the context. The empty fallback stands for no opinion.
    std::vector<double> probabilities = formatDoubles(record, tumorSample_, "AF", {});
    // The fractions are overwritten in place by their verdicts, so the result has one entry per AF
    // value. With the default limit of 0 no fraction is below it and nothing fails; with 0.05, AF
    // 0.03,0.2 becomes {1.0, 0.0}.
    for (double& value : probabilities) value = value < minTumorAf_ ? 1.0 : 0.0;
    return probabilities;
}

void AlleleFractionTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Allele fraction is below specified threshold\"");
}

const char* const ReadPositionTNFilter::DESCRIPTION = "Median Read Position Filter";
const AlgoOption ReadPositionTNFilter::OPTIONS[] = {
    {"min_median_pos", required_argument, 0, "Minimum median distance to the end of the read (default: 1)"},
    {nullptr, 0, 0, nullptr},
};

void ReadPositionTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "min_median_pos", options.minMedianPos, 0, INT_NO_UPPER_BOUND);
}

ReadPositionTNFilter::ReadPositionTNFilter(const Options& options, const TNFilterContext&, std::string key)
    : CopyableTNFilter(std::move(key)), minMedianPos_(options.minMedianPos) {}

// A position of -1 or less means the caller had none; it never fails.
std::vector<double> ReadPositionTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    std::vector<double> probabilities;
    const RecordNumbers<int> values(record, "MPOS");
    // Unlike MBQ and MMQ, this list is read from its first entry, without a REF value to skip. An
    // absent MPOS runs the loop zero times and returns an empty list.
    for (int value : values.list()) {
        // With the default limit of 1 only a median of 0 fails: MPOS 0,1,-1 gives {1.0, 0.0, 0.0}.
        probabilities.push_back(value > -1 && value < minMedianPos_ ? 1.0 : 0.0);
    }
    return probabilities;
}

void ReadPositionTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"median distance of alt variants from end of reads\"");
}

const char* const MultiAllelicFilter::DESCRIPTION = "Multi-Allelic Filter";
const AlgoOption MultiAllelicFilter::OPTIONS[] = {
    {"max_alt_count", required_argument, 0, "Maximum number of ALT alleles at a given site (default: 1)"},
    {nullptr, 0, 0, nullptr},
};

void MultiAllelicFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "max_alt_count", options.maxAltCount, 1, INT_NO_UPPER_BOUND);
}

MultiAllelicFilter::MultiAllelicFilter(const Options& options, const TNFilterContext&, std::string key)
    : CopyableTNFilter(std::move(key)), maxAltCount_(options.maxAltCount) {}

std::vector<double> MultiAllelicFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const RecordNumbers<double> tlodValues(record, "TLOD");
    const std::vector<double>& tlod = tlodValues.list();
    int strong = 0;
    // Counts the ALTs with strong tumor evidence, so weak extra alleles don't make a site
    // multiallelic. A value equal to the threshold is not counted.
    for (double value : tlod) strong += value > tumorLodThreshold_ ? 1 : 0;
    // The whole site shares the verdict, strong and weak ALTs alike: TLOD 6.3,4.0,1.0 has two
    // values above 2.17, more than the default 1, and gives {1.0, 1.0, 1.0}. The size follows
    // TLOD, so a missing TLOD yields an empty list.
    return std::vector<double>(tlod.size(), strong > maxAltCount_ ? 1.0 : 0.0);
}

void MultiAllelicFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Site filtered because too many alt alleles pass tumor LOD\"");
}

const char* const ClusteredEventsTNFilter::DESCRIPTION = "Clustered Events Filter";
const AlgoOption ClusteredEventsTNFilter::OPTIONS[] = {
    {"max_event_count", required_argument, 0, "Maximum number of events in active region (default: 2)"},
    {nullptr, 0, 0, nullptr},
};

void ClusteredEventsTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "max_event_count", options.maxEventCount, 1, INT_NO_UPPER_BOUND);
}

ClusteredEventsTNFilter::ClusteredEventsTNFilter(const Options& options, const TNFilterContext&,
                                                 std::string key)
    : CopyableTNFilter(std::move(key)),
      maxEventCount_(options.maxEventCount) {}

std::vector<double> ClusteredEventsTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const RecordNumbers<int> eventsValues(record, "ECNT");
    const std::vector<int>& events = eventsValues.list();
    // Guards events[0] below, the one entry this filter reads.
    if (events.empty()) return {};
    // The maximum itself passes: with the default 2, ECNT 2 gives zeros and ECNT 3 gives ones for
    // all ALTs.
    return sameForEveryAlt(record, events[0] > maxEventCount_);
}

void ClusteredEventsTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Clustered events observed in the tumor\"");
}
