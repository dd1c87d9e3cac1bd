// Remote channels against object_store_mock.py on 127.0.0.1: ranged fills,
// the length and modification time learned at open, the HEAD fallback of
// pre-signed URLs, the guards on answers that do not match the range, the
// S3 and OSS signatures (checked by the mock), the credential stores and the
// store's wrong-region answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "base/remote/AliyunCredentials.h"
#include "base/remote/AwsCredentials.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/io/HTTPFile.h"
#include "readdata/io/OpenHandle.h"
#include "support/ObjectStoreMock.h"
#include "support/TestSupport.h"

namespace {

using testkit::ObjectStoreMock;
using testkit::readFile;
using testkit::ScopedEnvironment;
using testkit::Settings;
using testkit::TempDir;
using testkit::writeFile;

std::string httpPattern(size_t n) {
    std::string data(n, 0);
    // i * 131 alone would repeat every 256 bytes. Adding i / 7 stretches the period to 7 * 256 =
    // 1792, so data served from a wrong offset shows up. A slip of one 1 MiB buffer is 585 * 1792
    // + 256 bytes and therefore differs too.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return data;
}

// Longer than two buffers of 1048576 bytes, so a full read needs three ranges.
const std::string BIG = httpPattern(2500000);
const std::string SMALL = httpPattern(1000);
const std::string NOTHING;
// Same text as readAll returns on failure. LearnsLengthOrFails also recognises this object by its
// address, so cases must point at it and not at a copy.
const std::string FAILED = "<read failed>";

// Shares one temporary directory, one mock server and one set of environment variables between the
// tests of a suite. The parameterized fixtures below inherit the static set-up, so it runs again
// for each of those suites and fills the same static pointers after the previous suite has freed
// them.
class RemoteFile : public ::testing::Test {
protected:
    // GET of `path` on the mock signed by `auth`; status 0 when no answer came.
    static HTTPResponse fetchSigned(const std::string& path, HTTPAuth& auth) {
        HTTPRequest request;
        request.setURL(server_->url(path));
        HTTPResponse response;
        if (!remoteFileClient().execute(request, response, auth)) {
            // ASSERT needs a function returning void, so the failure is recorded here and status 0
            // makes the caller's own status check fail as well.
            ADD_FAILURE() << "no answer for " << path;
            response.status = 0;
        }
        return response;
    }

    static void SetUpTestSuite() {
        // No proxies, and a mock that stops answering fails a read quickly.
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        setenv("http_read_timeout", "10", 1);
        setenv("http_connect_timeout", "5", 1);
        dir_ = new TempDir;
        writeFile(dir_->file("big"), BIG);
        writeFile(dir_->file("small"), SMALL);
        writeFile(dir_->file("empty"), "");
        // Set after the write, which would otherwise leave the current time.
        // ModificationTimeAndRedirectTarget expects this exact value from mtime().
        utimbuf times{784111777, 784111777};
        utime(dir_->file("small").c_str(), &times);
        server_ = new ObjectStoreMock(dir_->path(), dir_->path());
        // The spaces and the plus sign must travel as %20 and %2B, both in the request and in what
        // is signed, or the mock refuses the request.
        writeFile(dir_->file("dir a b+c.bin"), SMALL);
        // The store never asks a metadata service, and "s3://" goes to the mock.
        setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
        // Values inherited from the calling shell would take precedence over the files written
        // below and change the keys, region or endpoint that the tests see.
        for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                                 "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL_S3"}) {
            unsetenv(name);
        }
        // The entries use "=" with and without spaces and also ":", so opening any s3 path already
        // depends on the parser accepting all three spellings.
        writeFile(dir_->file("credentials"),
                  "[default]\naws_access_key_id = AKIDCREDENTIALS\naws_secret_access_key=credentials+secret\n"
                  "aws_session_token: token-from-file\n");
        writeFile(dir_->file("config"), "[default]\nregion = us-east-1\n");
        setenv("AWS_SHARED_CREDENTIALS_FILE", dir_->file("credentials").c_str(), 1);
        setenv("AWS_CONFIG_FILE", dir_->file("config").c_str(), 1);
        // A mock that did not start is not reported here: SetUp checks ready() before each test
        // and prints the mock's own message.
        if (server_->ready()) setenv("AWS_ENDPOINT_URL", server_->url("").c_str(), 1);
        // "oss://" goes to the mock with the keys of $HOME/.aliyun/config.json.
        mkdir(dir_->file("home").c_str(), 0755);
        // mkdir creates one level at a time, so the parent has to exist first.
        mkdir(dir_->file("home/.aliyun").c_str(), 0755);
        writeFile(dir_->file("home/.aliyun/config.json"),
                  R"({"current": "main", "profiles": [{"name": "main", "mode": "AK", "access_key_id": "OSSAKID",
                      "access_key_secret": "oss-secret", "region_id": "cn-beijing"}]})");
        // A null value leaves the variable unset. The object lives on the heap because the
        // settings must outlast this function and hold until TearDownTestSuite.
        ossEnvironment_ = new ScopedEnvironment({{"OSS_METADATA_DISABLED", "true"},
                                                 {"ALI_PROFILE", nullptr},
                                                 {"HOME", dir_->file("home").c_str()},
                                                 {"OSS_ENDPOINT_URL", server_->url("").c_str()}});
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the environment points at the mock, and the mock serves the
        // directory.
        delete ossEnvironment_;
        delete server_;
        delete dir_;
    }
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test talks to a mock that is
        // not running.
        ASSERT_TRUE(server_->ready()) << server_->failure();
        // takeLog returns the requests seen so far and empties the log; calling it here keeps the
        // requests of earlier tests out of this test's comparisons.
        server_->takeLog();
    }

    // Reads until a result of 0 or less. A negative result discards what was collected and gives
    // the marker text, so a partly read object can never pass for a complete one. `piece` must be
    // positive, since it is also the size of the buffer.
    static std::string readAll(IOHandle& channel, int64_t piece) {
        std::string out, buf(piece, 0);
        int64_t got;
        while ((got = channel.read(buf.data(), piece)) > 0) out.append(buf.data(), got);
        return got < 0 ? "<read failed>" : out;
    }

    static TempDir* dir_;
    static ObjectStoreMock* server_;
    static ScopedEnvironment* ossEnvironment_;
};

