// Splitting texts at separators and joining them, parameter lists of key and
// value pairs, bounded number parsing with error codes, base64 and appending
// printf-formatted text to a string.
//
// The parsers never throw. They return 0 on success, 22 (EINVAL) when no value
// could be read and 34 (ERANGE) when the value was clamped to its bounds (the
// output then holds the clamped value). Integer parsers pick the base from the
// text: "0x" means 16, a leading '0' means 8, otherwise 10; text after the
// number is ignored. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Cuts `text` in place at every occurrence of `separator` (overwritten by NUL)
// and appends pointers to the pieces; empty pieces are kept except an empty
// last piece. An empty separator leaves the text in one piece.
void splitInPlace(char* text, const char* separator, std::vector<char*>& pieces);
// As splitInPlace, appending copies of the pieces; `pieces` is not cleared.
void splitToStrings(const char* text, const char* separator, std::vector<std::string>& pieces);
// key = text before the first separator, value = text after it; without a
// separator key = the whole text and value = "".
void splitPair(const char* text, const char* separator, std::string& key, std::string& value);
// Items as splitToStrings, each cut by splitPair; a later key overwrites.
void splitKeyValues(const char* text, const char* itemSeparator, const char* keyValueSeparator,
                    std::map<std::string, std::string>& values);
// As splitKeyValues, appending every pair in input order.
void splitKeyValueList(const char* text, const char* itemSeparator, const char* keyValueSeparator,
                       std::vector<std::pair<std::string, std::string>>& values);
// Every piece, including empty first and last ones; "" gives one empty piece.
std::vector<std::string> splitByChar(const std::string& text, char separator);
// Items at `itemSeparator` (no empty item after a trailing separator), key and
// value at the first `keyValueSeparator`; the first value of a key wins.
void splitKeyValuesByChar(const std::string& text, std::map<std::string, std::string>& values, char itemSeparator,
                          char keyValueSeparator);
// The elements joined; a separator goes before an element only when the text
// built so far is not empty.
std::string joinStrings(const std::vector<std::string>& parts, char separator);
// Appends the printf-formatted text to `out`, however long it is.
void appendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The printf-formatted text, however long it is.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` with its ASCII letters lower-cased.
std::string lowerAscii(std::string text);
// `text` without the blanks (" \t\r\n\f\v") at its two ends.
std::string trimmed(const std::string& text);
// `text` without the spaces and tabs at its two ends.
std::string trimBlanks(const std::string& text);

// Index of `text` among `names` without regard to case, -1 when absent.
int caseInsensitiveIndex(const char* text, std::initializer_list<const char*> names);

// "true" or "false" in any letter case; on 22 `out` is unchanged.
[[nodiscard]] int parseBool(const char* text, bool& out);
// Integers within [low, high]; on 22 `out` is unchanged.
[[nodiscard]] int parseIntInRange(const char* text, int32_t& out, int32_t low, int32_t high);
[[nodiscard]] int parseInt(const char* text, int32_t& out);
// A whole decimal number of 32 bits and nothing else: a digit or sign first,
// no trailing text (stricter than the parsers above). False leaves `out`.
[[nodiscard]] bool parseWholeInt(const std::string& text, int32_t& out);
// As parseWholeInt over 64 bits. ERANGE (text too large for 64 bits) and
// EINVAL (not a whole decimal number) leave `out`; 0 on success.
[[nodiscard]] int parseWholeLong(const std::string& text, int64_t& out);
// A finite decimal floating-point number and nothing else: a digit, sign or
// point first, no trailing text, no hexadecimal form ("0x10"); NaN and infinity are refused (EINVAL), as
// is a value beyond the doubles (ERANGE); an underflow reads as the tiny
// value strtod gives. `out` is left on failure; 0 on success.
[[nodiscard]] int parseWholeDouble(const std::string& text, double& out);
[[nodiscard]] int parseUIntInRange(const char* text, uint32_t& out, uint32_t low, uint32_t high);
[[nodiscard]] int parseUInt(const char* text, uint32_t& out);
// 64-bit integers within [low, high]; on 22 `out` is 0.
[[nodiscard]] int parseLongInRange(const char* text, int64_t& out, int64_t low, int64_t high);
[[nodiscard]] int parseLong(const char* text, int64_t& out);
// Doubles (strtod) within [low, high]; on 22 (no number, or NaN) `out` is 0.
// An overflow or an underflow to 0 is clamped with 34.
[[nodiscard]] int parseDoubleInRange(const char* text, double& out, double low, double high);
// As parseDoubleInRange within the finite doubles.
[[nodiscard]] int parseDouble(const char* text, double& out);
// What a value refused with ERANGE by the bounded parsers was not, for
// messages: "not an integer >= low" for a range open above (high INT32_MAX),
// "not an integer <= high" for one open below (low INT32_MIN), else
// "out of range [low, high]"; the real form says "not a double >= " and
// "not a double <= " for ranges open at the largest double, and prints its
// bounds with six decimals.
std::string describeIntRange(int32_t low, int32_t high);
std::string describeDoubleRange(double low, double high);

// Standard base64 with '=' fill; a newline after every 64 characters and at
// the end, none at all with `singleLine`.
std::string base64Encode(const void* data, uint32_t size, bool singleLine);
// Decodes `text` into the start of `out` (first resized to text.size()) and
// returns the decoded byte count, 0 or -1 when nothing could be decoded. Text
// without a newline is read as one line, otherwise line by line.
[[nodiscard]] int base64Decode(const std::string& text, std::vector<uint8_t>& out);
