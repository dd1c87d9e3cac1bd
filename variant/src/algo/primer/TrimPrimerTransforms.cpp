/*
 * Sends each read or raw record through a TrimPrimer: it is matched to an amplicon, trimmed at the
 * primers found, or else counted as unmatched and kept, unmapped or dropped. The two filter
 * wrappers forward to the trimmer they own, and their clones swap the trimmer their constructor
 * made for a clone of the parent's, so they need no setParams or init. The template facade trims
 * all records of a template first and only then rebuilds the mate fields, because trimming can
 * change position, CIGAR and mapped state. Parameters come before init, and finish belongs to the
 * parent once its clones are gone.
 */
#include "algo/primer/TrimPrimerTransforms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "algo/primer/PrimerTrim.h"
#include "algo/primer/ReadLite.h"
#include "algo/primer/TrimPrimer.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"

namespace {
// A raw record with at least one of these bits is left as it is when no amplicon matches.
constexpr uint32_t PASSED_FLAGS = BAM_FUNMAP | BAM_FSECONDARY | BAM_FSUPPLEMENTARY;
}  // namespace

Read* TrimPrimer::trimRead(Read* read) {
    // Has to be set before matchRead, which counts. With countStart 1000, a read starting at 999
    // is trimmed but not counted, while one starting at 1000 is counted.
    countThis = read->start >= countStart;
    ReadLiteOnRead view(*read);
    int ends = MATCH_BOTH;
    const Amplicon* amplicon = matchRead(view, ends);
    if (!amplicon) {
        countUnmatched();
        // Only an explicit 0 keeps the read; both 1 and the unset -1 drop it, unlike on the raw
        // path.
        return discardUnmatched != 0 ? nullptr : read;
    }
    const int trimClip = clip == CLIP_UNSET ? CLIP_LOW_BQ : clip;
    auto* own = dynamic_cast<BAMRead*>(read);
    if (!own) {
        // The conversion goes into the reused scratch record, while the view still looks at the
        // original read. That read is neither changed nor freed here, so the caller ends up with
        // two objects.
        read->toBam(scratch);
        bam1_trim(*amplicon, view, scratch, ends, trimClip);
        return new BAMRead(scratch, read->readGroup, false);
    }
    trimOwnRecord(*amplicon, view, *own, ends, trimClip);
    return read;
}

void TrimPrimer::trimOwnRecord(const Amplicon& amplicon, const ReadLite& view, BAMRead& read, int ends, int clipMode) {
    // The record as toBam would give it, changed where it is instead of in a
    // copy that becomes a new read.
    BamRecord& record = read.record;
    // The read object's own placement and flag take precedence over what its record holds.
    record.tid = read.tid;
    record.mateTid = read.mateTid;
    record.flag = read.flag;
    record.end = int32_t(read.end);
    removePgTag(record);
    // Room for the amplicon tag, so that labelling never moves the data the
    // view's CIGAR points into before the primer bases are counted.
    const size_t labelRoom = 3 + ampliconTag.size() + 12;
    // With the default tag "ZA" the extra room is 3 + 2 + 12 = 17 bytes. If reserving moved the
    // buffer, setBam must point the read at the new address before the trim uses the view.
    const uint8_t* before = record.data;
    if (reserveBamData(record, size_t(record.dataLength) + labelRoom) < 0) throw std::bad_alloc();
    if (record.data != before) read.setBam(record);
    bam1_trim(amplicon, view, record, ends, clipMode);
    // getSeq decodes the bases after the data in use.
    const size_t room = size_t(record.dataLength) + size_t(std::max(record.readLength, 0));
    // With 300 data bytes and 150 bases the capacity must reach 450. The max keeps a negative read
    // length from turning into a huge size.
    if (size_t(record.capacity) < room && resizeBamData(record, room) < 0) throw std::bad_alloc();
    // Offsets taken before the trim no longer fit the rewritten data, so they are cleared before
    // the read is attached to the record again.
    read.biOffset = 0;
    read.bdOffset = 0;
    read.setBam(record);
}

