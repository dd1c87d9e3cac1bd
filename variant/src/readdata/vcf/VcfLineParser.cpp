#include "readdata/vcf/VcfLineParser.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "readdata/vcf/VCFHeader.h"

namespace {

// Value of "END=" in an INFO column when the key starts the column or follows
// ';'; false without such a key.
bool findInfoEnd(const char* info, int32_t& value) {
    const char* p = info;
    while ((p = strstr(p, "END=")) != nullptr) {
        if (p == info || p[-1] == ';') {
            long v = strtol(p + 4, nullptr, 10);
            if (v > INT32_MAX) v = INT32_MAX;
            if (v < INT32_MIN) v = INT32_MIN;
            value = static_cast<int32_t>(v);
            return true;
        }
        p += 4;
    }
    return false;
}

// Splits [text, text + len) at `sep` into `out` (empty pieces kept; an empty
// text gives one empty piece).
void splitValues(const char* text, size_t len, char sep, VCFRecord::Values& out) {
    const char* end = text + len;
    const char* p = text;
    size_t n = 0;
    for (;; ++n) {
        const char* q = static_cast<const char*>(memchr(p, sep, end - p));
        const char* pieceEnd = q ? q : end;
        if (n < out.size())
            out[n].assign(p, pieceEnd - p);
        else
            out.emplace_back(p, pieceEnd - p);
        if (!q) break;
        p = q + 1;
    }
    out.resize(n + 1);
}

// The value list of `key` in `map`, created from a node of `spare` when one
// with that key is left over from the previous line.
// Keys usually arrive in map order, so insertion is hinted at the end; a key
// met twice gets the existing entry.
template <typename Map>
VCFRecord::Values& valuesFor(Map& map, Map& spare, const std::string& key) {
    auto node = spare.extract(key);
    if (node.empty()) return map.try_emplace(map.end(), key)->second;
    return map.insert(map.end(), std::move(node))->second;
}

// The FORMAT map of `name`, taken with its keys of the previous line from a
// node of `spare` when there is one; `filled` tells that this line has
// already filled it (a sample named twice).
VCFRecord::SampleFormat& sampleFormatFor(VCFRecord::FormatMap& map, VCFRecord::FormatMap& spare,
                                         const std::string& name, bool& filled) {
    auto it = map.find(name);
    filled = it != map.end();
    if (filled) return it->second;
    auto node = spare.extract(name);
    if (node.empty()) return map.emplace(name, VCFRecord::SampleFormat()).first->second;
    return map.insert(std::move(node)).position->second;
}

// Refills a map of the previous line with the keys of this one. A record is
// usually refilled line after line with the same keys in the map's order:
// while the keys arrive so, each one takes the next entry in place (no
// lookup, no node moved). At the first key out of that order the entries not
// reached yet become spares and the rest goes through valuesFor. finish()
// drops the entries no key took. With `keepOthers` (a map this line already
// filled, as for a sample named twice) every key goes through valuesFor with
// no spares and nothing is dropped.
template <typename Map>
class MapRefill {
public:
    MapRefill(Map& map, bool keepOthers) : map_(map), next_(map.begin()), inOrder_(!keepOthers) {}

    VCFRecord::Values& valuesFor(const char* key, size_t length) {
        if (inOrder_) {
            if (next_ != map_.end() && next_->first.size() == length && memcmp(next_->first.data(), key, length) == 0) {
                return (next_++)->second;
            }
            while (next_ != map_.end()) spare_.insert(spare_.end(), map_.extract(next_++));
            inOrder_ = false;
        }
        key_.assign(key, length);
        return ::valuesFor(map_, spare_, key_);
    }

    void finish() {
        if (inOrder_) map_.erase(next_, map_.end());
    }

private:
    Map& map_;
    Map spare_;
    typename Map::iterator next_;
    bool inOrder_;
    std::string key_;
};

}  // namespace

int parseVcfEventLine(VcfEvent& event, char* line) {
    event.text = line;
    char* p = strchr(line, '\t');
    if (!p) return -1;
    *p++ = '\0';

    if (*p >= '0' && *p <= '9') {
        int64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (value > INT32_MAX) return -1;
            ++p;
        }
        if (*p != '\t') return -1;
        event.pos = static_cast<int32_t>(value - 1);
    } else if (*p == '\t') {
        event.pos = -1;
    } else {
        return -1;
    }
    *p++ = '\0';
    event.offsets[0] = static_cast<uint32_t>(p - line);
    int columns = 1;
    while (columns < 8) {
        char* tab = strchr(p, '\t');
        if (!tab) break;
        *tab = '\0';
        p = tab + 1;
        event.offsets[columns++] = static_cast<uint32_t>(p - line);
    }
    const uint32_t endOffset = static_cast<uint32_t>(p - line + strlen(p) + 1);
    event.columns = columns;
    for (int i = columns; i <= 8; ++i) event.offsets[i] = endOffset;

    int32_t infoEnd;
    if (event.has(VcfEvent::INFO) && findInfoEnd(event.column(VcfEvent::INFO), infoEnd))
        event.end = infoEnd;
    else
        event.end = event.pos + static_cast<int32_t>(event.columnLength(VcfEvent::REF));
    return 0;
}

VcfFieldIterator::VcfFieldIterator(const VcfEvent& ev, int32_t sampleIndex) : event(&ev), sample(sampleIndex) {
    if (sample < 0) {
        if (!ev.has(VcfEvent::INFO)) return;
        key = ev.column(VcfEvent::INFO);
    } else {
        if (!ev.has(VcfEvent::SAMPLES)) return;
        const char* p = ev.column(VcfEvent::SAMPLES);
        for (int32_t i = 0; i < sample; ++i) {
            p = strchr(p, '\t');
            if (!p) return;
            ++p;
        }
        const char* tab = strchr(p, '\t');
        sampleEnd = tab ? tab : p + strlen(p);
        key = ev.column(VcfEvent::FORMAT);
        value = p;
    }
    keyLength = 0;
    valueLength = 0;
    index = 0;
    next();
}