TempDir* RemoteFile::dir_ = nullptr;
ObjectStoreMock* RemoteFile::server_ = nullptr;
ScopedEnvironment* RemoteFile::ossEnvironment_ = nullptr;

TEST_F(RemoteFile, ReadsInWholeBufferRanges) {
    auto channel = openHandle(server_->url("plain/big"), "r");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->size(), 2500000);
    EXPECT_EQ(readAll(*channel, 100000), BIG);
    // 25 reads of 100000 bytes cause only three GETs, because each fill asks for 1048576 bytes.
    // The last range is cut at the length learned from HEAD: it ends at 2499999 instead of
    // 3145727.
    EXPECT_EQ(server_->takeLog(),
              "HEAD /plain/big -\n"
              "GET /plain/big bytes=0-1048575\n"
              "GET /plain/big bytes=1048576-2097151\n"
              "GET /plain/big bytes=2097152-2499999\n");
    char byte;
    // At the known end a read gives 0 without asking the server, which the empty log confirms.
    EXPECT_EQ(channel->read(&byte, 1), 0);
    EXPECT_EQ(server_->takeLog(), "");
    EXPECT_EQ(channel->close(), 0);
}

TEST_F(RemoteFile, SeekDupAndBufferSize) {
    auto channel = openHandle(server_->url("plain/big"), "r");
    ASSERT_TRUE(channel);
    char buf[10];
    ASSERT_EQ(channel->seek(2000000, SEEK_SET), 2000000);
    ASSERT_EQ(channel->read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), BIG.substr(2000000, 10));
    // Seeking exactly to the length is allowed and the next read gives 0; one byte further is
    // refused with EINVAL.
    EXPECT_EQ(channel->seek(0, SEEK_END), 2500000);
    EXPECT_EQ(channel->read(buf, 10), 0);
    EXPECT_EQ(channel->seek(1, SEEK_END), -1);
    EXPECT_EQ(channel->errorCode, EINVAL);
    // Drops the requests of the first channel, so the comparison below covers the copy alone.
    server_->takeLog();

    auto copy = channel->dup();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->set_buffer_size(4096), 0);
    ASSERT_EQ(copy->seek(100, SEEK_SET), 100);
    ASSERT_EQ(copy->read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), BIG.substr(100, 10));
    // The range starts at the seek position, not at a multiple of the buffer size: 100 + 1048576 -
    // 1 = 1048675. The seek itself sends nothing.
    EXPECT_EQ(server_->takeLog(), "GET /plain/big bytes=100-1048675\n");  // no HEAD, still 1 MiB
}

struct OpenCase {
    const char* name;
    const char* tail;
    const char* mode;
    int error;       // errno after a failed open, 0 when it opens
    int64_t length;  // when it opens
    // Compared by value after reading, but a pointer to FAILED also switches on the checks of
    // errorCode and readError. Rows with a non-zero `error` never get as far as using it.
    const std::string* contents;
    const char* readError = "";  // error_text() after a failed read
};

class RemoteOpen : public RemoteFile, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(RemoteOpen, LearnsLengthOrFails) {
    const OpenCase& c = GetParam();
    // Cleared so that a value left by an earlier call cannot pass for the one set by this open.
    errno = 0;
    auto channel = openHandle(server_->url(c.tail), c.mode);
    if (c.error) {
        EXPECT_FALSE(channel);
        EXPECT_EQ(errno, c.error);
        return;
    }
    ASSERT_TRUE(channel);
    // Checked before any read, since a channel can open with the right length and still fail
    // later, as the server_error row does with length 1000.
    EXPECT_EQ(channel->size(), c.length);
    // Pieces of 300 do not divide the 1000-byte object: the reads give 300, 300, 300 and 100
    // bytes, then 0.
    EXPECT_EQ(readAll(*channel, 300), *c.contents);
    if (c.contents == &FAILED) {
        EXPECT_EQ(channel->errorCode, EIO);
        EXPECT_STREQ(channel->error_text(), c.readError);
    }
}

