/*
 * Sends HTTP requests over pooled OpenSSL BIO chains. HTTPClient::execute signs the request and
 * calls attempt, up to five rounds for redirects and status 429. attempt gets a connection from
 * the opener, writes, reads, and then either releases the connection for reuse or frees it.
 * HTTPOpener owns the TLS context and the idle pool, which its mutex guards. Functions that are
 * handed a BIO take it over and free it when they fail, so the caller must not touch it
 * afterwards.
 */
#include "base/remote/HTTPClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace {

Logger logger("HTTP");

std::vector<std::string>& noProxyStorage() {
    static std::vector<std::string> entries;
    return entries;
}

std::once_flag processOnce;

// Accepts 1 to 604800 seconds (seven days); an unset, unreadable or out-of-range value gives the
// fallback.
int envSeconds(const char* name, int fallback) {
    const char* text = getenv(name);
    int32_t value = 0;
    if (text && parseIntInRange(text, value, 1, 86400 * 7) == 0) return value;
    return fallback;
}

bool isDefaultPort(const std::string& scheme, const std::string& port) {
    if (port.empty() || port == scheme) return true;
    return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

// For https an empty port, "https" and "443" all give "443", so sameOrigin does not mistake a
// different spelling for another origin.
std::string effectivePort(const HTTPRequest& request) {
    if (request.port.empty() || request.port == request.scheme) {
        if (request.scheme == "http") return "80";
        if (request.scheme == "https") return "443";
    }
    return request.port;
}

bool sameOrigin(const HTTPRequest& a, const HTTPRequest& b) {
    return a.scheme == b.scheme && strcasecmp(a.host.c_str(), b.host.c_str()) == 0 &&
           effectivePort(a) == effectivePort(b);
}

// Drops everything that authenticates the request to its current origin.
void stripCredentials(HTTPRequest& request) {
    request.user.clear();
    request.password.clear();
    // erase returns the next element, so the iterator moves on only when nothing was removed.
    for (auto it = request.headers.begin(); it != request.headers.end();) {
        if (isSecretHeader(it->first))
            it = request.headers.erase(it);
        else
            ++it;
    }
}

void setHostHeader(HTTPRequest& request) {
    request.headers["Host"] =
        isDefaultPort(request.scheme, request.port) ? request.host : request.host + ":" + request.port;
}

std::string openSSLErrors() {
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory) return "";
    ERR_print_errors(memory);
    char* data = nullptr;
    long size = BIO_get_mem_data(memory, &data);
    // The data still belongs to the memory BIO, so it is copied before the BIO is freed. Printing
    // also empties the thread's error queue.
    std::string text(data ? data : "", size > 0 ? static_cast<size_t>(size) : 0);
    BIO_free(memory);
    return text;
}

// True when the connection has nothing to read and its peer is still there.
bool isQuiet(BIO* connection) {
    // Bytes already taken off the socket into the chain would not show up in the poll below.
    if (BIO_pending(connection) > 0) return false;
    int fd = -1;
    if (BIO_get_fd(connection, &fd) <= 0 || fd < 0) return false;
    pollfd probe{fd, POLLIN, 0};
    // A zero time-out makes this a mere probe. A closed peer counts as readable too, so only a
    // result of 0 means open and silent; a leftover byte would be taken for the start of the next
    // answer.
    return poll(&probe, 1, 0) == 0;
}

bool isAddressLiteral(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Connects `fd` within `seconds`; 0 or an errno value.
int connectWithin(int fd, const sockaddr* address, socklen_t length, int seconds) {
    int flags = fcntl(fd, F_GETFL, 0);
    // A blocking connect would wait as long as the system likes; non-blocking mode lets poll set
    // the limit.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int result = 0;
    if (::connect(fd, address, length) < 0) {
        if (errno != EINPROGRESS) return errno;
        pollfd wait{fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&wait, 1, seconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return ETIMEDOUT;
        if (ready < 0) return errno;
        // The socket also becomes writable when the connect fails, so the real outcome has to be
        // fetched from SO_ERROR.
        socklen_t size = sizeof result;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) < 0) return errno;
        if (result != 0) return result;
    }
    // Back to the original mode: on a non-blocking socket reads would give EAGAIN at once, which
    // attempt reports as a time-out.
    if (fcntl(fd, F_SETFL, flags) < 0) return errno;
    return 0;
}

}  // namespace

