#include "readdata/vcf/GVCFWriter.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Sample name under which block records keep their FORMAT values.
const std::string BLOCK_SAMPLE = "samples";
constexpr size_t CONTIG_CAPACITY = 1024;

// Reads one line (with its newline when there is one); 0 at the end, -1 on error.
int readWholeLine(IOHandle& in, std::string& line) {
    line.clear();
    char piece[1024];
    for (;;) {
        int64_t n = in.read_until(piece, sizeof piece - 1, '\n');
        if (n < 0) return -1;
        if (n == 0) return line.empty() ? 0 : 1;
        line.append(piece, static_cast<size_t>(n));
        if (piece[n - 1] == '\n') return 1;
    }
}

// END value of an INFO text ("END=" at its start or after ';'); -1 when none.
int64_t blockInfoEnd(const std::string& info) {
    for (size_t at = 0; at < info.size();) {
        if (info.compare(at, 4, "END=") == 0) {
            char* stop = nullptr;
            long long value = strtoll(info.c_str() + at + 4, &stop, 10);
            if (stop != info.c_str() + at + 4) return value;
        }
        size_t semi = info.find(';', at);
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    return -1;
}

}  // namespace

void addGVCFHeaderLines(VCFHeader& header) {
    header.addLine("ALT", "NON_REF", "Description", "\"Represents any possible alternative allele at this location\"",
                   static_cast<const char*>(nullptr));
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    for (const char* id : {"GT", "DP", "GQ", "PL"}) header.addStandardFormat(id);
    header.addFormat("MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\"");
}

GVCFWriter::GVCFWriter(std::string writerName, const GenomeIndex::Param& parameters) : VCFWriter(std::move(writerName)) {
    param = parameters;
}

std::unique_ptr<VCFWriter> GVCFWriter::clone() {
    auto copy = std::make_unique<GVCFWriter>(name, param);
    copy->child = true;
    copy->parentOut = out.get();
    copy->index = index;
    return copy;
}

void GVCFWriter::writeBlock(GQBlock& block, int mode) {
    bool ok = true;
    if (mode == 0) {
        if (!block.empty()) {
            int32_t start = static_cast<int32_t>(block.start), end = static_cast<int32_t>(block.end);
            VCFRecord record;
            recordFromGQBlock(record, block, contigName, BLOCK_SAMPLE);
            record.write(*out, {BLOCK_SAMPLE});
            indexRecord(start, end);
        }
    } else {
        ok = block.writeFGQB(*out, contigName);
        if (ok && mode < 0 && ci) {
            int64_t position = tell();
            ok = position >= 0;
            if (ok) ci->begin(position);
        }
    }
    if (!ok) {
        throw RuntimeError(errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(),
                                        out->error_text()));
    }
    block.reset();
}

void GVCFWriter::writeJoined() {
    if (pending.empty()) return;
    if (headPending) {
        headPending = false;
        writeBlock(pending, -1);
    } else {
        writeBlock(pending, 0);
    }
}

