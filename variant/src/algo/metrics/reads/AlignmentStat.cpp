/*
 * Counts read and base statistics one alignment at a time and turns them into a one-row summary of
 * rates. The option parser settles the adapter list, which a builder cuts into k-mers once. The
 * metrics it creates keep a pointer to that builder for the k-mers and the insert size limit, so
 * the builder must outlive them. handleRead() adds to integer counters and two maps, merge() sums
 * these between instances, and finalize() derives the rates that getTextOutputs() prints. Merging
 * has to come before finalize(), because merge() leaves the derived rates as they are.
 */
#include "algo/metrics/reads/AlignmentStat.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "algo/AlgoOption.h"
#include "algo/metrics/common/Histogram.h"
#include "base/StringUtils.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"
#include "readdata/reference/BaseCode.h"

namespace {

const AlgoOption ALIGNMENT_STAT_OPTIONS[] = {
    {"adapter_seq", required_argument, 0, "Comma separated list of adapters\n(default: 6 illumina adapters)"},
    {nullptr, 0, 0, nullptr},
};

constexpr size_t KMER = 16;
constexpr int HQ_MAPQ = 20;

bool isNoCall(char base) {
    return base == '.' || base == 'N' || base == 'n';
}

// Bytes above 'Z' lose 32, so 'a' (97) becomes 'A' (65), while '.' and upper case letters pass
// unchanged. It suits base letters only: '{' would turn into '['.
char upper(char c) {
    return uint8_t(c) > 'Z' ? char(c - 32) : c;
}

// A, C, G, T swapped (upper case only), every other byte 'N'.
constexpr BaseTable ADAPTER_COMPLEMENTS = makeComplementTable(BASE_CODE_LETTERS, LetterCase::UPPER, 'N');

// Cycle (1-based, in sequencing order) of the base at `offset`.
int cycleOf(const BAMRead& read, int32_t offset) {
    // A reverse strand read is stored reverse complemented, so its last stored base was sequenced
    // first. With length 100, offset 99 is cycle 1 on the reverse strand and cycle 100 on the
    // forward one.
    return read.flag & BAM_FREVERSE ? read.length - offset : offset + 1;
}

double ratio(int64_t a, int64_t b) {
    return double(a) / double(b);
}

}  // namespace

AlignmentSummaryMetricBuilder::AlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters) {
    std::set<std::string> kmers;
    for (const std::string& adapter : adapters) {
        // The sum i + KMER avoids the unsigned wrap that size() - KMER would give for a short
        // adapter. An adapter under 16 bases yields no k-mer, one of 34 bases yields 19.
        for (size_t i = 0; i + KMER <= adapter.size(); ++i) {
            std::string kmer = adapter.substr(i, KMER);
            size_t ns = 0;
            for (char c : kmer) ns += c == 'N';
            // An N in a k-mer equals only an N in the read, so two of them would already exceed
            // the single difference that matchesAdapter() allows against called bases.
            if (ns > 1) continue;
            // The reverse complement goes in first because the next insert moves kmer away.
            kmers.insert(reverseComplemented(kmer, ADAPTER_COMPLEMENTS));
            kmers.insert(std::move(kmer));
        }
    }
    adapterKmers.assign(kmers.begin(), kmers.end());
}

std::unique_ptr<ReadMetrics> AlignmentSummaryMetricBuilder::create() const {
    return std::make_unique<AlignmentSummaryMetric>(this);
}

bool AlignmentSummaryMetricBuilder::matchesAdapter(const char* bases) const {
    for (const std::string& kmer : adapterKmers) {
        int differences = 0;
        // Comparison of a k-mer stops at its second difference. Bases are compared as they stand,
        // case included, and the caller must supply at least 16 of them.
        for (size_t i = 0; i < KMER && differences <= 1; ++i) differences += bases[i] != kmer[i];
        if (differences <= 1) return true;
    }
    return false;
}

