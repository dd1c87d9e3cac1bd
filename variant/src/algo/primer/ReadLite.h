// ReadLite: the few fields of a read that amplicon matching and trimming look
// at, so that both work once for Reads and for raw records. The views are
// made on the stack for one call and hold pointers only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reference/Contig.h"

class Read;

class ReadLite {
public:
    virtual ~ReadLite() = default;
    virtual const char* name() const = 0;
    // Contig names, or null when unknown.
    virtual const char* contigName() const = 0;
    virtual const char* mateContigName() const = 0;
    virtual int32_t length() const = 0;
    virtual uint32_t flag() const = 0;  // the BAM flag in the low 16 bits
    // `length` base letters (valid while the view lives).
    virtual const char* bases() const = 0;
    virtual uint32_t start() const = 0;
    virtual uint32_t end() const = 0;  // exclusive
    virtual uint32_t mateStart() const = 0;
    virtual int32_t insertSize() const = 0;
    // Leading and trailing soft-clip lengths (hard clips passed over).
    virtual void softClipLengths(int32_t& leading, int32_t& trailing) const = 0;
};

class ReadLiteOnRead : public ReadLite {
public:
    explicit ReadLiteOnRead(const Read& read) : read_(read) {}
    const char* name() const override;
    const char* contigName() const override;
    const char* mateContigName() const override;
    int32_t length() const override;
    uint32_t flag() const override;
    const char* bases() const override;
    uint32_t start() const override;
    uint32_t end() const override;
    uint32_t mateStart() const override;
    int32_t insertSize() const override;
    void softClipLengths(int32_t& leading, int32_t& trailing) const override;

private:
    const Read& read_;
};

// Contig names come from `contigs` (the trimmer's reference contig table) by
// the record's contig numbers; bases are decoded on first request.
class ReadLiteOnBam : public ReadLite {
public:
    ReadLiteOnBam(const BamRecord& record, const std::vector<Contig>& contigs);
    const char* name() const override;
    const char* contigName() const override;
    const char* mateContigName() const override;
    int32_t length() const override;
    uint32_t flag() const override;
    const char* bases() const override;
    uint32_t start() const override;
    uint32_t end() const override;
    uint32_t mateStart() const override;
    int32_t insertSize() const override;
    void softClipLengths(int32_t& leading, int32_t& trailing) const override;

private:
    const char* contigOf(int32_t tid) const;

    const BamRecord& record_;
    const std::vector<Contig>& contigs_;
    uint32_t end_ = 0;
    mutable std::string bases_;  // decoded bases, empty until asked for
};
