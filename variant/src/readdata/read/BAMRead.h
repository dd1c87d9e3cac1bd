// BAMRead: the Read that owns a copy of a BamRecord. One buffer holds the
// record data, the decoded bases (after the data in use) and any default
// BI/BD values, so decoding the bases never allocates.
#pragma once

#include <cstdint>

#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"

class BamDataSlabs;

class BAMRead : public Read {
public:
    // Copies `source` (not kept) and attaches itself to the copy; `group` may
    // be null (the read is then Malformed). With `addDefaults` on, missing BI
    // and BD tags are appended as 'N' texts; throws RuntimeError "Read %s has
    // BI (BD) length not consistent with seq length" when a present value is
    // not `length` characters, std::bad_alloc when memory runs out. The
    // copy's buffer comes from `slabs` when given (and the buffer fits one).
    BAMRead(const BamRecord& source, const ReadGroup* group, bool addDefaults, BamDataSlabs* slabs = nullptr);
    BAMRead(const BAMRead&) = delete;
    BAMRead& operator=(const BAMRead&) = delete;
    ~BAMRead() override;

    // Decodes the bases into the record's spare bytes on first use.
    const char* getSeq() const override;
    const uint8_t* getQual() const override;
    // BI / BD value text of `length` characters, or null without the tag;
    // throws RuntimeError (on every call) when the value has another length.
    const char* getBaseInsertionQual() const override;
    const char* getBaseDeletionQual() const override;
    // Appends 'N' texts for missing BI and BD, then re-attaches the read to
    // its possibly moved buffer: base and quality pointers taken before are
    // invalid afterwards. Throws like the getters on a bad value length.
    void addDefaultIndelQuals() override;
    // Copies the own record (aux data included) with tid, mateTid and flag
    // from the read's fields and cached end = `end`, then drops a PG tag.
    void toBam(BamRecord& target) const override;
    // The own record as toBam would copy it, when it has no PG tag to drop.
    bool viewBam(BamRecord& view) const override;

    BamRecord record;
    // Offsets of the BI / BD value texts in record.data: 0 not looked up yet, -1 absent.
    mutable int32_t biOffset = 0;
    mutable int32_t bdOffset = 0;

private:
    const char* indelQual(const char* tag, int32_t& offset) const;
};

// The packed 4-bit base codes of `read` (read with bamSeqCode; the letter
// of code c is BASE_LETTERS[c], as getSeq gives it) when it is a BAMRead,
// else null. Valid while the read lives and its record is unchanged.
const uint8_t* packedBases(const Read& read);