// Used for reads that return before the base loop of handleRead(). That loop counts the no-calls
// of aligned reads itself, so no base is counted twice.
void AlignmentSummaryMetric::addNoCalls(const BAMRead& read) {
    const char* seq = read.getSeq();
    for (int32_t i = 0; i < read.length; ++i)
        if (isNoCall(seq[i])) ++badCycles[cycleOf(read, i)];
}

void AlignmentSummaryMetric::handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) {
    if (!read) return;
    const uint16_t flag = read->flag;
    // These records repeat a read that also has a primary record, so they are dropped before any
    // counter moves.
    if (flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) return;
    ++totalReads;
    totalBases += read->length;
    // Reads failing quality control stay in the totals and in badCycles, but reach none of the pf
    // counters.
    if (flag & BAM_FQCFAIL) {
        addNoCalls(*read);
        return;
    }
    ++pfReads;
    pfBases += read->length;
    if (const uint8_t* xn = getAuxTag(read->record, "XN"); xn && auxToInt(xn) == 1) ++pfNoiseReads;
    if (flag & BAM_FUNMAP) {
        // The length test keeps matchesAdapter() inside the sequence. Adapters are looked for in
        // unmapped pass-filter reads only, though finalize() divides by all pass-filter reads.
        if (read->length >= int32_t(KMER) && settings_->matchesAdapter(read->getSeq())) ++adapterReads;
        addNoCalls(*read);
        return;
    }
    ++pfAlignedReads;
    const bool reverse = flag & BAM_FREVERSE;
    if (!reverse) ++positiveStrandReads;
    const bool hasSa = getAuxTag(read->record, "SA") != nullptr;
    bool candidate = false, chimeric = false;
    if ((flag & BAM_FPAIRED) && !(flag & BAM_FMUNMAP)) {
        ++readsAlignedInPairs;
        const uint8_t* mq = getAuxTag(read->record, "MQ");
        // Both ends must reach HQ_MAPQ for the read to enter the chimera rate. Without an MQ tag
        // the mate's quality is unknown, and the read is taken whatever its own quality.
        candidate = !mq || (read->mapq >= HQ_MAPQ && auxToInt(mq) >= HQ_MAPQ);
        // A forward read needs its insert to extend to the right, a reverse read needs its mate to
        // start before its own end. For a forward read at 1000, an insert size of 300 gives 1300
        // and is inward, while -300 gives 700 and is not.
        const bool inward =
            reverse ? read->mateStart < read->end : uint32_t(read->start + uint32_t(read->insertSize)) > read->start;
        // One sign is enough: a large insert, different contigs, both mates on the same strand, an
        // SA tag or an outward orientation. The insert size is widened before abs() so that the
        // smallest 32-bit value cannot overflow.
        chimeric = std::abs(int64_t(read->insertSize)) > settings_->maxInsertSize || read->tid != read->mateTid ||
                   reverse == bool(flag & BAM_FMREVERSE) || hasSa || !inward;
    } else {
        candidate = read->mapq >= HQ_MAPQ;
        chimeric = hasSa;
    }
    if (candidate) {
        ++chimeraCandidates;
        if (chimeric) ++chimeras;
    }

    const bool hq = read->mapq >= HQ_MAPQ;
    if (hq) ++pfHqAlignedReads;
    const char* seq = read->getSeq();
    const uint8_t* quals = read->getQual();
    const uint32_t refEnd = refStart + uint32_t(reference.size());
    int64_t readHqMismatches = 0;
    AlignmentBlockIterator it;
    // Blocks are clipped at refEnd, so the loop never indexes past the end of reference; aligned
    // bases beyond it are left out of all base counts.
    AlignmentBlockIterator::init(*read, it, read->start, std::min(read->end, refEnd), ALIGN_BLOCK_MATCH);
    while (AlignmentBlockIterator::next(*read, it)) {
        for (uint32_t pos = it.refStart; pos < it.refEnd; ++pos) {
            const int32_t offset = it.readStart + int32_t(pos - it.refStart);
            const char base = seq[offset];
            // A position before refStart counts as a mismatch, and testing it first keeps pos -
            // refStart from wrapping below zero.
            const bool mismatch = pos < refStart || upper(base) != upper(reference[pos - refStart]);
            ++pfAlignedBases;
            mismatches += mismatch;
            if (hq) {
                ++pfHqAlignedBases;
                pfHqAlignedQ20Bases += quals[offset] >= 20;
                readHqMismatches += mismatch;
            }
            // A base that is both a no-call and a mismatch still adds one to its cycle.
            if (mismatch || isNoCall(base)) ++badCycles[cycleOf(*read, offset)];
        }
    }
    // Each read that gets this far adds one entry. A read below HQ_MAPQ enters with zero, since
    // its mismatches are not summed above.
    ++hqMismatches[int(readHqMismatches)];
    for (int32_t k = 0; k < read->cigarCount; ++k) {
        const uint32_t code = cigarOpCode(cigarOpAt(read->cigar, size_t(k)));
        // An insertion or deletion is one event whatever its length: 10M3D5M2I adds 2, not 5.
        indelEvents += code == CIGAR_INS || code == CIGAR_DEL;
    }
}

