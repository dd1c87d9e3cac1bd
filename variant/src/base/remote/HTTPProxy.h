// The proxy routes of the HTTP client: `HTTPProxyOpener` tunnels every
// connection through an HTTP proxy with CONNECT (answering a 407 with Basic
// proxy authentication), `SOCKS5Opener` opens each connection through a
// SOCKS5 proxy with optional user and password. Hosts on the no-proxy list
// and requests with the direct flag go direct.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/remote/HTTPClient.h"

// One challenge of a "proxy-authenticate" value.
struct AuthChallenge {
    std::string scheme;                         // lower-cased
    std::map<std::string, std::string> params;  // lower-cased names; first value wins
};

// Parses a "proxy-authenticate" value; false on a malformed value or when it
// holds no challenge.
[[nodiscard]] bool parseAuthChallenges(const std::string& value, std::vector<AuthChallenge>& challenges);

// True when `host` is covered by an entry: "*", or a name equal to the host or
// to one of its trailing whole labels ("srv" and ".srv" cover "a.srv" and
// "srv", never "asrv"), compared without regard to case.
bool matchNoProxy(const std::string& host, const std::vector<std::string>& entries);
// The same against the process-wide list (noProxyList()).
bool matchNoProxy(const std::string& host);

// The port number of `request` (its port text or the scheme as a service
// name); false with status 400 and "Unknown port ..." in `response`.
[[nodiscard]] bool resolvePortNumber(const HTTPRequest& request, HTTPResponse& response, int& port);

class HTTPProxyOpener : public HTTPOpener {
public:
    HTTPProxyOpener(std::string host, std::string port, std::string user, std::string password);
    BIO* connect(const HTTPRequest& request, HTTPResponse& response) override;
    std::string describe() const override;

private:
    // Sends `connect` over a fresh proxy connection and reads the answer head
    // (and the body of a refusal); null on a failed exchange.
    BIO* exchangeConnect(HTTPRequest& connect, HTTPResponse& response);
    std::shared_ptr<HTTPAuth> authenticator() const;

    std::string host_, port_, user_, password_;
    // Installed once after the first 407 that offers "basic"; callers hold a
    // shared reference while they sign, so it is never freed in use.
    mutable std::mutex authMutex_;
    std::shared_ptr<HTTPAuth> auth_;
};

// Connections through this route are never pooled (each opens its own tunnel).
class SOCKS5Opener : public HTTPOpener {
public:
    SOCKS5Opener(std::string host, std::string port, std::string user, std::string password);
    BIO* connect(const HTTPRequest& request, HTTPResponse& response) override;
    std::string describe() const override;
    void release(BIO* connection, const HTTPRequest& request, const HTTPResponse& response) override;

private:
    std::string host_, port_, user_, password_;
};
