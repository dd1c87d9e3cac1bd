// Requests to a cloud instance-metadata service, shared by the credential
// stores: plain http to a configured endpoint, no proxy, no redirects, short
// time-outs, and the session-token handshake when the service offers it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class HTTPClient;

class MetadataClient {
public:
    // `endpoint` is "http://host[:port]"; any other scheme makes every get fail.
    explicit MetadataClient(std::string endpoint);
    ~MetadataClient();
    MetadataClient(const MetadataClient&) = delete;
    MetadataClient& operator=(const MetadataClient&) = delete;

    // Asks PUT `path` with the header `ttlHeader` for a session token; when
    // the service answers 200 with a token, later gets carry it in
    // `tokenHeader`. A service without the handshake is asked without one.
    void handshake(const std::string& path, const std::string& ttlHeader, const std::string& tokenHeader);
    // GET `path`: true with the body on status 200, false otherwise.
    [[nodiscard]] bool get(const std::string& path, std::string& body);

private:
    [[nodiscard]] bool exchange(const std::string& method, const std::string& path,
                                const std::map<std::string, std::string>& headers, std::string& body);

    std::unique_ptr<HTTPClient> client_;
    std::string endpoint_;
    std::map<std::string, std::string> tokenHeaders_;
};

// The endpoint named by the environment variable `variable` (trailing '/'
// removed), or `fallback` when it is unset or empty.
std::string metadataEndpointSetting(const char* variable, const char* fallback);
// True when the environment variable `variable` is "true" in any letter case.
bool settingIsTrue(const char* variable);
// A role name a metadata service may give: 1-128 characters of A-Z a-z 0-9
// and "+=,.@_-" (nothing that could change the request path).
bool validRoleName(const std::string& role);
// An ISO 8601 UTC time in the compact ("%Y%m%dT%H%M%SZ") or the extended
// ("%Y-%m-%dT%H:%M:%SZ") form, in seconds since the epoch; -1 when unreadable.
int64_t parseIsoUtc(const std::string& text);
// `text` without white space (" \t\n\v\f\r") at either end.
std::string trimWhiteSpace(const std::string& text);
