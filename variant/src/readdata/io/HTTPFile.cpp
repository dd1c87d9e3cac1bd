#include "readdata/io/HTTPFile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "base/remote/AwsSigner.h"
#include "readdata/io/OpenHandle.h"

namespace {

// Signs nothing; redirects follow "location".
HTTPAuth plainHTTPAuth;

constexpr int TRIES = 3;

// Parses "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", giving -1) or
// "bytes */TOTAL" (first and last -1). False when malformed.
bool parseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
    const char* p = text.c_str();
    if (strncmp(p, "bytes ", 6) != 0) return false;
    p += 6;
    char* end = nullptr;
    if (*p == '*') {
        first = last = -1;
        ++p;
    } else {
        first = strtoll(p, &end, 10);
        if (end == p || *end != '-') return false;
        p = end + 1;
        last = strtoll(p, &end, 10);
        if (end == p) return false;
        p = end;
    }
    if (*p != '/') return false;
    ++p;
    if (*p == '*' && p[1] == 0) {
        total = -1;
        return true;
    }
    total = strtoll(p, &end, 10);
    return end != p && *end == 0 && total >= 0;
}

const std::string* header(const HTTPResponse& response, const char* name) {
    auto it = response.headers.find(name);
    return it == response.headers.end() ? nullptr : &it->second;
}

}  // namespace

HTTPClient& remoteFileClient() {
    static HTTPClient client;
    return client;
}

int64_t HTTPFile::parseHttpDate(const std::string& text) {
    for (const char* format : {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%Y %H:%M:%S %Z", "%a %b %e %H:%M:%S %Y"}) {
        struct tm parts;
        memset(&parts, 0, sizeof parts);
        const char* end = strptime(text.c_str(), format, &parts);
        if (end) return timegm(&parts);
    }
    return -1;
}

HTTPFile::HTTPFile(HTTPAuth* auth) : BufferIOHandle(false, BUFFER_SIZE), client_(&remoteFileClient()), auth_(auth) {}

HTTPFile::HTTPFile(const std::string& path, const char* mode) : HTTPFile(&plainHTTPAuth) {
    if (mode && mode[0] == 'w') {
        errno = errorCode = EROFS;
        return;
    }
    request_.setURL(path);
    stat();
}

HTTPFile::HTTPFile(const HTTPFile& source, HTTPAuth* auth)
    : BufferIOHandle(false, source.capacity),
      client_(source.client_),
      auth_(auth),
      request_(source.request_),
      length_(source.length_),
      mtime_(source.mtime_) {
    shared = true;
}

HTTPFile::~HTTPFile() = default;

std::unique_ptr<IOHandle> HTTPFile::dup() {
    return std::unique_ptr<IOHandle>(new HTTPFile(*this, auth_));
}

std::unique_ptr<IOHandle> HTTPFile::open(const std::string& path, const char* mode) {
    return openHandle(path, mode);
}

int HTTPFile::close() {
    return errorCode ? -1 : 0;
}

int HTTPFile::set_buffer_size(int64_t n) {
    if (n > 0 && n < BUFFER_SIZE) n = BUFFER_SIZE;
    return BufferIOHandle::set_buffer_size(n);
}

int HTTPFile::flush() {
    errorCode = EBADF;
    return -1;
}

void HTTPFile::takeModificationTime(const HTTPResponse& response) {
    const std::string* modified = header(response, "last-modified");
    mtime_ = modified ? parseHttpDate(*modified) : -1;
}

bool HTTPFile::probeLength(HTTPResponse& response) {
    request_.headers["Range"] = "bytes=0-0";
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        response = HTTPResponse();
        if (!client_->execute(request_, response, *auth_)) {
            if (response.timedOut) break;
            continue;
        }
        const std::string* range = header(response, "content-range");
        int64_t first = 0, last = 0, total = 0;
        if (response.status == 206 && range && parseContentRange(*range, first, last, total) && first == 0 &&
            last == 0 && total >= 0) {
            length_ = total;
        } else if (response.status == 416 && range && parseContentRange(*range, first, last, total) &&
                   first < 0 && total >= 0) {
            length_ = total;  // an empty object has no byte 0
        } else if (response.status == 200) {
            length_ = static_cast<int64_t>(response.content.size());  // the range was ignored
        } else {
            if (response.status >= 400 && response.status != 416) break;
            continue;
        }
        takeModificationTime(response);
        return true;
    }
    return false;
}

