#pragma once
// Regions of the assembler tests: a reference window and error-free reads
// tiled across the haplotypes they come from, with the read sequences each
// assembler builds from them.

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/graph/LocalAssembler.h"
#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/multik/MultiKmerAssembler.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace assemblykit {

inline std::string randomBases(uint64_t seed, size_t n) {
    std::mt19937_64 rng(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
    return s;
}

// One region: a reference window and reads of 100 bases, every 4 bases
// across the haplotype they come from (quality 30).
struct Region {
    std::string ref;
    std::deque<std::string> bases, names;
    std::vector<uint8_t> quals = std::vector<uint8_t>(1000, 30);
    std::deque<Read> reads;
    ReadGroup group;
    GenomeLoc loc{1000, 0, "chr1"};
    std::unique_ptr<Haplotype> refHap;

    explicit Region(std::string reference) : ref(std::move(reference)) {
        group.sample = "s1";
        loc.end = loc.start + int32_t(ref.size());
        refHap = std::make_unique<Haplotype>(ref.c_str(), ref.size(), loc, true, 0,
                                             std::vector<CigarOp>{makeCigarOp(uint32_t(ref.size()), CIGAR_MATCH)});
    }

    void addReads(const std::string& hap, size_t length = 100, size_t first = 0, size_t step = 4) {
        for (size_t p = first; p + length <= hap.size(); p += step) {
            bases.push_back(hap.substr(p, length));
            names.push_back("r" + std::to_string(names.size()));
            Read& r = reads.emplace_back();
            r.name = names.back().c_str();
            r.bases = bases.back().c_str();
            r.quals = quals.data();
            r.length = int32_t(length);
            r.readGroup = &group;
            r.start = uint32_t(loc.start) + uint32_t(p);
        }
    }

    // Every read whole.
    std::vector<ReadSegment> clips() const {
        std::vector<ReadSegment> out;
        for (const Read& r : reads) {
            ReadSegment& c = out.emplace_back();
            c.read = &r;
            c.readEnd = r.length;
        }
        return out;
    }

    std::unique_ptr<ReadSequenceSet> sequences(const HCLocalAssembler& assembler) const {
        return std::unique_ptr<ReadSequenceSet>(assembler.buildReadSequences(clips(), *refHap, {}, nullptr, 10));
    }
    std::unique_ptr<ReadSequenceSet> sequences(const MultiKmerAssembler& assembler) const {
        return std::unique_ptr<ReadSequenceSet>(
            assembler.buildReadSequences(clips(), *refHap, {}, nullptr, assembler.minKmerSize, {}));
    }

    // Runs the assembler on every read whole; returns the result set.
    template <class Assembler>
    std::unique_ptr<AssemblyResultSet> assemble(Assembler& assembler) const {
        std::unique_ptr<ReadSequenceSet> set = sequences(assembler);
        auto result = std::make_unique<AssemblyResultSet>();
        assembler.runLocalAssembly_(*set, *refHap, *result);
        return result;
    }

    // "pos ref>alt" of every event of every non-reference haplotype, in order.
    std::vector<std::string> events(const AssemblyResultSet& result) const {
        std::vector<std::string> out;
        for (const Haplotype* h : result.haplotypes) {
            if (h->isRef) continue;
            std::vector<HaplotypeEvent> evs;
            h->getEvents(*refHap, evs, 0);
            for (const HaplotypeEvent& e : evs)
                out.push_back(std::to_string(e.loc.start - loc.start) + " " +
                              ref.substr(size_t(e.loc.start - loc.start), size_t(e.loc.end - e.loc.start)) + ">" +
                              e.alleleText());
        }
        return out;
    }
};

// A 300-base region whose reads all carry one SNP at `pos` (A, or C for an A).
inline std::unique_ptr<Region> snpRegion(uint64_t seed, size_t pos) {
    auto region = std::make_unique<Region>(randomBases(seed, 300));
    std::string hap = region->ref;
    hap[pos] = hap[pos] == 'A' ? 'C' : 'A';
    region->addReads(hap);
    return region;
}

}  // namespace assemblykit
