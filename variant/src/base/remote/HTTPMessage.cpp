#include "base/remote/HTTPMessage.h"

#include <openssl/bio.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "base/StringUtils.h"
#include "base/UrlRedaction.h"

void parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port, std::string& user,
              std::string& password, std::string& path, std::string& query) {
    scheme.clear();
    host.clear();
    port.clear();
    user.clear();
    password.clear();
    path.clear();
    query.clear();
    std::string rest = url;
    size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        rest = rest.substr(sep + 3);
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        path = rest.substr(slash);
        rest.resize(slash);
    }
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string info = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = info.find(':');
        if (colon != std::string::npos) {
            user = info.substr(0, colon);
            password = info.substr(colon + 1);
        } else {
            user = info;
        }
    }
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        port = rest.substr(colon + 1);
        host = rest.substr(0, colon);
    } else {
        host = rest;
    }
    size_t mark = path.find('?');
    if (mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.resize(mark);
    }
}

void HTTPRequest::setURL(const std::string& url) {
    parseURL(url, scheme, host, port, user, password, path, query);
    method = "GET";
}

void failOpen(HTTPResponse& response, const std::string& content) {
    response.status = 400;
    response.reason = "Failed to open connection";
    response.content = content;
}

namespace {

bool writeAll(BIO* connection, const char* data, size_t size) {
    if (size == 0) return true;
    return BIO_write(connection, data, static_cast<int>(size)) == static_cast<int>(size);
}

// One whole line (line feed included when present) into `line`. Returns 1 when
// something was read, 0 when nothing could be read (end or error), -1 when the
// line exceeds HTTP_MAX_LINE.
int readLine(BIO* connection, std::string& line) {
    line.clear();
    char buffer[4096];
    for (;;) {
        int n = BIO_gets(connection, buffer, sizeof buffer);
        if (n <= 0) return line.empty() ? 0 : 1;
        line.append(buffer, static_cast<size_t>(n));
        if (line.size() > HTTP_MAX_LINE) return -1;
        if (line.back() == '\n') return 1;
    }
}

void stripLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

// The buffering layer reads on until a request is met, so a read that
// delivers less and leaves the retry flag set ended at the socket's time-out
// (errno EAGAIN): the peer stalled, and waiting again would double the wait.
bool stalled(BIO* connection, int got, int wanted) {
    return got > 0 && got < wanted && BIO_should_retry(connection);
}

// Appends exactly `size` bytes to `content`; false when the peer stops early.
bool readExact(BIO* connection, uint64_t size, std::string& content) {
    char buffer[16384];
    while (size > 0) {
        int want = static_cast<int>(size < sizeof buffer ? size : sizeof buffer);
        int n = BIO_read(connection, buffer, want);
        if (n <= 0 || stalled(connection, n, want)) return false;
        content.append(buffer, static_cast<size_t>(n));
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

// Appends everything up to the peer's orderly close; false on a read error.
bool readToClose(BIO* connection, std::string& content) {
    char buffer[16384];
    for (;;) {
        int n = BIO_read(connection, buffer, sizeof buffer);
        if (stalled(connection, n, sizeof buffer)) return false;
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 && !BIO_should_retry(connection)) return true;
        return false;
    }
}

// The length of a "content-length" value, which may list equal copies joined
// by ","; false when a copy is not a decimal number or two copies differ.
bool parseContentLength(const std::string& value, uint64_t& length) {
    bool first = true;
    for (const std::string& piece : splitByChar(value, ',')) {
        std::string number = trimBlanks(piece);
        if (number.empty() || number.size() > 18) return false;
        for (char c : number)
            if (c < '0' || c > '9') return false;
        uint64_t n = std::strtoull(number.c_str(), nullptr, 10);
        if (!first && n != length) return false;
        length = n;
        first = false;
    }
    return !first;
}

// True when the last transfer coding of `value` is "chunked".
bool isChunked(const std::string& value) {
    std::vector<std::string> codings = splitByChar(value, ',');
    return !codings.empty() && lowerAscii(trimBlanks(codings.back())) == "chunked";
}

bool readChunked(BIO* connection, std::string& content) {
    std::string line;
    for (;;) {
        if (readLine(connection, line) != 1) return false;
        stripLineEnd(line);
        size_t digits = 0;
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) ++digits;
        if (digits == 0 || digits > 15) return false;
        uint64_t size = std::strtoull(line.substr(0, digits).c_str(), nullptr, 16);
        if (size == 0) break;
        if (!readExact(connection, size, content)) return false;
        if (readLine(connection, line) != 1) return false;
        stripLineEnd(line);
        if (!line.empty()) return false;
    }
    // Trailer fields up to the empty line that ends the message.
    for (;;) {
        if (readLine(connection, line) != 1) return false;
        stripLineEnd(line);
        if (line.empty()) return true;
    }
}

}  // namespace

