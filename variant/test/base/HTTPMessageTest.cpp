#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <string>
#include <vector>

#include "base/remote/HTTPMessage.h"
#include "base/remote/HTTPProxy.h"

namespace {

struct URLCase {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* user;
    const char* password;
    const char* path;
    const char* query;
};

TEST(ParseURL, SplitsEveryPart) {
    const URLCase cases[] = {
        {"http://srv:8080/a/b?x=1&y=2", "http", "srv", "8080", "", "", "/a/b", "x=1&y=2"},
        {"https://me:p:w@srv:8080/a/b?x=1", "https", "srv", "8080", "me", "p:w", "/a/b", "x=1"},
        {"http://me@srv/a", "http", "srv", "", "me", "", "/a", ""},
        {"srv/a", "", "srv", "", "", "", "/a", ""},
        {"https://srv", "https", "srv", "", "", "", "", ""},
        {"http://[::1]:80/", "http", "[", ":1]:80", "", "", "/", ""},
        {"http://srv/a?b?c", "http", "srv", "", "", "", "/a", "b?c"},
    };
    for (const URLCase& c : cases) {
        SCOPED_TRACE(c.url);
        HTTPRequest r;
        r.method = "HEAD";
        r.setURL(c.url);
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.scheme, c.scheme);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.user, c.user);
        EXPECT_EQ(r.password, c.password);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.query, c.query);
    }
}

std::string memoryText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

TEST(WriteRequest, ExactBytes) {
    HTTPRequest r;
    r.setURL("http://srv/a/b?x=1");
    r.headers["Range"] = "bytes=0-9";
    r.headers["Host"] = "srv";
    r.headers["Connection"] = "keep-alive";
    r.headers["x-lower"] = "1";
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_TRUE(writeRequest(bio, r));
    EXPECT_EQ(memoryText(bio),
              "GET /a/b?x=1 HTTP/1.1\r\nConnection: keep-alive\r\nHost: srv\r\nRange: bytes=0-9\r\n"
              "x-lower: 1\r\n\r\n");
    BIO_free(bio);

    HTTPRequest post;
    post.method = "PUT";
    post.path = "/p";
    post.headers["Content-Length"] = "3";
    post.body = "abc";
    bio = BIO_new(BIO_s_mem());
    ASSERT_TRUE(writeRequest(bio, post));
    EXPECT_EQ(memoryText(bio), "PUT /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    BIO_free(bio);
}

struct ResponseCase {
    const char* name;
    std::string text;
    bool headOnly;
    bool ok;
    int version;
    int status;
    const char* reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content;
};

class ReadResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ReadResponse, Parses) {
    const ResponseCase& c = GetParam();
    BIO* bio = BIO_new_mem_buf(c.text.data(), static_cast<int>(c.text.size()));
    BIO_set_mem_eof_return(bio, 0);
    HTTPResponse r;
    EXPECT_EQ(readResponse(bio, r, c.headOnly), c.ok);
    if (c.ok) {
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason, c.reason);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(r.headers[name], value) << name;
        EXPECT_EQ(r.content, c.content);
    }
    BIO_free(bio);
}

