// AWS Signature Version 4: the published test-suite requests (keys
// AKIDEXAMPLE, region us-east-1, service "service", 20150830T123600Z) and
// the in-place signing of object-store requests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/remote/AwsAuth.h"
#include "base/remote/AwsSigner.h"

namespace {

// The empty third field is the session token. With no token, the vector requests sign only host
// and x-amz-date.
const AwsKeys SUITE_KEYS{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
const char* SUITE_DATE = "20150830T123600Z";

// One published request and its expected result. Method, path and query vary, while headers, date,
// region and keys stay fixed in the test body, so only the final signature differs between cases.
struct VectorCase {
    const char* name;
    const char* method;
    const char* path;
    const char* query;
    const char* signature;
};

class SigV4Vectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(SigV4Vectors, MatchesPublishedSignature) {
    const VectorCase& c = GetParam();
    HTTPRequest request;
    request.method = c.method;
    request.path = c.path;
    request.query = c.query;
    request.headers["Host"] = "example.amazonaws.com";
    // The date is both a signed header and an argument to the signing call. Its first eight
    // characters, 20150830, reappear in the credential scope.
    request.headers["X-Amz-Date"] = SUITE_DATE;
    // No case carries a body, POST included, so the payload hash is the digest of the empty
    // string. Comparing the whole value also pins the scope, the signed header list and the
    // separators.
    std::string value = computeSignatureV4(request, "service", "us-east-1", SUITE_KEYS, SUITE_DATE,
                                           hexLower(sha256Digest("")));
    EXPECT_EQ(value, std::string("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                                 "SignedHeaders=host;x-amz-date, Signature=") +
                         c.signature);
}

// The paths and queries are given raw: a literal space, the UTF-8 bytes E1 88 B4, and Param2 ahead
// of Param1. Encoding and sorting must therefore happen inside the signer. The name generator
// feeds gtest, which requires unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Suite, SigV4Vectors,
    ::testing::Values(
        VectorCase{"get_vanilla", "GET", "/", "", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        VectorCase{"query_order_key_case", "GET", "/", "Param2=value2&Param1=value1",
                   "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        VectorCase{"empty_query_key", "GET", "/", "Param1=value1",
                   "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
        VectorCase{"utf8_path", "GET", "/\xe1\x88\xb4", "",
                   "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        VectorCase{"space_in_path", "GET", "/example space/", "",
                   "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
        VectorCase{"post_vanilla", "POST", "/", "", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        VectorCase{"query_unreserved", "GET", "/",
                   "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz="
                   "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz",
                   "c0e2549664ab6caf8a0e49ec520df161cca33ec1de41067db4994a4467d458ff"}),
    [](const ::testing::TestParamInfo<VectorCase>& info) { return std::string(info.param.name); });

TEST(SigV4, CanonicalFormEncodesS3KeysOnceAndSortsQuery) {
    HTTPRequest request;
    request.method = "GET";
    // The expected path is /dir/a%20b%2Bc. The existing %20 must not become %2520, and the plus is
    // a literal character of the key, so it turns into %2B and not into a space.
    request.path = "/dir/a%20b+c";  // already encoded on the wire
    // Sorting gives a, b, c. The escaped slash in a stays %2F, and the bare key c gains an equals
    // sign with an empty value.
    request.query = "b=2&a=x%2Fy&c";
    request.headers["Host"] = "bkt.s3.us-east-1.amazonaws.com";
    // The name is lower-cased and the outer blanks and tab are trimmed, but the double space
    // inside the value survives into the expected text.
    request.headers["x-AMZ-meta"] = "  two  spaces\t";
    request.headers["Content-Type"] = "text/plain";
    // Range and Connection are set here yet are missing from both the expected header lines and
    // the signed list, so the canonical form must leave them out.
    request.headers["Range"] = "bytes=0-9";
    request.headers["Connection"] = "keep-alive";
    std::string signedHeaders;
    // The payload hash argument is copied unchanged into the last line, which is why a plain word
    // works here.
    std::string text = canonicalRequestV4(request, "s3", "HASH", signedHeaders);
    EXPECT_EQ(text,
              "GET\n/dir/a%20b%2Bc\na=x%2Fy&b=2&c=\ncontent-type:text/plain\nhost:bkt.s3.us-east-1.amazonaws.com\n"
              "x-amz-meta:two  spaces\n\ncontent-type;host;x-amz-meta\nHASH");
}

TEST(SigV4, SignInPlaceCompletesHostOnceAndAddsToken) {
    HTTPRequest request;
    request.method = "get";
    request.scheme = "https";
    request.host = "bkt";
    request.path = "/k";
    // Signing rewrites the request itself: the method is upper-cased, the bare bucket host is
    // completed with service and region, and the epoch seconds 1440938160 become the same
    // timestamp as SUITE_DATE.
    signV4(request, "s3", "eu-west-1", {"AK", "SK", ""}, 1440938160, true);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.host, "bkt.s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(request.headers["Host"], request.host);
    EXPECT_EQ(request.headers["X-Amz-Date"], SUITE_DATE);
    EXPECT_EQ(request.headers["X-Amz-Content-SHA256"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(request.headers.count("X-Amz-Security-Token"), 0u);
    // The same request is signed again, as a retry would do. The host is already complete and must
    // not get the suffix twice, and the headers of the first pass, Authorization among them, are
    // still present.
    signV4(request, "s3", "eu-west-1", {"AK", "SK", "TOKEN"}, 1440938160, true);
    EXPECT_EQ(request.host, "bkt.s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(request.headers["X-Amz-Security-Token"], "TOKEN");
    // The text is anchored by its prefix and by the trailing comma, so the list must be exactly
    // these four names. The Authorization header left from the first signing must not be signed.
    EXPECT_NE(request.headers["Authorization"].find(
                  "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "),
              std::string::npos);
}

}  // namespace

namespace {

struct AwsRedirectCase {
    const char* name;
    const char* regionHeader;  // null: absent
    const char* content;
    const char* host;          // after redirect and the next signing
    // Kept apart from the host because the two can differ: in endpoint_in_domain the host moves to
    // eu-central-1 while the scope stays at us-east-1.
    const char* scopeRegion;
};

class AwsRedirect : public ::testing::TestWithParam<AwsRedirectCase> {};

TEST_P(AwsRedirect, TakesOnlyTrustedRegionsAndEndpoints) {
    const AwsRedirectCase& c = GetParam();
    setenv("AWS_ACCESS_KEY_ID", "AK", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "SK", 1);
    setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
    // The variables must be set before this construction. They are removed right after it, so the
    // later signing works from what the store has already read, and later tests in the process
    // don't inherit the values.
    AWSCredentials store(AWSCredentials::FROM_ENVIRONMENT, nullptr);
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SECRET_ACCESS_KEY");
    unsetenv("AWS_DEFAULT_REGION");
    AWSAuth auth(&store, "s3", true, "");
    HTTPRequest request;
    request.scheme = "https";
    request.host = "bkt";
    request.path = "/k";
    request.method = "GET";
    auth.sign(request);
    // This fixes the starting point. The ignored cases expect the same host at the end, which
    // would mean little if the first signing had produced something else.
    ASSERT_EQ(request.host, "bkt.s3.us-east-1.amazonaws.com");
    HTTPResponse response;
    response.status = 301;
    // A null pointer can't be assigned to a std::string, so the check is needed as well as keeping
    // the header absent.
    if (c.regionHeader) response.headers["x-amz-bucket-region"] = c.regionHeader;
    response.content = c.content;
    auth.redirect(request, response);
    // The second signing renews Authorization after the redirect, so the scope checked below
    // reflects what the redirect changed.
    auth.sign(request);
    EXPECT_EQ(request.host, c.host);
    // The slashes on both sides make the region match as a whole scope element.
    EXPECT_NE(request.headers["Authorization"].find(std::string("/") + c.scopeRegion + "/s3/aws4_request"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AwsRedirect,
    ::testing::Values(
        AwsRedirectCase{"region_header", "eu-west-1", "", "bkt.s3.eu-west-1.amazonaws.com", "eu-west-1"},
        AwsRedirectCase{"bad_region_ignored", "eu/../x", "", "bkt.s3.us-east-1.amazonaws.com", "us-east-1"},
        AwsRedirectCase{"endpoint_in_domain", nullptr, "<Error><Endpoint>bkt.s3.eu-central-1.amazonaws.com</Endpoint>",
                        "bkt.s3.eu-central-1.amazonaws.com", "us-east-1"},
        AwsRedirectCase{"foreign_endpoint_ignored", nullptr, "<Endpoint>collector.example.net</Endpoint>",
                        "bkt.s3.us-east-1.amazonaws.com", "us-east-1"}),
    [](const ::testing::TestParamInfo<AwsRedirectCase>& info) { return std::string(info.param.name); });

}  // namespace
