#include <gtest/gtest.h>

#include <string>

#include "base/UrlRedaction.h"

namespace {

struct RedactionCase {
    const char* name;
    const char* input;
    const char* expected;
};

class UrlRedactionTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(UrlRedactionTest, RedactsUserinfoAndQuery) {
    EXPECT_EQ(redactUrls(GetParam().input), GetParam().expected);
}

const RedactionCase REDACTION_CASES[] = {
    {"PlainPaths", "driver -t 8 -i in.bam --algo ReadWriter out.bam",
     "driver -t 8 -i in.bam --algo ReadWriter out.bam"},
    {"UrlWithoutSecrets", "-i https://host.example/data/in.bam -r ref.fa",
     "-i https://host.example/data/in.bam -r ref.fa"},
    {"Userinfo", "-i https://user:pass@host.example/in.bam x", "-i https://<redacted>@host.example/in.bam x"},
    {"AtInUserinfoKeepsHost", "http://a@b:c@host/x", "http://<redacted>@host/x"},
    {"AtInPathIsNoUserinfo", "s3://bucket/dir@2/in.bam", "s3://bucket/dir@2/in.bam"},
    {"QueryString", "-i https://host/in.bam?X-Amz-Signature=abc&X-Amz-Credential=k out.bam",
     "-i https://host/in.bam?<redacted> out.bam"},
    {"QueryKeepsFragment", "https://host/p?token=1#frag", "https://host/p?<redacted>#frag"},
    {"BothInOneUrl", "oss://id:key@bucket/o.bam?sig=1", "oss://<redacted>@bucket/o.bam?<redacted>"},
    {"QueryOnAuthority", "http://u:p@host?x=1", "http://<redacted>@host?<redacted>"},
    {"InsideOptionValue", "--input=https://u:p@h/a.bam", "--input=https://<redacted>@h/a.bam"},
    {"TwoUrls", "http://u:p@a/x?q https://b/y?r", "http://<redacted>@a/x?<redacted> https://b/y?<redacted>"},
    {"NoScheme", "weird ://u:p@x?y", "weird ://u:p@x?y"},
    {"QuestionMarkOutsideUrl", "file?.bam", "file?.bam"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, UrlRedactionTest, ::testing::ValuesIn(REDACTION_CASES),
                         [](const ::testing::TestParamInfo<RedactionCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
