/*
 * Cuts spliced reads into sections and tests the ends of pieces against splices learned from the
 * other reads of the step. Pieces and splices arrive interleaved while the reads are walked, so a
 * new piece is tested against the splices already known and a new splice against the pieces
 * already held; a pair meets whichever of the two comes first. After reset, splitAtJunctions feeds
 * both kinds in, and takePieces hands the clipped pieces over at the end.
 */
#include "algo/rnasplit/OverhangFixer.h"

#include <algorithm>
#include <limits>

#include "readdata/read/Read.h"

void OverhangFixer::reset(int32_t maxBases, int32_t maxMismatches, const char* bases, int64_t refStart,
                          int64_t refEnd) {
    maxBases_ = maxBases;
    maxMismatches_ = maxMismatches;
    bases_ = bases;
    refStart_ = refStart;
    refEnd_ = refEnd;
    byStart_.clear();
    byEnd_.clear();
    pieces_.clear();
}

void OverhangFixer::addPiece(ReadPiece piece) {
    if (piece.read) {
        for (const Splice& splice : findSplices(piece.softStart, piece.softEnd)) checkOverhang(splice, piece);
    }
    pieces_.push_back(std::move(piece));
}

void OverhangFixer::addSplice(const Splice& splice) {
    // Held pieces met this splice when it was first added and later ones meet it in addPiece, so a
    // repeat needs no work.
    if (byStart_.count(splice)) return;
    for (ReadPiece& piece : pieces_) {
        if (piece.read) checkOverhang(splice, piece);
    }
    byStart_.insert(splice);
    byEnd_.insert({splice.second, splice.first});
}

std::set<Splice> OverhangFixer::findSplices(int64_t start, int64_t end) const {
    constexpr int64_t LOWEST = std::numeric_limits<int64_t>::min();
    std::set<Splice> found;
    auto overlaps = [&](int64_t spliceStart, int64_t spliceEnd) { return spliceStart < end && spliceEnd > start; };
    // An overhang needs one end of the splice strictly inside the piece, so looking up starts in
    // one set and ends in the mirrored one finds every candidate. LOWEST makes the search begin at
    // the first pair whose leading value is at least start - 1.
    for (auto it = byStart_.lower_bound({start - 1, LOWEST}); it != byStart_.end() && it->first <= end + 1; ++it) {
        if (overlaps(it->first, it->second)) found.insert(*it);
    }
    for (auto it = byEnd_.lower_bound({start - 1, LOWEST}); it != byEnd_.end() && it->first <= end + 1; ++it) {
        if (overlaps(it->second, it->first)) found.insert({it->second, it->first});
    }
    return found;
}

void OverhangFixer::checkOverhang(const Splice& splice, ReadPiece& piece) const {
    const auto [spliceStart, spliceEnd] = splice;
    const int64_t a = piece.softStart, b = piece.softEnd;
    // A piece spanning [100, 150) overhangs the splice [145, 300) to the right by 5, so its last 5
    // bases are compared with the reference from 145 on.
    const bool right = spliceStart > a && b > spliceStart && spliceEnd > b;  // ends inside the intron
    const bool left = spliceStart < a && spliceEnd > a && spliceEnd < b;     // starts inside it
    int64_t overhang = 0;
    if (right)
        overhang = b - spliceStart;
    else if (left)
        overhang = spliceEnd - a;
    if (overhang <= 0 || overhang > piece.readLength / 2 || overhang > maxBases_) return;
    const int64_t refFrom = right ? b - overhang : a;
    if (!bases_ || refFrom < refStart_ || refFrom + overhang > refEnd_) return;
    const char* seq = piece.read->getSeq();
    const char* readFrom = seq + (right ? piece.readLength - overhang : 0);
    const char* ref = bases_ + (refFrom - refStart_);
    int64_t mismatches = 0;
    for (int64_t i = 0; i < overhang && mismatches <= maxMismatches_; ++i) mismatches += readFrom[i] != ref[i];
    // The second condition is stricter for very short overhangs. With a limit of 1, one mismatch
    // in 5 bases is tolerated (1 < 3), but one in 2 bases leads to a clip, since (2 + 1) / 2 is 1.
    if (mismatches <= maxMismatches_ && mismatches < (overhang + 1) / 2) return;
    if (right) {
        piece.clipStart = std::max<int64_t>(piece.clipStart, 0);
        piece.clipEnd = std::min(piece.clipEnd, spliceStart);
    } else {
        piece.clipStart = std::max(piece.clipStart, spliceEnd);
    }
    piece.applyClip();
}

void OverhangFixer::takePieces(std::vector<ReadPiece>& out) {
    for (ReadPiece& piece : pieces_) out.push_back(std::move(piece));
    pieces_.clear();
}

void splitAtJunctions(const Read* read, std::vector<ReadPiece>& local, int64_t lo, int64_t hi, OverhangFixer* fixer) {
    auto add = [&](ReadPiece piece) {
        if (fixer)
            fixer->addPiece(std::move(piece));
        else
            local.push_back(std::move(piece));
    };
    bool spliced = false;
    for (int32_t k = 0; k < read->cigarCount && !spliced; ++k)
        spliced = cigarOpCode(cigarOpAt(read->cigar, size_t(k))) == CIGAR_REF_SKIP;
    if (!spliced) {
        add(ReadPiece(read));
        return;
    }
    int64_t pos = read->start, sectionStart = pos;
    int32_t first = 0;
    auto section = [&](int32_t end) {
        if (sectionStart < hi && lo < pos) {
            if (std::unique_ptr<Read> piece = makeSectionRead(*read, first, end)) add(ReadPiece(std::move(piece)));
        }
    };
    for (int32_t k = 0; k < read->cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read->cigar, size_t(k));
        const int64_t length = cigarOpLength(op);
        if (cigarOpCode(op) == CIGAR_REF_SKIP) {
            section(k);
            if (fixer && lo < pos + length && pos < hi) fixer->addSplice({pos, pos + length});
            first = k + 1;
            pos += length;
            sectionStart = pos;
        } else if (cigarCodeConsumesReference(cigarOpCode(op))) {
            pos += length;
        }
    }
    section(read->cigarCount);
}
