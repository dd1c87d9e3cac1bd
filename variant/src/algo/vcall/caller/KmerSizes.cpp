/*
 * Checks the whole list in a local vector and moves it to the caller's only at the end, so a throw
 * leaves the old sizes in place.
 */
#include "algo/vcall/caller/KmerSizes.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/Exception.h"
#include "base/StringUtils.h"

void parseKmerSizes(const std::string& algo, const char* text, std::vector<int32_t>& sizes) {
    const char* p = text;
    std::vector<int32_t> parsed;
    // With sizes 10, 25 the text "+35" gives 10, 25, 35, while "35" gives 35 alone.
    if (*p == '+') {
        parsed = sizes;
        ++p;
    }
    const auto fail = [&]() { return InvalidArgument(algo + ": kmer size list " + text); };
    if (*p == '\0') throw fail();
    for (const std::string& item : splitByChar(p, ',')) {
        char* end = nullptr;
        // strtol does not clear errno on success, so a stale ERANGE would reject a good item.
        errno = 0;
        const long k = std::strtol(item.c_str(), &end, 0);
        if (item.empty() || *end != '\0' || errno == ERANGE || k < 1 || k > MAX_KMER_SIZE) throw fail();
        parsed.push_back(int32_t(k));
    }
    if (parsed.empty()) throw fail();
    sizes = std::move(parsed);
}
