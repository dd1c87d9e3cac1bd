/*
 * Classifies one VCF record at a time and adds it to a summary and to the records of the samples
 * that carry it. parseGenotypes splits the record into ALT alleles, genotype classes, depths and a
 * type that covers the alleles the genotypes name. countVariantRecord uses these to choose the
 * counters, and the dbSNP flags it is given choose between the known and the novel ones. Counts
 * from several workers are joined with add or addSample, and only then do finalize or
 * finalizeSample fill the derived fields that the row formatters print.
 */
#include "algo/metrics/vc/VariantCallCounts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "readdata/vcf/VcfLineParser.h"

namespace {

// Genotype classes of one sample.
enum GenotypeClass { NO_CALL = 0, HOM_REF = 1, HOM_VAR = 2, HET = 3 };

// Empty pieces are kept, so positions stay meaningful: "A,,T" gives three pieces and an empty text
// gives one empty piece. The pieces are views into `text` and last only as long as it does.
std::vector<std::string_view> splitAt(std::string_view text, const char* separators) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find_first_of(separators, from);
        pieces.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return pieces;
        from = at + 1;
    }
}

// A decimal integer at the start of `piece`; 0 when there is none.
int64_t leadingNumber(std::string_view piece) {
    // A string_view need not end in a zero byte, which strtoll requires, hence the copy.
    const std::string text(piece);
    return strtoll(text.c_str(), nullptr, 10);
}

// Joins the type bits of the considered alleles. With REF A, an ALT of G gives TYPE_SNP, AT gives
// TYPE_INDEL, and both together give 3, which equals neither type. The result is 0 when no
// considered allele differs from REF.
int typeFlags(std::string_view ref, const std::vector<std::string_view>& alts, const std::vector<bool>& considered) {
    int flags = 0;
    for (size_t i = 0; i < alts.size(); ++i) {
        if (!considered[i]) continue;
        const std::string_view a = alts[i];
        if (a == "." || a == ref) continue;
        // Symbolic and breakend alleles must be caught before the length comparisons, which would
        // otherwise take something like <DEL> for an indel.
        if (a.size() >= 3 && ((a.front() == '<' && a.back() == '>') || (a.front() == '.' && a.back() == '.')))
            flags |= TYPE_SYMBOLIC;
        else if (a.find_first_of("[]") != std::string_view::npos)
            flags |= TYPE_SYMBOLIC;
        else if (a.size() == ref.size())
            flags |= ref.size() == 1 ? TYPE_SNP : TYPE_MNP;
        else
            flags |= TYPE_INDEL;
    }
    return flags;
}

// Reads the first two alleles of a genotype. 0|0 is HOM_REF, 1/1 is HOM_VAR, and both 0/1 and 1/2
// are HET because the numbers differ. A half call such as ./1 or a single allele such as 1 does
// not fill all three fields of the scan and is a NO_CALL.
int genotypeClass(std::string_view gt) {
    if (gt.size() >= 3 && gt[0] == '.' && gt[2] == '.' && (gt[1] == '/' || gt[1] == '|')) return NO_CALL;
    const std::string text(gt);
    int a = 0, b = 0;
    char separator = 0;
    if (sscanf(text.c_str(), "%d%c%d", &a, &separator, &b) != 3 || (separator != '/' && separator != '|'))
        return NO_CALL;
    if (a != b) return HET;
    return a == 0 ? HOM_REF : HOM_VAR;
}

bool isTransition(std::string_view ref, std::string_view alt) {
    return (ref == "A" && alt == "G") || (ref == "G" && alt == "A") || (ref == "C" && alt == "T") ||
           (ref == "T" && alt == "C");
}

// The parsed form of one record. `alts` points into the record's own text, so this must not
// outlive the record.
struct Genotypes {
    std::vector<std::string_view> alts;
    std::vector<int> classes;  // one per sample column holding a GT
    std::vector<std::vector<int64_t>> depths;
    int type = 0;
};