bool VcfFieldIterator::keyIs(const char* name) const {
    return size_t(keyLength) == strlen(name) && memcmp(key, name, size_t(keyLength)) == 0;
}

void VcfFieldIterator::next() {
    if (index < 0) return;
    if (sample < 0) {
        const char* p = value ? value + valueLength : key + keyLength;
        if (*p == '\0' || *p == '\t') {
            index = -1;
            return;
        }
        if (index > 0 && *p == ';') ++p;
        const char* itemEnd = p + strcspn(p, ";\t");
        const char* eq = static_cast<const char*>(memchr(p, '=', itemEnd - p));
        key = p;
        if (eq) {
            keyLength = static_cast<int32_t>(eq - p);
            value = eq + 1;
            valueLength = static_cast<int32_t>(itemEnd - value);
        } else {
            keyLength = static_cast<int32_t>(itemEnd - p);
            value = nullptr;
            valueLength = 0;
        }
        ++index;
        return;
    }

    const char* k = key + keyLength;
    if (*k == '\0' || *k == '\t') {
        index = -1;
        return;
    }
    // Separators are skipped between items only, so an empty first value
    // stays paired with the first key.
    if (index > 0 && *k == ':') ++k;
    key = k;
    keyLength = static_cast<int32_t>(strcspn(k, ":\t"));

    const char* v = value + valueLength;
    if (index > 0 && v < sampleEnd && *v == ':') ++v;
    const char* colon = static_cast<const char*>(memchr(v, ':', sampleEnd - v));
    value = v;
    valueLength = static_cast<int32_t>((colon ? colon : sampleEnd) - v);
    ++index;
}

VCFRecord& parseVCFRecord(const VcfEvent& event, const VCFHeader& header, VCFRecord& record) {
    // A record is usually refilled line after line with the same keys and
    // samples: keep the old map nodes and reuse them instead of reallocating.
    // The INFO map is refilled in place (MapRefill), the samples' maps come
    // back one by one from oldFormat.
    VCFRecord::InfoMap info;
    VCFRecord::FormatMap oldFormat;
    info.swap(record.info);
    oldFormat.swap(record.format);
    record.clear();
    record.info.swap(info);
    record.chrom = event.text;
    record.pos = event.pos;
    record.end = event.end;

    const char* id = event.column(VcfEvent::ID);
    if (strcmp(id, ".") != 0) record.id = id;

    record.ref = alleleFromText(event.column(VcfEvent::REF), event.columnLength(VcfEvent::REF));

    const char* alt = event.column(VcfEvent::ALT);
    if (strcmp(alt, ".") != 0) {
        const char* end = alt + event.columnLength(VcfEvent::ALT);
        const char* p = alt;
        for (;;) {
            const char* q = static_cast<const char*>(memchr(p, ',', end - p));
            const char* pieceEnd = q ? q : end;
            record.alts.push_back(alleleFromText(p, pieceEnd - p));
            if (!q) break;
            p = q + 1;
        }
    }

    const char* qual = event.column(VcfEvent::QUAL);
    record.qual = strcmp(qual, ".") == 0 ? std::numeric_limits<double>::quiet_NaN() : strtod(qual, nullptr);

    const char* filter = event.column(VcfEvent::FILTER);
    if (strcmp(filter, ".") != 0) {
        const char* end = filter + event.columnLength(VcfEvent::FILTER);
        const char* p = filter;
        for (;;) {
            const char* q = static_cast<const char*>(memchr(p, ';', end - p));
            record.filters.emplace(p, (q ? q : end) - p);
            if (!q) break;
            p = q + 1;
        }
    }

    MapRefill<VCFRecord::InfoMap> infoKeys(record.info, false);
    for (VcfFieldIterator it(event, -1); it.valid(); it.next()) {
        if (it.keyLength == 0 || (it.keyLength == 1 && it.key[0] == '.')) continue;
        VCFRecord::Values& values = infoKeys.valuesFor(it.key, static_cast<size_t>(it.keyLength));
        if (it.value)
            splitValues(it.value, it.valueLength, ',', values);
        else
            values.clear();
    }
    infoKeys.finish();

    const std::vector<std::string>& samples = header.samples();
    for (size_t s = 0; s < samples.size(); ++s) {
        VcfFieldIterator it(event, static_cast<int32_t>(s));
        if (!it.valid()) break;  // no such column, nor any after it
        std::optional<MapRefill<VCFRecord::SampleFormat>> keys;
        for (; it.valid(); it.next()) {
            const bool isGt = it.keyLength == 2 && it.key[0] == 'G' && it.key[1] == 'T';
            // "." is missing except for GT; an empty value (a trailing field
            // the sample dropped) is missing for every key.
            if (it.valueLength == 0 || (!isGt && it.valueLength == 1 && it.value[0] == '.')) continue;
            if (!keys) {
                bool filled = false;
                VCFRecord::SampleFormat& sampleFormat = sampleFormatFor(record.format, oldFormat, samples[s], filled);
                keys.emplace(sampleFormat, filled);
            }
            splitValues(it.value, it.valueLength, ',', keys->valuesFor(it.key, static_cast<size_t>(it.keyLength)));
        }
        if (keys) keys->finish();
    }
    return record;
}