// The rows with FAILED open normally and break at the first read. In range_ignored_big the
// 2500000-byte answer is larger than the 1048576-byte range asked for, while the 1000 bytes of
// range_ignored_small are exactly the range wanted. Row names become parts of test names, so they
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Mock, RemoteOpen,
    ::testing::Values(
        OpenCase{"plain", "plain/small", "r", 0, 1000, &SMALL},
        OpenCase{"empty_object", "plain/empty", "r", 0, 0, &NOTHING},
        // Without Content-Length the length comes from a byte-0 range.
        OpenCase{"no_length", "nolength/small", "r", 0, 1000, &SMALL},
        OpenCase{"no_length_empty", "nolength/empty", "r", 0, 0, &NOTHING},
        // A pre-signed GET URL refuses HEAD.
        OpenCase{"presigned", "presigned/small?sig=ok", "r", 0, 1000, &SMALL},
        OpenCase{"presigned_wrong", "presigned/small?sig=no", "r", EACCES, 0, &NOTHING},
        OpenCase{"redirect", "moved/small", "r", 0, 1000, &SMALL},
        // A whole-object 200 is fine for a read from byte 0 into one buffer.
        OpenCase{"range_ignored_small", "ignorerange/small", "r", 0, 1000, &SMALL},
        OpenCase{"range_ignored_big", "ignorerange/big", "r", 0, 2500000, &FAILED, "server ignores byte ranges"},
        OpenCase{"range_mismatch", "badrange/small", "r", 0, 1000, &FAILED, "server answered another byte range"},
        OpenCase{"server_error", "broken/small", "r", 0, 1000, &FAILED, "HTTP 500 Internal Server Error"},
        OpenCase{"missing", "plain/none", "r", ENOENT, 0, &NOTHING},
        OpenCase{"forbidden", "forbidden/small", "r", EACCES, 0, &NOTHING},
        OpenCase{"write_mode", "plain/small", "w", EROFS, 0, &NOTHING}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteFile, ModificationTimeAndRedirectTarget) {
    auto channel = openHandle(server_->url("moved/small"), "r");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->mtime(), 784111777);
    char buf[4];
    // Four bytes are wanted, yet the request below covers 0-999: a fill asks for a full buffer or
    // for everything up to the end of the object.
    ASSERT_EQ(channel->read(buf, 4), 4);
    // Range reads go to the target the HEAD was redirected to.
    EXPECT_EQ(server_->takeLog(), "HEAD /moved/small -\nHEAD /plain/small -\nGET /plain/small bytes=0-999\n");
    // The channel was opened for reading, so flush has nothing to write to and reports EBADF.
    EXPECT_EQ(channel->flush(), -1);
    EXPECT_EQ(channel->errorCode, EBADF);
}

TEST_F(RemoteFile, S3PathsAreSignedAndReadPathStyle) {
    auto channel = openHandle("s3://bkt/dir a b+c.bin", "r");
    ASSERT_TRUE(channel) << strerror(errno);
    EXPECT_EQ(readAll(*channel, 300), SMALL);
    EXPECT_EQ(server_->takeLog(), "HEAD /bkt/dir%20a%20b%2Bc.bin -\nGET /bkt/dir%20a%20b%2Bc.bin bytes=0-999\n");
    auto copy = channel->dup();
    // The copy has its own position; 990 + 10 reaches exactly the end of the 1000 bytes.
    ASSERT_EQ(copy->seek(990, SEEK_SET), 990);
    char buf[10];
    ASSERT_EQ(copy->read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), SMALL.substr(990));
    // A key the store does not hold, and paths that are not bucket and key.
    errno = 0;
    EXPECT_FALSE(openHandle("s3://bkt/none", "r"));
    EXPECT_EQ(errno, ENOENT);
    // Removes the request for the absent key. The empty log checked after the loop then proves
    // that none of the malformed paths reached the server.
    server_->takeLog();
    // In turn: no key, a port, a query and a user name. Each is refused while the path is parsed,
    // with the same ENOENT as an absent key.
    for (const char* path : {"s3://bkt", "s3://bkt:99/k", "s3://bkt/k?x", "s3://user@bkt/k"}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_FALSE(openHandle(path, "r"));
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(server_->takeLog(), "");
}

// One arrangement of profile, environment and files, followed by the keys, token and region the
// store must settle on. A null profile or region means that the variable is unset.
struct StoreCase {
    const char* name;
    const char* profile;   // AWS_PROFILE
    bool environmentKeys;  // AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY set
    const char* region;    // AWS_DEFAULT_REGION
    const char* keyId;     // expected
    const char* token;
    const char* expectedRegion;
    // True when credentialsPath() should be non-empty. That holds for keys from the credentials
    // file, but not for keys from the config file or the environment.
    bool reloadsFromFile;
};