Genotypes parseGenotypes(const VcfEvent& record, size_t samples) {
    Genotypes g;
    const std::string_view ref(record.column(VcfEvent::REF), record.columnLength(VcfEvent::REF));
    g.alts = splitAt(std::string_view(record.column(VcfEvent::ALT), record.columnLength(VcfEvent::ALT)), ",");
    bool hasGt = false;
    for (VcfFieldIterator it(record, 0); it.valid(); it.next())
        hasGt = hasGt || std::string_view(it.key, size_t(it.keyLength)) == "GT";
    // Without a GT field all alleles are considered; with one, an allele starts as ignored until a
    // genotype names it. For ALT G,AT and a lone sample 0/1, only G sets the type, yet `alts`
    // still holds two entries.
    std::vector<bool> considered(g.alts.size(), !hasGt);
    // The single 0 stands for a sample without AD; having fewer than two entries, it is later left
    // out of the depth sums.
    g.depths.assign(samples, std::vector<int64_t>{0});
    for (size_t i = 0; i < samples; ++i) {
        for (VcfFieldIterator it(record, int32_t(i)); it.valid(); it.next()) {
            const std::string_view key(it.key, size_t(it.keyLength));
            const std::string_view value(it.value ? it.value : "", size_t(it.valueLength));
            if (key == "GT") {
                for (std::string_view piece : splitAt(value, "/|")) {
                    // Allele numbers start at 1 for the first ALT. A "." reads as 0, like REF, and
                    // numbers beyond the ALT list are ignored.
                    const int64_t allele = leadingNumber(piece);
                    if (allele >= 1 && size_t(allele) <= g.alts.size()) considered[size_t(allele - 1)] = true;
                }
                g.classes.push_back(genotypeClass(value));
            } else if (key == "AD") {
                std::vector<int64_t>& depth = g.depths[i];
                depth.clear();
                for (std::string_view piece : splitAt(value, ",")) depth.push_back(leadingNumber(piece));
            }
        }
    }
    g.type = typeFlags(ref, g.alts, considered);
    return g;
}

void appendInteger(std::string& row, int64_t v) {
    row += '\t';
    row += std::to_string(v);
}

void appendDouble(std::string& row, double v) {
    char text[48];
    // %g keeps six significant digits and drops trailing zeros, so a counter held as a double
    // prints 3.0 as 3.
    snprintf(text, sizeof text, "\t%g", v);
    row += text;
}

// The twenty shared columns, each after a tab.
std::string sharedColumns(const VariantCallCounts& c) {
    std::string row;
    appendInteger(row, c.totalSnps);
    appendInteger(row, c.numInDbSnp);
    appendInteger(row, c.novelSnps);
    appendInteger(row, c.filteredSnps);
    appendDouble(row, double(c.pctDbSnp));
    appendDouble(row, c.dbsnpTiTv);
    appendDouble(row, c.novelTiTv);
    appendInteger(row, c.totalIndels);
    appendInteger(row, c.novelIndels);
    appendInteger(row, c.filteredIndels);
    appendDouble(row, double(c.pctDbSnpIndels));
    appendInteger(row, c.numInDbSnpIndels);
    appendDouble(row, c.dbsnpInsDelRatio);
    appendDouble(row, c.novelInsDelRatio);
    appendDouble(row, c.totalMultiallelicSnps);
    appendDouble(row, c.numInDbSnpMultiallelic);
    appendDouble(row, c.totalComplexIndels);
    appendDouble(row, c.numInDbSnpComplexIndels);
    appendDouble(row, c.snpReferenceBias);
    appendInteger(row, c.numSingletons);
    return row;
}

// A zero denominator gives 0, so three transitions without a transversion print a ratio of 0.
double countRatio(int64_t a, int64_t b) {
    return b > 0 ? double(a) / double(b) : 0;
}

}  // namespace

// The column order must match sharedColumns, which writes the values without names.
const char* const VARIANT_SUMMARY_HEADER =
    "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
    "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\t"
    "NOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t"
    "NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS";

const char* const VARIANT_DETAIL_HEADER =
    "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\tTOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\t"
    "NOVEL_TITV\tTOTAL_INDELS\tNOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\t"
    "DBSNP_INS_DEL_RATIO\tNOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\t"
    "TOTAL_COMPLEX_INDELS\tNUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS";

