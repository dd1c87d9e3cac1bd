// Registrations of the base read filters; compiled into the OBJECT library
// readdata_filter_registrations so the linker keeps them. Only
// OverclippingFilter and PhasedReadFilter show in help lists.
#include "readdata/filter/BaseReadFilters.h"
#include "readdata/filter/ClipPalindromeReadTransform.h"
#include "readdata/filter/PhasedReadFilter.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/filter/ReadNameFilter.h"
#include "readdata/read/ReadFilter.h"

namespace {

// Shortens the table below. Each registrar is a namespace-scope object whose constructor does the
// work during static initialization, so nothing needs to refer to it afterwards.
constexpr Listing HIDDEN = Listing::HIDDEN;

ReadFilterRegistrar<MapQualFilter> mapQual("MapQualFilter", HIDDEN);
// Without a second argument the registrar's default listing applies.
ReadFilterRegistrar<OverclippingFilter> overclipping("OverclippingFilter");
// parseReadFlagMask also builds this class directly, under the name "read_flag_mask", and does not
// go through this entry.
ReadFilterRegistrar<AlgoFlagFilterModifier> algoFlag("AlgoFlagFilterModifier", HIDDEN);
ReadFilterRegistrar<ReadFlagFilter> readFlag("ReadFlagFilter", HIDDEN);
ReadFilterRegistrar<MalformedReadFilter> malformed("MalformedReadFilter", HIDDEN);
ReadFilterRegistrar<WellformedReadFilter> wellformed("WellformedReadFilter", HIDDEN);
ReadFilterRegistrar<BadCigarReadFilter> badCigar("BadCigarReadFilter", HIDDEN);
ReadFilterRegistrar<GoodCigarReadFilter> goodCigar("GoodCigarReadFilter", HIDDEN);
ReadFilterRegistrar<ReadLengthFilter> readLength("ReadLengthFilter", HIDDEN);
ReadFilterRegistrar<ClipPalindromeReadTransform> clipPalindrome("ClipPalindromeReadTransform", HIDDEN);
ReadFilterRegistrar<ReadTagFilter> readTag("ReadTagFilter", HIDDEN);
// Its printHelp has an empty body, so there is no option text to show for it.
ReadFilterRegistrar<ReadNameFilter> readName("ReadNameFilter", HIDDEN);
ReadFilterRegistrar<PhasedReadFilter> phased("PhasedReadFilter");

}  // namespace
