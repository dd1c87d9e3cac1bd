// BAMImpl: the alignment file handle for BAM files, reading and writing the
// BAM layout (header, then records) through a BGZF channel over any byte
// channel. Positions are BGZF virtual offsets, as the BAI stores them.
//
// Recorded errors: 32 "Invalid BAM header", 64 "corrupted or truncated"
// (short reads, impossible block sizes, lengths or counts, tid below -1),
// 128 "out of bound tid", 256 "empty query name" / "output empty query
// name"; other codes and texts come from the channel.
#pragma once

#include <memory>

#include "readdata/bam/BAMHandle.h"

class BGZFHandle;

class BAMImpl : public BAMHandle {
public:
    explicit BAMImpl(std::string path);
    BAMImpl(std::unique_ptr<IOHandle> channel, std::string path);
    ~BAMImpl() override;

    // Also "rp": a header-less part file that its writer is still extending
    // (no end-of-file check), read from a position given to seek().
    void open(const char* mode) override;
    [[nodiscard]] int close() override;
    [[nodiscard]] std::unique_ptr<BAMHandle> clone() override;
    void setBlockCallback(thread_coop* pool, BlockDoneFn callback, void* context, BudgetFn budget) override;
    void setReadAhead(thread_coop* pool, int blocks) override;
    [[nodiscard]] std::unique_ptr<FetchState> newFetchState() override;
    [[nodiscard]] int readHeader() override;
    [[nodiscard]] int writeHeader() override;
    [[nodiscard]] int rewind() override;
    [[nodiscard]] int seekUnmapped() override;
    // block_size + 4 when a record was read, 0 at the end, -1 on error.
    [[nodiscard]] int readRecord(std::unique_ptr<BamRecord>& slot) override;
    // dataLength + 36, or -1.
    [[nodiscard]] int writeRecord(const BamRecord& record) override;
    [[nodiscard]] int64_t tell() override;
    [[nodiscard]] int seek(int64_t voffset) override;
    [[nodiscard]] int flush() override;
    // Attaches the index; throws RuntimeError when a target is too long for
    // a BAI (the index stays attached).
    void setIndex(std::unique_ptr<BamIndexBase> index) override;
    void setHeader(BamRawHeader* header) override;
    int eofMarkerSize() const override { return 28; }
    std::string indexSuffix() const override { return ".bai"; }
    [[nodiscard]] int64_t countReads() override;
    bool isBAM() const override { return true; }

    // Writes the record's core fields with `length` data bytes. length + 36,
    // or -1 with the error recorded.
    [[nodiscard]] virtual int writeRawRecord(const BamRecord& record, int32_t length, const uint8_t* data);
    // Starts a new block when n more bytes would not fit into the current
    // one; throws RuntimeError "Failed to write to %s: %s\n".
    void flushTry(int n);
    // The BGZF channel (null when not open).
    BGZFHandle* bgzf() const { return channel.get(); }

private:
    // Reads the header at offset 0 into `out`; 0 or -1 with the error recorded.
    int parseHeader(BamRawHeader& out);
    void channelError();
    void freeOwnedHeader();

    std::unique_ptr<BGZFHandle> channel;
    int ownsHeader = 0;
    // Target count that record tids are checked against (-1: none); a clone
    // keeps its parent's.
    int32_t tidLimit = -1;
};
