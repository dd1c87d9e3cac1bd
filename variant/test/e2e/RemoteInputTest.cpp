// `driver --algo ReadWriter` on remote inputs served by the loopback
// object-store mock (http and https): "http(s)://", "s3://" with the keys of
// each credential source, and "oss://" with the keys of each OSS source. The
// mock checks every S3 signature with botocore and every OSS signature with
// hmac, refusing a wrong one with 403, so a run only succeeds when all of
// its requests were signed right. Outputs must hold the local run's records,
// for BAM and (on one source of each scheme) CRAM inputs; a region run and a
// truncated file over the network end as they do locally.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/E2EFixture.h"
#include "support/ObjectStoreMock.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;
using testkit::ObjectStoreMock;
using testkit::ScopedEnvironment;
using testkit::Settings;
using testkit::TempDir;
using testkit::writeFile;

// Settings every run starts from: no proxy, no key or profile variables, no
// metadata look-ups, an empty home directory.
Settings baseSettings(const std::string& home) {
    static std::string homeText;
    homeText = home;
    Settings settings = {{"http_proxy", nullptr},
                         {"HTTP_PROXY", nullptr},
                         {"HOME", homeText.c_str()},
                         {"AWS_EC2_METADATA_DISABLED", "true"},
                         {"OSS_METADATA_DISABLED", "true"}};
    for (const char* name :
         {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_DEFAULT_REGION",
          "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3",
          "AWS_EC2_METADATA_SERVICE_ENDPOINT", "ALI_PROFILE", "OSS_ENDPOINT_URL", "OSS_METADATA_SERVICE_ENDPOINT"}) {
        settings.emplace_back(name, nullptr);
    }
    return settings;
}

struct RemoteCase {
    const char* name;
    const char* input;  // "{http}" / "{https}" stand for the mock's base URLs
    bool tls;           // needs the https mock
    // Further settings; "{http}", "{https}" and "{dir}" (the credentials
    // directory) are replaced in values.
    std::vector<std::pair<const char*, const char*>> settings;
    bool cram = false;  // also read in.cram (in place of in.bam) from there
    friend void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }
};

