// External sort of VCF data lines into one indexed VCF with bounded memory:
// lines are distributed into chunk files per bucket (a bucket is a run of
// consecutive contigs), each bucket's chunks are sorted in memory and merged
// into one bucket file (in parallel on a pool), and the bucket files are
// appended in order through a VCFWriter (.tbi for ".gz", else .idx).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reference/Contig.h"
#include "readdata/vcf/VcfPartWriter.h"

class IOHandle;
class TextTableReader;
class VCFHeader;
class VCFWriter;
class thread_coop;

class VcfSorter {
public:
    struct Chunk {
        FILE* stream = nullptr;
        std::string path;
        uint32_t records = 0;
    };
    struct Data {
        uint32_t bucket = 0;
        uint32_t records = 0;
        std::string path;
    };

    // `contigs` is not copied and must outlive the sorter. Temporary files are
    // made by `makeTemp` in `tmpDir` (set it to the run directory).
    VcfSorter(std::string name, const std::vector<Contig>& contigs, std::string outputPath, uint32_t recordCap,
              uint32_t bucketCount, VcfTempMaker makeTemp);
    // Calls finish() and drops its exceptions; call finish() to see them.
    virtual ~VcfSorter();
    VcfSorter(const VcfSorter&) = delete;
    VcfSorter& operator=(const VcfSorter&) = delete;

    // The output header (copied); without one, contig lines of the list.
    virtual void setHeader(const VCFHeader& header);
    // Distributes every data line of the open channel `input` (named `path`
    // in errors) into chunk files; RuntimeError, also for a read fault.
    virtual void read(IOHandle& input, const std::string& path);
    // Opens the local file `path` and reads it as read() does; RuntimeError
    // when it cannot open.
    virtual void readFile(const std::string& path);
    // Sorts and writes the output with its index, removing every temporary
    // file; throws on failure (temporary files and output may stay).
    virtual void write();
    // write() unless already written, then drops the header; idempotent.
    virtual void finish();

    // Bucket of every contig index (exposed for tests).
    const std::vector<uint32_t>& bucketOf() const { return bucketOf_; }
    const std::vector<std::vector<Chunk>>& buckets() const { return buckets_; }

    std::string tmpDir;
    thread_coop* pool = nullptr;

private:
    void distribute(TextTableReader& lines);
    void sortBucket(Data& data);
    void appendBucket(VCFWriter& writer, Data& data);
    void closeStreams(bool withName);

    std::string name;
    const std::vector<Contig>& contigs;
    std::string outputPath;
    std::map<std::string, int32_t, std::less<>> nameMap;
    std::vector<uint32_t> bucketOf_;
    std::vector<std::vector<Chunk>> buckets_;
    uint32_t recordCap;
    std::unique_ptr<VCFHeader> header;
    VcfTempMaker makeTemp;
    bool written = false;
    int64_t droppedLines = 0;
    std::string firstDropped;
};

// Sorts `inputs` into `outputPath` (1,000,000 records per chunk, 256
// buckets). Header: a copy of `header`, else read from the first input with a
// contig line per listed contig; no input and no header: contig lines only.
// Throws RuntimeError.
void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const std::vector<std::string>& inputs,
                  const std::string& outputPath, const std::string& tmpDir, const VCFHeader* header,
                  thread_coop* pool, VcfTempMaker makeTemp);
