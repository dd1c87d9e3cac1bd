/*
 * Holds what the index kinds share: combining offset chunks, translating offsets after files are
 * joined, and the registry of contigs. contigMap owns the contig indexes and contigs points at its
 * keys, so a map entry must outlive the list item that names it.
 */
#include "readdata/index/GenomeIndex.h"

#include <algorithm>

#include "base/Check.h"

void mergeChunks(ChunkList& chunks, int shift) {
    if (chunks.size() < 2) return;
    std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    size_t kept = 0;
    for (size_t n = 1; n < chunks.size(); ++n) {
        Chunk& current = chunks[kept];
        // With shift 16, [0x10000, 0x2000A) and [0x20050, 0x30000) both give 2 here and become
        // [0x10000, 0x30000).
        if ((current.end >> shift) < (chunks[n].begin >> shift)) {
            chunks[++kept] = chunks[n];
        } else {
            // The maximum matters when chunks[n] lies inside current: [0, 100) with [10, 20) keeps
            // end 100.
            current.end = std::max(current.end, chunks[n].end);
        }
    }
    chunks.resize(kept + 1);
}

int64_t translateOffset(int64_t x, const OffsetMap& offsetMap, int64_t plainShift) {
    if (offsetMap.empty()) return x + plainShift;
    // upper_bound finds the first key above x, so the entry before it applies. With 100 mapped to
    // 500 and 300 to 900, x 350 gives 950, x 300 gives 900, and x 50 uses the first entry and
    // gives 450.
    auto entry = offsetMap.upper_bound(x);
    if (entry != offsetMap.begin()) --entry;
    return x + (entry->second - entry->first);
}

void GenomeIndex::ContigIndex::begin(int64_t offset) {
    firstOffset = offset;
    lastOffset = offset;
}

void GenomeIndex::ContigIndex::finish() {}

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const std::string& name) {
    auto entry = contigMap.find(name);
    return entry == contigMap.end() ? nullptr : entry->second.get();
}

void GenomeIndex::releaseContigIndex(ContigIndex*) {}

void GenomeIndex::setContigs(const std::vector<Contig>& list) {
    if (&list != &contigs) contigs = list;
    for (Contig& contig : contigs) {
        // Names are repointed at the map keys, which a std::map never moves, so the caller's
        // strings need not live on. A null name becomes the empty one.
        auto entry = contigMap.try_emplace(contig.name ? contig.name : "").first;
        contig.name = entry->first.c_str();
    }
}

void GenomeIndex::addContigIndex(std::unique_ptr<ContigIndex> index) {
    // Read now because index is null once it has been moved into the map.
    int64_t added = index->count;
    auto [entry, inserted] = contigMap.try_emplace(index->name);
    if (inserted) {
        contigs.push_back(Contig{entry->first.c_str(), 0, 0});
    } else {
        VARIANT_CHECK(!entry->second, "!pib.first->second: a second index for one contig");
    }
    entry->second = std::move(index);
    records += added;
}

bool GenomeIndex::enterLoaded(std::unique_ptr<ContigIndex> index) {
    auto [entry, inserted] = contigMap.try_emplace(index->name);
    if (!inserted && entry->second) return false;
    if (inserted) contigs.push_back(Contig{entry->first.c_str(), 0, 0});
    entry->second = std::move(index);
    return true;
}

void GenomeIndex::listContig(const std::string& name) {
    auto [entry, inserted] = contigMap.try_emplace(name);
    if (inserted) contigs.push_back(Contig{entry->first.c_str(), 0, 0});
}

std::string indexedPathOf(const std::string& path) {
    size_t scheme = path.find("://");
    if (scheme == std::string::npos) return path;
    size_t authority = scheme + 3;
    size_t authorityEnd = path.find_first_of("/?#", authority);
    if (authorityEnd == std::string::npos) authorityEnd = path.size();
    // The search starts at the end of the authority, so an '@' later in the path is not taken for
    // userinfo. After the scheme, user@host/a.vcf?x=1 becomes host/a.vcf.
    size_t at = path.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    std::string result = path.substr(0, authority);
    if (at != std::string::npos && at >= authority) {
        result += path.substr(at + 1, authorityEnd - at - 1);
    } else {
        result += path.substr(authority, authorityEnd - authority);
    }
    size_t query = path.find('?', authorityEnd);
    result += path.substr(authorityEnd, query == std::string::npos ? std::string::npos : query - authorityEnd);
    return result;
}
