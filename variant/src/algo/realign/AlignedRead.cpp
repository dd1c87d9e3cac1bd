/*
 * Keeps a provisional alignment beside a read's input alignment and turns it into an output
 * record. unclipCigar and setCigar fill newCigar, commit decides whether it counts and settles
 * newStart, computeNM derives nm from both, and buildRecord writes them into a fresh copy of the
 * read's record, so the working order is commit, computeNM, buildRecord. The cached record is
 * dropped in commit, so a change made after buildRecord shows up there only after another commit.
 * The rest wraps records for output, compares them and prints them.
 */
#include "algo/realign/AlignedRead.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "readdata/bam/BamAux.h"
#include "readdata/read/Read.h"

namespace {

bool isClip(uint32_t code) {
    return code == CIGAR_SOFT_CLIP || code == CIGAR_HARD_CLIP || code == CIGAR_PAD;
}

// Replaces the record's data by `bytes` (capacity grown as needed).
void replaceData(BamRecord& record, const std::vector<uint8_t>& bytes) {
    if (size_t(record.capacity) < bytes.size()) {
        if (resizeBamData(record, roundUpPowerOfTwo(uint32_t(bytes.size()))) < 0) throw std::bad_alloc();
    }
    // `bytes` is a separate buffer, so it stays valid even if the resize above moved record.data.
    std::memcpy(record.data, bytes.data(), bytes.size());
    record.dataLength = int32_t(bytes.size());
}

void removeTag(BamRecord& record, const char* name) {
    // A missing tag is no error, so callers can remove a tag before appending it without checking
    // whether it is there.
    if (uint8_t* value = getAuxTag(record, name)) checkBamEdit(deleteAuxTag(record, value));
}

}  // namespace

AlignedRead::AlignedRead(const Read* source, int leadingClip, int trailingClip)
    : read(source), clipStart(leadingClip), clipEnd(trailingClip), newMappingQual(source->mapq) {}

AlignedRead::~AlignedRead() = default;

void AlignedRead::unclipCigar() {
    newCigar.clear();
    int32_t k = 0;
    while (k < read->cigarCount && isClip(cigarOpCode(cigarOpAt(read->cigar, size_t(k))))) ++k;
    // The leading clips are already skipped here; 5S40M2I50M3S ends up as 40M2I50M.
    for (; k < read->cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read->cigar, size_t(k));
        if (isClip(cigarOpCode(op))) break;
        newCigar.push_back(op);
    }
}

void AlignedRead::setCigar(const std::vector<CigarOp>& elements) {
    if (clipStart + clipEnd == 0) {
        newCigar = elements;
        return;
    }
    // For a read with 5S95M and the elements 40M2D55M the result is 5S40M2D55M; the read's own
    // unclipped middle is stepped over, not copied.
    std::vector<CigarOp> cigar;
    int32_t k = 0;
    for (; k < read->cigarCount && isClip(cigarOpCode(cigarOpAt(read->cigar, size_t(k)))); ++k)
        cigar.push_back(cigarOpAt(read->cigar, size_t(k)));
    cigar.insert(cigar.end(), elements.begin(), elements.end());
    while (k < read->cigarCount && !isClip(cigarOpCode(cigarOpAt(read->cigar, size_t(k))))) ++k;
    for (; k < read->cigarCount && isClip(cigarOpCode(cigarOpAt(read->cigar, size_t(k)))); ++k)
        cigar.push_back(cigarOpAt(read->cigar, size_t(k)));
    newCigar = std::move(cigar);
}

bool AlignedRead::commit(int maxMove) {
    // The cached record shows the earlier alignment; if it were kept, buildRecord would hand it
    // out again.
    built_.reset();
    if (newCigar.empty()) return false;
    // An unchanged CIGAR is refused even when newStart differs from the read's start.
    if (int32_t(newCigar.size()) == read->cigarCount) {
        bool same = true;
        for (size_t k = 0; k < newCigar.size() && same; ++k) same = newCigar[k] == cigarOpAt(read->cigar, k);
        if (same) return false;
    }
    // A negative newStart means that none was set, so the read's own start is taken and the
    // distance test is not needed.
    if (newStart < 0) {
        newStart = int(read->start);
        return true;
    }
    return std::abs(newStart - int(read->start)) <= maxMove;
}

