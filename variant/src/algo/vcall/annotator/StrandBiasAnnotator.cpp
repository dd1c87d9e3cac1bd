/*
 * Builds 2x2 strand tables (REF or ALT by forward or reverse) and turns them into FS and SOR.
 * annotate takes one of three sources: the pileup for a plain SNP, the reads with their allele
 * likelihoods, or, with neither, the SB and AS_SB_TABLE values already in the record. Each source
 * fills one table per sample, which SiteTables pools under a minimum count, and writeScores then
 * writes the site scores. addHeaders must run before annotate, since it swaps the enabled keys
 * between the gvcf and the final form.
 */
#include "algo/vcall/annotator/StrandBiasAnnotator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/annotator/FisherExactTest.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/annotator/SiteSupport.h"
#include "base/StringUtils.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

const AnnotationDef StrandBiasAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {ANNOTATION_INFO, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {ANNOTATION_INFO, "AS_FS", "A", "Float",
     "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {ANNOTATION_INFO, "AS_SOR", "A", "Float",
     "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {ANNOTATION_INFO, "AS_SB_TABLE", "1", "String", "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {ANNOTATION_FORMAT, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\""},
    {ANNOTATION_FORMAT, "SAC", ".", "Integer",
     "\"Number of reads on the forward and reverse strand supporting each allele (including reference)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

double fisherStrand(int32_t cap, const int32_t table[4]) {
    // The test gets a copy, so the caller's table stays as it was.
    int32_t scratch[4] = {table[0], table[1], table[2], table[3]};
    const FisherResult r = fisherExactTest(cap, scratch, false);
    // p = 0.001 gives 30. The clamp also turns the -0.0 of p = 1, or a tiny negative from
    // rounding, into plain 0.
    return std::max(0.0, -10.0 * std::log10(r.p));
}

double strandOddsRatio(const int32_t table[4]) {
    // The added one keeps every divisor above zero: an empty table gives r = 1 and ln 2 = 0.693.
    const double rf = table[0] + 1.0, rr = table[1] + 1.0, af = table[2] + 1.0, ar = table[3] + 1.0;
    const double r = (rf * ar) / (rr * af);
    // Table 10, 10, 10, 0 becomes 11, 11, 11, 1: r = 1/11, r + 1/r = 11.09, the REF ratio is 1 and
    // the ALT ratio 1/11, so the result is ln 122 = 4.80. Using r + 1/r makes the score the same
    // whichever strand is favoured.
    return std::log((r + 1 / r) * (std::min(rf, rr) / std::max(rf, rr)) / (std::min(af, ar) / std::max(af, ar)));
}

namespace {

struct Table {
    int32_t cells[4] = {0, 0, 0, 0};
    // Summed in 64 bits, since cells read from a record may each be as large as INT32_MAX.
    int64_t total() const { return int64_t(cells[0]) + cells[1] + cells[2] + cells[3]; }
    void add(const Table& other) {
        for (int k = 0; k < 4; ++k) cells[k] += other.cells[k];
    }
};

// The site's tables: SOR from samples with any read, FS from samples with
// at least three.
struct SiteTables {
    Table sor, fs;
    void addSample(const Table& t) {
        if (t.total() > 0) sor.add(t);
        if (t.total() >= 3) fs.add(t);
    }
};

int strandOf(const Read& read) {
    // 0x10 is the SAM flag bit for a reverse-strand alignment. The result is the column of a
    // table: 0 forward, 1 reverse.
    return (read.flag & 0x10) ? 1 : 0;
}

void writeScores(const Annotator& annotator, VCFRecord& record, double p, const Table& sorTable) {
    annotator.setInfo(record, "FS", "%.3f", std::max(0.0, -10.0 * std::log10(p)));
    annotator.setInfo(record, "SOR", "%.3f", strandOddsRatio(sorTable.cells));
}

double twoSided(int32_t cap, const Table& t) {
    Table scratch = t;
    return fisherExactTest(cap, scratch.cells, false).p;
}

// The AS_FS and AS_SOR of each kept ALT column from per-column pairs
// (forward, reverse; REF first).
void alleleScores(const Annotator& annotator, VCFRecord& record, int32_t cap, const std::vector<int32_t>& pairs,
                  const std::vector<int32_t>& kept) {
    // Starts at 1 because kept[0] is the REF column.
    for (size_t j = 1; j < kept.size(); ++j) {
        const size_t col = size_t(kept[j]);
        // Pairs parsed from a record can be fewer than the columns. Columns ascend, so once one is
        // out of range the later ones are too; passing this check also proves that the REF pair
        // exists.
        if (2 * col + 1 >= pairs.size()) break;
        const int32_t t[4] = {pairs[0], pairs[1], pairs[2 * col], pairs[2 * col + 1]};
        annotator.setInfo(record, "AS_FS", "%.3f", fisherStrand(cap, t));
        annotator.setInfo(record, "AS_SOR", "%.3f", strandOddsRatio(t));
    }
}

}  // namespace

std::unique_ptr<Annotator::RawData> StrandBiasAnnotator::createRawData(const std::string& key) {
    if (key == "AS_SB_TABLE") return std::make_unique<ASSumRawData<int>>(key, 2);
    return newMedianRawData(key);
}

void StrandBiasAnnotator::addHeaders(VCFHeader& header) {
    if (gvcf) {
        // The erase counts are added, not joined with ||, so that both keys are removed. A short
        // circuit would leave SOR enabled next to SB.
        if (infoKeys.erase("FS") + infoKeys.erase("SOR")) formatKeys.insert("SB");
        if (infoKeys.erase("AS_FS") + infoKeys.erase("AS_SOR")) infoKeys.insert("AS_SB_TABLE");
    } else {
        // The way back cannot tell which score was asked for, so SB alone enables both FS and SOR.
        if (formatKeys.erase("SB")) infoKeys.insert({"FS", "SOR"});
        if (infoKeys.erase("AS_SB_TABLE")) infoKeys.insert({"AS_FS", "AS_SOR"});
    }
    // Comes last, so that the base class sees the swapped keys.
    Annotator::addHeaders(header);
}

void StrandBiasAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const std::vector<Allele>& alts = *context.alleles;
    const size_t columnCount = alts.size() + 1;
    // Column 0 is REF and ALT k is column k + 1; an ALT of length 0 is a dropped one. ALT lengths
    // 1, 0, 1 give kept = 0, 1, 3, so column numbers still fit tables sized for all ALTs.
    std::vector<int32_t> kept = {0};
    for (size_t k = 0; k < alts.size(); ++k)
        if (alts[k].len != 0) kept.push_back(int32_t(k) + 1);
    const std::vector<std::string>& samples = *context.samples;
    const size_t outputs = samples.size();
    SiteTables site;

    // This branch needs a site that is SNP and nothing else, because it compares a single base per
    // read. It writes FS and SOR only.
    if (context.variantBits == VARIANT_SNP && context.pileup) {
        Table highQualityFs;
        const char refBase = context.ref->len > 0 ? context.ref->seq[0] : 0;
        bool covered = false;
        for (size_t c = 0; c < outputs; ++c) {
            const int32_t source = (*context.sampleSource)[c];
            Table table, highQuality;
            walkPileup(*context.pileup, context.pos, [&](const Read& read) {
                if (readSample(read) != source) return;
                // Set before the quality filters: a site whose reads are all filtered out still
                // gets its scores, from empty tables.
                covered = true;
                // Mapping quality 0 and 255, the SAM value for "not available", are both left out.
                if (read.mapq < 1 || read.mapq > 254 || !fragmentCovers(read, context.pos)) return;
                const int32_t offset = alignedReadOffset(read, uint32_t(context.pos));
                // A negative offset means there is no read base to compare at this position.
                if (offset < 0) return;
                const int qual = read.getQual()[offset];
                if (qual < 6) return;
                const char base = read.getSeq()[offset];
                int row;
                if (base == refBase)
                    row = 0;
                else if (std::any_of(alts.begin(), alts.end(), [&](const Allele& a) { return a.len != 0 && a.seq[0] == base; }))
                    row = 1;
                else
                    return;
                // Cells run REF forward, REF reverse, ALT forward, ALT reverse, so a reverse ALT
                // read goes to 2 * 1 + 1 = 3. All kept ALTs share the ALT row; a base matching
                // none of them was dropped above.
                const int cell = 2 * row + strandOf(read);
                ++table.cells[cell];
                // Both qualities must be at least 17 for the stricter table, whose cells are a
                // subset of the first one's.
                if (std::min(int(read.mapq), qual) > 16) ++highQuality.cells[cell];
            });
            site.addSample(table);
            // The same minimum of three reads as for FS in SiteTables, but counted on the strict
            // reads alone.
            if (highQuality.total() >= 3) highQualityFs.add(highQuality);
        }
        if (!covered) return;
        // The larger p gives the smaller FS, so bias is reported only as strongly as both the full
        // and the strict table support it. SOR uses the full table.
        writeScores(*this, record, std::max(twoSided(fisherCap, site.fs), twoSided(fisherCap, highQualityFs)),
                    site.sor);
        return;
    }

    if (context.reads) {
        std::vector<int32_t> siteAlleleTable(2 * columnCount, 0);
        bool sawRead = false;
        for (size_t c = 0; c < outputs; ++c) {
            const int32_t source = (*context.sampleSource)[c];
            // Two counts are kept apart: sac follows bestAllele, while alleleTable and the SB
            // table follow bestAlleleOfAll. One read can therefore land in different columns of
            // the two.
            std::vector<int32_t> sac(2 * columnCount, 0), alleleTable(2 * columnCount, 0);
            Table table;
            for (size_t i = 0; i < context.reads->size(); ++i) {
                const Read* read = (*context.reads)[i].read;
                if (!read || readSample(*read) != source) continue;
                // Set before the likelihood checks, so reads without usable likelihoods still lead
                // to scores from zero counts.
                sawRead = true;
                if (!context.likelihoods) continue;
                const double* row = context.likelihoodRow(i);
                // NaN in the first entry marks a row without likelihoods; the read is counted
                // nowhere.
                if (std::isnan(row[0])) continue;
                const int strand = strandOf(*read);
                const BestAllele keptBest = bestAllele(row, alts);
                if (keptBest.informative) ++sac[2 * size_t(keptBest.column) + size_t(strand)];
                const BestAllele best = bestAlleleOfAll(row, alts);
                if (!best.informative) continue;
                // The comparison folds all ALT columns into row 1, whereas alleleTable below keeps
                // them separate.
                ++table.cells[2 * (best.column != 0) + strand];
                ++alleleTable[2 * size_t(best.column) + size_t(strand)];
            }
            const char* name = samples[c].c_str();
            // SAC holds a forward and a reverse count for each kept column, so dropped ALTs leave
            // no gap in the list.
            for (int32_t col : kept) {
                setFormat(record, name, "SAC", sac[2 * size_t(col)]);
                setFormat(record, name, "SAC", sac[2 * size_t(col) + 1]);
            }
            // SB and SAC are written for every output sample, as zeros when it has no reads, and
            // before the sawRead check below.
            for (int32_t cell : table.cells) setFormat(record, name, "SB", cell);
            site.addSample(table);
            int64_t sum = 0;
            for (int32_t v : alleleTable) sum += v;
            // Samples with fewer than three informative reads stay out of the allele-specific
            // table, matching the rule for FS.
            if (sum >= 3)
                for (size_t k = 0; k < alleleTable.size(); ++k) siteAlleleTable[k] += alleleTable[k];
        }
        if (!sawRead) return;
        writeScores(*this, record, twoSided(fisherCap, site.fs), site.sor);
        if (gvcf) {
            if (!infoEnabled("AS_SB_TABLE")) return;
            ASSumRawData<int> sums("AS_SB_TABLE", 2);
            // Only kept columns go into the text, REF first: kept = 0, 1, 3 gives six numbers, and
            // column 3 becomes the third pair.
            for (int32_t col : kept) {
                sums.values.push_back(siteAlleleTable[2 * size_t(col)]);
                sums.values.push_back(siteAlleleTable[2 * size_t(col) + 1]);
            }
            std::string key, text;
            if (sums.print(key, text)) setInfo(record, "AS_SB_TABLE", "%s", text.c_str());
        } else if (infoEnabled("AS_FS") || infoEnabled("AS_SOR")) {
            // Here the table keeps its full width, and alleleScores picks the columns through
            // kept.
            alleleScores(*this, record, fisherCap, siteAlleleTable, kept);
        }
        return;
    }

    // Merged records: the merged AS_SB_TABLE and the samples' SB values.
    if (infoEnabled("AS_FS") || infoEnabled("AS_SOR")) {
        if (const VCFRecord::Values* raw = infoValues(record, "AS_SB_TABLE"); raw && !raw->empty()) {
            ASSumRawData<int> sums("AS_SB_TABLE", 2);
            std::vector<int32_t> identity(columnCount);
            // The merged text is already in this record's allele order, so each column maps to
            // itself.
            for (size_t k = 0; k < columnCount; ++k) identity[k] = int32_t(k);
            const std::string text = joinValues(*raw);
            // The old scores go even when the text does not parse; otherwise values from before
            // the merge would stand beside the new alleles.
            const bool parsed = sums.accumulate(identity, text.data(), text.size());
            record.info.erase("AS_FS");
            record.info.erase("AS_SOR");
            if (parsed) alleleScores(*this, record, fisherCap, sums.values, kept);
        }
    }
    // The raw table is only an input here and is removed whether or not the allele-specific scores
    // are enabled.
    record.info.erase("AS_SB_TABLE");
    bool counted = false;
    for (size_t c = 0; c < outputs; ++c) {
        VCFRecord::Values* sb = formatValues(record, samples[c], "SB");
        if (!sb) continue;
        // A sample without a call adds nothing to the scores, yet its SB is erased below like the
        // others.
        if (isCalled(context, c)) {
            const std::vector<std::string> items = splitByChar(joinValues(*sb), ',');
            Table table;
            for (size_t k = 0; k < 4 && k < items.size(); ++k)
                table.cells[k] = static_cast<int32_t>(std::clamp<int64_t>(leadingInteger(items[k]), 0, INT32_MAX));
            site.addSample(table);
            counted = true;
        }
        // Ends the life of sb, so it must follow the parsing above.
        record.format[samples[c]].erase("SB");
    }
    // Without a called sample that has SB there is nothing to compute from, and the record keeps
    // the FS and SOR it came with.
    if (!counted) return;
    record.info.erase("FS");
    record.info.erase("SOR");
    writeScores(*this, record, twoSided(fisherCap, site.fs), site.sor);
}
