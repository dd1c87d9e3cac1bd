/*
 * Talks to an instance-metadata service through a private HTTPClient and supplies the small
 * parsers its answers and settings need. handshake may store a token header, and each later get
 * sends whatever is stored, so handshake goes first where the service wants a token. Both go
 * through exchange, which treats everything but a complete answer with status 200 as failure.
 */
#include "base/remote/CloudMetadata.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/remote/HTTPClient.h"

namespace {

// Metadata answers come quickly or not at all.
class MetadataOpener : public HTTPOpener {
public:
    // The base constructor has already read the time-outs from the environment; these values
    // replace them.
    MetadataOpener() {
        timeouts_.connectSeconds = 1;
        timeouts_.readSeconds = 5;
        timeouts_.writeSeconds = 5;
    }
};

// Follows no redirects: a metadata answer must come from the service itself.
class NoRedirectAuth : public HTTPAuth {
public:
    // Leaving the request unchanged makes execute repeat it until its rounds are used up; the
    // redirect status that remains then fails the 200 test in exchange.
    void redirect(HTTPRequest&, const HTTPResponse&) override {}
};

}  // namespace

MetadataClient::MetadataClient(std::string endpoint)
    : client_(std::make_unique<HTTPClient>(std::make_unique<MetadataOpener>())), endpoint_(std::move(endpoint)) {}

// Defined here because the header only declares HTTPClient, and unique_ptr needs the complete type
// to delete it.
MetadataClient::~MetadataClient() = default;

bool MetadataClient::exchange(const std::string& method, const std::string& path,
                              const std::map<std::string, std::string>& headers, std::string& body) {
    HTTPRequest request;
    request.setURL(endpoint_ + path);
    if (request.scheme != "http") return false;
    request.method = method;
    request.direct = true;
    request.close = true;
    request.headers = headers;
    HTTPResponse response;
    NoRedirectAuth auth;
    if (!client_->execute(request, response, auth) || response.status != 200) return false;
    body = response.content;
    return true;
}

void MetadataClient::handshake(const std::string& path, const std::string& ttlHeader, const std::string& tokenHeader) {
    std::string token;
    // Cleared first, so a failed handshake also drops an older token.
    tokenHeaders_.clear();
    if (exchange("PUT", path, {{ttlHeader, "21600"}}, token) && !trimWhiteSpace(token).empty()) {
        tokenHeaders_[tokenHeader] = trimWhiteSpace(token);
    }
}

bool MetadataClient::get(const std::string& path, std::string& body) {
    return exchange("GET", path, tokenHeaders_, body);
}

std::string metadataEndpointSetting(const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    std::string endpoint = value && *value ? value : fallback;
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint;
}

bool settingIsTrue(const char* variable) {
    const char* value = getenv(variable);
    return value && strcasecmp(value, "true") == 0;
}

bool validRoleName(const std::string& role) {
    if (role.empty() || role.size() > 128) return false;
    for (unsigned char c : role) {
        // strchr also finds the terminating zero of its string, so a zero byte has to be refused
        // separately.
        if (c == 0 || (!isalnum(c) && !strchr("+=,.@_-", c))) return false;
    }
    return true;
}

int64_t parseIsoUtc(const std::string& text) {
    for (const char* format : {"%Y%m%dT%H%M%SZ", "%Y-%m-%dT%H:%M:%SZ"}) {
        struct tm parts;
        // strptime sets only the fields it parses; the rest must start at zero for timegm, which
        // reads them as UTC whatever the local zone.
        memset(&parts, 0, sizeof parts);
        const char* end = strptime(text.c_str(), format, &parts);
        // The whole text must match: a fraction such as "05.123Z" fails both formats and gives -1.
        if (end && *end == 0) return timegm(&parts);
    }
    return -1;
}

std::string trimWhiteSpace(const std::string& text) {
    const char* white = " \t\n\v\f\r";
    size_t begin = text.find_first_not_of(white);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(white) - begin + 1);
}