class CredentialSources : public RemoteFile, public ::testing::WithParamInterface<StoreCase> {};

// Each source's keys sign a request that the botocore check accepts.
TEST_P(CredentialSources, KeysSignAcceptedRequests) {
    const StoreCase& c = GetParam();
    // The region ahead of the first section belongs to no profile and must not show up in the
    // result. The blanks inside "[ other ]" are not part of the name.
    writeFile(dir_->file("profiles-credentials"),
              "region = ignored-before-any-section\n"
              "[ other ]\naws_access_key_id=AKIDCREDENTIALS\naws_secret_access_key = credentials+secret\n"
              "aws_session_token = token-from-file\n");
    // The config file writes "[profile other]" where the credentials file has just the name. The
    // secret of configonly contains a blank, so its request is only accepted when the value is
    // kept whole.
    writeFile(dir_->file("profiles-config"),
              "# comment\n[profile other]\nregion = eu-west-2\n"
              "[profile configonly]\naws_access_key_id=AKIDCONFIG\naws_secret_access_key=config secret\n"
              "region: ap-south-1\n");
    ScopedEnvironment env({{"AWS_SHARED_CREDENTIALS_FILE", dir_->file("profiles-credentials").c_str()},
                           {"AWS_CONFIG_FILE", dir_->file("profiles-config").c_str()},
                           {"AWS_PROFILE", c.profile},
                           {"AWS_ACCESS_KEY_ID", c.environmentKeys ? "AKIDENVIRONMENT" : nullptr},
                           {"AWS_SECRET_ACCESS_KEY", c.environmentKeys ? "environment/secret" : nullptr},
                           {"AWS_DEFAULT_REGION", c.region}});
    AWSCredentials store(AWSCredentials::FROM_FILES | AWSCredentials::FROM_ENVIRONMENT, nullptr);
    AwsKeys keys = store.keys();
    EXPECT_EQ(keys.accessKeyId, c.keyId);
    EXPECT_EQ(keys.sessionToken, c.token);
    EXPECT_EQ(store.region(), c.expectedRegion);
    EXPECT_EQ(store.credentialsPath().empty(), !c.reloadsFromFile);
    // Must succeed for all sources, including those without a file to read again.
    EXPECT_TRUE(store.refresh());

    // The store is passed by address and has to outlive the signer, hence the order of
    // declaration. The request below carries the bucket in its path; the virtual-hosted variant is
    // tried in WrongRegionAnswersAreFollowed.
    AWSAuth auth(&store, "s3", false, "127.0.0.1");
    HTTPResponse response = fetchSigned("bkt/small", auth);
    EXPECT_EQ(response.status, 200) << response.content;
    EXPECT_EQ(response.content, SMALL);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CredentialSources,
    ::testing::Values(
        StoreCase{"credentials_file", "other", false, nullptr, "AKIDCREDENTIALS", "token-from-file", "eu-west-2", true},
        StoreCase{"config_file", "configonly", false, nullptr, "AKIDCONFIG", "", "ap-south-1", false},
        // The environment overrides the files, its missing token clearing theirs.
        StoreCase{"environment", "other", true, "us-west-1", "AKIDENVIRONMENT", "", "us-west-1", false}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteFile, CredentialStoreFailures) {
    // A credentials file named by the variable but absent is an error that names both, not a
    // source that is passed over.
    ScopedEnvironment none(Settings{{"AWS_SHARED_CREDENTIALS_FILE", dir_->file("absent").c_str()}});
    EXPECT_THROW_MSG(AWSCredentials(AWSCredentials::FROM_FILES | AWSCredentials::FROM_ENVIRONMENT, nullptr),
                     RuntimeError, "Failed to load from AWS_SHARED_CREDENTIALS_FILE " + dir_->file("absent"));
    writeFile(dir_->file("nokeys"), "[default]\nregion=x\n");
    // The scopes in this test pile up and end together. Here both variables name a file that
    // exists and has a region but no keys.
    ScopedEnvironment empty({{"AWS_SHARED_CREDENTIALS_FILE", dir_->file("nokeys").c_str()},
                             {"AWS_CONFIG_FILE", dir_->file("nokeys").c_str()}});
    EXPECT_THROW_MSG(AWSCredentials(AWSCredentials::FROM_FILES | AWSCredentials::FROM_ENVIRONMENT, nullptr),
                     RuntimeError, "No aws credential configured");
    // Checked with the key-less files of `empty` still in force. The secret without its id is
    // reported as such, instead of being ignored and ending in the general message above.
    ScopedEnvironment half(Settings{{"AWS_SECRET_ACCESS_KEY", "s"}});
    EXPECT_THROW_MSG(AWSCredentials(AWSCredentials::FROM_FILES | AWSCredentials::FROM_ENVIRONMENT, nullptr),
                     RuntimeError, "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
}

TEST_F(RemoteFile, MetadataServiceSuppliesKeysAndRegion) {
    // An empty home directory, together with the two unset file variables, leaves no profile file
    // to be found, so the keys can only come from the mock's metadata answers.
    TempDir home;
    ScopedEnvironment env(Settings{{"AWS_EC2_METADATA_DISABLED", nullptr},
                                   {"AWS_EC2_METADATA_SERVICE_ENDPOINT", server_->url("").c_str()},
                                   {"AWS_SHARED_CREDENTIALS_FILE", nullptr},
                                   {"AWS_CONFIG_FILE", nullptr},
                                   {"HOME", home.path().c_str()}});
    // -1 sets all source bits, which brings in the metadata service next to the files and the
    // environment.
    AWSCredentials store(-1, nullptr);
    AwsKeys keys = store.keys();
    EXPECT_EQ(keys.accessKeyId, "AKIDMETADATA");
    EXPECT_EQ(keys.sessionToken, "metadata-token");
    EXPECT_EQ(store.region(), "eu-central-1");
    // Keys from the metadata service are marked by ".", unlike environment keys, whose path is
    // empty.
    EXPECT_EQ(store.credentialsPath(), ".");
    // Discards the metadata requests made by the constructor, so the next comparison shows what
    // refresh() alone sends.
    server_->takeLog();
    EXPECT_TRUE(store.refresh());  // valid until 2999: nothing is fetched
    EXPECT_EQ(server_->takeLog(), "");

    AWSAuth auth(&store, "s3", false, "127.0.0.1");
    HTTPResponse response = fetchSigned("bkt/small", auth);
    EXPECT_EQ(response.status, 200) << response.content;

    // A wrong secret is refused by the signature check.
    ScopedEnvironment wrong(Settings{{"AWS_ACCESS_KEY_ID", "AKIDENVIRONMENT"}, {"AWS_SECRET_ACCESS_KEY", "wrong"},
                                     {"AWS_EC2_METADATA_DISABLED", "true"}});
    // The id is the one CredentialSources uses successfully, so only the secret can cause the 403.
    // This also shows that the mock really compares signatures, which the 200 answers elsewhere
    // rely on.
    AWSCredentials bad(-1, nullptr);
    AWSAuth badAuth(&bad, "s3", false, "127.0.0.1");
    EXPECT_EQ(fetchSigned("bkt/small", badAuth).status, 403);
}

// A BAM and its index read over http give the records of the local file.
TEST_F(RemoteFile, BamWithIndexReadsLikeTheLocalFile) {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:100000\n@RG\tID:g\tSM:s\n";
    // Positions rise by 30 because samtools index needs sorted input. The last read starts at 1 +
    // 2999 * 30 = 89971 and ends at 89990, within the 100000 bases of c1.
    for (int i = 0; i < 3000; ++i) {
        sam += "r" + std::to_string(i) + "\t0\tc1\t" + std::to_string(1 + i * 30) +
               "\t60\t20M\t*\t0\t0\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\tRG:Z:g\n";
    }
    writeFile(dir_->file("in.sam"), sam);
    std::string bam = dir_->file("in.bam");
    ASSERT_EQ(testkit::runCommand("samtools view -b -o '" + bam + "' '" + dir_->file("in.sam") +
                                  "' && samtools index '" + bam + "'")
                  .status,
              0);
    // Joins the bytes and position of all records into one string for comparison. readRecord gives
    // a positive value per record, 0 at the end and a negative one on failure, so the check after
    // the loop catches a stream that stops early. The same slot is reused, which is why its bytes
    // are copied out before the next call.
    auto records = [](const std::string& path) {
        auto file = openAlignmentFile(path, nullptr, true);
        EXPECT_EQ(file->readHeader(), 0);
        std::string all;
        std::unique_ptr<BamRecord> slot;
        int64_t rc;
        while ((rc = file->readRecord(slot)) > 0) {
            all.append(reinterpret_cast<const char*>(slot->data), slot->dataLength);
            all += std::to_string(slot->pos) + ";";
        }
        EXPECT_EQ(rc, 0);
        return all;
    };
    std::string local = records(bam);
    // Two empty results would also be equal, so the local one must hold something first.
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(records(server_->url("plain/in.bam")), local);
}

TEST_F(RemoteFile, OssPathsAreSignedAndReadPathStyle) {
    auto channel = openHandle("oss://ossbkt/dir a b+c.bin", "r");
    ASSERT_TRUE(channel) << strerror(errno);
    EXPECT_EQ(readAll(*channel, 300), SMALL);
    EXPECT_EQ(server_->takeLog(),
              "HEAD /ossbkt/dir%20a%20b%2Bc.bin -\nGET /ossbkt/dir%20a%20b%2Bc.bin bytes=0-999\n");
    auto copy = channel->dup();
    ASSERT_EQ(copy->seek(995, SEEK_SET), 995);
    char buf[5];
    ASSERT_EQ(copy->read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), SMALL.substr(995));
    // The copy sends no HEAD, as it already knows the length, and its range runs from the seek
    // position to the last byte, 999.
    EXPECT_EQ(server_->takeLog(), "GET /ossbkt/dir%20a%20b%2Bc.bin bytes=995-999\n");
    errno = 0;
    EXPECT_FALSE(openHandle("oss://ossbkt/none", "r"));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // The object exists, so EROFS comes from the write mode and not from the lookup.
    EXPECT_FALSE(openHandle("oss://ossbkt/small", "w"));
    EXPECT_EQ(errno, EROFS);
    // Clears the requests made above, so the empty log after the loop shows that malformed paths
    // are refused without contacting the server.
    server_->takeLog();
    for (const char* path : {"oss://bkt", "oss://bkt:99/k", "oss://bkt/k?x", "oss://user@bkt/k"}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_FALSE(openHandle(path, "r"));
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(server_->takeLog(), "");
}

// "sts" carries an unknown key with a number as its value, which the parser has to pass over.
// "role" names no role, so the name must be asked for, while "named-role" names one for which the
// mock gives no keys.
const char* OSS_PROFILES = R"({"current": "main", "profiles": [
    {"name": "main", "mode": "AK", "access_key_id": "OSSAKID", "access_key_secret": "oss-secret",
     "region_id": "cn-beijing"},
    {"name": "sts", "mode": "StsToken", "access_key_id": "OSSSTSID", "access_key_secret": "sts+secret",
     "sts_token": "sts-token", "region_id": "eu-central-1", "extra": 3},
    {"name": "role", "mode": "EcsRamRole", "region_id": "us-west-1"},
    {"name": "named-role", "mode": "EcsRamRole", "ram_role_name": "unknown-role"},
    {"name": "odd-region", "mode": "AK", "access_key_id": "OSSAKID", "access_key_secret": "oss-secret",
     "region_id": "evil.example/x"},
    {"name": "password", "mode": "Password"}]})";