bool writeRequest(BIO* connection, const HTTPRequest& request) {
    if (BIO_printf(connection, "%s %s", request.method.c_str(), request.path.c_str()) <= 0) return false;
    if (!request.query.empty()) {
        if (!writeAll(connection, "?", 1)) return false;
        if (!writeAll(connection, request.query.data(), request.query.size())) return false;
    }
    if (!writeAll(connection, " HTTP/1.1\r\n", 11)) return false;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value + "\r\n";
        if (!writeAll(connection, line.data(), line.size())) return false;
    }
    if (!writeAll(connection, "\r\n", 2)) return false;
    if (!writeAll(connection, request.body.data(), request.body.size())) return false;
    return BIO_flush(connection) > 0;
}

bool readResponseHead(BIO* connection, HTTPResponse& response) {
    std::string line;
    if (readLine(connection, line) != 1) return false;
    stripLineEnd(line);
    if (line.compare(0, 5, "HTTP/") != 0) return false;
    size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    std::string version = line.substr(5, space - 5);
    if (version == "1.1") {
        response.version = 11;
    } else if (version == "1.0") {
        response.version = 10;
    } else if (version == "0.9") {
        response.version = 9;
    } else {
        return false;
    }
    size_t second = line.find(' ', space + 1);
    if (second == std::string::npos) return false;
    response.status = std::atoi(line.substr(space + 1, second - space - 1).c_str());
    response.reason = line.substr(second + 1);

    std::string* last = nullptr;
    for (;;) {
        int got = readLine(connection, line);
        if (got < 0) return false;
        if (got == 0) break;
        stripLineEnd(line);
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (!last) return false;
            last->append(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        std::string name = lowerAscii(line.substr(0, colon));
        size_t start = line.find_first_not_of(" \t", colon + 1);
        std::string value = start == std::string::npos ? std::string() : line.substr(start);
        auto [it, inserted] = response.headers.emplace(name, value);
        if (!inserted) it->second += "," + value;
        last = &it->second;
    }
    return true;
}

bool readResponseBody(BIO* connection, HTTPResponse& response) {
    if ((response.status >= 100 && response.status < 200) || response.status == 204 || response.status == 304)
        return true;
    auto te = response.headers.find("transfer-encoding");
    if (te != response.headers.end()) {
        if (isChunked(te->second)) return readChunked(connection, response.content);
        return readToClose(connection, response.content);
    }
    auto cl = response.headers.find("content-length");
    if (cl != response.headers.end()) {
        uint64_t length = 0;
        if (!parseContentLength(cl->second, length)) return false;
        return readExact(connection, length, response.content);
    }
    return readToClose(connection, response.content);
}

bool readResponse(BIO* connection, HTTPResponse& response, bool headOnly) {
    if (!readResponseHead(connection, response)) return false;
    if (headOnly) return true;
    return readResponseBody(connection, response);
}

bool isSecretHeader(const std::string& name) {
    std::string lower = lowerAscii(name);
    static const std::string TOKEN = "security-token";
    return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" || lower == "set-cookie" ||
           (lower.size() >= TOKEN.size() && lower.compare(lower.size() - TOKEN.size(), TOKEN.size(), TOKEN) == 0);
}

namespace {

constexpr size_t REPORTED_LINE_LENGTH = 200;
// Content looked at for a line of text: an error body's first lines.
constexpr size_t REPORTED_CONTENT_SCAN = 4096;

bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// The first line of `content` worth showing: printable text, not blank, no
// XML declaration or document type; "" when there is none.
std::string firstTextLine(const std::string& content) {
    const std::string head = content.substr(0, REPORTED_CONTENT_SCAN);
    for (std::string line : splitByChar(head, '\n')) {
        stripLineEnd(line);
        const std::string text = trimBlanks(line);
        if (text.empty() || startsWithNoCase(text, "<?xml") || startsWithNoCase(text, "<!DOCTYPE")) continue;
        for (char c : text)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return "";
        return text;
    }
    return "";
}

}  // namespace

std::string describeFailedExchange(const HTTPRequest& request, const HTTPResponse& response) {
    std::string url = request.scheme + "://" + request.host + (request.port.empty() ? "" : ":" + request.port) +
                      request.path + (request.query.empty() ? "" : "?" + request.query);
    std::string text = request.method + " " + redactUrls(url) + ": ";
    if (response.version != 0) text += std::to_string(response.status) + " ";
    text += response.reason + "\n";
    // Redacted before it is cut, so no cut can hide a URL's credentials.
    std::string line = redactUrls(firstTextLine(response.content));
    if (line.size() > REPORTED_LINE_LENGTH) line = line.substr(0, REPORTED_LINE_LENGTH) + "...";
    if (!line.empty()) text += line + "\n";
    return text;
}

void reportFailedExchange(const HTTPRequest& request, const HTTPResponse& response) {
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    const std::string text = describeFailedExchange(request, response);
    {
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (!reported.insert(text).second) return;
    }
    fwrite(text.data(), 1, text.size(), stderr);
}

HTTPAuth::~HTTPAuth() = default;

void HTTPAuth::sign(HTTPRequest&) {}

void HTTPAuth::redirect(HTTPRequest& request, const HTTPResponse& response) {
    auto it = response.headers.find("location");
    if (it == response.headers.end()) return;
    std::string location = it->second;
    size_t hash = location.find('#');
    if (hash != std::string::npos) location.resize(hash);
    if (location.compare(0, 2, "//") == 0) location = request.scheme + ":" + location;

    std::string target;  // path and query
    size_t sep = location.find("://");
    if (sep != std::string::npos) {
        request.scheme = location.substr(0, sep);
        size_t start = sep + 3;
        size_t end = location.find_first_of("/?", start);
        std::string authority = location.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = authority.rfind('@');
        if (at != std::string::npos) authority = authority.substr(at + 1);  // never take credentials from a location
        size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            request.host = authority.substr(0, colon);
            request.port = authority.substr(colon + 1);
        } else {
            request.host = authority;
            request.port.clear();
        }
        target = end == std::string::npos ? "/" : location.substr(end);
        if (!target.empty() && target[0] == '?') target = "/" + target;
    } else if (!location.empty() && location[0] == '/') {
        target = location;
    } else {
        // Relative to the directory of the current path.
        size_t slash = request.path.rfind('/');
        std::string dir = slash == std::string::npos ? "/" : request.path.substr(0, slash + 1);
        target = location.empty() || location[0] == '?' ? request.path + location : dir + location;
    }
    size_t mark = target.find('?');
    if (mark != std::string::npos) {
        request.query = target.substr(mark + 1);
        target.resize(mark);
    } else {
        request.query.clear();
    }
    request.path = target;
}

void BasicAuth::sign(HTTPRequest& request) {
    std::string credentials = request.user + ":" + request.password;
    std::string value = "Basic " + base64Encode(credentials.data(), static_cast<uint32_t>(credentials.size()), true);
    const char* name = proxy_ ? "Proxy-Authorization" : "Authorization";
    request.headers.emplace(name, value);
}