void HTTPFile::stat() {
    std::string method = request_.method;
    request_.method = "HEAD";
    HTTPResponse response;
    bool ok = false;
    for (int attempt = 0; attempt < TRIES && !ok; ++attempt) {
        response = HTTPResponse();
        ok = client_->execute(request_, response, *auth_) && response.status == 200;
        // A pre-signed GET URL refuses HEAD: ask for byte 0 instead. A
        // stalled server is not waited for again.
        if (!ok && (response.status == 403 || response.status == 405 || response.timedOut)) break;
    }
    request_.method = method;
    if (ok) {
        const std::string* contentLength = header(response, "content-length");
        if (contentLength) {
            char* end = nullptr;
            length_ = strtoll(contentLength->c_str(), &end, 10);
            if (end == contentLength->c_str() || length_ < 0) length_ = -1;
            takeModificationTime(response);
            if (length_ >= 0) return;
        }
    }
    HTTPRequest sent = request_;
    sent.method = "HEAD";
    if (ok || response.status == 403 || response.status == 405) {
        if (probeLength(response)) return;
        sent.method = request_.method;
    }
    reportFailedExchange(sent, response);
    length_ = -1;
    errno = errorCode = response.status == 403 ? EACCES : response.status == 404 ? ENOENT : EIO;
}

int HTTPFile::fill() {
    int64_t start = offset;
    int64_t end = std::min(start + capacity, length_);
    cursor = buffer;
    count = 0;
    if (start >= end) return 0;
    char range[64];
    snprintf(range, sizeof range, "bytes=%" PRId64 "-%" PRId64, start, end - 1);
    request_.headers["Range"] = range;
    HTTPResponse response;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        response = HTTPResponse();
        if (!client_->execute(request_, response, *auth_)) {
            // This side's reason: the detail's first line, else the reason.
            failure_ = response.content.substr(0, response.content.find('\n'));
            if (failure_.empty()) failure_ = response.reason;
            // A stalled server is not waited for again.
            if (response.timedOut) break;
            continue;
        }
        const std::string& content = response.content;
        bool usable = false;
        if (response.status == 206) {
            // Only the exact range asked for may fill the buffer.
            const std::string* contentRange = header(response, "content-range");
            int64_t first = 0, last = 0, total = 0;
            usable = contentRange && parseContentRange(*contentRange, first, last, total) && first == start &&
                     last == end - 1 && static_cast<int64_t>(content.size()) == end - start;
            if (!usable) failure_ = "server answered another byte range";
        } else if (response.status == 200) {
            // The whole object: usable when the range asked for is all of it.
            usable = start == 0 && static_cast<int64_t>(content.size()) == length_ && length_ <= capacity;
            if (!usable) {
                // Asking again would bring the same whole object.
                failure_ = "server ignores byte ranges";
                break;
            }
        } else {
            failure_ = "HTTP " + std::to_string(response.status) + " " + response.reason;
        }
        if (!usable) continue;
        memcpy(buffer, content.data(), content.size());
        count = static_cast<int64_t>(content.size());
        offset += count;
        failure_.clear();
        return 0;
    }
    // A failed exchange is reported; an answer that only misses the range is
    // told by error_text().
    if (response.version == 0 || response.status < 200 || response.status > 299)
        reportFailedExchange(request_, response);
    errorCode = EIO;
    return -1;
}

const char* HTTPFile::error_text() {
    return failure_.empty() ? BufferIOHandle::error_text() : failure_.c_str();
}

