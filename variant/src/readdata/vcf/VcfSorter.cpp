/*
 * Sorts VCF data lines through temporary files, so that only part of them has to be in memory.
 * Each line goes to the bucket of its contig, and a bucket's lines are split into chunk files of
 * limited record count. Writing sorts each chunk in memory, merges the chunks of a bucket into one
 * file and appends the bucket files in order. Buckets hold consecutive contigs, so the joined
 * result is sorted as a whole. The temporary directory has to be set before reading, and the
 * header and pool before finish().
 */
#include "readdata/vcf/VcfSorter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfCopyIndex.h"
#include "readdata/vcf/VcfRecordStream.h"

namespace {

// Data lines as read, newline included; "#" lines skipped, blank ones kept.
TextTableFormat recordLines() {
    return TextTableFormat{.keepEmpty = true, .cutFields = false, .keepNewline = true};
}

// The size test comes first because size() - 3 would wrap around for a shorter path.
bool endsWithGz(const std::string& path) { return path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0; }

// A "contig" line with its length and assembly "unknown" per listed contig.
void addContigLines(VCFHeader& header, const std::vector<Contig>& contigs) {
    for (const Contig& contig : contigs) {
        std::string length = std::to_string(contig.length);
        // The null pointer ends the list of keys and values.
        header.addLine("contig", contig.name, "length", length.c_str(), "assembly", "unknown", nullptr);
    }
}

}  // namespace

VcfSorter::VcfSorter(std::string sorterName, const std::vector<Contig>& contigList, std::string output,
                     uint32_t cap, uint32_t bucketCount, VcfTempMaker maker)
    : name(std::move(sorterName)), contigs(contigList), outputPath(std::move(output)), recordCap(cap),
      makeTemp(std::move(maker)) {
    if (bucketCount == 0) bucketCount = 1;
    if (recordCap == 0) recordCap = 1;
    for (size_t i = 0; i < contigs.size(); ++i) nameMap[contigs[i].name] = static_cast<int32_t>(i);
    // Spreads the contigs over the buckets in consecutive runs whose sizes differ by at most one:
    // 10 contigs in 4 buckets give 3, 3, 2 and 2. With 3 contigs and 256 buckets the first three
    // hold one each and the rest stay empty. The runs must follow the list order, since write()
    // joins the buckets by index without merging them.
    size_t n = contigs.size();
    size_t q = n / bucketCount;
    size_t r = n % bucketCount;
    bucketOf_.resize(n);
    size_t at = 0;
    for (uint32_t bucket = 0; bucket < bucketCount && at < n; ++bucket) {
        size_t take = q + (bucket < r ? 1 : 0);
        for (size_t i = 0; i < take; ++i) bucketOf_[at++] = bucket;
    }
    buckets_.resize(bucketCount);
}

// A destructor must not throw, so errors of this last finish() are swallowed. Call finish()
// directly to see them; once the output is written, the call made here writes nothing more.
VcfSorter::~VcfSorter() {
    try {
        finish();
    } catch (...) {
        closeStreams(true);
    }
}

// Stores a copy, so the caller's header need not outlive the sorter.
void VcfSorter::setHeader(const VCFHeader& value) { header = std::make_unique<VCFHeader>(value); }

void VcfSorter::read(IOHandle& input, const std::string& path) {
    TextTableReader lines(input, path, recordLines());
    distribute(lines);
}