// One way for the store to find its keys. A null keyId turns a row into a refusal test, in which
// only `error` is compared and the other expected fields are left empty.
struct AliyunCase {
    const char* name;
    bool profileFile;      // $HOME/.aliyun/config.json holds OSS_PROFILES
    const char* profile;   // ALI_PROFILE
    bool metadata;         // the metadata mock is reachable
    const char* keyId;     // expected; null: the store refuses with `error`
    const char* token;
    const char* region;
    // "file" stands for the path of the profile file, which is only known once the test has made
    // its home directory; the other values are compared as they are.
    const char* reloadsFrom;  // "file", "." or ""
    const char* error;
};

class AliyunSources : public RemoteFile, public ::testing::WithParamInterface<AliyunCase> {};

// Each source's keys sign requests that the mock's hmac check accepts.
TEST_P(AliyunSources, KeysSignAcceptedRequests) {
    const AliyunCase& c = GetParam();
    TempDir home;
    // Without this file the home directory stays empty and the metadata service is the only source
    // left.
    if (c.profileFile) {
        mkdir(home.file(".aliyun").c_str(), 0755);
        writeFile(home.file(".aliyun/config.json"), OSS_PROFILES);
    }
    ScopedEnvironment env({{"HOME", home.path().c_str()},
                           {"ALI_PROFILE", c.profile},
                           {"OSS_METADATA_DISABLED", c.metadata ? nullptr : "true"},
                           {"OSS_METADATA_SERVICE_ENDPOINT", server_->url("").c_str()}});
    if (!c.keyId) {
        // The constructor itself must throw, so there is no store left to check and the test ends
        // here.
        EXPECT_THROW_MSG(AliyunCredentials(-1, nullptr), RuntimeError, c.error);
        return;
    }
    AliyunCredentials store(-1, nullptr);
    OssKeys keys = store.keys();
    EXPECT_EQ(keys.accessKeyId, c.keyId);
    EXPECT_EQ(keys.securityToken, c.token);
    EXPECT_EQ(store.region(), c.region);
    std::string reloads = c.reloadsFrom;
    // ".", as for the AWS store, marks keys that came from the metadata service.
    EXPECT_EQ(store.configPath(), reloads == "file" ? home.file(".aliyun/config.json") : reloads);
    EXPECT_TRUE(store.refresh());

    AliyunAuth auth(&store, "oss", false, "127.0.0.1");
    HTTPResponse response = fetchSigned("ossbkt/small", auth);
    EXPECT_EQ(response.status, 200) << response.content;
    EXPECT_EQ(response.content, SMALL);
}

