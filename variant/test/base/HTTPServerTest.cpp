// The HTTP client against real servers on 127.0.0.1: nginx (ranges,
// keep-alive, TLS with a CA made here), tinyproxy (CONNECT with Basic auth),
// microsocks (SOCKS5 with user and password) and a Python fault-injection
// server. Every server runs as our child in the foreground and is killed at
// the end; every wait has a deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/remote/HTTPClient.h"
#include "base/remote/HTTPProxy.h"
#include "support/TestSupport.h"

#ifndef HTTP_FAULT_SERVER
#define HTTP_FAULT_SERVER "http_fault_server.py"
#endif

namespace {

using Clock = std::chrono::steady_clock;

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        close(fd);
        return 0;
    }
    close(fd);
    return ntohs(a.sin_port);
}

bool canConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string findBinary(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/bin/", "/usr/local/sbin/"}) {
        std::string path = dir + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return testkit::haveTool(name) ? name : "";
}

// A foreground server process; killed (TERM, then KILL after 2 s) on destruction.
class Child {
public:
    // Starts `argv`, its output going to `logPath`; with `pipes` its standard
    // input and output are pipes kept by this object instead.
    Child(const std::vector<std::string>& argv, const std::string& logPath, bool pipes = false) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (pipes && (pipe(in) != 0 || pipe(out) != 0)) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
            int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (pipes) {
                dup2(in[0], 0);
                dup2(out[1], 1);
            } else {
                dup2(log, 1);
                int null = open("/dev/null", O_RDONLY);
                dup2(null, 0);
            }
            dup2(log, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pipes) {
            close(in[0]);
            close(out[1]);
            stdin_ = in[1];
            stdout_ = out[0];
        }
    }
    ~Child() {
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits until `port` accepts connections; false when the child exited
    // first or testkit::WAIT_SECONDS passed.
    bool waitForPort(int port) const {
        bool exited = false;
        return testkit::waitFor([&] { return canConnect(port) || (exited = !running()); }) && !exited;
    }
    // One line of the child's standard output, waiting up to
    // testkit::WAIT_SECONDS.
    std::string readLine() const {
        std::string line;
        auto deadline = Clock::now() + std::chrono::seconds(testkit::WAIT_SECONDS);
        while (Clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(stdout_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return "";
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// A server's log for a failure message: empty when it wrote none.
std::string serverLogText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    if (in) out << in.rdbuf();
    return out.str();
}

struct Servers {
    testkit::TempDir dir;
    std::string data;
    int http = 0, tls = 0, rogue = 0, wrongName = 0;  // nginx
    int proxy = 0, socks = 0;                         // tinyproxy, microsocks
    int fault = 0, faultAlt = 0;                      // Python
    std::vector<std::unique_ptr<Child>> children;

    bool makeCertificates() {
        const std::string d = dir.path();
        std::string script = "set -e; cd '" + d +
                             "'\n"
                             "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out $1; }\n"
                             "ca() { key $1.key; openssl req -x509 -new -key $1.key -out $1.crt -days 2 -subj /CN=$1 "
                             "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign; }\n"
                             "leaf() { key $1.key; openssl req -new -key $1.key -out $1.csr -subj /CN=$1; "
                             "printf 'subjectAltName=%s\\n' \"$3\" > $1.ext; "
                             "openssl x509 -req -in $1.csr -CA $2.crt -CAkey $2.key -CAcreateserial -out $1.crt "
                             "-days 2 -extfile $1.ext; }\n"
                             "ca testca; ca rogueca\n"
                             "leaf good testca DNS:localhost,IP:127.0.0.1\n"
                             "leaf rogue rogueca DNS:localhost,IP:127.0.0.1\n"
                             "leaf wrongname testca DNS:other.invalid,IP:127.0.0.2\n";
        testkit::writeFile(d + "/certs.sh", script);
        return testkit::runCommand("sh '" + d + "/certs.sh' >'" + d + "/certs.log' 2>&1").status == 0;
    }

    // Why nginx is not up (empty while it is): the missing tool, the
    // certificate log, or nginx's own log of its last start.
    std::string nginxFault;

    void startNginx() {
        std::string nginx = findBinary("nginx");
        if (nginx.empty() || !testkit::haveTool("openssl")) {
            nginxFault = "nginx or openssl missing";
            return;
        }
        const std::string d = dir.path();
        if (!makeCertificates()) {
            nginxFault = "certificates not made: " + serverLogText(d + "/certs.log");
            return;
        }
        // A port found free may be taken by another process before nginx
        // binds it: a start that does not come up is tried on new ports.
        for (int attempt = 0; attempt < 3; ++attempt) {
            http = freePort();
            tls = freePort();
            rogue = freePort();
            wrongName = freePort();
            auto server = [&](int port, const char* cert, const std::string& extra) {
                std::string s = "server { listen 127.0.0.1:" + std::to_string(port);
                if (cert)
                    s += " ssl; ssl_certificate " + d + "/" + cert + ".crt; ssl_certificate_key " + d + "/" + cert +
                         ".key";
                return s + "; root " + d + "/www; " + extra + "}\n";
            };
            std::string conf =
                "daemon off; master_process off; worker_processes 1; pid " + d +
                "/nginx.pid;\n"
                "error_log " +
                d +
                "/nginx.log;\nevents { worker_connections 64; }\n"
                "http { access_log off; keepalive_requests 1000;\n"
                "client_body_temp_path " +
                d + "/t1; proxy_temp_path " + d + "/t2; fastcgi_temp_path " + d + "/t3; uwsgi_temp_path " + d +
                "/t4; scgi_temp_path " + d + "/t5;\n" + server(http, nullptr, "") +
                server(tls, "good",
                       "location = /tohttp { return 302 http://127.0.0.1:" + std::to_string(http) + "/data.bin; } ") +
                server(rogue, "rogue", "") + server(wrongName, "wrongname", "") + "}\n";
            testkit::writeFile(d + "/nginx.conf", conf);
            auto child = std::make_unique<Child>(
                std::vector<std::string>{nginx, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/nginx.log"},
                d + "/nginx.out");
            const bool up = child->waitForPort(http) && child->waitForPort(tls) && child->waitForPort(rogue) &&
                            child->waitForPort(wrongName);
            if (up) {
                children.push_back(std::move(child));
                nginxFault.clear();
                return;
            }
            child.reset();  // stopped before the next try
            nginxFault = "nginx did not come up: " + serverLogText(d + "/nginx.log") + serverLogText(d + "/nginx.out");
        }
        http = tls = rogue = wrongName = 0;
    }

    void startTinyproxy() {
        std::string binary = findBinary("tinyproxy");
        if (binary.empty()) return;
        const std::string d = dir.path();
        int port = freePort();
        std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n" +
                           "Allow 127.0.0.1\nBasicAuth proxyuser proxysecret\nLogLevel Error\n";
        if (getuid() == 0) conf += "User root\nGroup root\n";
        testkit::writeFile(d + "/tinyproxy.conf", conf);
        auto child = std::make_unique<Child>(std::vector<std::string>{binary, "-d", "-c", d + "/tinyproxy.conf"},
                                             d + "/tinyproxy.log");
        if (child->waitForPort(port)) proxy = port;
        children.push_back(std::move(child));
    }

    void startMicrosocks() {
        std::string binary = findBinary("microsocks");
        if (binary.empty()) return;
        int port = freePort();
        auto child =
            std::make_unique<Child>(std::vector<std::string>{binary, "-i", "127.0.0.1", "-p", std::to_string(port),
                                                             "-u", "sockuser", "-P", "sockpass"},
                                    dir.path() + "/microsocks.log");
        if (child->waitForPort(port)) socks = port;
        children.push_back(std::move(child));
    }

    void startFaultServer() {
        const std::string python = testkit::PYTHON;
        auto child = std::make_unique<Child>(std::vector<std::string>{python, HTTP_FAULT_SERVER},
                                             dir.path() + "/fault.log", true);
        std::string line = child->readLine();
        if (sscanf(line.c_str(), "PORTS %d %d", &fault, &faultAlt) != 2) fault = faultAlt = 0;
        children.push_back(std::move(child));
    }

    Servers() {
        std::mt19937 random(7);
        data.resize(300000);
        for (char& c : data) c = static_cast<char>(random());
        testkit::runCommand("mkdir -p '" + dir.path() + "/www'");
        testkit::writeFile(dir.path() + "/www/data.bin", data);
        startNginx();
        startTinyproxy();
        startMicrosocks();
        startFaultServer();
        setenv("SSL_CERT_FILE", (dir.path() + "/testca.crt").c_str(), 1);
    }
};

Servers* servers = nullptr;

class HTTPServers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Clients built here choose their route from these: keep them out.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "http_read_timeout"})
            unsetenv(name);
        if (!servers) servers = new Servers();
    }
    static void TearDownTestSuite() {
        delete servers;
        servers = nullptr;
    }

    static std::string url(const char* scheme, int port, const std::string& path) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }

    // A GET of `target` through `client` with an optional range.
    static bool get(HTTPClient& client, const std::string& target, HTTPResponse& response,
                    const std::string& range = "") {
        HTTPRequest request;
        request.setURL(target);
        if (!range.empty()) request.headers["Range"] = range;
        HTTPAuth auth;
        return client.execute(request, response, auth);
    }

    // Ranged reads of the served file must return exactly its bytes.
    static void expectRanges(HTTPClient& client, const char* scheme, int port) {
        const std::pair<size_t, size_t> ranges[] = {{0, 99}, {1000, 70999}, {250000, 299999}};
        for (const auto& [first, last] : ranges) {
            SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(last));
            HTTPResponse response;
            ASSERT_TRUE(get(client, url(scheme, port, "/data.bin"), response,
                            "bytes=" + std::to_string(first) + "-" + std::to_string(last)))
                << response.content;
            EXPECT_EQ(response.status, 206) << response.reason;
            EXPECT_TRUE(response.content == servers->data.substr(first, last - first + 1));
        }
    }
};