// Appends each line to the open chunk of its contig's bucket, in input order; sorting waits until
// sortBucket(). It can run for several inputs in turn, whose lines then share chunks.
void VcfSorter::distribute(TextTableReader& lines) {
    while (lines.next()) {
        const std::string_view line = lines.line();
        const size_t tab = line.find('\t');
        // Lines without a tab, blank ones included, are skipped and not counted as dropped.
        if (tab == std::string_view::npos) continue;
        const std::string_view contig = line.substr(0, tab);
        auto found = nameMap.find(contig);
        if (found == nameMap.end() || static_cast<size_t>(found->second) >= contigs.size()) {
            if (droppedLines++ == 0) firstDropped.assign(contig);
            continue;
        }
        uint32_t bucket = bucketOf_[static_cast<size_t>(found->second)];
        std::vector<Chunk>& chunks = buckets_[bucket];
        if (chunks.empty()) chunks.emplace_back();
        // A full chunk is closed before the next one opens, so a bucket has at most one open
        // stream. With a cap of 1000000, a bucket of 2500000 lines becomes chunks of 1000000,
        // 1000000 and 500000.
        if (chunks.back().records >= recordCap) {
            Chunk& full = chunks.back();
            if (full.stream && fclose(full.stream) != 0) {
                // After fclose the stream is gone even on failure; clearing it keeps
                // closeStreams() from closing it again.
                full.stream = nullptr;
                throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", name.c_str(), full.path.c_str(),
                                                strerror(errno)));
            }
            full.stream = nullptr;
            chunks.emplace_back();
        }
        Chunk& chunk = chunks.back();
        // Files are created on the first line for a chunk, so buckets without lines leave none
        // behind. The second chunk of bucket 3 has the suffix "_tmp_3_1".
        if (!chunk.stream) {
            char base[64];
            snprintf(base, sizeof(base), "_tmp_%u_%zu", bucket, chunks.size() - 1);
            chunk.path = makeTemp(tmpDir, outputPath + base);
            chunk.stream = fopen(chunk.path.c_str(), "w");
            if (!chunk.stream) {
                throw RuntimeError(
                    errorMessage("%s: Cannot not open file %s, %s", name.c_str(), chunk.path.c_str(), strerror(errno)));
            }
        }
        // A last line without its newline gets one: the next input's lines
        // follow it in the chunk.
        if (fwrite(line.data(), 1, line.size(), chunk.stream) != line.size() ||
            (!lines.lineEnded() && fputc('\n', chunk.stream) == EOF)) {
            throw RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", name.c_str(), chunk.path.c_str(),
                                            strerror(errno)));
        }
        ++chunk.records;
    }
    // The loop ends the same way at the end of the input and on a read error, so the error has to
    // be asked for separately.
    if (const int error = lines.readError()) {
        throw RuntimeError(
            errorMessage("%s: Failed to read file %s: %s\n", name.c_str(), lines.path().c_str(), strerror(error)));
    }
    // New lines make the output due again, so the next finish() will write.
    written = false;
}

void VcfSorter::readFile(const std::string& path) {
    TextTableReader lines(path, recordLines());
    if (!lines.isOpen()) {
        throw RuntimeError(
            errorMessage("%s: Cannot not open file %s, %s", name.c_str(), path.c_str(), strerror(lines.openError())));
    }
    distribute(lines);
}

// With withName true, close failures are ignored, as the destructor needs; with false the first
// one throws. The stream is cleared before the throw, so it is not closed twice.
void VcfSorter::closeStreams(bool withName) {
    for (auto& chunks : buckets_) {
        for (Chunk& chunk : chunks) {
            if (!chunk.stream) continue;
            int rc = fclose(chunk.stream);
            chunk.stream = nullptr;
            if (rc != 0 && !withName) {
                throw RuntimeError(errorMessage("Failed to close file %s: %s\n", chunk.path.c_str(), strerror(errno)));
            }
        }
    }
}