// With metadata keys the region ends in "-internal": ram_role extends the us-west-1 of its profile
// entry, while no_file_ram_role has no profile to take a region from. An ALI_PROFILE that is not
// in the file is an error and does not fall back to "current", as unknown_profile shows.
INSTANTIATE_TEST_SUITE_P(
    Stores, AliyunSources,
    ::testing::Values(
        AliyunCase{"current_profile", true, nullptr, false, "OSSAKID", "", "cn-beijing", "file", ""},
        AliyunCase{"named_profile", true, "sts", false, "OSSSTSID", "sts-token", "eu-central-1", "file", ""},
        // The role name and its keys come from the metadata service.
        AliyunCase{"ram_role", true, "role", true, "OSSROLEID", "role-token", "us-west-1-internal", ".", ""},
        AliyunCase{"no_file_ram_role", false, nullptr, true, "OSSROLEID", "role-token", "cn-shanghai-internal", ".",
                   ""},
        // A region that is no host label is not used.
        AliyunCase{"odd_region", true, "odd-region", false, "OSSAKID", "", "cn-hangzhou", "file", ""},
        AliyunCase{"unknown_mode", true, "password", false, nullptr, "", "", "", "Unsupported auth mode Password"},
        AliyunCase{"unknown_profile", true, "nobody", false, nullptr, "", "", "", "No aliyun credential configured"},
        // A failed role answer gives no keys.
        AliyunCase{"unknown_role", true, "named-role", true, nullptr, "", "", "", "No aliyun credential configured"},
        AliyunCase{"nothing", false, nullptr, false, nullptr, "", "", "", "No aliyun credential configured"}),
    [](const ::testing::TestParamInfo<AliyunCase>& info) { return std::string(info.param.name); });

