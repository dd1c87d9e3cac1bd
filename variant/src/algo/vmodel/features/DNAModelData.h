// The fixed category lists of the variant model and the encoding of a
// feature record's text fields into category indices. A category's index is
// its position in its list: every stored model depends on these lists.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "algo/vmodel/features/RecordFeatures.h"

struct DNAModelData {
    // Categories of one field (T is std::string or bool): values in list
    // order and value -> first position. Read-only after construction, so
    // shared by all engines without locks.
    template <typename T>
    class Encoder {
    public:
        explicit Encoder(const std::vector<T>& list);
        virtual ~Encoder() = default;
        Encoder(const Encoder&) = default;
        Encoder& operator=(const Encoder&) = default;

        // The value's position; the number of distinct entries for a value
        // outside the list. Never fails.
        int indexOf(const T& value) const;

        std::vector<T> values;
        std::map<T, int> index;
    };
};

extern template class DNAModelData::Encoder<std::string>;
extern template class DNAModelData::Encoder<bool>;

using TextEncoder = DNAModelData::Encoder<std::string>;
using FlagEncoder = DNAModelData::Encoder<bool>;

// The encoders of SNP records: AC list, flag, the four bases, SNP ALT list,
// REF_ALT list, AC_MLEAF list.
struct SnpEncoders {
    SnpEncoders();
    TextEncoder ac;
    FlagEncoder db;
    TextEncoder ref;
    TextEncoder alt;
    TextEncoder refAltInter;
    TextEncoder acMleafInter;
};

// The encoders of INDEL records: AC list, flag, the allele list for REF and
// ALT, the repeat-unit list.
struct IndelEncoders {
    IndelEncoders();
    TextEncoder ac;
    FlagEncoder db;
    TextEncoder ref;
    TextEncoder alt;
    TextEncoder ru;
};

// Fills the category indices of `record` with the set of its kind (indels:
// also the repeat-unit length, base shares and category) and assembles its
// row. Encoding a record twice gives the same fields and row.
void encodeFeatures(RecordFeatures& record, const SnpEncoders& snp, const IndelEncoders& indel);
