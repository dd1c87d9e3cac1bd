/*
 * Parses one window's score lines into an ordered map and answers mate lookups from it. load
 * splits the events into chunks, parseChunk fills one TaskData per chunk without touching the
 * object, and the calling thread then merges them in chunk order. Map keys hold bare pointers into
 * the name buffers, so buffers and records are handed over and dropped together. lookup rebuilds
 * the key from the read, with the pair bit set the opposite way round from parseChunk.
 */
#include "algo/dedup/MateInfo.h"

#include <future>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/read/Read.h"

// Unsigned arithmetic keeps the wrap-around defined, and the signed char cast gives the same hash
// where plain char is unsigned. "ab" gives 97 * 131 + 98 = 12805.
int32_t nameHash131(const char* name) {
    uint32_t h = 0;
    for (const char* c = name; *c; ++c) h = h * 131u + uint32_t(int32_t(static_cast<signed char>(*c)));
    return int32_t(h);
}

MateInfoBase::~MateInfoBase() = default;

MateInfoByVcf::~MateInfoByVcf() {
    clear();
}

namespace {

// A ';'-ended decimal integer with an optional '-', fitting 32 bits; moves
// `p` past the ';'.
bool parseField(const char*& p, int32_t& value) {
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t v = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Lets 2147483648 through so that -2147483648 can be read; testing at each digit also
        // keeps v far from 64-bit overflow.
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (p == digits || *p != ';') return false;
    if (negative) v = -v;
    if (v > INT32_MAX) return false;
    value = int32_t(v);
    ++p;
    return true;
}

}  // namespace

void MateInfoByVcf::parseChunk(TaskData& data, const std::vector<VcfEvent*>& events, size_t begin, size_t end) {
    data.badFormat = false;
    size_t used = 0;
    char* buffer = nullptr;
    for (size_t i = begin; i < end; ++i) {
        const VcfEvent& event = *events[i];
        const char* p = event.column(VcfEvent::INFO);
        ScoreInfoRecord record;
        // The || chain runs left to right, each call moving p one field on, so after the fifth
        // field p stands at the name.
        if (event.pos < 0 || !parseField(p, record.unclippedPos) || !parseField(p, record.end) ||
            !parseField(p, record.score) || !parseField(p, record.flags) || !parseField(p, record.index)) {
            data.badFormat = true;
            return;
        }
        const size_t need = strlen(p) + 1;
        if (need > NAME_BUFFER_SIZE) {
            data.badFormat = true;
            return;
        }
        // A full buffer is left as it is and a new one started, since growing it would move names
        // that earlier keys point to.
        if (!buffer || used + need > NAME_BUFFER_SIZE) {
            data.buffers.push_back(std::make_unique<char[]>(NAME_BUFFER_SIZE));
            buffer = data.buffers.back().get();
            used = 0;
        }
        char* name = buffer + used;
        memcpy(name, p, need);
        used += need;
        // A line with 0x40 gets the even word, which the mate, lacking 0x40, computes in lookup:
        // hash 12805 gives 25610, and 25611 for a line without it. Doubling drops the top hash
        // bit, but the key also compares the name.
        const int32_t hashWord = int32_t(uint32_t(nameHash131(name)) * 2u + ((record.flags & 0x40) ? 0u : 1u));
        data.entries.push_back({ScoreInfoKey{uint32_t(event.pos), hashWord, name}, record});
    }
}

void MateInfoByVcf::load(const std::vector<VcfEvent*>& events, thread_coop* pool) {
    clear();
    const size_t n = events.size();
    // 20000 lines make one chunk, 20001 make two; no lines still make one empty chunk.
    const size_t chunks = n == 0 ? 1 : (n - 1) / CHUNK_LINES + 1;
    std::vector<TaskData> data(chunks);
    auto range = [n](size_t chunk) { return std::pair(chunk * CHUNK_LINES, std::min(n, (chunk + 1) * CHUNK_LINES)); };
    if (pool && chunks > 1) {
        std::vector<std::future<void>> done;
        done.reserve(chunks);
        for (size_t c = 0; c < chunks; ++c) {
            done.push_back(pool->submit([&data, &events, c, range] {
                const auto [begin, end] = range(c);
                parseChunk(data[c], events, begin, end);
            }));
        }
        // Every task ends before any failure is rethrown: they write `data`.
        for (auto& future : done) {
            pool->help(0);
            future.wait();
        }
        for (auto& future : done) future.get();
    } else {
        for (size_t c = 0; c < chunks; ++c) {
            const auto [begin, end] = range(c);
            parseChunk(data[c], events, begin, end);
        }
    }
    for (TaskData& chunk : data) {
        // emplace keeps an entry already there, so merging in chunk order lets the first line of a
        // key win, whatever order the tasks ended in.
        for (const auto& entry : chunk.entries) records_.emplace(entry.first, entry.second);
        // Moving the unique_ptr leaves the characters where they are, so the keys' name pointers
        // stay valid.
        for (auto& buffer : chunk.buffers) buffers_.push_back(std::move(buffer));
        badFormat_ |= chunk.badFormat;
    }
    if (badFormat_) throw RuntimeError(errorMessage("Dedup: score info fie is in incorrect format or corrupted"));
}

void MateInfoByVcf::clear() {
    records_.clear();
    buffers_.clear();
    badFormat_ = false;
}

const ScoreInfoRecord* MateInfoByVcf::lookup(const Read& read) const {
    if (!read.name) return nullptr;
    const int32_t hashWord = int32_t(uint32_t(nameHash131(read.name)) * 2u + ((read.flag & 0x40) ? 1u : 0u));
    const auto it = records_.find(ScoreInfoKey{read.start, hashWord, read.name});
    return it == records_.end() ? nullptr : &it->second;
}
