/*
 * Enumerates the contexts, picks the canonical ones and derives the alt keys from both lists, all
 * in buildTables. The list and map accessors share the one Tables object that tables() creates on
 * the first call. baseIndex, complementLetter and reverseComplement read constexpr tables instead,
 * so buildTables can call reverseComplement while the shared object is still being made.
 */
#include "algo/onco/orientation/ReferenceContexts.h"

#include <array>
#include <map>

#include "readdata/reference/BaseCode.h"

namespace {

// Base index of CONTEXT_LETTERS in either case, NOT_A_BASE for any other
// byte, and the complement of each: 'N' for N, D and any other byte.
constexpr BaseTable CONTEXT_BASE_INDEX = makeBaseCodeTable(CONTEXT_LETTERS, LetterCase::EITHER, NOT_A_BASE);
constexpr BaseTable CONTEXT_COMPLEMENT_TABLE = makeComplementTable("ACGTN", LetterCase::EITHER, 'N');

struct Tables {
    std::vector<std::string> allContexts;
    std::vector<std::string> canonicalContexts;
    // The transparent std::less<> lets canonicalContextOf search with a string_view without
    // building a std::string.
    std::map<std::string, std::string, std::less<>> canonicalOf;
    std::vector<std::string> allAltKeys;
    std::vector<std::string> canonicalAltKeys;
};

void appendAltKeys(const std::vector<std::string>& contexts, std::vector<std::string>& keys) {
    for (const std::string& context : contexts) {
        for (const char* alt = "ACGT"; *alt; ++alt) {
            // The middle letter is the reference base and so no alt: ACG gets keys for A, G and T.
            if (*alt == context[1]) continue;
            keys.push_back(context + "_" + *alt + "_F1R2");
            keys.push_back(context + "_" + *alt + "_F2R1");
        }
    }
}

Tables buildTables() {
    Tables t;
    const char* bases = "ACGT";
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c) t.allContexts.push_back({bases[a], bases[b], bases[c]});
    for (const std::string& context : t.allContexts) {
        const std::string reverse = reverseComplement(context);
        // ACG against CGT keeps ACG, and CGT later maps to ACG. The two are never equal, because
        // the middle base would have to be its own complement, so exactly half of the contexts are
        // canonical.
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
    // A function-local static is initialised once even when first calls race, and the references
    // handed out stay valid until program exit.
    static const Tables built = buildTables();
    return built;
}

}  // namespace

int baseIndex(char letter) {
    return CONTEXT_BASE_INDEX[static_cast<unsigned char>(letter)];
}

char complementLetter(char letter) {
    return baseComplement(letter, CONTEXT_COMPLEMENT_TABLE);
}

std::string reverseComplement(std::string_view context) {
    return reverseComplemented(context, CONTEXT_COMPLEMENT_TABLE);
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