// Refresh re-reads the profile file once its recorded time is 300 s old and
// the file has changed, and only takes keys of a file mode.
TEST_F(RemoteFile, AliyunRefreshReloadsTheProfileFile) {
    TempDir home;
    mkdir(home.file(".aliyun").c_str(), 0755);
    const std::string path = home.file(".aliyun/config.json");
    // Sets the file time explicitly, so whether the file counts as changed depends on `when` and
    // not on how fast the test runs.
    auto write = [&path](const std::string& mode, const std::string& keyId, time_t when) {
        writeFile(path, R"({"current": "p", "profiles": [{"name": "p", "mode": ")" + mode +
                            R"(", "access_key_id": ")" + keyId + R"(", "access_key_secret": "s"}]})");
        utimbuf times{when, when};
        utime(path.c_str(), &times);
    };
    // An hour back, so this time and the later old + 10 and old + 20 are all well beyond the 300 s
    // limit and only a changed time decides whether the file is read.
    const time_t old = time(nullptr) - 3600;
    write("AK", "FIRST", old);
    ScopedEnvironment env(Settings{{"HOME", home.path().c_str()}});
    AliyunCredentials store(-1, nullptr);
    EXPECT_TRUE(store.refresh());  // reads the file again and records its time
    write("AK", "SECOND", old);   // unchanged time: not read
    EXPECT_TRUE(store.refresh());
    EXPECT_EQ(store.keys().accessKeyId, "FIRST");
    // Ten seconds newer than the recorded time, so the file is read again and the new key replaces
    // FIRST.
    write("StsToken", "THIRD", old + 10);
    EXPECT_TRUE(store.refresh());
    EXPECT_EQ(store.keys().accessKeyId, "THIRD");
    // The changed file is read, but its mode takes no keys from the file: refresh() reports
    // failure and the keys already held stay usable.
    write("EcsRamRole", "FOURTH", old + 20);
    EXPECT_FALSE(store.refresh());
    EXPECT_EQ(store.keys().accessKeyId, "THIRD");
}

// Sends every connection to the mock, whatever the host: the store's own
// virtual-hosted names stay on loopback.
class LoopbackOpener : public HTTPOpener {
public:
    explicit LoopbackOpener(std::string port) : port_(std::move(port)) {}
    BIO* connect(const HTTPRequest& request, HTTPResponse& response) override {
        // Works on a copy, because the caller's request must keep its real host: it is what was
        // signed and what the test compares with finalHost.
        HTTPRequest local = request;
        local.scheme = "http";
        local.host = "127.0.0.1";
        local.port = port_;
        return connectDirect(local, response);
    }

private:
    std::string port_;
};