#define NEED(port, what) \
    if (!servers->port)  \
    FAIL() << what << " is not available" << (std::string(what) == "nginx" ? ": " + servers->nginxFault : "")

TEST_F(HTTPServers, NginxRangesOverHttpAndHttps) {
    NEED(http, "nginx");
    HTTPClient client(std::make_unique<HTTPOpener>());
    expectRanges(client, "http", servers->http);
    expectRanges(client, "https", servers->tls);
    // Keep-alive: one idle connection per key, taken again by the next request.
    EXPECT_EQ(client.opener().idleCount(), 2u);
    HTTPRequest head;
    head.setURL(url("https", servers->tls, "/data.bin"));
    head.method = "HEAD";
    HTTPResponse response;
    HTTPAuth auth;
    ASSERT_TRUE(client.execute(head, response, auth));
    EXPECT_EQ(response.headers["content-length"], std::to_string(servers->data.size()));
    EXPECT_EQ(client.opener().idleCount(), 2u);
    // A request that closes leaves nothing idle for its key.
    HTTPRequest closing;
    closing.setURL(url("http", servers->http, "/data.bin"));
    closing.close = true;
    closing.headers["Range"] = "bytes=0-0";
    ASSERT_TRUE(client.execute(closing, response, auth));
    EXPECT_EQ(client.opener().idleCount(), 1u);
}