void AlignmentSummaryMetric::merge(const ReadMetrics& other) {
    // The cast is unchecked, so other must be of this same class.
    const auto& o = static_cast<const AlignmentSummaryMetric&>(other);
    totalReads += o.totalReads;
    totalBases += o.totalBases;
    pfReads += o.pfReads;
    pfBases += o.pfBases;
    pfNoiseReads += o.pfNoiseReads;
    adapterReads += o.adapterReads;
    pfAlignedReads += o.pfAlignedReads;
    positiveStrandReads += o.positiveStrandReads;
    readsAlignedInPairs += o.readsAlignedInPairs;
    chimeraCandidates += o.chimeraCandidates;
    chimeras += o.chimeras;
    pfHqAlignedReads += o.pfHqAlignedReads;
    pfAlignedBases += o.pfAlignedBases;
    mismatches += o.mismatches;
    pfHqAlignedBases += o.pfHqAlignedBases;
    pfHqAlignedQ20Bases += o.pfHqAlignedQ20Bases;
    indelEvents += o.indelEvents;
    for (const auto& [cycle, n] : o.badCycles) badCycles[cycle] += n;
    for (const auto& [count, n] : o.hqMismatches) hqMismatches[count] += n;
}

void AlignmentSummaryMetric::reset() {
    totalReads = totalBases = pfReads = pfBases = pfNoiseReads = adapterReads = 0;
    pfAlignedReads = positiveStrandReads = readsAlignedInPairs = 0;
    chimeraCandidates = chimeras = pfHqAlignedReads = 0;
    pfAlignedBases = mismatches = pfHqAlignedBases = pfHqAlignedQ20Bases = indelEvents = 0;
    badCycles.clear();
    hqMismatches.clear();
    // The rates need clearing too: finalize() skips those with a zero denominator, and old values
    // would otherwise survive.
    pctPfReads = pctPfReadsAligned = pfHqMedianMismatches = pfMismatchRate = 0;
    pfHqErrorRate = pfIndelRate = meanReadLength = pctReadsAlignedInPairs = 0;
    strandBalance = pctChimeras = pctAdapter = 0;
    badCycleCount = 0;
}

int64_t AlignmentSummaryMetric::memoryUsage() const {
    // About 48 bytes per map node.
    return int64_t(sizeof(*this) + 48 * (badCycles.size() + hqMismatches.size()));
}

