/*
 * Signs an HTTP request in place with the OSS header scheme. signOSS first brings the headers,
 * method, path and host into their final form, then has stringToSignOSS render the result as text,
 * and stores its keyed hash in Authorization. The order is essential: changing the method, query,
 * resource or a signed header afterwards makes the signature wrong. Nothing is kept between calls.
 */
#include "base/remote/OssSigner.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <map>

#include "base/StringUtils.h"
#include "base/remote/AwsSigner.h"

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string md5Base64(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, data.data(), data.size());
    EVP_DigestFinal_ex(context, out, &length);
    EVP_MD_CTX_free(context);
    return base64Encode(out, length, true);
}

// A missing header counts as empty, so its line in the string to sign stays present but blank.
std::string headerValue(const HTTPRequest& request, const char* name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? "" : it->second;
}

}  // namespace

std::string hmacSha1Base64(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &length);
    return base64Encode(out, length, true);
}

std::string stringToSignOSS(const HTTPRequest& request, const std::string& resource) {
    std::string storeHeaders;
    for (const auto& [name, value] : request.headers) {
        std::string key = lowerAscii(name);
        if (key.compare(0, 6, "x-oss-") == 0) storeHeaders += key + ":" + value + "\n";
    }
    std::string fullResource = resource;
    if (!request.query.empty()) {
        // The map does the sorting: query "b=2&a=1" on resource "/bk/k" is signed as
        // "/bk/k?a=1&b=2".
        std::map<std::string, std::string> items;
        splitKeyValuesByChar(request.query, items, '&', '=');
        char separator = '?';
        for (const auto& [key, value] : items) {
            fullResource += separator + key + "=" + value;
            separator = '&';
        }
    }
    return request.method + "\n" + headerValue(request, "Content-MD5") + "\n" + headerValue(request, "Content-Type") +
           "\n" + headerValue(request, "Date") + "\n" + storeHeaders + fullResource;
}

void signOSS(HTTPRequest& request, const std::string& service, const std::string& region, const OssKeys& keys,
             time_t now, bool pathStyle) {
    struct tm parts;
    // The date text ends in GMT, so the time is broken down in UTC; time 0 gives "Thu, 01 Jan 1970
    // 00:00:00 GMT".
    gmtime_r(&now, &parts);
    // The C locale's day and month names, whatever the process locale.
    static const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[64];
    snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[parts.tm_wday], parts.tm_mday,
             MONTHS[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    request.headers["Date"] = date;
    if (!request.body.empty()) {
        request.headers["Content-MD5"] = md5Base64(request.body);
        // A type set by the caller is kept; only a missing one is added, as empty.
        request.headers.try_emplace("Content-Type", "");
    } else {
        request.headers.erase("Content-MD5");
        request.headers.erase("Content-Type");
    }
    if (!keys.securityToken.empty()) {
        request.headers["X-OSS-Security-Token"] = keys.securityToken;
    } else {
        // A token left from an earlier signing has to go, because stringToSignOSS would include it
        // among the x-oss- headers.
        request.headers.erase("X-OSS-Security-Token");
    }
    for (char& c : request.method) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (request.path.empty()) request.path = "/";
    std::string resource;
    if (pathStyle) {
        resource = uriDecode(request.path);
    } else {
        std::string bucket;
        // With host "photos", service "oss" and region "r1", the host becomes "photos.oss-r1" plus
        // the suffix. Signing that request again takes this first branch, finds the bucket
        // "photos" before the first dot and gets the same resource.
        if (endsWith(request.host, OSS_DOMAIN_SUFFIX)) {
            bucket = request.host.substr(0, request.host.find('.'));
        } else {
            bucket = request.host;
            request.host += "." + service + "-" + region + OSS_DOMAIN_SUFFIX;
        }
        resource = "/" + bucket + uriDecode(request.path);
    }
    std::string hostValue = request.host;
    if (!request.port.empty()) hostValue += ":" + request.port;
    request.headers["Host"] = hostValue;
    request.headers.erase("Authorization");
    // Comes last, when all the headers that stringToSignOSS reads are in place.
    request.headers["Authorization"] =
        "OSS " + keys.accessKeyId + ":" + hmacSha1Base64(keys.accessKeySecret, stringToSignOSS(request, resource));
}