TEST_F(HTTPServers, TlsRefusesUntrustedOrMisnamedServers) {
    NEED(http, "nginx");
    HTTPClient client(std::make_unique<HTTPOpener>());
    const std::pair<int, const char*> cases[] = {
        {servers->rogue, "TLS certificate verification failed for 127.0.0.1: "},
        {servers->wrongName, "TLS certificate verification failed for 127.0.0.1: "},
    };
    for (const auto& [port, prefix] : cases) {
        SCOPED_TRACE(port);
        HTTPResponse response;
        EXPECT_FALSE(get(client, url("https", port, "/data.bin"), response));
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.content.rfind(prefix, 0), 0u) << response.content;
    }
    HTTPResponse response;
    EXPECT_FALSE(get(client, url("https", servers->wrongName, "/data.bin"), response));
    EXPECT_NE(response.content.find("mismatch"), std::string::npos) << response.content;
    // A host name checked against the certificate's DNS names, sent by SNI.
    EXPECT_FALSE(get(client, "https://localhost:" + std::to_string(servers->wrongName) + "/data.bin", response));
    EXPECT_FALSE(get(client, url("https", servers->rogue, "/data.bin"), response));
    EXPECT_NE(response.content.find("certificate"), std::string::npos) << response.content;
}

TEST_F(HTTPServers, HttpsNeverRedirectsToHttp) {
    NEED(http, "nginx");
    HTTPClient client(std::make_unique<HTTPOpener>());
    HTTPRequest request;
    request.setURL(url("https", servers->tls, "/tohttp"));
    HTTPResponse response;
    HTTPAuth auth;
    ASSERT_TRUE(client.execute(request, response, auth));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(request.scheme, "https");
    EXPECT_EQ(request.path, "/tohttp");
}

