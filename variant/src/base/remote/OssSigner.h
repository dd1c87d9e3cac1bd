// The OSS header signature: "Authorization: OSS <key id>:<signature>", the
// signature being base64 HMAC-SHA1 over the method, Content-MD5,
// Content-Type, Date, the x-oss-* headers and the resource.
#pragma once

#include <ctime>
#include <string>

#include "base/remote/HTTPMessage.h"

// The keys of one OSS credential set; an empty token means none.
struct OssKeys {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
};

// The service domain suffix that bucket host names are completed with.
constexpr const char* OSS_DOMAIN_SUFFIX = ".aliyuncs.com";

// Base64 (one line) of the 20-byte HMAC-SHA1 of `data` under `key`.
std::string hmacSha1Base64(const std::string& key, const std::string& data);

// The string to sign for `request` as it stands: method, Content-MD5,
// Content-Type, Date, then the x-oss-* headers (lower-case name ":" value
// "\n", in the map's order) and `resource` with the query's items sorted by
// key ("?k=v&..."; the first value of a repeated key kept).
std::string stringToSignOSS(const HTTPRequest& request, const std::string& resource);

// Signs `request` in place at time `now`: sets Date, Content-MD5 (a body's
// MD5; removed with Content-Type for an empty body), X-OSS-Security-Token
// (removed without a token), upper-cases the method, sets "Host" (with the
// port when there is one) and "Authorization". Virtual-hosted
// (`pathStyle` false): a host not ending in the domain suffix is a bucket
// name and becomes bucket "." service "-" region suffix; the resource is
// "/" bucket + the decoded path. Path-style (a configured endpoint, the path
// being "/bucket/key"): the host is kept and the resource is the decoded
// path. An empty path becomes "/". Never fails.
void signOSS(HTTPRequest& request, const std::string& service, const std::string& region, const OssKeys& keys,
             time_t now, bool pathStyle);
