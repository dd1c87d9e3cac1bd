/*
 * Decides how an HTTP request reaches its host and opens that route: straight, through a CONNECT
 * tunnel or through a SOCKS5 proxy. makeOpener turns the proxy setting into an opener, whose
 * connect then runs per request. Both proxy versions of connect send direct and no-proxy requests
 * to connectDirect, settle the target port before any network traffic, run their handshake over a
 * buffered socket and, for https, put TLS beneath a new buffer. Failure is a null BIO, with any
 * explanation left in the HTTPResponse. The Basic authenticator of the CONNECT route is shared
 * between threads and guarded by a mutex.
 */
#include "base/remote/HTTPProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Logger.h"
#include "base/UrlRedaction.h"

namespace {

Logger proxyLogger("HTTPProxy");

const char* const SOCKS_REPLY_TEXTS[] = {
    "Succeeded",
    "General SOCKS server failure",
    "Connection not allowed by ruleset",
    "Network unreachable",
    "Host unreachable",
    "Connection refused",
    "TTL expired",
    "Command not supported",
    "Address type not supported",
};

// Builds the printable form of a proxy. A non-empty password is replaced by REDACTED_TEXT, so the
// result can be shown without exposing it; user "bob" without a password gives "bob:@" before the
// host.
std::string describeProxy(const char* scheme, const std::string& host, const std::string& port, const std::string& user,
                          const std::string& password) {
    std::string text = scheme;
    if (!user.empty() || !password.empty()) text += user + ":" + (password.empty() ? "" : REDACTED_TEXT) + "@";
    text += host;
    if (!port.empty()) text += ":" + port;
    return text;
}

// The NUL test is needed because strchr also finds the terminator of SEPARATORS, so '\0' would
// otherwise be classed by accident rather than by rule.
bool isTokenChar(char c) {
    static const char SEPARATORS[] = "\"(),/:;<=>?@[\\]{} \t";
    return c != '\0' && std::strchr(SEPARATORS, c) == nullptr;
}

void skipBlanks(const std::string& text, size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// Reads 1 to 1023 token characters at pos and lower-cases them, which lets callers compare schemes
// and parameter names with plain ==. On failure pos may already have moved, so a caller that wants
// to retry must keep its own mark.
bool readToken(const std::string& text, size_t& pos, std::string& token) {
    size_t start = pos;
    while (pos < text.size() && isTokenChar(text[pos])) ++pos;
    if (pos == start || pos - start > 1023) return false;
    token = text.substr(start, pos - start);
    for (char& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
}

// Expects pos on the opening quote and leaves it just past the closing one. A backslash makes the
// next character literal, so a\"b inside quotes yields a"b. Text that ends before the closing
// quote, or a value above 1023 characters after unescaping, is a failure.
bool readQuoted(const std::string& text, size_t& pos, std::string& value) {
    ++pos;  // opening quote
    value.clear();
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"') return true;
        if (c == '\\') {
            if (pos >= text.size()) return false;
            c = text[pos++];
        }
        value += c;
        if (value.size() > 1023) return false;
    }
    return false;
}

// BIO_read may deliver fewer bytes than asked for, so the loop goes on until exactly size bytes
// have arrived. End of stream and errors both count as failure.
bool readBytes(BIO* connection, unsigned char* data, int size) {
    while (size > 0) {
        int n = BIO_read(connection, data, size);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// The flush matters: the connection has a buffering BIO on top, and without it the bytes could
// stay there while the caller waits for an answer to them.
bool sendBytes(BIO* connection, const std::string& bytes) {
    return BIO_write(connection, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) &&
           BIO_flush(connection) > 0;
}

// Swaps the buffering layer on top of `connection` for TLS to `host` under it.
BIO* tlsThroughTunnel(BIO* connection, const std::string& host, HTTPResponse& response,
                      BIO* (*start)(void*, BIO*, const std::string&, HTTPResponse&), void* opener) {
    // TLS must wrap the socket itself, so the buffer is unlinked first and then freed alone;
    // BIO_pop hands back the rest of the chain.
    BIO* buffer = connection;
    BIO* socket = BIO_pop(buffer);
    BIO_free(buffer);
    BIO* tls = start(opener, socket, host, response);
    if (!tls) return nullptr;
    // Callers expect a buffered chain again, so a new buffer goes above TLS. If it can't be made,
    // the whole TLS chain is freed here, since the caller gets only null.
    BIO* top = BIO_new(BIO_f_buffer());
    if (!top) {
        BIO_free_all(tls);
        return nullptr;
    }
    return BIO_push(top, tls);
}

}  // namespace

// Walks the value once, alternating between a scheme and its parameters. For Basic realm="a",
// Digest nonce=b it reads "basic", stores realm, then meets "digest" with no '=' behind it, closes
// the first challenge and starts the second. On false, challenges may hold the entries parsed so
// far, so callers must not use it.
bool parseAuthChallenges(const std::string& value, std::vector<AuthChallenge>& challenges) {
    challenges.clear();
    size_t pos = 0;
    skipBlanks(value, pos);
    AuthChallenge current;
    if (!readToken(value, pos, current.scheme)) return false;
    for (;;) {
        // After a scheme.
        if (pos >= value.size()) {
            challenges.push_back(std::move(current));
            return true;
        }
        // A scheme without parameters, as the first one in "Negotiate, Basic realm=x": the comma
        // ends it and another scheme has to follow.
        if (value[pos] != ' ' && value[pos] != '\t') {
            if (value[pos] != ',') return false;
            ++pos;
            skipBlanks(value, pos);
            challenges.push_back(std::move(current));
            current = AuthChallenge();
            if (!readToken(value, pos, current.scheme)) return false;
            continue;
        }
        skipBlanks(value, pos);
        bool nextScheme = false;
        while (pos < value.size()) {
            // A word here may be a parameter name or the next scheme, and only the character after
            // it tells which. The mark allows going back so that the word is read again as a
            // scheme.
            size_t mark = pos;
            std::string name;
            if (!readToken(value, pos, name)) return false;
            skipBlanks(value, pos);
            if (pos >= value.size()) return false;
            if (value[pos] != '=') {
                pos = mark;
                nextScheme = true;
                break;
            }
            ++pos;
            skipBlanks(value, pos);
            std::string param;
            if (pos < value.size() && value[pos] == '"') {
                if (!readQuoted(value, pos, param)) return false;
            } else if (!readToken(value, pos, param)) {
                return false;
            }
            skipBlanks(value, pos);
            if (pos < value.size()) {
                if (value[pos] != ',') return false;
                ++pos;
                skipBlanks(value, pos);
            }
            current.params.emplace(name, param);
        }
        challenges.push_back(std::move(current));
        // The moved-from challenge is replaced by a fresh one, so no parameter of the last scheme
        // carries over to the next.
        current = AuthChallenge();
        if (!nextScheme) return true;
        if (!readToken(value, pos, current.scheme)) return false;
    }
}

// Compares the tail of the host and then checks that the match begins at a label. For host
// "db.corp.net" and entry "corp.net" the offset is 11 - 8 = 3 and host[2] is a dot, so it matches;
// "mycorp.net" has 'y' before the tail and doesn't.
bool matchNoProxy(const std::string& host, const std::vector<std::string>& entries) {
    for (const std::string& raw : entries) {
        if (raw == "*") return true;
        std::string entry = !raw.empty() && raw[0] == '.' ? raw.substr(1) : raw;
        // Skipping longer entries keeps the unsigned subtraction below from wrapping. An empty
        // entry, such as a lone ".", would otherwise equal the empty tail of every host.
        if (entry.empty() || entry.size() > host.size()) continue;
        size_t offset = host.size() - entry.size();
        if (strcasecmp(host.c_str() + offset, entry.c_str()) != 0) continue;
        if (offset == 0 || host[offset - 1] == '.') return true;
    }
    return false;
}

bool matchNoProxy(const std::string& host) {
    return matchNoProxy(host, noProxyList());
}

// With no port given the scheme is looked up as a service name, so "http" normally becomes 80.
// Text of one to five digits is taken as a number, and the length limit keeps atoi from
// overflowing.
bool resolvePortNumber(const HTTPRequest& request, HTTPResponse& response, int& port) {
    std::string text = request.port.empty() ? request.scheme : request.port;
    bool numeric = !text.empty() && text.size() <= 5;
    for (char c : text) numeric = numeric && c >= '0' && c <= '9';
    if (numeric && std::atoi(text.c_str()) <= 65535) {
        port = std::atoi(text.c_str());
        return true;
    }
    // A short number above 65535, such as "70000", skips the lookup and goes straight to the
    // failure.
    if (!numeric) {
        servent entry{};
        servent* found = nullptr;
        char buffer[1024];
        if (getservbyname_r(text.c_str(), nullptr, &entry, buffer, sizeof buffer, &found) == 0 && found) {
            // s_port is in network byte order. The entry's strings live in the local buffer, so
            // only the number may leave this block.
            port = ntohs(static_cast<uint16_t>(found->s_port));
            return true;
        }
    }
    failOpen(response, "Unknown port " + text + "\n");
    return false;
}

std::unique_ptr<HTTPOpener> makeOpener(const std::string& proxy) {
    if (proxy.empty()) return std::make_unique<HTTPOpener>();
    std::string scheme = "http";
    std::string rest = proxy;
    size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        rest = rest.substr(sep + 3);
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.resize(slash);
    std::string user, password, host, port;
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string info = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = info.find(':');
        // With no colon the position is npos and substr takes the whole text, so a bare user name
        // works; the host below relies on the same.
        user = info.substr(0, colon);
        if (colon != std::string::npos) password = info.substr(colon + 1);
    }
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    // Without a port the scheme name stands in as the port text.
    port = colon == std::string::npos ? scheme : rest.substr(colon + 1);
    if (scheme == "http") return std::make_unique<HTTPProxyOpener>(host, port, user, password);
    if (scheme == "socks" || scheme == "socks5") return std::make_unique<SOCKS5Opener>(host, port, user, password);
    char message[256];
    // The precision of 100 keeps a long scheme from crowding out the rest of the message, and only
    // the scheme is logged, not the user or password.
    snprintf(message, sizeof message, "Unsupported proxy scheme \"%.100s\" in http_proxy; connecting directly",
             scheme.c_str());
    proxyLogger.warn(message);
    return std::make_unique<HTTPOpener>();
}

HTTPProxyOpener::HTTPProxyOpener(std::string host, std::string port, std::string user, std::string password)
    : host_(std::move(host)), port_(std::move(port)), user_(std::move(user)), password_(std::move(password)) {}

std::string HTTPProxyOpener::describe() const {
    return describeProxy("http://", host_, port_, user_, password_);
}

std::shared_ptr<HTTPAuth> HTTPProxyOpener::authenticator() const {
    std::lock_guard<std::mutex> lock(authMutex_);
    return auth_;
}

// Each call opens a new connection to the proxy, so a retry after a refusal doesn't depend on the
// old one. A non-null result belongs to the caller, whatever the response status says.
BIO* HTTPProxyOpener::exchangeConnect(HTTPRequest& connect, HTTPResponse& response) {
    BIO* connection = connectSocket(host_, port_, response);
    if (!connection) return nullptr;
    connection = pushBuffer(connection);
    if (!connection) return nullptr;
    // After a 2xx head the stream belongs to the tunnel, so a body is read only for other answers;
    // reading one here would take bytes meant for the target.
    if (!writeRequest(connection, connect) || !readResponseHead(connection, response) ||
        (response.status / 100 != 2 && !readResponseBody(connection, response))) {
        BIO_free_all(connection);
        return nullptr;
    }
    return connection;
}

// Returns a tunnel ready for the request itself. An unauthenticated attempt that gets a 407 is
// repeated at most once with Basic credentials, and any final status but 200 ends in null with the
// proxy's answer kept in response.
BIO* HTTPProxyOpener::connect(const HTTPRequest& request, HTTPResponse& response) {
    if (request.direct || matchNoProxy(request.host)) return connectDirect(request, response);
    int port = 0;
    if (!resolvePortNumber(request, response, port)) return nullptr;
    // An idle tunnel under the same key has its handshake behind it and is returned as it is.
    if (BIO* tunnel = takeIdle(connectionKey(request))) return tunnel;

    HTTPRequest connect;
    connect.method = "CONNECT";
    connect.scheme = "http";
    connect.host = host_;
    connect.port = port_;
    connect.user = user_;
    connect.password = password_;
    // CONNECT names the target as host:port rather than a URL path, for example
    // "files.example.org:443", so the port must be a resolved number here.
    connect.path = request.host + ":" + std::to_string(port);
    connect.headers["Host"] = request.host;

    // Once a proxy has asked for credentials, later requests sign in advance and spare the extra
    // 407 round trip.
    std::shared_ptr<HTTPAuth> auth = authenticator();
    if (auth) auth->sign(connect);
    BIO* connection = exchangeConnect(connect, response);
    if (!connection) return nullptr;

    if (response.status == 407) {
        BIO_free_all(connection);
        auto challenge = response.headers.find("proxy-authenticate");
        if (challenge == response.headers.end()) return nullptr;
        std::vector<AuthChallenge> challenges;
        if (!parseAuthChallenges(challenge->second, challenges)) {
            response.content = "Failed to parse authentiation challenge: " + challenge->second + "\n";
            return nullptr;
        }
        // The refused request was already signed, so the same credentials would fail again;
        // stopping here avoids a pointless retry.
        if (auth) {
            response.content = "Proxy authentiation failed\n";
            return nullptr;
        }
        response.content.clear();
        bool basic = false;
        // Unsupported schemes are noted as they are passed, and the text is only kept when no
        // "basic" turns up; otherwise it is cleared before the retry.
        for (const AuthChallenge& c : challenges) {
            if (c.scheme == "basic") {
                basic = true;
                break;
            }
            response.content += "Unsupported authentication scheme: " + c.scheme;
        }
        if (!basic) return nullptr;
        {
            // The first authenticator installed stays; a racing thread uses it.
            std::lock_guard<std::mutex> lock(authMutex_);
            if (!auth_) auth_ = std::make_shared<BasicAuth>(true);
            auth = auth_;
        }
        // The headers and content of the 407 go first, so that they don't mix with the answer to
        // the second CONNECT.
        response.headers.clear();
        response.content.clear();
        auth->sign(connect);
        connection = exchangeConnect(connect, response);
        if (!connection) return nullptr;
        if (response.status == 407) {
            response.content = "Proxy authentiation failed\n";
            BIO_free_all(connection);
            return nullptr;
        }
    }
    if (response.status != 200) {
        BIO_free_all(connection);
        return nullptr;
    }
    // The response now held is the proxy's, not the target's. It is reset so that the caller reads
    // the real answer into an empty one.
    response.headers.clear();
    response.content.clear();
    response.status = 0;
    if (request.scheme == "https") {
        connection = tlsThroughTunnel(
            connection, request.host, response,
            [](void* self, BIO* bio, const std::string& host, HTTPResponse& r) {
                return static_cast<HTTPProxyOpener*>(self)->startTLS(bio, host, r);
            },
            this);
    }
    return connection;
}

SOCKS5Opener::SOCKS5Opener(std::string host, std::string port, std::string user, std::string password)
    : host_(std::move(host)), port_(std::move(port)), user_(std::move(user)), password_(std::move(password)) {}

std::string SOCKS5Opener::describe() const {
    return describeProxy("socks5://", host_, port_, user_, password_);
}

// The test must be the same as in connect: only connections that went direct may reach the base
// class and its reuse, while a tunnel is closed because it leads to one target.
void SOCKS5Opener::release(BIO* connection, const HTTPRequest& request, const HTTPResponse& response) {
    if (request.direct || matchNoProxy(request.host)) {
        HTTPOpener::release(connection, request, response);
        return;
    }
    BIO_free_all(connection);
}

// Runs the SOCKS5 exchange in its fixed order: greeting, optional login, connect request, reply.
// Everything that can be checked locally is checked before the socket is opened.
BIO* SOCKS5Opener::connect(const HTTPRequest& request, HTTPResponse& response) {
    if (request.direct || matchNoProxy(request.host)) return connectDirect(request, response);
    int port = 0;
    if (!resolvePortNumber(request, response, port)) return nullptr;

    unsigned char address[16];
    std::string target;
    // The first byte is the address type: 1 for four IPv4 bytes, 4 for sixteen IPv6 bytes, 3 for a
    // length byte and a name. A name is passed on unresolved, so the proxy does the lookup.
    if (inet_pton(AF_INET, request.host.c_str(), address) == 1) {
        target = std::string("\x01", 1) + std::string(reinterpret_cast<char*>(address), 4);
    } else if (inet_pton(AF_INET6, request.host.c_str(), address) == 1) {
        target = std::string("\x04", 1) + std::string(reinterpret_cast<char*>(address), 16);
    } else {
        if (request.host.size() > 255) {
            failOpen(response, "SOCKS5 host name longer than 255 bytes\n");
            return nullptr;
        }
        target = std::string("\x03", 1) + static_cast<char>(request.host.size()) + request.host;
    }
    // Both lengths are sent as a single byte, so 256 would be sent as 0 and the proxy would
    // misread what follows.
    if (user_.size() > 255 || password_.size() > 255) {
        failOpen(response, "SOCKS5 user name or password longer than 255 bytes\n");
        return nullptr;
    }

    BIO* connection = connectSocket(host_, port_, response);
    if (!connection) return nullptr;
    connection = pushBuffer(connection);
    if (!connection) return nullptr;
    // Frees the connection on each failure after this point. Empty text leaves response untouched,
    // which is used where reading or writing failed.
    auto fail = [&](const std::string& text) -> BIO* {
        if (!text.empty()) failOpen(response, text);
        BIO_free_all(connection);
        return nullptr;
    };
    char message[64];

    unsigned char answer[4];
    // Version 5, the number of methods, then the methods: 0 is no authentication, 2 is user name
    // and password. The second is offered only when there is a user. The explicit lengths keep the
    // zero bytes in the strings.
    std::string greeting = user_.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
    if (!sendBytes(connection, greeting) || !readBytes(connection, answer, 2)) return fail("");
    if (answer[0] != 5) {
        snprintf(message, sizeof message, "Unknown SOCKS version %d\n", answer[0]);
        return fail(message);
    }
    // The login has its own version number, 1, unlike the 5 used around it, and its status is 0 on
    // success.
    if (answer[1] == 2) {
        std::string login = std::string("\x01", 1) + static_cast<char>(user_.size()) + user_ +
                            static_cast<char>(password_.size()) + password_;
        if (!sendBytes(connection, login) || !readBytes(connection, answer, 2)) return fail("");
        if (answer[0] != 1) {
            snprintf(message, sizeof message, "Unknown basic auth version %d\n", answer[0]);
            return fail(message);
        }
        if (answer[1] != 0) return fail("Basic auth failed\n");
    } else if (answer[1] != 0) {
        return fail("Auth methods not supported\n");
    }

    std::string connect = std::string("\x05\x01\x00", 3) + target;
    // The port goes high byte first: 443 is sent as 0x01 0xBB.
    connect += static_cast<char>((port >> 8) & 0xff);
    connect += static_cast<char>(port & 0xff);
    if (!sendBytes(connection, connect) || !readBytes(connection, answer, 4)) return fail("");
    if (answer[0] != 5) {
        snprintf(message, sizeof message, "Unknown SOCKS version %d\n", answer[0]);
        return fail(message);
    }
    if (answer[1] != 0) {
        // Codes 0 to 8 have a text in SOCKS_REPLY_TEXTS; the bound keeps a larger code from
        // reading past the table.
        if (answer[1] <= 8) return fail(std::string(SOCKS_REPLY_TEXTS[answer[1]]) + "\n");
        return fail("SOCKS protocol error\n");
    }
    if (answer[2] != 0) return fail("SOCKS protocol error\n");
    // The reply ends with an address and a port that aren't used but must be consumed, or they
    // would be taken for the target's first bytes. The longest is a name of 255 bytes plus 2 for
    // the port, 257 in all, which fits.
    unsigned char bound[258];
    int rest = 0;
    if (answer[3] == 4) {
        // An IPv6 address of 16 bytes and the port make 18; IPv4 makes 4 + 2 = 6.
        rest = 18;
    } else if (answer[3] == 1) {
        rest = 6;
    } else if (answer[3] == 3) {
        if (!readBytes(connection, bound, 1)) return fail("");
        rest = bound[0] + 2;
    }
    if (rest > 0 && !readBytes(connection, bound, rest)) return fail("");

    if (request.scheme == "https") {
        connection = tlsThroughTunnel(
            connection, request.host, response,
            [](void* self, BIO* bio, const std::string& host, HTTPResponse& r) {
                return static_cast<SOCKS5Opener*>(self)->startTLS(bio, host, r);
            },
            this);
    }
    return connection;
}