void AlignmentSummaryMetric::finalize() {
    if (totalReads == 0) return;
    pctPfReads = ratio(pfReads, totalReads);
    pctAdapter = pfReads == 0 ? 0 : ratio(adapterReads, pfReads);
    badCycleCount = 0;
    // A cycle is bad when at least 80% of all counted reads, including failed and shorter ones,
    // have a no-call or mismatch there. With 1000 reads, 800 such bases are enough.
    for (const auto& [cycle, n] : badCycles) badCycleCount += ratio(n, totalReads) >= 0.8;
    if (pfReads > 0) {
        pctPfReadsAligned = ratio(pfAlignedReads, pfReads);
        // Over pass-filter reads, as the peer tools count it.
        meanReadLength = ratio(pfBases, pfReads);
    }
    if (pfAlignedReads > 0) {
        pctReadsAlignedInPairs = ratio(readsAlignedInPairs, pfAlignedReads);
        strandBalance = ratio(positiveStrandReads, pfAlignedReads);
    }
    if (chimeraCandidates > 0) pctChimeras = ratio(chimeras, chimeraCandidates);
    if (pfAlignedBases > 0) {
        pfMismatchRate = ratio(mismatches, pfAlignedBases);
        pfIndelRate = ratio(indelEvents, pfAlignedBases);
    }
    pfHqMedianMismatches = histogramMedian(hqMismatches);
    if (pfHqAlignedBases > 0) {
        int64_t sum = 0;
        // Each key is a mismatch count weighted by its number of reads: 90 reads with 0 and 10
        // with 2 give 20, which over 1000 bases is a rate of 0.02.
        for (const auto& [count, n] : hqMismatches) sum += int64_t(count) * n;
        pfHqErrorRate = ratio(sum, pfHqAlignedBases);
    }
}

void AlignmentSummaryMetric::getTitles(std::vector<std::string>& titles) const {
    titles = {
        "TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\tPF_ALIGNED_"
        "BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\tPF_HQ_MEDIAN_MISMATCHES\tPF_"
        "MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\tREADS_ALIGNED_IN_PAIRS\tPCT_READS_"
        "ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\tPCT_ADAPTER"};
}

void AlignmentSummaryMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    char row[1024];
    snprintf(row, sizeof row,
             "%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t%ld\t%ld\t%ld\t%lf\t%lf\t%lf\t%lf\t%lf\t%ld\t%lf\t%ld\t%lf\t%lf\t%lf",
             totalReads, pfReads, pctPfReads, pfNoiseReads, pfAlignedReads, pctPfReadsAligned, pfAlignedBases,
             pfHqAlignedReads, pfHqAlignedBases, pfHqAlignedQ20Bases, pfHqMedianMismatches, pfMismatchRate,
             pfHqErrorRate, pfIndelRate, meanReadLength, readsAlignedInPairs, pctReadsAlignedInPairs, badCycleCount,
             strandBalance, pctChimeras, pctAdapter);
    tables = {{row}};
}

std::unique_ptr<ReadMetrics> MultiCategroyAlignmentSummaryMetricBuilder::create() const {
    return std::make_unique<MultiCategroyAlignmentSummaryMetric>(builder);
}

const std::vector<std::string>& AlignmentStat::defaultAdapters() {
    static const std::string first = "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT";
    static const std::vector<std::string> adapters = {
        first, "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
        first, "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
        first, "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
    };
    return adapters;
}

AlignmentStat::AlignmentStat(const DriverContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc > 0 ? argv[0] : "AlignmentStat") {
    std::vector<std::string> adapters = defaultAdapters();
    const Segment segment{ALIGNMENT_STAT_OPTIONS,
                          "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                          "         --algo %s [algo_options] aln_metrics.txt\n\n",
                          UnknownText::INVALID, true};
    // Each adapter_seq replaces the list: every piece is an adapter, empty
    // ones too; an empty value gives none.
    if (!setUp(argc, argv, segment, {}, [&](const std::string&, const char* value) {
            adapters.clear();
            if (value && *value) adapters = splitByChar(value, ',');
        }))
        return;
    // Reached only when setUp() succeeds, after the option has had its chance to replace the
    // default adapters.
    addFactory(std::make_unique<MultiCategroyAlignmentSummaryMetricBuilder>(adapters));
}