// Derived fields are left alone, so finalize has to run after the last add. A new raw counter must
// be added here too, or the counts of the merged shards are lost.
void VariantCallCounts::add(const VariantCallCounts& o) {
    totalSnps += o.totalSnps, numInDbSnp += o.numInDbSnp, filteredSnps += o.filteredSnps;
    totalIndels += o.totalIndels, filteredIndels += o.filteredIndels, numInDbSnpIndels += o.numInDbSnpIndels;
    totalMultiallelicSnps += o.totalMultiallelicSnps, numInDbSnpMultiallelic += o.numInDbSnpMultiallelic;
    totalComplexIndels += o.totalComplexIndels, numInDbSnpComplexIndels += o.numInDbSnpComplexIndels;
    numSingletons += o.numSingletons;
    refDepth += o.refDepth, altDepth += o.altDepth;
    novelDeletions += o.novelDeletions, novelInsertions += o.novelInsertions;
    novelTransitions += o.novelTransitions, novelTransversions += o.novelTransversions;
    dbsnpDeletions += o.dbsnpDeletions, dbsnpInsertions += o.dbsnpInsertions;
    dbsnpTransitions += o.dbsnpTransitions, dbsnpTransversions += o.dbsnpTransversions;
}

void VariantCallCounts::addSample(const VariantCallCounts& o) {
    add(o);
    hetCount += o.hetCount;
    homVarCount += o.homVarCount;
}

void VariantCallCounts::finalize() {
    novelSnps = totalSnps - numInDbSnp;
    // A fraction, not a percentage: 8 of 10 SNPs in dbSNP give 0.8, with 2 novel.
    pctDbSnp = totalSnps > 0 ? float(numInDbSnp) / float(totalSnps) : 0.0f;
    dbsnpTiTv = countRatio(dbsnpTransitions, dbsnpTransversions);
    novelTiTv = countRatio(novelTransitions, novelTransversions);
    novelIndels = totalIndels - numInDbSnpIndels;
    pctDbSnpIndels = totalIndels > 0 ? float(double(numInDbSnpIndels) / double(totalIndels)) : 0.0f;
    dbsnpInsDelRatio = countRatio(dbsnpInsertions, dbsnpDeletions);
    novelInsDelRatio = countRatio(novelInsertions, novelDeletions);
    // The reference share of the reads at het sites: depths of 12 and 9 give 12 / 21, about 0.571.
    snpReferenceBias = countRatio(refDepth, refDepth + altDepth);
}

void VariantCallCounts::finalizeSample() {
    finalize();
    hetHomVarRatio = countRatio(hetCount, homVarCount);
}

// There are no genotypes to pick alleles from here, so all ALT alleles count towards the type.
int dbsnpRecordType(const VcfEvent& record) {
    const std::string_view ref(record.column(VcfEvent::REF), record.columnLength(VcfEvent::REF));
    const auto alts = splitAt(std::string_view(record.column(VcfEvent::ALT), record.columnLength(VcfEvent::ALT)), ",");
    return typeFlags(ref, alts, std::vector<bool>(alts.size(), true));
}