// Runs as a pool task when there is a pool, at the same time as other buckets. It changes only its
// own bucket's files and its own Data and merely looks up nameMap, so it needs no lock; the temp
// maker, however, must then allow concurrent calls.
void VcfSorter::sortBucket(Data& data) {
    std::vector<Chunk>& chunks = buckets_[data.bucket];
    std::vector<std::string> sorted;
    uint64_t total = 0;
    struct SortRecord {
        int32_t contig;
        int32_t pos;
        int32_t length;
        const char* text;
    };
    const size_t blockSize = static_cast<size_t>(vcfMaxLen());
    for (const Chunk& chunk : chunks) {
        TextTableReader lines(chunk.path, recordLines());
        if (!lines.isOpen()) {
            throw InvalidArgument(errorMessage("%s: Cannot not open file %s, %s", name.c_str(), chunk.path.c_str(),
                                               strerror(lines.openError())));
        }
        std::vector<std::unique_ptr<char[]>> blocks;
        // Starting at a full block makes the first line allocate one.
        size_t used = blockSize;
        std::vector<SortRecord> records;
        records.reserve(chunk.records);
        bool corrupt = false;
        while (lines.next()) {
            const std::string_view line = lines.line();
            const size_t tab = line.find('\t');
            // Lines must fit a block with room to spare: with the default of 1048576 the longest
            // accepted line has 1048574 bytes, newline included. An accepted line therefore always
            // fits a fresh block.
            if (line.size() + 1 >= blockSize || tab == std::string_view::npos) {
                corrupt = true;
                break;
            }
            auto found = nameMap.find(line.substr(0, tab));
            if (found == nameMap.end()) continue;
            // The line with the NUL that follows it in the reader's buffer.
            size_t need = line.size() + 1;
            // Blocks are never resized, so the text pointers in records stay valid until the chunk
            // has been written back.
            if (used + need > blockSize) {
                blocks.push_back(std::make_unique<char[]>(blockSize));
                used = 0;
            }
            char* text = blocks.back().get() + used;
            memcpy(text, lines.lineText(), need);
            used += need;
            records.push_back(SortRecord{found->second, atoi(text + tab + 1), static_cast<int32_t>(line.size()), text});
        }
        const bool readFailed = lines.close() != 0;
        if (corrupt || readFailed) {
            throw RuntimeError(errorMessage("%s: %s is corrupted", name.c_str(), chunk.path.c_str()));
        }
        // The same order as vcfRecordLess; the merge below relies on it, as it takes each chunk to
        // be sorted already.
        std::sort(records.begin(), records.end(), [](const SortRecord& a, const SortRecord& b) {
            if (a.contig != b.contig) return a.contig < b.contig;
            if (a.pos != b.pos) return a.pos < b.pos;
            return strcmp(a.text, b.text) < 0;
        });
        // The sorted lines replace the chunk's own file. The reader is closed and every kept line
        // is in memory by now, so truncating it loses nothing.
        FILE* out = fopen(chunk.path.c_str(), "w");
        if (!out) {
            throw RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", name.c_str(), chunk.path.c_str(),
                                            strerror(errno)));
        }
        for (const SortRecord& record : records) {
            if (fwrite(record.text, 1, static_cast<size_t>(record.length), out) != static_cast<size_t>(record.length)) {
                fclose(out);
                throw RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", name.c_str(),
                                                chunk.path.c_str(), strerror(errno)));
            }
        }
        if (fclose(out) != 0) {
            throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", name.c_str(), chunk.path.c_str(),
                                            strerror(errno)));
        }
        sorted.push_back(chunk.path);
        total += records.size();
    }
    // A bucket without records gets no file; its empty path tells appendBucket() to skip it. The
    // merge gets no pool, because this may itself be running as a pool task.
    if (total > 0) {
        data.path = makeTemp(tmpDir, outputPath + "_tmp_" + std::to_string(data.bucket));
        mergeVcfFiles(name, contigs, sorted, data.path, nullptr, 1, nullptr);
    }
    data.records = static_cast<uint32_t>(total);
    for (const Chunk& chunk : chunks) unlink(chunk.path.c_str());
}

// Has to be called in bucket order, since it adds the bucket's records behind those already in the
// writer. It then deletes the bucket file and its index.
void VcfSorter::appendBucket(VCFWriter& writer, Data& data) {
    if (data.path.empty()) return;
    if (data.records > 0) {
        if (endsWithGz(outputPath)) {
            // For a ".gz" output the plain bucket file is first turned into a compressed, indexed
            // copy, and that copy is merged. The copy and its .tbi are removed on success and on
            // failure alike.
            std::string copy = data.path + ".gz";
            copyAndIndexVcf(VcfCopyOwner{name, nullptr}, data.path, copy.c_str());
            try {
                writer.mergeFile(copy);
            } catch (...) {
                unlink(copy.c_str());
                unlink((copy + ".tbi").c_str());
                throw;
            }
            unlink(copy.c_str());
            unlink((copy + ".tbi").c_str());
        } else {
            writer.mergeFile(data.path);
        }
    }
    unlink(data.path.c_str());
    unlink((data.path + ".idx").c_str());
}