void AlignedRead::computeNM(std::string_view ref, int leftMostIndex) {
    // This index can be negative or lie past the end of `ref`; bases there advance both positions
    // but are not compared.
    int refPos = (newStart >= 0 ? newStart : int(read->start)) - leftMostIndex;
    int readPos = 0;
    int mismatches = 0;
    int gaps = 0;
    const char* bases = read->getSeq();
    for (size_t k = 0; k < newCigar.size(); ++k) {
        const int len = int(cigarOpLength(newCigar[k]));
        switch (cigarOpCode(newCigar[k])) {
            case CIGAR_MATCH:
            case CIGAR_EQUAL:
            case CIGAR_DIFF:
                for (int i = 0; i < len; ++i) {
                    const int at = refPos + i;
                    const bool inside = at >= 0 && size_t(at) < ref.size();
                    const char refBase = inside ? ref[size_t(at)] : 'N';
                    if (inside && readPos + i < read->length && bases[readPos + i] != refBase) ++mismatches;
                }
                readPos += len;
                refPos += len;
                break;
            case CIGAR_INS:
                readPos += len;
                gaps += len;
                break;
            case CIGAR_DEL:
                refPos += len;
                // A deletion that is the first or last element is not counted. With one mismatch,
                // 40M2D55M gives nm 3.
                if (k != 0 && k + 1 != newCigar.size()) gaps += len;
                break;
            case CIGAR_SOFT_CLIP:
                readPos += len;
                break;
            default:
                break;
        }
    }
    nm = mismatches + gaps;
}

std::unique_ptr<BamRecord> AlignedRead::buildRecord(bool giveOwnership) {
    if (!built_) {
        auto record = std::make_unique<BamRecord>();
        read->toBam(*record);
        if (!newCigar.empty()) {
            // Both input values are overwritten below and are needed afterwards for OC and OP.
            const std::string inputCigar = readCigarToString(*read);
            const int32_t inputPos = record->pos;
            // The variable data of a BAM record runs name, CIGAR, bases, qualities, tags. A CIGAR
            // of another length moves everything behind it, so the data is put together anew: old
            // name, new CIGAR, old remainder.
            std::vector<uint8_t> bytes(record->data, record->data + record->nameLength);
            const size_t cigarBytes = 4 * newCigar.size();
            bytes.resize(bytes.size() + cigarBytes);
            std::memcpy(bytes.data() + record->nameLength, newCigar.data(), cigarBytes);
            // The offset depends on the CIGAR count, so it must be taken before cigarCount
            // changes.
            const size_t tail = bamSeqOffset(*record);
            bytes.insert(bytes.end(), record->data + tail, record->data + record->dataLength);
            replaceData(*record, bytes);
            record->cigarCount = uint16_t(newCigar.size());
            record->pos = newStart >= 0 ? newStart : inputPos;
            record->mapq = uint8_t(newMappingQual);
            // The bin follows from the covered reference range, so position and CIGAR must be
            // final by now.
            record->bin = bamRegionToBin(record->pos, bamRecordEnd(*record, bamCigar(*record)));

            // Removing first keeps an OC that came with the read from standing beside the new one.
            // The length passed on includes the terminating zero byte.
            removeTag(*record, "OC");
            checkBamEdit(appendAuxTag(*record, "OC", 'Z', inputCigar.size() + 1, inputCigar.c_str()));
            if (record->pos != inputPos) {
                removeTag(*record, "OP");
                // OP is 1-based: input position 999 is stored as 1000.
                const int32_t op = inputPos + 1;
                checkBamEdit(appendAuxTag(*record, "OP", 'i', 4, &op));
            }
            // MD describes the mismatches of the input alignment, which no longer applies.
            removeTag(*record, "MD");
            // Only a read that carried NM gets a new one. The value is nm, which stays 0 until
            // computeNM has run.
            if (getAuxTag(*record, "NM")) {
                removeTag(*record, "NM");
                // 255 still fits the one-byte type C; 256 takes type i.
                if (nm < 256) {
                    const uint8_t value = uint8_t(nm);
                    checkBamEdit(appendAuxTag(*record, "NM", 'C', 1, &value));
                } else {
                    const int32_t value = nm;
                    checkBamEdit(appendAuxTag(*record, "NM", 'i', 4, &value));
                }
            }
        }
        record->end = int32_t(bamRecordEnd(*record, bamCigar(*record)));
        // A record handed out here is not cached, so a later call builds another.
        if (giveOwnership) return record;
        built_ = std::move(record);
    }
    if (giveOwnership) return std::move(built_);
    // The record stays in built_; the caller reaches it through builtRecord().
    return nullptr;
}