const std::string LONG_VALUE(3000, 'v');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadResponse,
    ::testing::Values(
        ResponseCase{"Basic",
                     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA",
                     false,
                     true,
                     11,
                     200,
                     "OK",
                     {{"content-length", "5"}},
                     "hello"},
        ResponseCase{"NoReason", "HTTP/1.1 200\r\n\r\n", false, false, 0, 0, "", {}, ""},
        ResponseCase{"Http2", "HTTP/2 200 OK\r\n\r\n", false, false, 0, 0, "", {}, ""},
        ResponseCase{"EmptyReason", "HTTP/1.0 204 \r\n\r\n", false, true, 10, 204, "", {}, ""},
        ResponseCase{"Empty", "", false, false, 0, 0, "", {}, ""},
        ResponseCase{"DifferingLengths",
                     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 7\r\n\r\nhello12",
                     false,
                     false,
                     0,
                     0,
                     "",
                     {},
                     ""},
        ResponseCase{"EqualLengths",
                     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello",
                     false,
                     true,
                     11,
                     200,
                     "OK",
                     {{"content-length", "5,5"}},
                     "hello"},
        ResponseCase{"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, false, 0, 0, "", {}, ""},
        ResponseCase{"Continuation",
                     "HTTP/1.1 200 OK\r\nX-A: one\r\n  more\r\nContent-Length: 0\r\n\r\n",
                     false,
                     true,
                     11,
                     200,
                     "OK",
                     {{"x-a", "one  more"}},
                     ""},
        ResponseCase{"ContinuationFirst", "HTTP/1.1 200 OK\r\n more\r\n\r\n", false, false, 0, 0, "", {}, ""},
        ResponseCase{"NoColon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, false, 0, 0, "", {}, ""},
        ResponseCase{"DuplicateExtendsLast",
                     "HTTP/1.1 200 OK\r\nX-D: a\r\nX-E: e\r\nx-d: b\r\n\tc\r\nContent-Length: 0\r\n\r\n",
                     false,
                     true,
                     11,
                     200,
                     "OK",
                     {{"x-d", "a,b\tc"}, {"x-e", "e"}},
                     ""},
        ResponseCase{"Chunked",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: 1\r\n\r\n",
                     false,
                     true,
                     11,
                     200,
                     "OK",
                     {},
                     "hello"},
        ResponseCase{
            "ChunkedIgnoresLength",
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            false,
            true,
            11,
            200,
            "OK",
            {},
            "hello"},
        ResponseCase{"ChunkedTruncated",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
                     false,
                     false,
                     0,
                     0,
                     "",
                     {},
                     ""},
        ResponseCase{"ChunkedBadSize",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                     false,
                     false,
                     0,
                     0,
                     "",
                     {},
                     ""},
        ResponseCase{"ReadToClose", "HTTP/1.1 200 OK\r\n\r\nall of it", false, true, 11, 200, "OK", {}, "all of it"},
        ResponseCase{
            "NoBodyFor304", "HTTP/1.1 304 Not Modified\r\n\r\nnext", false, true, 11, 304, "Not Modified", {}, ""},
        ResponseCase{"Truncated", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", false, false, 0, 0, "", {}, ""},
        ResponseCase{"HeadOnly",
                     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                     true,
                     true,
                     11,
                     200,
                     "OK",
                     {{"content-length", "100"}},
                     ""},
        ResponseCase{"LongHeaderLine",
                     "HTTP/1.1 200 OK\r\nX-Long: " + LONG_VALUE + "\r\nContent-Length: 0\r\n\r\n",
                     false,
                     true,
                     11,
                     200,
                     "OK",
                     {{"x-long", LONG_VALUE}},
                     ""},
        ResponseCase{"OverlongHeaderLine",
                     "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'v') + "\r\n\r\n",
                     false,
                     false,
                     0,
                     0,
                     "",
                     {},
                     ""}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

struct RedirectCase {
    const char* location;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
};

TEST(HTTPAuthRedirect, FollowsLocation) {
    const RedirectCase cases[] = {
        {"http://alt:81/x?y", "http", "alt", "81", "/x", "y"}, {"/y", "https", "srv", "8443", "/y", ""},
        {"/y?z=2", "https", "srv", "8443", "/y", "z=2"},       {"c?d", "https", "srv", "8443", "/a/c", "d"},
        {"https://other", "https", "other", "", "/", ""},      {"http://u:p@alt/x", "http", "alt", "", "/x", ""},
    };
    for (const RedirectCase& c : cases) {
        SCOPED_TRACE(c.location);
        HTTPRequest r;
        r.setURL("https://me:pw@srv:8443/a/b?q=1");
        HTTPResponse response;
        response.headers["location"] = c.location;
        HTTPAuth().redirect(r, response);
        EXPECT_EQ(r.scheme, c.scheme);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.query, c.query);
        EXPECT_EQ(r.user, "me");  // the client, not the authenticator, drops credentials
    }
    HTTPRequest r;
    r.setURL("http://srv/a?q=1");
    HTTPAuth().redirect(r, HTTPResponse());
    EXPECT_EQ(r.path, "/a");
    EXPECT_EQ(r.query, "q=1");
}

TEST(BasicAuth, SignsOnceFromRequest) {
    HTTPRequest r;
    r.user = "Aladdin";
    r.password = "open sesame";
    BasicAuth(false).sign(r);
    EXPECT_EQ(r.headers["Authorization"], "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    BasicAuth(true).sign(r);
    EXPECT_EQ(r.headers["Proxy-Authorization"], "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    r.headers["Proxy-Authorization"] = "kept";
    BasicAuth(true).sign(r);
    EXPECT_EQ(r.headers["Proxy-Authorization"], "kept");
}

struct FailureCase {
    const char* name;
    const char* url;
    int version;  // 0: failed on this side, no status line
    int status;
    const char* reason;
    std::string content;
    std::string report;
};

// A failed exchange is told by its status line and at most one line of
// text from the body: never the request headers, never binary content, and
// URLs (the request's own and any in the body) without credentials.
TEST(DescribeFailedExchange, StatusAndOneRedactedLine) {
    const std::string longLine = "see https://user:pw@host/p?X-Amz-Signature=abc " + std::string(300, 'x');
    const FailureCase cases[] = {
        {"xml_error", "https://u:secret@srv/a?sig=1", 11, 403, "Forbidden",
         "<?xml version=\"1.0\"?>\r\n<Error><Code>AccessDenied</Code></Error>\r\nmore\r\n",
         "GET https://srv/a?<redacted>: 403 Forbidden\n<Error><Code>AccessDenied</Code></Error>\n"},
        {"blank_lines_first", "http://srv:8080/b", 11, 500, "Internal Server Error", "\n  \n\tdisk full  \n",
         "GET http://srv:8080/b: 500 Internal Server Error\ndisk full\n"},
        {"binary_body", "http://srv/x.bam", 11, 404, "Not Found", std::string("\x1f\x8b\x08\x04\0\0ok\n", 10),
         "GET http://srv/x.bam: 404 Not Found\n"},
        {"no_body", "http://srv/x.bam", 10, 503, "", "", "GET http://srv/x.bam: 503 \n"},
        {"long_line", "http://srv/y", 11, 400, "Bad Request", longLine,
         "GET http://srv/y: 400 Bad Request\nsee https://<redacted>@host/p?<redacted> " + std::string(159, 'x') +
             "...\n"},
        {"this_side", "http://srv:81/z", 0, 400, "Failed to open connection", "Failed to connect: Connection refused\n",
         "GET http://srv:81/z: Failed to open connection\nFailed to connect: Connection refused\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPRequest request;
        request.setURL(c.url);
        request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=AKID/x, Signature=feed";
        request.headers["Range"] = "bytes=0-1";
        HTTPResponse response;
        response.version = c.version;
        response.status = c.status;
        response.reason = c.reason;
        response.headers["x-amz-request-id"] = "id";
        response.content = c.content;
        EXPECT_EQ(describeFailedExchange(request, response), c.report);
    }
}

TEST(ReportFailedExchange, TellsEachFailureOnce) {
    HTTPRequest request;
    request.setURL("http://srv/once");
    HTTPResponse response;
    response.version = 11;
    response.status = 404;
    response.reason = "Not Found";
    testing::internal::CaptureStderr();
    reportFailedExchange(request, response);
    reportFailedExchange(request, response);
    response.status = 410;
    reportFailedExchange(request, response);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GET http://srv/once: 404 Not Found\nGET http://srv/once: 410 Not Found\n");
}

TEST(ParseAuthChallenges, Cases) {
    std::vector<AuthChallenge> c;
    ASSERT_TRUE(parseAuthChallenges("Negotiate, Basic realm=x", c));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].scheme, "negotiate");
    EXPECT_TRUE(c[0].params.empty());
    EXPECT_EQ(c[1].scheme, "basic");
    EXPECT_EQ(c[1].params["realm"], "x");

    ASSERT_TRUE(parseAuthChallenges("Digest realm=\"a \\\"q\\\" b\", nonce=n, realm=second, Basic realm=r", c));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].scheme, "digest");
    EXPECT_EQ(c[0].params["realm"], "a \"q\" b");
    EXPECT_EQ(c[0].params["nonce"], "n");
    EXPECT_EQ(c[1].scheme, "basic");

    for (const char* bad : {"Basic realm", "", "Basic realm=\"open", "Basic;", "Basic realm=x y", "Digest a=1 Basic"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseAuthChallenges(bad, c));
    }
}

TEST(MatchNoProxy, WholeLabels) {
    const std::vector<std::string> list = {"example", ".srv", " blank", "Other.Org"};
    const std::pair<const char*, bool> cases[] = {
        {"example", true}, {"a.example", true}, {"myexample", false},  {"a.srv", true},        {"srv", true},
        {"asrv", false},   {"blank", false},    {"x.other.org", true}, {"other.org.x", false},
    };
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(matchNoProxy(host, list), expected);
    }
    EXPECT_TRUE(matchNoProxy("anything", {"a", "*"}));
    EXPECT_FALSE(matchNoProxy("anything", {}));
}

TEST(MakeOpener, RouteFromProxyText) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "DIRECT"},
        {"srv:3128", "http://srv:3128"},
        {"http://srv", "http://srv:http"},
        {"http://u:pw@srv:3128/ignored", "http://u:<redacted>@srv:3128"},
        {"socks://u:pw@srv", "socks5://u:<redacted>@srv:socks"},
        {"socks5://srv:1080", "socks5://srv:1080"},
        {"https://srv:3128", "DIRECT"},
    };
    for (const auto& [proxy, described] : cases) {
        SCOPED_TRACE(proxy);
        EXPECT_EQ(makeOpener(proxy)->describe(), described);
    }
    testing::internal::CaptureStderr();
    makeOpener("ftp://srv");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unsupported proxy scheme \"ftp\""), std::string::npos);

    unsetenv("http_proxy");
    setenv("HTTP_PROXY", "srv:3128", 1);
    EXPECT_EQ(HTTPClient().opener().describe(), "http://srv:3128");
    setenv("http_proxy", "socks5://srv:1080", 1);
    EXPECT_EQ(HTTPClient().opener().describe(), "socks5://srv:1080");
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
}