TEST_F(HTTPServers, TinyproxyConnectWithBasicAuth) {
    NEED(http, "nginx");
    NEED(proxy, "tinyproxy");
    std::string proxyPort = std::to_string(servers->proxy);
    HTTPClient client(std::make_unique<HTTPProxyOpener>("127.0.0.1", proxyPort, "proxyuser", "proxysecret"));
    expectRanges(client, "http", servers->http);
    expectRanges(client, "https", servers->tls);
    EXPECT_EQ(client.opener().idleCount(), 2u);  // tunnels are reused

    HTTPClient wrong(std::make_unique<HTTPProxyOpener>("127.0.0.1", proxyPort, "proxyuser", "nope"));
    HTTPResponse response;
    EXPECT_FALSE(get(wrong, url("http", servers->http, "/data.bin"), response));
    // The signed CONNECT is refused for good (this proxy answers 401 there).
    EXPECT_TRUE(response.status == 407 || response.status == 401) << response.status;
}

TEST_F(HTTPServers, ProxyChallengesWithoutBasic) {
    NEED(fault, "python3");
    HTTPClient client(std::make_unique<HTTPProxyOpener>("127.0.0.1", std::to_string(servers->fault), "u", "p"));
    const std::pair<const char*, const char*> cases[] = {
        {"http://digest:1/x", "Unsupported authentication scheme: negotiateUnsupported authentication scheme: digest"},
        {"http://broken:1/x", "Failed to parse authentiation challenge: Basic realm=\"open\n"},
        {"https://basic/x", "Proxy authentiation failed\n"},  // a Basic answer refused again
        {"http://basic:nosuchservice/x", "Unknown port nosuchservice\n"},
    };
    for (const auto& [target, content] : cases) {
        SCOPED_TRACE(target);
        HTTPResponse response;
        EXPECT_FALSE(get(client, target, response));
        EXPECT_EQ(response.content, content);
    }
}

TEST_F(HTTPServers, ProxyAuthenticatorSharedAcrossThreads) {
    NEED(http, "nginx");
    NEED(proxy, "tinyproxy");
    HTTPClient client(
        std::make_unique<HTTPProxyOpener>("127.0.0.1", std::to_string(servers->proxy), "proxyuser", "proxysecret"));
    std::vector<std::thread> threads;
    std::vector<int> statuses(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            HTTPResponse response;
            if (get(client, url("http", servers->http, "/data.bin"), response, "bytes=0-9"))
                statuses[t] = response.status;
        });
    for (std::thread& t : threads) t.join();
    for (int s : statuses) EXPECT_EQ(s, 206);
}

TEST_F(HTTPServers, Socks5WithUserAndPassword) {
    NEED(http, "nginx");
    NEED(socks, "microsocks");
    std::string port = std::to_string(servers->socks);
    HTTPClient client(std::make_unique<SOCKS5Opener>("127.0.0.1", port, "sockuser", "sockpass"));
    expectRanges(client, "http", servers->http);
    expectRanges(client, "https", servers->tls);
    EXPECT_EQ(client.opener().idleCount(), 0u);  // SOCKS5 tunnels are never pooled

    HTTPClient wrong(std::make_unique<SOCKS5Opener>("127.0.0.1", port, "sockuser", "bad"));
    HTTPResponse response;
    EXPECT_FALSE(get(wrong, url("http", servers->http, "/data.bin"), response));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.content, "Basic auth failed\n");

    // The proxy's own connect to a closed port comes back as its reply code.
    EXPECT_FALSE(get(client, "http://127.0.0.1:1/x", response));
    EXPECT_EQ(response.content, "Connection refused\n");

    HTTPClient longUser(std::make_unique<SOCKS5Opener>("127.0.0.1", port, std::string(256, 'u'), "p"));
    EXPECT_FALSE(get(longUser, url("http", servers->http, "/data.bin"), response));
    EXPECT_EQ(response.content, "SOCKS5 user name or password longer than 255 bytes\n");
}

