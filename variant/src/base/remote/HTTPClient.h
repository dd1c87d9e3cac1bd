// The transport half of the HTTP/1.1 client: the process-wide set-up, TLS
// contexts that verify servers, TCP connections with time-outs and
// keep-alive, the idle-connection pool of the direct route `HTTPOpener`, and
// `HTTPClient`, which sends a request with its retry and redirect policy.
//
// A connection is a BIO chain: a buffering BIO on top, a TLS BIO for "https",
// then the socket BIO that owns the descriptor (BIO_free_all closes it).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/remote/HTTPMessage.h"

// OpenSSL's own forward declaration (openssl/types.h).
typedef struct ssl_ctx_st SSL_CTX;

// Socket time-outs in seconds, read from the environment variables
// http_connect_timeout, http_read_timeout and http_write_timeout when an
// opener is built (defaults 60, 300 and 300; a value below 1 keeps the default).
struct HTTPTimeouts {
    int connectSeconds = 60;
    int readSeconds = 300;
    int writeSeconds = 300;
    static HTTPTimeouts fromEnvironment();
};

// Process-wide set-up, done once (thread-safe): OpenSSL initialisation, the
// no-proxy list from no_proxy (or NO_PROXY), and SIGPIPE ignored (unless a
// handler is installed) so writes to a closed peer fail with EPIPE.
void initHTTPProcess();
// The no-proxy entries read by initHTTPProcess (empty entries skipped).
const std::vector<std::string>& noProxyList();

// The direct route; base of the proxy routes (HTTPProxy.h). All members may be
// called from any number of threads at once.
class HTTPOpener {
public:
    HTTPOpener();
    virtual ~HTTPOpener();
    HTTPOpener(const HTTPOpener&) = delete;
    HTTPOpener& operator=(const HTTPOpener&) = delete;

    // A connection ready for writeRequest (owned by the caller), or null with
    // the reason in `response` (status 400 and a detail text), or with status 0
    // when the failure lies inside OpenSSL (its error queue holds the text).
    virtual BIO* connect(const HTTPRequest& request, HTTPResponse& response);
    // The route's name for messages; passwords show as "<redacted>".
    virtual std::string describe() const;
    // After a successful exchange: closes `connection` or keeps it idle.
    virtual void release(BIO* connection, const HTTPRequest& request, const HTTPResponse& response);

    // "scheme://host:port", the scheme standing in for an empty port.
    static std::string connectionKey(const HTTPRequest& request);
    // The live idle connection stored first under `key`, or null.
    BIO* takeIdle(const std::string& key);
    // Stores a quiet connection under `key`; closes one with anything to read.
    void keepIdle(const std::string& key, BIO* connection);
    // Number of idle connections (for diagnostics).
    size_t idleCount() const;
    // The socket time-outs of this route's connections.
    const HTTPTimeouts& timeouts() const { return timeouts_; }

protected:
    // The direct connect: a pooled connection or a new one (TLS for "https").
    BIO* connectDirect(const HTTPRequest& request, HTTPResponse& response);
    // A TCP connection to host and service (port, else the scheme name) with
    // the time-outs applied, wrapped in a socket BIO; null with the reason set.
    BIO* connectSocket(const std::string& host, const std::string& service, HTTPResponse& response);
    // Pushes a client TLS layer for `host` over `connection` and shakes hands.
    // Frees the chain and returns null on failure; a failed certificate check
    // sets status 400 with the verifier's text.
    BIO* startTLS(BIO* connection, const std::string& host, HTTPResponse& response);
    // Pushes the buffering layer; frees the chain and returns null on failure.
    static BIO* pushBuffer(BIO* connection);

    HTTPTimeouts timeouts_;

private:
    void closeAll();

    SSL_CTX* tls_ = nullptr;
    std::multimap<std::string, BIO*> idle_;
    mutable std::mutex poolMutex_;
};

// Builds the route for a proxy text as found in http_proxy: "http" gives an
// HTTP proxy, "socks"/"socks5" a SOCKS5 proxy, an empty text the direct route;
// another scheme warns and goes direct.
std::unique_ptr<HTTPOpener> makeOpener(const std::string& proxy);

// Sends requests through the route chosen from http_proxy (or HTTP_PROXY) at
// construction. One client may serve all threads at once.
class HTTPClient {
public:
    HTTPClient();
    explicit HTTPClient(std::unique_ptr<HTTPOpener> opener);
    ~HTTPClient();

    // Sets "Host" and "Connection", then sends with up to 5 attempts, following
    // 301/302/303/307 through `auth` and waiting after 429. True when a
    // response was received (any status); false when an attempt could not
    // exchange a message, with the reason in `response`.
    [[nodiscard]] bool execute(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth);
    // One exchange; false with the reason in `response`: status 400 and no
    // status line (version 0), the reason naming the step that failed and
    // the content its detail ("Timed out after N s" when the peer stalled).
    [[nodiscard]] bool attempt(HTTPRequest& request, HTTPResponse& response);

    HTTPOpener& opener() { return *opener_; }

private:
    std::unique_ptr<HTTPOpener> opener_;
};
