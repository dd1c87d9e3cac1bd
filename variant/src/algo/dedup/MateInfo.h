// Lookups of a read's far mate in the score lines of the current window:
// MateInfoBase is what the duplicate finder and the mate fixer ask,
// MateInfoByVcf holds one window's lines of the score files (parsed in
// chunks on the task pool) in an ordered map keyed by the position the line
// is filed under, the name hash with the first-of-pair bit and the name.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "readdata/vcf/VcfLineParser.h"

class Read;
class thread_coop;

// h = h * 131 + c over the name's (signed) characters, 32-bit wrap-around.
int32_t nameHash131(const char* name);

// What the line of a read's mate says: its INFO fields 1 to 5.
struct ScoreInfoRecord {
    int32_t unclippedPos = 0;
    int32_t end = 0;
    int32_t score = 0;
    int32_t flags = 0;  // the mate's read flag word
    int32_t index = 0;
};

struct ScoreInfoKey {
    uint32_t position;  // 0-based POS: the start of the read that looks the line up
    int32_t hashWord;   // nameHash131 * 2, + 1 when the line's read lacks 0x40
    const char* name;   // in a name buffer of the holder

    bool operator<(const ScoreInfoKey& other) const {
        if (position != other.position) return position < other.position;
        if (hashWord != other.hashWord) return hashWord < other.hashWord;
        return strcmp(name, other.name) < 0;
    }
};

class MateInfoBase {
public:
    MateInfoBase() = default;
    virtual ~MateInfoBase();
    MateInfoBase(const MateInfoBase&) = delete;
    MateInfoBase& operator=(const MateInfoBase&) = delete;

    // The record of `read`'s mate, or null when none is held. Valid until the
    // holder's next load or clear. The holder's thread only.
    virtual const ScoreInfoRecord* lookup(const Read& read) const = 0;
};

// One per Dedup engine (one worker thread).
class MateInfoByVcf : public MateInfoBase {
public:
    // Lines per parse task of load().
    static constexpr size_t CHUNK_LINES = 20000;
    // Size of one name buffer; a longer name is a damaged file.
    static constexpr size_t NAME_BUFFER_SIZE = 1048576;

    MateInfoByVcf() = default;
    ~MateInfoByVcf() override;

    // Replaces the held lines by those of `events` (score files in the order
    // given, lines in file order; the first line of a key wins). `pool` null:
    // parsed on the calling thread; else in chunks of CHUNK_LINES lines on
    // the pool, the caller helping while it waits. Throws RuntimeError
    // "Error: Dedup: score info fie is in incorrect format or corrupted" for
    // a line without five ';'-ended integers before its name, or with a name
    // that does not fit a name buffer.
    void load(const std::vector<VcfEvent*>& events, thread_coop* pool);
    // Drops every held line and name buffer.
    void clear();
    // Key (read start, nameHash131 * 2 + (read has 0x40), read name).
    const ScoreInfoRecord* lookup(const Read& read) const override;
    size_t size() const { return records_.size(); }

    // One parse chunk's output.
    struct TaskData {
        std::vector<std::pair<ScoreInfoKey, ScoreInfoRecord>> entries;
        std::vector<std::unique_ptr<char[]>> buffers;
        bool badFormat = false;
    };
    // Parses events [begin, end) into `data`; stops at the first bad line.
    static void parseChunk(TaskData& data, const std::vector<VcfEvent*>& events, size_t begin, size_t end);

private:
    std::map<ScoreInfoKey, ScoreInfoRecord> records_;
    std::vector<std::unique_ptr<char[]>> buffers_;
    bool badFormat_ = false;
};