void VcfSorter::write() {
    VCFWriter writer(name);
    writer.open(outputPath);
    writer.genomeIndex()->setContigs(contigs);
    if (header) {
        writer.writeHeader(*header);
    } else {
        VCFHeader made;
        addContigLines(made, contigs);
        writer.writeHeader(made);
    }
    // Flushes what the chunk streams still buffer; sortBucket() reopens the files by path and
    // would otherwise miss the last lines.
    closeStreams(false);
    if (droppedLines > 0) {
        fprintf(stderr, "%s: dropped %lld lines whose contig is not in the contig list (first: %s)\n", name.c_str(),
                static_cast<long long>(droppedLines), firstDropped.c_str());
        droppedLines = 0;
    }

    // Sized once and not changed afterwards, because the pool tasks hold references to its
    // elements.
    std::vector<Data> data(buckets_.size());
    for (size_t i = 0; i < data.size(); ++i) data[i].bucket = static_cast<uint32_t>(i);
    if (pool) {
        std::vector<std::future<void>> done;
        for (Data& item : data) done.push_back(pool->submit([this, &item] { sortBucket(item); }));
        std::exception_ptr failure;
        // Results are taken by index, not in order of completion, so bucket 0 is appended first
        // even if bucket 5 is sorted earlier. After a failure nothing more is appended, but the
        // loop still waits for the remaining tasks and keeps the first exception.
        for (size_t i = 0; i < data.size(); ++i) {
            pool->help(0);
            try {
                done[i].get();
                if (!failure) appendBucket(writer, data[i]);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        // Every task has finished before `data` goes away.
        if (failure) std::rethrow_exception(failure);
    } else {
        for (Data& item : data) {
            sortBucket(item);
            appendBucket(writer, item);
        }
    }
    writer.close();
    // Only the chunk lists are emptied; the buckets stay, so lines read later start new chunks.
    for (auto& chunks : buckets_) chunks.clear();
    written = true;
}

void VcfSorter::finish() {
    // A sorter that never saw a line still writes its header-only output once.
    if (!written) write();
    // The header serves one write. If more lines are read and finish() runs again without a new
    // setHeader(), the output gets a header made from the contig list.
    header.reset();
}

void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const std::vector<std::string>& inputs,
                  const std::string& outputPath, const std::string& tmpDir, const VCFHeader* header,
                  thread_coop* pool, VcfTempMaker makeTemp) {
    // Up to 256 buckets with one open chunk each also means up to 256 files open while reading.
    VcfSorter sorter(name, contigs, outputPath, 1000000, 256, std::move(makeTemp));
    if (header) {
        sorter.setHeader(*header);
    } else if (!inputs.empty()) {
        // The first input is opened here for its header alone; readFile() opens it again for the
        // records and skips its header lines. Without any input no header is set, and write()
        // makes one from the contig list.
        std::unique_ptr<IOHandle> in = openHandleAuto(inputs.front(), "r");
        if (!in) throw RuntimeError(errorMessage("Failed to open file %s: %s", inputs.front().c_str(), strerror(errno)));
        VCFHeader read;
        // A false result without a channel error is a header without samples.
        (void)read.read(*in);
        if (in->error()) {
            throw RuntimeError(errorMessage("Failed to read file %s: %s", inputs.front().c_str(), in->error_text()));
        }
        // The output declares every contig of the list, as the headerless form does.
        addContigLines(read, contigs);
        sorter.setHeader(read);
    }
    sorter.tmpDir = tmpDir;
    sorter.pool = pool;
    for (const std::string& input : inputs) sorter.readFile(input);
    // Called here rather than left to the destructor, so that failures reach the caller.
    sorter.finish();
}
