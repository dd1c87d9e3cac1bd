// CRAMImpl: the BAMHandle of CRAM files over the file layer (CramApi.h):
// options by name (cram_read_options / cram_write_options), error capture,
// reference binding through CramRef, the attached CramIndex, and a fetch
// state that narrows the layer's decode range to the query.
//
// Its tell reports "after the last slice" (offset << 16 | slice count) once a
// container is read out, so the last slice's records stay inside their index
// chunk; seek maps that value to the next container.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "readdata/bam/BAMHandle.h"

class CramRef;
struct CramFile;

class CRAMImpl : public BAMHandle {
public:
    class FetchState;

    explicit CRAMImpl(std::string path);
    CRAMImpl(std::unique_ptr<IOHandle> channel, std::string path);
    ~CRAMImpl() override;

    // Opens through the layer (over the channel when given); one slice per
    // container. Throws RuntimeError "Failed to open cram file %s: %s\n".
    void open(const char* mode) override;
    // Closes the file (a writer writes its last container and the EOF
    // container) and frees an owned header. 0, or -1 with the error recorded.
    [[nodiscard]] int close() override;
    // Binds the reference's CramRef (null: nothing bound).
    void setReference(FAHandle* ref) override;
    // Applies cram_read_options / cram_write_options; throws InvalidArgument
    // for unknown keys (after printing the help) and invalid values; true.
    bool setOptions(const std::map<std::string, std::string>& options) override;
    // A reader of the same file sharing the index, with a child reference
    // cache of its own (destroyed when it closes). Throws RuntimeError
    // "Failed to clone cram file %s: %s\n".
    [[nodiscard]] std::unique_ptr<BAMHandle> clone() override;
    void setBlockCallback(thread_coop*, BlockDoneFn, void*, BudgetFn) override {}
    [[nodiscard]] std::unique_ptr<BAMHandle::FetchState> newFetchState() override;
    [[nodiscard]] int readHeader() override;
    [[nodiscard]] int writeHeader() override;
    // Back to the first data container, keeping the header. 0 or -1.
    [[nodiscard]] int rewind() override;
    // At the first unplaced read (from the index); without any, reads report
    // the end until the next seek. 0, or negative.
    [[nodiscard]] int seekUnmapped() override;
    [[nodiscard]] int readRecord(std::unique_ptr<BamRecord>& slot) override;
    // Refuses records without a name (code 64, "output empty query name").
    [[nodiscard]] int writeRecord(const BamRecord& record) override;
    [[nodiscard]] int64_t tell() override;
    [[nodiscard]] int seek(int64_t voffset) override;
    [[nodiscard]] int flush() override;
    // A CramIndex also hands its entries to the layer for its own seeks.
    void setIndex(std::unique_ptr<BamIndexBase> index) override;
    // Checks the reference's layout (FAHandle::checkLayout) of every contig
    // the attached CramIndex has records on, and throws RuntimeError with the
    // first fault: the decoder reads reference bases itself and would blame a
    // stale .fai or a truncated FASTA on the CRAM file. Nothing happens
    // without a reference or an index.
    void checkReferenceLayout() const;
    // The file takes a parsed copy of `header` (not owned; null: nothing).
    void setHeader(BamRawHeader* header) override;
    int eofMarkerSize() const override { return 38; }
    std::string indexSuffix() const override { return ".crai"; }
    [[nodiscard]] int64_t countReads() override { return 0; }
    bool isBAM() const override { return false; }

    // The layer's file record (null when not open), for the CRAM writers.
    CramFile* file() const { return fd; }
    // Number of contigs of the open file's header; -1 when not open.
    int32_t contigCount() const;
    // Records the layer's write failure (errno, else 32 "cram write error").
    void noteWriteError();

private:
    CramFile* fd = nullptr;
    int atEnd = 0;
    int modeFlags = 0;
    CramRef* refCache = nullptr;
    // The child cache a clone reads references through (owned).
    CramRef* ownRefCache = nullptr;
};

class CRAMImpl::FetchState : public BAMHandle::FetchState {
public:
    explicit FetchState(CRAMImpl* handle) : BAMHandle::FetchState(handle) {}
    // Sets the layer's decode range, then runs the common fetch.
    void fetch(int32_t tid, int32_t beg, int32_t end, int32_t minStart) override;
    // Always seeks (a slice of a decoded container is reached by seeking).
    int seekTo(uint64_t v) override;
};
