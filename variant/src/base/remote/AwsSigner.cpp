/*
 * Builds AWS Signature Version 4 headers out of OpenSSL digests and a few text helpers. signV4
 * first settles all that gets signed: date, payload hash, token, method and host. It then hands
 * the request to computeSignatureV4, which has canonicalRequestV4 turn it into one exact text and
 * signs that text's hash with a key derived from the secret. The functions share no state, so what
 * matters is the order inside signV4: a signed header changed after the signature is computed no
 * longer matches it.
 */
#include "base/remote/AwsSigner.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "base/StringUtils.h"

std::string hmacSha256(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string sha256Digest(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    EVP_DigestUpdate(context, data.data(), data.size());
    EVP_DigestFinal_ex(context, out, &length);
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<char*>(out), length);
}

// The loop variable is unsigned so that a byte of 0x80 or more shifts to an index from 8 to 15 and
// not to a negative one. Byte 0xAF gives "af".
std::string hexLower(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

std::string uriEncode(const std::string& text, bool keepSlash) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += DIGITS[c >> 4];
            out += DIGITS[c & 15];
        }
    }
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// "a%2Fb" becomes "a/b": at i = 1 both digits are valid, 2 * 16 + 15 = 47 is '/', and i skips
// them. "%4" stays as it is because i + 2 is not below the size. A '+' is not turned into a space.
std::string uriDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string canonicalQuery(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // A trailing '&' leaves start equal to the size, where substr still works and yields an empty
    // item, which is skipped like the one between two '&'.
    while (start <= query.size() && !query.empty()) {
        size_t amp = query.find('&', start);
        std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!item.empty()) {
            size_t eq = item.find('=');
            std::string key = eq == std::string::npos ? item : item.substr(0, eq);
            std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
            // Decoding first makes "%7E" and "~" come out the same, so a value that is already
            // encoded is not encoded twice. The split is at the first '=', so "a=1=2" gives the
            // value "1%3D2".
            pairs.emplace_back(uriEncode(uriDecode(key), false), uriEncode(uriDecode(value), false));
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    // The sort runs on the encoded text, the form in which the pairs are signed. "b=2&a=1&&c" ends
    // up as "a=1&b=2&c=".
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += key + "=" + value;
    }
    return out;
}

std::string canonicalRequestV4(const HTTPRequest& request, const std::string& service,
                               const std::string& payloadHash, std::string& signedHeaders) {
    // The map supplies the sorted, lower-case names the signature needs. Names that differ only in
    // case fall together, and the one visited last wins.
    std::map<std::string, std::string> signedPairs;
    for (const auto& [name, value] : request.headers) {
        std::string key = lowerAscii(name);
        if (key == "host" || key == "content-type" || key.compare(0, 6, "x-amz-") == 0) {
            signedPairs[key] = trimBlanks(value);
        }
    }
    std::string path = request.path.empty() ? "/" : request.path;
    // A stored "/a%20b" stays "/a%20b" for "s3" and becomes "/a%2520b" for other services.
    path = service == "s3" ? uriEncode(uriDecode(path), true) : uriEncode(path, true);
    std::string text = request.method + "\n" + path + "\n" + canonicalQuery(request.query) + "\n";
    signedHeaders.clear();
    for (const auto& [key, value] : signedPairs) {
        text += key + ":" + value + "\n";
        if (!signedHeaders.empty()) signedHeaders += ';';
        signedHeaders += key;
    }
    // Each header line has already ended with a newline, so the one added here makes the blank
    // line that closes the header block.
    text += "\n" + signedHeaders + "\n" + payloadHash;
    return text;
}

std::string computeSignatureV4(const HTTPRequest& request, const std::string& service, const std::string& region,
                               const AwsKeys& keys, const std::string& amzDate, const std::string& payloadHash) {
    std::string signedHeaders;
    std::string canonical = canonicalRequestV4(request, service, payloadHash, signedHeaders);
    std::string date = amzDate.substr(0, 8);
    // The same scope text goes into the signed string and into Credential, and its parts are the
    // inputs of the key chain below. Change one and the others must follow.
    std::string scope = date + "/" + region + "/" + service + "/aws4_request";
    std::string key = hmacSha256("AWS4" + keys.secretAccessKey, date);
    // Each step uses the raw 32 bytes of the previous HMAC as its key; hexadecimal text here would
    // give a different signature.
    key = hmacSha256(key, region);
    key = hmacSha256(key, service);
    key = hmacSha256(key, "aws4_request");
    std::string toSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + hexLower(sha256Digest(canonical));
    std::string signature = hexLower(hmacSha256(key, toSign));
    return "AWS4-HMAC-SHA256 Credential=" + keys.accessKeyId + "/" + scope + ", SignedHeaders=" + signedHeaders +
           ", Signature=" + signature;
}

void signV4(HTTPRequest& request, const std::string& service, const std::string& region, const AwsKeys& keys,
            time_t now, bool completeHost) {
    struct tm parts;
    gmtime_r(&now, &parts);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    std::string payloadHash = hexLower(sha256Digest(request.body));
    request.headers["X-Amz-Date"] = stamp;
    request.headers["X-Amz-Content-SHA256"] = payloadHash;
    if (!keys.sessionToken.empty()) request.headers["X-Amz-Security-Token"] = keys.sessionToken;
    // The method is the first line of the canonical request, so its case must be settled before
    // signing.
    for (char& c : request.method) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string suffix = AWS_DOMAIN_SUFFIX;
    bool completed = request.host.size() >= suffix.size() &&
                     request.host.compare(request.host.size() - suffix.size(), suffix.size(), suffix) == 0;
    // "bucket" with "s3" and "us-east-1" becomes "bucket.s3.us-east-1.amazonaws.com". Signing the
    // same request again finds the suffix and leaves the host alone.
    if (completeHost && !completed) request.host += "." + service + "." + region + suffix;
    std::string hostValue = request.host;
    if (!request.port.empty()) hostValue += ":" + request.port;
    request.headers["Host"] = hostValue;
    request.headers.erase("Authorization");
    // Comes last because it reads the headers set above; the date passed here must be the one in
    // X-Amz-Date.
    request.headers["Authorization"] = computeSignatureV4(request, service, region, keys, stamp, payloadHash);
}
