// The CRAM file layer: a procedural interface over an opaque `CramFile`.
//
// Containers, blocks, slice headers, the file definition, the header
// container, the .crai index, container copies, slice seeks and the read
// statistics are this layer's own code over an `IOHandle`; htslib decodes and
// encodes the records of slices (through its public record and option calls)
// and parses SAM headers. Every call returns 0 (a count, a pointer) on
// success and -1 (null) on failure, with the reason kept in the file's error
// flags and saved errno; nothing throws. A CramFile is used by one thread at
// a time; clones are independent readers.
//
// Limits of the htslib public API: htslib reads reference bases from the
// FASTA path itself (the CramRef callbacks serve the M5 step and future
// callers, not its codecs); a rewind or a seek to a later slice of a decoded
// container re-decodes from the container start; htslib never goes to the
// network for references (REF_PATH points at a local non-existent path when
// unset); non-seekable inputs (pipes) are not read, as the decoder's copies
// read back over bytes the walk has passed.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

class IOHandle;
class CramRef;
struct BamRecord;
struct BamRawHeader;
struct sam_hdr_t;
struct CramFile;
struct CramContainer;

// Query range: reference id (-2 none, -1 reads without reference), 1-based
// inclusive first and last position.
struct CramRange {
    int32_t refId = -2;
    int32_t start = 0;
    int32_t end = 0;
};

// One .crai line in memory; a loaded index is an array of per-reference slots
// (slot 0: reference -1, slot r + 1: reference r) whose nested entries are
// the lines of that reference, each inside the nearest earlier line that
// contains it.
struct CramIndexEntry {
    int32_t nestedCount = 0;
    int32_t nestedCapacity = 0;
    CramIndexEntry* nested = nullptr;
    int32_t refId = 0;
    int32_t start = 0;
    int32_t end = 0;
    int32_t sliceLandmark = 0;
    int32_t sliceSize = 0;
    int64_t containerOffset = 0;
    int32_t sliceOrdinal = 0;
};

// Error flag bits of a CramFile.
enum : int {
    CRAM_ERR_LIB = 0x01,
    CRAM_ERR_HEADER = 0x02,
    CRAM_ERR_IO = 0x04,
    CRAM_ERR_USAGE = 0x08,
    CRAM_ERR_MEMORY = 0x10,
    CRAM_ERR_NO_REF = 0x20,
    CRAM_ERR_CRAM = 0x40,
};

// Option codes of cram_set_option_code (0..18 follow htslib's numbering).
enum CramOptionCode : int {
    CRAM_OPTION_DECODE_MD = 0,
    CRAM_OPTION_PREFIX = 1,
    CRAM_OPTION_VERBOSE = 2,
    CRAM_OPTION_READS_PER_SLICE = 3,
    CRAM_OPTION_SLICES_PER_CONTAINER = 4,
    CRAM_OPTION_RANGE = 5,
    CRAM_OPTION_VERSION = 6,
    CRAM_OPTION_EMBED_REF = 7,
    CRAM_OPTION_IGNORE_MD5 = 8,
    CRAM_OPTION_MULTI_REF = 10,
    CRAM_OPTION_NO_REF = 11,
    CRAM_OPTION_USE_BZIP2 = 12,
    CRAM_OPTION_SHARED_REF = 13,
    CRAM_OPTION_USE_LZMA = 16,
    CRAM_OPTION_USE_RANS = 17,
    CRAM_OPTION_REQUIRED_FIELDS = 18,
    CRAM_OPTION_IGNORE_CRC32 = 101,
    CRAM_OPTION_COMPRESSION_LEVEL = 102,
};