std::unique_ptr<PendingRead> PendingRead::fromRead(const Read& read) {
    auto record = std::make_unique<BamRecord>();
    read.toBam(*record);
    return std::make_unique<PendingRead>(std::move(record));
}

// `source` is empty once moved from, so the other fields read `record`, which the struct declares
// first and which is therefore initialized before them.
PendingRead::PendingRead(std::unique_ptr<BamRecord> source, uint8_t itemFlags)
    : record(std::move(source)),
      pos(record->pos),
      matePos(record->matePos),
      insertSize(record->insertSize),
      bin(record->bin),
      flags(itemFlags) {}

// Goes down the keys until one differs, so 0 means that all of them agree.
int compareReadOrder(const PendingRead& a, const PendingRead& b) {
    const BamRecord& ra = *a.record;
    const BamRecord& rb = *b.record;
    auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(uint32_t(ra.tid), uint32_t(rb.tid))) return c;
    if (int c = cmp(a.pos, b.pos)) return c;
    if (int c = cmp(ra.flag & 0x10, rb.flag & 0x10)) return c;
    if (int c = std::strcmp(bamName(ra), bamName(rb))) return c < 0 ? -1 : 1;
    if (int c = cmp(ra.flag, rb.flag)) return c;
    if (int c = cmp(ra.mapq, rb.mapq)) return c;
    if (int c = cmp(uint32_t(ra.mateTid), uint32_t(rb.mateTid))) return c;
    if (int c = cmp(a.matePos, b.matePos)) return c;
    if (int c = cmp(a.insertSize, b.insertSize)) return c;
    return cmp(a.bin, b.bin);
}

namespace {

int64_t fivePrimeEnd(const BamRecord& r) {
    // The record end is exclusive, hence the - 1 for the last covered base.
    if ((r.flag & 0x10) && r.cigarCount > 0) return bamRecordEnd(r, bamCigar(r)) - 1;
    return r.pos;
}

void dumpWith(FILE* file, const BamRecord& r, int32_t pos, int32_t matePos, int32_t insertSize, bool withTags) {
    fprintf(file, "%s\t%d\t%d\t%d\t%d\t", bamName(r), r.flag, r.tid, pos + 1, r.mapq);
    printCigar(file, r.cigarCount, bamCigar(r));
    if (r.mateTid == r.tid)
        fputs("\t=", file);
    else
        fprintf(file, "\t%d", r.mateTid);
    fprintf(file, "\t%d\t%d\t", matePos + 1, insertSize);
    std::string bases(size_t(r.readLength), 'N');
    decodeBamSeq(r, bases.data(), false);
    fputs(bases.c_str(), file);
    fputc('\t', file);
    const uint8_t* quals = bamQual(r);
    // A first quality of 0xFF marks absent qualities in BAM; one '*' is then printed per base.
    for (int32_t i = 0; i < r.readLength; ++i) fputc(quals[0] == 0xFF ? '*' : char(quals[i] + 33), file);
    if (withTags) {
        std::vector<const uint8_t*> tags;
        (void)listAuxTags(r, tags);
        for (const uint8_t* tag : tags) fprintf(file, "\t%s", formatAuxTag(tag).c_str());
    }
    fflush(file);
}

}  // namespace

int32_t templateLength(const BamRecord& a, const BamRecord& b) {
    const int64_t ea = fivePrimeEnd(a);
    const int64_t eb = fivePrimeEnd(b);
    // Ends 100 and 299 give 200, and swapped they give -200; equal ends give 1.
    return int32_t(eb >= ea ? eb - ea + 1 : eb - ea - 1);
}

void printCigar(FILE* file, int count, const CigarOp* elements) {
    if (count == 0) {
        fputc('*', file);
        return;
    }
    for (int k = 0; k < count; ++k) {
        const CigarOp op = cigarOpAt(elements, size_t(k));
        fprintf(file, "%u%c", cigarOpLength(op), cigarCodeLetter(cigarOpCode(op)));
    }
}

void dumpBamRecord(FILE* file, const BamRecord& record, bool withTags) {
    dumpWith(file, record, record.pos, record.matePos, record.insertSize, withTags);
}

void dumpMateItem(FILE* file, const PendingRead& item, bool withTags) {
    dumpWith(file, *item.record, item.pos, item.matePos, item.insertSize, withTags);
}