BamRecord* TrimPrimer::trimRecord(BamRecord* record) {
    // The raw path has no count start, so nothing is held back from the statistics here.
    countThis = true;
    ReadLiteOnBam view(*record, contigs());
    int ends = MATCH_BOTH;
    const Amplicon* amplicon = matchRead(view, ends);
    if (amplicon) {
        bam1_trim(*amplicon, view, *record, ends, clip == CLIP_UNSET ? CLIP_SOFT : clip);
        return record;
    }
    countUnmatched();
    // Null only reports the drop: the record is neither freed nor altered on this line and still
    // belongs to the caller, which process relies on when it reads the array again.
    if (discardUnmatched == 1 || (discardUnmatched == -1 && clip == CLIP_HARD)) return nullptr;
    if (!(record->flag & PASSED_FLAGS)) unmapRecordInPlace(*record);
    return record;
}

TrimPrimerReadTransform::TrimPrimerReadTransform(std::string name)
    : ReadFilter(name), trimmer_(std::make_unique<TrimPrimer>(name)) {}

TrimPrimerReadTransform::~TrimPrimerReadTransform() = default;

Read* TrimPrimerReadTransform::apply(Read* read) {
    return trimmer_->trimRead(read);
}

bool TrimPrimerReadTransform::setParams(const char* text) {
    const bool ok = trimmer_->setParams(text);
    // The file names are known only after parsing, and they are registered even when parsing
    // reported a fault.
    readsFile(trimmer_->ampliconTable);
    writesFile(trimmer_->metrics);
    return ok;
}

void TrimPrimerReadTransform::bindParams(OptionBindings& params) {
    trimmer_->bindParams(params);
}

bool TrimPrimerReadTransform::init(const BAMHeader*, FAHandle* reference, thread_coop*) {
    return trimmer_->init(reference);
}

std::unique_ptr<ReadFilter> TrimPrimerReadTransform::clone(FAHandle*) const {
    auto copy = std::make_unique<TrimPrimerReadTransform>(name());
    // Replaces the default trimmer the constructor just made. Destroying the copy merges its
    // statistics into this trimmer, so this object must live longer.
    copy->trimmer_ = trimmer_->clone();
    return copy;
}

void TrimPrimerReadTransform::setCountStart(uint32_t start) {
    trimmer_->countStart = start;
}

bool TrimPrimerReadTransform::finish() {
    return trimmer_->finish();
}

void TrimPrimerReadTransform::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,amplicon_table=STRING,trim_base_qual=INT,align_tol=INT\n", name);
    fprintf(stderr, "\n");
}

TrimPrimerRawReadTransform::TrimPrimerRawReadTransform(std::string name)
    : RawReadFilter(name), trimmer_(std::make_unique<TrimPrimer>(name)) {}

TrimPrimerRawReadTransform::~TrimPrimerRawReadTransform() = default;

BamRecord* TrimPrimerRawReadTransform::apply(BamRecord* record, int32_t) {
    return trimmer_->trimRecord(record);
}

bool TrimPrimerRawReadTransform::setParameter(const char* text) {
    return trimmer_->setParams(text);
}

bool TrimPrimerRawReadTransform::init() {
    return trimmer_->init(reference_);
}

std::unique_ptr<RawReadFilter> TrimPrimerRawReadTransform::clone(int32_t) const {
    auto copy = std::make_unique<TrimPrimerRawReadTransform>(name());
    copy->trimmer_ = trimmer_->clone();
    copy->reference_ = reference_;
    return copy;
}

bool TrimPrimerRawReadTransform::finish() {
    return trimmer_->finish();
}

TrimPrimerAndFixmate::TrimPrimerAndFixmate(FAHandle* reference, const char* params)
    : transform_(std::make_unique<TrimPrimerRawReadTransform>("TrimPrimerAndFixmate")) {
    // init uses the reference, so parameters, reference and init must follow in this order. When a
    // step throws, the unique_ptr member still frees the transform.
    if (!transform_->setParameter(params)) throw RuntimeError(errorMessage("Failed to create TrimPrimerAndFixmate\n"));
    transform_->setReference(reference);
    if (!transform_->init()) throw RuntimeError(errorMessage("Failed to initialize TrimPrimerAndFixmate\n"));
}

TrimPrimerAndFixmate::~TrimPrimerAndFixmate() = default;

std::unique_ptr<TrimPrimerAndFixmate> TrimPrimerAndFixmate::clone() const {
    // The private constructor leaves the transform empty, which avoids parsing the parameters and
    // loading the table again.
    std::unique_ptr<TrimPrimerAndFixmate> copy(new TrimPrimerAndFixmate());
    std::unique_ptr<RawReadFilter> transform = transform_->clone(0);
    // The cast holds because the raw transform's clone creates exactly this type; release hands
    // over the ownership without a copy.
    copy->transform_.reset(static_cast<TrimPrimerRawReadTransform*>(transform.release()));
    return copy;
}

