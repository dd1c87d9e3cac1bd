// A read cut against a sorted list of event positions: for every event the
// read spans, its base letter and quality there (ReadEvtThread). The phased
// read filter's phaser and the variant phaser's region methods both score
// reads on these words. Also the mismatch weights of a base quality
// (phredScale).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

class Read;

// 10^(min(q, 40) / 10) for a base quality q of 0 to 254 (1 at 0, 10 at 10,
// 10000 from 40 on) and 0 for 255. Filled before main; read-only after.
extern const std::array<double, 256> phredScale;

// The word of an event that no aligned base covers: quality 10, letter 'N'.
constexpr uint16_t EVENT_WORD_UNCOVERED = 0x0A4E;

struct ReadEvtThread {
    const Read* read = nullptr;  // borrowed
    const char* name = nullptr;
    int32_t start = 0;  // alignment start, 0-based
    int32_t end = 0;    // alignment end, exclusive
    int32_t len = 0;    // read length
    uint64_t iEvt_s = 0;  // first index of totLocus at or after start
    uint64_t iEvt_e = 0;  // first index of totLocus after end - 1
    // One word per index of [iEvt_s, iEvt_e): quality << 8 | base letter.
    std::vector<uint16_t> basequals;
};

// Fills `thread` for `read` against `totLocus` (ascending 0-based positions),
// from the read's M, = and X blocks; an event in a deletion or skipped stretch
// gets EVENT_WORD_UNCOVERED. Letters and qualities are taken as stored.
// Pure; any thread. A read whose span does not end on a match block breaks
// the walk's invariants and stops the process.
void getReadEvtThread(const Read& read, const std::deque<int32_t>& totLocus, ReadEvtThread& thread);
