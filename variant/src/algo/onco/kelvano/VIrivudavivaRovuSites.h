// The pieces of the caller core's site genotyping that hold its rules: the
// summary of one call (CoreCallInfo), QUAL from the LODs, the weak-call
// test of syn modes 2 to 4, the Fisher p-values, the table filters of syn
// mode 4 over the process-wide syn threshold table (synThresholds,
// Kelvano.h) and the read exclusion. Pure functions; any thread (the
// table is only read).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct Allele;
struct ReadSegment;

// What the end of a region needs of one record, as the site steps left it.
struct CoreCallInfo {
    int32_t normalAltCount = 0;  // normal ALT reads (count entry 2)
    double tlod = 0, tlodMargin = 0, tlodLowmq = 0;
    double tumorAf = 0, tumorAfLowmq = 0;
    double nlod = 0, nlodMargin = 0, nlodLowmq = 0, nlodf = 0, nlodfLowmq = 0;
    double normalAf = 0, normalAfLowmq = 0;
    int32_t tumorDepth = 0, tumorDepthLowmq = 0, normalDepth = 0, normalDepthLowmq = 0;
    int32_t tumorHcAlt = 0, normalHcAlt = 0, tumorHcAltLowmq = 0, normalHcAltLowmq = 0;
    int32_t normalAltBaseQualSum = 0;
    int32_t ecnt = 0, minEd = 0, maxEd = 0;
    double pv = 0, pv2 = 0, pvLowmq = 0, pv2Lowmq = 0;
    bool germlineRisk = false;  // in dbSNP and in no COSMIC VCF
    int32_t repeatUnitLength = 0;
    std::string repeatUnit;
    int32_t refRepeatCount = 0, altRepeatCount = 0;
    std::set<std::string> filters;
};

// QUAL of a call: a = tlod - minTumorLod, x = 10^-a; with a normal y =
// 10^-nlodMargin and r = (x + y) / (1 + x + y), else r = x / (1 + x);
// -10 log10(r), or 10a when r is 0 (NaN when an infinite term makes it so).
double coreCallQual(double tlod, double minTumorLod, double nlodMargin, bool withNormal);

// Syn mode 2 to 4's weak call (never in given mode).
bool coreWeakCall(const CoreCallInfo& call, bool withNormal, bool givenMode);

// The four one-sided p-values (cell cap 2000) of a call with a normal,
// from (tumor depth, normal depth, tumor ALT, normal ALT) tables: PV from
// the rounded allele fractions, PV2 from the high-confidence counts, and
// their LOWMQ forms.
void coreFisherValues(CoreCallInfo& call);

// The row of the syn threshold table: the chrX rows for "X", "x", "chrX"
// and "chrx", the snv rows when the REF and first ALT lengths are equal.
int32_t synThresholdRow(const std::string& contig, size_t refLength, size_t altLength);
// The filter the first rule of syn mode 4 that holds gives, null for none.
const char* synTableFilter(const CoreCallInfo& call, int32_t row, bool withNormal);

// The core's read exclusion: in syn modes 1 to 4 only a segment shorter
// than 30 bases is left out (NaN in the first cell of its row of
// `likelihoods`, `haplotypes` cells a row), whatever its sample, mapping
// quality or flags; the other modes follow maskTumorNormalReads with
// `minMapQual`. Every other segment gets CLIP_PASS_BASE_FILTER.
void maskCoreReads(int32_t mode, const std::vector<ReadSegment>& segments, size_t haplotypes, int32_t normalSampleId,
                   int32_t minMapQual, std::vector<uint32_t>& clipstatus, double* likelihoods);
