// In-memory records of the CRAM file layer, shared by its source files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "readdata/cram/CramApi.h"

struct htsFile;
struct bam1_t;
class IOHandle;
class CramRef;

constexpr int CRAM_METRICS_COUNT = 47;
constexpr int32_t CRAM_EOF_START = 4542278;  // 0x454F46, "EOF"

// Methods a writer's block may be tried with, in trial order.
constexpr int CRAM_TRIAL_METHODS = 6;

// Compression trial state of one data series (and of one tag's block):
// which method its blocks use, and when the methods are tried again.
struct CramMetrics {
    int32_t trial = 1;       // trial blocks left in this period
    int32_t nextTrial = 50;  // blocks until the next trial period
    // Accumulated trial sizes, in trial order (GZIP_RLE, GZIP, RANS0, RANS1,
    // BZIP2, LZMA).
    int64_t sizes[CRAM_TRIAL_METHODS] = {};
    int32_t method = 1;  // remembered method number; 11 = gzip, run-length strategy
    uint32_t methods = 0;  // methods still tried (1 << method number); 0 until the first trial
    int32_t lost[CRAM_TRIAL_METHODS] = {};
    double lossSum[CRAM_TRIAL_METHODS] = {};
};

// The metrics of a file or container: the 47 data series by content id,
// and the tag blocks (other content ids) by id.
struct CramMetricsSet {
    CramMetrics series[CRAM_METRICS_COUNT];
    std::map<int32_t, CramMetrics> tags;
    CramMetrics& forBlock(int32_t contentId) {
        return contentId >= 0 && contentId < CRAM_METRICS_COUNT ? series[contentId] : tags[contentId];
    }
};

// One slice of a container.
struct CramSlice {
    int32_t landmark = 0;
    int32_t refId = 0;
    int32_t start = 0;
    int32_t span = 0;
    int32_t records = 0;
    int64_t counter = 0;
    int32_t blocks = 0;
    std::vector<int32_t> contentIds;
    int32_t embedRef = -1;
    uint8_t md5[16] = {};
    std::string tags;         // 3.x optional tags, as stored
    std::string headerBlock;  // the slice header block as on disk
    int64_t dataSize = 0;     // bytes of its data blocks on disk
    std::string data;         // the data blocks (writer, until written)
    // Records of the writer's queue that this slice holds [first, first + records).
    int32_t firstRecord = 0;
    // Size of the header block in the source the body is copied from.
    int64_t sourceHeaderSize = 0;
};

struct CramContainer {
    // Header fields.
    int32_t length = 0;
    int32_t refId = 0;
    int32_t start = 0;
    int32_t span = 0;
    int32_t records = 0;
    int64_t counter = 0;
    int64_t bases = 0;
    int32_t blocks = 0;
    std::vector<int32_t> landmarks;
    uint32_t crc = 0;
    int64_t offset = -1;
    int32_t headerLength = 0;
    bool multiRef = false;

    // Body: the compression header block (as on disk) or, after a body-only
    // write, its size; the slices.
    std::string compressionHeader;
    int64_t compressionHeaderSize = 0;
    bool slicesKnown = false;  // slice headers read (reader) or encoded (writer)
    // The copy source holds the slice header blocks too (a complete file),
    // not only the bodies a part writer left.
    bool sourceHasHeaders = false;
    std::vector<CramSlice> slices;

    // Writer queue.
    int32_t readsPerSlice = 10000;
    int32_t slicesPerContainer = 1;
    int32_t maxRecords = 10000;
    std::vector<BamRecord*> queue;
    std::vector<std::unique_ptr<char[]>> arena;
    size_t arenaUsed = 0;
    size_t arenaSize = 0;
    int32_t currentRef = -2;
    bool openSlice = false;
    int32_t sliceRecords = 0;
    int32_t slicesFilled = 0;
    int32_t firstBase = 0;
    int32_t lastBase = 0;
    std::vector<int32_t> sliceCounts;
    bool encoded = false;
    bool verboseNoted = false;
    // Set once the stream encoder has the records (the queue may be gone).
    int32_t fedRecords = -1;
    int32_t fedLastTid = -2;
    // A copy of the file's metrics while the container is compressed.
    std::unique_ptr<CramMetricsSet> metrics;

    ~CramContainer();
};

// A container the range step has seen, keyed by its offset.
struct ContainerCacheEntry {
    int32_t refId = 0;
    int32_t start = 0;
    int32_t end = 0;
    int64_t fullSize = 0;
    int32_t length = 0;
};

