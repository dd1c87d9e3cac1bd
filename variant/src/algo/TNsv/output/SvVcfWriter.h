// The structural-variant VCF of the core (`SomaticSvVcf`): a work file
// (output path + ".unsorted") written by the VCF writer, holding the SV
// header and the record lines in the order the stages find them; the caller
// closes it and sorts it into the output with sortVcfFiles.
//
// Record kinds: symbolic (<INV>, <DEL>, <DUP>, ...; QUAL 100), breakend
// pairs (bnd_n with mate bnd_(n+1)) and insertions (ins_n). Every writer
// takes the caller's counter. The tumor-only state (no normal sample
// column) belongs to the writer object and is set by its header. One thread
// at a time writes a file; failures are RuntimeError ("Error: ...").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class FAHandle;
class VCFHeader;
class VCFWriter;

// The type words, then the side letters of clip evidence.
extern const char* const SvTypeNames[8];

// Type bits of the `sv_type` parameter.
constexpr uint32_t SV_TYPE_DEL = 1;
constexpr uint32_t SV_TYPE_INV = 2;
constexpr uint32_t SV_TYPE_DUP = 4;
constexpr uint32_t SV_TYPE_FUS = 8;
constexpr uint32_t SV_TYPE_ALL = 0xffffffffu;

// The bits of one word (the first `length` characters, any case): INV 2,
// DEL 1, DUP 4, FUS 8, ALL every bit; any other word prints "Error:
// unrecognized SV Type: " and the upper-cased word on standard error and
// gives 0.
uint32_t ParseSVType(const char* text, size_t length);
// The comma-separated list: the bits of every element; "-WORD" removes
// WORD's bits when ALL is in the list. Empty: DEL, INV and DUP when synMode
// is not 0, else FUS. Prints "SV detections with " and each enabled word
// followed by a blank (in the order DEL, INV, DUP, FUS) on standard error.
uint32_t parseSvTypeList(const std::string& text, int synMode);

// The header of the SV VCF: the INFO lines of the records, the FORMAT GT
// and AD, the FILTER q30 (the calling run's PASS quality), the ALT lines of
// symbolic calls (syn_mode not 0: INV, DUP, DEL, INS) or of breakend calls
// (syn_mode 0: BND, INS), then the tumor and, unless empty, the normal
// sample. Written by VCFHeader as VCFv4.2; the sorter adds the contigs.
VCFHeader svVcfHeader(int synMode, const std::string& tumor, const std::string& normal);

class SomaticSvVcf {
public:
    // Opens `outputPath` + ".unsorted"; RuntimeError "Failed to open file
    // %s: %s". A writer destroyed before close() removes its file.
    explicit SomaticSvVcf(const std::string& outputPath);
    ~SomaticSvVcf();
    SomaticSvVcf(const SomaticSvVcf&) = delete;
    SomaticSvVcf& operator=(const SomaticSvVcf&) = delete;

    // svVcfHeader through the writer; an empty normal name sets the
    // tumor-only state.
    void writeHeader(int synMode, const std::string& tumor, const std::string& normal);
    // Appends one line as it is.
    void writeLine(const std::string& line);
    // Appends the record lines of one call (a breakend pair's two lines are
    // one call) and counts it.
    void writeCall(const std::string& lines);
    // Symbolic records take their REF from this reference (the base at
    // POS); without one they keep the base their caller gives.
    void setReference(FAHandle* reference) { reference_ = reference; }
    FAHandle* reference() const { return reference_; }
    // Closes the work file; RuntimeError "Failed to close file %s: %s" when
    // a write or the close failed (writes before it report nothing).
    void close();

    bool tumorOnly() const { return tumorOnly_; }
    const std::string& workPath() const { return workPath_; }
    // Calls written through writeCall so far.
    int callsWritten() const { return calls_; }

private:
    template <typename Write>
    void attempt(Write write);

    std::string workPath_;
    std::unique_ptr<VCFWriter> writer_;
    bool failed_ = false;
    std::string failure_;  // the system's text of the first failed write
    FAHandle* reference_ = nullptr;
    int calls_ = 0;
    bool tumorOnly_ = false;
};

// The base of `reference` at 1-based `pos` of `contig`, upper-cased;
// `fallback` without a reference or when the fetch gives no base. The
// caller's thread must own the handle.
char referenceBaseAt(FAHandle* reference, const std::string& contig, uint32_t pos, char fallback);

// One symbolic record of `type` with POS = min(x, y) and END = max(x, y) + 1
// when contig2 is "=" or `contig`; a call across contigs is not written, and
// with `echo` its line, contig2 first, goes to standard error. REF is the
// reference base at POS (`refBase` when the writer has no reference). Adds 1
// to `counter` in every case.
void WriteSymbolicSV(SomaticSvVcf& out, const char* type, const std::string& contig, uint32_t x, uint32_t y,
                     int& counter, char refBase, bool echo, const std::string& contig2);

// A breakend pair. firstIsLeft: the first breakend's clip evidence has side
// L; secondIsRight: the second's has side R.
struct SvBreakendPair {
    bool firstIsLeft = false;
    bool secondIsRight = false;
    std::string inserted1;
    std::string inserted2;
    std::string contig1;
    std::string contig2;
    double score = 0;
    double threshold = 0;
    uint32_t position1 = 0;
    uint32_t position2 = 0;
    char refBase1 = 'N';
    char refBase2 = 'N';
    int32_t support1 = 0;
    int32_t depth1 = 0;
    int32_t support2 = 0;
    int32_t depth2 = 0;
};
// Two mated records bnd_n and bnd_(n+1), n = counter; adds 2. QUAL is score
// + 0.5 truncated, FILTER "PASS" or "q<threshold rounded>".
void WriteBNDPair(SomaticSvVcf& out, const SvBreakendPair& pair, int& counter);

struct SvInsertionCall {
    std::string contig;
    uint32_t position = 0;
    char refBase = 'N';
    double score = 0;
    double threshold = 0;
    int32_t support = 0;
    int32_t depth = 0;
};
// One record ins_n, n = counter; adds 1.
void WriteInsertionSV(SomaticSvVcf& out, const SvInsertionCall& call, int& counter);