bool TrimPrimerAndFixmate::finish() {
    return transform_->finish();
}

namespace {

// The MC tag of `record` set to `mate`'s CIGAR, or removed when the mate is
// unmapped; a record without MC gets none.
void fixMateCigarTag(BamRecord& record, const BamRecord& mate) {
    uint8_t* value = getAuxTag(record, "MC");
    if (!value) return;
    if (mate.flag & BAM_FUNMAP) {
        if (deleteAuxTag(record, value) < 0) throw std::bad_alloc();
        return;
    }
    const std::string cigar = cigarOpsToString(mate.cigarCount, bamCigar(mate));
    // An MC that already has the right text is left alone, which saves rewriting the data. The
    // type is tested before the value is read as text.
    if (*value == 'Z' && cigar == auxToString(value)) return;
    // The length includes the terminating zero byte that a Z value stores.
    if (updateAuxTag(record, "MC", 'Z', cigar.size() + 1, cigar.c_str()) < 0) throw std::bad_alloc();
}

void setBit(uint16_t& flag, uint16_t bit, bool on) {
    flag = uint16_t(on ? flag | bit : flag & ~bit);
}

}  // namespace

int TrimPrimerAndFixmate::process(BamRecord** records, int count, int* dropped) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        // A dropped record stays in the array and can still serve as one of the primaries below.
        const bool keep = transform_->apply(records[i], 0) != nullptr;
        dropped[i] = keep ? 0 : 1;
        kept += keep ? 1 : 0;
    }
    if (count < 2) return kept;
    BamRecord* a = nullptr;
    BamRecord* b = nullptr;
    for (int i = 0; i < count; ++i) {
        BamRecord* r = records[i];
        // Should several primaries carry the same read number, the last one wins; a primary with
        // neither number is ignored.
        if (r->flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) continue;
        if (r->flag & BAM_FREAD1)
            a = r;
        else if (r->flag & BAM_FREAD2)
            b = r;
    }
    if (!a || !b) return kept;
    const bool aUnmapped = a->flag & BAM_FUNMAP;
    // When exactly one of the pair is unmapped, it takes the place of its mapped mate, so that
    // both sort together.
    if (aUnmapped != bool(b->flag & BAM_FUNMAP)) {
        BamRecord& lost = aUnmapped ? *a : *b;
        const BamRecord& placed = aUnmapped ? *b : *a;
        if (lost.tid != placed.tid || lost.pos != placed.pos) {
            lost.tid = placed.tid;
            lost.pos = placed.pos;
            // The BAM bin of a one-base span, from the 16 kb level that starts at 4681. Position
            // 100000 gives 100000 >> 14 = 6, so bin 4687.
            lost.bin = uint16_t(4681 + (uint32_t(placed.pos) >> 14));
            lost.end = placed.pos + 1;
            a->mateTid = b->mateTid = placed.tid;
            a->matePos = b->matePos = placed.pos;
        }
    }
    // Runs after the block above, so the mates point at the final positions.
    b->mateTid = a->tid;
    a->mateTid = b->tid;
    b->matePos = a->pos;
    a->matePos = b->pos;
    setBit(b->flag, BAM_FMUNMAP, a->flag & BAM_FUNMAP);
    setBit(a->flag, BAM_FMUNMAP, b->flag & BAM_FUNMAP);
    setBit(b->flag, BAM_FMREVERSE, a->flag & BAM_FREVERSE);
    setBit(a->flag, BAM_FMREVERSE, b->flag & BAM_FREVERSE);
    // The two lengths are always opposite: a result of 180 gives 180 to the first read and -180 to
    // the second.
    const int64_t length = calcPairTemplateLength(*a, *b);
    a->insertSize = int32_t(length);
    b->insertSize = int32_t(-length);
    fixMateCigarTag(*a, *b);
    fixMateCigarTag(*b, *a);
    for (int i = 0; i < count; ++i) {
        BamRecord* r = records[i];
        if (!(r->flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY))) continue;
        // The primary with the same read number already describes the other read, so its mate
        // fields can be copied as they are. This must therefore come after the pair is finished.
        const BamRecord* primary = r->flag & BAM_FREAD1 ? a : (r->flag & BAM_FREAD2) ? b : nullptr;
        if (!primary) continue;
        r->mateTid = primary->mateTid;
        r->matePos = primary->matePos;
        r->insertSize = primary->insertSize;
    }
    return kept;
}