class RemoteInputTest : public ::testing::TestWithParam<RemoteCase> {
protected:
    static void SetUpTestSuite() {
        fixture_ = Fixture::get();
        if (!fixture_) return;
        state_ = new TempDir;
        http_ = new ObjectStoreMock(fixture_->dir, state_->path());
        // A self-signed certificate for 127.0.0.1, trusted through SSL_CERT_FILE.
        if (testkit::haveTool("openssl") &&
            testkit::runCommand("cd '" + state_->path() +
                                "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                                "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null")
                    .status == 0) {
            https_ =
                new ObjectStoreMock(fixture_->dir, state_->path(), state_->file("cert.pem"), state_->file("key.pem"));
        }
        const std::string d = state_->path();
        writeFile(d + "/config",
                  "[profile e2e]\naws_access_key_id = AKIDCONFIG\naws_secret_access_key = config secret\n"
                  "region = eu-west-1\n");
        writeFile(d + "/credentials",
                  "[default]\naws_access_key_id=AKIDCREDENTIALS\n"
                  "aws_secret_access_key=credentials+secret\naws_session_token=token-from-file\n");
        mkdir((d + "/home").c_str(), 0755);
        mkdir((d + "/osshome").c_str(), 0755);
        mkdir((d + "/osshome/.aliyun").c_str(), 0755);
        writeFile(d + "/osshome/.aliyun/config.json",
                  R"({"current": "ak", "profiles": [
                      {"name": "ak", "mode": "AK", "access_key_id": "OSSAKID", "access_key_secret": "oss-secret"},
                      {"name": "sts", "mode": "StsToken", "access_key_id": "OSSSTSID",
                       "access_key_secret": "sts+secret", "sts_token": "sts-token", "region_id": "cn-beijing"}]})");
        mkdir((d + "/badosshome").c_str(), 0755);
        mkdir((d + "/badosshome/.aliyun").c_str(), 0755);
        writeFile(d + "/badosshome/.aliyun/config.json",
                  R"({"current": "ak", "profiles": [
                      {"name": "ak", "mode": "AK", "access_key_id": "OSSAKID", "access_key_secret": "wrong"}]})");
        // The CRAM, in small containers, and a copy cut 100 bytes into the
        // data of its last container (the unplaced reads), beside the whole
        // file's index: only the unplaced reads fail, so the failure does not
        // depend on which thread gets there first.
        fixture_->shell(
            "samtools view -C -T ref.fa --output-fmt-option seqs_per_slice=300 -o in.cram in.bam && "
            "samtools index in.cram && head -c $(($(stat -c %s in.cram) - 38 - 100)) in.cram > cut.cram && "
            "cp in.cram.crai cut.cram.crai");
        localStatus_ = fixture_->driver("-t 2 -r ref.fa -i in.bam --algo ReadWriter remote_local.bam").status;
        localRecords_ = records("remote_local.bam");
        if (fixture_->driver("-t 2 -r ref.fa -i in.cram --algo ReadWriter remote_local_cram.bam").status != 0)
            localStatus_ = -1;
        localCramRecords_ = records("remote_local_cram.bam");
    }
    static void TearDownTestSuite() {
        delete https_;
        delete http_;
        delete state_;
        https_ = http_ = nullptr;
        state_ = nullptr;
    }
    void SetUp() override {
        if (!fixture_) FAIL() << "samtools missing";
        ASSERT_TRUE(http_->ready()) << http_->failure();
        ASSERT_EQ(localStatus_, 0);
    }

    // The input's format, as RemoteCase::input names the BAM.
    static std::string inputOf(const RemoteCase& c, bool cram) {
        std::string input = expand(c.input);
        return cram ? input.substr(0, input.size() - 4) + ".cram" : input;
    }
    static std::string records(const std::string& bam) {
        return fixture_->shell("samtools view " + bam +
                               " > remote_records.txt; wc -l < remote_records.txt; "
                               "md5sum < remote_records.txt");
    }
    static std::string expand(std::string text) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{http}", http_->url("")},
                                         {"{https}", https_ ? https_->url("") : "https://127.0.0.1:1/"},
                                         {"{dir}", state_->path()}}) {
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        }
        return text;
    }

    static const Fixture* fixture_;
    static TempDir* state_;
    static ObjectStoreMock* http_;
    static ObjectStoreMock* https_;
    static int localStatus_;
    static std::string localRecords_;
    static std::string localCramRecords_;
};

const Fixture* RemoteInputTest::fixture_ = nullptr;
TempDir* RemoteInputTest::state_ = nullptr;
ObjectStoreMock* RemoteInputTest::http_ = nullptr;
ObjectStoreMock* RemoteInputTest::https_ = nullptr;
int RemoteInputTest::localStatus_ = -1;
std::string RemoteInputTest::localRecords_;
std::string RemoteInputTest::localCramRecords_;

TEST_P(RemoteInputTest, GivesTheLocalRecords) {
    const RemoteCase& c = GetParam();
    if (c.tls && !https_) FAIL() << "no https mock (openssl missing)";
    if (c.tls) {
        ASSERT_TRUE(https_->ready()) << https_->failure();
    }
    ScopedEnvironment base(baseSettings(state_->file("home")));
    std::vector<std::string> values;
    for (const auto& setting : c.settings) values.push_back(setting.second ? expand(setting.second) : "");
    Settings settings;
    for (size_t i = 0; i < c.settings.size(); ++i) {
        settings.emplace_back(c.settings[i].first, c.settings[i].second ? values[i].c_str() : nullptr);
    }
    const std::string certFile = state_->file("cert.pem");
    settings.emplace_back("SSL_CERT_FILE", certFile.c_str());
    ScopedEnvironment scoped(settings);
    for (bool cram : {false, true}) {
        if (cram && !c.cram) continue;
        SCOPED_TRACE(cram ? "cram" : "bam");
        http_->takeLog();
        if (https_) https_->takeLog();
        const std::string out = std::string("remote_") + c.name + (cram ? "_cram" : "") + ".bam";
        const DriverRun run = fixture_->driver("-t 2 -r ref.fa -i " + inputOf(c, cram) + " --algo ReadWriter " + out);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(records(out), cram ? localCramRecords_ : localRecords_);
        // The input (and a CRAM's index) was read in ranges from the mock
        // that the case names.
        const std::string log = c.tls ? https_->takeLog() : http_->takeLog();
        EXPECT_NE(log.find(" bytes=0-"), std::string::npos) << log;
        if (cram) {
            EXPECT_NE(log.find("in.cram.crai bytes=0-"), std::string::npos) << log;
        }
    }
}