void GVCFWriter::merge(const VCFWriter::Result* result, IOHandle* source) {
    const auto* blocks = dynamic_cast<const Result*>(result);
    GenomeIndex::ContigIndex* worker = result ? result->ci.get() : nullptr;
    if (!worker || !ci || ci->name != worker->name) {
        bool contigOpen = ci != nullptr;
        // A contig of a sharded output whose blocks never completed still
        // starts with its head line, so that a later merge can join it.
        if (worker && headPending) {
            headPending = false;
            writeBlock(pending, -1);
        } else if (worker || !param.sharded) {
            writeBlock(pending, 0);
        }
        if (!queue.flush()) {
            throw RuntimeError(errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(),
                                            out->error_text()));
        }
        finishContig();
        if (!worker && param.sharded && contigOpen) writeBlock(pending, 1);
        if (worker) {
            ci = index->newContigIndex(worker->name);
            int64_t position = tell();
            if (position < 0) {
                throw RuntimeError(errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(),
                                                out->error_text()));
            }
            ci->begin(position);
            contigName = worker->name;
            headPending = param.sharded;
        }
        pending.resetAt(0);
        if (!worker) return;
    }

    GQBlock first, last;
    if (blocks) {
        first = blocks->first;
        last = blocks->last;
    }
    if (worker->count > 0 && pending.end >= first.end) reconcileSeam(first, *worker, *source);

    mergeGQBlock(pending, first);
    writeJoined();
    std::swap(pending, first);
    if (worker->count > 0) {
        // The worker's records start at or after the pending block's end, so
        // it is complete now; writing it only when `last` lies beyond would
        // put it after the records when `last` is empty (a partial file
        // whose contig ends inside it).
        if (headPending) {
            headPending = false;
            writeBlock(pending, -1);
        } else {
            writeBlock(pending, 0);
        }
        if (!queue.flush()) {
            throw RuntimeError(errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(),
                                            out->error_text()));
        }
        copy(*source, *worker);
    }
    mergeGQBlock(pending, last);
    writeJoined();
    std::swap(pending, last);
}

void GVCFWriter::reconcileSeam(GQBlock& first, GenomeIndex::ContigIndex& worker, IOHandle& source) {
    first.reset();
    auto readFailed = [&]() {
        return RuntimeError(errorMessage("%s: Failed to read from temp file, %s\n", name.c_str(), source.error_text()));
    };
    if (source.seek(worker.firstOffset, SEEK_SET) < 0) throw readFailed();
    int64_t consumed = 0;
    int64_t stay = worker.firstOffset;
    std::string line;
    for (;;) {
        int64_t at = source.seek(0, SEEK_CUR);
        if (at < 0) throw readFailed();
        stay = at;
        if (at >= worker.lastOffset) break;
        int rc = readWholeLine(source, line);
        if (rc < 0) throw readFailed();
        if (rc == 0) break;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::vector<std::string> fields;
        size_t from = 0;
        while (fields.size() < 9) {
            size_t tab = line.find('\t', from);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(from, tab - from));
            from = tab + 1;
        }
        fields.push_back(line.substr(from));
        if (fields.size() < 4) {
            stay = source.seek(0, SEEK_CUR);
            continue;
        }
        if (fields[0] != worker.name) break;
        uint32_t s = static_cast<uint32_t>(strtoll(fields[1].c_str(), nullptr, 10) - 1);
        uint32_t e = s + static_cast<uint32_t>(fields[3].size());
        bool blockRecord = false;
        if (fields.size() >= 8) {
            int64_t end = blockInfoEnd(fields[7]);
            if (end >= 0) {
                blockRecord = true;
                e = static_cast<uint32_t>(end);
            }
        }
        if (blockRecord && fields.size() < 10) {
            throw RuntimeError(errorMessage("%s: block record without sample column in temp file\n", name.c_str()));
        }
        first.resetAt(s);
        const uint32_t ps = pending.start, pe = pending.end;
        bool consume = false;
        if (s < ps) {
            if (e > pe && !pending.empty()) {
                if (blockRecord) {
                    first.start = pe;
                    first.end = e;
                    parseGQBlock(first, fields[8], fields[9]);
                    pending.GQs.insert(pending.GQs.end(), first.GQs.begin(), first.GQs.end());
                    pending.DPs.insert(pending.DPs.end(), first.DPs.begin(), first.DPs.end());
                    pending.bases.insert(pending.bases.end(), first.bases.begin(), first.bases.end());
                    pending.end = e;
                    first.resetAt(s);
                } else {
                    int32_t gq = pending.GQs.back(), dp = pending.DPs.back();
                    pending.GQs.insert(pending.GQs.end(), e - pe, gq);
                    pending.DPs.insert(pending.DPs.end(), e - pe, dp);
                    pending.bases.insert(pending.bases.end(), e - pe, '.');
                    pending.end = e;
                }
            } else if (e > pe && blockRecord) {
                // Pending is empty: the record becomes the range's first block.
                first.start = ps;
                first.end = e;
                parseGQBlock(first, fields[8], fields[9]);
            }
            consume = true;
        } else if (s < pe) {
            size_t keep = s - ps;
            pending.GQs.resize(keep);
            pending.DPs.resize(keep);
            pending.bases.resize(keep);
            pending.end = s;
        } else if (blockRecord && pending.empty() && s > ps) {
            first.start = ps;
            first.end = e;
            parseGQBlock(first, fields[8], fields[9]);
            consume = true;
        }
        if (!consume) break;
        ++consumed;
        stay = source.seek(0, SEEK_CUR);
        if (stay < 0) throw readFailed();
        if (!first.empty()) break;
    }
    if (source.seek(stay, SEEK_SET) < 0) throw readFailed();
    if (consumed > 0) worker.trim(consumed, stay);
}

