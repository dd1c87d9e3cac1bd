// Split VCF output: one sites file (CHROM to INFO, no samples) plus one
// genotype file per sample group, written while the worker files are merged.
// Every record gets the INFO key RECID (a running number over the whole
// output) in all files, which links a genotype line to its site line; each
// file has its own index. Merging, cloning and reference blocks come from
// GVCFWriter; blocks the writer itself completes go to the sites file only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/GVCFWriter.h"

// Declares the INFO key RECID that links the split files.
void addSplitHeaderLines(VCFHeader& header);

class VCFSplitWriter : public GVCFWriter {
public:
    // Output path of a group -> positions of its samples in the header.
    using Groups = std::map<std::string, std::vector<int32_t>>;

    VCFSplitWriter(std::string name, const GenomeIndex::Param& parameters);
    ~VCFSplitWriter() override;

    using GVCFWriter::open;
    // Opens the sites file at `path` and one output per group, in map order.
    // Throws InvalidArgument, before anything is opened, for a group without
    // samples or a sample in two groups; RuntimeError when an output fails.
    void open(const std::string& path, const Groups& groups);
    // Sites file: the header without samples; each group: its own samples in
    // header order.
    void writeHeader(VCFHeader& header) override;
    // Parallel compression of every output; returns the sites file's answer.
    int setAsync(thread_coop* pool) override;
    // Splits the records of the worker range into the outputs and indexes
    // each one in all of them. RuntimeError after the range when a record
    // was corrupt or reading or writing failed (details on standard error).
    void copy(IOHandle& source, const GenomeIndex::ContigIndex& workerIndex) override;
    // Closes the sites file, then every group output (indexes saved).
    void close() override;

    std::vector<std::string> groupPaths;
    // Per header sample: its group number, or -1; GROUP_END is set on the
    // highest sample of each group, after which that group's line ends.
    std::vector<int32_t> smgrps;
    std::vector<std::unique_ptr<VCFWriter>> parts;
    // RECID of the next record.
    uint32_t recId = 0;

    static constexpr int32_t GROUP_END = 1 << 30;

private:
    // Contig of the group outputs' current contig indexes.
    std::string splitContig;
};
