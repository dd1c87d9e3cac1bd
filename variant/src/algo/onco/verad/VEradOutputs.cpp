// What VErad writes: the headers of its seven outputs, the wiggle values,
// the call-stats line and the VCF record of a reported allele, and the
// debug line of a read.
#include "algo/onco/verad/VErad.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Turns engine state into text and VCF output. VErad::writeHeaders prepares the final files, while
// the engine's writers append headerless values and records to the shard's own parts.
// writeWiggleValues runs once per position with reads and tracks where the last run of positions
// ended; writeCall fans a decided allele out to the call-stats line and, if a VCF part is open, to
// a VCF record. The column list below and callStatsLine have to agree in order and number, as do
// buildVcfHeader and writeVcfRecord in their field names.
const char* const CALL_STATS_COLUMNS =
    "contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\tdbsnp_site\tcovered\t"
    "power\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\ttotal_reads\tmap_Q0_reads\t"
    "init_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\ttumor_f\tcontaminant_fraction\t"
    "contaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\tt_alt_sum\tt_ref_max_mapq\t"
    "t_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\tnormal_f\tn_q20_count\t"
    "n_ref_count\tn_alt_count\tn_ref_sum\tn_alt_sum\tpower_to_detect_positive_strand_artifact\t"
    "power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\t"
    "tumor_alt_fpir_mad\ttumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\t"
    "failure_reasons\tjudgement\n";

const char* const WIGGLE_TRACK_LINE = "track type=wiggle_0 name=SomaticCoverage\n";

std::string quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

// The mask drops the panel, coverage and read bits, so a site known only from the panel of normals
// reads NOVEL.
const char* siteText(uint8_t flags) {
    switch (flags & (SITE_DBSNP | SITE_COSMIC)) {
        case SITE_DBSNP | SITE_COSMIC: return "DBSNP+COSMIC";
        case SITE_COSMIC: return "COSMIC";
        case SITE_DBSNP: return "DBSNP";
        default: return "NOVEL";
    }
}

// The names of the set failure bits joined by `separator`.
std::string failureNames(uint32_t bits, char separator) {
    // Bits are visited from the lowest up, so 0x11 gives names 0 and 4 in that order; no bits give
    // an empty string.
    std::string text;
    for (int i = 0; i < VERAD_FAILURE_COUNT; ++i) {
        if (!(bits & (1u << i))) continue;
        if (!text.empty()) text += separator;
        text += VERAD_FAILURE_NAMES[i];
    }
    return text;
}

// Single-precision ratio, 0 for a zero denominator.
double ratio(uint64_t numerator, uint64_t denominator) {
    // The division is done in float and widened afterwards; dividing in double could change the
    // printed digits.
    return denominator == 0 ? 0.0 : double(float(numerator) / float(denominator));
}

// The median decides whether there is a value at all: a negative one means none. `value` may be
// the median itself or the deviation that belongs to it.
void putMedian(std::string& line, double median, double value) {
    if (median < 0)
        line += "n/a\t";
    else
        appendFormat(line, "%.6f\t", value);
}

}  // namespace

