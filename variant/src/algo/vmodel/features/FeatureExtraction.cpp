/*
 * Derives the numeric and text features of one VCF record from its alleles, INFO fields and first
 * sample. extractFeatures reads raw values first, replaces missing ones by fixed defaults, and
 * then computes ratios and differences from them. Values that change with the order of the two
 * ALTs are computed in orderedDerived, so that mirrorRecord can exchange the ALTs and recompute
 * them the same way. The target record is reused by callers, so each call overwrites the fields it
 * derives.
 */
#include "algo/vmodel/features/FeatureExtraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/Check.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Integer sums and differences of the features are taken modulo 2^32, as
// 32-bit integers.
int32_t wrapAdd(int32_t a, int32_t b) {
    // Signed overflow is undefined in C++, so the sum is taken unsigned: 2147483647 + 1 gives
    // -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Reads the numbers of one record, naming the record in its failures.
class ValueReader {
public:
    explicit ValueReader(const VCFRecord& record) : record_(record) {}

    // `values`[i] as a double into `out`; false (out untouched) when absent or ".".
    bool real(const VCFRecord::Values* values, size_t i, const char* key, double& out) const {
        if (!values || i >= values->size() || (*values)[i] == ".") return false;
        const std::string& text = (*values)[i];
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // Only a text without a leading number fails; "12abc" reads as 12.
        if (end == text.c_str()) fail(key, text);
        out = v;
        return true;
    }

    // `values`[i] as a decimal integer whose low 32 bits go into `out`.
    bool integer(const VCFRecord::Values* values, size_t i, const char* key, int32_t& out) const {
        if (!values || i >= values->size() || (*values)[i] == ".") return false;
        const std::string& text = (*values)[i];
        char* end = nullptr;
        // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this
        // call's.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str() || errno == ERANGE) fail(key, text);
        // Values beyond 32 bits are cut, not refused: 4294967297 gives 1. Only what overflows 64
        // bits fails.
        out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
        return true;
    }

    // The result of real() can be ignored: on a missing value it leaves v at the default given.
    double realOr(const VCFRecord::Values* values, size_t i, const char* key, double missing) const {
        double v = missing;
        real(values, i, key, v);
        return v;
    }
    int32_t integerOr(const VCFRecord::Values* values, size_t i, const char* key, int32_t missing) const {
        int32_t v = missing;
        integer(values, i, key, v);
        return v;
    }

private:
    [[noreturn]] void fail(const char* key, const std::string& text) const {
        // Record positions count from 0; the message shows them from 1.
        throw RuntimeError(formatText("%s value %s is not a number at %s:%d", key, text.c_str(), record_.chrom.c_str(),
                                      record_.pos + 1));
    }
    const VCFRecord& record_;
};

const VCFRecord::Values* find(const VCFRecord::InfoMap& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Accepts a null map, so a record without the first sample's data reads like one whose keys are
// all missing.
const VCFRecord::Values* find(const VCFRecord::SampleFormat* map, const std::string& key) {
    if (!map) return nullptr;
    const auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

// The values joined by ","; a lone "." (missing) gives the empty text.
void joinText(const VCFRecord::Values* values, std::string& out) {
    out.clear();
    if (!values || (values->size() == 1 && (*values)[0] == ".")) return;
    for (size_t i = 0; i < values->size(); ++i) {
        if (i) out += ',';
        out += (*values)[i];
    }
}

void appendAllele(const VCFRecord::Allele& allele, std::string& out) {
    if (isSymbolicAllele(allele))
        out += alleleText(allele);
    else
        out.append(allele.text, allele.len);
}

// The derived values that depend on the order of the two ALT alleles.
void orderedDerived(RecordFeatures& f) {
    const std::array<int32_t, 6>& pl = f.pl;
    const int32_t hi = std::max({pl[0], pl[1], pl[2]});
    const int32_t lo = std::min({pl[0], pl[1], pl[2]});
    // The median as the sum less the largest and smallest: 30, 0 and 300 give 330 - 300 - 0 = 30.
    // A sum that overflows on the way still ends at the right value, because the wrap cancels out.
    f.plMedian = double(wrapSub(wrapSub(wrapAdd(wrapAdd(pl[0], pl[1]), pl[2]), hi), lo));
    f.plDiffOverDp = f.plMedian / double(wrapAdd(f.dp, 1));
    f.ad12Diff = wrapSub(f.ad[1], f.ad[2]);
    f.pl12DiffRatio = f.plRatio[0] - f.plRatio[1];
    f.pl34DiffRatio = f.plRatio[2] - f.plRatio[3];
    f.pl35DiffRatio = f.plRatio[2] - f.plRatio[4];
    // Divided as doubles, so a depth of 0 gives infinity or NaN and does not trap as an integer
    // division would.
    const double dp = double(f.dp);
    f.pl12DiffDp = double(wrapSub(pl[1], pl[2])) / dp;
    f.pl23DiffDp = double(wrapSub(pl[2], pl[3])) / dp;
    f.pl13DiffDp = double(wrapSub(pl[1], pl[3])) / dp;
    f.pl01Diff = wrapSub(pl[1], pl[0]);
    f.pl02Diff = wrapSub(pl[2], pl[0]);
}

// The single-valued INFO and FORMAT keys, each with its field (one of the
// two), in the order they are read.
struct ScalarKey {
    // Exactly one of the two member pointers is set, and extractFeatures uses it to choose between
    // the real and the integer reader. Both or neither set would break that choice.
    std::string key;
    bool fromSample;
    double RecordFeatures::*real;
    int32_t RecordFeatures::*integer;
};

const std::vector<ScalarKey>& scalarKeys() {
    using R = RecordFeatures;
    // DP occurs twice on purpose: the INFO value goes to dp, the sample's own to sampleDp. The
    // order decides which bad value is reported first.
    static const std::vector<ScalarKey> keys = {
        {"MQRankSum", false, &R::mqRankSum, nullptr},
        {"FS", false, &R::fs, nullptr},
        {"MQ", false, &R::mq, nullptr},
        {"SOR", false, &R::sor, nullptr},
        {"DP", false, nullptr, &R::dp},
        {"QD", false, &R::qd, nullptr},
        {"NBQ", false, &R::nbq, nullptr},
        {"GQ", true, nullptr, &R::gq},
        {"GC", false, &R::gc, nullptr},
        {"DP", true, nullptr, &R::sampleDp},
        {"UDP", false, nullptr, &R::udp},
        {"ReadPosEndDist", false, &R::readPosEndDist, nullptr},
        {"Entropy", false, &R::entropy, nullptr},
    };
    return keys;
}

}  // namespace

void extractFeatures(const VCFRecord& record, const VCFHeader& header, RecordFeatures& f) {
    const ValueReader read(record);
    const VCFRecord::SampleFormat* sample = nullptr;
    if (!header.samples().empty()) {
        const auto it = record.format.find(header.samples()[0]);
        if (it != record.format.end()) sample = &it->second;
    }

    f.ref.clear();
    appendAllele(record.ref, f.ref);
    f.alt.clear();
    bool single = f.ref.size() == 1;
    for (size_t i = 0; i < record.alts.size(); ++i) {
        // Skips the comma about to be added, so the later difference is the length of this allele
        // alone.
        const size_t before = f.alt.size() + (i ? 1 : 0);
        if (i) f.alt += ',';
        appendAllele(record.alts[i], f.alt);
        single = single && f.alt.size() - before == 1;
    }
    // Kind 0 needs REF and every ALT to be one character: A to "C,G" is 0, A to "C,AT" is 1. Kind
    // 2 is decided further down, once ploidy and repeat unit are known.
    f.kind = single ? 0 : 1;

    int32_t ploidy = 0;
    if (const VCFRecord::Values* gt = find(sample, "GT")) {
        for (const std::string& value : *gt)
            ploidy += int32_t(std::count_if(value.begin(), value.end(), [](char c) { return c == '/' || c == '|'; }));
        // Several GT values are joined by ","; the text is empty only when
        // there is one empty value.
        const bool empty = gt->empty() || (gt->size() == 1 && (*gt)[0].empty());
        // Ploidy is the number of separators plus one: "0/1" gives 2 and "1" gives 1. An absent or
        // empty GT gives 0.
        ploidy = empty ? 0 : ploidy + 1;
    }
    f.ploidy = ploidy;

    f.chrom = record.chrom;
    f.pos = record.pos;
    f.qual = record.qual;

    const VCFRecord::InfoMap& info = record.info;
    for (const ScalarKey& k : scalarKeys()) {
        const VCFRecord::Values* values = k.fromSample ? find(sample, k.key) : find(info, k.key);
        if (k.real)
            f.*k.real = read.realOr(values, 0, k.key.c_str(), MISSING_DOUBLE);
        else
            f.*k.integer = read.integerOr(values, 0, k.key.c_str(), MISSING_INT);
    }
    // DB is a flag, so its presence counts and its value is not looked at.
    f.db = info.count("DB") != 0;

    joinText(find(info, "AC"), f.acText);
    const VCFRecord::Values* mleaf = find(info, "MLEAF");
    // The difference of the first two MLEAF values tells the categories apart: "0.5,0.5" gives 0,
    // a single 0.5 gives 0.5 and a single 1.0 gives 1. A missing entry counts as 0, so a record
    // without MLEAF falls into the first category; any difference other than 0 or 0.5 falls into
    // the last.
    const double d = read.realOr(mleaf, 0, "MLEAF", 0.0) - read.realOr(mleaf, 1, "MLEAF", 0.0);
    f.mleafCategory = d == 0 ? "[0.5, 0.5]" : d == 0.5 ? "[0.5]" : "[1.0]";

    joinText(find(info, "RU"), f.ru);
    // Kind 2 marks the records mirrorRecord accepts: diploid indels with exactly two ALTs and a
    // repeat unit. It has to follow the reading of RU and GT.
    if (f.kind == 1 && record.alts.size() == 2 && f.ploidy == 2 && !f.ru.empty()) f.kind = 2;

    const VCFRecord::Values* rpa = find(info, "RPA");
    for (size_t i = 0; i < f.rpa.size(); ++i) f.rpa[i] = read.integerOr(rpa, i, "RPA", 0);
    f.rpa1Diff = wrapSub(f.rpa[1], f.rpa[0]);
    f.rpa2Diff = wrapSub(f.rpa[2], f.rpa[0]);

    const VCFRecord::Values* ad = find(sample, "AD");
    for (size_t i = 0; i < f.ad.size(); ++i) f.ad[i] = read.integerOr(ad, i, "AD", 0);
    const VCFRecord::Values* pl = find(sample, "PL");
    // Absent likelihoods get the missing marker, whereas absent RPA and AD entries above count as
    // 0.
    for (size_t i = 0; i < f.pl.size(); ++i) f.pl[i] = read.integerOr(pl, i, "PL", MISSING_INT);

    // plRatio is shifted by one against pl: plRatio[0] belongs to pl[1] and plRatio[4] to pl[5].
    for (size_t k = 1; k < f.pl.size(); ++k) f.plRatio[k - 1] = double(f.pl[k]) / double(f.pl[0]);
    const double dp = double(f.dp);
    const double dpPlusOne = double(wrapAdd(f.dp, 1));
    // The share of INFO depth not found in the sample, in percent, with 1 added to the divisor:
    // depths 99 and 89 give 10 * 100 / 100 = 10.
    f.dpDiffRatio = double(wrapSub(f.dp, f.sampleDp)) * 100 / dpPlusOne;
    const double ad0PlusOne = double(wrapAdd(f.ad[0], 1));
    f.ad1Ratio = double(wrapAdd(f.ad[1], 1)) / ad0PlusOne;
    f.ad2Ratio = double(wrapAdd(f.ad[2], 1)) / ad0PlusOne;
    // Takes the larger ALT depth, so the value is the same in either ALT order and mirrorRecord
    // leaves it alone.
    f.adDiffDp = double(wrapSub(std::max(f.ad[1], f.ad[2]), f.ad[0])) / dp;
    f.mqByNbq = (f.mq + 1) / (f.nbq + 1);
    f.mqrsByDp = (f.mqRankSum + 1) / dpPlusOne;
    f.udpRatio = dp / double(f.udp);
    f.gqByDp = double(wrapAdd(f.gq, 1)) / dpPlusOne;
    f.udpDiff = wrapSub(f.udp, f.dp);
    // Comes last because it reads dp, ad, pl and plRatio as set above.
    orderedDerived(f);
}

// Exchanges the two ALTs in place; a second call restores the record. The category indices and the
// assembled row are not updated here, so encodeFeatures must follow before the row is used.
bool mirrorRecord(RecordFeatures& f) {
    if (f.kind != 2) return false;
    const size_t comma = f.alt.find(',');
    VARIANT_CHECK(comma != std::string::npos, "a two-ALT indel's alt holds a comma");
    // "A,AT" becomes "AT,A". Both pieces are copied out before alt is assigned.
    f.alt = f.alt.substr(comma + 1) + ',' + f.alt.substr(0, comma);
    std::swap(f.rpa[1], f.rpa[2]);
    std::swap(f.rpa1Diff, f.rpa2Diff);
    std::swap(f.ad[1], f.ad[2]);
    std::swap(f.ad1Ratio, f.ad2Ratio);
    // Genotype order 0/0, 0/1, 1/1, 0/2, 1/2, 2/2: 0/1 <-> 0/2, 1/1 <-> 2/2.
    std::swap(f.pl[1], f.pl[3]);
    std::swap(f.pl[2], f.pl[5]);
    // The ratios follow their likelihoods with the index one lower: pl 1 and 3 are ratios 0 and 2,
    // pl 2 and 5 are ratios 1 and 4. Genotype 1/2 at ratio 3 stays put.
    std::swap(f.plRatio[0], f.plRatio[2]);
    std::swap(f.plRatio[1], f.plRatio[4]);
    // These cannot be swapped pairwise: the median, for one, now covers 0/0, 0/2 and 2/2 in place
    // of 0/0, 0/1 and 1/1.
    orderedDerived(f);
    return true;
}