const char* ENV_KEYS_ID = "AKIDENVIRONMENT";
const char* ENV_KEYS_SECRET = "environment/secret";

INSTANTIATE_TEST_SUITE_P(
    Sources, RemoteInputTest,
    ::testing::Values(
        RemoteCase{"http", "{http}plain/in.bam", false, {}, true},
        RemoteCase{"https", "{https}plain/in.bam", true, {}, true},
        RemoteCase{"s3_environment",
                   "s3://bkt/in.bam",
                   false,
                   {{"AWS_ENDPOINT_URL", "{http}"},
                    {"AWS_ACCESS_KEY_ID", ENV_KEYS_ID},
                    {"AWS_SECRET_ACCESS_KEY", ENV_KEYS_SECRET}},
                   true},
        RemoteCase{"s3_config_profile",
                   "s3://bkt/in.bam",
                   false,
                   {{"AWS_ENDPOINT_URL", "{http}"}, {"AWS_CONFIG_FILE", "{dir}/config"}, {"AWS_PROFILE", "e2e"}}},
        RemoteCase{"s3_shared_credentials",
                   "s3://bkt/in.bam",
                   false,
                   {{"AWS_ENDPOINT_URL", "{http}"}, {"AWS_SHARED_CREDENTIALS_FILE", "{dir}/credentials"}}},
        RemoteCase{"s3_metadata",
                   "s3://bkt/in.bam",
                   false,
                   {{"AWS_ENDPOINT_URL", "{http}"},
                    {"AWS_EC2_METADATA_DISABLED", nullptr},
                    {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "{http}"}}},
        // The bucket of another region: every request after the first
        // answer is signed for the bucket's region.
        RemoteCase{"s3_other_region",
                   "s3://eubkt/in.bam",
                   false,
                   {{"AWS_ENDPOINT_URL", "{http}"},
                    {"AWS_ACCESS_KEY_ID", ENV_KEYS_ID},
                    {"AWS_SECRET_ACCESS_KEY", ENV_KEYS_SECRET}}},
        RemoteCase{"s3_https",
                   "s3://bkt/in.bam",
                   true,
                   {{"AWS_ENDPOINT_URL_S3", "{https}"},
                    {"AWS_ACCESS_KEY_ID", ENV_KEYS_ID},
                    {"AWS_SECRET_ACCESS_KEY", ENV_KEYS_SECRET}}},
        RemoteCase{"oss_profile",
                   "oss://ossbkt/in.bam",
                   false,
                   {{"OSS_ENDPOINT_URL", "{http}"}, {"HOME", "{dir}/osshome"}},
                   true},
        RemoteCase{"oss_named_profile",
                   "oss://ossbkt/in.bam",
                   false,
                   {{"OSS_ENDPOINT_URL", "{http}"}, {"HOME", "{dir}/osshome"}, {"ALI_PROFILE", "sts"}}},
        RemoteCase{"oss_metadata",
                   "oss://ossbkt/in.bam",
                   false,
                   {{"OSS_ENDPOINT_URL", "{http}"},
                    {"OSS_METADATA_DISABLED", nullptr},
                    {"OSS_METADATA_SERVICE_ENDPOINT", "{http}"}}},
        RemoteCase{
            "oss_https", "oss://ossbkt/in.bam", true, {{"OSS_ENDPOINT_URL", "{https}"}, {"HOME", "{dir}/osshome"}}}),
    [](const ::testing::TestParamInfo<RemoteCase>& info) { return std::string(info.param.name); });