int64_t HTTPFile::seek(int64_t pos, int whence) {
    if (pos == 0 && whence == SEEK_CUR) return tell();
    int64_t target = whence == SEEK_SET ? pos : whence == SEEK_CUR ? tell() + pos : length_ + pos;
    if (target < 0 || target > length_) {
        errorCode = EINVAL;
        return -1;
    }
    (void)moveTo(target);
    return target;
}

namespace {

struct StoreEndpoint {
    std::string scheme, host, port;
};

// The endpoint configured by the first set variable of `variables`, or an
// empty host for the store's own names.
StoreEndpoint storeEndpoint(std::initializer_list<const char*> variables) {
    StoreEndpoint endpoint;
    const char* value = nullptr;
    for (const char* variable : variables) {
        value = getenv(variable);
        if (value && *value) break;
    }
    if (!value || !*value) return endpoint;
    std::string user, password, path, query;
    parseURL(value, endpoint.scheme, endpoint.host, endpoint.port, user, password, path, query);
    if (endpoint.scheme != "http" && endpoint.scheme != "https") endpoint.host.clear();
    return endpoint;
}

// Fills `request` with the GET of an object path "<scheme>://bucket/key":
// virtual-hosted over https, or path-style to the endpoint named by the first
// set variable of `settings` (its host is returned in `endpointHost`, else
// empty). Returns false with errno EROFS for a write mode, ENOENT for a
// malformed path.
bool objectRequest(const std::string& path, const char* mode, const char* scheme,
                   std::initializer_list<const char*> settings, HTTPRequest& request, std::string& endpointHost) {
    if (mode && mode[0] == 'w') {
        errno = EROFS;
        return false;
    }
    std::string pathScheme, host, port, user, password, key, query;
    parseURL(path, pathScheme, host, port, user, password, key, query);
    if (pathScheme != scheme || host.empty() || !port.empty() || !user.empty() || !password.empty() ||
        !query.empty() || key.empty()) {
        errno = ENOENT;
        return false;
    }
    StoreEndpoint endpoint = storeEndpoint(settings);
    request.method = "GET";
    endpointHost = endpoint.host;
    if (endpoint.host.empty()) {
        request.scheme = "https";
        request.host = host;
        request.path = uriEncode(key, true);
    } else {
        request.scheme = endpoint.scheme;
        request.host = endpoint.host;
        request.port = endpoint.port;
        request.path = "/" + uriEncode(host, false) + uriEncode(key, true);
    }
    return true;
}

}  // namespace

S3File::S3File(const std::string& path, const char* mode)
    : HTTPFile(&s3Auth_), s3Auth_(&AWSCredentials::instance(), "s3", true, "") {
    std::string endpointHost;
    if (!objectRequest(path, mode, "s3", {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"}, request_, endpointHost)) {
        errorCode = errno;
        return;
    }
    if (!endpointHost.empty()) s3Auth_ = AWSAuth(&AWSCredentials::instance(), "s3", false, endpointHost);
    stat();
}

S3File::S3File(const S3File& source) : HTTPFile(source, &s3Auth_), s3Auth_(source.s3Auth_) {}

S3File::~S3File() = default;

std::unique_ptr<IOHandle> S3File::dup() {
    return std::unique_ptr<IOHandle>(new S3File(*this));
}

OSSFile::OSSFile(const std::string& path, const char* mode)
    : HTTPFile(&ossAuth_), ossAuth_(&AliyunCredentials::instance(), "oss", true, "") {
    std::string endpointHost;
    if (!objectRequest(path, mode, "oss", {"OSS_ENDPOINT_URL"}, request_, endpointHost)) {
        errorCode = errno;
        return;
    }
    if (!endpointHost.empty()) ossAuth_ = AliyunAuth(&AliyunCredentials::instance(), "oss", false, endpointHost);
    stat();
}

OSSFile::OSSFile(const OSSFile& source) : HTTPFile(source, &ossAuth_), ossAuth_(source.ossAuth_) {}

OSSFile::~OSSFile() = default;

std::unique_ptr<IOHandle> OSSFile::dup() {
    return std::unique_ptr<IOHandle>(new OSSFile(*this));
}
