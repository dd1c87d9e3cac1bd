// The OSS header signature: the string to sign (checked through the
// Authorization value) and the headers signOSS sets and removes, one
// signature checked against Python's hmac, and the hosts a store answer may
// redirect to.
#include <gtest/gtest.h>

#include <string>

#include "base/remote/AwsAuth.h"
#include "base/remote/OssSigner.h"

namespace {

const OssKeys KEYS{"OSSKEY", "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", ""};
const time_t NOW = 1132253398;  // Thu, 17 Nov 2005 18:49:58 GMT
// The text that signOSS writes into the Date header for NOW. BASE below is built from it too, so
// NOW and DATE have to change together.
const char* DATE = "Thu, 17 Nov 2005 18:49:58 GMT";

// Leaves the query, body and headers for the test to fill in. In the tests without path style,
// `host` is either the bare bucket name or a host that is already completed.
HTTPRequest objectRequest(const std::string& host, const std::string& path) {
    HTTPRequest request;
    request.method = "GET";
    request.scheme = "https";
    request.host = host;
    request.path = path;
    return request;
}

std::string header(const HTTPRequest& request, const char* name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? "<none>" : it->second;
}

TEST(OssSigner, SignatureMatchesAnIndependentHmac) {
    // The value was computed with Python's hmac and base64 over the same text.
    HTTPRequest request = objectRequest("bkt", "/dir/a%20b.bam");
    // The leading spaces are part of the signed text: values are not trimmed before signing, so
    // trimming them would change the signature expected below.
    request.headers["x-oss-meta-a"] = "  spaced";
    // Without path style the bare bucket becomes a full host: "bkt" plus service "oss" and region
    // "cn-hangzhou" gives bkt.oss-cn-hangzhou.aliyuncs.com, in both request.host and the Host
    // header.
    signOSS(request, "oss", "cn-hangzhou", KEYS, NOW, false);
    EXPECT_EQ(header(request, "Authorization"), "OSS OSSKEY:Hgrba6Pe2ajillX8borYycdA2W0=");
    EXPECT_EQ(header(request, "Date"), DATE);
    EXPECT_EQ(request.host, "bkt.oss-cn-hangzhou.aliyuncs.com");
    EXPECT_EQ(header(request, "Host"), "bkt.oss-cn-hangzhou.aliyuncs.com");
}

struct SignCase {
    const char* name;
    const char* method;
    const char* host;
    const char* path;
    const char* query;
    const char* body;
    const char* token;
    bool pathStyle;
    const char* expectedHost;
    // Never compared directly: the test signs this text itself and compares the two Authorization
    // values.
    std::string stringToSign;  // after signing
};

class OssSigning : public ::testing::TestWithParam<SignCase> {};

TEST_P(OssSigning, BuildsTheStringToSign) {
    const SignCase& c = GetParam();
    HTTPRequest request = objectRequest(c.host, c.path);
    request.method = c.method;
    request.query = c.query;
    request.body = c.body;
    // Values left from an earlier signing. signOSS must replace them, or remove them when the
    // request has no body or the keys have no token; otherwise they would be sent and signed.
    request.headers["Content-MD5"] = "stale";
    request.headers["X-OSS-Security-Token"] = "stale";
    // Names are signed in lower case, but their order is the byte order of the names as set here:
    // "X-Oss-B" comes before "x-oss-a" because 'X' is below 'x'. STORE expects that order.
    request.headers["X-Oss-B"] = "upper";
    request.headers["x-oss-a"] = " lower ";
    request.headers["Range"] = "bytes=0-9";
    OssKeys keys = KEYS;
    keys.securityToken = c.token;
    signOSS(request, "oss", "eu-central-1", keys, NOW, c.pathStyle);
    EXPECT_EQ(request.host, c.expectedHost);
    // The digest belongs to the body "payload", the one non-empty body in the table. A case with
    // another body needs its own digest here.
    EXPECT_EQ(header(request, "Content-MD5"), *c.body ? "Mhw89IbtUJFk7eweGYH+yA==" : "<none>");
    EXPECT_EQ(header(request, "Range"), "bytes=0-9");
    // A mismatch shows two different signatures, not which line of the text differs.
    // hmacSha1Base64 itself is held to a known value by SignatureMatchesAnIndependentHmac.
    EXPECT_EQ(header(request, "Authorization"), "OSS OSSKEY:" + hmacSha1Base64(KEYS.accessKeySecret, c.stringToSign));
    EXPECT_EQ(header(request, "X-OSS-Security-Token"), *c.token ? c.token : "<none>");
    // Signing again keeps the host and the resource.
    HTTPRequest again = request;
    signOSS(again, "oss", "eu-central-1", keys, NOW, c.pathStyle);
    EXPECT_EQ(again.host, request.host);
    EXPECT_EQ(header(again, "Authorization"), header(request, "Authorization"));
}

// The leading line break ends the empty Content-Type line. After "GET\n\n" the text therefore
// reads: method, empty digest, empty type, date.
const std::string BASE = std::string("\n") + DATE + "\n";
const std::string STORE = "x-oss-b:upper\nx-oss-a: lower \n";
// The method is signed in upper case even when given as "get". In sorted_query, "b=2&a=1&a=3&c"
// becomes "a=1&b=2&c=": sorted by name, the first of two equal names kept, and "=" added where
// there is no value. The path is signed decoded, so "/%20k" gives "/bkt/ k". In path style the
// path already starts with the bucket, so nothing is put before it. Range is in no expected text,
// as it is not signed.
const SignCase SIGN_CASES[] = {
    // An empty body drops Content-MD5 and Content-Type: two empty lines.
    {"empty_body", "get", "bkt", "/k", "", "", "", false, "bkt.oss-eu-central-1.aliyuncs.com",
     "GET\n\n" + BASE + STORE + "/bkt/k"},
    {"body_digest", "PUT", "bkt", "/k", "", "payload", "", false, "bkt.oss-eu-central-1.aliyuncs.com",
     "PUT\nMhw89IbtUJFk7eweGYH+yA==\n" + BASE + STORE + "/bkt/k"},
    {"token", "GET", "bkt", "/k", "", "", "tok", false, "bkt.oss-eu-central-1.aliyuncs.com",
     "GET\n\n" + BASE + "x-oss-security-token:tok\n" + STORE + "/bkt/k"},
    // A completed host keeps its name; the bucket is its first label.
    {"completed_host", "GET", "bkt.oss-us-west-1.aliyuncs.com", "", "", "", "", false, "bkt.oss-us-west-1.aliyuncs.com",
     "GET\n\n" + BASE + STORE + "/bkt/"},
    {"sorted_query", "GET", "bkt", "/k", "b=2&a=1&a=3&c", "", "", false, "bkt.oss-eu-central-1.aliyuncs.com",
     "GET\n\n" + BASE + STORE + "/bkt/k?a=1&b=2&c="},
    {"encoded_key", "GET", "bkt", "/%20k", "", "", "", false, "bkt.oss-eu-central-1.aliyuncs.com",
     "GET\n\n" + BASE + STORE + "/bkt/ k"},
    {"path_style", "GET", "127.0.0.1", "/bkt/k", "", "", "", true, "127.0.0.1", "GET\n\n" + BASE + STORE + "/bkt/k"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OssSigning, ::testing::ValuesIn(SIGN_CASES),
                         [](const ::testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

TEST(OssSigner, BodyCreatesAnEmptyContentType) {
    HTTPRequest request = objectRequest("bkt", "/k");
    request.body = "payload";
    signOSS(request, "oss", "cn-hangzhou", KEYS, NOW, false);
    EXPECT_EQ(header(request, "Content-Type"), "");
    EXPECT_EQ(header(request, "Content-MD5"), "Mhw89IbtUJFk7eweGYH+yA==");
}

struct HostCase {
    const char* name;
    const char* host;
    // True when hosts below the store's domain are acceptable; false when just the exact endpoint
    // is.
    bool underDomain;
    bool allowed;
};

class StoreHosts : public ::testing::TestWithParam<HostCase> {};

// Hosts a store's answer may redirect a signed request to.
TEST_P(StoreHosts, OnlyTheStoreDomainOrTheEndpoint) {
    const HostCase& c = GetParam();
    EXPECT_EQ(storeHostAllowed(c.host, OSS_DOMAIN_SUFFIX, c.underDomain, "127.0.0.1"), c.allowed);
}

// Ending in the suffix is not enough: with_user and with_path both end in ".aliyuncs.com" and are
// still refused, as is the suffix with nothing before it. with_port fails because ":80" follows
// the suffix.
const HostCase HOST_CASES[] = {
    {"regional", "bkt.oss-cn-beijing.aliyuncs.com", true, true},
    {"other_domain", "bkt.oss-cn-beijing.aliyuncs.com.example", true, false},
    {"suffix_only", ".aliyuncs.com", true, false},
    {"with_port", "bkt.aliyuncs.com:80", true, false},
    {"with_user", "a@bkt.aliyuncs.com", true, false},
    {"with_path", "evil/x.aliyuncs.com", true, false},
    {"endpoint", "127.0.0.1", false, true},
    {"not_endpoint", "localhost", false, false},
    {"domain_without_completion", "bkt.oss-cn-beijing.aliyuncs.com", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoreHosts, ::testing::ValuesIn(HOST_CASES),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

}  // namespace