void GVCFWriter::mergeFile(const std::string& partialPath) {
    bool outputEmpty = tell() == 0;
    std::unique_ptr<GenomeIndex> loaded = index->clone();
    if (!loaded->load(partialPath)) {
        throw OpenFailure(errorMessage("%s: Failed to load index for file %s\n", name.c_str(), partialPath.c_str()));
    }
    // A partial file without records may still carry FGQB lines on a kept
    // (empty) contig index; only a file without any contig index is skipped.
    bool anyContig = false;
    for (const auto& entry : loaded->contigMap) anyContig = anyContig || entry.second != nullptr;
    if (loaded->records == 0 && !anyContig && !outputEmpty) return;
    if (index->records == 0 && !ci && index == ownedIndex.get()) {
        ownedIndex = loaded->clone();
        ownedIndex->param = param;
        index = ownedIndex.get();
    }
    std::unique_ptr<IOHandle> in = out->open(partialPath, "r");
    if (!in) {
        throw OpenFailure(
            errorMessage("%s: Failed to open file %s, %s\n", name.c_str(), partialPath.c_str(), strerror(errno)));
    }
    auto invalidFgqb = [&]() {
        return RuntimeError(errorMessage("%s: Invalid FGQB line format in file %s\n", name.c_str(), partialPath.c_str()));
    };
    auto readFailed = [&]() {
        return RuntimeError(errorMessage("%s: Failed to read from file %s, %s\n", name.c_str(), partialPath.c_str(),
                                         in->error_text()));
    };

    // Header: lines starting with '#', up to the first FGQB line.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
    std::string line;
    for (;;) {
        int64_t at = in->seek(0, SEEK_CUR);
        if (at < 0) throw readFailed();
        char peek[6];
        int64_t n = in->read(peek, 6);
        if (n < 0) throw readFailed();
        if (in->seek(at, SEEK_SET) < 0) throw readFailed();
        if (n == 0 || peek[0] != '#' || (n == 6 && memcmp(peek, "#FGQB\t", 6) == 0)) break;
        int rc = readWholeLine(*in, line);
        if (rc < 0) throw readFailed();
        if (rc == 0) break;
        if (outputEmpty && out->write(line.data(), static_cast<int64_t>(line.size())) !=
                               static_cast<int64_t>(line.size())) {
            throw RuntimeError(errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(),
                                            out->error_text()));
        }
        if (line.compare(0, 22, COMMAND_LINE_PREFIX) != 0) EVP_DigestUpdate(md.get(), line.data(), line.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(md.get(), digest, &digestLength);
    std::vector<unsigned char> fileDigest(digest, digest + digestLength);
    if (headerDigest.empty()) {
        headerDigest = fileDigest;
    } else if (headerDigest != fileDigest) {
        throw RuntimeError(errorMessage("%s: Inconsistent header in file %s\n", name.c_str(), partialPath.c_str()));
    }

    GQBlock head;
    char headContig[CONTIG_CAPACITY];
    if (!head.readFGQB(*in, headContig, sizeof headContig)) throw invalidFgqb();
    int64_t filePos = in->seek(0, SEEK_CUR);
    if (filePos < 0) throw readFailed();

    std::vector<Contig> order = loaded->contigs;
    for (const Contig& contig : order) {
        GenomeIndex::ContigIndex* part = loaded->getContigIndex(contig.name);
        if (!part) continue;
        struct Release {
            GenomeIndex& owner;
            GenomeIndex::ContigIndex* part;
            ~Release() { owner.releaseContigIndex(part); }
        } release{*loaded, part};
        if (headContig[0] && part->name != headContig) {
            if (part->count > 0) throw invalidFgqb();
            continue;
        }
        Result view;
        bool headHere = headContig[0] != 0;
        bool emptyRange = part->lastOffset <= filePos || part->lastOffset < part->firstOffset;
        if (emptyRange && part->count > 0) throw invalidFgqb();
        // A non-empty range ends before its contig's trailing line or the
        // next contig's head line; an empty one lies after its head line, and
        // the same two kinds of line may follow.
        char tailContig[CONTIG_CAPACITY];
        GQBlock tail;
        if (in->seek(emptyRange ? filePos : part->lastOffset, SEEK_SET) < 0) throw readFailed();
        if (!tail.readFGQB(*in, tailContig, sizeof tailContig)) throw invalidFgqb();
        int64_t afterTail = in->seek(0, SEEK_CUR);
        if (afterTail < 0) throw readFailed();
        bool tailHere = part->name == tailContig;
        bool headFirst = headHere && (tailHere || !emptyRange);
        if (headFirst) {
            view.first = std::move(head);
        } else if (headHere) {
            view.last = std::move(head);
        }
        if (tailHere) view.last = std::move(tail);
        // Positions that lie inside the range of the contig that the partial
        // run covered: record starts, the end of a completed head block (its
        // start may reach back into the previous run's range) and the start
        // of a block left open at the file's edge (its end may reach past).
        int64_t low = INT64_MAX, high = -1;
        auto inside = [&](int64_t position) {
            low = std::min(low, position);
            high = std::max(high, position);
        };
        if (headFirst) inside(view.first.end);
        if (tailHere || (headHere && !headFirst)) inside(view.last.start);
        if (part->count > 0) {
            int64_t first = -1, last = -1;
            recordStarts(*in, partialPath, *part, first, last);
            inside(first);
            inside(last);
        }
        headContig[0] = 0;
        if (tailContig[0] && !tailHere) {
            // The next contig's head line: the following contigs are read
            // from behind it.
            head = std::move(tail);
            memcpy(headContig, tailContig, sizeof headContig);
        }
        // A finished contig must not come back, and a file that continues the
        // current contig must not go back: refused when it starts no later
        // than the file merged last and ends no later than what earlier files
        // covered. Its range may overlap theirs: a run's records and its open block reach
        // a little past its shard's edges, and the seam join drops what two
        // runs both wrote.
        bool sameContig = ci && ci->name == part->name;
        bool goesBack = sameContig && low <= lastLow && high <= coveredUpTo;
        auto known = index->contigMap.find(part->name);
        if ((known != index->contigMap.end() && known->second && !sameContig) || goesBack) {
            throw RuntimeError(errorMessage("%s: Input file %s out of order\n", name.c_str(), partialPath.c_str()));
        }
        view.ci.reset(part);
        try {
            merge(&view, in.get());
        } catch (...) {
            (void)view.ci.release();
            throw;
        }
        (void)view.ci.release();
        coveredUpTo = sameContig ? std::max(coveredUpTo, high) : high;
        lastLow = low;
        filePos = std::max({filePos, part->lastOffset, afterTail});
    }
}