// One long-lived htslib encoder of a writer: containers are fed to it one
// after the other, so the reference sequence it loaded carries over. It
// writes blocks raw (this layer compresses them). htslib closes a container
// only when the next record does not fit, so a fed container comes back
// encoded once the next one is fed (or the stream is finished). Its output
// goes to an anonymous memory file, read back container by container.
struct CramStream {
    int memfd = -1;
    htsFile* writer = nullptr;
    bam1_t* record = nullptr;
    int64_t readPos = 0;  // end of the containers taken back so far
    int32_t readsPerSlice = 0;
    int32_t lastTid = -2;  // contig of the last record fed
    // A stream on a long contig uses the process's reference table of that
    // contig (loaded once, shared by every stream on it) and holds that
    // contig only; empty key and -2 otherwise.
    std::string sharedKey;
    int32_t sharedTid = -2;
    bool sentinel = false;               // a closing record of no contig was fed
    std::deque<CramContainer*> pending;  // fed, not yet back; owned

    CramStream() = default;
    CramStream(const CramStream&) = delete;
    CramStream& operator=(const CramStream&) = delete;
    ~CramStream();
};

struct CramFile {
    std::unique_ptr<IOHandle> channel;
    char mode = 'r';
    int32_t version = 0x300;
    uint8_t fileDefinition[26] = {};
    bool definitionWritten = false;
    sam_hdr_t* header = nullptr;
    std::string fileName;
    std::string prefix;
    int32_t compressionLevel = 5;
    int64_t firstContainerOffset = 0;
    int32_t endState = 1;
    int32_t lastSliceSize = 0;
    int32_t multiRefMode = -1;
    bool lastWasEof = false;
    bool outOfContainers = false;
    // Encodings and compressions may fail on pool threads while the writer
    // fills.
    std::atomic<int> errorFlags{0};
    std::atomic<int> savedErrno{0};
    int64_t recordCounter = 0;
    CramStatCounters counters;
    CramStatCounters* parentCounters = nullptr;
    CramMetricsSet metrics;

    // Options.
    int verbose = 0;
    int decodeMd = 1;
    int ignoreMd5 = 0;
    int readsPerSlice = 10000;
    int slicesPerContainer = 1;
    int embedRef = 0;
    int noRef = 0;
    int useBzip2 = 0;
    int useRans = 1;
    int useLzma = 0;
    int ignoreCrc32 = 0;
    int requiredFields = 2147483647;

    // Reference list (from the header's @SQ lines) and the bound cache.
    std::vector<std::string> refNames;
    std::vector<int64_t> refLengths;
    CramRef* ref = nullptr;
    // Last whole-contig answer of cram_fetch_ref.
    int32_t fetchedRefId = -2;
    const char* fetchedBases = nullptr;
    int64_t fetchedEnd = 0;

    CramRange range;
    CramIndexEntry* index = nullptr;
    int32_t indexCount = 0;

    // Reader position: current container (header and slice headers known),
    // records of it returned so far, and the container a seek left behind.
    std::unique_ptr<CramContainer> current;
    std::unique_ptr<CramContainer> previous;
    int32_t containerCursor = 0;
    int32_t sliceOrdinal = 0;  // slice holding the next record
    int32_t sliceCursor = 0;   // records of that slice returned
    std::unique_ptr<std::unordered_map<int64_t, ContainerCacheEntry>> cache;

    // The record decoder (reader) and its state: `decoderNext` is the offset
    // of the container it reads next when it stands at a container boundary,
    // -1 when it is inside a container.
    htsFile* decoder = nullptr;
    sam_hdr_t* decoderHeader = nullptr;
    bam1_t* scratch = nullptr;
    int64_t decoderNext = -1;
    bool pendingRecord = false;  // skip_to_unmapped kept `scratch` as the next record
    std::string referencePath;   // FASTA path handed to htslib
    // What the decoder reads: an anonymous memory file laid out at the
    // file's own offsets, holding the bytes before the first container and
    // the one container being decoded [fedBegin, fedEnd), both read through
    // `channel`; everything else is a hole. `feedExtent` is its size;
    // `decoderStale` is set while the decoder's read buffer may predate
    // bytes written since.
    int feedFd = -1;
    int64_t fedBegin = -1;
    int64_t fedEnd = -1;
    int64_t feedExtent = 0;
    bool decoderStale = false;

    // Writer: the container being filled; the header bytes the encoder skips.
    std::unique_ptr<CramContainer> filling;
    CramContainer* flushed = nullptr;
    // The header carries the @SQ digests the encoder would otherwise compute.
    bool encoderDigests = false;
    std::unique_ptr<CramStream> stream;
    // Record arena chunks of streamed containers, for the next containers.
    std::vector<std::unique_ptr<char[]>> spareArena;
    // Held while an htslib encoder of this file is opened and given the
    // header, which encoders on several threads share.
    std::mutex encoderMutex;

