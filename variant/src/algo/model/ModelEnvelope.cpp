/*
 * Turns a model's JSON text into an encrypted file body and back. Writing deflates the JSON,
 * encrypts it under a session key wrapped for the public key, and stores header and base64 body;
 * reading takes the same steps backwards with the private key. The byte layout that seal() builds
 * is the one open() cuts apart, so the two must change together. Keys are loaded anew on each call
 * and no state is kept between calls. Both entry points print the reason for a failure and return
 * false.
 */
#include "algo/model/ModelEnvelope.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "algo/model/ModelKeys.h"
#include "base/ErrorMessage.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"

namespace {

constexpr size_t PIECE = 4096;
// Also the AES block size: the cipher buffers below get two of these as slack.
constexpr int IV_LENGTH = 16;

// With these deleters every early return below frees its OpenSSL object.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// The whole file named by the variable `name`, or false when it is unset.
bool fileOfVariable(const char* name, std::vector<unsigned char>& bytes) {
    const char* path = std::getenv(name);
    // A variable set to an empty string counts as unset, so the built-in key is used.
    if (!path || !*path) return false;
    bytes.clear();
    FILE* f = std::fopen(path, "rb");
    // Returning true keeps the caller from falling back on the built-in key: a mistyped path makes
    // the operation fail instead of quietly using another key.
    if (!f) return true;  // an empty text loads no key
    unsigned char buffer[PIECE];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

// The reader's private key: BREVANTO_MODEL_KEY (PEM or DER), else the built-in one.
PkeyPtr privateKey() {
    std::vector<unsigned char> bytes;
    if (!fileOfVariable("BREVANTO_MODEL_KEY", bytes))
        bytes.assign(MODEL_PRIVATE_KEY_DER, MODEL_PRIVATE_KEY_DER + MODEL_PRIVATE_KEY_DER_SIZE);
    if (bytes.empty()) return nullptr;
    // The memory BIO reads straight from bytes without a copy, so the vector must outlive it.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(bytes.data(), int(bytes.size())), BIO_free);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key) {
        // The d2i call advances the pointer it is given, hence the separate p. The built-in key is
        // DER and so gets here after the PEM attempt fails.
        const unsigned char* p = bytes.data();
        key = d2i_AutoPrivateKey(nullptr, &p, long(bytes.size()));
    }
    return PkeyPtr(key);
}

// The writer's public key: BREVANTO_MODEL_CERT (a certificate or a public
// key, PEM or DER), else the built-in certificate's.
PkeyPtr publicKey() {
    std::vector<unsigned char> bytes;
    if (!fileOfVariable("BREVANTO_MODEL_CERT", bytes))
        bytes.assign(MODEL_CERTIFICATE_DER, MODEL_CERTIFICATE_DER + MODEL_CERTIFICATE_DER_SIZE);
    if (bytes.empty()) return nullptr;
    // X509_get_pubkey returns a reference of its own, so the certificate can be freed at once. A
    // null certificate gives a null key, which lets the caller go on to the next format.
    auto fromCert = [](X509* cert) {
        PkeyPtr key(cert ? X509_get_pubkey(cert) : nullptr);
        X509_free(cert);
        return key;
    };
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(bytes.data(), int(bytes.size())), BIO_free);
    if (PkeyPtr key = fromCert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))) return key;
    // The failed certificate attempt has already read through the BIO, so the bare key needs a new
    // one starting at the first byte.
    bio.reset(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
    if (EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)) return PkeyPtr(key);
    const unsigned char* p = bytes.data();
    if (PkeyPtr key = fromCert(d2i_X509(nullptr, &p, long(bytes.size())))) return key;
    // Back to the start, since the certificate attempt may have moved p.
    p = bytes.data();
    return PkeyPtr(d2i_PUBKEY(nullptr, &p, long(bytes.size())));
}

// zlib stream of `input` (compress) or its inflated text (decompress); false on failure.
bool zlibStream(const std::string& input, std::string& output, bool compress) {
    z_stream z{};
    if ((compress ? deflateInit(&z, Z_DEFAULT_COMPRESSION) : inflateInit(&z)) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = uInt(input.size());
    output.clear();
    int status = Z_OK;
    unsigned char buffer[PIECE];
    // Each turn empties one buffer of output. Deflate returns Z_OK while output is still pending,
    // and inflate while it makes progress. Truncated input ends in Z_BUF_ERROR, which stops the
    // loop and fails the final test.
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = compress ? deflate(&z, Z_FINISH) : inflate(&z, Z_NO_FLUSH);
        output.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    } while (status == Z_OK);
    compress ? deflateEnd(&z) : inflateEnd(&z);
    return status == Z_STREAM_END;
}