TEST(ResolvePortNumber, NamesAndNumbers) {
    HTTPRequest r;
    r.scheme = "https";
    HTTPResponse response;
    int port = 0;
    ASSERT_TRUE(resolvePortNumber(r, response, port));
    EXPECT_EQ(port, 443);
    r.port = "8080";
    ASSERT_TRUE(resolvePortNumber(r, response, port));
    EXPECT_EQ(port, 8080);
    r.port = "nosuchservice";
    EXPECT_FALSE(resolvePortNumber(r, response, port));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.content, "Unknown port nosuchservice\n");
}

TEST(HTTPClientAttempt, RefusesUnknownSchemeAndClosedPort) {
    HTTPClient client(std::make_unique<HTTPOpener>());
    HTTPRequest r;
    r.setURL("ftp://127.0.0.1/x");
    HTTPResponse response;
    HTTPAuth auth;
    EXPECT_FALSE(client.execute(r, response, auth));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.reason, "Unknown scheme ftp");

    // A port of 127.0.0.1 that nothing listens on.
    r.setURL("http://127.0.0.1:1/x");
    EXPECT_FALSE(client.execute(r, response, auth));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.reason, "Failed to open connection");
    EXPECT_EQ(response.content, "Failed to connect: Connection refused\n");
}

}  // namespace
