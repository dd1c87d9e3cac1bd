// AWS Signature Version 4 for requests to an S3-compatible object store, and
// the digest helpers the cloud signers share.
//
// signV4 stamps a request (date, payload hash, token, Host) and adds its
// "Authorization" header; computeSignatureV4 is the pure part that signs a
// request's headers as they stand (used by signV4 and by the tests).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "base/remote/HTTPMessage.h"

// The keys of one credential set; an empty token means none.
struct AwsKeys {
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string sessionToken;
};

// Raw 32-byte HMAC-SHA256 of `data` under `key`.
std::string hmacSha256(const std::string& key, const std::string& data);
// Raw 32-byte SHA-256 of `data`.
std::string sha256Digest(const std::string& data);
// Two lower-case hexadecimal digits per byte.
std::string hexLower(const std::string& bytes);
// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (and '/' when
// `keepSlash`), with upper-case hex digits.
std::string uriEncode(const std::string& text, bool keepSlash);
// Decodes %XX sequences; malformed ones are kept as they are.
std::string uriDecode(const std::string& text);
// The canonical query: each key and value decoded then encoded, pairs sorted
// by key then value, joined by "&" ("k=" for a key without value).
std::string canonicalQuery(const std::string& query);

// The service domain suffix that bucket host names are completed with.
constexpr const char* AWS_DOMAIN_SUFFIX = ".amazonaws.com";

// The canonical request text of `request` as it stands (method, encoded
// path, canonical query, the signed headers host, content-type and x-amz-*,
// and `payloadHash`). For "s3" the path is encoded once (a stored %XX is not
// encoded again); for other services every byte of the stored path is
// encoded. `signedHeaders` receives the signed-header list.
std::string canonicalRequestV4(const HTTPRequest& request, const std::string& service,
                               const std::string& payloadHash, std::string& signedHeaders);

// The "Authorization" value for `request` signed at `amzDate`
// ("%Y%m%dT%H%M%SZ"); the request is not changed.
std::string computeSignatureV4(const HTTPRequest& request, const std::string& service, const std::string& region,
                               const AwsKeys& keys, const std::string& amzDate, const std::string& payloadHash);

// Signs `request` in place at time `now` (UTC): sets X-Amz-Date,
// X-Amz-Content-SHA256, X-Amz-Security-Token (with a token), upper-cases the
// method; with `completeHost` a host not ending in the domain suffix becomes
// host "." service "." region suffix; sets "Host" (with the port when there
// is one) and "Authorization". Never fails.
void signV4(HTTPRequest& request, const std::string& service, const std::string& region, const AwsKeys& keys,
            time_t now, bool completeHost);