// Each record goes through exits in a fixed order: nothing to classify, all samples hom-ref, then
// filtered. What remains updates the genotype and singleton counts first and the type-specific
// counters last.
void countVariantRecord(const VcfEvent& record, bool inDbSnp, bool indelInDbSnp, VariantCallCounts& summary,
                        std::vector<VariantCallCounts>& perSample) {
    const Genotypes g = parseGenotypes(record, perSample.size());
    if (g.type == 0 || g.classes.empty()) return;
    bool allHomRef = true;
    int copies = 0;
    size_t singleton = 0;
    for (size_t i = 0; i < g.classes.size(); ++i) {
        allHomRef = allHomRef && g.classes[i] == HOM_REF;
        // Counts carried ALT copies, one for a het and two for a hom-var. The sum is 1 only when
        // exactly one sample is het and no other sample carries the variant, and `singleton` then
        // holds that sample's index.
        copies += g.classes[i] == HET ? 1 : g.classes[i] == HOM_VAR ? 2 : 0;
        if (g.classes[i] == HET) singleton = i;
    }
    if (allHomRef) return;
    // Adds to the summary and to every carrier's record.
    const auto count = [&](auto field, auto amount) {
        summary.*field += amount;
        for (size_t i = 0; i < g.classes.size() && i < perSample.size(); ++i)
            if (g.classes[i] == HET || g.classes[i] == HOM_VAR) perSample[i].*field += amount;
    };
    // Equality, not a bit test: records of mixed, MNP or symbolic type are neither, so they reach
    // no SNP or indel counter.
    const bool snp = g.type == TYPE_SNP, indel = g.type == TYPE_INDEL;
    const std::string_view filter(record.column(VcfEvent::FILTER), record.columnLength(VcfEvent::FILTER));
    // A filtered record adds to the filtered counters alone and stays out of the totals, het
    // counts and singletons.
    if (filter != "PASS" && filter != ".") {
        if (snp) count(&VariantCallCounts::filteredSnps, 1);
        if (indel) count(&VariantCallCounts::filteredIndels, 1);
        return;
    }
    // Done for passing records of whatever type, so the het / hom-var ratio also covers MNPs and
    // mixed records. The summary has no part in it.
    for (size_t i = 0; i < g.classes.size() && i < perSample.size(); ++i) {
        if (g.classes[i] == HET) ++perSample[i].hetCount;
        if (g.classes[i] == HOM_VAR) ++perSample[i].homVarCount;
    }
    if (copies == 1) {
        ++summary.numSingletons;
        if (singleton < perSample.size()) ++perSample[singleton].numSingletons;
    }
    const std::string_view ref(record.column(VcfEvent::REF), record.columnLength(VcfEvent::REF));
    const std::string_view alt0 = g.alts.empty() ? std::string_view() : g.alts.front();
    // The number of ALT alleles listed decides here, not the number carried: a SNP record with ALT
    // G,T is multi-allelic even if no sample has T.
    if (snp && g.alts.size() == 1) {
        count(&VariantCallCounts::totalSnps, 1);
        const bool transition = isTransition(ref, alt0);
        if (inDbSnp) {
            count(&VariantCallCounts::numInDbSnp, 1);
            count(transition ? &VariantCallCounts::dbsnpTransitions : &VariantCallCounts::dbsnpTransversions, 1);
        } else {
            count(transition ? &VariantCallCounts::novelTransitions : &VariantCallCounts::novelTransversions, 1);
        }
        for (size_t i = 0; i < g.classes.size() && i < perSample.size(); ++i) {
            // Only het samples are expected to show both alleles, so only their depths say
            // something about reference bias. Two AD values are needed, REF first and then the
            // ALT.
            if (g.classes[i] != HET || g.depths[i].size() < 2) continue;
            for (VariantCallCounts* c : {&summary, &perSample[i]}) {
                c->refDepth += g.depths[i][0];
                c->altDepth += g.depths[i][1];
            }
        }
    } else if (snp) {
        count(&VariantCallCounts::totalMultiallelicSnps, 1.0);
        if (inDbSnp) count(&VariantCallCounts::numInDbSnpMultiallelic, 1.0);
    } else if (indel) {
        // Simple means one ALT that shares its first base with REF, and one of the two being just
        // that base. A to ATG is a simple insertion and ATG to A a simple deletion, while ATG to
        // AC is complex.
        const bool simple = g.alts.size() == 1 && !ref.empty() && !alt0.empty() && ref[0] == alt0[0] &&
                            (ref.size() == 1 || alt0.size() == 1);
        if (simple) {
            const bool insertion = ref.size() == 1;
            count(&VariantCallCounts::totalIndels, 1);
            if (indelInDbSnp) {
                count(&VariantCallCounts::numInDbSnpIndels, 1);
                count(insertion ? &VariantCallCounts::dbsnpInsertions : &VariantCallCounts::dbsnpDeletions, 1);
            } else {
                count(insertion ? &VariantCallCounts::novelInsertions : &VariantCallCounts::novelDeletions, 1);
            }
        } else {
            count(&VariantCallCounts::totalComplexIndels, 1.0);
            if (indelInDbSnp) count(&VariantCallCounts::numInDbSnpComplexIndels, 1.0);
        }
    }
}

// sharedColumns puts a tab before each value; the first is cut off here because no column precedes
// it.
std::string formatSummaryRow(const VariantCallCounts& counts) {
    return sharedColumns(counts).substr(1);
}

// The leading tab of the shared columns separates them from the ratio, so no extra separator is
// added.
std::string formatDetailRow(const VariantCallCounts& counts, const std::string& sample) {
    std::string row = sample;
    appendDouble(row, counts.hetHomVarRatio);
    return row + sharedColumns(counts);
}