// A region run over https reads the CRAM's index and the containers it
// names from the server, and gives the local region run's records.
TEST_F(RemoteInputTest, CramRegionRunGivesTheLocalRecords) {
    if (!https_) FAIL() << "no https mock (openssl missing)";
    ASSERT_TRUE(https_->ready()) << https_->failure();
    ScopedEnvironment base(baseSettings(state_->file("home")));
    const std::string certFile = state_->file("cert.pem");
    ScopedEnvironment trust(Settings{{"SSL_CERT_FILE", certFile.c_str()}});
    const std::string region = " --interval targets.bed --algo ReadWriter ";
    ASSERT_EQ(fixture_->driver("-t 2 -r ref.fa -i in.cram" + region + "remote_region_local.bam").status, 0);
    const std::string expected = records("remote_region_local.bam");
    ASSERT_NE(expected.substr(0, 2), "0\n");
    ASSERT_NE(expected, localCramRecords_);
    const DriverRun run =
        fixture_->driver("-t 2 -r ref.fa -i " + https_->url("plain/in.cram") + region + "remote_region.bam");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(records("remote_region.bam"), expected);
}

// A CRAM cut short on the server fails as the local copy does, with the
// same message (its thread number aside) and the same outputs left behind.
TEST_F(RemoteInputTest, TruncatedCramFailsAsLocally) {
    ScopedEnvironment base(baseSettings(state_->file("home")));
    auto failure = [](const DriverRun& run, const std::string& input) {
        for (std::string line : run.errLines()) {
            if (line.rfind("Error: ", 0) != 0) continue;
            for (size_t at; (at = line.find(input)) != std::string::npos;) line.replace(at, input.size(), "INPUT");
            return std::regex_replace(line, std::regex("^Error: [0-9]+ "), "Error: ");
        }
        return std::string("no error line:\n") + run.err;
    };
    auto left = [](const std::string& out) {
        return fixture_->shell("ls " + out + "* 2>/dev/null | sed 's/^[^.]*//'");
    };
    const DriverRun local = fixture_->driver("-t 2 -r ref.fa -i cut.cram --algo ReadWriter remote_cut_local.bam");
    ASSERT_NE(local.status, 0);
    const std::string expected = failure(local, "cut.cram");
    EXPECT_NE(expected.find("Failed to read INPUT: corrupted or truncated"), std::string::npos) << expected;
    const std::string input = http_->url("plain/cut.cram");
    const DriverRun run = fixture_->driver("-t 2 -r ref.fa -i " + input + " --algo ReadWriter remote_cut.bam");
    EXPECT_EQ(run.status, local.status);
    EXPECT_EQ(failure(run, input), expected);
    EXPECT_EQ(left("remote_cut_local."), "");
    EXPECT_EQ(left("remote_cut."), "");
    // The failure is raised on a walker: a URL's credentials never reach
    // its message.
    const std::string secret = "topsecret";
    std::string signedInput = input;
    signedInput.insert(signedInput.find("://") + 3, "user:" + secret + "@");
    const DriverRun signedRun =
        fixture_->driver("-t 2 -r ref.fa -i '" + signedInput + "' --algo ReadWriter remote_cut.bam");
    EXPECT_NE(signedRun.status, 0);
    EXPECT_NE(signedRun.err.find("corrupted or truncated"), std::string::npos) << signedRun.err;
    EXPECT_EQ(signedRun.err.find(secret), std::string::npos) << signedRun.err;
}

// A wrong secret is refused by the store's check, and the run fails
// without leaving an output.
TEST_F(RemoteInputTest, WrongKeysFailTheRun) {
    ScopedEnvironment base(baseSettings(state_->file("home")));
    const std::string endpoint = http_->url("");
    const std::string badHome = state_->file("badosshome");
    ScopedEnvironment keys({{"AWS_ENDPOINT_URL", endpoint.c_str()},
                            {"AWS_ACCESS_KEY_ID", ENV_KEYS_ID},
                            {"AWS_SECRET_ACCESS_KEY", "wrong"},
                            {"OSS_ENDPOINT_URL", endpoint.c_str()},
                            {"HOME", badHome.c_str()}});
    for (const char* input : {"s3://bkt/in.bam", "oss://ossbkt/in.bam"}) {
        SCOPED_TRACE(input);
        const DriverRun run =
            fixture_->driver(std::string("-t 2 -r ref.fa -i ") + input + " --algo ReadWriter remote_wrong.bam");
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("SignatureDoesNotMatch"), std::string::npos) << run.err;
        EXPECT_EQ(fixture_->shell("test -e remote_wrong.bam && echo left || echo none"), "none\n");
    }
}

}  // namespace
