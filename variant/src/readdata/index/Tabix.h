// The .tbi genome index (the published tabix format): one BGZF stream with a
// header (column layout by preset), the contig names and per contig the
// six-level bins of 16 KiB to 512 Mbases with their chunks of virtual offsets,
// plus the smallest offset per 16 KiB window. With Param::lazyLoad every
// contig's bins are dropped after the load and reloaded from the file while a
// reader holds the contig.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"

// Header values of a preset.
struct TabixPreset {
    int32_t format = 0;
    int32_t colSeq = 0;
    int32_t colBeg = 0;
    int32_t colEnd = 0;
    int32_t meta = 0;
};

// "vcf", "sam", "bed", "gff" (any letter case); zeros for other names.
[[nodiscard]] TabixPreset tabixPreset(const std::string& name);
// The preset name of an index: `type` when set, else the data file's last
// extension after a final ".gz" is removed, "vcf" when there is none.
[[nodiscard]] std::string tabixPresetName(const std::string& type, const std::string& dataPath);
// The bin of the record [start, end): the smallest bin holding start and
// end - 1 (positions below 2^29).
[[nodiscard]] uint32_t tabixBin(uint32_t start, uint32_t end);

class Tabix : public GenomeIndex {
public:
    // Highest real bin; the pseudo-bin 37450 of other writers lies above.
    static constexpr uint32_t MAX_BIN = 37449;
    // Positions of the binning scheme lie below this (2^29).
    static constexpr uint32_t MAX_POSITION = 1u << 29;
    static constexpr int WINDOW_SHIFT = 14;
    // Bin compression distance applied on acquisition of a gVCF contig.
    static constexpr int64_t GVCF_MERGE_DISTANCE = 262144;

    class Index : public GenomeIndex::ContigIndex {
    public:
        explicit Index(std::string name) : ContigIndex(std::move(name)) {}
        ~Index() override;

        [[nodiscard]] bool query(uint32_t start, uint32_t end, ChunkList& chunks) const override;
        void add(uint32_t start, uint32_t end, int64_t offset) override;
        void addIndex(const ContigIndex& other, const OffsetMap& offsetMap) override;
        void trim(int64_t n, int64_t f) override;
        // Frees bins and windows (lazyLoad); firstWindow becomes -1.
        void drop();

        // Users in lazyLoad mode; 0 when the object is destroyed.
        int32_t refcnt = 0;
        // Window of linear[0]; -1 while the bins are not in memory.
        int32_t firstWindow = 0;
        // Virtual offset of this contig's block in the .tbi; -1 when built.
        int64_t fileOffset = -1;
        // Entry k: offset of the first record whose last position lies in
        // window firstWindow + k or later.
        std::vector<int64_t> linear;
        std::map<uint32_t, ChunkList> binMap;
        // Bin of the last chunk added, -1 for none.
        int64_t cursorBin = -1;
        // Largest record end added (records past the scheme are refused at save).
        uint64_t maxEnd = 0;
    };

    explicit Tabix(const Param& parameters);
    ~Tabix() override;

    [[nodiscard]] std::unique_ptr<GenomeIndex> clone() const override;
    [[nodiscard]] std::unique_ptr<ContigIndex> newContigIndex(const std::string& name) const override;
    [[nodiscard]] bool load(const std::string& dataPath) override;
    [[nodiscard]] bool save(const std::string& dataPath, OutputFileGuard* data) override;
    // lazyLoad: counts the user and reloads the bins for the first one;
    // throws RuntimeError when the reload fails. Any thread.
    [[nodiscard]] ContigIndex* getContigIndex(const std::string& name) override;
    // lazyLoad: the last user's release drops the bins. Any thread.
    void releaseContigIndex(ContigIndex* index) override;

    // Moves bins whose chunks span less than `distance` (compressed-block
    // addresses with `blockAddresses`) into their parents, deepest level
    // first. Nothing for distance 0 or fewer than 2 bins.
    static void compressBins(Index& index, int64_t distance, bool blockAddresses);

    int32_t magic = 0x01494254;  // "TBI\1"
    int32_t nRef = 0;
    int32_t format = 0;
    int32_t colSeq = 0;
    int32_t colBeg = 0;
    int32_t colEnd = 0;
    int32_t meta = 0;
    int32_t skip = 0;
    int32_t lNm = 0;
    uint64_t nNoCoor = 0;
    int64_t minMergeDistance;

private:
    // Reads one contig block into `index`; false on a short read or damage.
    static bool readBlock(IOHandle& in, Index& index);

    std::mutex mutex;
    std::unique_ptr<IOHandle> reloadHandle;
    std::string tbiPath;
    bool blockAddressData = false;
};
