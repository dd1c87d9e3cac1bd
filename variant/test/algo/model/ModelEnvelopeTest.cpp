#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "algo/model/ModelEnvelope.h"
#include "algo/model/ModelKeys.h"
#include "base/StringUtils.h"
#include "support/TestSupport.h"

namespace {

using testkit::readFile;
using testkit::writeFile;

const std::string JSON = R"({"algo_name":"_ScriptCaller","model_ID":"m1","algo_param":"--emit_conf 10"})";

// readModelEnvelope with its standard error.
bool readWithErrors(const std::string& path, std::string& header, std::string& json, std::string& err) {
    testing::internal::CaptureStderr();
    const bool ok = readModelEnvelope(path, header, json);
    err = testing::internal::GetCapturedStderr();
    return ok;
}

class ModelEnvelopeTest : public testing::Test {
protected:
    void SetUp() override {
        path = dir.file("m.model");
        ASSERT_TRUE(writeModelEnvelope(path, "# made by a test\n# second line", JSON));
        text = readFile(path);
        body = text.substr(text.find('\n', text.find("second")) + 1);
    }
    testkit::TempDir dir;
    std::string path, text, body;
};

TEST_F(ModelEnvelopeTest, WriteThenRead) {
    EXPECT_EQ(text.rfind("# made by a test\n# second line\n", 0), 0u);
    EXPECT_EQ(body.find('#'), std::string::npos);
    std::string header, json, err;
    ASSERT_TRUE(readWithErrors(path, header, json, err)) << err;
    EXPECT_EQ(header, "# made by a test\n# second line\n");
    EXPECT_EQ(json, JSON);

    // The raw sealed bytes instead of base64 read as well.
    std::vector<uint8_t> sealed;
    const int n = base64Decode(body, sealed);
    ASSERT_GT(n, 0);
    writeFile(dir.file("raw.model"), std::string(sealed.begin(), sealed.begin() + n));
    ASSERT_TRUE(readWithErrors(dir.file("raw.model"), header, json, err)) << err;
    EXPECT_EQ(header, "");
    EXPECT_EQ(json, JSON);
}

TEST_F(ModelEnvelopeTest, DamagedFilesFail) {
    std::string header, json, err;
    const std::string inner = dir.file("inner.model");
    writeFile(inner, text.substr(0, text.size() - body.size()) + body.substr(0, 65) + "# inside\n" + body.substr(65));
    EXPECT_FALSE(readWithErrors(inner, header, json, err));
    EXPECT_EQ(err, "Error: Failed to decode model data\n");

    const std::string cut = dir.file("cut.model");
    writeFile(cut, text.substr(0, text.size() - body.size() + 65));
    EXPECT_FALSE(readWithErrors(cut, header, json, err));
    EXPECT_EQ(err, "Error: Failed to decode model data\n");

    EXPECT_FALSE(readWithErrors(dir.file("none.model"), header, json, err));
    EXPECT_EQ(err, "Error: Failed to open model file " + dir.file("none.model") + ": No such file or directory\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeModelEnvelope(dir.file("no/such/dir.model"), "", JSON));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error: Failed to create model file ", 0), 0u);
}

TEST_F(ModelEnvelopeTest, OpensWithTheOpensslCommandLine) {
    if (!testkit::haveTool("openssl")) FAIL() << "openssl missing";
    std::vector<uint8_t> sealed;
    const int n = base64Decode(body, sealed);
    ASSERT_GT(n, 20);
    const size_t k = size_t(sealed[0]) | size_t(sealed[1]) << 8;
    ASSERT_EQ(k, 256u);
    auto bytes = [&](size_t from, size_t to) {
        return std::string(sealed.begin() + long(from), sealed.begin() + long(to));
    };
    writeFile(dir.file("key.der"),
              std::string(reinterpret_cast<const char*>(MODEL_PRIVATE_KEY_DER), MODEL_PRIVATE_KEY_DER_SIZE));
    writeFile(dir.file("wrapped.bin"), bytes(4, 4 + k));
    writeFile(dir.file("cipher.bin"), bytes(4 + k + 16, size_t(n)));
    std::string iv;
    for (uint8_t b : bytes(4 + k, 4 + k + 16)) iv += "0123456789abcdef"[b >> 4], iv += "0123456789abcdef"[b & 15];
    const std::string d = dir.path() + "/";
    const testkit::CommandResult r =
        testkit::runCommand("openssl pkeyutl -decrypt -inkey " + d + "key.der -keyform DER -in " + d +
                            "wrapped.bin -out " + d + "aes.key && openssl enc -d -aes-128-cbc -K $(od -An -tx1 " + d +
                            "aes.key | tr -d ' \\n') -iv " + iv + " -in " + d + "cipher.bin | " + testkit::PYTHON +
                            " -c 'import sys,zlib; "
                            "sys.stdout.write(zlib.decompress(sys.stdin.buffer.read()).decode())'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, JSON);
}

}  // namespace
