// Sorted VCF part files: a worker buffers unordered data lines in a
// VcfPartWriter, which sorts them in chunks (contig index, POS, whole line)
// and appends each chunk to a part file; mergeVcfParts merges every chunk of
// every part in one k-way pass into one indexed VCF.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/reference/Contig.h"

class VCFHeader;
class thread_coop;

// Creates a new empty temporary file exclusively in `dir` for a name made
// from `file` and returns its path; throws when it cannot. Callers pass the
// run directory's maker (tempfile with suffix length 0).
using VcfTempMaker = std::function<std::string(const std::string& dir, const std::string& file)>;

// Chunk ranges [start, end) of each part file; end <= 0: to the end of the file.
using VcfPartMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

// One per worker thread of the owner; not thread-safe.
class VcfPartWriter {
public:
    // `tempDir` empty: the directory of `outputPath` ("." without one).
    VcfPartWriter(std::string name, std::string outputPath, std::string tempDir, VcfTempMaker makeTemp);
    // Frees memory only; the owner closes the writer before merging.
    ~VcfPartWriter();
    VcfPartWriter(const VcfPartWriter&) = delete;
    VcfPartWriter& operator=(const VcfPartWriter&) = delete;

    // Buffers a copy of `line` (ending in its newline, `length` bytes without
    // the NUL) at contig index `contig`, 1-based `pos`; flushes at the threshold.
    void add(int32_t contig, int32_t pos, const char* line, int32_t length);
    // Writes the buffered lines as one sorted chunk; nothing when none is
    // buffered. RuntimeError on open or write failures.
    void flush();
    // Flushes and closes the part file; RuntimeError when closing fails.
    void close();

    std::string name;
    std::string outputPath;
    std::string tempDir;
    std::string partPath;
    int64_t flushThreshold = 64 << 20;
    // Part file path -> its sorted chunks; handed to mergeVcfParts.
    VcfPartMap partChunks;

private:
    struct Entry {
        int32_t contig;
        int32_t pos;
        int32_t length;
        const char* text;
    };
    void closePart();

    VcfTempMaker makeTemp;
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t chunkUsed = 0;
    size_t chunkSize = 0;
    int64_t buffered = 0;
    std::unique_ptr<IOHandle> part;
    int64_t chunkStart = 0;
};

// Merges every chunk of `parts` (paths in map order) into `outputPath` with
// its index (.tbi for ".gz", else .idx). `header` null: the first part's
// header. G = max(1, workerThreads / 2) read-ahead streams; with a pool the
// output is compressed on it. Lines on unlisted contigs are dropped with one
// warning. Throws RuntimeError; the caller removes the part files.
void mergeVcfParts(const std::string& name, const std::vector<Contig>& contigs, const VcfPartMap& parts,
                   const std::string& outputPath, VCFHeader* header, int workerThreads, thread_coop* pool);
// mergeVcfParts over whole sorted files (one range each, from 0 to the end).
void mergeVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const std::vector<std::string>& files,
                   const std::string& outputPath, VCFHeader* header, int workerThreads, thread_coop* pool);
// mergeVcfFiles for BGZF files that follow one another: when every record of
// each non-empty file comes before every record of the next (contig, POS,
// files ordered by their first record), each file sorted, on listed contigs,
// with whole lines and no header line among its records, the files' blocks
// are copied into `outputPath` (the header as mergeVcfFiles writes it) and
// its index is built from a scan of the records, run on `pool` when given:
// the records mergeVcfFiles would write, without recompressing them. False,
// with nothing written, when any file falls outside that (or is no BGZF
// file, or the output is none); RuntimeError when writing fails.
[[nodiscard]] bool copyVcfFilesInOrder(const std::string& name, const std::vector<Contig>& contigs,
                                       const std::vector<std::string>& files, const std::string& outputPath,
                                       VCFHeader* header, thread_coop* pool);
