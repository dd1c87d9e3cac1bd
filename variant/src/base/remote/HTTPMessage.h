// The message layer of the HTTP/1.1 client: request and response records,
// URL splitting, the bytes written for a request, the response parser, the
// authenticator interface with its redirect rule, Basic authentication and
// the diagnostic dump of a failed exchange.
//
// A connection is an OpenSSL BIO chain with a buffering BIO on top (built by
// HTTPClient.h). Requests and responses carry no locks: each belongs to one
// thread for the time of an exchange.
#pragma once

#include <map>
#include <string>

// OpenSSL's own forward declaration (openssl/types.h), so users of the
// messages do not parse the OpenSSL headers.
typedef struct bio_st BIO;

// Longest header or status line accepted by readResponse (a longer one fails it).
constexpr size_t HTTP_MAX_LINE = 64 * 1024;

struct HTTPRequest {
    std::string method;                          // "GET", "HEAD" or "CONNECT"
    std::string scheme;                          // "http" or "https"; others are refused when sent
    std::string host;                            // host name or address literal, without port
    std::string port;                            // decimal port or empty (the scheme is the service)
    std::string user;                            // Basic authentication user (empty when none)
    std::string password;                        // Basic authentication password
    std::string path;                            // from the first "/" on, without the query
    std::string query;                           // text after "?", without it
    bool direct = false;                         // never through a configured proxy
    bool close = false;                          // close the connection after this exchange
    std::map<std::string, std::string> headers;  // written in byte order of names
    std::string body;

    // parseURL into the fields, then method := "GET". Never fails.
    void setURL(const std::string& url);
};

struct HTTPResponse {
    int version = 0;  // 11, 10 or 9; 0 when no status line was read
    int status = 0;   // 0 before any response; 400 for client-side failures
    std::string reason;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string content;                         // the body, or the detail text of a client-side failure
    bool timedOut = false;                       // the client-side failure is a stalled peer (socket time-out)
};

// Makes `response` the client-side failure of a connection that could not be
// opened: status 400, reason "Failed to open connection", `content` the detail.
void failOpen(HTTPResponse& response, const std::string& content);

// Splits `url` (every output cleared first): "scheme://user:password@host:port/path?query".
// Never fails; a URL without "://" leaves the scheme empty.
void parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port, std::string& user,
              std::string& password, std::string& path, std::string& query);

// Writes the whole request and flushes; false when a write or the flush fails.
[[nodiscard]] bool writeRequest(BIO* connection, const HTTPRequest& request);

// Parses one response into `response` (reset by the caller). `headOnly` stops
// after the header block (HEAD). False on a malformed or truncated response,
// which may leave the record partly filled; the caller then closes the connection.
[[nodiscard]] bool readResponse(BIO* connection, HTTPResponse& response, bool headOnly);
// The two halves of readResponse: the status line and headers, then the body
// as framed by those headers.
[[nodiscard]] bool readResponseHead(BIO* connection, HTTPResponse& response);
[[nodiscard]] bool readResponseBody(BIO* connection, HTTPResponse& response);

// True for header names whose values are secrets (Authorization,
// Proxy-Authorization, *security-token), compared without regard to case.
bool isSecretHeader(const std::string& name);

// The report of a failed exchange: "METHOD URL: STATUS REASON\n" (the URL
// without user information, its query shown as "<redacted>"; for a failure
// on the client side, which has no status line, "METHOD URL: REASON\n"),
// then, when the content has one, its first printable line of text (XML
// declarations and blank lines passed over, URLs redacted, cut after 200
// characters) and "\n". Request headers and binary content never appear.
std::string describeFailedExchange(const HTTPRequest& request, const HTTPResponse& response);
// Writes describeFailedExchange to standard error, once per distinct report
// in the process (a failure met by several readers or retries is told once).
// Any thread.
void reportFailedExchange(const HTTPRequest& request, const HTTPResponse& response);

// Signs and redirects requests; HTTPClient::execute calls it from the thread
// that runs the request.
class HTTPAuth {
public:
    virtual ~HTTPAuth();
    // Adds authentication before each attempt; the base does nothing.
    virtual void sign(HTTPRequest& request);
    // Retargets `request` after a 301, 302, 303 or 307 `response` by its
    // "location" header (absent: nothing changes). The query is replaced by
    // the location's.
    virtual void redirect(HTTPRequest& request, const HTTPResponse& response);
};

// Basic authentication from the request's own user and password; the header
// is added only when the request has none of that name. Signing only reads
// the object, so any number of threads may share one.
class BasicAuth : public HTTPAuth {
public:
    explicit BasicAuth(bool proxy) : proxy_(proxy) {}
    void sign(HTTPRequest& request) override;

private:
    bool proxy_;  // "Proxy-Authorization" instead of "Authorization"
};
