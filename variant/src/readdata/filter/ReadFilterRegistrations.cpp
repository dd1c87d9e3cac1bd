// Registrations of the base read filters; compiled into the OBJECT library
// readdata_filter_registrations so the linker keeps them.
#include "readdata/filter/BaseReadFilters.h"
#include "readdata/filter/ClipPalindromeReadTransform.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/filter/ReadNameFilter.h"

namespace {

constexpr const char* INTERNAL = "__INTERNAL__";

TemplateReadFilterBuilder<MapQualFilter> mapQualBuilder(INTERNAL);
ReadFilterRegistrar mapQual("MapQualFilter", &mapQualBuilder);
TemplateReadFilterBuilder<OverclippingFilter> overclippingBuilder("OverclippingFilter");
ReadFilterRegistrar overclipping("OverclippingFilter", &overclippingBuilder);
TemplateReadFilterBuilder<AlgoFlagFilterModifier> algoFlagBuilder(INTERNAL);
ReadFilterRegistrar algoFlag("AlgoFlagFilterModifier", &algoFlagBuilder);
TemplateReadFilterBuilder<ReadFlagFilter> readFlagBuilder(INTERNAL);
ReadFilterRegistrar readFlag("ReadFlagFilter", &readFlagBuilder);
TemplateReadFilterBuilder<MalformedReadFilter> malformedBuilder(INTERNAL);
ReadFilterRegistrar malformed("MalformedReadFilter", &malformedBuilder);
TemplateReadFilterBuilder<WellformedReadFilter> wellformedBuilder(INTERNAL);
ReadFilterRegistrar wellformed("WellformedReadFilter", &wellformedBuilder);
TemplateReadFilterBuilder<BadCigarReadFilter> badCigarBuilder(INTERNAL);
ReadFilterRegistrar badCigar("BadCigarReadFilter", &badCigarBuilder);
TemplateReadFilterBuilder<GoodCigarReadFilter> goodCigarBuilder(INTERNAL);
ReadFilterRegistrar goodCigar("GoodCigarReadFilter", &goodCigarBuilder);
TemplateReadFilterBuilder<ReadLengthFilter> readLengthBuilder(INTERNAL);
ReadFilterRegistrar readLength("ReadLengthFilter", &readLengthBuilder);
TemplateReadFilterBuilder<ClipPalindromeReadTransform> clipPalindromeBuilder(INTERNAL);
ReadFilterRegistrar clipPalindrome("ClipPalindromeReadTransform", &clipPalindromeBuilder);
TemplateReadFilterBuilder<ReadTagFilter> readTagBuilder(INTERNAL);
ReadFilterRegistrar readTag("ReadTagFilter", &readTagBuilder);
TemplateReadFilterBuilder<ReadNameFilter> readNameBuilder(INTERNAL);
ReadFilterRegistrar readName("ReadNameFilter", &readNameBuilder);

}  // namespace