TEST_F(HTTPServers, DirectFlagBypassesProxy) {
    NEED(http, "nginx");
    // Nothing listens at the proxy's port; the direct request must not notice.
    HTTPClient client(std::make_unique<SOCKS5Opener>("127.0.0.1", "1", "", ""));
    HTTPRequest request;
    request.setURL(url("http", servers->http, "/data.bin"));
    request.direct = true;
    HTTPResponse response;
    HTTPAuth auth;
    ASSERT_TRUE(client.execute(request, response, auth));
    EXPECT_EQ(response.status, 200);
    request.direct = false;
    EXPECT_FALSE(client.execute(request, response, auth));
    EXPECT_EQ(response.content, "Failed to connect: Connection refused\n");
}

struct FaultCase {
    const char* name;
    std::string path;
    bool ok;
    int status;
    std::string content;
    size_t idleAfter;  // idle connections left by this request alone
};

const char* const BROKEN_ANSWER = "Incomplete or malformed response\n";

class FaultInjection : public HTTPServers, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultInjection, Behaves) {
    NEED(fault, "python3");
    const FaultCase& c = GetParam();
    HTTPClient client(std::make_unique<HTTPOpener>());
    HTTPResponse response;
    EXPECT_EQ(get(client, url("http", servers->fault, c.path), response), c.ok);
    // A failed exchange is this side's: no status line, and the content says why.
    EXPECT_EQ(response.version == 0, !c.ok);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content, c.content);
    EXPECT_EQ(client.opener().idleCount(), c.idleAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultInjection,
    ::testing::Values(FaultCase{"Chunked", "/chunked", true, 200, "hello world", 1},
                      FaultCase{"CloseDelimited", "/close", true, 200, "body until close", 0},
                      FaultCase{"DifferingLengths", "/dup-cl", false, 400, BROKEN_ANSWER, 0},
                      FaultCase{"EqualLengths", "/same-cl", true, 200, "hello", 1},
                      FaultCase{"Truncated", "/truncated", false, 400, BROKEN_ANSWER, 0},
                      FaultCase{"TruncatedChunked", "/truncated-chunked", false, 400, BROKEN_ANSWER, 0},
                      FaultCase{"LongHeaderLine", "/longheader?n=5000", true, 200, "ok", 1},
                      FaultCase{"OverlongHeaderLine", "/longheader?n=70000", false, 400, BROKEN_ANSWER, 0},
                      FaultCase{"NoContent", "/204", true, 204, "", 1},
                      FaultCase{"Http10", "/http10", true, 200, "ok", 0},
                      FaultCase{"Redirect308NotFollowed", "/redirect?code=308&to=/echo", true, 308, "", 1},
                      FaultCase{"TooManyRequestsThenServed", "/429?key=a&n=2", true, 200, "served", 1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(HTTPServers, ContinuationAndDuplicateHeaders) {
    NEED(fault, "python3");
    HTTPClient client(std::make_unique<HTTPOpener>());
    HTTPResponse response;
    ASSERT_TRUE(get(client, url("http", servers->fault, "/continuation"), response));
    EXPECT_EQ(response.headers["x-long"], "one  more");
    EXPECT_EQ(response.headers["x-dup"], "a,b");
    EXPECT_EQ(response.content, "ok");
}

TEST_F(HTTPServers, KeepAliveReusesAndReplacesStaleConnections) {
    NEED(fault, "python3");
    HTTPClient client(std::make_unique<HTTPOpener>());
    HTTPResponse first, second;
    ASSERT_TRUE(get(client, url("http", servers->fault, "/echo"), first));
    ASSERT_TRUE(get(client, url("http", servers->fault, "/chunked"), second));
    ASSERT_TRUE(get(client, url("http", servers->fault, "/echo"), second));
    auto peer = [](const std::string& text) { return text.substr(text.find("peer:")); };
    EXPECT_EQ(peer(first.content), peer(second.content));  // the same TCP connection throughout

    // The server drops this one after answering; the pool must notice. The
    // server counts the drop after shutting the socket, and loopback delivers
    // at once: when another connection reads the count, the pooled one has
    // heard the drop.
    ASSERT_TRUE(get(client, url("http", servers->fault, "/stale"), first));
    HTTPClient observer(std::make_unique<HTTPOpener>());
    ASSERT_TRUE(testkit::waitFor([&] {
        HTTPResponse count;
        return get(observer, url("http", servers->fault, "/count?key=stale"), count) && count.content != "0";
    }));
    ASSERT_TRUE(get(client, url("http", servers->fault, "/echo"), second)) << second.content;
    EXPECT_EQ(second.status, 200);
}

TEST_F(HTTPServers, RedirectsKeepCredentialsOnlyOnTheSameOrigin) {
    NEED(fault, "python3");
    setenv("http_read_timeout", "1", 1);  // the TLS handshake with a plain server stalls
    HTTPClient client(std::make_unique<HTTPOpener>());
    unsetenv("http_read_timeout");
    HTTPAuth auth;
    std::string alt = std::to_string(servers->faultAlt);
    struct Case {
        std::string location;
        bool credentials;
        std::string host;
    };
    const Case cases[] = {
        {"/echo%3Fb%3D2", true, "127.0.0.1:" + std::to_string(servers->fault)},
        {"http://127.0.0.1:" + alt + "/echo%3Fb%3D2", false, "127.0.0.1:" + alt},
        {"https://127.0.0.1:" + std::to_string(servers->fault) + "/echo%3Fb%3D2", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        HTTPRequest request;
        request.setURL(url("http", servers->fault, "/redirect?a=1&to=" + c.location));
        request.headers["Authorization"] = "Bearer secret";
        request.headers["x-amz-security-token"] = "token";
        HTTPResponse response;
        bool ok = client.execute(request, response, auth);
        if (c.host.empty()) {  // http to https: no TLS there, so the connect fails, but credentials were dropped
            EXPECT_FALSE(ok);
            EXPECT_EQ(request.headers.count("Authorization"), 0u);
            continue;
        }
        ASSERT_TRUE(ok) << response.content;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content.rfind("GET /echo?b=2\n", 0), 0u) << response.content;
        EXPECT_NE(response.content.find("Host: " + c.host + "\n"), std::string::npos) << response.content;
        EXPECT_EQ(response.content.find("Bearer secret") != std::string::npos, c.credentials);
        EXPECT_EQ(response.content.find("token") != std::string::npos, c.credentials);
    }
}

TEST_F(HTTPServers, RedirectWithoutLocationTriesFiveTimes) {
    NEED(fault, "python3");
    HTTPClient client(std::make_unique<HTTPOpener>());
    HTTPResponse response;
    ASSERT_TRUE(get(client, url("http", servers->fault, "/noloc?key=n"), response));
    EXPECT_EQ(response.status, 302);
    ASSERT_TRUE(get(client, url("http", servers->fault, "/count?key=noloc:n"), response));
    EXPECT_EQ(response.content, "5");
}

TEST_F(HTTPServers, SilentPeerTimesOut) {
    NEED(fault, "python3");
    setenv("http_read_timeout", "1", 1);
    HTTPClient client(std::make_unique<HTTPOpener>());
    unsetenv("http_read_timeout");
    auto start = Clock::now();
    HTTPResponse response;
    EXPECT_FALSE(get(client, url("http", servers->fault, "/silent"), response));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(response.reason, "Failed to read the response");
    EXPECT_EQ(response.content, "Timed out after 1 s\n");
}

TEST_F(HTTPServers, WriteToClosedPeerFailsWithoutSignal) {
    NEED(fault, "python3");
    HTTPClient client(std::make_unique<HTTPOpener>());  // ignores SIGPIPE process-wide
    HTTPRequest request;
    request.setURL(url("http", servers->fault, "/close"));
    request.method = "PUT";
    request.body.assign(8 << 20, 'x');  // far more than the socket buffers hold
    request.headers["Content-Length"] = std::to_string(request.body.size());
    HTTPResponse response;
    HTTPAuth auth;
    EXPECT_FALSE(client.execute(request, response, auth));
}

}  // namespace