// ---- File and options ----
// True only when the path opens and its first 26 bytes arrive, starting "CRAM".
[[nodiscard]] bool cram_api_is_cram(const char* path);
// Opens `path` ('r' or 'w' first; "wb"/"wc" open the channel binary; a digit
// sets the compression level). Null on failure (errno kept).
[[nodiscard]] CramFile* cram_api_open(const char* path, const char* mode);
// The same over an open channel, which the file owns on success (the caller
// keeps it on failure).
[[nodiscard]] CramFile* cram_api_open_channel(IOHandle* channel, const char* name, const char* mode);
// Writers write the pending container and the EOF container; closes the
// channel and frees the file. 0, or -1 (the file is freed either way).
int cram_api_close(CramFile* file);
// A second reader of the same data (the index array is borrowed, read
// options copied, statistics go to `file` at close); null on failure.
[[nodiscard]] CramFile* cram_api_clone(CramFile* file, const char* name);
// Sets an option by name: int options take an int, `version` and `prefix` a
// text, `range` a const CramRange*. -1 for an unknown name (no message).
[[nodiscard]] int cram_api_set_option(CramFile* file, const char* name, ...);
[[nodiscard]] int cram_set_option_code(CramFile* file, int code, ...);
[[nodiscard]] int cram_set_voption_code(CramFile* file, int code, va_list args);
// Error flags, and the text of the first set flag (see the README).
[[nodiscard]] int cram_api_error_flags(const CramFile* file);
[[nodiscard]] const char* cram_api_error_text(const CramFile* file);

// ---- Headers ----
// The header held by the file (owned by the file); null for a writer without one.
[[nodiscard]] sam_hdr_t* cram_api_header(CramFile* file);
// The file's header, read when the file has none yet (owned by the file).
[[nodiscard]] sam_hdr_t* cram_api_read_header(CramFile* file);
// Writes the file definition and the header container (M5/UR added unless no_ref).
[[nodiscard]] int cram_api_write_header(CramFile* file, sam_hdr_t* header);
// The file takes `header` (a previous one is freed) and rebuilds its reference list.
[[nodiscard]] int cram_api_set_header(CramFile* file, sam_hdr_t* header);
// New BAM-side header (owned by the caller: freeBamRawHeader + delete), or null.
[[nodiscard]] BamRawHeader* cram_api_header_to_bam(sam_hdr_t* header);
// New parsed header from the record's text (owned by the caller), or null.
[[nodiscard]] sam_hdr_t* cram_api_header_from_bam(const BamRawHeader* header);
void cram_api_free_header(sam_hdr_t* header);
// Binds the reference cache used for reference bases of this file.
void cram_api_set_reference(CramFile* file, CramRef* reference);

// ---- Reading ----
// Decodes the next record into `record`; >= 0, or -1 at the end of the file
// or range (no flag) or on failure (flags set).
[[nodiscard]] int cram_api_next_record(CramFile* file, BamRecord& record);
// Stores the range (reference -1 means none); reads nothing; 0.
int cram_api_set_range(CramFile* file, int32_t refId, int32_t start, int32_t end);
[[nodiscard]] int cram_api_seek_voffset(CramFile* file, int64_t voffset);
[[nodiscard]] int64_t cram_api_tell_voffset(CramFile* file);
[[nodiscard]] int64_t cram_api_tell(CramFile* file);
// Reads on until the first record without reference, which comes next; 0 or -1.
[[nodiscard]] int cram_api_skip_to_unmapped(CramFile* file);
// Positions the reader on one slice of the container at `containerOffset`
// (flags bit 0: `slice` is a landmark, else an ordinal). 0 or -1.
[[nodiscard]] int cram_seek_to_slice(CramFile* file, int64_t containerOffset, int32_t slice, int flags);

// ---- Writing ----
// Queues a copy of the record; 0 or -1.
[[nodiscard]] int cram_api_put_record(CramFile* file, const BamRecord& record);
[[nodiscard]] CramContainer* cram_api_current_container(CramFile* file);
void cram_api_detach_container(CramFile* file);
[[nodiscard]] int cram_api_prepare_container(CramFile* file, CramContainer* container);
// Encodes the queued records and compresses the blocks with the
// container's metrics (any thread; one container per call). 0 or -1.
[[nodiscard]] int cram_api_encode_container(CramFile* file, CramContainer* container);
// Compresses the raw data blocks of a container a stream encoder gave back,
// each by the trial state of its data series in the container's metrics,
// which it updates (any thread). 0, or -1 with flag 0x01 or 0x40.
[[nodiscard]] int cram_api_compress_container(CramFile* file, CramContainer* container);
// Writes an encoded container: whole, or its body only (headers kept). 0/-1.
[[nodiscard]] int cram_api_write_container(CramFile* file, CramContainer* container, int whole);
void cram_api_free_container(CramContainer* container);
// The stream encoder (one long-lived htslib encoder per file, used on the
// writer's thread only). True for a prepared container that can go through
// it: one slice per container, a single reference, records present.
[[nodiscard]] bool cram_api_stream_eligible(const CramFile* file, const CramContainer* container);
// Feeds a prepared container, which the stream owns from now on, and appends
// to `done` the containers that came back encoded, blocks still raw, in
// feeding order (the caller owns those and compresses them in that order).
// -1 on failure (the stream and what it held are gone).
[[nodiscard]] int cram_api_stream_container(CramFile* file, CramContainer* container,
                                            std::vector<CramContainer*>& done);