HTTPTimeouts HTTPTimeouts::fromEnvironment() {
    HTTPTimeouts t;
    t.connectSeconds = envSeconds("http_connect_timeout", t.connectSeconds);
    t.readSeconds = envSeconds("http_read_timeout", t.readSeconds);
    t.writeSeconds = envSeconds("http_write_timeout", t.writeSeconds);
    return t;
}

void initHTTPProcess() {
    std::call_once(processOnce, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        const char* list = getenv("no_proxy");
        // The upper-case name counts only when the lower-case one is unset; an empty no_proxy
        // still hides it.
        if (!list) list = getenv("NO_PROXY");
        if (list) {
            for (std::string& entry : splitByChar(list, ','))
                if (!entry.empty()) noProxyStorage().push_back(std::move(entry));
        }
        // A handler already installed (the driver's stop signals) lets such
        // writes fail with EPIPE too; only the default action is replaced.
        struct sigaction current {};
        // sa_handler is meaningful only without SA_SIGINFO, so the flag is tested first.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

const std::vector<std::string>& noProxyList() {
    initHTTPProcess();
    return noProxyStorage();
}

HTTPOpener::HTTPOpener() : timeouts_(HTTPTimeouts::fromEnvironment()) {
    initHTTPProcess();
    tls_ = SSL_CTX_new(TLS_client_method());
    // Without a context plain http still works; startTLS then fails each https connection.
    if (!tls_) return;
    SSL_CTX_set_mode(tls_, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION);
    SSL_CTX_set_verify(tls_, SSL_VERIFY_PEER, nullptr);
    // The system trust store, or SSL_CERT_FILE / SSL_CERT_DIR when set.
    if (SSL_CTX_set_default_verify_paths(tls_) != 1) logger.warn("Failed to load the default TLS trust store");
}

HTTPOpener::~HTTPOpener() {
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        closeAll();
    }
    if (tls_) SSL_CTX_free(tls_);
}

// The caller holds poolMutex_.
void HTTPOpener::closeAll() {
    for (auto& entry : idle_) BIO_free_all(entry.second);
    idle_.clear();
}

std::string HTTPOpener::describe() const {
    return "DIRECT";
}

std::string HTTPOpener::connectionKey(const HTTPRequest& request) {
    // The scheme leads so a plain connection never serves an "https" request.
    return request.scheme + "://" + request.host + ":" + (request.port.empty() ? request.scheme : request.port);
}

// The entry leaves the pool under the lock, so no other thread can get the same connection, and it
// is probed after the lock is released. Connections that died while idle are freed until a live
// one turns up or the key has none left.
BIO* HTTPOpener::takeIdle(const std::string& key) {
    for (;;) {
        BIO* connection;
        {
            std::lock_guard<std::mutex> lock(poolMutex_);
            auto it = idle_.find(key);
            if (it == idle_.end()) return nullptr;
            connection = it->second;
            idle_.erase(it);
        }
        if (isQuiet(connection)) return connection;
        BIO_free_all(connection);
    }
}

void HTTPOpener::keepIdle(const std::string& key, BIO* connection) {
    if (!isQuiet(connection)) {
        BIO_free_all(connection);
        return;
    }
    std::lock_guard<std::mutex> lock(poolMutex_);
    idle_.emplace(key, connection);  // after the entries already stored under the key
}

size_t HTTPOpener::idleCount() const {
    std::lock_guard<std::mutex> lock(poolMutex_);
    return idle_.size();
}

// Takes over the connection: it is freed when either side wants it closed or the version is 9 or
// 10, and otherwise goes to the pool under the key connectDirect looks up.
void HTTPOpener::release(BIO* connection, const HTTPRequest& request, const HTTPResponse& response) {
    auto it = response.headers.find("connection");
    bool closing = it != response.headers.end() && strcasecmp(it->second.c_str(), "close") == 0;
    if (request.close || response.version == 10 || response.version == 9 || closing) {
        BIO_free_all(connection);
        return;
    }
    keepIdle(connectionKey(request), connection);
}

BIO* HTTPOpener::connectSocket(const std::string& host, const std::string& service, HTTPResponse& response) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (rc != 0) {
        failOpen(response, "Failed to resolve hostname " + host + ": " + gai_strerror(rc) + "\n");
        return nullptr;
    }
    const char* step = "connect";
    int error = 0;
    int fd = -1;
    // Tries the resolved addresses in order and keeps the first that connects; step and error
    // describe the last failure, which is reported when none does.
    for (addrinfo* a = addresses; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            step = "create socket";
            error = errno;
            continue;
        }
        error = connectWithin(fd, a->ai_addr, a->ai_addrlen, timeouts_.connectSeconds);
        if (error != 0) {
            step = "connect";
            close(fd);
            fd = -1;
            continue;
        }
        int on = 1;
        // These limits apply to each single read or write on the socket, not to the whole
        // exchange.
        timeval readLimit{timeouts_.readSeconds, 0};
        timeval writeLimit{timeouts_.writeSeconds, 0};
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &readLimit, sizeof readLimit) < 0 ||
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &writeLimit, sizeof writeLimit) < 0) {
            step = "turn on keepalive";
            error = errno;
            close(fd);
            fd = -1;
            continue;
        }
        // Only speeds up small writes, so unlike the options above a failure here is ignored.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        break;
    }
    freeaddrinfo(addresses);
    if (fd < 0) {
        failOpen(response, std::string("Failed to ") + step + ": " + strerror(error) + "\n");
        return nullptr;
    }
    // BIO_CLOSE hands the descriptor to the BIO; if no BIO could be made, it must be closed here.
    BIO* connection = BIO_new_socket(fd, BIO_CLOSE);
    if (!connection) close(fd);
    return connection;
}