    ~CramFile();
};

// ---- Format layer (CramIo.cpp) ----
int cramItf8Size(int32_t value);
int cramPutItf8(char* out, int32_t value);
// Appends `v` as four little-endian bytes.
void cramPutLe32(std::string& out, uint32_t v);
int cramPutLtf8(char* out, int64_t value);
// Decoders over a byte range; advance *p, false when the bytes run out.
bool cramGetItf8(const uint8_t*& p, const uint8_t* end, int32_t& value);
bool cramGetLtf8(const uint8_t*& p, const uint8_t* end, int64_t& value);

// Sets flags and keeps errno; always returns -1.
int cramFail(CramFile* file, int flags);
// Reads and checks the 26-byte file definition.
int cramReadFileDefinition(CramFile* file);
// Reads the container header at the channel position; null at the end of the
// file (flags clear, end state set) or on failure (flags set).
std::unique_ptr<CramContainer> cramReadContainerHeader(CramFile* file);
// Serialises a container header for the file's version.
std::string cramEncodeContainerHeader(const CramFile* file, const CramContainer& container);
// Reads one block (header, data, CRC) as its on-disk bytes; content type
// and data offset out. -1 on failure (flag 0x04).
int cramReadRawBlock(CramFile* file, std::string& bytes, int& contentType, size_t& dataOffset, int32_t& rawSize,
                     int& method);
// Reads the slice headers of a container whose header was just read (the
// channel stands after it): compression header block, then per landmark the
// slice header and its block sizes. The channel ends after the container.
int cramReadContainerBody(CramFile* file, CramContainer& container, bool keepCompressionHeader);
// Appends a block as on disk: method, content type, id, sizes, the data and,
// for 3.x, its CRC32.
void cramAppendBlock(const CramFile* file, std::string& out, int method, int type, int32_t id, const char* data,
                     size_t size, int32_t rawSize);
// Parses / re-encodes a slice header block's content.
bool cramParseSliceHeader(const CramFile* file, const std::string& content, CramSlice& slice);
std::string cramEncodeSliceHeaderBlock(const CramFile* file, const CramSlice& slice);
// Decompressed content of a block given as on-disk bytes; false when the
// method is not supported here.
bool cramBlockContent(const std::string& bytes, size_t dataOffset, int method, int32_t rawSize, std::string& out);
// Writes bytes through the channel; -1 with flag 0x04 on a short write.
int cramWriteBytes(CramFile* file, const void* data, size_t length);
int cramSeek(CramFile* file, int64_t offset);
// A read-only descriptor with a file offset of its own on the file behind
// `fd` (descriptors made by dup share theirs); -1 with errno set.
int cramOwnDescriptor(int fd);
int cramWriteEof(CramFile* file);

// ---- Block compression (CramCompress.cpp) ----
// Compresses `n` bytes by the trial state `m` (updated) into `out`; the
// method number chosen (0 RAW: `out` untouched, 10 RANS1, 11 GZIP_RLE), or
// -1 with flag 0x01.
int cramCompressBlockData(CramFile* file, CramMetrics& m, const uint8_t* in, size_t n, std::string& out);

// ---- Decoder (CramApi.cpp) ----
// Puts the decoder at the start of `container`, after copying the
// container's bytes into the decoder's memory file when they are not there.
int cramDecoderPosition(CramFile* file, const CramContainer& container);
int cramDecoderRead(CramFile* file);

// ---- Range step and seeks (CramSeek.cpp) ----
enum class CramStepOutcome { Found, Skip, Past, End, Error };
CramStepOutcome cramRangeStep(CramFile* file, int64_t& position, std::unique_ptr<CramContainer>& out);
void cramCacheNote(CramFile* file, const CramContainer& container);
int cramSliceOfRecord(const CramContainer& container, int32_t cursor);
void cramDropCurrent(CramFile* file);
// Gives the container and its slices record counters from `counter` on,
// re-encoding the slice headers and moving landmarks and length to match.
void cramRenumber(const CramFile* file, CramContainer& container, int64_t counter);
// Writes a container header and its body, copying what memory lacks from
// `source`. 0 or -1.
int cramWriteContainerFrom(CramFile* file, CramContainer& container, IOHandle* source);
// Records of one slice of a container through the decoder: (tid, pos, end).
struct CramRecordSpan {
    int32_t tid;
    int64_t pos;
    int64_t end;
};
int cramDecodeSlice(CramFile* file, CramContainer& container, int32_t ordinal, std::vector<CramRecordSpan>& out);
