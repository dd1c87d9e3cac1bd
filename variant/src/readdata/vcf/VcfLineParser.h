// Two-stage reading of VCF data lines. parseVcfEventLine cuts a line in place
// (no copy, no allocation) into a VcfEvent: CHROM, 0-based POS, END and the
// offsets of the other columns. VcfFieldIterator walks INFO items or one
// sample's FORMAT values without building anything. parseVCFRecord fills a
// whole VCFRecord from an event and the file's header.
#pragma once

#include <cstdint>

#include "readdata/vcf/VCFRecord.h"

class VCFHeader;

// One parsed line (the block-cached reader's VCFCache::Event). The line text
// belongs to whoever holds the buffer.
struct VcfEvent {
    // Offset slots: ID, REF, ALT, QUAL, FILTER, INFO, FORMAT, first sample, end.
    enum Column { ID = 0, REF, ALT, QUAL, FILTER, INFO, FORMAT, SAMPLES, END_OF_LINE };

    char* text = nullptr;  // the line; CHROM is the NUL-terminated string here
    int32_t pos = -1;      // 0-based POS; -1 when the POS column is empty
    int32_t end = -1;      // INFO END when present, else pos + REF length
    uint32_t offsets[9] = {};  // from text; [8] is one past the line's final NUL
    int32_t columns = 0;       // offsets found (1 to 8); missing ones equal offsets[8]

    bool has(int column) const { return column < columns; }
    // The column's text (NUL-terminated); "" for a column the line lacks.
    // The sample columns keep their tabs between them.
    const char* column(int column) const { return has(column) ? text + offsets[column] : ""; }
    // Length of the column's text; 0 for a missing column.
    uint32_t columnLength(int column) const {
        return has(column) ? offsets[column + 1] - offsets[column] - 1 : 0;
    }
};

// Cuts `line` (writable, NUL-terminated, without its newline) into `event`,
// replacing the tabs that end CHROM to FORMAT by NULs. Returns 0, or -1 for a
// line without a tab after CHROM or with a POS that is not a number (below
// 2^31) followed by a tab.
[[nodiscard]] int parseVcfEventLine(VcfEvent& event, char* line);

// Walks the INFO items of an event (sample < 0) or the FORMAT keys paired
// with the values of one 0-based sample column. Valid while index >= 0.
class VcfFieldIterator {
public:
    VcfFieldIterator(const VcfEvent& event, int32_t sample);
    // Moves to the next item; sets index to -1 when there is none.
    void next();
    bool valid() const { return index >= 0; }
    // Whether the current item's key is `name`.
    bool keyIs(const char* name) const;

    const VcfEvent* event;
    int32_t sample;
    int32_t index = -1;               // items delivered so far; -1 once exhausted
    const char* sampleEnd = nullptr;  // the chosen sample column's tab or line end
    const char* key = nullptr;
    int32_t keyLength = 0;
    const char* value = nullptr;  // null for an INFO flag
    int32_t valueLength = 0;
};

// Clears `record` and fills it from `event`; FORMAT values are read for the
// header's samples, by name. Alleles point into the event's text, which must
// outlive the record's use. Never fails; returns `record`.
VCFRecord& parseVCFRecord(const VcfEvent& event, const VCFHeader& header, VCFRecord& record);