// Lays out the wrapped key length (4 bytes, little-endian), the wrapped key, the IV and the
// ciphertext. EVP_SealInit generates the session key and the IV, so sealing the same text twice
// gives different bytes.
bool seal(const std::string& plain, std::string& sealed) {
    PkeyPtr key = publicKey();
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    if (!key || !ctx) return false;
    // EVP_PKEY_get_size is the upper bound for the wrapped key; the true length comes back in
    // wrappedLength.
    std::vector<unsigned char> wrapped(size_t(EVP_PKEY_get_size(key.get())));
    unsigned char* wrappedKeys[1] = {wrapped.data()};
    int wrappedLength = 0;
    unsigned char iv[IV_LENGTH];
    EVP_PKEY* keys[1] = {key.get()};
    if (EVP_SealInit(ctx.get(), EVP_aes_128_cbc(), wrappedKeys, &wrappedLength, iv, keys, 1) != 1) return false;
    // CBC padding adds 1 to 16 bytes, so 20 bytes of input become 32 and 32 become 48; the slack
    // covers this.
    std::vector<unsigned char> cipher(plain.size() + 2 * IV_LENGTH);
    int n = 0, last = 0;
    if (EVP_SealUpdate(ctx.get(), cipher.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                       int(plain.size())) != 1 ||
        EVP_SealFinal(ctx.get(), cipher.data() + n, &last) != 1)
        return false;
    // Written byte by byte so the file does not depend on the machine's byte order: 256 is stored
    // as 0, 1, 0, 0.
    const uint32_t k = uint32_t(wrappedLength);
    const unsigned char length[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
    sealed.assign(reinterpret_cast<const char*>(length), 4);
    sealed.append(reinterpret_cast<const char*>(wrapped.data()), size_t(wrappedLength));
    sealed.append(reinterpret_cast<const char*>(iv), IV_LENGTH);
    sealed.append(reinterpret_cast<const char*>(cipher.data()), size_t(n + last));
    return true;
}

bool open(const std::vector<uint8_t>& sealed, std::string& plain) {
    if (sealed.size() < 4) return false;
    const int32_t k =
        int32_t(uint32_t(sealed[0]) | uint32_t(sealed[1]) << 8 | uint32_t(sealed[2]) << 16 | uint32_t(sealed[3]) << 24);
    // A top byte of 0x80 or more makes k negative and is refused before k is used as a size. With
    // k = 256 the input needs at least 4 + 256 + 16 = 276 bytes. An empty ciphertext passes here
    // but fails in EVP_OpenFinal, as padded CBC has at least one block.
    if (k <= 0 || sealed.size() < 4 + size_t(k) + IV_LENGTH) return false;
    PkeyPtr key = privateKey();
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    if (!key || !ctx) return false;
    const unsigned char* wrapped = sealed.data() + 4;
    const unsigned char* iv = wrapped + k;
    const unsigned char* cipher = iv + IV_LENGTH;
    const int cipherLength = int(sealed.size() - 4 - size_t(k) - IV_LENGTH);
    if (EVP_OpenInit(ctx.get(), EVP_aes_128_cbc(), wrapped, k, iv, key.get()) != 1) return false;
    std::vector<unsigned char> out(size_t(cipherLength) + 2 * IV_LENGTH);
    int n = 0, last = 0;
    if (EVP_OpenUpdate(ctx.get(), out.data(), &n, cipher, cipherLength) != 1 ||
        EVP_OpenFinal(ctx.get(), out.data() + n, &last) != 1)
        return false;
    plain.assign(reinterpret_cast<const char*>(out.data()), size_t(n + last));
    return true;
}

}  // namespace

// Until decoding succeeds jsonText holds the raw body, so its content is of use only when true is
// returned.
bool readModelEnvelope(const std::string& path, std::string& headerText, std::string& jsonText) {
    std::unique_ptr<IOHandle> in = openHandle(path, "r");
    if (!in) {
        fprintf(stderr, errorFormat("Failed to open model file %s: %s\n"), path.c_str(), std::strerror(errno));
        return false;
    }
    headerText.clear();
    jsonText.clear();
    // Every byte goes to one of the two texts: '#' lines before the body
    // are the header.
    TextTableReader lines(*in, path,
                          TextTableFormat{.comment = "", .keepEmpty = true, .cutFields = false, .keepNewline = true});
    while (lines.next()) {
        // The first line without '#' starts the body, and a later '#' line then belongs to the
        // body too.
        const bool inHeader = lines.line().starts_with('#') && jsonText.empty();
        (inHeader ? headerText : jsonText) += lines.line();
    }
    if (lines.readError() != 0) {
        fprintf(stderr, errorFormat("Failed to read model file %s: %s\n"), path.c_str(), in->error_text());
        (void)in->close();
        return false;
    }
    (void)in->close();
    std::vector<uint8_t> sealed;
    // A body that does not decode as base64 is tried as raw sealed bytes.
    const int decoded = base64Decode(jsonText, sealed);
    if (decoded > 0)
        sealed.resize(size_t(decoded));
    else
        sealed.assign(jsonText.begin(), jsonText.end());
    std::string plain, json;
    if (!open(sealed, plain) || !zlibStream(plain, json, false)) {
        fprintf(stderr, "%s", errorFormat("Failed to decode model data\n"));
        return false;
    }
    jsonText = std::move(json);
    return true;
}

bool writeModelEnvelope(const std::string& path, const std::string& headerText, const std::string& jsonText) {
    std::string compressed, sealed;
    // Encoding comes before the file is opened, so a failure here leaves an existing file at path
    // untouched.
    if (!zlibStream(jsonText, compressed, true) || !seal(compressed, sealed)) {
        fprintf(stderr, "%s", errorFormat("Failed to encode model data\n"));
        return false;
    }
    const std::string body = base64Encode(sealed.data(), uint32_t(sealed.size()), false);
    std::unique_ptr<IOHandle> out = openHandle(path, "w");
    if (!out) {
        fprintf(stderr, errorFormat("Failed to create model file %s: %s\n"), path.c_str(), std::strerror(errno));
        return false;
    }
    std::string text = headerText;
    // Without this newline the body would continue the last '#' line and be read back as header.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += body;
    const bool wrote = out->write(text.data(), int64_t(text.size())) == int64_t(text.size());
    // The write error is fetched before close() is called, so the first failure is the one
    // reported.
    std::string why = wrote ? "" : out->error_text();
    // The file is closed even after a failed write, and a failing close counts as a failed write.
    const bool closed = out->close() == 0;
    if (!wrote || !closed) {
        if (why.empty()) why = out->error_text();
        fprintf(stderr, errorFormat("Failed to write to model file %s: %s\n"), path.c_str(), why.c_str());
        std::remove(path.c_str());
        return false;
    }
    return true;
}
