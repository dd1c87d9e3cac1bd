// PhasedReadFilter: puts a ReadPhaser into the read stream. With a phased VCF
// (phased_vcf=PATH) it keeps the reads of the haplotypes that phase_select
// names (integers 0-2 joined by '+': 0 unassigned, 1, 2), or with
// phase_select=tag:XY (default, tag HP) tags every assigned read with PS and
// XY as integers. dbg=any prints a line per read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/read/ReadFilter.h"

class ReadPhaser;
class VCFCache;

class PhasedReadFilter : public ReadFilter {
public:
    explicit PhasedReadFilter(std::string name);
    ~PhasedReadFilter() override;

    // ReadPhaser::phaseRead: `read`, a new read (owned by the caller) or null.
    Read* apply(Read* read) override;
    // Keys in byte order; every fault is printed and the others still read.
    // A phased_vcf that VCFCache cannot open is a fault with its message.
    bool setParams(const char* text) override;
    // False after "<name>: contigs in phased vcf are not compatible with the
    // bam/cram input" when a contig of the VCF has another length than in
    // `header`; VCF contigs the header lacks pass.
    bool init(const BAMHeader* header, FAHandle* reference, thread_coop* pool) override;
    // The same settings, its own VCF reader copy and phaser; `fah` kept.
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    static void printHelp(const char* name);

    uint32_t hapMask = 0;    // bit k: keep haplotype k; 0: tag mode
    char hapTag[3] = "HP";   // the haplotype tag of tag mode
    bool debug = false;

private:
    // One phase_select value; false after printing why.
    bool parsePhaseSelect(const std::string& value);
    void makePhaser();

    FAHandle* reference_ = nullptr;
    std::unique_ptr<VCFCache> vcf_;
    std::unique_ptr<ReadPhaser> phaser_;
};