// Puts a TLS layer on top of the connection and returns the new top of the chain. On failure the
// connection is freed too and null is returned.
BIO* HTTPOpener::startTLS(BIO* connection, const std::string& host, HTTPResponse& response) {
    BIO* tls = tls_ ? BIO_new_ssl(tls_, 1) : nullptr;
    SSL* ssl = nullptr;
    if (tls) BIO_get_ssl(tls, &ssl);
    if (!ssl) {
        if (tls) BIO_free(tls);
        BIO_free_all(connection);
        return nullptr;
    }
    bool ok;
    if (isAddressLiteral(host)) {
        // An address literal is checked against the certificate's IP entries and sends no server
        // name, as that extension carries only DNS names.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    }
    // From here on freeing the chain frees both layers, so the failure path below must not free
    // the connection separately.
    BIO* chain = BIO_push(tls, connection);
    if (!ok || BIO_do_handshake(chain) <= 0) {
        // Read before the chain is freed, since ssl goes with it. Handshake failures other than a
        // bad certificate leave their errors queued for attempt to report.
        long verdict = SSL_get_verify_result(ssl);
        if (ok && verdict != X509_V_OK) {
            ERR_clear_error();
            failOpen(response, "TLS certificate verification failed for " + host + ": " +
                                   X509_verify_cert_error_string(verdict) + "\n");
        }
        BIO_free_all(chain);
        return nullptr;
    }
    return chain;
}

BIO* HTTPOpener::pushBuffer(BIO* connection) {
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!buffer) {
        BIO_free_all(connection);
        return nullptr;
    }
    // The finished chain is buffer, then TLS if used, then socket, and callers hold its top.
    return BIO_push(buffer, connection);
}

BIO* HTTPOpener::connectDirect(const HTTPRequest& request, HTTPResponse& response) {
    // A pooled chain already has its buffer and TLS layers, so it skips the steps below.
    if (BIO* pooled = takeIdle(connectionKey(request))) return pooled;
    BIO* connection = connectSocket(request.host, request.port.empty() ? request.scheme : request.port, response);
    if (!connection) return nullptr;
    if (request.scheme == "https") {
        connection = startTLS(connection, request.host, response);
        if (!connection) return nullptr;
    }
    return pushBuffer(connection);
}

