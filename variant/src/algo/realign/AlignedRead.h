// The realigner's working copy of a read while a target is cleaned
// (AlignedRead: clips, scores, provisional or committed start, CIGAR and
// mapping quality; buildRecord makes the output record with OC/OP/NM and MD
// removed), the item a read travels in to the output (PendingRead), the order
// the realigner writes in (compareReadOrder), the template length of a
// linked pair and the text dumps of the traces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/bam/BamRecord.h"

class Read;

class AlignedRead {
public:
    // `read` is not owned and must outlive the object.
    AlignedRead(const Read* read, int clipStart, int clipEnd);
    virtual ~AlignedRead();
    AlignedRead(const AlignedRead&) = delete;
    AlignedRead& operator=(const AlignedRead&) = delete;

    // newCigar = the read's CIGAR without leading S/H/P and without anything
    // from the next S/H/P on.
    void unclipCigar();
    // newCigar = `elements` inside the read's leading and trailing clips.
    void setCigar(const std::vector<CigarOp>& elements);
    // Whether the new alignment is to be used: a CIGAR that differs from the
    // read's and a start at most `maxMove` from the read's. Releases a
    // record built before.
    bool commit(int maxMove);
    // nm = mismatches of newCigar against `ref` (the bases from reference
    // position `leftMostIndex` on) plus inserted and inner deleted bases.
    void computeNM(std::string_view ref, int leftMostIndex);
    // The realigned record (cached: the same record on every call). With
    // `giveOwnership` the caller owns it and the object forgets it. Throws
    // std::bad_alloc when memory runs out.
    std::unique_ptr<BamRecord> buildRecord(bool giveOwnership);
    // The cached record, or null.
    const BamRecord* builtRecord() const { return built_.get(); }

    const Read* read;
    int clipStart;
    int clipEnd;
    int nm = 0;
    int newStart = -1;
    std::vector<CigarOp> newCigar;
    int newMappingQual;
    int mismatchScore = 0;
    int alignedScore = 0;

private:
    std::unique_ptr<BamRecord> built_;
};

// One read on its way to the output. The item always owns its record: a
// copy of the read's (or the realigned record).
struct PendingRead {
    static constexpr uint8_t MODIFIED = 0x1;      // realigned
    static constexpr uint8_t NO_MATE_QUAL = 0x1;  // of mateFlags: MQ dropped
    static constexpr uint8_t MATE_CHANGED = 0x2;  // of mateFlags: mate fields rewritten

    // A pass-through item over a copy of the read's record.
    static std::unique_ptr<PendingRead> fromRead(const Read& read);
    // An item over `record` (pos, mate position, insert size and bin from it).
    explicit PendingRead(std::unique_ptr<BamRecord> record, uint8_t flags = 0);

    std::unique_ptr<BamRecord> record;
    int32_t pos;
    int32_t matePos;
    int32_t insertSize;
    uint16_t bin;
    uint8_t mateMapQ = 0;
    uint8_t mateFlags = 0;
    std::string mateCigar;
    uint8_t flags;
};

// Write order: contig (unsigned: unplaced last), position, strand (forward
// first), name, flag, mapping quality, mate contig (unsigned), mate position,
// insert size, bin; positions, insert size and bin from the items.
int compareReadOrder(const PendingRead& a, const PendingRead& b);

// Template length from the 5' ends of two records on one contig (the end - 1
// of a reverse-strand record with CIGAR, else its position): eb - ea + 1 when
// eb >= ea, else eb - ea - 1.
int32_t templateLength(const BamRecord& a, const BamRecord& b);

// Trace dumps (flush `file`): name, flag, contig, position + 1, mapq, CIGAR,
// mate contig ("=" for the own one), mate position + 1, insert size, bases,
// qualities, and with `withTags` the tags in text form.
void dumpBamRecord(FILE* file, const BamRecord& record, bool withTags);
// The same with the item's position, mate position and insert size.
void dumpMateItem(FILE* file, const PendingRead& item, bool withTags);
// "*" for no element, else "%d%c" per element.
void printCigar(FILE* file, int count, const CigarOp* elements);