// The entries added under more_info_in_vcf are the ones writeVcfRecord fills under the same
// switch; changing one side alone leaves undeclared or unused fields. The sample list set at the
// end is also the one passed with each record.
void VErad::buildVcfHeader() {
    if (context()->reference) addReferenceHeaderLines(vcfHeader, *context()->reference);
    const bool more = param.more_info_in_vcf;
    vcfHeader.addLine("FILTER", "PASS", "Description", "\"Accept as a confident somatic mutation\"",
                      static_cast<const char*>(nullptr));
    vcfHeader.addLine("FILTER", "REJECT", "Description", "\"Rejected as a confident somatic mutation\"",
                      static_cast<const char*>(nullptr));
    if (more) {
        for (int i = 0; i < VERAD_FAILURE_COUNT; ++i)
            vcfHeader.addLine("FILTER", VERAD_FAILURE_NAMES[i], "Description",
                              quoted(VERAD_FAILURE_DESCRIPTIONS[i]).c_str(), static_cast<const char*>(nullptr));
        vcfHeader.addFormat("RLOWBQ", "1", "Float", "\"ratio of low base quality < 5 \"");
        vcfHeader.addFormat("RMAPQ0", "1", "Float", "\"ratio of mapq0 reads \"");
        vcfHeader.addFormat("RSC", "1", "Float", "\"ratio of softclip reads \"");
    }
    vcfHeader.addStandardFormat("AD");
    vcfHeader.addFormat("BQ", "A", "Float", "\"Average base quality for reads supporting alleles\"");
    vcfHeader.addFormat("DP", "1", "Integer",
                        "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
    vcfHeader.addFormat("FA", "A", "Float", "\"Allele fraction of the alternate allele with regard to reference\"");
    for (const char* id : {"GQ", "GT", "PL"}) vcfHeader.addStandardFormat(id);
    vcfHeader.addFormat("SS", "1", "Integer",
                        "\"Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,"
                        "4=post-transcriptional modification,5=unknown\"");
    vcfHeader.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
    vcfHeader.addInfo("MQ0", "1", "Integer", "\"Total Mapping Quality Zero Reads\"");
    vcfHeader.addInfo("SOMATIC", "0", "Flag", "\"Somatic event\"");
    vcfHeader.addInfo("VT", "1", "String", "\"Variant type, can be SNP, INS or DEL\"");
    if (more) {
        vcfHeader.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
        vcfHeader.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
    }
    vcfHeader.setSamples(outputSamples);
}

// A null entry in outputFiles_ is an output that was not requested and is skipped.
void VErad::writeHeaders() {
    if (TextOutputFile* stats = outputFiles_[VERAD_CALL_STATS].get()) {
        stats->printf("##brevato %s\n", name().c_str());
        (void)stats->write(CALL_STATS_COLUMNS);
    }
    if (vcfWriter) {
        buildVcfHeader();
        // The contigs can be read only after buildVcfHeader has added the reference lines. The
        // index receives the first group, and the empty check guards the dereference of begin().
        const VCFHeader::ContigGroups groups = vcfHeader.getContigs();
        if (!groups.empty()) vcfWriter->genomeIndex()->setContigs(groups.begin()->second);
        vcfWriter->writeHeader(vcfHeader);
    }
    // Relies on the wiggle slots being numbered without a gap from VERAD_STDCOV to the end.
    for (int slot = VERAD_STDCOV; slot < VERAD_SLOTS; ++slot)
        if (TextOutputFile* track = outputFiles_[size_t(slot)].get()) (void)track->write(WIGGLE_TRACK_LINE);
}

// Values in a fixedStep block carry no position, so a new step line is needed whenever a position
// does not follow the previous one. After position 99, position 100 just adds a line, while 105
// first writes start=106, the format being 1-based. The shard's first value gets no step line
// here; its position travels to merge as firstPosition.
void VErad::Engine::writeWiggleValues(const VEradLocus& locus) {
    const int32_t p = locus.position;
    bool step = false;
    if (noWiggleValue) {
        noWiggleValue = false;
        firstPosition = p;
    } else {
        step = p != nextPosition || verad.param.verbose_wiggle_file;
    }
    char stepLine[512];
    size_t stepLength = 0;
    // snprintf returns the untruncated length, so the write below caps it at the 511 characters
    // the buffer can hold.
    if (step)
        stepLength = size_t(snprintf(stepLine, sizeof stepLine, "fixedStep chrom=%s start=%d step=1\n", contig.c_str(),
                                     p + 1));
    const bool noNormal = verad.param.normalSample.empty();
    for (int slot = VERAD_STDCOV; slot < VERAD_SLOTS; ++slot) {
        // A failed write is reported when the part is closed.
        PartWriter& file = tempFiles[size_t(slot)];
        if (!file.isOpen()) continue;
        if (step) (void)file.write(stepLine, std::min(stepLength, sizeof stepLine - 1));
        switch (slot) {
            case VERAD_STDCOV:
                (void)file.write(locus.siteFlags & SITE_COVERED ? "1" : "0", 1);
                break;
            case VERAD_Q20COV:
                (void)file.write(locus.t_q20_count >= 20 && locus.n_q20_count >= 20 ? "1" : "0", 1);
                break;
            case VERAD_POWER: {
                // With a normal sample the two powers are multiplied, so 0.9 for the tumor and 0.8
                // for the normal give 0.720000. The normal table depends on whether the site is
                // germline-like.
                double power = verad.tumorPower.lookup(int32_t(locus.tumorDepth));
                if (!noNormal) {
                    const NormalPowerTable& normal =
                        germlineLike(locus.siteFlags) ? verad.dbsnpNormalPower : verad.normalPower;
                    power *= normal.lookup(int32_t(locus.normalDepth));
                }
                (void)file.printf("%.6f", power);
                break;
            }
            // The two depth tracks end up here and differ only in the count they print.
            default: {
                char digits[24];
                const uint64_t depth = slot == VERAD_TUMOR_DEPTH ? locus.tumorDepth : locus.normalDepth;
                const char* endOfDigits = std::to_chars(digits, digits + sizeof digits, depth).ptr;
                (void)file.write(digits, size_t(endOfDigits - digits));
            }
        }
        (void)file.write("\n", 1);
    }
    // Advanced even if no track is open, since result passes it on as the end of the shard's
    // values.
    nextPosition = p + 1;
}

// The VCF test matches begin, which opens the writer only for a named part; writing a record
// without one would use an unopened output.
void VErad::Engine::writeCall(int32_t position, const VEradCandidate& candidate, const VEradAlleleCall& allele) {
    writeCallStatsLine(position, candidate, allele);
    if (vcfWriter && !tempNames[VERAD_VCF].empty()) writeVcfRecord(position, candidate, allele);
}

void VErad::Engine::writeCallStatsLine(int32_t position, const VEradCandidate& candidate,
                                       const VEradAlleleCall& allele) {
    PartWriter& part = tempFiles[VERAD_CALL_STATS];
    if (part.isOpen()) (void)part.write(callStatsLine(position, candidate, allele));
}

// The appends follow CALL_STATS_COLUMNS from left to right, so a new column has to be added at the
// same place in both. Positions are printed 1-based, and the score column is a constant 0.
std::string VErad::Engine::callStatsLine(int32_t position, const VEradCandidate& candidate, const VEradAlleleCall& a) {
    const VEradLocus& locus = candidate.locus;
    const VErad::Param& p = verad.param;
    char context7[8];
    contextText(context7, position, refWindow.data(), refWindow.size(), refWindowStart);
    std::string line;
    // Guards the letter lookup below: a genotype outside 0..9 is printed as genotype 0, AA.
    // Genotype 4 reads letters 8 and 9, CG.
    const int32_t gt = a.normal_best_gt >= 0 && a.normal_best_gt < 10 ? a.normal_best_gt : 0;
    appendFormat(line, "%s\t%d\t%s\t%c\t%c\t%s\t%s\t%d\t%s\t%s\t", contig.c_str(), position + 1, context7,
                 locus.ref_allele, a.alt_allele, p.tumorSample.c_str(),
                 p.normalSample.empty() ? "none" : p.normalSample.c_str(), 0, siteText(locus.siteFlags),
                 locus.siteFlags & SITE_COVERED ? "COVERED" : "UNCOVERED");
    appendFormat(line, "%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t%lu\t", candidate.power, candidate.tumor_power,
                 candidate.normal_power, candidate.normal_power_nsp, candidate.normal_power_wsp,
                 (unsigned long)candidate.total_reads, (unsigned long)candidate.map_Q0_reads);
    appendFormat(line, "%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t", a.init_t_lod, a.t_lod_fstar, a.t_lod_fstar_forward,
                 a.t_lod_fstar_reverse, a.tumor_f, double(p.contamination_frac), a.contaminant_lod);
    appendFormat(line, "%lu\t%lu\t%lu\t%lu\t%lu\t%d\t%d\t%d\t%d\t%c%c\t", (unsigned long)locus.t_q20_count,
                 (unsigned long)a.t_ref_count, (unsigned long)a.t_alt_count, (unsigned long)a.t_ref_sum,
                 (unsigned long)a.t_alt_sum, a.t_ref_max_mapq, a.t_alt_max_mapq, locus.t_ins_count, locus.t_del_count,
                 VERAD_GENOTYPE_LETTERS[2 * gt], VERAD_GENOTYPE_LETTERS[2 * gt + 1]);
    appendFormat(line, "%.6f\t%.6f\t%lu\t%lu\t%lu\t%lu\t%lu\t%.6f\t%.6f\t(%lu,%lu,%lu,%lu)\t", a.init_n_lod, a.normal_f,
                 (unsigned long)locus.n_q20_count, (unsigned long)a.n_ref_count, (unsigned long)a.n_alt_count,
                 (unsigned long)a.n_ref_sum, (unsigned long)a.n_alt_sum, a.power_to_detect_positive_strand_artifact,
                 a.power_to_detect_negative_strand_artifact, (unsigned long)a.strand_bias_counts[0],
                 (unsigned long)a.strand_bias_counts[1], (unsigned long)a.strand_bias_counts[2],
                 (unsigned long)a.strand_bias_counts[3]);
    // Each deviation is passed with its own median, so both columns of a pair turn to n/a
    // together.
    putMedian(line, a.tumor_alt_fpir_median, a.tumor_alt_fpir_median);
    putMedian(line, a.tumor_alt_fpir_median, a.tumor_alt_fpir_mad);
    putMedian(line, a.tumor_alt_rpir_median, a.tumor_alt_rpir_median);
    putMedian(line, a.tumor_alt_rpir_median, a.tumor_alt_rpir_mad);
    // Any failure bit makes the judgement REJECT; a kept allele leaves the reasons column empty.
    appendFormat(line, "%d\t%s\t%s\n", panelCount(locus.ponEvent), failureNames(a.failure_reasons, ',').c_str(),
                 a.failure_reasons ? "REJECT" : "KEEP");
    return line;
}

// Fills the engine's reusable record, which is cleared before use and again after writing so that
// no field of one allele shows up in the next.
void VErad::Engine::writeVcfRecord(int32_t position, const VEradCandidate& candidate, const VEradAlleleCall& a) {
    const VEradLocus& locus = candidate.locus;
    const VErad::Param& p = verad.param;
    const bool more = p.more_info_in_vcf;
    const bool hasNormal = !p.normalSample.empty();
    const bool pass = a.failure_reasons == 0;
    const char* tumor = p.tumorSample.c_str();
    const char* normal = p.normalSample.c_str();
    VCFRecord& rec = record_;
    rec.clear();
    rec.chrom = contig;
    rec.pos = position;
    // The end is exclusive: a single base at 0-based position 99 spans 99 to 100.
    rec.end = position + 1;
    // The explicit length 1 is needed because the allele is a lone char without a terminator.
    rec.ref = {&locus.ref_allele, 1};
    rec.alts.push_back({&a.alt_allele, 1});
    if (locus.siteFlags & SITE_DBSNP) {
        // A dbSNP site may come without an identifier; the DB flag is set either way.
        if (locus.dbsnp_id) rec.id = locus.dbsnp_id;
        rec.setInfoFlag("DB", true);
    }
    // The reasons stay in bit order: one entry holds them all.
    rec.filters.insert(pass   ? std::string("PASS")
                       : more ? failureNames(a.failure_reasons, ';')
                              : std::string("REJECT"));
    if (pass) {
        rec.setInfo("VT", "%s", "SNP");
        rec.setInfoFlag("SOMATIC", true);
    }
    // The genotypes are fixed texts for the tumor and the normal; normal_best_gt appears only in
    // the call-stats line.
    rec.setFormat(tumor, "GT", "%s", "0/1");
    rec.setFormat(tumor, "AD", "%d,%d", int(a.t_ref_count), int(a.t_alt_count));
    rec.setFormat(tumor, "FA", "%0.3f", a.tumor_f);
    rec.setFormatSize(tumor, "DP", size_t(a.t2_depth));
    // The check avoids a division by zero, and BQ is then left unset. The mean is an integer
    // quotient: a quality sum of 95 over 3 bases gives 31.
    if (a.t_alt_count != 0) rec.setFormatSize(tumor, "BQ", size_t(a.t_alt_sum / a.t_alt_count));
    if (hasNormal) {
        rec.setFormat(normal, "GT", "%s", "0/0");
        rec.setFormat(normal, "AD", "%d,%d", int(a.n_ref_count), int(a.n_alt_count));
        rec.setFormat(normal, "FA", "%0.3f", a.normal_f);
        rec.setFormatSize(normal, "DP", size_t(locus.normalDepth));
        rec.setFormat(normal, "BQ", "%s", ".");
    }
    // By the header's codes, 2 marks the tumor as somatic and 0 the normal as wildtype. Rejected
    // alleles get no SS.
    if (pass) {
        rec.setFormatInt(tumor, "SS", 2);
        if (hasNormal) rec.setFormatInt(normal, "SS", 0);
    }
    if (more) {
        // Each ratio has the count of an earlier filter step as its base. With 40 entries after
        // overlap removal and 36 after the quality filter, RLOWBQ is 4 / 40 = 0.100, and RMAPQ0 is
        // then taken over the 36. The subtraction is unsigned, so qfiltered must not exceed
        // nooverlap.
        auto ratios = [&](const char* sample, uint64_t nooverlap, uint64_t qfiltered, uint64_t mapq0, uint64_t noisy,
                          uint64_t finalDepth) {
            rec.setFormat(sample, "RLOWBQ", "%0.3f", ratio(nooverlap - qfiltered, nooverlap));
            rec.setFormat(sample, "RMAPQ0", "%0.3f", ratio(mapq0, qfiltered));
            rec.setFormat(sample, "RSC", "%0.3f", ratio(noisy, finalDepth));
        };
        ratios(tumor, locus.t_nooverlap_count, locus.t_qfiltered_count, locus.t_mapq0_count, locus.t_noisy_count,
               locus.tumorFinalDepth);
        if (hasNormal)
            ratios(normal, locus.n_nooverlap_count, locus.n_qfiltered_count, locus.n_mapq0_count, locus.n_noisy_count,
                   locus.normalFinalDepth);
        rec.setInfoFixed2("NLOD", a.init_n_lod);
        rec.setInfoFixed2("TLOD", a.t_lod_fstar);
        // Each margin becomes an error term 10^-margin; their sum e is turned into the probability
        // e / (1 + e) and Phred-scaled. Margins of 2 for both samples give e = 0.02 and a QUAL of
        // about 17.1; without a normal, e = 0.01 gives about 20.0. A larger margin therefore
        // raises QUAL, and the weaker of the two dominates it.
        double e = std::pow(10.0, -a.t_lod_fstar_margin);
        if (hasNormal) e += std::pow(10.0, -a.init_n_lod_margin);
        rec.qual = -10 * std::log10(e / (1 + e));
    }
    IOHandle* out = vcfWriter->output();
    vcfWriter->writeRecord(rec, verad.outputSamples, position, position + 1);
    rec.clear();
    // Errors are taken from the output handle after every record, so a failed write stops the
    // shard here. errno is set from the handle because perror prints whatever errno holds.
    if (out->error()) {
        errno = out->error();
        perror(tempNames[VERAD_VCF].c_str());
        throw RuntimeError(verad.name() + ": failed to write to temp file");
    }
}

// Adds up the allele counts of a panel event: AC=3,2;AN=10 gives 5. strtol stops at the separator
// by itself, and strcspn then finds whether a comma, and so another count, follows. No event or no
// AC entry counts as 0.
int32_t panelCount(const VCFCache::Event* event) {
    if (!event) return 0;
    const char* info = event->column(VcfEvent::INFO);
    const char* at = strstr(info, "AC=");
    if (!at) return 0;
    int32_t sum = 0;
    for (const char* item = at + 3;;) {
        sum += int32_t(strtol(item, nullptr, 10));
        const char* next = item + strcspn(item, ",;");
        if (*next != ',') break;
        item = next + 1;
    }
    return sum;
}

// Writes three bases on either side of the position, with x for the position itself, and a
// terminator, so `out` needs all 8 chars. For position 1 in a window starting at 0 the result is
// two dashes, base 0, x and bases 2 to 4. Places before the contig show a dash, and those outside
// the loaded window N.
void contextText(char out[8], int32_t position, const char* window, size_t windowLength, uint32_t windowStart) {
    for (int32_t offset = -3; offset <= 3; ++offset) {
        // Computed in 64 bits so that places before the contig start stay negative. The tests
        // below rule out anything before windowStart first, because the unsigned length comparison
        // would wrap for it.
        const int64_t at = int64_t(position) + offset;
        char c;
        if (offset == 0)
            c = 'x';
        else if (at < 0)
            c = '-';
        else if (at < int64_t(windowStart) || uint64_t(at - windowStart) >= windowLength)
            c = 'N';
        else
            c = window[at - windowStart];
        out[offset + 3] = c;
    }
    out[7] = '\0';
}

// Appends one tab-separated line per read, with start positions turned 1-based. Only the low 8
// flag bits are printed, so flags from 0x100 up do not show. The contig given for the mate is the
// read's own.
void printDebugRead(std::string& out, const Read& read, const char* contig) {
    appendFormat(out, "%s\t%d\t%s\t%d\t", read.name, read.flag & 0xff, contig, int32_t(read.start) + 1);
    appendFormat(out, "%d\t%s\t", read.mapq, readCigarToString(read).c_str());
    appendFormat(out, "%s\t%d\t%d\t", contig, int32_t(read.mateStart) + 1, read.insertSize);
    const uint8_t* quals = read.getQual();
    // Bases are copied by the read's length, not up to a terminator.
    out.append(read.getSeq(), size_t(read.length));
    out += '\t';
    // Qualities become printable by adding 33, so quality 30 prints as a question mark.
    for (int32_t i = 0; i < read.length; ++i) out += char(quals[i] + 33);
    out += '\n';
}
