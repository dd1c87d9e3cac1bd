/*
 * Builds failure texts in a per-thread buffer and keeps a catalog of the formats that call sites
 * registered through the linker section. A format is first looked up among the replacements;
 * without one it gets "Error: " in front, and the filled text then has its URLs redacted. The
 * catalog is built once on first use and only read afterwards, so threads share it without a lock.
 * The dump lists it by replacement number and suggests near matches for unreplaced formats.
 */
#include "base/ErrorMessage.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/UrlRedaction.h"

// Bounds of the linker-assembled registry of formats.
extern "C" {
// Weak, so a program that registers no format still links; both bounds are then null and the
// catalog's loop does not start.
extern const char* const __start_set_err_fmt[] __attribute__((weak));
extern const char* const __stop_set_err_fmt[] __attribute__((weak));
}

namespace {

// Shared by errorMessageImpl and errorFormatImpl, so a call to either one overwrites the thread's
// earlier result.
thread_local char messageBuffer[ERROR_MESSAGE_BUFFER_SIZE];

// The replacement texts of this build: none.
const char* const REPLACEMENT_LIST[] = {nullptr};

// Sorts without regard to case; a set using it holds one of several texts that differ only in
// case.
struct CaseLess {
    bool operator()(const char* a, const char* b) const { return strcasecmp(a, b) < 0; }
};

// Value of the first run of decimal digits in `text`, or -1 without digits.
int leadingNumber(const char* text) {
    // Skips to the first digit wherever it stands: "(12) text" gives 12.
    const char* p = text;
    while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
    return *p ? atoi(p) : -1;
}

int matchTop() {
    // The environment is read on the first call only; later changes have no effect.
    static const int top = [] {
        const char* value = getenv("match_error_format_top");
        return value ? atoi(value) : 1;
    }();
    return top;
}

// Edit distance with unit costs, keeping two rows of the table instead of all of it. prev starts
// as the cost of building each prefix of b from nothing; "cat" to "cart" ends at 1, one insertion.
size_t levenshtein(const char* a, const char* b) {
    const size_t n = strlen(a), m = strlen(b);
    std::vector<size_t> prev(m + 1), cur(m + 1);
    for (size_t j = 0; j <= m; ++j) prev[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            size_t best = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            best = std::min(best, cur[j - 1] + 1);
            best = std::min(best, prev[j] + 1);
            cur[j] = best;
        }
        std::swap(prev, cur);
    }
    // The last swap moved the finished row into prev; with an empty `a` it still holds the initial
    // row, so the result is m.
    return prev[m];
}

}  // namespace

size_t ErrorFormatCatalog::TextHash::operator()(const char* s) const {
    uint64_t h = 0;
    // Unsigned arithmetic makes overflow wrap harmlessly. For "ab" the value is 131 * 97 + 98 =
    // 12805.
    for (; *s; ++s) h = 131 * h + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
    return static_cast<size_t>(h);
}

bool ErrorFormatCatalog::TextEqual::operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }

ErrorFormatCatalog::ErrorFormatCatalog(const char* const* replacementList, const char* const* begin,
                                       const char* const* end) {
    counts_.max_load_factor(1.0f);
    replacements_.max_load_factor(1.0f);
    // The key starts two characters after the first ')': "(12) text" is stored under "text". Keys
    // and values point into the list itself, so its strings must outlive the catalog.
    for (const char* const* r = replacementList; r && *r; ++r) {
        const char* paren = strchr(*r, ')');
        if (!paren) continue;
        replacements_[paren + 2] = *r;
    }
    // Null slots in the range are skipped; equal texts from several call sites share one entry and
    // raise its count.
    for (const char* const* p = begin; p && p < end; ++p)
        if (*p) ++counts_[*p];
}

const ErrorFormatCatalog& ErrorFormatCatalog::global() {
    static const ErrorFormatCatalog catalog(REPLACEMENT_LIST, __start_set_err_fmt, __stop_set_err_fmt);
    return catalog;
}

void ErrorFormatCatalog::dump(FILE* out) const {
    std::map<int, std::set<const char*, CaseLess>> groups;
    for (const auto& [key, entry] : replacements_) groups[leadingNumber(entry)].insert(key);

    std::vector<std::pair<const char*, int>> byCount(counts_.begin(), counts_.end());
    std::stable_sort(byCount.begin(), byCount.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [text, count] : byCount)
        if (!replacements_.count(text)) groups[-1].insert(text);

    // Numbered groups are written first; the second loop then handles the negative group, whose
    // near matches go to stderr and stay out of `out`.
    for (const auto& [number, texts] : groups) {
        if (number < 0) continue;
        for (const char* text : texts) fprintf(out, "%d\t%s", number, text);
    }
    const int top = matchTop();
    for (const auto& [number, texts] : groups) {
        if (number >= 0) continue;
        for (const char* text : texts) {
            fprintf(out, "%d\t%s", number, text);
            std::vector<std::string> closest;
            closestEntries(text, closest, top);
            for (const auto& c : closest) fprintf(stderr, "???\t%s", c.c_str());
        }
    }
}

int ErrorFormatCatalog::closestEntries(const char* format, std::vector<std::string>& result, int wanted) const {
    // Ordered by distance, so erasing from the end drops the farthest key while the map is larger
    // than wanted.
    std::map<size_t, const char*> kept;
    for (const auto& [key, entry] : replacements_) {
        kept[levenshtein(format, key)] = key;
        while (static_cast<int>(kept.size()) > wanted && !kept.empty()) kept.erase(std::prev(kept.end()));
    }
    for (const auto& [distance, text] : kept) result.emplace_back(text);
    return static_cast<int>(result.size());
}

const char* errorMessageImpl(const char* format, ...) {
    const auto& replacements = ErrorFormatCatalog::global().replacements();
    const char* used;
    size_t offset;
    auto it = replacements.find(format);
    if (it != replacements.end()) {
        used = it->second;
        offset = 0;
    } else {
        int n = snprintf(messageBuffer, sizeof messageBuffer, "Error: %s", format);
        // The filled text goes behind the prefixed format in the same buffer, because vsnprintf
        // must not write over the format it is reading. For "bad %d" the prefixed format has 13
        // characters, so the text starts at 14.
        offset = std::min(static_cast<size_t>(n < 0 ? 0 : n) + 1, sizeof messageBuffer - 1);
        used = messageBuffer;
    }
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(messageBuffer + offset, sizeof messageBuffer - offset, used, args);
#pragma GCC diagnostic pop
    va_end(args);
    char* text = messageBuffer + offset;
    // Failure texts name input and output paths, and a URL may carry a
    // password or a signature: none of it is shown.
    if (std::strstr(text, "://")) {
        const std::string redacted = redactUrls(text);
        // Redacted text may differ in length from the original, so it is cut to the space after
        // offset, less one byte for the terminator.
        const size_t n = std::min(redacted.size(), sizeof messageBuffer - offset - 1);
        std::memcpy(text, redacted.data(), n);
        text[n] = 0;
    }
    return text;
}

const char* errorFormatImpl(const char* format) {
    const auto& replacements = ErrorFormatCatalog::global().replacements();
    auto it = replacements.find(format);
    // A replacement is returned as it stands, without the prefix, and does not touch the thread's
    // buffer.
    if (it != replacements.end()) return it->second;
    snprintf(messageBuffer, sizeof messageBuffer, "Error: %s", format);
    return messageBuffer;
}

void queryErrorFormat(FILE* out) { ErrorFormatCatalog::global().dump(out); }
