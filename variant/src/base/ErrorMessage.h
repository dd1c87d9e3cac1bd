// Failure texts built from printf formats with "Error: " in front.
//
// Call errorMessage(fmt, ...) and errorFormat(fmt) with a literal format: each
// call site also records its format in the linker-assembled section
// "set_err_fmt", from which the catalog behind query_error_format is built.
// Results live in the calling thread's 4,096-byte buffer and stay valid until
// that thread's next call: copy them at once (into an exception or a stream).
// Thread-safe. Do not use these macros inside inline or template functions in
// headers (their COMDAT sections would clash with the registry section).
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

constexpr size_t ERROR_MESSAGE_BUFFER_SIZE = 4096;

// Formats `format` (after replacement lookup) with "Error: " in front into the
// thread's buffer; the result is cut to fit and always terminated.
const char* errorMessageImpl(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns the format with "Error: " in front (or its replacement), unfilled.
const char* errorFormatImpl(const char* format) __attribute__((format_arg(1)));

#define VARIANT_ERRFMT_CAT2(a, b) a##b
#define VARIANT_ERRFMT_CAT(a, b) VARIANT_ERRFMT_CAT2(a, b)
#define VARIANT_REGISTER_ERROR_FORMAT(fmt)                                                          \
    static const char* VARIANT_ERRFMT_CAT(variantErrFmtEntry_, __LINE__)                          \
        __attribute__((used, retain, section("set_err_fmt"))) = (fmt)

#define errorMessage(fmt, ...)                                                                     \
    ([]() { VARIANT_REGISTER_ERROR_FORMAT(fmt); }(), errorMessageImpl(fmt __VA_OPT__(, ) __VA_ARGS__))
#define errorFormat(fmt) ([]() { VARIANT_REGISTER_ERROR_FORMAT(fmt); }(), errorFormatImpl(fmt))

// Catalog of every registered failure format and its replacement texts.
class ErrorFormatCatalog {
public:
    struct TextHash {
        size_t operator()(const char* s) const;
    };
    struct TextEqual {
        bool operator()(const char* a, const char* b) const;
    };
    using CountMap = std::unordered_map<const char*, int, TextHash, TextEqual>;
    using ReplacementMap = std::unordered_map<const char*, const char*, TextHash, TextEqual>;

    // Builds from a null-terminated replacement list and the registry range
    // [begin, end). The process-wide catalog uses the built-in (empty) list and
    // the linker's set_err_fmt section.
    ErrorFormatCatalog(const char* const* replacementList, const char* const* begin, const char* const* end);

    // Writes every format grouped by its replacement number; unreplaced texts
    // form the -1 group, each followed on stderr by its closest replacements.
    void dump(FILE* out) const;
    // Appends up to `wanted` replacement keys closest to `format` (Levenshtein
    // distance, ascending) to `result`; returns the result's length.
    int closestEntries(const char* format, std::vector<std::string>& result, int wanted) const;

    const CountMap& counts() const { return counts_; }
    const ReplacementMap& replacements() const { return replacements_; }

    static const ErrorFormatCatalog& global();

private:
    CountMap counts_;
    ReplacementMap replacements_;
};

// Dumps the process-wide catalog onto `out` (the query_error_format option).
void queryErrorFormat(FILE* out);
