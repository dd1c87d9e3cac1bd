/*
 * Produces headers, BAM files and raw BGZF files for tests and turns failed writes into
 * std::runtime_error. writeBam writes the header, then the records, and reports the file offset of
 * each record to the index helper as it goes. The index is saved last, once the BAM file is
 * closed.
 */
#include "readdata/bam/BamTestFiles.h"

#include <memory>
#include <stdexcept>

#include "readdata/bam/FakeHeaderSource.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"

namespace bamtest {

BamRawHeaderPtr makeRawHeader(const std::string& text) {
    FakeHeaderSource source("header", text);
    if (source.readHeader() < 0) throw std::runtime_error("cannot make header");
    return BamRawHeaderPtr(duplicateBamRawHeader(source.inputHeader()));
}

int32_t recordEnd(const BamRecord& r) {
    // A zero end means that none is cached. At pos 100, a CIGAR of 10M gives 110 and a record
    // without operations gives 101.
    if (r.end) return r.end;
    return r.cigarCount ? int32_t(bamRecordEnd(r, bamCigar(r))) : r.pos + 1;
}

void writeBam(const std::string& path, BamRawHeader& header, const std::vector<const BamRecord*>& records,
              const std::string& indexPath) {
    BAMImpl out(path);
    out.open("w");
    out.setHeader(&header);
    if (out.writeHeader() < 0) throw std::runtime_error(out.getError());
    std::unique_ptr<BamIndex> index;
    std::unique_ptr<BamIndexHelper> helper;
    if (!indexPath.empty()) {
        index = std::make_unique<BamIndex>(indexPath, header.targetCount);
        helper = std::make_unique<BamIndexHelper>(*index, uint64_t(out.tell()), 0, &index->no_coor);
    }
    for (const BamRecord* r : records) {
        // A change of block has to happen before tell, or off would name a place in the old block
        // and not the start of this record.
        out.flushTry(36 + r->dataLength);
        const uint64_t off = uint64_t(out.tell());
        if (out.writeRecord(*r) < 0) throw std::runtime_error(out.getError());
        if (helper && helper->bi_add(r->tid, r->pos, recordEnd(*r), r->flag, off, bamName(*r)) == -2)
            throw std::runtime_error("record out of index range");
    }
    if (out.flush() < 0) throw std::runtime_error(out.getError());
    const uint64_t end = uint64_t(out.tell());
    if (out.close() < 0) throw std::runtime_error(out.getError());
    if (helper) {
        helper->finish(end, false);
        // The helper was built on a reference to the index, so it is destroyed before the index is
        // saved.
        helper.reset();
        index->save();
    }
}

void writeBgzf(const std::string& path, const std::string& bytes) {
    BGZFHandle out(openHandle(path, "w"), -1);
    if (out.write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()) || out.close() < 0)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace bamtest
