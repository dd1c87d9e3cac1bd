// The counting core of CollectVCMetrics: the counter record, the rules that
// classify one call record (SNP or indel, filtered or passing, bi-allelic or
// multi-allelic, simple or complex indel, transition or transversion,
// insertion or deletion, singleton) and count it for the whole call set and
// for every sample carrying an ALT allele, the derived columns, and the rows
// of the summary and detail tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VcfEvent;

struct VariantCallCounts {
    // Raw counters, added by merges.
    int64_t totalSnps = 0, numInDbSnp = 0, filteredSnps = 0;
    int64_t totalIndels = 0, filteredIndels = 0, numInDbSnpIndels = 0;
    double totalMultiallelicSnps = 0, numInDbSnpMultiallelic = 0;
    double totalComplexIndels = 0, numInDbSnpComplexIndels = 0;
    int64_t numSingletons = 0;
    int64_t refDepth = 0, altDepth = 0;  // AD of het samples at passing bi-allelic SNPs
    int64_t novelDeletions = 0, novelInsertions = 0, novelTransitions = 0, novelTransversions = 0;
    int64_t dbsnpDeletions = 0, dbsnpInsertions = 0, dbsnpTransitions = 0, dbsnpTransversions = 0;
    int64_t hetCount = 0, homVarCount = 0;  // per sample
    // Derived by finalize.
    int64_t novelSnps = 0, novelIndels = 0;
    float pctDbSnp = 0, pctDbSnpIndels = 0;
    double dbsnpTiTv = 0, novelTiTv = 0, dbsnpInsDelRatio = 0, novelInsDelRatio = 0, snpReferenceBias = 0;
    double hetHomVarRatio = 0;  // per sample

    // Adds the raw counters of `other` but the per-sample ones.
    void add(const VariantCallCounts& other);
    // add, and the het and hom-var counts.
    void addSample(const VariantCallCounts& other);
    // Computes the derived fields (0 where a denominator is 0).
    void finalize();
    // finalize, and the het / hom-var ratio.
    void finalizeSample();
};

// Record type bits over the named ALT alleles.
enum VariantType { TYPE_SNP = 1, TYPE_INDEL = 2, TYPE_MNP = 4, TYPE_SYMBOLIC = 8 };

// The type bits of a record over all its ALT alleles (dbSNP records).
int dbsnpRecordType(const VcfEvent& record);

// Counts one call record of a VCF with `samples` samples into `summary` and
// into the records of its carrier samples (`perSample` has one per sample).
// `inDbSnp`: dbSNP holds a SNP at the position; `indelInDbSnp`: dbSNP holds
// an indel starting at or spanning the position.
void countVariantRecord(const VcfEvent& record, bool inDbSnp, bool indelInDbSnp, VariantCallCounts& summary,
                        std::vector<VariantCallCounts>& perSample);

// The table headers and rows (without line end).
extern const char* const VARIANT_SUMMARY_HEADER;
extern const char* const VARIANT_DETAIL_HEADER;
std::string formatSummaryRow(const VariantCallCounts& counts);
std::string formatDetailRow(const VariantCallCounts& counts, const std::string& sample);