// Ends the stream: every container still inside comes back in `done`.
// 0 also without a stream; -1 on failure (nothing comes back).
[[nodiscard]] int cram_api_stream_finish(CramFile* file, std::vector<CramContainer*>& done);
// Ends the stream and writes what comes back as whole containers, compressed
// with the file's metrics. 0 or -1.
[[nodiscard]] int cram_api_stream_drain(CramFile* file);
// Frees the reference tables of long contigs that no stream uses now (they
// are otherwise kept for the next part on the contig). Any thread.
void cram_api_release_shared_refs();
[[nodiscard]] int cram_api_slice_count(const CramContainer* container);
[[nodiscard]] bool cram_api_container_full(const CramContainer* container);
// Index data of one slice of a written container: 0 last entry, 1 more
// entries of this slice follow (cursor keeps the place), -1 failure.
[[nodiscard]] int cram_api_slice_entry(CramFile* file, CramContainer* container, int32_t slice, int32_t* refId,
                                       int32_t* start, int32_t* span, int32_t* landmark, int32_t* size,
                                       int32_t* cursor);
// Writes a renumbered header and copies the body from `source` (moved to
// `sourceOffset` first unless negative). 0 or -1.
[[nodiscard]] int cram_api_copy_container(CramFile* file, CramContainer* container, int64_t sourceOffset,
                                          IOHandle* source);
void cram_api_save_metrics(CramFile* file, CramContainer* container);
[[nodiscard]] int cram_api_settle_metrics(CramFile* file, CramContainer* container);
[[nodiscard]] int cram_api_flush(CramFile* file);

// ---- Index ----
// Loads `name`.crai into *index / *count (nothing when *index is set). 0/-1;
// -1 also for a damaged index: a line that is not six numbers, a negative
// position, span, offset or size, a contig below -1 or, when contigLimit is
// not negative, one at or past contigLimit (the file's contig count).
[[nodiscard]] int cram_api_load_index(CramIndexEntry** index, int32_t* count, const char* name,
                                      int32_t contigLimit = -1);
// Writes `name`.crai for a reader positioned at its first data container
// (temporary name, renamed on success). 0, or -1 (no index left behind).
[[nodiscard]] int cram_api_build_index(CramFile* file, const char* name);
void cram_api_free_index(CramIndexEntry* index, int32_t count);
void cram_api_attach_index(CramFile* file, CramIndexEntry* index, int32_t count);
// The entry to start reading at for (refId, 0-based position), or null.
[[nodiscard]] const CramIndexEntry* cram_api_query_index(const CramIndexEntry* index, int32_t count, int32_t refId,
                                                         int32_t position);
// 1-based lookup behind cram_api_query_index.
[[nodiscard]] const CramIndexEntry* cram_index_query(const CramIndexEntry* index, int32_t count, int32_t refId,
                                                     int32_t position);
// 0 when equal up to one constant container-offset shift, -1 otherwise.
[[nodiscard]] int cram_api_compare_index(const CramIndexEntry* a, const CramIndexEntry* b, int32_t count, FILE* out);

// ---- Statistics ----
struct CramStatCounters {
    int64_t reads = 0;
    int64_t skipped = 0;
    int64_t dropped = 0;
    int64_t containers = 0;
    int64_t slices = 0;
    int64_t rewind_slices = 0;
};
[[nodiscard]] const CramStatCounters* cram_api_stats(const CramFile* file);
// End state: 0 reading, 1 clean end, 2 end without an EOF container.
[[nodiscard]] int cram_api_end_state(const CramFile* file);
