#include "algo/onco/orientation/ReferenceContexts.h"

#include <array>
#include <map>

namespace {

struct Tables {
    std::array<unsigned char, 128> baseIndex{};
    std::vector<std::string> allContexts;
    std::vector<std::string> canonicalContexts;
    std::map<std::string, std::string, std::less<>> canonicalOf;
    std::vector<std::string> allAltKeys;
    std::vector<std::string> canonicalAltKeys;
};

void appendAltKeys(const std::vector<std::string>& contexts, std::vector<std::string>& keys) {
    for (const std::string& context : contexts) {
        for (const char* alt = "ACGT"; *alt; ++alt) {
            if (*alt == context[1]) continue;
            keys.push_back(context + "_" + *alt + "_F1R2");
            keys.push_back(context + "_" + *alt + "_F2R1");
        }
    }
}

Tables buildTables() {
    Tables t;
    t.baseIndex.fill(NOT_A_BASE);
    for (int i = 0; CONTEXT_LETTERS[i]; ++i) {
        t.baseIndex[static_cast<unsigned char>(CONTEXT_LETTERS[i])] = static_cast<unsigned char>(i);
        t.baseIndex[static_cast<unsigned char>(CONTEXT_LETTERS[i] - 'A' + 'a')] = static_cast<unsigned char>(i);
    }
    const char* bases = "ACGT";
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c) t.allContexts.push_back({bases[a], bases[b], bases[c]});
    for (const std::string& context : t.allContexts) {
        // Only A, C, G and T here: their complements by base index.
        std::string reverse(context.rbegin(), context.rend());
        for (char& letter : reverse) letter = CONTEXT_COMPLEMENTS[t.baseIndex[static_cast<unsigned char>(letter)]];
        if (context <= reverse) {
            t.canonicalContexts.push_back(context);
            t.canonicalOf.emplace(context, context);
        } else {
            t.canonicalOf.emplace(context, reverse);
        }
    }
    appendAltKeys(t.allContexts, t.allAltKeys);
    appendAltKeys(t.canonicalContexts, t.canonicalAltKeys);
    return t;
}

const Tables& tables() {
    static const Tables built = buildTables();
    return built;
}

}  // namespace

int baseIndex(char letter) {
    const auto byte = static_cast<unsigned char>(letter);
    return byte < 128 ? tables().baseIndex[byte] : NOT_A_BASE;
}

char complementLetter(char letter) {
    const int index = baseIndex(letter);
    return index == NOT_A_BASE ? 'N' : CONTEXT_COMPLEMENTS[index];
}

std::string reverseComplement(std::string_view context) {
    std::string out(context.rbegin(), context.rend());
    for (char& letter : out) letter = complementLetter(letter);
    return out;
}

const std::vector<std::string>& allContexts() {
    return tables().allContexts;
}
const std::vector<std::string>& canonicalContexts() {
    return tables().canonicalContexts;
}
const std::vector<std::string>& allAltKeys() {
    return tables().allAltKeys;
}
const std::vector<std::string>& canonicalAltKeys() {
    return tables().canonicalAltKeys;
}

const std::string* canonicalContextOf(std::string_view context) {
    const auto& map = tables().canonicalOf;
    auto found = map.find(context);
    return found == map.end() ? nullptr : &found->second;
}
