/*
 * Copies the text to the output in one forward pass, replacing the secret parts of each URL it
 * recognises on the way. Everything before `copied` has been dealt with, and `pos` is where the
 * search for the next "://" resumes. Text between URLs is not copied at once but goes out with the
 * next URL or with the final append.
 */
#include "base/UrlRedaction.h"

#include <cctype>

namespace {

// The cast matters because isalnum is undefined for negative values, which a plain char holds for
// non-ASCII bytes where char is signed.
bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string redactUrls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // text[0, copied) is in `out`
    size_t pos = 0;
    while ((pos = text.find("://", pos)) != std::string::npos) {
        // A scheme is one or more scheme characters starting with a letter.
        size_t schemeStart = pos;
        while (schemeStart > copied && isSchemeChar(text[schemeStart - 1])) --schemeStart;
        while (schemeStart < pos && !std::isalpha(static_cast<unsigned char>(text[schemeStart]))) ++schemeStart;
        const size_t authority = pos + 3;
        // Without a scheme this is no URL; `copied` stays where it is, so the skipped text is
        // still written later.
        if (schemeStart == pos) {
            pos = authority;
            continue;
        }
        // The authority runs to the first '/', '?', '#' or blank.
        size_t authorityEnd = authority;
        while (authorityEnd < text.size() && !isBlank(text[authorityEnd]) && text[authorityEnd] != '/' &&
               text[authorityEnd] != '?' && text[authorityEnd] != '#')
            ++authorityEnd;
        const size_t at = text.rfind('@', authorityEnd == authority ? authority : authorityEnd - 1);
        out.append(text, copied, authority - copied);
        if (at != std::string::npos && at >= authority && at < authorityEnd) {
            out += REDACTED_TEXT;
            out.append(text, at, authorityEnd - at);
        } else {
            out.append(text, authority, authorityEnd - authority);
        }
        // The path, then a query string up to '#' or a blank.
        size_t end = authorityEnd;
        while (end < text.size() && !isBlank(text[end]) && text[end] != '?' && text[end] != '#') ++end;
        out.append(text, authorityEnd, end - authorityEnd);
        if (end < text.size() && text[end] == '?') {
            size_t queryEnd = end + 1;
            while (queryEnd < text.size() && !isBlank(text[queryEnd]) && text[queryEnd] != '#') ++queryEnd;
            out += '?';
            out += REDACTED_TEXT;
            end = queryEnd;
        }
        copied = end;
        pos = end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}