BIO* HTTPOpener::connect(const HTTPRequest& request, HTTPResponse& response) {
    return connectDirect(request, response);
}

HTTPClient::HTTPClient() {
    const char* proxy = getenv("http_proxy");
    if (!proxy) proxy = getenv("HTTP_PROXY");
    opener_ = makeOpener(proxy ? proxy : "");
}

HTTPClient::HTTPClient(std::unique_ptr<HTTPOpener> opener) : opener_(std::move(opener)) {}

HTTPClient::~HTTPClient() = default;

// True means a complete answer of whatever status, so callers still check it. On false the
// response describes a failure on this side.
bool HTTPClient::attempt(HTTPRequest& request, HTTPResponse& response) {
    if (request.scheme != "http" && request.scheme != "https") {
        response.status = 400;
        response.reason = "Unknown scheme " + request.scheme;
        return false;
    }
    response.version = 0;
    response.status = 0;
    response.headers.clear();
    response.content.clear();
    response.timedOut = false;
    // Errors left by earlier OpenSSL calls on this thread would otherwise end up in this attempt's
    // message.
    ERR_clear_error();
    BIO* connection = opener_->connect(request, response);
    if (!connection) {
        // A status other than 0 means the opener has already described the failure; otherwise the
        // OpenSSL error queue supplies the text.
        if (response.status != 0) return false;
        failOpen(response, openSSLErrors());
        return false;
    }
    // Cleared so that a non-zero value afterwards comes from this exchange and not from earlier
    // calls.
    errno = 0;
    const bool sent = writeRequest(connection, request);
    if (sent && readResponse(connection, response, request.method == "HEAD")) {
        opener_->release(connection, request, response);
        return true;
    }
    // Saved before BIO_free_all, which may change errno.
    const int error = errno;
    BIO_free_all(connection);
    // What was read of the answer is dropped: the failure is this side's.
    response.version = 0;
    response.status = 400;
    response.reason = sent ? "Failed to read the response" : "Failed to send the request";
    response.headers.clear();
    // SO_RCVTIMEO and SO_SNDTIMEO expire with EAGAIN on a blocking socket, so this is how a
    // time-out shows.
    response.timedOut = error == EAGAIN || error == EWOULDBLOCK;
    if (response.timedOut) {
        const int seconds = sent ? opener_->timeouts().readSeconds : opener_->timeouts().writeSeconds;
        response.content = "Timed out after " + std::to_string(seconds) + " s\n";
    } else if (error != 0) {
        response.content = std::string(strerror(error)) + "\n";
    } else {
        response.content = "Incomplete or malformed response\n";
    }
    return false;
}

bool HTTPClient::execute(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth) {
    setHostHeader(request);
    request.headers["Connection"] = request.close ? "close" : "keep-alive";
    for (int round = 0; round < 5; ++round) {
        response.headers.clear();
        response.content.clear();
        // Signed in every round and after the Host header is set, since a redirect may have
        // changed what the signature covers.
        auth.sign(request);
        if (!attempt(request, response)) return false;
        int status = response.status;
        if (status == 301 || status == 302 || status == 303 || status == 307) {
            // Kept to compare origins and to restore the request if the redirect is refused.
            HTTPRequest before = request;
            auth.redirect(request, response);
            if (before.scheme == "https" && request.scheme != "https") {
                logger.warn("Refusing a redirect from https to another scheme");
                // The caller gets the request as it was and the redirect answer itself, with true.
                request = std::move(before);
                return true;
            }
            // Secrets meant for one origin must not reach another. This comes before the next
            // round's sign, which may add credentials for the new target.
            if (!sameOrigin(before, request)) stripCredentials(request);
            setHostHeader(request);
        } else if (status == 429) {
            // Waits 0 to 990 ms depending on the process id, which spreads out processes that were
            // throttled together: id 4242 gives 42 * 10 = 420 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds((getpid() % 100) * 10));
        } else {
            return true;
        }
    }
    // After five rounds the last redirect or 429 answer is returned as it is.
    return true;
}