// A bucket of another region answers 301 with x-amz-bucket-region: the next
// attempt is signed for that region (and sent to its endpoint), and so is
// every later request of the file.
TEST_F(RemoteFile, WrongRegionAnswersAreFollowed) {
    auto channel = openHandle("s3://eubkt/small", "r");
    ASSERT_TRUE(channel) << strerror(errno);
    EXPECT_EQ(readAll(*channel, 300), SMALL);
    // The second HEAD is the attempt repeated for the other region. A single GET shows that the
    // region was remembered, since a request signed for the old one would have been answered 301
    // and sent twice.
    EXPECT_EQ(server_->takeLog(), "HEAD /eubkt/small -\nHEAD /eubkt/small -\nGET /eubkt/small bytes=0-999\n");
    // An answer naming another endpoint and location is not followed.
    channel = openHandle("s3://evilbkt/small", "r");
    ASSERT_TRUE(channel) << strerror(errno);
    EXPECT_EQ(readAll(*channel, 300), SMALL);
    EXPECT_EQ(server_->takeLog(), "HEAD /evilbkt/small -\nHEAD /evilbkt/small -\nGET /evilbkt/small bytes=0-999\n");

    // Virtual-hosted names: the host goes back to the bucket and is completed
    // for the new region.
    AWSCredentials store(AWSCredentials::FROM_FILES | AWSCredentials::FROM_ENVIRONMENT, nullptr);
    // Has its own opener in place of the shared client; otherwise the amazonaws.com names below
    // would be looked up and contacted for real.
    HTTPClient client(std::make_unique<LoopbackOpener>(server_->port()));
    struct Case {
        const char* bucket;
        const char* finalHost;
    };
    for (const Case& c : {Case{"eubkt", "eubkt.s3.eu-west-3.amazonaws.com"},
                          Case{"evilbkt", "evilbkt.s3.eu-west-3.amazonaws.com"}}) {
        SCOPED_TRACE(c.bucket);
        // One signer per case, because it keeps the region it was redirected to. With a shared one
        // the second bucket would be signed for eu-west-3 at once and its log would show one GET
        // instead of two.
        AWSAuth auth(&store, "s3", true, "");
        HTTPRequest request;
        request.method = "GET";
        request.scheme = "http";
        // Only the bucket name: signing completes it to a full host for the current region, and
        // after the 301 it is completed afresh for eu-west-3.
        request.host = c.bucket;
        request.path = "/small";
        request.close = true;
        HTTPResponse response;
        ASSERT_TRUE(client.execute(request, response, auth)) << response.content;
        EXPECT_EQ(response.status, 200) << response.content;
        EXPECT_EQ(response.content, SMALL);
        // execute changes the request in place, so it now shows the host of the last attempt.
        EXPECT_EQ(request.host, c.finalHost);
        EXPECT_EQ(auth.regionOverride(), "eu-west-3");
        // The path lacks the bucket, which is in the host here: /small instead of /eubkt/small.
        EXPECT_EQ(server_->takeLog(), "GET /small -\nGET /small -\n");
    }
}

TEST(ProfileFile, SectionsKeysAndContinuations) {
    TempDir dir;
    // The wanted section appears twice with another between them; both parts must be merged and
    // the other's "a" left out. A semicolon starts a comment only at the beginning of a line.
    writeFile(dir.file("p"),
              "key0 = before\n[  wanted  ]\n; comment\nAWS_KEY=upper\na = 1 ;not a comment\nb:2\n"
              "multi =\n    line one\n    line two\n[other]\na = other\n[wanted]\nc=3\n");
    ProfileMap pairs;
    ASSERT_EQ(loadProfileSection(dir.file("p"), "wanted", pairs, nullptr), 0);
    // Each indented line adds a newline and its trimmed text to the value before it. As "multi ="
    // starts out empty, its value begins with a newline.
    EXPECT_EQ(pairs, (ProfileMap{{"AWS_KEY", "upper"}, {"a", "1 ;not a comment"}, {"b", "2"},
                                 {"multi", "\nline one\nline two"}, {"c", "3"}}));
    writeFile(dir.file("bad"), "[wanted]\na=1\nno separator\nb=2\n");
    // Emptied so that the comparison shows only what the second file adds. Pairs read before the
    // faulty line are kept and those after it are not: "a" is there, "b" is missing.
    pairs.clear();
    EXPECT_EQ(loadProfileSection(dir.file("bad"), "wanted", pairs, nullptr), -1);
    EXPECT_EQ(pairs, (ProfileMap{{"a", "1"}}));
    // With a stamp the file is not read again within 300 s of it.
    std::atomic<int64_t> stamp{time(nullptr)};
    EXPECT_EQ(loadProfileSection(dir.file("p"), "wanted", pairs, &stamp), 1);
}

// A line is read in pieces of at most 1023 characters, each handled as a
// line of its own: a rest without a separator ends the read, a rest of only
// the newline is an empty line.
TEST(ProfileFile, LongLinesAreReadInPieces) {
    // 5 + 1018 = 1023 characters, so whatever follows the value falls into the next piece.
    const std::string value(1018, 'v');  // "long=" and the value fill one piece
    struct Case {
        std::string tail;
        int result;
        ProfileMap pairs;
    };
    // In the first row the next piece is just the newline and is ignored. In the second it is "w"
    // without a separator, which ends the read before "next". In the third "w=2" becomes a pair of
    // its own, and the last line counts although it has no newline.
    const Case cases[] = {
        {"\nnext=1\n", 0, {{"long", value}, {"next", "1"}}},
        {"w\nnext=1\n", -1, {{"long", value}}},
        {"w=2\nnext=1", 0, {{"long", value}, {"w", "2"}, {"next", "1"}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("p"), "[wanted]\nlong=" + value + c.tail);
        ProfileMap pairs;
        EXPECT_EQ(loadProfileSection(dir.file("p"), "wanted", pairs, nullptr), c.result) << c.tail;
        EXPECT_EQ(pairs, c.pairs) << c.tail;
    }
}

// All three forms name the same second. The last one carries no zone and has to be taken as GMT,
// whatever the local time zone; text that fits none of them gives -1.
TEST(HTTPFileDates, ParsesTheThreeForms) {
    EXPECT_EQ(HTTPFile::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(HTTPFile::parseHttpDate("Sunday, 06-Nov-1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(HTTPFile::parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(HTTPFile::parseHttpDate("yesterday"), -1);
}

}  // namespace
