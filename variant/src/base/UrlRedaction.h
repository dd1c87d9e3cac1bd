// Hiding credentials in command-line texts before they are printed or
// stored (the "cmdline: " line, @PG CL tags, metrics and output headers):
// URLs may carry a user name and password before the host, or signed
// requests and tokens in their query string.
#pragma once

#include <string>

// Text placed where a URL's userinfo or query string stood.
constexpr const char* REDACTED_TEXT = "<redacted>";

// `text` with, in every URL ("scheme://..."), the userinfo before the host
// ("user:password@") replaced by "<redacted>@" and the query string after '?'
// (up to a '#', a blank or the end) replaced by "<redacted>". Text that holds
// no URL comes back unchanged. Thread-safe.
std::string redactUrls(const std::string& text);
